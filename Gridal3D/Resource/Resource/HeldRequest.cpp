// Requests held by their callers; the load lives as long as the request.
#include "Resource/HeldRequest.h"

#include "Resource/ResourceManager.h"

namespace Resource {

HeldRequest::~HeldRequest()
{
    if (!handler)
        return;
    if (Foundation::SharedPtr<ResourceManager> manager = ResourceManager::instance())
        manager->cancel(handler);
    handler.reset();
}

void HeldRequest::request(Handler* made, int32_t ownerId, const QueryOptions& options)
{
    Foundation::SharedPtr<Handler> fresh(made);
    Foundation::SharedPtr<ResourceManager> manager = ResourceManager::instance();
    if (!manager)
        return;
    handler = manager->request(fresh, ownerId, ResourcePriorityGroup::defaultGroup(), options);
}

} // namespace Resource
