// Base of everything a layer hands to the renderer in a frame's render list: whether and
// in which passes it is drawn, and how it draws itself through the renderer's shaders.
#pragma once
#include "Platform/Matrix4.h"
#include "Render/RenderableKind.h"

#include <cstdint>

namespace Platform {
class Camera;
}

namespace Render {

class Renderable {
public:
    // Flag bits.
    static constexpr uint32_t kOverlay = 0x1;
    static constexpr uint32_t kDrawable = 0x4;
    static constexpr uint32_t kLeftEyeOnly = 0x20;
    static constexpr uint32_t kRightEyeOnly = 0x40;

    virtual ~Renderable() = default;

    // Frees the device objects the renderable owns.
    virtual void releaseDeviceObjects() {}
    virtual int sampleHeight(double x, double y);
    // Ray test: the id of the nearest hit closer than `distance` (which it shortens), or -1.
    virtual int64_t intersect(const double origin[3], const double direction[3], double& distance, double hit[3],
                              double normal[3]);
    virtual bool isDrawable();
    // True when the renderable takes part in the selection pass under a tap.
    virtual bool isFlagged();
    // Draws itself in `pass` with the pass matrix; `requestedPass` is what the shaders are asked for.
    virtual void render(uint32_t pass, const Platform::Matrix4& passMatrix, const Platform::Camera& camera,
                        uint32_t requestedPass);

    // `intersect` straight down from 10000 units above `point` along `up`; the normal is dropped.
    int64_t intersectFromAbove(const double point[3], const double up[3], double& distance, double hit[3]);

    // Bit 0 overlay item, bit 2 drawable now, bits 5 and 6 one eye only in the stereo pass.
    uint32_t flags = 0;
    // The passes in which it is drawn.
    uint32_t passMask = 0;
    double boundsMin[3] = {0.0, 0.0, 0.0};
    double boundsMax[3] = {0.0, 0.0, 0.0};
    // The bounds enclose everything it draws, in world space: a frame drawn only inside part of
    // the screen may pass over it when its box falls outside that part.
    bool worldBounds = false;
    // Selects a shader or vertex layout: a RenderableKind.
    uint32_t kind = kKindMeshTextured;
};

} // namespace Render
