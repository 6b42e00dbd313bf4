// Draws the polygon batches of vector features (renderable kind 17): flat areas, optionally
// filled with a repeating pattern, and extruded walls, coloured by per-vertex select,
// highlight and hidden bits, and in the selection pass with each feature's identifier colour.
// Each flat batch covers a pixel at most once (stencil), so overlapping triangles of
// translucent areas blend once.
#pragma once
#include "Render/IDevice.h"
#include "Render/IShader.h"

namespace Render {

class RenderablePolygons;

namespace OGL20 {

class FeatureShader final : public IShader {
public:
    enum Program { Flat = 0, FlatSelection = 1, Extruded = 2, ExtrudedSelection = 3, ProgramCount = 4 };

    explicit FeatureShader(IDevice& device);
    ~FeatureShader() override;
    FeatureShader(const FeatureShader&) = delete;
    FeatureShader& operator=(const FeatureShader&) = delete;

    void initialize() override;
    void draw(uint32_t, Renderable&, const Platform::Matrix4&, const Platform::Matrix4&, MeshPart&) override {}
    void drawBatch(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
                   const Platform::Matrix4& viewProjection) override;
    void setFrameUniforms(uint32_t, const Platform::Camera&, const Compositing::RenderOptions&) override {}
    bool acceptsMaterial(const Material&) override { return false; }
    bool acceptsKind(const Renderable& renderable) override;

    ProgramId program(Program which) const { return m_programs[which]; }

    // The repeat size of a pattern at a ground resolution: the size of the Web-Mercator tiles
    // of the matching level, clamped to [minimum, maximum].
    static double patternSize(double resolution, double minimum, double maximum);

private:
    struct Uniforms {
        int32_t objViewProjMat = -1;
        int32_t color = -1;
        int32_t selectColor = -1;
        int32_t selectBlendFactor = -1;
        int32_t highlightColor = -1;
        int32_t highlightBlendFactor = -1;
        int32_t texMat = -1;
        int32_t textureApply = -1;
        int32_t extrudeScaleFactor = -1;
    };

    void drawEntries(const RenderablePolygons& batch, bool selection, int32_t positionStride);
    void setColours(const Uniforms& u, const RenderablePolygons& batch);

    IDevice& m_device;
    ProgramId m_programs[ProgramCount] = {0, 0, 0, 0};
    int32_t m_layouts[ProgramCount] = {0, 0, 0, 0};
    Uniforms m_uniforms[ProgramCount];
};

} // namespace OGL20
} // namespace Render
