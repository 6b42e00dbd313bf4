// The billboard shader: programs, screen-size scale, single and instanced draws.
#include "Render/OpenGL2.0/BillboardShader.h"

#include "Foundation/Log.h"
#include "Render/BillboardParameters.h"
#include "Render/Material.h"
#include "Render/MeshPart.h"
#include "Render/RenderInstance.h"
#include "Render/Renderable.h"
#include "Render/Selectable.h"
#include "Render/OpenGL2.0/ShaderProgram.h"

#include <GLES2/gl2.h>
#include <cmath>

namespace Render {
namespace OGL20 {

namespace {

// Draws textured parts whose size follows the screen and which can turn to face the camera, either
// in colour or as pick ids. initialize builds a program for each of the two, and setFrameUniforms
// stores the camera and matrices, so both must come before drawing. A single draw goes through
// bindPart, useProgramFor and setPlacement to the device. An instanced run does the first two
// steps once in beginInstanced, and drawInstance then sends only what differs per instance, using
// the part and program kept in members.
constexpr uint32_t kPassMain = 1;
// Passes are single bits so that passMask can hold several, but the methods below compare with ==,
// so a call must name exactly one pass.
constexpr uint32_t kPassShadow = 8;
constexpr uint32_t kPassOverlay = 16;
constexpr uint32_t kPassSelection = 32;
constexpr uint32_t kPassScreenOverlay = 512;

// setPlacement sends an identity worldMat, so after scaling w holds just the clamped scale on its
// diagonal: a scale of 12 with limits 1 and 10 gives 10. With billboard set, each column becomes a
// camera axis times that scale; each reads only its own diagonal entry, so overwriting one column
// does not disturb the next.
const char* const kVertex = R"(attribute vec3 vertPos;
attribute vec2 texCoords0;
uniform mat4 viewMat;
uniform mat4 viewProjMat;
uniform mat4 worldMat;
uniform mat4 texMat;
uniform float scale;
uniform float minScale;
uniform float maxScale;
uniform bool billboard;
varying vec4 vTexCoord;
void main()
{
    vTexCoord = texMat * vec4(texCoords0, 0.0, 1.0);
    float s = clamp(scale, minScale, maxScale);
    mat4 w = worldMat;
    w[0].xyz *= s;
    w[1].xyz *= s;
    w[2].xyz *= s;
    if (billboard) {
        // The camera's right, up and back axes, so the quad lies parallel to the image.
        w[0].xyz = viewMat[0].xyz * w[0][0];
        w[1].xyz = viewMat[1].xyz * w[1][1];
        w[2].xyz = viewMat[2].xyz * w[2][2];
    }
    gl_Position = viewProjMat * w * vec4(vertPos, 1.0);
}
)";

// GLSL ES 1.00 has no bit operators, so mod picks the flag bits apart: bit 1 is selected, bit 2
// highlighted, and bit 4 hides the part. With flags 3 both tests hold and the highlight wins; with
// flags 6 the fragment is discarded before any colour is worked out. The blend covers alpha too: a
// factor of 0.25 gives a quarter of the mix colour and three quarters of the part's own.
const char* const kFragment = R"(uniform sampler2D diffuseMap;
uniform bool useTexture;
uniform bool materialIsAlphaTexture;
uniform vec4 materialColor;
uniform float flags;
uniform vec4 selectColor;
uniform float selectBlendFactor;
uniform vec4 highlightColor;
uniform float highlightBlendFactor;
varying vec4 vTexCoord;
void main()
{
    if (materialColor.a < 0.001)
        discard;
    if (mod(flags, 8.0) >= 4.0)
        discard;
    vec4 colour = vec4(1.0);
    if (useTexture)
        colour = texture2D(diffuseMap, vTexCoord.st);
    if (colour.a < 0.001)
        discard;
    if (materialIsAlphaTexture)
        colour.rgb = vec3(colour.a);
    colour *= materialColor;
    bool selected = mod(flags, 2.0) >= 1.0;
    bool highlighted = mod(flags, 4.0) >= 2.0;
    vec4 mixColour = highlighted ? highlightColor : selectColor;
    float factor = highlighted ? highlightBlendFactor : (selected ? selectBlendFactor : 0.0);
    gl_FragColor = mixColour * factor + colour * (1.0 - factor);
}
)";

// Uses the same hiding bit and the same texture alpha threshold as the colour program, but writes
// the id unchanged, since any blending or tinting would turn it into another id.
const char* const kSelectionFragment = R"(uniform sampler2D diffuseMap;
uniform bool useTexture;
uniform float flags;
uniform vec4 featureID;
varying vec4 vTexCoord;
void main()
{
    if (mod(flags, 8.0) >= 4.0)
        discard;
    vec4 colour = vec4(1.0);
    if (useTexture)
        colour = texture2D(diffuseMap, vTexCoord.st);
    // Transparent parts of an icon are not pickable.
    if (colour.a < 0.001)
        discard;
    gl_FragColor = featureID;
}
)";

// The cast is unchecked: the material must really carry BillboardParameters, which is why only
// materials that name this shader are accepted. Null passes through, and the callers test for it.
const BillboardParameters* parametersOf(const MeshPart& part)
{
    return static_cast<const BillboardParameters*>(part.material.parameters);
}

} // namespace

BillboardShader::BillboardShader(IDevice& device)
    : m_device(device), m_inverseView(Platform::Matrix4::identity()),
      m_viewProjection(Platform::Matrix4::identity())
{
    // Never in the depth pass or pass 4; the selection pass once initialized.
    passMask &= ~(2u | 4u | kPassSelection);
}

// The programs are deleted through the device, so the device must outlive the shader.
BillboardShader::~BillboardShader()
{
    for (ProgramId& program : m_programs) {
        if (program != 0)
            m_device.deleteProgram(program);
        program = 0;
    }
}

bool BillboardShader::acceptsMaterial(const Material& material)
{
    return material.shaderName == ShaderNames::billboard;
}

// Both programs share the vertex shader, so the pickable area has the same place and size as the
// picture. If one fails to build, its slot holds 0 and the other is still set up; the draw methods
// test for that 0.
void BillboardShader::initialize()
{
    passMask |= kPassSelection;
    // Each vertex holds two texture floats at byte 0 and three position floats at byte 8, which
    // makes the 20-byte stride set in bindPart.
    const VertexAttribute layout[] = {vertexAttribute("vertPos", 1, 3, 8), vertexAttribute("texCoords0", 2, 2, 0)};
    m_layout = m_device.registerVertexLayout(2, layout);

    const char* const fragments[2] = {kFragment, kSelectionFragment};
    const char* const labels[2] = {"BillboardShader %s", "SelectionBillboardShader %s"};
    for (int i = 0; i < 2; ++i) {
        const ProgramId program = ShaderProgram::build(m_device, kVertex, fragments[i], labels[i]);
        m_programs[i] = program;
        if (program == 0)
            continue;
        Uniforms& u = m_uniforms[i];
        // GL sets uniforms on the program in use, so this must come before setSampler. The
        // sampler's unit stays with the program and needs setting only once.
        m_device.useProgram(program);
        m_device.setSampler(m_device.samplerIndex(program, "diffuseMap"), 0);
        u.viewMat = m_device.uniformLocation(program, "viewMat");
        u.viewProjMat = m_device.uniformLocation(program, "viewProjMat");
        u.worldMat = m_device.uniformLocation(program, "worldMat");
        u.texMat = m_device.uniformLocation(program, "texMat");
        u.scale = m_device.uniformLocation(program, "scale");
        u.minScale = m_device.uniformLocation(program, "minScale");
        u.maxScale = m_device.uniformLocation(program, "maxScale");
        u.billboard = m_device.uniformLocation(program, "billboard");
        u.useTexture = m_device.uniformLocation(program, "useTexture");
        u.flags = m_device.uniformLocation(program, "flags");
        // The uniforms from here on exist in only one of the two fragment shaders; useProgramFor
        // and the draw methods make the same distinction.
        if (i == 0) {
            u.materialIsAlphaTexture = m_device.uniformLocation(program, "materialIsAlphaTexture");
            u.materialColor = m_device.uniformLocation(program, "materialColor");
            u.selectColor = m_device.uniformLocation(program, "selectColor");
            u.selectBlendFactor = m_device.uniformLocation(program, "selectBlendFactor");
            u.highlightColor = m_device.uniformLocation(program, "highlightColor");
            u.highlightBlendFactor = m_device.uniformLocation(program, "highlightBlendFactor");
        } else {
            u.featureID = m_device.uniformLocation(program, "featureID");
        }
    }
}

void BillboardShader::setFrameUniforms(uint32_t pass, const Platform::Camera& camera,
                                       const Compositing::RenderOptions&)
{
    // The shadow pass keeps the inverse view of the pass before it, so billboards go on facing
    // that camera and not the shadow's. A view matrix that cannot be inverted gives the identity,
    // which leaves them facing along the world axes.
    if (pass != kPassShadow) {
        if (Platform::Matrix4::invert(m_inverseView, camera.viewMatrix) == 0.0)
            m_inverseView = Platform::Matrix4::identity();
    }
    Platform::Matrix4::multiply(m_viewProjection, camera.projectionMatrix, camera.viewMatrix);
    m_camera = camera;
}

// Gives the size of one pixel at the part's place, so a part modelled in pixels keeps its size on
// screen; the vertex shader then applies the limits. In perspective it grows with distance: 200
// units away with a pixelSize of 0.001 gives 0.2.
double BillboardShader::scaleFor(const Platform::Matrix4& world) const
{
    if (m_camera.isOrthographic()) {
        // The ratio of the diagonals, the same at any distance: an extent of 300 by 400 over a
        // viewport of 600 by 800 is 500 / 1000 = 0.5. An empty viewport gives 0 instead of a
        // division by zero.
        const double extent = std::hypot(m_camera.orthoSize[0], m_camera.orthoSize[1]);
        const double viewport = std::hypot(static_cast<double>(m_camera.viewportWidth),
                                           static_cast<double>(m_camera.viewportHeight));
        return viewport > 0.0 ? extent / viewport : 0.0;
    }
    const double dx = world.at(0, 3) - m_camera.eye.x;
    const double dy = world.at(1, 3) - m_camera.eye.y;
    const double dz = world.at(2, 3) - m_camera.eye.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz) * m_camera.pixelSize;
}

// GL reports a uniform that the program does not use as location -1; such a value is skipped.
void BillboardShader::setFloat(int32_t location, float value)
{
    if (location >= 0)
        m_device.setUniform(location, UniformTypes::Float, &value, 1);
}

// Packs the low 24 bits of the id, lowest byte in red: 0x010203 becomes 3, 2 and 1 over 255.
// Higher bits are dropped, so ids that differ only there get the same colour. Alpha stays 1.
void BillboardShader::idColour(uint32_t id, float out[4])
{
    out[0] = static_cast<float>(id & 0xFFu) / 255.0f;
    out[1] = static_cast<float>((id >> 8) & 0xFFu) / 255.0f;
    out[2] = static_cast<float>((id >> 16) & 0xFFu) / 255.0f;
    out[3] = 1.0f;
}

// Sets the geometry and the fixed GL state that single and instanced draws share. Returns false,
// before touching any state, for a part without depth in the shadow pass: such a part casts no
// shadow.
bool BillboardShader::bindPart(uint32_t pass, MeshPart& part, const BillboardParameters& parameters)
{
    if (pass == kPassShadow && !parameters.depth)
        return false;
    m_device.indexBuffer = part.indexBuffer;
    m_device.indexType = part.indexType;
    // The buffers are only recorded in the device and marked dirty, while the gl calls below take
    // effect at once.
    m_device.dirty |= kDirtyIndexBuffer;
    m_device.streams[0].buffer = part.vertexBuffers[0];
    m_device.streams[0].offset = 0;
    m_device.streams[0].stride = 20;
    m_device.currentLayout = m_layout;
    m_device.dirty |= kDirtyVertexStreams;

    // Without culling, a part shows whichever way its triangles are wound.
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    if (pass == kPassMain) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    if (pass == kPassMain || pass == kPassOverlay || pass == kPassSelection || pass == kPassScreenOverlay) {
        // One setting governs both writing and testing, so a part without depth covers what was
        // drawn before it and does not hide what comes after.
        glDepthMask(parameters.depth ? GL_TRUE : GL_FALSE);
        if (parameters.depth)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
    }
    return true;
}

// Returns the index of the program it chose, so that the caller fills in the uniforms of that same
// program: 1 for the selection pass, 0 for the rest.
int BillboardShader::useProgramFor(uint32_t pass, const MeshPart& part, const BillboardParameters& parameters)
{
    const int which = pass == kPassSelection ? 1 : 0;
    const Uniforms& u = m_uniforms[which];
    m_device.useProgram(m_programs[which]);
    m_device.textureUnits[0].texture = part.texture;
    m_device.textureUnits[0].sampler = -1;
    m_device.dirty |= kDirtyTextureUnits;
    setFloat(u.minScale, parameters.minScale);
    setFloat(u.maxScale, parameters.maxScale);
    // A part without a texture is drawn as plain white times the material colour, and the
    // alpha-texture switch below is forced off for it.
    ShaderProgram::setBool(m_device, u.useTexture, part.texture != 0);
    ShaderProgram::setBool(m_device, u.billboard, parameters.billboard != 0);
    if (which == 0) {
        ShaderProgram::setBool(m_device, u.materialIsAlphaTexture,
                               part.texture != 0 && (part.material.flags & 16u) != 0);
        ShaderProgram::setVec4(m_device, u.materialColor, part.material.colour);
        ShaderProgram::setVec4(m_device, u.selectColor, parameters.selectColor);
        setFloat(u.selectBlendFactor, parameters.selectBlendFactor);
        ShaderProgram::setVec4(m_device, u.highlightColor, parameters.highlightColor);
        setFloat(u.highlightBlendFactor, parameters.highlightBlendFactor);
    }
    return which;
}

// Multiplies the world matrix into the other two and sends the identity in its place, so the
// shader's scale and camera axes act about the part's own origin before it is moved into the
// world. For a world matrix that only translates, the first three columns of view are exactly the
// camera's axes.
void BillboardShader::setPlacement(const Uniforms& u, const Platform::Matrix4& world,
                                   const Platform::Matrix4& viewProjection)
{
    Platform::Matrix4 view;
    Platform::Matrix4::multiply(view, m_inverseView, world);
    Platform::Matrix4 placed;
    Platform::Matrix4::multiply(placed, viewProjection, world);
    ShaderProgram::setMatrix(m_device, u.viewMat, view);
    ShaderProgram::setMatrix(m_device, u.viewProjMat, placed);
    ShaderProgram::setMatrix(m_device, u.worldMat, m_identity);
    setFloat(u.scale, static_cast<float>(scaleFor(world)));
}

// Uses the view-projection it is given, but the camera axes and the scale come from the last
// setFrameUniforms.
void BillboardShader::draw(uint32_t pass, Renderable& renderable, const Platform::Matrix4& world,
                           const Platform::Matrix4& viewProjection, MeshPart& part)
{
    // The flags and the id come from the Selectable side of the object, so one without it cannot
    // be drawn here.
    const Selectable* selectable = dynamic_cast<const Selectable*>(&renderable);
    if (!selectable) {
        Foundation::logError("The Billboard shader must implement the Selectable interface.");
        return;
    }
    const BillboardParameters* parameters = parametersOf(part);
    if (!parameters || !bindPart(pass, part, *parameters))
        return;
    const int which = useProgramFor(pass, part, *parameters);
    if (m_programs[which] == 0)
        return;
    const Uniforms& u = m_uniforms[which];
    setPlacement(u, world, viewProjection);
    ShaderProgram::setMatrix(m_device, u.texMat, part.textureMatrix);
    setFloat(u.flags, static_cast<float>(selectable->selectionFlags));
    if (which == 1) {
        float colour[4];
        idColour(static_cast<uint32_t>(selectable->selectionId), colour);
        ShaderProgram::setVec4(m_device, u.featureID, colour);
    }
    m_device.drawElements(GL_TRIANGLES, part.firstIndex, part.indexCount);
}

// Clears the part and program first, so when the parameters are missing or bindPart refuses the
// pass, the drawInstance calls that follow do nothing. The part is kept by address and must stay
// alive until the last of them. Both matrices are ignored: drawInstance places each instance with
// the view-projection from setFrameUniforms.
void BillboardShader::beginInstanced(uint32_t pass, uint32_t, MeshPart& part, const Platform::Matrix4&,
                                     const Platform::Matrix4&)
{
    m_part = nullptr;
    m_instanceProgram = -1;
    const BillboardParameters* parameters = parametersOf(part);
    if (!parameters)
        return;
    m_pass = pass;
    m_depth = parameters->depth != 0;
    if (!bindPart(pass, part, *parameters))
        return;
    m_instanceProgram = useProgramFor(pass, part, *parameters);
    m_part = &part;
}

void BillboardShader::drawInstance(const Platform::Matrix4& world, const float textureMatrix[16], float,
                                   const RenderInstance& instance)
{
    if (!m_part || m_instanceProgram < 0 || m_programs[m_instanceProgram] == 0)
        return;
    if (m_pass == kPassShadow && !m_depth)
        return;
    const Uniforms& u = m_uniforms[m_instanceProgram];
    setPlacement(u, world, m_viewProjection);
    // Flags and id come from the instance, not from a Selectable, so each copy can be selected,
    // hidden or picked on its own.
    setFloat(u.flags, static_cast<float>(instance.flags));
    if (m_instanceProgram == 1) {
        float colour[4];
        idColour(static_cast<uint32_t>(instance.id), colour);
        ShaderProgram::setVec4(m_device, u.featureID, colour);
    }
    // The part's texture matrix, then the instance's.
    float combined[16];
    // A column-major product, part times instance, so a texture coordinate meets the instance's
    // matrix first. If the instance shifts by 0.5 and the part scales by 2, combined[12] is 2 *
    // 0.5 = 1.
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += m_part->textureMatrix[k * 4 + row] * textureMatrix[column * 4 + k];
            combined[column * 4 + row] = sum;
        }
    }
    ShaderProgram::setMatrix(m_device, u.texMat, combined);
    m_device.drawElements(GL_TRIANGLES, m_part->firstIndex, m_part->indexCount);
}

} // namespace OGL20
} // namespace Render
