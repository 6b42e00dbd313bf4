// The request record every loader fills: where the bytes come from and how to fetch them.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Orvex/DataRequest.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Resource {

struct QueryOptions {
    enum Flag : uint8_t {
        // After a source other than the disk cache loaded the data, store it there too.
        FlagStoreInCache = 0x01,
        // Tile and parametric requests: never merged with another request.
        FlagNoMerge = 0x02,
        // The disk cache answers only from its permanent caches.
        FlagSkipMainCache = 0x04,
        // The data also goes into permanent cache permanentCacheId; never merged.
        FlagPermanentCache = 0x10,
        // Served by the internal source without I/O.
        FlagInternal = 0x20,
        // A failure is not remembered: the same URL may be asked again at once (a picture
        // polled from a live source, whose next answer is a new one).
        FlagNoFailureMemory = 0x40,
    };

    std::string url;
    int32_t dataVersion = 0;
    // 0 until a request that uses a permanent cache sets it.
    int32_t permanentCacheId = 0;
    // -1: the disk cache derives the key from the URL.
    int32_t cacheKey = -1;
    // What a virtual source hands to the host's executors; empty for ordinary requests.
    Foundation::SharedPtr<Orvex::DataRequest> dataRequest;
    // The web source overwrites it with its own setting before fetching.
    int32_t retryCount = 5;
    // The most bytes of an answer the loader can use (0: no bound of its own). The web source
    // stops a longer answer at this, or at its own bound when that is smaller, so a server cannot
    // make the process hold more than the reader would ever take.
    uint64_t maxResponseBytes = 0;
    // Seconds the whole load may take, however slowly the bytes come (0: the source's own
    // limit). The web source takes this or its own limit, whichever is smaller, so a loader whose
    // requests hold scarce slots gets them back from a server that drips.
    uint32_t timeLimitSeconds = 0;
    // POST body; a request with a body is never merged.
    std::string body;
    std::string userAgent;
    // Basic authentication; the user is part of the merge key.
    std::string user;
    std::string password;
    // Extra header fields, sent in list order.
    std::vector<std::pair<std::string, std::string>> headers;
    // Copied into the job unchanged; the tile services copy bit 12 of their option word into the second.
    uint8_t byteSetting0 = 1;
    uint8_t byteSetting1 = 0;
    uint8_t flags = FlagStoreInCache;
};

} // namespace Resource
