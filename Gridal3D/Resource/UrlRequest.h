// A fire-and-forget request of one URL through a plain handler; releasing the
// last reference cancels the load.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Resource/Handler.h"
#include "Resource/QueryOptions.h"

#include <cstdint>

namespace Resource {

class UrlRequest {
public:
    ~UrlRequest();

    // Requests a plain handler with the default priority group and keeps the
    // handler the manager answered.
    static void create(Foundation::SharedPtr<UrlRequest>& out, int32_t ownerId, const QueryOptions& options);

    Foundation::SharedPtr<Handler> handler;
};

} // namespace Resource
