// The maker's own map service, layer type "TalvoMapService": the XYZ tiling with rows counted
// from the south in URLs, a server hash of each tile's 3 x 3 block ("%h"), and a cache key of
// its own per tile so the permanent caches name a tile by its address rather than its URL.
#pragma once
#include "OpenStreetMap/OpenStreetMapServiceLayer.h"

namespace Talvo {

class TalvoMapServiceLayer : public OpenStreetMap::OpenStreetMapServiceLayer {
public:
    explicit TalvoMapServiceLayer(int32_t id) : OpenStreetMapServiceLayer(id) {}
    ~TalvoMapServiceLayer() override;

    static Compositing::IBaseLayer* create(int32_t id);

    // The base request with the tile's own cache key.
    void getTileRequest(const Platform::TileKey& key, Resource::QueryOptions& request) const override;
    // "%l", "%x", "%y" (row from the south) and "%h".
    void fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const override;

    // The CRC-32 of "level/column÷3/row÷3".
    static uint32_t serverHash(const Platform::TileKey& key);
    // Up to level 13 the established key (13 bits of column and row, the level from bit 26);
    // levels 14 and 15 in the key values no lower level uses; -1 (named by URL) otherwise.
    static int32_t cacheKeyFor(const Platform::TileKey& key);
};

} // namespace Talvo
