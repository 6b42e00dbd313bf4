// A batch of a feature group's triangulated areas with their colours and fill pattern. It
// does not draw itself: the shader chosen for its kind draws the whole batch.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/Renderable.h"
#include "Render/RenderableKind.h"

#include <cfloat>
#include <cstdint>
#include <vector>

namespace Render {

class RenderablePolygons : public Renderable {
public:
    // Every pass but the selection blur (256) and the screen-space overlay (512).
    static constexpr uint32_t kFeaturePassMask = 0xFFFFFCFFu;

    // One piece of geometry: float positions (12 bytes a vertex flat, 16 extruded), one flag
    // byte a vertex, four identifier bytes a vertex, 16-bit indices.
    struct DrawEntry {
        BufferId positionBuffer = 0;
        BufferId flagsBuffer = 0;
        BufferId identifierBuffer = 0;
        uint32_t reserved = 0;
        BufferId indexBuffer = 0;
        int32_t indexCount = 0;
    };

    RenderablePolygons()
    {
        kind = kKindFeaturePolygon;
        passMask = kFeaturePassMask;
    }

    void render(uint32_t pass, const Platform::Matrix4& passMatrix, const Platform::Camera& camera,
                uint32_t requestedPass) override;

    // Destroys each entry's index, position, flags and identifier buffers, in that order, and
    // empties the vector. The batch never frees them on its own.
    static void releaseBuffers(std::vector<DrawEntry>& entries, IDevice& device);

    int32_t shaderIndex = -1;
    float origin[3] = {0.0f, 0.0f, 0.0f};
    float colour[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    // 0 draws the batch flat; anything else raises its walls.
    float extrudeScaleFactor = 0.0f;
    float selectColour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    float selectBlendFactor = 0.0f;
    float highlightColour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    float highlightBlendFactor = 0.0f;
    uint8_t castShadows = 0;
    Platform::Matrix4 patternMatrix = Platform::Matrix4::identity();
    TextureId patternTexture = 0;
    float minPatternSize = -FLT_MAX;
    float maxPatternSize = FLT_MAX;
    // Ground size of one pixel, which picks the pattern's repeat size.
    float resolution = 0.0f;
    std::vector<DrawEntry> entries;
};

} // namespace Render
