// URL requests held by their callers; the load lives as long as the request.
#include "Resource/UrlRequest.h"

#include "Resource/ResourceManager.h"

namespace Resource {

UrlRequest::~UrlRequest()
{
    if (!handler)
        return;
    if (Foundation::SharedPtr<ResourceManager> manager = ResourceManager::instance())
        manager->cancel(handler);
    handler.reset();
}

void UrlRequest::create(Foundation::SharedPtr<UrlRequest>& out, int32_t ownerId, const QueryOptions& options)
{
    out.reset(new UrlRequest());
    Foundation::SharedPtr<ResourceManager> manager = ResourceManager::instance();
    if (!manager)
        return;
    out->handler = manager->request(Foundation::SharedPtr<Handler>(new Handler()), ownerId,
                                    ResourcePriorityGroup::defaultGroup(), options);
}

} // namespace Resource
