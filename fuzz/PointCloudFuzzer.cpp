// libFuzzer target over a point-cloud file: the decode, then the decoded points checked
// against the count the file gives.
#include "Models/ModelDataPointCloud.h"
#include "Resource/Job.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Foundation::SharedPtr<Models::ModelDataPointCloud> cloud(new Models::ModelDataPointCloud());
    Resource::Job job;
    job.data.assign(data, static_cast<uint32_t>(size));
    if (cloud->onLoad(job) != Resource::LoadStateLoaded)
        return 0;
    uint32_t count = 0;
    std::memcpy(&count, data, sizeof count);
    if (cloud->_vertices.size() != static_cast<uint64_t>(count) * 16)
        __builtin_trap();
    return 0;
}
