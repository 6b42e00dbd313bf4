// The content of one raster tile of the map layer, as a loadable resource and a drawable at once.
// On a decompress thread it decodes the tile image (and the mask that may follow it), applies the
// service's bitmap effects and gets the tile's geometry: a flat quad over the tile's corners, or
// the mesh the map geometry drapes over the terrain. On the render thread it turns them into
// buffers and textures, fades the tile in along a sine and answers ray hits.
//
// A reload keeps a shown tile on screen: the decode writes only staging fields, which `activate`
// publishes on the render thread, so the mesh being drawn and hit-tested never changes under it.
#pragma once
#include "Foundation/Bitmap.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"
#include "Map2D/TileImage.h"
#include "MapGeometry/TileGeometry.h"
#include "Platform/TileKey.h"
#include "Platform/Vector3.h"
#include "Render/Material.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Foundation {
class BitmapEffectList;
}
namespace MapGeometry {
class IMapGeometryService;
}
namespace Map2D {
class IMap2DTileService;
}
namespace Orvex {
class IProjection;
}

namespace Map {

class RasterTileData : public Resource::Handler, public Render::RenderableMesh {
public:
    RasterTileData(Map2D::IMap2DTileService* service, const Platform::TileKey& key, int64_t blendingTime,
                   bool filtering, bool depthTest);
    ~RasterTileData() override;

    // Decompress thread: 1 loaded, 0 try the next source, 2 come back later (geometry not ready).
    Resource::LoadState onLoad(Resource::Job& job) override;
    // Render thread.
    bool activate() override;
    bool deactivate() override;
    void unload() override;
    bool requiresRenderThread() override { return true; }
    // True while retries are left; each call uses one.
    bool retryLoad(Resource::Job& job) override;

    // Active, replacing shown data, or reloading while its present image stays on screen.
    bool isDisplayable();
    bool isDrawable() override { return isDisplayable(); }
    bool isFlagged() override { return isDisplayable(); }

    // The opacity: a tile that was or becomes translucent keeps blending.
    void setColour(float opacity);
    // Starts the fade-in (only when forced or active); a tile marked to skip it shows at once.
    void startFade(bool force);
    // Active and faded in to its opacity: its drawing state becomes final.
    bool finishFade();
    // Stops any fade and shows the tile with its opacity and depth settings.
    bool applyDisplayState();
    // New bounds of the tile from the service.
    void setBounds(const Foundation::Vector2d& min, const Foundation::Vector2d& max);
    // The picture covers these bounds (min x, min y, max x, max y), wider than the tile's: the
    // tile shows its own part of it. Before the load.
    void setPictureBounds(const double bounds[4]);
    // Applies the map geometry's annotations again; true when the mesh changed.
    bool refreshGeometry();
    // The nearest hit of a ray on the tile's triangles: point and unit normal, world frame.
    bool intersect(const double origin[3], const double direction[3], double point[3], double normal[3]);
    // The renderer's ray test: the hit within `distance` (shortened to it), id 0, or -1.
    int64_t intersect(const double origin[3], const double direction[3], double& distance, double hit[3],
                      double normal[3]) override;

    // Published by `activate` (render thread).
    Foundation::Bitmap image;
    Foundation::Bitmap mask;
    int32_t width = 0;
    int32_t height = 0;
    bool hasAlpha = false;
    bool premultiplied = false;
    MapGeometry::TileGeometry geometry;
    // The map geometry's elevation version when `geometry` was built.
    int32_t geometryElevationVersion = 0;
    // Floats before the position in a vertex; a vertex holds this many plus three.
    int32_t layout = 1;

    int64_t blendingTime = 0;
    bool skipFade = false;
    bool filtering = false;
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool depthTest = false;
    Foundation::SharedPtr<Foundation::BitmapEffectList> effects;
    std::atomic<int32_t> retriesLeft{0};
    std::atomic<bool> replacing{false};
    std::atomic<bool> reloading{false};
    // Jobs carry no refresh request: every load clears it.
    std::atomic<bool> loadJobFlag{false};
    std::atomic<bool> geometryPending{true};
    MapGeometry::IMapGeometryService* geometryService = nullptr;
    Orvex::IProjection* projection = nullptr;
    BlendModes::List opaqueBlendMode = BlendModes::None;
    // Lower-left, lower-right, upper-left, upper-right in the service's projection, their texture
    // coordinates and, for services whose tiles stand in 3D space, their world positions.
    Foundation::Vector2d corners[4];
    Foundation::Vector2d cornerTexCoords[4];
    Platform::Vector3 cornerPositions[4];
    bool cornersReady = false;

    // The tile's key; its bounds follow `setBounds`.
    Platform::TileKey tileKey() const;

private:
    // What one decode produces for `activate` to publish.
    struct Staged {
        Foundation::Bitmap image;
        Foundation::Bitmap mask;
        bool hasAlpha = false;
        bool premultiplied = false;
        bool hasGeometry = false;
        MapGeometry::TileGeometry geometry;
        int32_t elevationVersion = 0;
    };

    Resource::LoadState buildGeometry(Resource::Job& job);
    void buildQuad(const Platform::Vector3 positions[4], MapGeometry::TileGeometry& out) const;
    static void unpackTexCoords(MapGeometry::TileGeometry& mesh);
    bool createMesh();
    void releaseMesh();
    void releaseDeviceParts();
    int32_t vertexStride() const { return layout + 3; }

    Staged m_staged;
    bool m_declaredPremultiplied = false;
    Map2D::TileImage::Packing m_packing = Map2D::TileImage::Packing::EightBit;
    // The service's "height-offset"; decode threads only.
    double m_height = 0.0;
    // Texture coordinates made over the tile's bounds are moved into the picture's part.
    void toPicturePart(MapGeometry::TileGeometry& mesh) const;

    bool m_partOfPicture = false;
    double m_pictureBounds[4] = {0.0, 0.0, 0.0, 0.0};
    mutable std::mutex m_keyMutex;
    Platform::TileKey m_key;
};

} // namespace Map
