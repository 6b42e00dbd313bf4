// Thin wrapper over zlib's one-call uncompress.
#include "Foundation/ZlibUncompress.h"

#include <zlib.h>

namespace Foundation {

std::vector<uint8_t> zlibUncompress(const uint8_t* source, uint32_t sourceLength, uint32_t outputSize)
{
    if (!source || outputSize > kMaxZlibOutputSize)
        return {};
    std::vector<uint8_t> output(outputSize);
    uLongf length = outputSize;
    // uncompress wants a valid pointer even for an empty output.
    Bytef empty = 0;
    if (::uncompress(output.empty() ? &empty : output.data(), &length, source, sourceLength) != Z_OK)
        return {};
    return output;
}

} // namespace Foundation
