// The point shader: its program, single and instanced draws of coloured points.
#include "Render/OpenGL2.0/PointShader.h"

#include "Render/MeshPart.h"
#include "Render/OpenGL2.0/BlendState.h"
#include "Render/OpenGL2.0/ShaderProgram.h"

#include <GLES2/gl2.h>

namespace Render {
namespace OGL20 {

namespace {

// Text handed to applyBlendModeEnabled along with the message format in setMaterial; no code here
// parses it.
const char* const kSetMaterialPrototype =
    "void Render::OGL20::PointShader::setMaterial(const Render::Material &, bool)";

// The attribute names must match those registered in initialize, and the uniform names those
// looked up there. The world matrix is applied first, then the combined view and projection.
const char* const kVertex = R"(attribute vec3 vertPos;
attribute vec4 color0;
uniform mat4 viewProjMat;
uniform mat4 worldMat;
uniform float pointSize;
varying vec4 v_color;
void main()
{
    v_color = color0;
    gl_Position = viewProjMat * (worldMat * vec4(vertPos, 1.0));
    gl_PointSize = pointSize;
}
)";

const char* const kFragment = R"(varying vec4 v_color;
void main()
{
    gl_FragColor = v_color;
}
)";

// Compares whole values, not bits: pass 2 or 8 skips the material, while a combined value such as
// 10 would apply it.
bool appliesMaterial(uint32_t pass)
{
    return pass != 2 && pass != 8;
}

} // namespace

PointShader::PointShader(IDevice& device) : m_device(device)
{
    // Clears two bits of the mask and leaves the others as the base class set them.
    passMask &= ~(4u | 32u);
}

PointShader::~PointShader()
{
    // Zero means that initialize never ran or that the build failed, so there is nothing to
    // delete. The device is held by reference and must outlive this shader.
    if (m_program != 0)
        m_device.deleteProgram(m_program);
    m_program = 0;
}

bool PointShader::acceptsMaterial(const Material& material)
{
    return material.shaderName == ShaderNames::point;
}

void PointShader::initialize()
{
    const VertexAttribute layout[] = {vertexAttribute("color0", 16, 4, 0), vertexAttribute("vertPos", 1, 3, 4)};
    m_layout = m_device.registerVertexLayout(2, layout);
    m_program = ShaderProgram::build(m_device, kVertex, kFragment, "PointShader %s");
    // A failed build leaves the three locations at -1 and the program at 0, which draw and
    // beginInstanced test before they touch the device.
    if (m_program == 0)
        return;
    m_device.useProgram(m_program);
    // Locations stay fixed once a program is linked, so one lookup here serves every later draw.
    m_viewProjMat = m_device.uniformLocation(m_program, "viewProjMat");
    m_worldMat = m_device.uniformLocation(m_program, "worldMat");
    m_pointSize = m_device.uniformLocation(m_program, "pointSize");
}

// This shader has no per-frame uniforms, since its matrices arrive with each draw. The renderer
// calls this straight after initialize, even when the build failed, hence the test.
void PointShader::setFrameUniforms(uint32_t, const Platform::Camera&, const Compositing::RenderOptions&)
{
    if (m_program != 0)
        m_device.useProgram(m_program);
}

void PointShader::bindPart(const MeshPart& part, const Platform::Matrix4& viewProjection)
{
    ShaderProgram::bindPartBuffers(m_device, part, m_layout, 16);
    // The program must be current before the uniforms below are set, because GL writes uniforms
    // into the current program.
    m_device.useProgram(m_program);
    ShaderProgram::bindTexture(m_device, 0, part.texture);
    ShaderProgram::setMatrix(m_device, m_viewProjMat, viewProjection);
    ShaderProgram::setFloat(m_device, m_pointSize, part.material.pointSize);
}

void PointShader::drawPoints(const MeshPart& part)
{
    // The part's index count is its number of points.
    m_device.drawArrays(GL_POINTS, 0, part.indexCount);
}

void PointShader::draw(uint32_t pass, Renderable&, const Platform::Matrix4& world,
                       const Platform::Matrix4& viewProjection, MeshPart& part)
{
    // Without a program the device would draw with whatever program was current.
    if (m_program == 0)
        return;
    bindPart(part, viewProjection);
    ShaderProgram::setMatrix(m_device, m_worldMat, world);
    if (appliesMaterial(pass))
        setMaterial(part.material);
    drawPoints(part);
}

void PointShader::beginInstanced(uint32_t pass, uint32_t, MeshPart& part, const Platform::Matrix4& viewProjection,
                                 const Platform::Matrix4&)
{
    // Cleared before the program test, so that a begin without a program turns the following
    // drawInstance calls into no-ops instead of drawing the previous part.
    m_part = nullptr;
    if (m_program == 0)
        return;
    bindPart(part, viewProjection);
    // Only the address is kept, so the part must stay alive and in place until the last
    // drawInstance.
    m_part = &part;
    if (appliesMaterial(pass)) {
        setMaterial(part.material);
        // Replaces the function chosen by the material, so that instances blend by plain source
        // alpha. It has to come after setMaterial, which would overwrite it.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
}

void PointShader::drawInstance(const Platform::Matrix4& world, const float*, float opacity, const RenderInstance&)
{
    if (!m_part)
        return;
    // Opacity only switches blending on or off: 1.0 turns it off and 0.5 turns it on. The value
    // itself is not sent to the program, so the alpha comes from the vertex colours.
    setEnabled(GL_BLEND, opacity <= 0.9999999f);
    ShaderProgram::setMatrix(m_device, m_worldMat, world);
    drawPoints(*m_part);
}

void PointShader::endInstanced()
{
    // The last instance may have left blending on, so it is switched off for whatever draws next.
    glDisable(GL_BLEND);
}

void PointShader::setMaterial(const Material& material, bool)
{
    applyMaterialState(material);
    applyBlendModeEnabled(material.blendMode, kSetMaterialPrototype, "%s Unhandeled blend modes");
}

} // namespace OGL20
} // namespace Render
