// The cube-mapped shader: its program, the colour ramp of the cell pattern, single and
// instanced draws.
#include "Render/OpenGL2.0/CubeMappedShader.h"

#include "Render/MeshPart.h"
#include "Render/Renderable.h"
#include "Render/OpenGL2.0/ColourRamp.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/RenderOptions.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

namespace {

// Handed to LitMeshProgram with the material by both setMaterial and beginInstanced, so single and
// instanced draws pass on the same text.
const char* const kSetMaterialPrototype =
    "void Render::OGL20::CubeMappedShader::setMaterial(const Render::Material &, bool)";

// Space is cut into cells of 1 / 0.0045, about 222 world units. Scale is 1 at a cell's centre and
// 0 from half a cell outwards, so each cell shows a ball, faded to white where scale is below
// 1/15. The ramp coordinate addresses texel centres: with cell indices adding up to 7 and a shift
// of 0, random is 2, and the centre reads 2.5 / 8, the middle of texel 2. The view vector points
// to the eye, so the negated reflect is the outgoing mirror direction.
const char* const kFragment = R"(uniform sampler2D diffuseMap;
uniform samplerCube worldCube;
uniform sampler2D colorMap;
uniform vec4 controlVector;
varying vec4 vTexCoord;
varying vec3 worldPos;
varying vec3 vnorm;
varying vec3 viewDirection;
varying vec3 lightVec;
void main()
{
    vec3 light = normalize(lightVec);
    vec3 n = normalize(vnorm);
    vec3 v = normalize(viewDirection);
    if (dot(n, v) < 0.0)
        n = -n;
    vec3 lightColour = vec3(0.5);

    vec3 p = worldPos * 0.0045;
    vec3 f = fract(p);
    vec3 i = p - f;
    float random = fract((i.x + i.y + i.z + controlVector.x) / 5.0) * 5.0;
    float scale = clamp(1.0 - length(2.0 * f - 1.0), 0.0, 1.0);
    vec4 cell = texture2D(colorMap, vec2((scale * random + 0.5) / 8.0));
    cell = mix(vec4(1.0), cell, clamp(scale * 15.0, 0.0, 1.0));
    vec4 colour = mix(vec4(1.0), cell, controlVector.y);

    vec3 h = normalize(v + light);
    float diffuse = clamp(dot(light, n), 0.0, 1.0) + 0.2;
    float specular = clamp(pow(max(dot(n, h), 0.0), 48.0) * clamp(diffuse * 0.1, 0.0, 1.0), 0.0, 1.0);
    float fresnel = clamp(0.1 + 0.9 * pow(max(1.0 - dot(v, n), 0.0), 5.0), 0.0, 1.0);
    vec3 reflection = textureCube(worldCube, (-reflect(v, n)).xzy).rgb;
    gl_FragColor = vec4(vec3(specular) + reflection * fresnel + sqrt(diffuse * lightColour * colour.rgb), colour.a);
}
)";

} // namespace

CubeMappedShader::CubeMappedShader(IDevice& device) : m_device(device), m_program(device)
{
    // Clears bits 2, 4, 8 and 32 and leaves the other bits as they were.
    passMask &= ~(2u | 4u | 8u | 32u);
}

CubeMappedShader::~CubeMappedShader()
{
    // The ramp stays 0 until initialize has run, so a shader destroyed before that has no texture
    // to give back.
    if (m_colourRamp != 0)
        m_device.destroyTexture(m_colourRamp);
    m_colourRamp = 0;
}

bool CubeMappedShader::acceptsMaterial(const Material& material)
{
    return material.shaderName == ShaderNames::lightCubemap;
}

void CubeMappedShader::initialize()
{
    // The array index is the texture unit, and bindTextures must fill the units in the same order:
    // 0 diffuse, 1 cube map, 2 ramp.
    if (m_program.build(kFragment, "CubeMappedShader %s")) {
        const char* const samplers[3] = {"diffuseMap", "worldCube", "colorMap"};
        // The diffuse map is bound but never sampled, so a compiler may drop it: looked up quietly.
        for (int unit = 0; unit < 3; ++unit) {
            const int32_t sampler = m_program.location(samplers[unit]);
            if (sampler >= 0)
                m_device.setSampler(sampler, unit);
        }
    }
    // Created even when the program failed to build. Linear filtering blends neighbouring ramp
    // colours as scale grows from a ball's rim to its centre.
    m_colourRamp =
        m_device.createTexture(kTexture2D, 8, 1, PixelFormats::RGBA8, TextureFlags::Repeat | TextureFlags::Linear);
    m_device.uploadTexture(m_colourRamp, 0, kColourRamp, 1);
}

void CubeMappedShader::setFrameUniforms(uint32_t, const Platform::Camera& camera,
                                        const Compositing::RenderOptions& options)
{
    m_program.setCamera(camera);
    m_program.setSun(options);
    // The first component shifts the cell colours, the second switches the pattern on. A value of
    // 0.5 gives (0.5, 1, 0, 0); zero or less gives a second component of 0, which mixes the cells
    // to plain white. The shader takes the shift modulo 5, so values 5 apart look the same.
    const float v = options.blendValue;
    const float control[4] = {v, v > 0.0f ? 1.0f : 0.0f, 0.0f, 0.0f};
    m_program.setControlVector(control);
}

void CubeMappedShader::bindTextures(const MeshPart& part)
{
    ShaderProgram::bindTexture(m_device, 0, part.texture);
    ShaderProgram::bindTexture(m_device, 1, part.secondTexture);
    ShaderProgram::bindTexture(m_device, 2, m_colourRamp);
}

void CubeMappedShader::draw(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
                            const Platform::Matrix4& viewProjection, MeshPart& part)
{
    // Without a program the device would draw with whatever program was current.
    if (m_program.program() == 0)
        return;
    m_program.bind(part, renderable.kind);
    bindTextures(part);
    m_program.place(viewProjection, world);
    // In passes 2 and 8 the material is not applied, so the part is drawn with the blend and depth
    // state already current.
    if (pass != 2 && pass != 8)
        setMaterial(part.material);
    m_device.drawElements(GL_TRIANGLES, part.firstIndex, part.indexCount);
}

void CubeMappedShader::beginInstanced(uint32_t pass, uint32_t meshKind, MeshPart& part,
                                      const Platform::Matrix4& viewProjection, const Platform::Matrix4&)
{
    // When the run cannot begin, the texture units stay untouched. The mesh matrix is ignored
    // because the instance matrices already contain it.
    if (m_program.beginRun(pass, meshKind, part, viewProjection, kSetMaterialPrototype))
        bindTextures(part);
}

void CubeMappedShader::drawInstance(const Platform::Matrix4& world, const float*, float opacity, const RenderInstance&)
{
    // The renderer passes the instance's matrix already times the mesh's.
    if (const MeshPart* part = m_program.placeInstance(world, opacity))
        m_device.drawElements(GL_TRIANGLES, part->firstIndex, part->indexCount);
}

void CubeMappedShader::endInstanced()
{
    // Ends the run with blending off, so that a faded last instance does not affect what is drawn
    // next.
    glDisable(GL_BLEND);
}

void CubeMappedShader::setMaterial(const Material& material, bool)
{
    LitMeshProgram::applyMaterial(material, kSetMaterialPrototype);
}

} // namespace OGL20
} // namespace Render
