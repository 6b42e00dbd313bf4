// The maker's map service: its URL placeholders and its own tile cache keys.
#include "Talvo/TalvoMapServiceLayer.h"

#include "Foundation/StringUtils.h"

#include <zlib.h>

#include <string>

namespace Talvo {

TalvoMapServiceLayer::~TalvoMapServiceLayer() = default;

Compositing::IBaseLayer* TalvoMapServiceLayer::create(int32_t id)
{
    return new TalvoMapServiceLayer(id);
}

uint32_t TalvoMapServiceLayer::serverHash(const Platform::TileKey& key)
{
    const std::string text = std::to_string(static_cast<uint32_t>(key.level)) + "/" +
                             std::to_string(static_cast<uint32_t>(key.x) / 3u) + "/" +
                             std::to_string(static_cast<uint32_t>(key.y) / 3u);
    return static_cast<uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

int32_t TalvoMapServiceLayer::cacheKeyFor(const Platform::TileKey& key)
{
    const int32_t level = key.level;
    if (level < 0 || level > 15)
        return -1; // from level 16 on, no 32-bit key can tell every tile apart
    const uint32_t size = 1u << level;
    if (key.x < 0 || key.y < 0 || static_cast<uint32_t>(key.x) >= size || static_cast<uint32_t>(key.y) >= size)
        return -1; // no such tile: named by its URL
    const uint32_t column = static_cast<uint32_t>(key.x);
    const uint32_t row = static_cast<uint32_t>(key.y);
    if (level <= 13) // existing caches and offline regions hold these
        return static_cast<int32_t>(column | (row << 13) | (static_cast<uint32_t>(level) << 26));
    // 13 bits would make four tiles share a key; the unused top values 14 to 63 of the level
    // field hold the 2^28 tiles of level 14 and then the 2^30 of level 15, one key each.
    const uint32_t base = level == 14 ? (14u << 26) : (18u << 26);
    return static_cast<int32_t>(base + ((row << level) | column));
}

void TalvoMapServiceLayer::getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    Map2D::IMap2DTileService::getTileRequest(key, request);
    request.cacheKey = cacheKeyFor(key);
}

void TalvoMapServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    std::string url = getUrlTemplate(key);
    Foundation::replaceAll(url, "%l", std::to_string(key.level));
    Foundation::replaceAll(url, "%x", std::to_string(key.x));
    Foundation::replaceAll(url, "%y", std::to_string(key.y));
    if (url.find("%h") != std::string::npos)
        Foundation::replaceAll(url, "%h", std::to_string(serverHash(key)));
    request.url = url;
}

} // namespace Talvo
