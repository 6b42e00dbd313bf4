// One camera command: a GET below the camera server's address whose reply nobody reads. The
// resource system keeps the request alive until it has finished, loaded or failed.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Resource/Handler.h"

#include <cstdint>
#include <string>

namespace Geutebrueck {

class GeutebrueckCommand {
public:
    // Accepts whatever the server answers.
    class TheCommand : public Resource::Handler {
    public:
        Resource::LoadState onLoad(Resource::Job& job) override;
    };

    // Queues the GET of `url` for the composite, never stored in the disk cache; the caller
    // does not wait for it.
    static void send(int32_t compositeId, const std::string& url);

    static constexpr float kPriority = 1000000.0f;
};

} // namespace Geutebrueck
