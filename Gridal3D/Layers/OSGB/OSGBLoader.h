// One tile file of a paged scene-graph tile set (the binary scene-graph format, in the subset
// such tile sets use) as a loadable resource and a drawable textured mesh: read on a decompress
// thread, turned into device buffers and textures on the render thread, and asked for ray hits.
#pragma once
#include "Foundation/Bitmap.h"
#include "Platform/TileKey.h"
#include "Render/RenderableMesh.h"
#include "Resource/Handler.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace OSGB {

// One paged child a loaded file declares.
struct ChildRecord {
    std::string fileName;
    // Already moved by the loader's translation; minimum above maximum when the file gave no centre.
    double boxMin[3] = {0.0, 0.0, 0.0};
    double boxMax[3] = {0.0, 0.0, 0.0};
    // Parent level + 1; x and y the low and high 16 bits of the CRC-32 of the file name.
    Platform::TileKey key;
    // Load priority of the child's tile, by its distance from the eye.
    float priority = 0.0f;
};

// One geometry of the file.
struct GeometryPart {
    // 16 bytes a vertex: i16 u, i16 v, f32 x, f32 y, f32 z.
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    uint32_t minIndex = 0xFFFFFFFFu;
    uint32_t maxIndex = 0;
    // 0: no state set.
    uint32_t stateSetId = 0;
};

struct StateSetRecord {
    // The material's diffuse colour; white (drawn as is) without a material.
    float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // The 2D texture's image; empty without one.
    Foundation::Bitmap image;
};

class OSGBLoader : public Resource::Handler, public Render::RenderableMesh {
public:
    static constexpr int kMaxDepth = 64;

    explicit OSGBLoader(const Platform::TileKey& key);
    ~OSGBLoader() override;

    Resource::LoadState onLoad(Resource::Job& job) override;
    // The whole read of one file: true when the header and the root record were read.
    bool load(const uint8_t* data, size_t size);
    void unload() override;
    bool activate() override;
    bool deactivate() override;
    bool requiresRenderThread() override;
    bool isContextFree() override;
    bool isDrawable() override;
    bool isFlagged() override;
    bool isActive();

    // Nearest hit of a world-frame ray with the tile's triangles, loaded or active.
    bool intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3]) const;
    // Bytes an active tile keeps for ray hits.
    size_t rayTestBytes() const;

    // Filled by reading and emptied by activation (the mesh's own `parts` are the device parts).
    std::vector<GeometryPart> geometryParts;
    std::map<uint32_t, StateSetRecord> stateSets;
    // Set by the tile to the service's offset.
    double offset[3] = {0.0, 0.0, 0.0};
    // Where the mesh and the child boxes are moved: the offset, plus the position of a
    // position-attitude transform in the file once it is read.
    double translation[3] = {0.0, 0.0, 0.0};
    // Maps a packed texture coordinate p to (p + 32768) / 65535.
    float textureMatrix[16];
    std::vector<ChildRecord> children;
    uint32_t fileVersion = 0;
    Platform::TileKey key;
    bool bracketSizes = false;

private:
    // What an active tile keeps for ray hits: positions and triangle indices.
    struct RayPart {
        std::vector<float> positions;
        std::vector<uint16_t> indices;
    };
    void releaseDeviceParts();

    std::vector<RayPart> m_rayParts;
};

} // namespace OSGB
