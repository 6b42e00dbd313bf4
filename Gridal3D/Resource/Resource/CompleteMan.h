// Finished jobs: the owner's count and the job map are brought up to date before the job is dropped.
#pragma once
#include "Resource/IResourceState.h"

namespace Resource {

class CompleteMan : public IResourceState {
public:
    explicit CompleteMan(int32_t stateBudget) : IResourceState(stateBudget) {}
    int32_t process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
    int32_t checkCancelled(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
};

} // namespace Resource
