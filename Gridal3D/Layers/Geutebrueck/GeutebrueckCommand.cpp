#include "Geutebrueck/GeutebrueckCommand.h"

#include "Resource/QueryOptions.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

namespace Geutebrueck {

Resource::LoadState GeutebrueckCommand::TheCommand::onLoad(Resource::Job&)
{
    return Resource::LoadStateLoaded;
}

void GeutebrueckCommand::send(int32_t compositeId, const std::string& url)
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager)
        return;
    Foundation::SharedPtr<Resource::Handler> command(new TheCommand());
    command->priority.store(kPriority);
    Resource::QueryOptions query;
    query.url = url;
    // Never stored, and never merged into an earlier identical command: a repeated pan step
    // must reach the camera again.
    query.flags = Resource::QueryOptions::FlagNoMerge;
    manager->request(command, compositeId, Resource::ResourcePriorityGroup::defaultGroup(), query);
}

} // namespace Geutebrueck
