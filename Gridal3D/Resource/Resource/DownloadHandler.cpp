// A handler that keeps the raw bytes of its load.
#include "Resource/DownloadHandler.h"

#include "Resource/Job.h"

namespace Resource {

DownloadHandler::DownloadHandler() = default;
DownloadHandler::~DownloadHandler() = default;

LoadState DownloadHandler::onLoad(Job& job)
{
    return job.data.copyTo(bytes) ? LoadStateLoaded : LoadStateNextSource;
}

} // namespace Resource
