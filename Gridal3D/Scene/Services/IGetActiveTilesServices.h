// A tiled layer that lists its active tiles.
#pragma once
#include <cstdint>
#include <set>

namespace Services {

class IGetActiveTilesServices {
public:
    virtual ~IGetActiveTilesServices() = default;
    // Adds the packed 64-bit keys of the active tiles whose level lies in [minLevel, maxLevel].
    virtual void getActiveTiles(std::set<uint64_t>& tiles, int32_t minLevel, int32_t maxLevel) = 0;
};

} // namespace Services
