// A tiled layer that lists its active tiles.
#pragma once
#include "Platform/TileKey.h"

#include <cstdint>
#include <set>
#include <vector>

namespace Services {

// How the levels of listed tiles are mapped: tiles above `first` are left out; a tile at `last`
// or deeper is listed as its ancestor at `last`; a tile in between as its ancestor at
// table[level - first], or as itself where that entry is -1 (or missing, or finer than the tile).
struct TileLevelMapping {
    int32_t first = 0;
    int32_t last = 0;
    std::vector<int32_t> table;
};

using TileKeySet = std::set<Platform::TileKey, Platform::TileKeyLess>;

class IGetActiveTilesServices {
public:
    virtual ~IGetActiveTilesServices() = default;
    // Adds the packed 64-bit keys of the active tiles whose level lies in [minLevel, maxLevel].
    virtual void getActiveTiles(std::set<uint64_t>& tiles, int32_t minLevel, int32_t maxLevel) = 0;
    // Adds one key per active tile, mapped to the levels asked for, with its bounds in degrees
    // (min longitude, min latitude, max longitude, max latitude); keys already in `tiles` stay.
    virtual void getActiveTiles(TileKeySet& tiles, const TileLevelMapping& mapping)
    {
        (void)tiles, (void)mapping;
    }
};

} // namespace Services
