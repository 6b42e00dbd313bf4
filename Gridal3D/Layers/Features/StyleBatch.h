// The features of one style in one feature data: their style, the render settings their
// billboard-drawn parts point to, and their point icons. Batches are keyed by the full 32-bit
// style id: hosts may hand out any id, and -1 means unresolved.
#pragma once
#include "Features/FeatureGeometry.h"
#include "Features/FeatureIcon.h"
#include "Features/TriangleSplit.h"
#include "Render/BillboardParameters.h"
#include "Render/RenderablePolygons.h"
#include "Render/RenderablePolylines.h"

#include <cstdint>
#include <map>
#include <memory>

namespace Features {

class Style;

struct StyleBatch {
    StyleBatch();
    ~StyleBatch();
    StyleBatch(const StyleBatch&) = delete;
    StyleBatch& operator=(const StyleBatch&) = delete;

    // Polyline renderable kinds and polyline geometry kinds.
    enum PolylineKind { kPointOuter = 0, kPointInner, kLineOuter, kLineInner, kPolygonOutline, kPolylineKinds };
    enum GeometryKind { kPoints = 0, kLines, kOutlines, kGeometryKinds };
    using PolylineSets = std::map<int32_t, Render::RenderablePolylines::LineGroup>;

    // Empties the batch's geometry before a rebuild; flags, style and icon group stay. Device
    // objects must have been released (render thread) before.
    void clear();
    // Empties the geometry as `clear` does, but keeps the storage of the run lists, of the line
    // renderables' copies of them and of the mesh parts aside: the rebuild that follows fills
    // it again instead of allocating (and faulting in) megabytes afresh. `dropSpares` frees
    // whatever the rebuild did not take.
    void clearForRebuild();
    void dropSpares();
    // Frees the device buffers and textures of the meshes and polylines, from any thread: on
    // the device that made them, at once or at its next frame.
    void releaseDeviceObjects();

    // Bit 0: the meshes must be rebuilt; bit 1: cleared before each frame; bit 2: upload pending;
    // bit 3: the uploaded meshes' flag bytes are to be rewritten; bit 4: the icon instances are
    // to be collected again.
    uint8_t changeFlags = 0;
    // The layer's cached style, not owned.
    Style* style = nullptr;
    Render::BillboardParameters renderSettings;
    FeatureIconGroup iconGroup;
    // By polyline kind; null where the style draws nothing of that kind.
    std::unique_ptr<Render::RenderablePolylines> polylines[kPolylineKinds];
    // By geometry kind: runs by vertex count, open and closed apart; the polyline renderables
    // of the kind draw these same sets.
    std::shared_ptr<PolylineSets> openRuns[kGeometryKinds];
    std::shared_ptr<PolylineSets> closedRuns[kGeometryKinds];
    std::vector<TrianglePart<PositionVertex>> flatParts;
    std::vector<TrianglePart<ExtrudedVertex>> extrudedParts;
    std::unique_ptr<Render::RenderablePolygons> flatMesh;
    std::unique_ptr<Render::RenderablePolygons> extrudedMesh;
    // The owners (selection numbers) of each uploaded mesh entry's vertices, in entry order:
    // a selection change rewrites only the entries' flag bytes from them.
    std::vector<std::vector<uint32_t>> flatOwners;
    std::vector<std::vector<uint32_t>> extrudedOwners;
    // The device the uploads were made on; null before the first.
    Render::IDevice* device = nullptr;

    // Storage kept between `clearForRebuild` and `dropSpares`, every list in it empty.
    struct Spares {
        std::shared_ptr<PolylineSets> openRuns[kGeometryKinds];
        std::shared_ptr<PolylineSets> closedRuns[kGeometryKinds];
        std::vector<TrianglePart<PositionVertex>> flatParts;
        std::vector<TrianglePart<ExtrudedVertex>> extrudedParts;
    };
    Spares spares;
};


using StyleBatches = std::map<int32_t, StyleBatch>;

} // namespace Features
