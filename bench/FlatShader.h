// The smallest real shader the renderer benchmarks draw with: a flat colour and one matrix,
// through the device, applying its part's material once a frame as a real shader's state cache
// would. Its GLSL is what the hand-written loops compile too.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"
#include "Render/IShader.h"
#include "Render/Material.h"
#include "Render/MeshPart.h"

#include <GLES2/gl2.h>
#include <cstdint>

namespace benchflat {

inline const char* const kVertex = "attribute vec2 position;\n"
                                   "uniform mat4 mvp;\n"
                                   "void main() { gl_Position = mvp * vec4(position, 0.0, 1.0); }\n";
inline const char* const kFragment = "uniform vec4 color;\n"
                                     "void main() { gl_FragColor = color; }\n";

inline void toFloats(float out[16], const Platform::Matrix4& m)
{
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<float>(m.m[i]);
}

// Frames drawn so far: the shader applies its part's material once a frame.
inline uint64_t g_frame = 0;

// What the renderer's materials do for the bench meshes: no culling, no depth.
inline void applyMaterial(const Render::Material& material)
{
    if (material.cullMode == 2)
        glDisable(GL_CULL_FACE);
    glDepthMask(material.depthWrite ? GL_TRUE : GL_FALSE);
    if (material.depthTest)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
}

// The smallest real shader: flat colour, one matrix, drawn through the device.
class FlatShader : public Render::IShader {
public:
    explicit FlatShader(Render::IDevice& device) : m_device(device) {}
    ~FlatShader() override { m_device.deleteProgram(m_program); }
    void initialize() override
    {
        m_program = m_device.createProgram(kVertex, 0, kFragment, 0, Render::kProgramModePrelude);
        Render::VertexAttribute position;
        position.name = "position";
        position.type = 1;
        position.components = 2;
        m_layout = m_device.registerVertexLayout(1, &position);
        m_mvp = m_device.uniformLocation(m_program, "mvp");
        m_device.useProgram(m_program);
        const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
        m_device.setUniform(m_device.uniformLocation(m_program, "color"), Render::UniformTypes::Vec4, colour, 1);
    }
    void draw(uint32_t, Render::Renderable&, const Platform::Matrix4& world, const Platform::Matrix4& viewProjection,
              Render::MeshPart& part) override
    {
        // The part's material, applied once a frame as a real shader's state cache would.
        if (m_appliedFrame != g_frame) {
            applyMaterial(part.material);
            m_appliedFrame = g_frame;
        }
        m_device.useProgram(m_program);
        m_device.streams[0] = Render::VertexStream{part.vertexBuffers[0], 0, 8};
        m_device.currentLayout = m_layout;
        m_device.indexBuffer = part.indexBuffer;
        m_device.indexType = part.indexType;
        m_device.dirty |= Render::kDirtyVertexStreams | Render::kDirtyIndexBuffer;
        // The placement alone, as the hand-written loop uploads it: both sides put the quads
        // in the same places on screen whatever the composite's camera is.
        (void)viewProjection;
        float floats[16];
        toFloats(floats, world);
        m_device.setUniform(m_mvp, Render::UniformTypes::Mat4, floats, 1);
        m_device.drawElements(GL_TRIANGLES, part.firstIndex, part.indexCount);
    }
    void setFrameUniforms(uint32_t, const Platform::Camera&, const Compositing::RenderOptions&) override {}
    bool acceptsMaterial(const Render::Material&) override { return true; }

private:
    Render::IDevice& m_device;
    Render::ProgramId m_program = 0;
    int32_t m_layout = 0;
    int32_t m_mvp = -1;
    uint64_t m_appliedFrame = 0;
};

} // namespace benchflat
