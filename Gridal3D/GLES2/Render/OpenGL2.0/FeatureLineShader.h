// Draws the polyline batches of vector features (renderable kind 16). The geometry of a line
// is never uploaded per frame: shared strip buffers, one per number of control points a
// line, only name a control point, a corner and a blend weight; the control points, their
// lengths along the line and, for selection, their feature identifiers go up as uniform
// arrays, a chunk of whole lines per draw. The vertex program turns each control point into
// a ribbon of constant screen width with round joins and caps; the fragment program cuts
// the dash pattern along the line.
#pragma once
#include "Platform/Vector3.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"
#include "Render/RenderablePolylines.h"

#include <map>
#include <vector>

namespace Render {
namespace OGL20 {

class FeatureLineShader final : public IShader {
public:
    enum Program { Line = 0, LineSelection = 1, ProgramCount = 2 };
    // The fewest control points a draw takes, whatever the uniform budget says.
    static constexpr int32_t kMinControlPoints = 4;

    // Reads the device's uniform budget, derives the control points a draw takes and
    // publishes them in `Render::maxNumControlPoints` for the feature layer.
    explicit FeatureLineShader(IDevice& device, int32_t maxUniforms = IDevice::maxShaderUniforms);
    ~FeatureLineShader() override;
    FeatureLineShader(const FeatureLineShader&) = delete;
    FeatureLineShader& operator=(const FeatureLineShader&) = delete;

    // The control points that fit a uniform budget, before the lower bound: a multiple of 4,
    // at most 128; 0 or negative for a budget too small for any.
    static int32_t controlPointsFor(int32_t maxUniforms);

    void initialize() override;
    void draw(uint32_t, Renderable&, const Platform::Matrix4&, const Platform::Matrix4&, MeshPart&) override {}
    void drawBatch(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
                   const Platform::Matrix4& viewProjection) override;
    void setFrameUniforms(uint32_t pass, const Platform::Camera& camera,
                          const Compositing::RenderOptions& options) override;
    bool acceptsMaterial(const Material&) override { return false; }
    bool acceptsKind(const Renderable& renderable) override;

    int32_t controlPointsPerDraw() const { return m_controlPoints; }
    // Draw calls since the last frame set-up.
    int32_t drawCount() const { return m_drawCount; }
    ProgramId program(Program which) const { return m_programs[which]; }
    // The 16 x 1 masks of pattern kinds 0, 1 and 2.
    TextureId solidTexture() const { return m_solid; }
    TextureId dashedTexture() const { return m_dashed; }
    TextureId dottedTexture() const { return m_dotted; }

private:
    struct Uniforms {
        int32_t controlPoints = -1;
        int32_t accumLineLengths = -1;
        int32_t featureIndices = -1;
        int32_t numControlPoints = -1;
        int32_t objViewProjMat = -1;
        int32_t objectPos = -1;
        int32_t eyePosition = -1;
        int32_t eyeUp = -1;
        int32_t billBoarded = -1;
        int32_t point = -1;
        int32_t scale = -1;
        int32_t pFactor = -1;
        int32_t isFlat = -1;
        int32_t isOrtho = -1;
        int32_t scaleMinMax = -1;
        int32_t selectScaleFactor = -1;
        int32_t highlightScaleFactor = -1;
        int32_t offsetTable = -1;
        int32_t patternOffset = -1;
        int32_t patternSize = -1;
        int32_t textureScale = -1;
        int32_t theColor = -1;
        int32_t selectColor = -1;
        int32_t highlightColor = -1;
        int32_t selectBlendFactor = -1;
        int32_t highlightBlendFactor = -1;
    };

    // Draws every line of the groups in chunks that fit the uniform arrays.
    using GroupIterator = std::map<int32_t, RenderablePolylines::LineGroup>::const_iterator;
    void drawGroups(const Uniforms& u, GroupIterator begin, GroupIterator end, const std::vector<BufferId>& buffers,
                    bool closed, bool points, bool selection);
    TextureId makeMask(const uint8_t opaque[16]);

    IDevice& m_device;
    int32_t m_maxUniforms = 0;
    int32_t m_controlPoints = 0;
    ProgramId m_programs[ProgramCount] = {0, 0};
    Uniforms m_uniforms[ProgramCount];
    int32_t m_layout = 0;
    TextureId m_solid = 0;
    TextureId m_dashed = 0;
    TextureId m_dotted = 0;
    // Staging of one chunk's lengths and identifiers, four to a vec4.
    std::vector<float> m_lengths;
    std::vector<int32_t> m_identifiers;
    bool m_reportedLongLines = false;

    // From setFrameUniforms.
    Platform::Vector3 m_eye;
    Platform::Vector3 m_up;
    double m_pixelFactor = 1.0;
    float m_isOrtho = 0.0f;
    int32_t m_drawCount = 0;
};

} // namespace OGL20
} // namespace Render
