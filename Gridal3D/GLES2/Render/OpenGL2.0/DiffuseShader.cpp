// The diffuse shader: its program, the swaying light, single and instanced draws.
#include "Render/OpenGL2.0/DiffuseShader.h"

#include "Orvex/EngineServices.h"
#include "Render/MeshPart.h"
#include "Render/Renderable.h"
#include "Render/OpenGL2.0/ShaderProgram.h"

#include <GLES2/gl2.h>
#include <cmath>

namespace Render {
namespace OGL20 {

namespace {

// Passed on by both the single draw path (setMaterial) and the instanced path (beginInstanced), so
// the two hand over the same text.
const char* const kSetMaterialPrototype =
    "void Render::OGL20::DiffuseShader::setMaterial(const Render::Material &, bool)";

// The normal is flipped when it points away from the viewer, so both sides of a surface are lit.
// Texture and tint are squared before lighting and the root is taken at the end, so a diffuse of
// 0.25 halves the output colour rather than quartering it. Without a sun, controlVector.xyz is the
// spot's axis: the shade stays at 0.3 up to a dot product of 0.812 and reaches 1.0 at 0.84. Alpha
// is not lit.
const char* const kFragment = R"(uniform sampler2D diffuseMap;
uniform bool sampleTexture;
uniform vec4 diffuseColor;
uniform vec4 controlVector;
uniform vec4 sunLight;
varying vec4 vTexCoord;
varying vec3 worldPos;
varying vec3 vnorm;
varying vec3 viewDirection;
void main()
{
    vec3 n = normalize(vnorm);
    if (dot(n, normalize(viewDirection)) < 0.0)
        n = -n;
    float diffuse;
    if (sunLight.w > 0.5) {
        // The scene's sun, with the lit shaders' ambient share.
        diffuse = clamp(dot(normalize(sunLight.xyz), n), 0.0, 1.0) + 0.2;
    } else {
        vec3 lightPosition = vec3(2.0, 1.0, 10.0);
        vec3 lightDirection = controlVector.xyz;
        vec3 toLight = normalize(lightPosition - worldPos);
        // A spot cone with a floor of 0.3.
        float shade = clamp((dot(toLight, lightDirection) - 0.8) * 25.0, 0.3, 1.0);
        diffuse = max(dot(toLight, n), 0.0) * shade;
    }
    vec4 colour = diffuseColor;
    if (sampleTexture)
        colour *= texture2D(diffuseMap, vTexCoord.st);
    colour.rgb *= colour.rgb;
    gl_FragColor = vec4(sqrt(colour.rgb * diffuse), colour.a);
}
)";

} // namespace

DiffuseShader::DiffuseShader(IDevice& device)
    : m_device(device), m_program(device), m_stamp(Orvex::engineServices().frameTimeMs())
{
    // Clears only these two bits and keeps the rest: a mask of 63 would become 27.
    passMask &= ~(4u | 32u);
}

bool DiffuseShader::acceptsMaterial(const Material& material)
{
    return material.shaderName == ShaderNames::lightTexture;
}

void DiffuseShader::initialize()
{
    if (m_program.build(kFragment, "DiffuseShader %s")) {
        // Unit 0 matches the unit that draw and beginInstanced bind the texture to. A sampler
        // uniform keeps its value in the program, so setting it once is enough.
        m_device.setSampler(m_device.samplerIndex(m_program.program(), "diffuseMap"), 0);
        m_texMat = m_program.location("texMat");
        m_sampleTexture = m_program.location("sampleTexture");
        m_diffuseColor = m_program.location("diffuseColor");
    }
    // Restarts the sway from zero elapsed time, even when the build failed.
    m_stamp = Orvex::engineServices().frameTimeMs();
}

void DiffuseShader::lightDirection(double seconds, float out[4])
{
    // Swings between 0 and 0.2, one cycle every 2π seconds, so the light tilts only towards
    // positive x. At 0 seconds e is 0.1 and the result is about (0.099, 0, 0.990, 0).
    const double e = 0.1 * std::sin(seconds) + 0.1;
    const double length = e * e + 1.0;
    out[0] = static_cast<float>(e / length);
    out[1] = 0.0f;
    out[2] = static_cast<float>(1.0 / length);
    out[3] = 0.0f;
}

void DiffuseShader::setFrameUniforms(uint32_t, const Platform::Camera& camera,
                                     const Compositing::RenderOptions& options)
{
    m_program.setCamera(camera);
    m_program.setSun(options);
    float control[4];
    // Elapsed milliseconds become seconds: 1500 ms after the stamp gives 1.5.
    lightDirection(static_cast<double>(Orvex::engineServices().frameTimeMs() - m_stamp) / 1000.0, control);
    m_program.setControlVector(control);
}

void DiffuseShader::draw(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
                         const Platform::Matrix4& viewProjection, MeshPart& part)
{
    // Without a program the device would draw with whatever program was current.
    if (m_program.program() == 0)
        return;
    // Comes before the uniform calls below, since GL writes uniforms to the current program.
    m_program.bind(part, renderable.kind);
    ShaderProgram::bindTexture(m_device, 0, part.texture);
    setSurface(part);
    m_program.place(viewProjection, world);
    ShaderProgram::setMatrix(m_device, m_texMat, part.textureMatrix);
    // Passes 2 and 8 skip the part's material and draw with the state already in force.
    if (pass != 2 && pass != 8)
        setMaterial(part.material);
    m_device.drawElements(GL_TRIANGLES, part.firstIndex, part.indexCount);
}

void DiffuseShader::beginInstanced(uint32_t pass, uint32_t meshKind, MeshPart& part,
                                   const Platform::Matrix4& viewProjection,
                                   const Platform::Matrix4&)
{
    // Texture and surface are set only when the run starts; drawInstance then changes just the
    // placement, opacity and texture matrix.
    if (m_program.beginRun(pass, meshKind, part, viewProjection, kSetMaterialPrototype)) {
        ShaderProgram::bindTexture(m_device, 0, part.texture);
        setSurface(part);
    }
}

void DiffuseShader::drawInstance(const Platform::Matrix4& world, const float textureMatrix[16], float opacity,
                                 const RenderInstance&)
{
    // A null part means there is nothing to draw for this instance, so it is skipped.
    if (const MeshPart* part = m_program.placeInstance(world, opacity)) {
        ShaderProgram::setMatrix(m_device, m_texMat, textureMatrix);
        m_device.drawElements(GL_TRIANGLES, part->firstIndex, part->indexCount);
    }
}

void DiffuseShader::setSurface(const MeshPart& part)
{
    // With no texture the shader uses the diffuse colour alone and never samples unit 0.
    ShaderProgram::setBool(m_device, m_sampleTexture, part.texture != 0);
    ShaderProgram::setVec4(m_device, m_diffuseColor, part.reflectance.diffuse);
}

void DiffuseShader::endInstanced()
{
    // Blending is global GL state, so it is switched off here to keep it from carrying over into
    // later draws.
    glDisable(GL_BLEND);
}

void DiffuseShader::setMaterial(const Material& material, bool)
{
    LitMeshProgram::applyMaterial(material, kSetMaterialPrototype);
}

} // namespace OGL20
} // namespace Render
