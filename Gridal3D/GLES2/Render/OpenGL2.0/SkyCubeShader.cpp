// The sky-cube shader: the blend and reflection programs and the water normal-map cycle.
#include "Render/OpenGL2.0/SkyCubeShader.h"

#include "Orvex/EngineServices.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/OpenGL2.0/BlendState.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/OpenGL2.0/ShaderProgram.h"
#include "Render/RenderableCubeMapBlend.h"
#include "Render/RenderableKind.h"

namespace Render {
namespace OGL20 {

namespace {

// Draws a sky cube around the camera with one of two programs: a cross-fade of two cube maps, or a
// sky over rippling water. initialize builds the programs, the cube and the fixed axis matrix, and
// has to run before a draw can show anything. Once a frame setFrameUniforms keeps the camera's
// matrices and derives the horizon frames from them. draw then picks a program from the
// renderable, uploads the kept values and leaves the geometry to SkyCube. Uniform locations and
// texture units are agreed between initialize and draw, so those two change together.
const char* const kSetMaterialPrototype =
    "void Render::OGL20::SkyCubeShader::setMaterial(const Render::Material &, bool)";

// The w of 0.0 keeps the matrices' translation out, so the cube turns with the view but never
// moves off the camera. Setting clip.z to clip.w gives depth 1.0 after the divide; against a
// buffer cleared to 1.0 a strict less-than test would reject the sky. The factor 2.0 enlarges only
// the drawn cube, while the lookup directions come from the unscaled corner.
const char* const kBlendVertex = R"(attribute vec3 vertPos;
uniform mat4 firstTrans;
uniform mat4 secondTrans;
uniform mat4 viewMat;
uniform mat4 projMat;
varying vec3 firstCoords;
varying vec3 secondCoords;
void main()
{
    firstCoords = (firstTrans * vec4(vertPos, 0.0)).xyz;
    secondCoords = (secondTrans * vec4(vertPos, 0.0)).xyz;
    vec3 world = (viewMat * vec4(vertPos * 2.0, 0.0)).xyz;
    vec4 clip = projMat * vec4(world, 1.0);
    clip.z = clip.w;
    gl_Position = clip;
}
)";

// lerpVal.x is the weight of the first cube: 1.0 shows it alone, 0.25 gives a quarter of it and
// three quarters of the second.
const char* const kBlendFragment = R"(uniform samplerCube skyCube0;
uniform samplerCube skyCube1;
uniform vec4 lerpVal;
varying vec3 firstCoords;
varying vec3 secondCoords;
void main()
{
    gl_FragColor = textureCube(skyCube0, firstCoords) * lerpVal.x +
                   textureCube(skyCube1, secondCoords) * (1.0 - lerpVal.x);
}
)";

// coords leaves this stage with z up, because the fragment stage compares coords.z with the
// horizon before it turns the direction to the cube's axes.
const char* const kReflectionVertex = R"(attribute vec3 vertPos;
uniform mat4 firstTrans;
uniform mat4 viewMat;
uniform mat4 projMat;
varying vec3 coords;
void main()
{
    coords = (firstTrans * vec4(vertPos, 0.0)).xyz;
    vec3 world = (viewMat * vec4(vertPos * 2.0, 0.0)).xyz;
    vec4 clip = projMat * vec4(world, 1.0);
    clip.z = clip.w;
    gl_Position = clip;
}
)";

// Rays below the horizon are followed to the water plane and mirrored there; the cut at -1/800
// keeps the division by -v.z away from zero. One unit of normal-map coordinate spans 64 scene
// units. Straight down on a flat normal, fresnel gives 0.1 and the colour is scaled by 0.9 *
// sqrt(0.1), about 0.28; at a grazing angle the factor nears 0.9. The max stops rounding from
// handing pow a negative base.
const char* const kReflectionFragment = R"(uniform samplerCube skyCube;
uniform sampler2D waterTexture0;
uniform sampler2D waterTexture1;
uniform vec4 lerpVal;
uniform float waterDistance;
uniform vec4 cameraPos;
varying vec3 coords;
// Z-up coordinates to the cube's axes, as the blend program's axis change turns them: (x, z, -y).
vec3 cubeAxes(vec3 v)
{
    return vec3(v.x, v.z, -v.y);
}
float fresnel(vec3 l, vec3 n, float f0)
{
    return clamp(f0 + (1.0 - f0) * pow(max(1.0 - dot(l, n), 0.0), 5.0), 0.0, 1.0);
}
void main()
{
    if (coords.z >= -1.0 / 800.0) {
        gl_FragColor = textureCube(skyCube, cubeAxes(coords));
        return;
    }
    vec3 v = normalize(coords);
    vec3 ground = (cameraPos.xyz + v * (waterDistance / -v.z)) * (1.0 / 64.0);
    vec3 normal = normalize(mix(texture2D(waterTexture0, ground.xy), texture2D(waterTexture1, ground.xy),
                                lerpVal.y).xyz * 2.0 - 1.0);
    vec3 reflected = reflect(v, normal);
    gl_FragColor = textureCube(skyCube, cubeAxes(reflected)) * 0.9 * sqrt(fresnel(-v, normal, 0.1));
}
)";

} // namespace

// The cycle is cut into mapCount equal slots: the slot number picks the first map, the next slot
// the second, and the position within the slot is the blend. With 4 maps a slot lasts 1250 ms. At
// 6300 ms t is 1300 and k is 1300 * 4 / 5000 = 1, so maps 1 and 2 blend at (1300 - 1250) / 1250 =
// 0.04.
bool SkyCubeShader::waterFrameAt(int64_t timeMs, size_t mapCount, WaterFrame& frame)
{
    // Keeps the divisions by n below from dividing by zero; frame is left untouched.
    if (mapCount == 0)
        return false;
    const int64_t n = static_cast<int64_t>(mapCount);
    // The second remainder folds negative times into range: -1 % 5000 is -1 in C++, which becomes
    // 4999 here.
    const int64_t t = ((timeMs % kWaterCycleMs) + kWaterCycleMs) % kWaterCycleMs;
    const int64_t k = t * n / kWaterCycleMs;
    frame.first = static_cast<size_t>(k % n);
    // The remainder closes the loop: the last map blends into map 0, and a single map blends with
    // itself.
    frame.second = static_cast<size_t>((k + 1) % n);
    const double period = static_cast<double>(kWaterCycleMs) / static_cast<double>(n);
    frame.blend = static_cast<float>(static_cast<double>(t - k * kWaterCycleMs / n) / period);
    return true;
}

// The device is kept by reference and used again in the destructor, so it must outlive the shader.
SkyCubeShader::SkyCubeShader(IDevice& device)
    : m_device(device), m_horizon(Platform::Matrix4::identity()), m_axisChange(Platform::Matrix4::identity()),
      m_horizonUpAsZ(Platform::Matrix4::identity()),
      m_view(Platform::Matrix4::identity()), m_projection(Platform::Matrix4::identity())
{
    // Clears just these five bits and leaves the rest of the inherited mask alone. draw turns away
    // passes 2 and 8 on its own account too.
    passMask &= ~(2u | 4u | 8u | 16u | 32u);
    // The camera sits inside the cube, which must not be culled whichever way it winds.
    m_material.cullMode = 2;
}

// The shader owns these handles; copying is deleted in the class, so no second object can free
// them again.
SkyCubeShader::~SkyCubeShader()
{
    for (ProgramId* program : {&m_blend, &m_reflection}) {
        if (*program != 0)
            m_device.deleteProgram(*program);
        *program = 0;
    }
    m_cube.release(m_device);
}

// acceptsMaterial answers false for every material, which leaves the kind as the test that can
// match. draw repeats it before its cast.
bool SkyCubeShader::acceptsKind(const Renderable& renderable)
{
    return renderable.kind == kKindCubeMapBlend;
}

void SkyCubeShader::initialize()
{
    m_layout = SkyCube::registerLayout(m_device);
    m_blend = ShaderProgram::build(m_device, kBlendVertex, kBlendFragment, "SkyCubeShader %s");
    if (m_blend != 0) {
        Uniforms& u = m_blendUniforms;
        // Sampler units are state of the current program, so it is selected first. They persist
        // there, and draw must bind the two cubes to the same units 0 and 1.
        m_device.useProgram(m_blend);
        m_device.setSampler(m_device.samplerIndex(m_blend, "skyCube0"), 0);
        m_device.setSampler(m_device.samplerIndex(m_blend, "skyCube1"), 1);
        u.lerpVal = m_device.uniformLocation(m_blend, "lerpVal");
        u.firstTrans = m_device.uniformLocation(m_blend, "firstTrans");
        u.secondTrans = m_device.uniformLocation(m_blend, "secondTrans");
        u.viewMat = m_device.uniformLocation(m_blend, "viewMat");
        u.projMat = m_device.uniformLocation(m_blend, "projMat");
    }
    m_reflection =
        ShaderProgram::build(m_device, kReflectionVertex, kReflectionFragment, "SkyCubeReflectionShader %s");
    if (m_reflection != 0) {
        // This program has no secondTrans, so that location stays -1.
        Uniforms& u = m_reflectionUniforms;
        m_device.useProgram(m_reflection);
        m_device.setSampler(m_device.samplerIndex(m_reflection, "skyCube"), 0);
        m_device.setSampler(m_device.samplerIndex(m_reflection, "waterTexture0"), 1);
        m_device.setSampler(m_device.samplerIndex(m_reflection, "waterTexture1"), 2);
        u.lerpVal = m_device.uniformLocation(m_reflection, "lerpVal");
        u.firstTrans = m_device.uniformLocation(m_reflection, "firstTrans");
        u.viewMat = m_device.uniformLocation(m_reflection, "viewMat");
        u.projMat = m_device.uniformLocation(m_reflection, "projMat");
        u.waterDistance = m_device.uniformLocation(m_reflection, "waterDistance");
        u.cameraPos = m_device.uniformLocation(m_reflection, "cameraPos");
    }
    m_cube.create(m_device);
    m_horizon = Platform::Matrix4::identity();
    // Starts from a default matrix, which has to be zero for this to work: the identity's ones at
    // (1, 1) and (2, 2) would mix into the result. Up, (0, 0, 1), becomes (0, 1, 0), and (0, 1, 0)
    // becomes (0, 0, -1).
    m_axisChange = Platform::Matrix4();
    m_axisChange.at(0, 0) = 1.0;
    m_axisChange.at(2, 1) = -1.0;
    m_axisChange.at(1, 2) = 1.0;
    m_axisChange.at(3, 3) = 1.0;
}

void SkyCubeShader::setFrameUniforms(uint32_t, const Platform::Camera& camera, const Compositing::RenderOptions&)
{
    m_view = camera.viewMatrix;
    m_projection = camera.projectionMatrix;
    const Platform::Vector3 position = cameraPosition(camera.viewMatrix);
    m_horizon = horizonFrame(position);
    // (east, up, north) to (east, -north, up): the inverse of the axis change (x, z, -y).
    Platform::Matrix4 upAsZ;
    upAsZ.at(0, 0) = 1.0;
    upAsZ.at(1, 2) = -1.0;
    upAsZ.at(2, 1) = 1.0;
    upAsZ.at(3, 3) = 1.0;
    // The right factor acts first: a direction goes to (east, up, north), then up moves to z.
    // Straight up runs (0, 1, 0), (0, 0, 1), and cubeAxes in the fragment shader brings it back to
    // (0, 1, 0).
    Platform::Matrix4::multiply(m_horizonUpAsZ, upAsZ, m_horizon);
    if (m_reflection != 0) {
        // The position is not kept in a member, so it is uploaded here and stays in the program
        // until the next frame's call.
        m_device.useProgram(m_reflection);
        const float cameraPos[4] = {static_cast<float>(position.x), static_cast<float>(position.y),
                                    static_cast<float>(position.z), 1.0f};
        ShaderProgram::setVec4(m_device, m_reflectionUniforms.cameraPos, cameraPos);
    }
    m_cameraHeight = position.z;
    if (Renderer* renderer = dynamic_cast<Renderer*>(currentRenderer())) {
        Platform::Matrix4 viewAxis;
        Platform::Matrix4::multiply(viewAxis, camera.viewMatrix, m_axisChange);
        Platform::Matrix4 inverse;
        // A zero result means the product has no inverse; skyTransform then keeps its earlier
        // value.
        if (Platform::Matrix4::invert(inverse, viewAxis) != 0.0)
            ShaderProgram::toFloats(renderer->skyTransform, inverse);
    }
}

void SkyCubeShader::draw(uint32_t pass, Renderable& renderable, const Platform::Matrix4&, const Platform::Matrix4&,
                         MeshPart&)
{
    if (renderable.kind != kKindCubeMapBlend || pass == 2 || pass == 8)
        return;
    const RenderableCubeMapBlend* blend = dynamic_cast<const RenderableCubeMapBlend*>(&renderable);
    if (!blend)
        return;
    // One cube map stands in for the other when that one is missing.
    const TextureId cube0 = blend->cubeMap0 != 0 ? blend->cubeMap0 : blend->cubeMap1;
    const TextureId cube1 = blend->cubeMap1 != 0 ? blend->cubeMap1 : blend->cubeMap0;

    WaterFrame water;
    // Without normal maps there is no water to draw: the sky alone, by the blend program.
    const bool reflection = blend->reflectionA && blend->reflectionB &&
                            waterFrameAt(Orvex::engineServices().frameTimeMs(), blend->waterNormalMaps.size(), water);
    if (reflection) {
        // A reflection program that failed to build leaves the sky undrawn; there is no fallback
        // to the blend program.
        if (m_reflection == 0)
            return;
        const Uniforms& u = m_reflectionUniforms;
        m_device.useProgram(m_reflection);
        ShaderProgram::setMatrix(m_device, u.viewMat, m_view);
        ShaderProgram::setMatrix(m_device, u.projMat, m_projection);
        setMaterial(m_material);
        ShaderProgram::bindTexture(m_device, 0, cube0);
        ShaderProgram::bindTexture(m_device, 1, blend->waterNormalMaps[water.first]);
        ShaderProgram::bindTexture(m_device, 2, blend->waterNormalMaps[water.second]);
        // The fragment shader does the axis change itself, so a map outside the horizon frame
        // needs the identity here, where the blend branch passes m_axisChange.
        ShaderProgram::setMatrix(m_device, u.firstTrans,
                                 blend->firstInHorizonFrame ? m_horizonUpAsZ : Platform::Matrix4::identity());
        const float lerp[4] = {blend->blend, water.blend, 0.0f, 0.0f};
        ShaderProgram::setVec4(m_device, u.lerpVal, lerp);
        // The camera's height over a plane 50 units below waterLevel: a camera at z 300 over level
        // 100 gives 250, and a ray with v.z = -0.5 meets the water 500 units away.
        const double waterDistance = m_cameraHeight - blend->waterLevel + 50.0;
        ShaderProgram::setFloat(m_device, u.waterDistance, static_cast<float>(waterDistance));
    } else {
        if (m_blend == 0)
            return;
        const Uniforms& u = m_blendUniforms;
        m_device.useProgram(m_blend);
        ShaderProgram::setMatrix(m_device, u.viewMat, m_view);
        ShaderProgram::setMatrix(m_device, u.projMat, m_projection);
        setMaterial(m_material);
        ShaderProgram::bindTexture(m_device, 0, cube0);
        ShaderProgram::bindTexture(m_device, 1, cube1);
        ShaderProgram::setMatrix(m_device, u.firstTrans, blend->firstInHorizonFrame ? m_horizon : m_axisChange);
        ShaderProgram::setMatrix(m_device, u.secondTrans, blend->secondInHorizonFrame ? m_horizon : m_axisChange);
        const float lerp[4] = {blend->blend, 0.0f, 0.0f, 0.0f};
        ShaderProgram::setVec4(m_device, u.lerpVal, lerp);
    }
    // Both branches have selected their program and set the material by now; SkyCube adds only
    // buffers, layout and the draw call.
    m_cube.draw(m_device, m_layout);
}

// draw passes the shader's own m_material, with culling set in the constructor, not a material of
// the renderable.
void SkyCubeShader::setMaterial(const Material& material, bool)
{
    applyMaterialState(material);
    applyBlendMode(material.blendMode, kSetMaterialPrototype, "%s Unhandeled blend options");
}

} // namespace OGL20
} // namespace Render
