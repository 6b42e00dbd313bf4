// The clip matrix, placement, draw and selection pulse of the parametric model shaders.
#include "Render/OpenGL2.0/ParametricShading.h"

#include "Foundation/Log.h"
#include "Render/Material.h"
#include "Render/MeshPart.h"
#include "Render/ParametricParameters.h"
#include "Render/RenderOptions.h"
#include "Render/OpenGL2.0/BlendState.h"
#include "Render/OpenGL2.0/ShaderProgram.h"

#include <GLES2/gl2.h>
#include <cmath>

namespace Render {
namespace OGL20 {

// Each component is the fragment's signed distance to one plane, and one that is not negative is
// enough to keep it: (-3, 2, -1, -1) stays, (-3, -2, -1, -1) is discarded.
const char* const kParametricClipFragment = R"(varying vec4 clipplanes;
// Behind every plane in use (an unused plane's row gives -1, no plane at all gives 0).
void clipAgainstPlanes()
{
    if (all(lessThan(clipplanes, vec4(0.0))))
        discard;
}
)";

// Light 0 reaches surfaces facing it, while abs() lets light 1 work from both sides, so the light
// sum can reach 2. The specular part matches this with a term for l1 and one for -l1, of which at
// most one is above zero. The power of 16 keeps highlights tight: 0.9 falls to about 0.19.
const char* const kParametricFixedLights = R"(float parametricLight(vec3 n, vec3 l0, vec3 l1)
{
    return clamp(dot(n, l0), 0.0, 1.0) + abs(dot(n, l1));
}
float parametricSpecular(vec3 r, vec3 l0, vec3 l1)
{
    return pow(clamp(dot(r, -l0), 0.0, 1.0), 16.0) + pow(clamp(dot(r, -l1), 0.0, 1.0), 16.0) +
           pow(clamp(dot(r, l1), 0.0, 1.0), 16.0);
}
varying vec3 vNorm;
varying vec3 vViewPos;
varying vec3 vLightDir0;
varying vec3 vLightDir1;
varying vec4 vColor;
void parametricFixedShading(out float light, out float glint)
{
    clipAgainstPlanes();
    vec3 v = -normalize(vViewPos);
    vec3 n = normalize(vNorm);
    vec3 r = reflect(v, n);
    light = parametricLight(n, vLightDir0, vLightDir1);
    glint = parametricSpecular(r, vLightDir0, vLightDir1);
}
)";

Platform::Matrix4 parametricClipMatrix(const Compositing::RenderOptions& options)
{
    Platform::Matrix4 clip;
    bool used = false;
    for (int i = 0; i < Compositing::RenderOptions::kClipPlaneCount; ++i) {
        const Compositing::RenderOptions::ClipPlane& plane = options.clipPlanes[i];
        const Foundation::Vector4<double>& dir = plane.direction;
        // A plane counts as unused when all four components are exactly zero. Its row gives -1 for
        // every point, so it never keeps a fragment that the used planes reject.
        if (dir.x == 0.0 && dir.y == 0.0 && dir.z == 0.0 && dir.w == 0.0) {
            clip.at(i, 3) = -1.0;
            continue;
        }
        used = true;
        double n[3] = {dir.x, dir.y, dir.z};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A direction with just w set has length 0; the guard avoids dividing by it and leaves a
        // zero row, which gives 0 and so prevents any discard.
        for (double& c : n)
            c = length > 0.0 ? c / length : 0.0;
        const Foundation::Vector4<double>& p = plane.position;
        for (int c = 0; c < 3; ++c)
            clip.at(i, c) = n[c];
        // Direction (0, 0, 2) at position (0, 0, 5) gives the row (0, 0, 1, -5): a point at z = 7
        // yields 2, one at z = 3 yields -2.
        clip.at(i, 3) = -(n[0] * p.x + n[1] * p.y + n[2] * p.z);
    }
    // With no plane used, all four rows would give -1 and every fragment would be discarded, hence
    // the zero matrix.
    return used ? clip : Platform::Matrix4();
}

double selectionPulse(int64_t nowMs, double rate)
{
    const double product = static_cast<double>(nowMs) * rate;
    if (!std::isfinite(product))
        return 0.5;
    // Reducing the product first keeps the sine's argument small however long the engine runs. At
    // rate 1, 250 ms gives 1, 500 ms about 0.5 and 750 ms 0.
    return 0.5 + 0.5 * std::sin(0.0062831854 * std::fmod(product, 1000.0));
}

const ParametricParameters* parametricParameters(const MeshPart& part)
{
    // The cast checks nothing, so it holds just for materials whose parameters really point to
    // this record.
    return static_cast<const ParametricParameters*>(part.material.parameters);
}

void ParametricPlacement::lookUp(IDevice& device, ProgramId program)
{
    localMat = device.uniformLocation(program, "uLocalMat");
    localViewMat = device.uniformLocation(program, "uLocalViewMat");
    localViewProjMat = device.uniformLocation(program, "uLocalViewProjMat");
    clipMatrix = device.uniformLocation(program, "uClipMatrix");
}

// The program must already be current. One product matrix is reused, so each result is sent before
// the next multiplication overwrites it.
void ParametricPlacement::upload(IDevice& device, const Platform::Matrix4& model, const Platform::Matrix4& view,
                                 const Platform::Matrix4& viewProjection, const Platform::Matrix4& clip) const
{
    ShaderProgram::setMatrix(device, localMat, model);
    Platform::Matrix4 product;
    Platform::Matrix4::multiply(product, viewProjection, model);
    ShaderProgram::setMatrix(device, localViewProjMat, product);
    Platform::Matrix4::multiply(product, view, model);
    ShaderProgram::setMatrix(device, localViewMat, product);
    Platform::Matrix4::multiply(product, clip, model);
    ShaderProgram::setMatrix(device, clipMatrix, product);
}

void drawParametricTriangles(IDevice& device, const MeshPart& part)
{
    if (part.indexBuffer != 0)
        device.drawElements(GL_TRIANGLES, part.firstIndex, part.indexCount);
    else
        device.drawArrays(GL_TRIANGLES, 0, part.indexCount);
}

void applyParametricMaterial(const Material& material, const char* prototype)
{
    // Comes first so that the blend choice below has the last word.
    applyMaterialState(material);
    switch (material.blendMode) {
    case BlendModes::Reserved6:
        glEnable(GL_BLEND);
        applyBlendMode(material.blendMode, prototype);
        break;
    case BlendModes::Reserved7:
        glEnable(GL_BLEND);
        // The result is source * (1 - destination): 0.8 drawn over 0.25 gives 0.6. This mode
        // bypasses applyBlendMode, so the prototype is not used.
        glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
        break;
    default:
        applyBlendMode(material.blendMode, prototype);
        break;
    }
}

void warnInstancingUnsupported()
{
    Foundation::logWarning("ParametricMeshShader : instancing not supported");
}

} // namespace OGL20
} // namespace Render
