// A fire-and-forget request of one URL through a plain handler; releasing the
// last reference cancels the load.
#pragma once
#include "Resource/HeldRequest.h"

namespace Resource {

class UrlRequest final : public HeldRequest {
public:
    // Requests a plain handler with the default priority group and keeps the
    // handler the manager answered.
    static void create(Foundation::SharedPtr<UrlRequest>& out, int32_t ownerId, const QueryOptions& options);
};

} // namespace Resource
