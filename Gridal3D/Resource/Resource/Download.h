// A request whose bytes the caller reads once the handler is active; releasing
// the last reference cancels the load.
#pragma once
#include "Resource/DownloadHandler.h"
#include "Resource/HeldRequest.h"

namespace Resource {

class Download final : public HeldRequest {
public:
    // Requests a DownloadHandler with the default priority group and keeps the
    // handler the manager answered.
    static void create(Foundation::SharedPtr<Download>& out, int32_t ownerId, const QueryOptions& options);

    // The bytes' holder, or nullptr when the request merged into an earlier
    // request whose handler keeps no bytes.
    DownloadHandler* downloadHandler() const { return dynamic_cast<DownloadHandler*>(handler.get()); }
};

} // namespace Resource
