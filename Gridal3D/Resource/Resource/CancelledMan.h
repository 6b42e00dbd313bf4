// Cancelled jobs: the handler is deactivated when active, unloaded and set back to idle.
#pragma once
#include "Resource/IResourceState.h"

namespace Resource {

class CancelledMan : public IResourceState {
public:
    explicit CancelledMan(int32_t stateBudget) : IResourceState(stateBudget) {}
    int32_t process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
    int32_t checkCancelled(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
};

} // namespace Resource
