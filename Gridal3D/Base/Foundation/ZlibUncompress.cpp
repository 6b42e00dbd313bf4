// Thin wrapper over zlib's one-call uncompress.
#include "Foundation/ZlibUncompress.h"

#include <algorithm>
#include <zlib.h>

namespace Foundation {

std::vector<uint8_t> zlibUncompress(const uint8_t* source, uint32_t sourceLength, uint32_t outputSize)
{
    if (!source || outputSize > kMaxZlibOutputSize)
        return {};
    // Deflate inflates at most 1032 to 1: room beyond that is never used, so a claimed
    // size is not allocated before the stream shows it can fill it.
    const uint64_t plausible = (static_cast<uint64_t>(sourceLength) + 16u) * 1032u;
    std::vector<uint8_t> output(static_cast<size_t>(std::min<uint64_t>(outputSize, plausible)));
    uLongf length = static_cast<uLongf>(output.size());
    // uncompress wants a valid pointer even for an empty output.
    Bytef empty = 0;
    if (::uncompress(output.empty() ? &empty : output.data(), &length, source, sourceLength) != Z_OK)
        return {};
    output.resize(length);
    return output;
}

} // namespace Foundation
