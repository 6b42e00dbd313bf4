// The line-cloud shader: one program per vertex format and the draw of a whole cloud.
#include "Render/OpenGL2.0/LineCloudShader.h"

#include "Render/Material.h"
#include "Render/OpenGL2.0/BlendState.h"
#include "Render/OpenGL2.0/DefaultShader.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/RenderableKind.h"
#include "Render/RenderableLineCloud.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

namespace {

// Renders a whole cloud in one draw with one GL program per vertex format. initialize fills a map
// from format code to program, vertex layout, stride and uniform locations; drawBatch looks up the
// cloud's format there, sets the matrix and size, then points the device at the cloud's buffers.
// Both vertex programs hand a colour to the same fragment program, so the formats differ only in
// how a vertex yields that colour. Until initialize has run, drawBatch finds an empty record and
// draws nothing.
const char* const kColourVertex = R"(attribute vec3 position;
attribute vec4 color0;
uniform mat4 objViewProjMat;
uniform float pointSize;
varying vec4 colour;
void main()
{
    colour = color0;
    gl_Position = objViewProjMat * vec4(position, 1.0);
    gl_PointSize = pointSize;
}
)";

// The one value fills red, green and blue while alpha is fixed at 1: 0.25 gives (0.25, 0.25, 0.25,
// 1).
const char* const kIntensityVertex = R"(attribute vec3 position;
attribute float intensity;
uniform mat4 objViewProjMat;
uniform float pointSize;
varying vec4 colour;
void main()
{
    colour = vec4(intensity, intensity, intensity, 1.0);
    gl_Position = objViewProjMat * vec4(position, 1.0);
    gl_PointSize = pointSize;
}
)";

const char* const kFragment = R"(varying vec4 colour;
void main()
{
    gl_FragColor = colour;
}
)";

constexpr uint32_t kPassShadow = 8;

} // namespace

LineCloudShader::LineCloudShader(IDevice& device) : m_device(device)
{
    // Takes bits 4 and 32 out of the inherited mask and leaves its other bits as the base class
    // set them.
    passMask &= ~(4u | 32u);
}

LineCloudShader::~LineCloudShader()
{
    for (auto& entry : m_programs) {
        // A record whose build failed, or that drawBatch added for an unknown format, holds 0 and
        // owns no program.
        if (entry.second.program != 0)
            m_device.deleteProgram(entry.second.program);
    }
    m_programs.clear();
}

bool LineCloudShader::acceptsKind(const Renderable& renderable)
{
    return renderable.kind == kKindLineCloud;
}

void LineCloudShader::initialize()
{
    struct Format {
        int32_t code;
        VertexAttribute attributes[2];
        // Bytes from one vertex to the next, which must agree with the attribute offsets: 4 of
        // colour + 12 of position = 16, or 2 of intensity + 12 = 14, without padding.
        int32_t stride;
        const char* vertex;
        const char* label;
    };
    // Colour: four bytes, then the position; intensity: an unsigned 16-bit value, then the position.
    const Format formats[2] = {
        {kColourFormat,
         {vertexAttribute("position", 1, 3, 4), vertexAttribute("color0", 16, 4, 0)},
         16,
         kColourVertex,
         "Colored Pointcloud shader %s"},
        {kIntensityFormat,
         {vertexAttribute("position", 1, 3, 2), vertexAttribute("intensity", 512, 1, 0)},
         14,
         kIntensityVertex,
         "Pointcloud intensity shader %s"},
    };
    for (const Format& format : formats) {
        Program record;
        record.layout = m_device.registerVertexLayout(2, format.attributes);
        record.stride = format.stride;
        record.program = ShaderProgram::build(m_device, format.vertex, kFragment, format.label);
        // A failed build is still stored, with program 0 and both locations at -1, so drawBatch
        // skips that format.
        if (record.program != 0) {
            m_device.useProgram(record.program);
            record.objViewProjMat = m_device.uniformLocation(record.program, "objViewProjMat");
            record.pointSize = m_device.uniformLocation(record.program, "pointSize");
        }
        m_programs[format.code] = record;
    }
}

ProgramId LineCloudShader::program(int32_t format) const
{
    // find, unlike operator[], adds no entry, so asking about an unknown format leaves
    // programCount unchanged.
    const auto found = m_programs.find(format);
    return found == m_programs.end() ? 0 : found->second.program;
}

void LineCloudShader::drawBatch(uint32_t pass, Renderable& renderable, const Platform::Matrix4&,
                                const Platform::Matrix4& viewProjection)
{
    const RenderableLineCloud* cloud = dynamic_cast<const RenderableLineCloud*>(&renderable);
    if (!cloud)
        return;
    const Program& record = m_programs[cloud->vertexFormat];
    // No program for the format: GL ES leaves a draw without one undefined.
    if (record.program == 0)
        return;
    glEnable(GL_BLEND);
    // Not whatever function an earlier draw left: the default material's.
    DefaultShader::useDepthFunction(Material().depthFunction);
    m_device.useProgram(record.program);
    ShaderProgram::bindTexture(m_device, 0, 0);
    Platform::Matrix4 placed;
    // The model matrix applies first, then view and projection; the vertex program is left with a
    // single multiplication.
    Platform::Matrix4::multiply(placed, viewProjection, cloud->modelMatrix);
    ShaderProgram::setMatrix(m_device, record.objViewProjMat, placed);
    const bool lines = cloud->primitiveMode == GL_LINES || cloud->primitiveMode == GL_LINE_STRIP;
    // The line width is GL state that later draws would inherit, so it is set for line modes only
    // and reset at the end. pointSize belongs to this program and needs no reset.
    if (pass != kPassShadow) {
        if (lines)
            glLineWidth(cloud->lineWidth);
        ShaderProgram::setFloat(m_device, record.pointSize, cloud->pointSize);
    }
    m_device.streams[0].buffer = cloud->vertexBuffer;
    m_device.streams[0].offset = 0;
    m_device.streams[0].stride = record.stride;
    m_device.currentLayout = record.layout;
    m_device.dirty |= kDirtyVertexStreams;
    // Without indices the vertices are drawn in stored order, and the device's index buffer is
    // cleared so that the previous draw's does not linger.
    if (cloud->indexBuffer <= 0) {
        m_device.indexBuffer = 0;
        m_device.dirty |= kDirtyIndexBuffer;
        m_device.drawArrays(cloud->primitiveMode, 0, cloud->vertexCount);
    } else {
        m_device.indexBuffer = cloud->indexBuffer;
        m_device.indexType = cloud->indexType;
        m_device.dirty |= kDirtyIndexBuffer;
        m_device.drawElements(cloud->primitiveMode, 0, cloud->indexCount);
    }
    // Put back only what was changed: a cloud of points leaves the line width alone.
    if (pass != kPassShadow && lines)
        glLineWidth(1.0f);
}

} // namespace OGL20
} // namespace Render
