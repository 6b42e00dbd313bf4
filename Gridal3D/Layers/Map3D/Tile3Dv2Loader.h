// One version-2 tile file as a loadable resource and a drawable mesh at once: read and worked
// out on a decompress thread, turned into device buffers and textures on the render thread,
// and sampled for heights and ray hits there.
#pragma once
#include "Foundation/Bitmap.h"
#include "Map3D/Tile3Dv2Reader.h"
#include "Platform/TileKey.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <string>
#include <vector>

namespace Resource {
class ResourceData;
}

namespace Map3D {

class Tile3Dv2Loader : public Resource::Handler, public Render::RenderableMesh {
public:
    // placeholderTextures: colour records become 16 x 16 images; drapedOverlays: terrain tiles
    // under overlay images (sub-grid of `levels` levels above, skirts); the coverage test runs
    // when minimumCoverage is above 0; `mirror`: a version-0x0100 file's second axis is flipped
    // back (level files of binary object files).
    Tile3Dv2Loader(const Platform::TileKey& key, bool placeholderTextures, bool drapedOverlays,
                   double minimumCoverage, int levels, bool mirror = false);
    ~Tile3Dv2Loader() override;

    Resource::LoadState onLoad(Resource::Job& job) override;
    // The load on a stream of one tile file: true when the tile can be drawn.
    bool load(Resource::ResourceData& stream);
    void unload() override;
    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override;
    bool isContextFree() override;
    bool isDrawable() override;
    // Taps select an active tile (an object group's model among them).
    bool isFlagged() override;
    // The nearest ray hit within `distance` (world frame): 0, or -1 for none.
    int64_t intersect(const double origin[3], const double direction[3], double& distance, double hit[3],
                      double normal[3]) override;
    // The same hit in the model's own frame, as instanced groups ask it (1 hit, 0 none).
    int intersectLocal(const double origin[3], const double direction[3], double hit[3], double normal[3]) override;

    // The point of the tile's surface above or below an earth-centred point; false outside the
    // tile or without a height map.
    bool surfacePoint(const double point[3], double out[3]) const;
    // Nearest hit of a world-frame ray: point and the hit triangle's normal.
    bool intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3]) const;
    // The mesh's box from its parts' block boxes, world frame.
    void updateBounds();
    // Drapes overlay `index` (0 replaces the parts' own texture) over every part.
    void applyOverlayTexture(int index, Render::TextureId texture, bool flag);

    // Valid after activation; empty when none was built.
    const Foundation::Bitmap& heightMap() const { return m_heightMap; }
    double meanHeight() const { return m_meanHeight; }
    const std::string& description() const { return m_tile.description; }
    const std::string& copyright() const { return m_tile.copyright; }
    // What was read and worked out (textures dropped at activation).
    const Tile3Dv2Data& tile() const { return m_tile; }
    const Platform::TileKey& tileKey() const { return m_key; }
    // Bit i - 1 set: overlay i was applied with its flag on.
    uint32_t overlayMask() const { return m_overlayMask; }

private:
    void releaseDeviceParts();

    Platform::TileKey m_key;
    bool m_placeholderTextures;
    bool m_drapedOverlays;
    double m_minimumCoverage;
    int m_levels;
    bool m_mirror;
    Tile3Dv2Data m_tile;
    Foundation::Bitmap m_heightMap;
    double m_meanHeight = 0.0;
    bool m_ownsTextures = true;
    uint32_t m_overlayMask = 0;
};

} // namespace Map3D
