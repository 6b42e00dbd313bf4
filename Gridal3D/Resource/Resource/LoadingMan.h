// Jobs a source has finished with: on to decoding, or back to the queue for a retry or the next source.
#pragma once
#include "Resource/IResourceState.h"

namespace Resource {

class LoadingMan : public IResourceState {
public:
    explicit LoadingMan(int32_t stateBudget) : IResourceState(stateBudget) {}
    int32_t process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
    int32_t checkCancelled(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
};

} // namespace Resource
