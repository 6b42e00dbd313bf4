// The water shader: its program, single and instanced draws.
#include "Render/OpenGL2.0/WaterShader.h"

#include "Platform/Camera.h"
#include "Render/MeshPart.h"
#include "Render/OpenGL2.0/BlendState.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/OpenGL2.0/SkyGeometry.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

namespace {

// Draws water parts through one program in two ways. setFrameUniforms first uploads the camera's
// values; draw then binds a part, places it and draws its indices at once, while beginInstanced
// binds the part once and drawInstance uploads only a new placement per instance, until
// endInstanced turns blending off. Both ways share bindPart and setPlacement. Frame uniforms stay
// in the program object between draws, so they must be set before the first draw of a frame. A
// failed build leaves m_program at 0, and drawing then does nothing.
const char* const kSetMaterialPrototype =
    "void Render::OGL20::WaterShader::setMaterial(const Render::Material &, bool)";

// viewProjMat receives a product that already contains the world matrix, so worldMat serves only
// the view direction; multiplying it into gl_Position too would place the part twice.
const char* const kVertex = R"(attribute vec2 texCoords0;
attribute vec3 vertPos;
uniform mat4 viewProjMat;
uniform mat4 worldMat;
uniform vec4 viewPosition;
varying vec4 vTexCoord;
varying vec2 outlineCoords;
varying vec3 viewDirection;
void main()
{
    // The normal maps repeat every 50 units of the part's own coordinates.
    vTexCoord = vec4(vertPos.x * 0.02, vertPos.y * 0.02, 0.0, 1.0);
    outlineCoords = texCoords0;
    vec4 worldPos = worldMat * vec4(vertPos, 1.0);
    viewDirection = viewPosition.xyz - worldPos.xyz;
    gl_Position = viewProjMat * vec4(vertPos, 1.0);
}
)";

// Fresnel runs from 0.25 where the dot product is 1 to 1.0 where it is 0; the max keeps pow's base
// from going negative, which GLSL leaves undefined. Outline alpha up to 0.5 counts as none and
// gives the floor of 0.1, while 0.75 gives 0.5, or 0.75 once a normal alpha of 1 adds its half.
const char* const kFragment = R"(uniform sampler2D normalMap0;
uniform sampler2D normalMap1;
uniform samplerCube worldCube;
uniform sampler2D waterOutline;
uniform vec4 lerpVal;
uniform mat4 horizonTrans;
varying vec4 vTexCoord;
varying vec2 outlineCoords;
varying vec3 viewDirection;
void main()
{
    vec3 waterColour = vec3(0.2, 0.3, 0.6);
    vec4 normal = mix(texture2D(normalMap0, vTexCoord.st), texture2D(normalMap1, vTexCoord.st), lerpVal.x);
    normal.xyz = normalize(normal.xyz * 2.0 - 1.0);
    vec3 v = normalize((horizonTrans * vec4(viewDirection, 0.0)).xyz);
    vec4 reflection = textureCube(worldCube, reflect(v, normal.xyz));
    float fresnel = clamp(0.25 + 0.75 * pow(max(1.0 - dot(v, normal.xzy), 0.0), 5.0), 0.0, 1.0);
    float outline = max(texture2D(waterOutline, outlineCoords).a * 2.0 - 1.0, 0.0);
    gl_FragColor = vec4(mix(waterColour, reflection.rgb, fresnel), max(outline + outline * normal.w * 0.5, 0.1));
}
)";

bool appliesMaterial(uint32_t pass)
{
    // Passes 2 and 8 keep the blend and material state that is already set.
    return pass != 2 && pass != 8;
}

} // namespace

WaterShader::WaterShader(IDevice& device) : m_device(device), m_instanceViewProjection(Platform::Matrix4::identity())
{
    passMask &= ~(4u | 32u);
}

WaterShader::~WaterShader()
{
    if (m_program != 0)
        m_device.deleteProgram(m_program);
    m_program = 0;
}

bool WaterShader::acceptsMaterial(const Material& material)
{
    return material.shaderName == ShaderNames::water;
}

void WaterShader::initialize()
{
    // Interleaved vertices of 20 bytes: two floats at offset 0, then three at offset 8. The 20 in
    // bindPart must match.
    const VertexAttribute layout[] = {vertexAttribute("texCoords0", 2, 2, 0), vertexAttribute("vertPos", 1, 3, 8)};
    m_layout = m_device.registerVertexLayout(2, layout);
    m_program = ShaderProgram::build(m_device, kVertex, kFragment, "WaterShader -> %s");
    if (m_program == 0)
        return;
    m_device.useProgram(m_program);
    // A sampler's position here is its texture unit; bindPart fills the units in this same order.
    const char* const samplers[4] = {"normalMap0", "normalMap1", "worldCube", "waterOutline"};
    for (int unit = 0; unit < 4; ++unit)
        m_device.setSampler(m_device.samplerIndex(m_program, samplers[unit]), unit);
    m_horizonTrans = m_device.uniformLocation(m_program, "horizonTrans");
    m_lerpVal = m_device.uniformLocation(m_program, "lerpVal");
    m_viewPosition = m_device.uniformLocation(m_program, "viewPosition");
    m_viewProjMat = m_device.uniformLocation(m_program, "viewProjMat");
    m_worldMat = m_device.uniformLocation(m_program, "worldMat");
}

void WaterShader::setFrameUniforms(uint32_t, const Platform::Camera& camera, const Compositing::RenderOptions&)
{
    if (m_program == 0)
        return;
    m_device.useProgram(m_program);
    const Platform::Vector3 position = cameraPosition(camera.viewMatrix);
    ShaderProgram::setMatrix(m_device, m_horizonTrans, horizonFrame(position));
    const float viewPosition[4] = {static_cast<float>(position.x), static_cast<float>(position.y),
                                   static_cast<float>(position.z), 1.0f};
    ShaderProgram::setVec4(m_device, m_viewPosition, viewPosition);
}

void WaterShader::bindPart(const MeshPart& part)
{
    ShaderProgram::bindPartBuffers(m_device, part, m_layout, 20);
    m_device.useProgram(m_program);
    const TextureId units[4] = {part.layerTextures[0], part.layerTextures[1], part.secondTexture, part.texture};
    for (int unit = 0; unit < 4; ++unit)
        ShaderProgram::bindTexture(m_device, unit, units[unit]);
    const float blend = part.layerOpacities[0];
    // The shader reads only the first component.
    const float lerp[4] = {blend, blend, blend, blend};
    ShaderProgram::setVec4(m_device, m_lerpVal, lerp);
}

void WaterShader::setPlacement(const Platform::Matrix4& viewProjection, const Platform::Matrix4& world)
{
    Platform::Matrix4 placed;
    Platform::Matrix4::multiply(placed, viewProjection, world);
    ShaderProgram::setMatrix(m_device, m_viewProjMat, placed);
    ShaderProgram::setMatrix(m_device, m_worldMat, world);
}

void WaterShader::draw(uint32_t pass, Renderable&, const Platform::Matrix4& world,
                       const Platform::Matrix4& viewProjection, MeshPart& part)
{
    if (m_program == 0)
        return;
    bindPart(part);
    setPlacement(viewProjection, world);
    if (appliesMaterial(pass))
        setMaterial(part.material);
    m_device.drawElements(GL_TRIANGLES, part.firstIndex, part.indexCount);
}

void WaterShader::beginInstanced(uint32_t pass, uint32_t, MeshPart& part, const Platform::Matrix4& viewProjection,
                                 const Platform::Matrix4&)
{
    // Cleared first, so that after a failed build drawInstance finds no part instead of one from
    // an earlier batch. The pointer is borrowed: the part must outlive the instances.
    m_part = nullptr;
    if (m_program == 0)
        return;
    bindPart(part);
    m_instanceViewProjection = viewProjection;
    m_part = &part;
    if (appliesMaterial(pass)) {
        setMaterial(part.material);
        // Set after setMaterial, so this function holds whatever the material's blend mode chose.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
}

void WaterShader::drawInstance(const Platform::Matrix4& world, const float*, float opacity, const RenderInstance&)
{
    if (!m_part)
        return;
    // Opacity only decides whether blending is on: 1.0 turns it off, 0.5 turns it on.
    setEnabled(GL_BLEND, opacity <= 0.9999999f);
    // Each instance at its own place: the clip position comes from this matrix alone.
    setPlacement(m_instanceViewProjection, world);
    m_device.drawElements(GL_TRIANGLES, m_part->firstIndex, m_part->indexCount);
}

void WaterShader::endInstanced()
{
    // The last instance may have left blending on.
    glDisable(GL_BLEND);
}

void WaterShader::setMaterial(const Material& material, bool)
{
    applyMaterialState(material);
    applyBlendMode(material.blendMode, kSetMaterialPrototype);
}

} // namespace OGL20
} // namespace Render
