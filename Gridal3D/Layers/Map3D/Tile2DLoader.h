// One image tile of the terrain as a loadable resource and a drawable: the image (the tile's own
// or an ancestor's) is decoded on a decompress thread, the map geometry service gives the ground
// mesh it is draped over, and the render thread turns both into mesh parts. The layers of the
// tile's source arrive later as further textures.
#pragma once
#include "Foundation/Bitmap.h"
#include "Map3D/GeometryServiceLink.h"
#include "MapGeometry/TileGeometry.h"
#include "Platform/TileKey.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Map3D {

class Tile2DLoader : public Resource::Handler, public Render::RenderableMesh {
public:
    // Builds that fail before the loader gives the tile up to the next source.
    static constexpr int kMaxFailedBuilds = 3;

    Tile2DLoader(const Platform::TileKey& tileKey, const Platform::TileKey& textureKey);
    ~Tile2DLoader() override;

    // Set by the walk while the image may already be decoding.
    void setGeometryService(const GeometryServiceLinkPtr& link);
    GeometryServiceLinkPtr geometryService() const;

    Resource::LoadState onLoad(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override { return true; }
    bool isContextFree() override { return false; }
    bool isDrawable() override { return isActive(); }
    bool isFlagged() override { return isActive(); }
    int64_t intersect(const double origin[3], const double direction[3], double& distance, double hit[3],
                      double normal[3]) override;

    bool isActive() { return getState() == StateActive; }
    // Asks the service for the mesh while it is pending; true once it is there.
    bool buildTileGeometry();
    // Builds the ground again when the one drawn is stale: the heights it was built from changed,
    // or it was built while some of its heights were missing and new ones have arrived since.
    // True when the mesh changed (its buffers follow at the next drawing). Under the walk's lock.
    bool refreshGround();
    // Builds the parts, or refreshes their buffers when they exist (render thread).
    bool buildMesh();
    // Layer 0 is the tile image; layer n >= 1 the source's layer n - 1. A texture of 0 is a layer
    // whose image failed: drawn with no opacity.
    void setLayerTexture(int layer, Render::TextureId texture, bool premultiplied);
    double referenceHeight() const;
    using Render::RenderableMesh::sampleHeight;
    // The ground height at a point of the tile's projection, at the tile's level.
    bool sampleHeight(const double point[3], double& height);
    // The nearest hit of a world ray with the mesh (skirts never count).
    bool intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3]) const;

    bool geometryPending() const { return m_geometryPending.load(); }
    bool meshChanged() const { return m_meshChanged.load(); }
    int levelDifference() const { return m_levelDifference; }
    const Platform::TileKey& tileKey() const { return m_tileKey; }
    const MapGeometry::TileGeometry& geometry() const { return m_geometry; }
    // Bit n - 1: layer n is premultiplied.
    uint32_t premultipliedMask() const { return m_premultipliedMask; }
    // How many times onLoad decoded an image.
    int decodeCount() const { return m_decodes; }

private:
    // The service's mesh for the tile into `out`, noting the elevation version it saw.
    bool makeGeometry(MapGeometry::TileGeometry& out);
    void takeGeometry(MapGeometry::TileGeometry&& geometry);
    void updateBuffers();
    void textureMatrix(float out[16]) const;

    Platform::TileKey m_tileKey;
    Platform::TileKey m_textureKey;
    MapGeometry::TileGeometry m_geometry;
    Foundation::Bitmap m_image;
    int m_levelDifference;
    std::atomic<bool> m_geometryPending{false};
    std::atomic<bool> m_meshChanged{false};
    // The service's elevation version when the ground was last asked for.
    int32_t m_elevationVersion = 0;
    mutable std::mutex m_serviceMutex;
    GeometryServiceLinkPtr m_service;
    int m_failedBuilds = 0;
    int m_decodes = 0;
    uint32_t m_premultipliedMask = 0;
};

} // namespace Map3D
