// Downloads held by their callers; the load lives as long as the download.
#include "Resource/Download.h"

#include "Resource/ResourceManager.h"

namespace Resource {

Download::~Download()
{
    if (!handler)
        return;
    if (Foundation::SharedPtr<ResourceManager> manager = ResourceManager::instance())
        manager->cancel(handler);
    handler.reset();
}

void Download::create(Foundation::SharedPtr<Download>& out, int32_t ownerId, const QueryOptions& options)
{
    out.reset(new Download());
    Foundation::SharedPtr<ResourceManager> manager = ResourceManager::instance();
    if (!manager)
        return;
    out->handler = manager->request(Foundation::SharedPtr<Handler>(new DownloadHandler()), ownerId,
                                    ResourcePriorityGroup::defaultGroup(), options);
}

} // namespace Resource
