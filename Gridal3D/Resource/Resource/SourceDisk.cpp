// Reads a whole file named by the URL; local files are never copied into the disk cache.
#include "Resource/SourceDisk.h"

#include "Foundation/FileSystem.h"
#include "Resource/Job.h"

namespace Resource {

SourceDisk::SourceDisk() : ISource("Disk source") {}

bool SourceDisk::load(const Foundation::SharedPtr<Job>& job)
{
    if (!loadFile(*job, job->options.url))
        return false;
    job->options.flags &= static_cast<uint8_t>(~QueryOptions::FlagStoreInCache);
    return true;
}

void SourceDisk::store(const Foundation::SharedPtr<Job>&) {}

bool SourceDisk::canLoad(const Foundation::SharedPtr<Job>& job)
{
    const std::string& url = job->options.url;
    if (url.compare(0, 4, "http") == 0 || url.compare(0, 7, "archive") == 0)
        return false;
    return Foundation::FileSystem::exists(url);
}

} // namespace Resource
