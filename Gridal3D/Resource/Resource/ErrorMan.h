// Jobs no source could serve: the handler fails and URLs that got an HTTP status are remembered.
#pragma once
#include "Resource/IResourceState.h"

namespace Resource {

class ErrorMan : public IResourceState {
public:
    explicit ErrorMan(int32_t stateBudget) : IResourceState(stateBudget) {}
    int32_t process(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
    int32_t checkCancelled(ResourceManager& manager, const Foundation::SharedPtr<Job>& job) override;
};

} // namespace Resource
