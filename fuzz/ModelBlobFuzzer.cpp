// libFuzzer target over a binary model file: the decode (header, decompression, chunks), then
// every decoded entry checked: whole vertices, whole indices, each index naming a vertex.
#include "Models/ModelDataBlob.h"
#include "Resource/Job.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Foundation::SharedPtr<Models::ModelDataBlob> model(new Models::ModelDataBlob());
    Resource::Job job;
    job.data.assign(data, static_cast<uint32_t>(size));
    model->onLoad(job);
    for (const Models::ModelDataBlob::Entry& entry : model->_loadingData) {
        if (entry.vertices.size() % 16 != 0 || entry.indices.size() % 2 != 0)
            __builtin_trap();
        for (size_t i = 0; i + 1 < entry.indices.size(); i += 2) {
            uint16_t index;
            std::memcpy(&index, entry.indices.data() + i, sizeof index);
            if (index >= entry.vertices.size() / 16)
                __builtin_trap();
        }
    }
    return 0;
}
