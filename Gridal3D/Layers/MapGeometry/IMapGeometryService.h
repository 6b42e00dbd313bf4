// The engine's terrain geometry: turns the rectangle of a map tile into a textured mesh draped
// over terrain heights, answers height and bounding-box questions of tile consumers and presses
// annotations (local bumps and dents) into the meshes it built. Consumers find it among a
// composite's layers by a dynamic type test on this class.
//
// The virtual operations are what consumers call; the rest is the mesh builder and the
// configuration every implementation shares (in the map geometry family's library).
#pragma once
#include "MapGeometry/TileGeometry.h"
#include "Platform/TileKey.h"
#include "Platform/Vector3.h"

#include <json/forwards.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Foundation {
class Bitmap;
}
namespace Orvex {
class IProjection;
}

namespace MapGeometry {

// One sample of a tile's height grid: in the request projection until `converted` (bit 0 of
// flags), then in the target projection.
struct GridSample {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    float s = 0.0f;
    float t = 0.0f;
    uint8_t flags = 0;
    bool converted() const { return (flags & 1u) != 0; }
};

// One press of the "annotate" command.
struct Annotation {
    static constexpr int32_t kCircleFloat = 0;
    // A float32 offset, or the colour bytes red, green, blue, alpha when no value was given.
    uint8_t value[4] = {0, 0, 0, 0};
    bool hasValue = false;
    int32_t type = kCircleFloat;
    double centre[2] = {0.0, 0.0};      // service projection
    double worldCentre[3] = {0.0, 0.0, 0.0}; // target projection
    float radius = 40.0f;
};

class IMapGeometryService {
public:
    static constexpr const char* kServiceName = "IMapGeometryService";
    // Metres per degree on the equator.
    static constexpr double kMetresPerDegree = 6378137.0 * 3.14159265358979323846 / 180.0;
    static constexpr double kWorldWidth = 40075016.68557849;
    static constexpr float kFloatMax = 3.4028234663852886e38f;
    // Subdivisions a 16-bit index can address with skirts: (n + 1)^2 + 4n + 4 <= 65536.
    static constexpr int32_t kMaxSubdivision = 253;

    virtual ~IMapGeometryService() = default;
    // The finest level of the height sources.
    virtual int32_t highestHeightLevel() const = 0;
    // The Web Mercator quadtree level from which finer tiles no longer change the ground: their
    // meshes sample the finest heights at the heights' own spacing, and on a round earth their
    // straight edges stay within a metre of the curved ground. 0 when it has nothing to add.
    virtual int32_t groundLevel() const { return 0; }
    // The ground height under `in` (x, y in `projection`) into `out`; `status` receives the level
    // of the data used (0 when none was).
    virtual bool sampleHeight(Orvex::IProjection* projection, int32_t level, const Platform::Vector3& in,
                              Platform::Vector3& out, int32_t& status) = 0;
    // Replaces the z of `count` points (three doubles each, `stride` bytes apart) by the terrain
    // height in place; true when the heights used were complete.
    virtual bool sampleHeights(Orvex::IProjection* projection, double* points, int32_t count, int32_t stride) = 0;
    // True when every height tile covering the box (min x, y, z, max x, y, z) is loaded; requests nothing.
    virtual bool requestArea(Orvex::IProjection* projection, const double box[6]) = 0;
    // The tile's box (min x, y, z, max x, y, z) in the target projection, the key's bounds in
    // `projection` and `height` as the upper height; 1 when the box is known.
    virtual int32_t getTileBoundingBoxIn(Orvex::IProjection* projection, const Platform::TileKey& key,
                                         double box[6], double height) = 0;

    // Draping raster tiles over the terrain. A service without terrain meshes builds nothing.
    // Every one of these may be called from any thread.
    // The projection the geometry is built in; null for the tile's own.
    virtual Orvex::IProjection* geometryProjection() const { return nullptr; }
    // Raised whenever the annotations change, so draped tiles apply them again.
    virtual int32_t geometryVersion() const { return 0; }
    // Raised whenever new heights arrive, so meshes built without them are built again.
    virtual int32_t elevationVersion() const { return 0; }
    // Fills `out` with the tile's mesh (key bounds in `projection`, `height` above the ground);
    // false while it cannot be built yet.
    virtual bool buildTileGeometry(const Platform::TileKey&, Orvex::IProjection*, double, TileGeometry&)
    {
        return false;
    }
    // Applies the annotations (cuts, flattenings) to a built mesh; true when vertices changed.
    virtual bool applyAnnotations(TileGeometry&) { return false; }
    // Height samples of a tile, registered for the terrain; an empty bitmap marks a tile without any.
    // With `withdrawn`, nothing is registered once it reads true (checked under the service's lock),
    // so a load finishing after its tile was taken back leaves nothing behind.
    virtual void addElevationData(const Platform::TileKey& key, const Foundation::Bitmap& heights,
                                  const std::atomic<bool>* withdrawn)
    {
        (void)key, (void)heights, (void)withdrawn;
    }
    void addElevationData(const Platform::TileKey& key, const Foundation::Bitmap& heights)
    {
        addElevationData(key, heights, nullptr);
    }
    virtual void removeElevationData(const Platform::TileKey&) {}

    // ---- The shared mesh builder and configuration ----

    // "configure": "projection", "max-subdivide", "min-subdivide", "max-height", "min-height",
    // "compress-texcoord", "generate-skirt". Always true.
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    // The service projection ("EPSG:3857" unless configured) and the composite's.
    Orvex::IProjection* projection() const;
    Orvex::IProjection* targetProjection() const { return m_target.load(); }
    // Where meshes and boxes are built: the target, or the service projection before a composite
    // has given one.
    Orvex::IProjection* worldProjection() const
    {
        Orvex::IProjection* target = targetProjection();
        return target ? target : projection();
    }
    void setTargetProjection(Orvex::IProjection* target) { m_target.store(target); }
    int32_t annotationGeneration() const { return m_annotationGeneration.load(); }
    // Raised whenever the meshes built so far are stale as a whole (the heights they were built
    // from changed, annotations were taken away): a mesh built before is to be built afresh.
    int32_t meshGeneration() const { return m_annotationClears.load(); }
    int32_t elevationGeneration() const { return m_elevationGeneration.load(); }
    // Bytes of a vertex of the current format (20 or 16); 0 with a warning for any other.
    int32_t vertexSize() const;
    static int32_t vertexSizeOf(int32_t format);
    // Conversions between the target and the service projection, with height.
    bool toServiceProjection(const double in[3], double out[3]) const;
    bool fromServiceProjection(const double in[3], double out[3]) const;
    bool sampleHeightInWorld(const double in[3], double out[3], int32_t level);
    // The (nx + 1) x (ny + 1) samples of a request, column by column.
    static void fillGrid(const TileGeometryRequest& request, int32_t nx, int32_t ny, std::vector<GridSample>& out);
    // The quadtree level whose tile width matches the box's width (min x, min y, max x, max y).
    int32_t levelForBox(Orvex::IProjection* projection, const double box[4]) const;
    // The grid size of a tile no height source covers.
    static int32_t flatGridSize(int32_t level);
    // Turns a sample grid into the mesh; false on a projection failure (the mesh's failed flag set).
    bool buildMesh(TileGeometry& mesh, const TileGeometryRequest& request, std::vector<GridSample>& samples,
                   int32_t nx, int32_t ny, double& minimumHeight);
    // Presses the annotations the mesh has not seen; true when vertices changed, with the changed
    // bytes [first, first + count). A cleared list rebuilds the mesh.
    bool applyAnnotations(const TileGeometryRequest& request, TileGeometry& mesh, uint32_t& firstByte,
                          uint32_t& byteCount);
    void addAnnotation(const Annotation& annotation);
    void clearAnnotations();
    size_t annotationCount();
    std::vector<Annotation> annotations();
    // Both projections exist and are not the same: points need converting.
    static bool differs(Orvex::IProjection* from, Orvex::IProjection* to) { return from && to && from != to; }
    // The compressed form of a texture coordinate in [0, 1].
    static int16_t packTexCoord(float c);

    // Settings (read by build threads while commands write them).
    std::atomic<bool> generateSkirt{false};
    std::atomic<int32_t> maxSourceLevel{99};
    std::atomic<int32_t> minSubdivision{8};
    std::atomic<int32_t> maxSubdivision{32};
    std::atomic<double> maxHeight{4000.0};
    std::atomic<double> minHeight{0.0};
    std::atomic<int32_t> vertexFormat{1};
    std::atomic<double> unitScale{1.0};

protected:
    // Builds the request's mesh from scratch (used when a cleared list forces a rebuild).
    virtual bool buildRequest(const TileGeometryRequest&, TileGeometry&) { return false; }
    // The composite is geocentric: annotations push along the local vertical.
    virtual bool geocentric() const { return false; }
    void advanceElevationGeneration() { m_elevationGeneration.fetch_add(1); }
    // Heights already handed out changed: every mesh is to be built afresh (the annotations'
    // rebuild of a mesh is what draped tiles already do when told).
    void advanceMeshGeneration()
    {
        m_annotationClears.fetch_add(1);
        m_annotationGeneration.fetch_add(1);
    }
    // An empty box (min at the float maximum, max at its negative), and growing one by a point.
    static void resetBounds(double bounds[6]);
    static void growBounds(double bounds[6], const double point[3]);
    // Converts a box corner by corner (2D: 4 corners, 3D: 8), growing `out` from empty.
    static bool convertBox(Orvex::IProjection* from, Orvex::IProjection* to, const double* box, int dims, double out[6]);

    mutable std::atomic<Orvex::IProjection*> m_projection{nullptr};
    std::atomic<Orvex::IProjection*> m_target{nullptr};
    std::mutex m_annotationMutex;
    std::vector<Annotation> m_annotations;
    std::atomic<int32_t> m_annotationGeneration{0};
    // Clears of a non-empty list: a mesh pressed before one must be rebuilt, even when as many
    // annotations have been added since.
    std::atomic<int32_t> m_annotationClears{0};
    std::atomic<int32_t> m_elevationGeneration{0};
};

} // namespace MapGeometry
