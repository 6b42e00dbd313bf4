// Default answers of a synchronous source.
#include "Resource/ISource.h"

#include "Foundation/Log.h"
#include "Resource/Downloader.h"
#include "Resource/Job.h"

namespace Resource {

// Defaults for a source that is neither network nor cache, accepts any job and holds nothing to
// close or interrupt. The permanent-cache calls answer true without doing anything. Subclasses
// that read from disk share loadFile.
ISource::ISource(const std::string& name) : m_name(name) {}
ISource::~ISource() = default;

void ISource::close() {}
void ISource::interrupt() {}
void ISource::remove(const Foundation::SharedPtr<Job>&) {}
bool ISource::isNetworkSource() { return false; }
std::string ISource::loadGroup(const Job&) { return std::string(); }
bool ISource::allowsRetry() { return false; }
bool ISource::isCache() { return false; }
bool ISource::canLoad(const Foundation::SharedPtr<Job>&) { return true; }
bool ISource::clearPermanentCache(int32_t) { return true; }
void ISource::saveIndex() {}
// Leaves both counters untouched despite answering true, so the caller must initialise them.
bool ISource::getPermanentCacheSize(int32_t, uint64_t&, uint64_t&) { return true; }
bool ISource::registerToPermanentCache(int32_t&, const std::vector<QueryOptions>&) { return true; }
bool ISource::preparePermanentCache(int32_t) { return true; }

bool ISource::loadFile(Job& job, const std::string& path)
{
    // Separates an oversized file from other read failures, which return false without a log line
    // or a reason on the job.
    bool tooLarge = false;
    if (job.data.loadFromFile(path, job.options.maxResponseBytes, &tooLarge))
        return true;
    if (tooLarge) {
        // With a limit of 1000, the reason reads "the file is larger than 1000 bytes".
        job.tooLarge = true;
        job.failureReason = "the file is larger than " + std::to_string(job.options.maxResponseBytes) + " bytes";
        Foundation::logWarning("File %s not read: %s.", Downloader::loggableUrl(path).c_str(),
                               job.failureReason.c_str());
    }
    return false;
}

} // namespace Resource
