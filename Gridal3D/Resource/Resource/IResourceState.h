// One state of the resource manager's job state machine: decides where a job
// goes next and how many jobs may leave the state per update.
#pragma once
#include "Foundation/SharedPtr.h"

#include <cstdint>

namespace Resource {

class Job;
class ResourceManager;

class IResourceState {
public:
    explicit IResourceState(int32_t stateBudget) : budget(stateBudget) {}
    virtual ~IResourceState() = default;

    // The index of the job's next state, or -1 to leave it where it is.
    virtual int32_t process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) = 0;
    // 6 (the cancelled state) when the job must leave for it now, else -1.
    virtual int32_t checkCancelled(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) = 0;
    virtual bool isEnabled() { return true; }

    // -1: unlimited; else how many jobs may leave the state per update.
    int32_t budget;
};

} // namespace Resource
