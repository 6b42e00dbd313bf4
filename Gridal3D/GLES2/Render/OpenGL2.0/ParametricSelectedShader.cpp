// The selected parametric shader: its program, the pulsing colour and the draw of a part.
#include "Render/OpenGL2.0/ParametricSelectedShader.h"

#include "Orvex/EngineServices.h"
#include "Platform/Camera.h"
#include "Render/Material.h"
#include "Render/MeshPart.h"
#include "Render/ParametricParameters.h"
#include "Render/RenderOptions.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/OpenGL2.0/ShaderProgram.h"

#include <string>

namespace Render {
namespace OGL20 {

namespace {

// The colour comes from the uniform and not from the mesh, so the whole part pulses as one. Light
// 0 is fixed along the view axis, while light 1 goes through uLocalViewMat and turns with the
// model. The normal is unpacked from 0..1 to -1..1 and given w = 0, so translation does not affect
// it.
const char* const kVertex = R"(attribute vec4 aColor;
attribute vec4 aNormal;
attribute vec4 aVertPos;
uniform mat4 uLocalViewMat;
uniform mat4 uLocalViewProjMat;
uniform mat4 uClipMatrix;
uniform vec4 selectionColor;
uniform float uDelta;
varying vec3 vNorm;
varying vec3 vViewPos;
varying vec3 vLightDir0;
varying vec3 vLightDir1;
varying vec4 clipplanes;
varying vec4 vColor;
void main()
{
    vNorm = normalize(uLocalViewMat * vec4(aNormal.xyz * 2.0 - 1.0, 0.0)).xyz;
    vViewPos = normalize((uLocalViewMat * aVertPos).xyz);
    vLightDir0 = vec3(0.0, 0.0, 1.0);
    vLightDir1 = normalize(uLocalViewMat * -vec4(0.234, 0.976, 1.0, 0.0)).xyz;
    clipplanes = uClipMatrix * aVertPos;
    vColor = selectionColor;
    gl_Position = uLocalViewProjMat * aVertPos;
}
)";

// Squares the colour, lights it and takes the root, so 0.6 under light 1 without glint comes back
// as sqrt(0.36) = 0.6. Alpha is set to 1, so the alpha of the selection colours does not reach the
// output.
const char* const kFragment = R"(void main()
{
    float light;
    float glint;
    parametricFixedShading(light, glint);
    vec4 colour = sqrt(vColor * vColor * light + vec4(1.0) * glint * 0.375);
    gl_FragColor = vec4(colour.rgb, 1.0);
}
)";

const char* const kDrawPrototype =
    "void Render::OGL20::ParametricSelectedShader::draw(uint32_t, Render::Renderable &, const Platform::Matrix4 &, "
    "const Platform::Matrix4 &, Render::MeshPart &)";

} // namespace

ParametricSelectedShader::ParametricSelectedShader(IDevice& device)
    : m_device(device), m_view(Platform::Matrix4::identity())
{
    // Clears the same two pass bits as the mesh shader, but initialize() adds no selection pass
    // here.
    passMask &= ~(4u | 32u);
}

ParametricSelectedShader::~ParametricSelectedShader()
{
    // The device reference is used here, so the device must still exist when the shader is
    // destroyed.
    if (m_program != 0)
        m_device.deleteProgram(m_program);
    m_program = 0;
}

bool ParametricSelectedShader::acceptsMaterial(const Material& material)
{
    return material.shaderName == ShaderNames::parametricMeshSelected;
}

void ParametricSelectedShader::initialize()
{
    // The same 20-byte vertex as the mesh shader's main layout, so a part's buffers serve both
    // shaders unchanged.
    const VertexAttribute layout[] = {vertexAttribute("aColor", 16, 4, 0), vertexAttribute("aNormal", 16, 4, 4),
                                      vertexAttribute("aVertPos", 1, 3, 8)};
    m_layout = m_device.registerVertexLayout(3, layout);
    // Clip test, then fixed lights, then body: each piece calls a function from the one before it.
    const std::string fragment = std::string(kParametricClipFragment) + kParametricFixedLights + kFragment;
    m_program = ShaderProgram::build(m_device, kVertex, fragment.c_str(), "SelectedParametric.mShader %s");
    // Without a program the locations stay at -1, and both setFrameUniforms() and draw() test the
    // id before using them.
    if (m_program == 0)
        return;
    m_device.useProgram(m_program);
    m_selectionColor = m_device.uniformLocation(m_program, "selectionColor");
    m_placement.lookUp(m_device, m_program);
    m_delta = m_device.uniformLocation(m_program, "uDelta");
}

void ParametricSelectedShader::setFrameUniforms(uint32_t, const Platform::Camera& camera,
                                                const Compositing::RenderOptions& options)
{
    // Kept for draw(), which combines both with each part's world matrix; setFrameUniforms()
    // therefore has to run before the frame's draws.
    m_view = camera.viewMatrix;
    m_clip = parametricClipMatrix(options);
    if (m_program == 0)
        return;
    m_device.useProgram(m_program);
    // The engine's frame clock, so the pulse follows a manual clock and a replay.
    const double f = selectionPulse(Orvex::engineServices().frameTimeMs(), options.selectionTimeScale);
    const Foundation::Vector4<float>& first = options.selectionColorFirst;
    const Foundation::Vector4<float>& second = options.selectionColorSecond;
    // Linear mix in doubles, narrowed at the end, with f as the weight of the second colour. For f
    // = 0.25, a first component of 0.8 and a second of 0.4 give 0.6 + 0.1 = 0.7.
    const float colour[4] = {static_cast<float>(first.x * (1.0 - f) + second.x * f),
                             static_cast<float>(first.y * (1.0 - f) + second.y * f),
                             static_cast<float>(first.z * (1.0 - f) + second.z * f),
                             static_cast<float>(first.w * (1.0 - f) + second.w * f)};
    // Written once and then held by the program, so all parts drawn until the next call share one
    // phase of the pulse.
    ShaderProgram::setVec4(m_device, m_selectionColor, colour);
}

void ParametricSelectedShader::draw(uint32_t pass, Renderable&, const Platform::Matrix4& world,
                                    const Platform::Matrix4& viewProjection, MeshPart& part)
{
    if (m_program == 0)
        return;
    // Its part's culling and blending, as the mesh shader sets them, not the last draw's.
    if (pass != Renderer::kPassDepth && pass != Renderer::kPassShadow)
        applyParametricMaterial(part.material, kDrawPrototype);
    ShaderProgram::bindPartBuffers(m_device, part, m_layout, kParametricStride);
    m_device.useProgram(m_program);
    m_placement.upload(m_device, world, m_view, viewProjection, m_clip);
    // The parameter record is optional, so the pointer is tested before delta is read.
    if (const ParametricParameters* parameters = parametricParameters(part))
        ShaderProgram::setFloat(m_device, m_delta, parameters->delta);
    ShaderProgram::bindTexture(m_device, 0, part.texture);
    drawParametricTriangles(m_device, part);
}

void ParametricSelectedShader::beginInstanced(uint32_t, uint32_t, MeshPart&, const Platform::Matrix4&,
                                              const Platform::Matrix4&)
{
    // Nothing is drawn for an instanced run, since the other two instancing methods are empty.
    warnInstancingUnsupported();
}

} // namespace OGL20
} // namespace Render
