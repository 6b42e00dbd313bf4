// Priority groups and the engine-wide default group.
#include "Resource/ResourcePriorityGroup.h"

namespace Resource {

ResourcePriorityGroup::ResourcePriorityGroup(const std::string& groupName, float groupWeight)
    : name(groupName), weight(groupWeight)
{
}

Foundation::SharedPtr<ResourcePriorityGroup>& ResourcePriorityGroup::defaultGroup()
{
    // Made on first use, so no other static initialiser can see it empty.
    static Foundation::SharedPtr<ResourcePriorityGroup> group(new ResourcePriorityGroup("default", 1.0f));
    return group;
}

} // namespace Resource
