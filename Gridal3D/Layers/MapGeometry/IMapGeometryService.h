// What tile consumers ask of the map geometry: ground heights and the 3D box of a tile, both
// in a projection the caller names.
#pragma once
#include "Platform/TileKey.h"
#include "Platform/Vector3.h"

#include <cstdint>

namespace Orvex {
class IProjection;
}

namespace MapGeometry {

class IMapGeometryService {
public:
    virtual ~IMapGeometryService() = default;
    // The finest level of the height sources.
    virtual int32_t highestHeightLevel() const = 0;
    // The ground height under `in` (x, y in `projection`) into `out`; `status` collects flags.
    virtual bool sampleHeight(Orvex::IProjection* projection, int32_t level, const Platform::Vector3& in,
                              Platform::Vector3& out, int32_t& status) = 0;
    // The tile's box (min x, y, z, max x, y, z) in `projection`; 1 when the box is known.
    // Replaces the z of `count` points (three doubles each, `stride` bytes apart) by the terrain
    // height in place; true when the heights used were complete.
    virtual bool sampleHeights(Orvex::IProjection* projection, double* points, int32_t count, int32_t stride) = 0;
    // True when every height tile covering the box (min x, y, z, max x, y, z) is loaded; requests nothing.
    virtual bool requestArea(Orvex::IProjection* projection, const double box[6]) = 0;
    virtual int32_t getTileBoundingBoxIn(Orvex::IProjection* projection, const Platform::TileKey& key,
                                         double box[6], double height) = 0;
};

} // namespace MapGeometry
