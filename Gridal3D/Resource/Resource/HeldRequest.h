// A request held by its caller: the load lives as long as the request, and releasing the last
// reference cancels it. UrlRequest and Download differ only in the handler they ask for.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Resource/Handler.h"
#include "Resource/QueryOptions.h"

#include <cstdint>

namespace Resource {

class HeldRequest {
public:
    virtual ~HeldRequest();

    // The handler the manager answered (an earlier identical request's, when merged).
    Foundation::SharedPtr<Handler> handler;

protected:
    HeldRequest() = default;
    // Requests `made` with the default priority group; nothing without a resource manager.
    void request(Handler* made, int32_t ownerId, const QueryOptions& options);
};

} // namespace Resource
