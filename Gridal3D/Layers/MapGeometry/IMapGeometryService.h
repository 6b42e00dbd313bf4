// What tile consumers ask of the map geometry: ground heights and the 3D box of a tile, both
// in a projection the caller names.
#pragma once
#include "MapGeometry/TileGeometry.h"
#include "Platform/TileKey.h"
#include "Platform/Vector3.h"

#include <cstdint>

namespace Foundation {
class Bitmap;
}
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

    // Draping raster tiles over the terrain. A service without terrain meshes builds nothing.
    // Every one of these may be called from any thread.
    // The projection the geometry is built in; null for the tile's own.
    virtual Orvex::IProjection* geometryProjection() const { return nullptr; }
    // Raised whenever the annotations change, so draped tiles apply them again.
    virtual int32_t geometryVersion() const { return 0; }
    // Fills `out` with the tile's mesh (key bounds in `projection`, `height` above the ground);
    // false while it cannot be built yet.
    virtual bool buildTileGeometry(const Platform::TileKey&, Orvex::IProjection*, double, TileGeometry&)
    {
        return false;
    }
    // Applies the annotations (cuts, flattenings) to a built mesh; true when vertices changed.
    virtual bool applyAnnotations(TileGeometry&) { return false; }
    // Height samples of a tile, registered for the terrain; an empty bitmap marks a tile without any.
    virtual void addElevationData(const Platform::TileKey&, const Foundation::Bitmap&) {}
    virtual void removeElevationData(const Platform::TileKey&) {}
};

} // namespace MapGeometry
