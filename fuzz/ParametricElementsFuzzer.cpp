// libFuzzer target over the element decoder: the bytes as a leaf file, every record position
// handed to the decoder as an element (children included) into recording sinks. Whatever the
// bytes, an element's output must keep the sinks' contract: at most 65535 vertices, a normal
// after each vertex (or none at all for the element), finite numbers, and triangles that name
// emitted vertices only.
#include "Parametrics/ElementDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

struct Counts {
    int64_t vertices = 0;
    int64_t normals = 0;
};

void onVertex(void* context, float x, float y, float z, const uint32_t*)
{
    auto& counts = *static_cast<Counts*>(context);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || (counts.normals != 0 && counts.normals != counts.vertices))
        __builtin_trap();
    ++counts.vertices;
}

void onNormal(void* context, float x, float y, float z)
{
    auto& counts = *static_cast<Counts*>(context);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || ++counts.normals != counts.vertices)
        __builtin_trap();
}

void onTriangle(void* context, int32_t a, int32_t b, int32_t c)
{
    const auto& counts = *static_cast<const Counts*>(context);
    for (int32_t index : {a, b, c}) {
        if (index < 0 || index >= counts.vertices)
            __builtin_trap();
    }
}

} // namespace

// At most 4 KB (about two hundred records), and sample counts above 32 (up to the clamp) only for
// an input of one record: every record is decoded at every position, and a record of many
// samples emits tens of thousands of vertices, which held a run to about 64 inputs a second.
constexpr size_t kMaxInput = 4096;
constexpr int32_t kManySamples = 32;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8 || size > kMaxInput)
        return 0;
    Counts counts;
    Parametrics::ElementDecoder decoder(data + 8, data, size);
    decoder.setVertexSink(&onVertex, &counts);
    decoder.setNormalSink(&onNormal, &counts);
    decoder.setTriangleSink(&onTriangle, &counts);
    // The last byte picks the sample count, 0 and 255 included (clamped by the decoder).
    const bool oneRecord = size <= 8 + Parametrics::ElementDecoder::kRecordSize;
    decoder.setSubdivisions(oneRecord ? data[size - 1] : std::min<int32_t>(data[size - 1], kManySamples));
    decoder.setTreeMaterials(data[4] & 1);
    Parametrics::ElementRecord record;
    for (uint64_t position = 0; decoder.readRecord(position, record); position += Parametrics::ElementDecoder::kRecordSize) {
        Parametrics::decodeParametricElement(decoder, record);
        if (counts.vertices > static_cast<int64_t>(Parametrics::ElementDecoder::kMaxElementVertices) ||
            (counts.normals != 0 && counts.normals != counts.vertices))
            __builtin_trap();
        decoder.resetCounters();
        counts = Counts();
    }
    return 0;
}
