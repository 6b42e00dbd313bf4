// Downloads held by their callers.
#include "Resource/Download.h"

namespace Resource {

void Download::create(Foundation::SharedPtr<Download>& out, int32_t ownerId, const QueryOptions& options)
{
    out.reset(new Download());
    out->request(new DownloadHandler(), ownerId, options);
}

} // namespace Resource
