// A batch of a feature group's lines and points with their line style. The geometry is not
// per vertex: shared strip buffers (one per number of control points a line) only name a
// control point, a corner and a blend weight, and the control points travel as uniforms,
// a chunk of lines per draw. The shader chosen for its kind draws the whole batch.
#pragma once
#include "Foundation/Vector.h"
#include "Render/IDevice.h"
#include "Render/Renderable.h"
#include "Render/RenderableKind.h"

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Render {

// How many control points one draw of feature lines takes: 256 until the renderer's feature
// line shader stores what the device's uniform budget allows. Line groups are cut to it.
extern std::atomic<int32_t> maxNumControlPoints;

class RenderablePolylines : public Renderable {
public:
    static constexpr uint32_t kFeaturePassMask = 0xFFFFFCFFu;

    enum PatternKind : int32_t { Solid = 0, Dashed = 1, Dotted = 2, Custom = 3 };

    // The lines of one control-point count, one after another: positions relative to the
    // origin with the flag byte value in w (1 selected, 2 highlighted, 4 hidden), the length
    // along the line up to each point, and each point's feature identifier.
    struct LineGroup {
        std::vector<Foundation::Vector4f> controlPoints;
        std::vector<float> lengths;
        std::vector<int32_t> featureIds;
    };
    // By control points a line.
    using LineGroups = std::map<int32_t, LineGroup>;

    RenderablePolylines()
    {
        kind = kKindFeatureLine;
        passMask = kFeaturePassMask;
    }

    // Destroys the custom pattern texture; the field then holds -1 so a second release
    // cannot destroy a texture that reused the id.
    void releaseDeviceObjects() override;
    void render(uint32_t pass, const Platform::Matrix4& passMatrix, const Platform::Camera& camera,
                uint32_t requestedPass) override;

    int32_t shaderIndex = -1;
    float origin[3] = {0.0f, 0.0f, 0.0f};
    float colour[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    // Line width in pixels.
    float scale = 0.0f;
    float selectColour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    float selectBlendFactor = 0.0f;
    float highlightColour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    float highlightBlendFactor = 0.0f;
    float selectScaleFactor = 1.0f;
    float highlightScaleFactor = 1.0f;
    uint8_t billboarded = 0;
    uint8_t castShadows = 0;
    float resolution = 0.0f;
    float minScale = -FLT_MAX;
    float maxScale = FLT_MAX;
    uint8_t onGlobe = 0;
    int32_t patternKind = Solid;
    float patternOffset = 0.0f;
    float patternSize = 10.0f;
    TextureId patternTexture = 0;
    float minPatternRepeat = -FLT_MAX;
    float maxPatternRepeat = FLT_MAX;
    // Strip buffers indexed by control points a line minus one; owned by whoever made them.
    std::vector<BufferId> openLineBuffers;
    std::vector<BufferId> closedLineBuffers;
    // Open lines (one point a line: points) and closed rings (null: none). Held, not copied:
    // the feature layer draws one set of lines through an outer and an inner renderable, and a
    // selection change writes the states once for both.
    std::shared_ptr<LineGroups> openLines = std::make_shared<LineGroups>();
    std::shared_ptr<LineGroups> closedLines = std::make_shared<LineGroups>();
};

} // namespace Render
