// Jobs on the decompress queue or back from it: onLoad's answer decides where they go.
#pragma once
#include "Resource/IResourceState.h"

namespace Resource {

class DecompressMan : public IResourceState {
public:
    explicit DecompressMan(int32_t stateBudget) : IResourceState(stateBudget) {}
    int32_t process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
    int32_t checkCancelled(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
};

} // namespace Resource
