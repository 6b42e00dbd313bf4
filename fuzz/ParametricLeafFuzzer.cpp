// libFuzzer target over a parametric leaf file: the load step as a leaf handler runs it, then
// again with the test stand-in tessellation, so that the area test, batch split, normals and
// material table also see hostile geometry. Every batch must stay indexable in 16 bits.
#include "Parametrics/LeafFile.h"
#include "support/ParametricLeafWriter.h"

#include <cstddef>
#include <cstdint>

namespace {

void checkContent(const Parametrics::LeafContent& content)
{
    for (const Parametrics::ElementBatch& batch : content.batches) {
        if (batch.vertices.size() > Parametrics::ElementBatch::kMaxVertices || batch.ids.size() != batch.vertices.size())
            __builtin_trap();
        for (uint16_t index : batch.indices) {
            if (index >= batch.vertices.size())
                __builtin_trap();
        }
    }
    for (const Parametrics::ObjectRange& entry : content.objects) {
        if (entry.batchIndex < 0 || static_cast<size_t>(entry.batchIndex) >= content.batches.size() ||
            entry.firstIndex > entry.endIndex ||
            entry.endIndex > content.batches[static_cast<size_t>(entry.batchIndex)].indices.size())
            __builtin_trap();
    }
    if (content.objectBoxes.size() != content.objects.size())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Parametrics::LeafSettings settings;
    settings.ownerId = 3;
    settings.minArea = size > 8 ? static_cast<float>(data[size - 1] % 4) : 0.0f;
    Parametrics::LeafContent content;
    Parametrics::decodeLeaf(data, size, settings, content);
    checkContent(content);
    settings.treeMaterials = size > 9 && (data[size - 2] & 1);
    Parametrics::decodeLeaf(data, size, settings, content, testsupport::tessellateTestElement);
    checkContent(content);
    return 0;
}
