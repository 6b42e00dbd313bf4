// Loaded jobs whose handlers are activated on the engine thread, and the parents waiting for them.
#pragma once
#include "Resource/IResourceState.h"

namespace Resource {

class ActivatingMan : public IResourceState {
public:
    explicit ActivatingMan(int32_t stateBudget) : IResourceState(stateBudget) {}
    int32_t process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
    int32_t checkCancelled(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
};

} // namespace Resource
