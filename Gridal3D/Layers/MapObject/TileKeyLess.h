// Ordering of tile keys for the maps of tiles and cells: the packed key, then the service id.
#pragma once
#include "Platform/TileKey.h"

namespace MapObject {

struct TileKeyLess {
    bool operator()(const Platform::TileKey& a, const Platform::TileKey& b) const
    {
        return a.key != b.key ? a.key < b.key : a.serviceId < b.serviceId;
    }
};

} // namespace MapObject
