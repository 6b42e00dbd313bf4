// A named weight shared by a set of requests: a job's effective priority is its
// handler's priority times its group's weight.
#pragma once
#include "Foundation/SharedPtr.h"

#include <atomic>
#include <string>

namespace Resource {

class ResourcePriorityGroup {
public:
    ResourcePriorityGroup(const std::string& name, float weight);

    const std::string name;
    // Read by the I/O and decompress threads when they pick a job; a change counts from the next pick.
    std::atomic<float> weight;

    // The engine-wide group "default" with weight 1.0 that nearly every request uses.
    static Foundation::SharedPtr<ResourcePriorityGroup>& defaultGroup();
};

} // namespace Resource
