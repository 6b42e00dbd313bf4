// Draws line clouds (renderable kind 18): points, lines or line strips with their own buffers,
// coloured per vertex (format 1) or grey by a 16-bit intensity per vertex (format 2).
#pragma once
#include "Render/IDevice.h"
#include "Render/IShader.h"

#include <map>

namespace Render {
namespace OGL20 {

class LineCloudShader final : public IShader {
public:
    // Vertex formats.
    static constexpr int32_t kColourFormat = 1;
    static constexpr int32_t kIntensityFormat = 2;

    explicit LineCloudShader(IDevice& device);
    ~LineCloudShader() override;
    LineCloudShader(const LineCloudShader&) = delete;
    LineCloudShader& operator=(const LineCloudShader&) = delete;

    void initialize() override;
    void draw(uint32_t, Renderable&, const Platform::Matrix4&, const Platform::Matrix4&, MeshPart&) override {}
    void drawBatch(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
                   const Platform::Matrix4& viewProjection) override;
    void setFrameUniforms(uint32_t, const Platform::Camera&, const Compositing::RenderOptions&) override {}
    bool acceptsMaterial(const Material&) override { return false; }
    bool acceptsKind(const Renderable& renderable) override;

    // The program of a vertex format, 0 when it has none.
    ProgramId program(int32_t format) const;
    size_t programCount() const { return m_programs.size(); }

private:
    struct Program {
        ProgramId program = 0;
        int32_t layout = 0;
        int32_t objViewProjMat = -1;
        int32_t pointSize = -1;
        int32_t stride = 0;
    };

    IDevice& m_device;
    // By vertex format; a format without a program keeps an empty record once seen.
    std::map<int32_t, Program> m_programs;
};

} // namespace OGL20
} // namespace Render
