// The settings of one disk-cache folder, filled by engine start-up from its configuration.
#pragma once
#include <cstdint>
#include <string>

namespace Resource {

struct CacheParameters {
    enum Flag : uint32_t {
        // The folder exists or could be made: the cache is used.
        FlagUsable = 0x1,
        // Discard what the cache holds at start.
        FlagForceClean = 0x2,
        // Never trimmed; serves offline maps the host downloads.
        FlagPermanent = 0x4,
    };

    // Ends with "/".
    std::string folder;
    // An index written with another version is discarded.
    uint32_t version = 1;
    // Added to every key computed from a URL.
    int32_t salt = 0;
    int64_t maxBytes = 200LL * 1000000LL;
    int32_t maxFiles = 20000;
    int64_t saveIntervalMs = 60000;
    uint32_t flags = 0;
};

} // namespace Resource
