// The program, bindings and instancing rules of the lit mesh shaders.
#include "Render/OpenGL2.0/LitMeshProgram.h"

#include "Platform/Camera.h"
#include "Render/MeshPart.h"
#include "Render/RenderOptions.h"
#include "Render/RenderableKind.h"
#include "Render/OpenGL2.0/BlendState.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/OpenGL2.0/SkyGeometry.h"

#include <GLES2/gl2.h>
#include <cmath>

namespace Render {
namespace OGL20 {

namespace {

// Lit at the object's own vertex positions ("worldMat" stays the identity). The light is the
// scene's sun turned into the object's axes ("sunLight", w 1) when the scene has one, else along
// -z; the diffuse program reads the sun itself and its own spot light without one.
const char* const kVertex = R"(attribute vec4 texCoords0;
attribute vec3 normal;
attribute vec3 vertPos;
uniform mat4 viewProjMat;
uniform mat4 worldMat;
uniform mat4 texMat;
uniform vec4 viewPosition;
uniform vec4 sunLight;
varying vec4 vTexCoord;
varying vec3 worldPos;
varying vec3 vnorm;
varying vec3 viewDirection;
varying vec3 lightVec;
void main()
{
    vec3 lightDirection = sunLight.w > 0.5 ? sunLight.xyz : vec3(0.0, 0.0, -1.0);
    vTexCoord = texMat * texCoords0;
    vec4 worldPosition = worldMat * vec4(vertPos, 1.0);
    gl_Position = viewProjMat * worldPosition;
    // The cells follow the object, not the world.
    worldPos = vertPos;
    vnorm = normalize(normal);
    viewDirection = normalize(viewPosition.xyz - worldPosition.xyz);
    lightVec = normalize(lightDirection);
}
)";

} // namespace

LitMeshProgram::~LitMeshProgram()
{
    // Program 0 means build was never run or failed, so there is nothing to delete.
    if (m_program != 0)
        m_device.deleteProgram(m_program);
    m_program = 0;
}

bool LitMeshProgram::build(const char* fragmentSource, const char* label)
{
    // Texture coordinates take 4 bytes here and 8 in the float layout, which moves the normal from
    // offset 4 to 8 and the position from 16 to 20. The shader reads them as a vec4; GL fills the
    // two absent components with 0 and 1, so a translation in texMat takes effect.
    const VertexAttribute layout[] = {vertexAttribute("texCoords0", 32, 2, 0), vertexAttribute("normal", 4, 3, 4),
                                      vertexAttribute("vertPos", 1, 3, 16)};
    m_layout = m_device.registerVertexLayout(3, layout);
    const VertexAttribute floatLayout[] = {vertexAttribute("texCoords0", 2, 2, 0), vertexAttribute("normal", 4, 3, 8),
                                           vertexAttribute("vertPos", 1, 3, 20)};
    m_floatLayout = m_device.registerVertexLayout(3, floatLayout);
    m_program = ShaderProgram::build(m_device, kVertex, fragmentSource, label);
    // On failure the uniform locations are not looked up, and the methods that test m_program do
    // nothing.
    if (m_program == 0)
        return false;
    m_device.useProgram(m_program);
    m_viewProjMat = location("viewProjMat");
    m_worldMat = location("worldMat");
    m_viewPosition = location("viewPosition");
    m_controlVector = location("controlVector");
    m_sunLight = location("sunLight");
    return true;
}

int32_t LitMeshProgram::location(const char* name) const
{
    // -1 stands for a uniform that the linked program does not use, as well as for a missing
    // program.
    return m_program != 0 ? m_device.uniformLocation(m_program, name) : -1;
}

void LitMeshProgram::bind(const MeshPart& part, uint32_t kind)
{
    // The stride has to match the layout: 8 + 12 + 12 = 32 bytes with float texture coordinates, 4
    // + 12 + 12 = 28 otherwise.
    if (kind == kKindMeshTexturedNormals)
        ShaderProgram::bindPartBuffers(m_device, part, m_floatLayout, 32);
    else
        ShaderProgram::bindPartBuffers(m_device, part, m_layout, 28);
    // place writes uniforms without selecting a program itself, so it relies on this one still
    // being current.
    m_device.useProgram(m_program);
}

// Sends the full object-to-clip product as viewProjMat, so worldMat must be the identity or the
// world matrix would be applied twice. The sun differs for each world matrix, which is why it is
// worked out here and not in setSun.
void LitMeshProgram::place(const Platform::Matrix4& viewProjection, const Platform::Matrix4& world)
{
    Platform::Matrix4 placed;
    Platform::Matrix4::multiply(placed, viewProjection, world);
    ShaderProgram::setMatrix(m_device, m_viewProjMat, placed);
    ShaderProgram::setMatrix(m_device, m_worldMat, Platform::Matrix4::identity());
    if (m_sunLight < 0)
        return;
    float light[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    Platform::Matrix4 inverse = Platform::Matrix4::identity();
    // With no sun, or a world matrix that cannot be inverted, light keeps w = 0 and the vertex
    // program falls back to -z.
    if (m_hasSun && Platform::Matrix4::invert(inverse, world) != 0.0) {
        // Normals stay in the object's axes: the sun goes there instead. Light along M^-1 d lights
        // an object normal n as the world normal M^-T n is lit along d.
        double length = 0.0;
        // Matrices are stored by column, so element (row, column) is m[column * 4 + row]. Only the
        // upper 3x3 is used, because a direction must not be translated. With a world matrix that
        // doubles x, the sun (0.6, 0, 0.8) becomes (0.3, 0, 0.8), of length about 0.854, and is
        // normalised to about (0.35, 0, 0.94).
        for (int row = 0; row < 3; ++row) {
            double sum = 0.0;
            for (int column = 0; column < 3; ++column)
                sum += inverse.m[column * 4 + row] * m_sun[column];
            light[row] = static_cast<float>(sum);
            length += sum * sum;
        }
        length = std::sqrt(length);
        // A zero or non-finite length leaves w at 0, so the unnormalised values already in light
        // are ignored by the shader.
        if (length > 0.0 && std::isfinite(length)) {
            for (int axis = 0; axis < 3; ++axis)
                light[axis] = static_cast<float>(light[axis] / length);
            light[3] = 1.0f;
        }
    }
    ShaderProgram::setVec4(m_device, m_sunLight, light);
}

// Only stores the sun; it reaches the shader at the next place, so it has to be set before the
// instances are placed.
void LitMeshProgram::setSun(const Compositing::RenderOptions& options)
{
    m_hasSun = options.sunLight(m_sun);
}

void LitMeshProgram::setCamera(const Platform::Camera& camera)
{
    // Kept even when there is no program, as the product does not depend on one.
    Platform::Matrix4::multiply(m_cameraViewProjection, camera.projectionMatrix, camera.viewMatrix);
    if (m_program == 0)
        return;
    const Platform::Vector3 eye = cameraPosition(camera.viewMatrix);
    const float position[4] = {static_cast<float>(eye.x), static_cast<float>(eye.y), static_cast<float>(eye.z),
                               1.0f};
    m_device.useProgram(m_program);
    ShaderProgram::setVec4(m_device, m_viewPosition, position);
}

void LitMeshProgram::setControlVector(const float value[4])
{
    if (m_program == 0)
        return;
    // A uniform write goes to the current program, which may belong to another shader at this
    // point.
    m_device.useProgram(m_program);
    ShaderProgram::setVec4(m_device, m_controlVector, value);
}

void LitMeshProgram::applyMaterial(const Material& material, const char* prototype)
{
    applyMaterialState(material);
    applyBlendModeEnabled(material.blendMode, prototype);
}

// Starts a run of instances that share one part: buffers, program and material are set once here,
// then placeInstance is called for each instance. The part is held by pointer and must outlive the
// run.
bool LitMeshProgram::beginRun(uint32_t pass, uint32_t kind, MeshPart& part, const Platform::Matrix4& viewProjection,
                              const char* prototype)
{
    // Cleared first, so that after a failed start placeInstance returns null instead of using the
    // previous run's part.
    m_runPart = nullptr;
    if (m_program == 0)
        return false;
    bind(part, kind);
    m_runPart = &part;
    m_runViewProjection = viewProjection;
    // Passes 2 and 8 skip the material and the blend function, leaving the GL state as the caller
    // set it.
    if (pass != 2 && pass != 8) {
        applyMaterial(part.material, prototype);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    return true;
}

MeshPart* LitMeshProgram::placeInstance(const Platform::Matrix4& world, float opacity)
{
    if (!m_runPart)
        return nullptr;
    // Decided for each instance, whatever the material left: opacity 1 turns blending off, 0.5
    // turns it on. The opacity itself is not sent to the shader here.
    setEnabled(GL_BLEND, opacity <= 0.9999999f);
    place(m_runViewProjection, world);
    return m_runPart;
}

} // namespace OGL20
} // namespace Render
