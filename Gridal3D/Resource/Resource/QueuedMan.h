// Jobs waiting to be handed to the first source, from their current index on, that accepts them.
#pragma once
#include "Resource/IResourceState.h"

namespace Resource {

class QueuedMan : public IResourceState {
public:
    explicit QueuedMan(int32_t stateBudget) : IResourceState(stateBudget) {}
    int32_t process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
    int32_t checkCancelled(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
};

} // namespace Resource
