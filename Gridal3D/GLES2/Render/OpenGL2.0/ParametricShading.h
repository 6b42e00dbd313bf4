// What the two parametric model shaders share: the clip planes as one matrix, the placement
// matrices of a part, its triangle draw, the pulse of the selection colour and the GLSL of
// the two fixed lights.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/IDevice.h"

#include <cstdint>

namespace Compositing {
struct RenderOptions;
}

namespace Render {

struct Material;
struct MeshPart;
struct ParametricParameters;

namespace OGL20 {

// The vertex stride of the uncompressed layout: colour, packed normal, three floats.
constexpr int32_t kParametricStride = 20;

// One row (n, d) per used clip plane, n the unit normal and d = -(n . position), so a point
// lies in front of plane i when row i times the point is not negative; an unused plane's row
// is (0, 0, 0, -1), and with no plane used the whole matrix is zero (nothing is clipped).
Platform::Matrix4 parametricClipMatrix(const Compositing::RenderOptions& options);

// The weight of the second selection colour at engine time `nowMs` under `rate` pulses per
// second: 0.5 + 0.5 sin(2 pi ((now x rate) mod 1000) / 1000), and 0.5 when the product is
// not finite.
double selectionPulse(int64_t nowMs, double rate);

// The part's parameter record, or null.
const ParametricParameters* parametricParameters(const MeshPart& part);

// Uniform locations of a program's placement matrices.
struct ParametricPlacement {
    int32_t localMat = -1;
    int32_t localViewMat = -1;
    int32_t localViewProjMat = -1;
    int32_t clipMatrix = -1;

    void lookUp(IDevice& device, ProgramId program);
    // model, view x model, view-projection x model and clip x model, formed in doubles.
    void upload(IDevice& device, const Platform::Matrix4& model, const Platform::Matrix4& view,
                const Platform::Matrix4& viewProjection, const Platform::Matrix4& clip) const;
};

// Triangles of the part: its index range, or vertices 0 to its count without an index buffer.
void drawParametricTriangles(IDevice& device, const MeshPart& part);

// The material's culling, depth, stencil and blending; blend mode 7 multiplies by one minus the
// destination. `prototype` names the caller in the warning for an unhandled mode.
void applyParametricMaterial(const Material& material, const char* prototype);

// The warning both shaders give for an instanced run.
void warnInstancingUnsupported();

// GLSL shared by the programs: the clip-plane varying and its discard, and the shading of
// the two fixed lights (`parametricLight` and `parametricSpecular` of a normal, a reflected
// view direction and the two light directions). The fixed lights also declare the varyings the
// programs they light share, and `parametricFixedShading`, which clips the fragment and gives
// its light and glint from those varyings; it calls the clip, so it follows the clip fragment.
extern const char* const kParametricClipFragment;
extern const char* const kParametricFixedLights;

} // namespace OGL20
} // namespace Render
