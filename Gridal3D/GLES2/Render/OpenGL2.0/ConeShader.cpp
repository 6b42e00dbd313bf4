// The cone shader: its parameter grid, program and the draw of one cone.
#include "Render/OpenGL2.0/ConeShader.h"

#include "Platform/Camera.h"
#include "Render/Material.h"
#include "Render/OpenGL2.0/BlendState.h"
#include "Render/OpenGL2.0/DefaultShader.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/RenderableCone.h"
#include "Render/RenderableKind.h"

#include <GLES2/gl2.h>
#include <cmath>
#include <vector>

namespace Render {
namespace OGL20 {

namespace {

// Draws a cone as a flat grid bent into a tube by the vertex program. initialize builds the
// program and grid once, setFrameUniforms keeps the frame's view matrix, and drawBatch then sends
// each cone's matrices, colour and six vectors. Vectors 0 to 2 are the centre, normal and major
// axis of the first ellipse, 3 to 5 those of the second, with the minor-to-major ratio in the
// major axis's w. Grid x is the phase around the ellipse, so 0.25 lands on the minor axis, and
// grid y blends from the first ellipse to the second.
const char* const kVertex = R"(attribute vec2 vertPos;
uniform vec4 ellipseData[6];
uniform mat4 worldViewProjMat;
uniform mat4 worldViewMat;
uniform mat4 sizeParams;
uniform vec4 uColor;
varying vec2 vTexCoord;
varying vec3 vNormal;
varying vec4 vCameraPos;
varying vec3 vLightDir;
varying vec4 vColor;
const float PI = 3.1415926535897932384626433832795;

vec4 evalEllipse(vec3 normal, vec3 major, float phase, float ratio)
{
    mat4 rotation = mat4(vec4(normalize(major), 0.0), vec4(normalize(cross(normal, major)), 0.0),
                         vec4(normalize(normal), 0.0), vec4(0.0, 0.0, 0.0, 1.0));
    float l = length(major);
    return rotation * vec4(l * cos(2.0 * PI * phase), ratio * l * sin(2.0 * PI * phase), 0.0, 0.0);
}

void main()
{
    vec2 lodPos = (vec4(vertPos, 0.0, 1.0) * sizeParams).xy;
    vTexCoord = lodPos;
    vec4 c0 = evalEllipse(ellipseData[1].xyz, ellipseData[2].xyz, lodPos.x, ellipseData[2].w);
    vec4 c1 = evalEllipse(ellipseData[4].xyz, ellipseData[5].xyz, lodPos.x, ellipseData[5].w);
    vec4 position = mix(c0 + vec4(ellipseData[0].xyz, 1.0), c1 + vec4(ellipseData[3].xyz, 1.0), lodPos.y);
    // The radial offset serves as the normal.
    vNormal = normalize((worldViewMat * mix(c0, c1, lodPos.y)).xyz);
    vCameraPos = worldViewMat * position;
    vLightDir = normalize((worldViewMat * vec4(0.234, 0.976, -1.0, 0.0)).xyz);
    vColor = uColor;
    gl_Position = worldViewProjMat * position;
}
)";

// The view vector runs from the eye to the fragment, so the flip leaves the normal pointing away
// from the eye on both sides of the tube. The light term is moved from -1..1 to 0..1 and the
// square root then brightens it: a normal at right angles to the light gives 0.5, shown as about
// 0.71 for a full colour channel.
const char* const kFragment = R"(uniform sampler2D reflectionTexture;
varying vec2 vTexCoord;
varying vec3 vNormal;
varying vec4 vCameraPos;
varying vec3 vLightDir;
varying vec4 vColor;
void main()
{
    vec3 view = normalize(vCameraPos.xyz);
    vec3 normal = normalize(vNormal);
    // Lit the same from inside as from outside.
    if (dot(normal, view) <= 0.0)
        normal = -normal;
    float lightValue = dot(normal, normalize(vLightDir));
    gl_FragColor = sqrt(vColor * (lightValue * 0.5 + 0.5));
}
)";

// A soft radial highlight; nothing drawn depends on it.
std::vector<uint8_t> reflectionImage()
{
    std::vector<uint8_t> image(64 * 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // 31.5 is the middle of the 0..63 range, so the peak falls between pixels 31 and 32
            // and those reach 249, not 255.
            const double dx = (x - 31.5) / 31.5;
            const double dy = (y - 31.5) / 31.5;
            // Corners lie about 1.41 from the centre; without the clamp they would go negative,
            // which has no defined conversion to uint8_t.
            const double falloff = std::max(0.0, 1.0 - std::sqrt(dx * dx + dy * dy));
            image[static_cast<size_t>(y * 64 + x)] = static_cast<uint8_t>(255.0 * falloff);
        }
    }
    return image;
}

} // namespace

ConeShader::ConeShader(IDevice& device)
    : m_device(device), m_view(Platform::Matrix4::identity()), m_projection(Platform::Matrix4::identity())
{
    passMask &= ~(4u | 32u);
}

ConeShader::~ConeShader()
{
    // An id of 0 means never created, so a shader destroyed before initialize has nothing to
    // release.
    if (m_program != 0)
        m_device.deleteProgram(m_program);
    for (BufferId* buffer : {&m_vertices, &m_indices}) {
        if (*buffer != 0)
            m_device.destroyBuffer(*buffer);
        *buffer = 0;
    }
    if (m_reflection != 0)
        m_device.destroyTexture(m_reflection);
    m_program = 0;
    m_reflection = 0;
}

bool ConeShader::acceptsKind(const Renderable& renderable)
{
    return renderable.kind == kKindCone;
}

void ConeShader::initialize()
{
    const VertexAttribute layout[] = {vertexAttribute("vertPos", 1, 2, 0)};
    m_layout = m_device.registerVertexLayout(1, layout);
    m_program = ShaderProgram::build(m_device, kVertex, kFragment, "ConeShader %s");
    // A failed build leaves the locations at -1 and the program at 0, on which drawBatch returns
    // early; the texture and buffers are still created.
    if (m_program != 0) {
        m_ellipseData = m_device.uniformLocation(m_program, "ellipseData");
        m_worldViewProjMat = m_device.uniformLocation(m_program, "worldViewProjMat");
        m_worldViewMat = m_device.uniformLocation(m_program, "worldViewMat");
        m_sizeParams = m_device.uniformLocation(m_program, "sizeParams");
        m_colour = m_device.uniformLocation(m_program, "uColor");
        // GL writes uniforms to the program in use, so it has to be bound before the sampler is
        // set.
        m_device.useProgram(m_program);
        // Not sampled by the fragment program, so a compiler may drop it: looked up quietly.
        const int32_t sampler = m_device.uniformLocation(m_program, "reflectionTexture");
        if (sampler >= 0)
            m_device.setSampler(sampler, 0);
    }
    m_reflection = m_device.createTexture(kTexture2D, 64, 64, PixelFormats::Luminance8, TextureFlags::Linear);
    m_device.uploadTexture(m_reflection, 0, reflectionImage().data(), 1);

    // 33 points a side give 32 cells; the 1089 vertices stay within 16-bit indices.
    const int side = kGridSize + 1;
    std::vector<float> vertices;
    vertices.reserve(static_cast<size_t>(side * side * 2));
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            // Columns 0 and 32 hold phases 0 and 1, which meet at the same place on the ellipse
            // and close the tube.
            vertices.push_back(static_cast<float>(column) / kGridSize);
            vertices.push_back(static_cast<float>(row) / kGridSize);
        }
    }
    std::vector<uint16_t> indices;
    indices.reserve(static_cast<size_t>(kGridSize * kGridSize * 6));
    // Cells are written row by row, and drawBatch depends on it: the first 192 indices must be
    // exactly those of row 0.
    for (int i = 0; i < kGridSize; ++i) {
        for (int j = 0; j < kGridSize; ++j) {
            const uint16_t b = static_cast<uint16_t>(i * side + j);
            // Two triangles share the cell's diagonal; for cell 0 they are 0, 34, 1 and 0, 33, 34.
            // The last cell starts at 1054 and ends at 1088, the last vertex.
            for (int offset : {0, side + 1, 1, 0, side, side + 1})
                indices.push_back(static_cast<uint16_t>(b + offset));
        }
    }
    m_vertices = m_device.createVertexBuffer(static_cast<int32_t>(vertices.size() * sizeof(float)), vertices.data(),
                                             false);
    m_indices = m_device.createIndexBuffer(static_cast<int32_t>(indices.size() * sizeof(uint16_t)), indices.data(),
                                           false);
}

void ConeShader::setFrameUniforms(uint32_t, const Platform::Camera& camera, const Compositing::RenderOptions&)
{
    m_projection = camera.projectionMatrix;
    // Must run before the frame's draws: until then the view is the constructor's identity, and
    // normals and light would not be in camera space.
    m_view = camera.viewMatrix;
    if (m_program != 0)
        m_device.useProgram(m_program);
}

void ConeShader::drawBatch(uint32_t, Renderable& renderable, const Platform::Matrix4& world,
                           const Platform::Matrix4& viewProjection)
{
    const RenderableCone* cone = dynamic_cast<const RenderableCone*>(&renderable);
    // A hidden cone changes nothing; a degenerate one would normalise zero vectors on the GPU.
    if (!cone || cone->hidden || !cone->isDrawableShape() || m_program == 0)
        return;
    // The state set from here on is not put back afterwards, so whatever draws next has to set its
    // own.
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    // Not whatever function an earlier draw left: the default material's.
    DefaultShader::useDepthFunction(Material().depthFunction);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    // Seen from inside or outside alike: a culling mode left by an earlier material would drop
    // one side of the tube.
    glDisable(GL_CULL_FACE);

    // The device's fields are written directly here, so the matching dirty bits have to be raised
    // by hand.
    m_device.indexBuffer = m_indices;
    m_device.indexType = 1;
    m_device.dirty |= kDirtyIndexBuffer;
    m_device.streams[0].buffer = m_vertices;
    m_device.streams[0].offset = 0;
    // Two floats per vertex, as initialize packs them; a change to the grid's layout has to change
    // this too.
    m_device.streams[0].stride = 8;
    m_device.currentLayout = m_layout;
    m_device.dirty |= kDirtyVertexStreams;
    m_device.useProgram(m_program);

    Platform::Matrix4 placed;
    // The screen position uses the caller's viewProjection, whereas the lighting below uses the
    // view kept by setFrameUniforms, so both must belong to the same camera.
    Platform::Matrix4::multiply(placed, viewProjection, world);
    ShaderProgram::setMatrix(m_device, m_worldViewProjMat, placed);
    Platform::Matrix4 viewed;
    Platform::Matrix4::multiply(viewed, m_view, world);
    ShaderProgram::setMatrix(m_device, m_worldViewMat, viewed);
    float colour[4];
    // The lowest byte is the first component: 0x80FF0000 becomes (0, 0, 1, 0.5).
    for (int c = 0; c < 4; ++c)
        colour[c] = static_cast<float>((cone->colour >> (8 * c)) & 0xFFu) / 255.0f;
    ShaderProgram::setVec4(m_device, m_colour, colour);
    // All six vectors go up in one call from the address of the first, so they must lie one after
    // another in memory.
    if (m_ellipseData >= 0)
        m_device.setUniform(m_ellipseData, UniformTypes::Vec4, &cone->ellipseData[0][0], 6);
    // One grid row stretched over the whole length: 32 segments around, one along.
    const float size[16] = {1, 0, 0, 0, 0, static_cast<float>(kGridSize), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The program multiplies the vector from the left, which amounts to using the transpose; a
    // diagonal matrix is the same either way.
    ShaderProgram::setMatrix(m_device, m_sizeParams, size);
    ShaderProgram::bindTexture(m_device, 0, m_reflection);
    // Just grid row 0 is drawn. Its corners have y 0 and 1/32, which the factor 32 turns into 0
    // and 1, one ellipse each; further rows would run on past the second ellipse.
    m_device.drawElements(GL_TRIANGLES, 0, kGridSize * 6);
}

} // namespace OGL20
} // namespace Render
