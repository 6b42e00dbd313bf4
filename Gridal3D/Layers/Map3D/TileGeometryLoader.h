// One height-map tile of the terrain as a loadable resource and a drawable: the height samples
// are decoded on a decompress thread and turned into a grid of earth-centred vertices over the
// node's tile (with a ring of skirt vertices around it, as the tile files ask); the render
// thread uploads the grid and the skirt as two mesh parts. Without overlays the heights are
// tinted into a texture of the loader's own.
#pragma once
#include "Foundation/Bitmap.h"
#include "Platform/TileKey.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <cstdint>
#include <vector>

namespace Map3D {

class TileGeometryLoader : public Resource::Handler, public Render::RenderableMesh {
public:
    // Raw samples are (sample - kHeightOffset) * kHeightFactor metres.
    static constexpr double kHeightOffset = 3047.7014;
    static constexpr double kHeightFactor = 3.28084;
    // Samples a window may have on a side before the grid steps over some: 16-bit indices reach
    // 65536 vertices, (n + 3)^2 with the ring and (n + 1)^2 without.
    static constexpr int kMaxWindowWithRing = 253;
    static constexpr int kMaxWindow = 255;
    // The fewest cells a mesh has a side, however few samples its window holds.
    static constexpr int kMinCells = 8;

    // `nodeKey`: the tile the mesh covers; `heldKey`: the tile the height map covers (the node's
    // own or an ancestor's), both with Web Mercator bounds.
    TileGeometryLoader(const Platform::TileKey& nodeKey, const Platform::TileKey& heldKey, bool placeholder,
                       bool skirt);
    ~TileGeometryLoader() override;

    Resource::LoadState onLoad(Resource::Job& job) override;
    // Builds the mesh data from decoded samples (float, one-channel 8-bit or double); false with
    // the warning for any other image.
    bool build(Foundation::Bitmap heights);
    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override { return true; }
    bool isContextFree() override { return false; }
    bool isDrawable() override { return isReady(); }
    bool isFlagged() override { return isReady(); }
    int64_t intersect(const double origin[3], const double direction[3], double& distance, double hit[3],
                      double normal[3]) override;

    bool isReady() { return getState() == StateActive; }
    // Overlay 0 replaces the base texture, overlay n >= 1 becomes layer n; a texture of 0 is an
    // overlay whose image failed and is skipped.
    void applyOverlay(int index, Render::TextureId texture, bool flag);
    using Render::RenderableMesh::sampleHeight;
    // The height (metres) at a Web Mercator point of the held tile; edges count as inside.
    bool sampleHeight(double x, double y, double& height) const;
    // The terrain point above or below an earth-centred point.
    bool surfacePoint(const double point[3], double out[3]) const;
    // The nearest hit of an earth-centred ray with the grid (never the skirt).
    bool intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3]) const;
    // The same, or the skirt where it is nearer: a ray passing between this mesh and its
    // neighbour's meets the skirt as it is drawn there (picks; not a place's height, which the
    // grid alone gives).
    bool intersectRayOrSkirt(const double origin[3], const double direction[3], double hit[3],
                             double normal[3]) const;

    double meanHeight() const { return m_gridVertexCount ? m_heightTotal / m_gridVertexCount : 0.0; }
    // Five floats a vertex: u, v, then x, y, z relative to `origin`.
    const std::vector<float>& vertices() const { return m_vertices; }
    const std::vector<uint16_t>& gridIndices() const { return m_gridIndices; }
    const std::vector<uint16_t>& skirtIndices() const { return m_skirtIndices; }
    const Foundation::Bitmap& placeholderImage() const { return m_placeholderImage; }
    const Foundation::Bitmap& heightMap() const { return m_heightMap; }
    const double* origin() const { return m_origin; }
    // Vertices a row and rows of the stored array (ring included).
    int rowLength() const { return m_rowLength; }
    int rowCount() const { return m_rowCount; }
    // Bit n - 1: overlay n was applied with its flag on.
    uint32_t overlayMask() const { return m_overlayMask; }

private:
    void tint();
    float sample(int column, int row) const;

    Platform::TileKey m_nodeKey;
    Platform::TileKey m_heldKey;
    bool m_placeholder;
    bool m_skirt;
    Foundation::Bitmap m_placeholderImage;
    Foundation::Bitmap m_heightMap;
    std::vector<float> m_vertices;
    std::vector<uint16_t> m_gridIndices;
    std::vector<uint16_t> m_skirtIndices;
    double m_origin[3] = {0.0, 0.0, 0.0};
    double m_heightTotal = 0.0;
    int m_gridVertexCount = 0;
    int m_rowLength = 0;
    int m_rowCount = 0;
    uint32_t m_overlayMask = 0;
};

} // namespace Map3D
