// The parametric mesh shader: its three programs, the x-ray rule, the lit, compressed and
// selection draws.
#include "Render/OpenGL2.0/ParametricMeshShader.h"

#include "Platform/Camera.h"
#include "Render/MeshPart.h"
#include "Render/ParametricParameters.h"
#include "Render/Renderable.h"
#include "Render/RenderableKind.h"
#include "Render/RenderOptions.h"
#include "Render/OpenGL2.0/BlendState.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/OpenGL2.0/ShaderProgram.h"

#include <GLES2/gl2.h>
#include <string>

namespace Render {
namespace OGL20 {

namespace {

// Handed through applyParametricMaterial to applyBlendMode, so a warning about a blend mode names
// setMaterial as the caller.
const char* const kSetMaterialPrototype =
    "void Render::OGL20::ParametricMeshShader::setMaterial(const Render::Material &, bool)";

// Four bytes of colour, four of packed normal and three 16-bit position components: 4 + 4 + 6 =
// 14. It has to agree with the offsets 0, 4 and 8 of the compressed layout in initialize().
constexpr int32_t kCompressedStride = 14;
constexpr int32_t kGroupIdStride = 4;

// Light vectors of zero length (the unused lights) give a zero direction rather than the
// undefined result of normalising nothing, so they add no light.
const char* const kMainVertex = R"(attribute vec4 aColor;
attribute vec4 aNormal;
attribute vec4 aVertPos;
uniform mat4 uViewProjMat;
uniform mat4 uViewMat;
uniform mat4 uLocalMat;
uniform mat4 uLocalViewMat;
uniform mat4 uLocalViewProjMat;
uniform mat4 uClipMatrix;
uniform vec4 lightVector0;
uniform vec4 lightVector1;
uniform vec4 lightVector2;
uniform vec4 lightVector3;
varying vec3 vNorm;
varying vec3 vViewPos;
varying vec3 vLightDir0;
varying vec3 vLightDir1;
varying vec3 vLightDir2;
varying vec3 vLightDir3;
varying vec4 clipplanes;
varying vec4 vColor;
vec3 towardsLight(vec4 light)
{
    vec4 viewed = uLocalViewMat * light;
    float size = length(viewed);
    return size > 0.0 ? (viewed / size).xyz : vec3(0.0);
}
void main()
{
    vec4 n = vec4(aNormal.xyz * 2.0 - 1.0, 0.0);
    vNorm = normalize(uLocalViewMat * n).xyz;
    vViewPos = normalize((uLocalViewMat * aVertPos).xyz);
    vLightDir0 = towardsLight(lightVector0);
    vLightDir1 = towardsLight(lightVector1);
    vLightDir2 = towardsLight(lightVector2);
    vLightDir3 = towardsLight(lightVector3);
    clipplanes = uClipMatrix * aVertPos;
    vColor = aColor;
    gl_Position = uLocalViewProjMat * aVertPos;
}
)";

// Material rows: 0 diffuse, 1 specular, 5 parameters (z: specular power / 64). The light
// directions are the same at every vertex, so they need no renormalising; a power of 0 takes
// x^0 = 1 for a base of 0 too, where pow itself is undefined.
const char* const kMainFragment = R"(uniform sampler2D materialMatrix;
uniform vec4 lightColour0;
uniform vec4 lightColour1;
uniform vec4 lightColour2;
uniform vec4 lightColour3;
uniform vec4 ambientlightcolour;
uniform vec4 materialOverride;
varying vec3 vNorm;
varying vec3 vViewPos;
varying vec3 vLightDir0;
varying vec3 vLightDir1;
varying vec3 vLightDir2;
varying vec3 vLightDir3;
varying vec4 vColor;
vec4 materialRow(vec2 m, float k)
{
    return texture2D(materialMatrix, vec2(m.x, m.y * 8.0 + k / 256.0));
}
vec4 specularTerm(vec4 colour, vec3 r, vec3 l, float power)
{
    return colour * pow(max(clamp(dot(r, -l), 0.0, 1.0), 1.0e-6), power);
}
void main()
{
    clipAgainstPlanes();
    vec3 v = -normalize(vViewPos);
    vec3 n = normalize(vNorm);
    vec3 r = reflect(v, n);
    vec2 m = vColor.rg * (1.0 - materialOverride.z) + materialOverride.xy * materialOverride.z;
    vec4 diffuse = materialRow(m, 0.0);
    diffuse *= diffuse;
    vec4 specular = materialRow(m, 1.0);
    specular *= specular;
    vec4 parameters = materialRow(m, 5.0);
    vec4 ambient = ambientlightcolour * ambientlightcolour;
    vec4 light = lightColour0 * clamp(dot(n, vLightDir0), 0.0, 1.0) +
                 lightColour1 * clamp(dot(n, vLightDir1), 0.0, 1.0) +
                 lightColour2 * clamp(dot(n, vLightDir2), 0.0, 1.0) +
                 lightColour3 * clamp(dot(n, vLightDir3), 0.0, 1.0);
    float power = parameters.z * 64.0;
    vec4 shine = specularTerm(lightColour0, r, vLightDir0, power) + specularTerm(lightColour1, r, vLightDir1, power) +
                 specularTerm(lightColour2, r, vLightDir2, power) + specularTerm(lightColour3, r, vLightDir3, power);
    vec4 colour = sqrt(diffuse * (light + ambient) + specular * shine);
    gl_FragColor = vec4(colour.rgb, 1.0);
}
)";

// The position is first unpacked from the part's box: with a box from 2 to 6 on one axis, the
// scale is 4 and the offset 2, so a component read as 0.5 lands at 0.5 * 4 + 2 = 4. Everything
// after that, clipping included, uses the unpacked point p. Light 0 is fixed in view space, while
// light 1 goes through uLocalViewMat and so turns with the model; its w of 0 keeps translation
// out.
const char* const kCompressedVertex = R"(attribute vec4 aColor;
attribute vec4 aNormal;
attribute vec4 aVertPos;
uniform mat4 uViewProjMat;
uniform mat4 uViewMat;
uniform mat4 uLocalMat;
uniform mat4 uLocalViewMat;
uniform mat4 uLocalViewProjMat;
uniform mat4 uClipMatrix;
uniform vec4 uDecompOffset;
uniform vec4 uDecompScale;
varying vec3 vNorm;
varying vec3 vViewPos;
varying vec3 vLightDir0;
varying vec3 vLightDir1;
varying vec4 clipplanes;
varying vec4 vColor;
void main()
{
    vec4 p = aVertPos * uDecompScale + uDecompOffset;
    vNorm = normalize(uLocalViewMat * vec4(aNormal.xyz * 2.0 - 1.0, 0.0)).xyz;
    vViewPos = (uLocalViewMat * p).xyz;
    vLightDir0 = vec3(0.0, 0.0, -1.0);
    vLightDir1 = normalize(uLocalViewMat * vec4(0.234, 0.976, 1.0, 0.0)).xyz;
    clipplanes = uClipMatrix * p;
    vColor = aColor;
    gl_Position = uLocalViewProjMat * p;
}
)";

// The surface colour comes straight from vColor, with no lookup in the material texture. It is
// squared before lighting and the sum is rooted afterwards, so light 1 without glint gives the
// input back: 0.5 becomes 0.25 and then 0.5 again. The clip test runs inside
// parametricFixedShading, so it needs no call here.
const char* const kCompressedFragment = R"(uniform sampler2D materialMatrix;
void main()
{
    float light;
    float glint;
    parametricFixedShading(light, glint);
    gl_FragColor = sqrt(vColor * vColor * light + glint * 0.375);
}
)";

// The group id travels as a colour of four components. Varyings are interpolated, so a triangle
// writes an exact id when its three vertices carry the same one.
const char* const kSelectionVertex = R"(attribute vec4 aGroupId;
attribute vec4 aVertPos;
uniform mat4 uLocalViewProjMat;
uniform mat4 uClipMatrix;
varying vec4 clipplanes;
varying vec4 vColor;
void main()
{
    vColor = aGroupId;
    clipplanes = uClipMatrix * aVertPos;
    gl_Position = uLocalViewProjMat * aVertPos;
}
)";

// The id is written without lighting or any other arithmetic, which would turn it into a different
// id. The clip test is the one the main program runs, so a fragment cut away on screen cannot be
// picked either.
const char* const kSelectionFragment = R"(varying vec4 vColor;
void main()
{
    clipAgainstPlanes();
    gl_FragColor = vColor;
}
)";

// The ids live in a buffer of their own, so their offset starts again at 0 instead of following
// the position.
VertexAttribute groupIdAttribute()
{
    VertexAttribute attribute = vertexAttribute("aGroupId", 16, 4, 0);
    // Must match the stream slot that drawSelection() fills; the other attributes are read from
    // the part's main vertex buffer.
    attribute.stream = 1;
    return attribute;
}

} // namespace

ParametricMeshShader::ParametricMeshShader(IDevice& device)
    : m_device(device), m_view(Platform::Matrix4::identity()), m_viewProjection(Platform::Matrix4::identity())
{
    // Clears two bits of the inherited pass mask. initialize() later adds the selection pass to
    // the same mask.
    passMask &= ~(4u | 32u);
}

ParametricMeshShader::~ParametricMeshShader()
{
    // An id of 0 means the program was never built, so there is nothing to delete. The programs
    // are released through the device reference, so the device must outlive this shader.
    for (ProgramId* program : {&m_main, &m_compressed, &m_selection}) {
        if (*program != 0)
            m_device.deleteProgram(*program);
        *program = 0;
    }
}

bool ParametricMeshShader::acceptsMaterial(const Material& material)
{
    return material.shaderName == ShaderNames::parametricMesh;
}

// Registers the three layouts, then builds each program independently. If one build gives 0, its
// uniform locations stay at -1 and the draw path that needs it returns early, while the other
// programs keep working.
void ParametricMeshShader::initialize()
{
    // Three floats from offset 8 end at byte 20, which is kParametricStride; a change to the
    // vertex format has to touch both.
    const VertexAttribute main[] = {vertexAttribute("aColor", 16, 4, 0), vertexAttribute("aNormal", 16, 4, 4),
                                    vertexAttribute("aVertPos", 1, 3, 8)};
    const VertexAttribute compressed[] = {vertexAttribute("aColor", 16, 4, 0), vertexAttribute("aNormal", 16, 4, 4),
                                          vertexAttribute("aVertPos", 512, 3, 8)};
    // The first three attributes repeat the main layout because the selection pass reads the same
    // vertex buffer with the same stride; the fourth comes from the second stream.
    const VertexAttribute selection[] = {vertexAttribute("aColor", 16, 4, 0), vertexAttribute("aNormal", 16, 4, 4),
                                         vertexAttribute("aVertPos", 1, 3, 8), groupIdAttribute()};
    m_mainLayout = m_device.registerVertexLayout(3, main);
    m_compressedLayout = m_device.registerVertexLayout(3, compressed);
    m_selectionLayout = m_device.registerVertexLayout(4, selection);

    // The clip source leads each fragment shader because GLSL needs a function declared before it
    // is called, and the bodies call clipAgainstPlanes() without declaring it.
    const std::string clip = kParametricClipFragment;
    const std::string mainFragment = clip + kMainFragment;
    m_main = ShaderProgram::build(m_device, kMainVertex, mainFragment.c_str(), "ParametricShader %s");
    if (m_main != 0) {
        m_device.useProgram(m_main);
        // Unit 0 is where draw() binds the part's texture. A sampler's unit is stored in the
        // program, so setting it once is enough, but the program has to be current first.
        m_device.setSampler(m_device.samplerIndex(m_main, "materialMatrix"), 0);
        m_viewProjMat = m_device.uniformLocation(m_main, "uViewProjMat");
        m_viewMat = m_device.uniformLocation(m_main, "uViewMat");
        m_mainPlacement.lookUp(m_device, m_main);
        // Looks up lightColour0 to lightColour3 and lightVector0 to lightVector3; the index in the
        // name is the index of the light in the render options.
        for (int i = 0; i < 4; ++i) {
            m_lightColours[i] = m_device.uniformLocation(m_main, ("lightColour" + std::to_string(i)).c_str());
            m_lightVectors[i] = m_device.uniformLocation(m_main, ("lightVector" + std::to_string(i)).c_str());
        }
        m_ambient = m_device.uniformLocation(m_main, "ambientlightcolour");
        m_materialOverride = m_device.uniformLocation(m_main, "materialOverride");
    }

    // The order is fixed: the shared lighting calls the clip function, and the body calls the
    // shared lighting.
    const std::string compressedFragment = clip + kParametricFixedLights + kCompressedFragment;
    m_compressed =
        ShaderProgram::build(m_device, kCompressedVertex, compressedFragment.c_str(), "ParametricShader %s");
    if (m_compressed != 0) {
        m_device.useProgram(m_compressed);
        // Declared but not sampled: a compiler may drop it.
        const int32_t sampler = m_device.uniformLocation(m_compressed, "materialMatrix");
        if (sampler >= 0)
            m_device.setSampler(sampler, 0);
        m_compressedViewProjMat = m_device.uniformLocation(m_compressed, "uViewProjMat");
        m_compressedViewMat = m_device.uniformLocation(m_compressed, "uViewMat");
        m_compressedPlacement.lookUp(m_device, m_compressed);
        m_decompOffset = m_device.uniformLocation(m_compressed, "uDecompOffset");
        m_decompScale = m_device.uniformLocation(m_compressed, "uDecompScale");
    }

    const std::string selectionFragment = clip + kSelectionFragment;
    m_selection = ShaderProgram::build(m_device, kSelectionVertex, selectionFragment.c_str(),
                                       "SelectionParametricShader %s");
    // The selection shader has no view, light or sampler uniforms, so the placement matrices are
    // all it needs looked up.
    if (m_selection != 0)
        m_selectionPlacement.lookUp(m_device, m_selection);
    // Set even if the selection program is 0; drawSelection() tests for that and returns.
    passMask |= Renderer::kPassSelection;
}

// Sends the stored view matrices, so m_view and m_viewProjection must be up to date before the
// call. It leaves the program current, and setFrameUniforms() relies on that for the light
// uniforms.
void ParametricMeshShader::setViewUniforms(ProgramId program, int32_t viewProjMat, int32_t viewMat)
{
    if (program == 0)
        return;
    m_device.useProgram(program);
    ShaderProgram::setMatrix(m_device, viewProjMat, m_viewProjection);
    ShaderProgram::setMatrix(m_device, viewMat, m_view);
}

// Runs before the frame's draws: it stores the x-ray flag, view and clip matrices that draw()
// reads later, and sends the values that stay the same for all parts.
void ParametricMeshShader::setFrameUniforms(uint32_t, const Platform::Camera& camera,
                                            const Compositing::RenderOptions& options)
{
    m_xray = options.xraySelection;
    m_view = camera.viewMatrix;
    // Projection times view, in that order, so that a point is taken to view space first.
    Platform::Matrix4::multiply(m_viewProjection, camera.projectionMatrix, camera.viewMatrix);
    setViewUniforms(m_main, m_viewProjMat, m_viewMat);
    // These writes go to the main program that setViewUniforms() has just made current, so they
    // must come before the call for the compressed program, which switches to another. The
    // location arrays hold four entries, so kLightCount may not exceed 4.
    if (m_main != 0) {
        for (int i = 0; i < Compositing::RenderOptions::kLightCount; ++i) {
            ShaderProgram::setVec4(m_device, m_lightVectors[i], &options.lights[i].vector.x);
            ShaderProgram::setVec4(m_device, m_lightColours[i], &options.lights[i].colour.x);
        }
        ShaderProgram::setVec4(m_device, m_ambient, &options.ambientLightColour.x);
    }
    setViewUniforms(m_compressed, m_compressedViewProjMat, m_compressedViewMat);
    // Built once here in the space of the planes; upload() multiplies it by each part's model
    // matrix, so the vertex shaders can apply it to untransformed positions.
    m_clip = parametricClipMatrix(options);
}

void ParametricMeshShader::draw(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
                                const Platform::Matrix4& viewProjection, MeshPart& part)
{
    const ParametricParameters* parameters = parametricParameters(part);
    // A part without a parameter record counts as not overridden, the same as one whose id is -1.
    const bool overridden = parameters && parameters->materialOverride != -1;
    // X-ray: the main pass shows only the parts given a material of their own.
    if (pass == Renderer::kPassMain && m_xray && !overridden)
        return;
    // Leaves before setMaterial(), so the part's own blend mode is not applied while group ids are
    // being written.
    if (pass == Renderer::kPassSelection) {
        drawSelection(renderable, world, viewProjection, part);
        return;
    }
    // The depth and shadow passes keep the render state already in force instead of taking the
    // material's culling and blending.
    if (pass != Renderer::kPassDepth && pass != Renderer::kPassShadow)
        setMaterial(part.material);
    // Tested after the material state, which both kinds share, but before the check of m_main, so
    // compressed parts still draw when the main program is missing.
    if (renderable.kind == kKindMeshParametricCompressed) {
        drawCompressed(world, viewProjection, part);
        return;
    }
    if (m_main == 0)
        return;
    ShaderProgram::bindPartBuffers(m_device, part, m_mainLayout, kParametricStride);
    m_device.useProgram(m_main);
    // The view matrix is the one kept from setFrameUniforms(), while the view-projection is the
    // caller's argument for this draw.
    m_mainPlacement.upload(m_device, world, m_view, viewProjection, m_clip);
    // With a third component of 0 the fragment shader takes the material id from the vertex
    // colour, which is what a part without parameters gets.
    float materialOverride[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (parameters) {
        // Splits the id into the two bytes the shader otherwise reads from red and green. Id 300
        // gives 44 / 255, 1 / 255 and weight 1, so the vertex colour is ignored. Id -1 gives a
        // negative first component, but its weight of 0 cancels it.
        const int32_t id = parameters->materialOverride;
        materialOverride[0] = static_cast<float>(id % 256) / 255.0f;
        materialOverride[1] = static_cast<float>(id / 256) / 255.0f;
        materialOverride[2] = id < 0 ? 0.0f : 1.0f;
    }
    // Sent for every part, even when all zeros: uniforms keep their value between draws, so a
    // skipped write would leave the previous part's override in place.
    ShaderProgram::setVec4(m_device, m_materialOverride, materialOverride);
    ShaderProgram::bindTexture(m_device, 0, part.texture);
    drawParametricTriangles(m_device, part);
}

void ParametricMeshShader::drawCompressed(const Platform::Matrix4& world, const Platform::Matrix4& viewProjection,
                                          const MeshPart& part)
{
    if (m_compressed == 0)
        return;
    ShaderProgram::bindPartBuffers(m_device, part, m_compressedLayout, kCompressedStride);
    m_device.useProgram(m_compressed);
    // The fourth components, offset 0 and scale 1, leave w untouched, so the position remains a
    // point and translations still apply to it. An axis on which the box is flat gets scale 0,
    // which puts every vertex on boundsMin.
    const float offset[4] = {part.boundsMin[0], part.boundsMin[1], part.boundsMin[2], 0.0f};
    const float scale[4] = {part.boundsMax[0] - part.boundsMin[0], part.boundsMax[1] - part.boundsMin[1],
                            part.boundsMax[2] - part.boundsMin[2], 1.0f};
    ShaderProgram::setVec4(m_device, m_decompOffset, offset);
    ShaderProgram::setVec4(m_device, m_decompScale, scale);
    m_compressedPlacement.upload(m_device, world, m_view, viewProjection, m_clip);
    drawParametricTriangles(m_device, part);
}

void ParametricMeshShader::drawSelection(Renderable& renderable, const Platform::Matrix4& world,
                                         const Platform::Matrix4& viewProjection, MeshPart& part)
{
    // Compressed meshes carry no group ids; other materials are not this shader's to pick.
    if (renderable.kind == kKindMeshParametricCompressed || part.material.shaderName != ShaderNames::parametricMesh ||
        part.vertexBuffers[1] == 0 || m_selection == 0)
        return;
    // Back faces write their ids too, so a surface can be picked from either side. Culling is not
    // switched back on here.
    glDisable(GL_CULL_FACE);
    ShaderProgram::bindPartBuffers(m_device, part, m_selectionLayout, kParametricStride);
    // Stream 1 is filled in by hand: one tightly packed four-byte id per vertex, in the same
    // vertex order as the main buffer. This is the slot groupIdAttribute() names.
    m_device.streams[1].buffer = part.vertexBuffers[1];
    m_device.streams[1].offset = 0;
    m_device.streams[1].stride = kGroupIdStride;
    m_device.useProgram(m_selection);
    m_selectionPlacement.upload(m_device, world, m_view, viewProjection, m_clip);
    drawParametricTriangles(m_device, part);
}

// An instanced run draws nothing: this gives the warning, and drawInstance() and endInstanced()
// are empty.
void ParametricMeshShader::beginInstanced(uint32_t, uint32_t, MeshPart&, const Platform::Matrix4&,
                                          const Platform::Matrix4&)
{
    warnInstancingUnsupported();
}

// The flag is ignored. The method is public, so the material state can also be set without drawing
// a part.
void ParametricMeshShader::setMaterial(const Material& material, bool)
{
    applyParametricMaterial(material, kSetMaterialPrototype);
}

} // namespace OGL20
} // namespace Render
