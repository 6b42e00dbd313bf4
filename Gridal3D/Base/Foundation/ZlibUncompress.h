// One-shot zlib inflation of archive members whose uncompressed size is known.
#pragma once
#include <cstdint>
#include <vector>

namespace Foundation {

// Largest output accepted; bigger sizes come from corrupt or hostile archives.
constexpr uint32_t kMaxZlibOutputSize = 256u * 1024u * 1024u;

// Inflates a zlib stream of at most outputSize bytes; the result holds the bytes produced
// (fewer when the stream ends early), or is empty on any error.
std::vector<uint8_t> zlibUncompress(const uint8_t* source, uint32_t sourceLength, uint32_t outputSize);

} // namespace Foundation
