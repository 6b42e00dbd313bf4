// A cone between two ellipses (a view cone), drawn by the cone shader, which computes the
// whole surface from the six vectors of ellipse data.
#pragma once
#include "Render/Renderable.h"
#include "Render/RenderableKind.h"

#include <cstdint>

namespace Render {

class RenderableCone : public Renderable {
public:
    // Indices into `ellipseData`.
    enum Ellipse { Centre0 = 0, Normal0 = 1, Major0 = 2, Centre1 = 3, Normal1 = 4, Major1 = 5 };

    RenderableCone() { kind = kKindCone; }

    // Always drawable: it has no resource to wait for.
    bool isDrawable() override { return true; }
    void render(uint32_t pass, const Platform::Matrix4& passMatrix, const Platform::Camera& camera,
                uint32_t requestedPass) override;

    // False when an ellipse has no major axis or its plane normal lies along the axis (or a
    // value is not finite): such a cone has no surface to draw.
    bool isDrawableShape() const;

    int32_t shaderIndex = -1;
    // Non-zero: not drawn.
    uint8_t hidden = 0;
    // Centre, plane normal and major axis (with the minor / major ratio in w) of ellipse 0, then
    // of ellipse 1.
    float ellipseData[6][4] = {};
    // Red in the lowest byte, then green, blue, alpha.
    uint32_t colour = 0xFFFFFFFFu;
};

} // namespace Render
