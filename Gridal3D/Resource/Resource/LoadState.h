// What a handler's onLoad says about the bytes it was given.
#pragma once
#include <cstdint>

namespace Resource {

enum LoadState : int32_t {
    // Not usable: the job goes back to the queue with the next source.
    LoadStateNextSource = 0,
    // Decoded: the job goes on to activation.
    LoadStateLoaded = 1,
    // Try again later from the same source, at a tenth of the priority.
    LoadStateRetryLater = 2,
};

} // namespace Resource
