// Drawing a cone through the shader chosen for its kind.
#include "Render/RenderableCone.h"

#include "Render/IShader.h"
#include "Render/KindShader.h"

#include <cmath>

namespace Render {

namespace {

// The cross product's length is the product of both lengths and the sine of the angle between
// them, so the test asks for a sine above 1e-6. Normal (0, 0, 1) and major (2, 0, 0) give 2
// against 0.000002 and pass; a zero normal gives 0 > 0 and fails.
bool ellipseHasAxes(const float normal[4], const float major[4])
{
    const double n[3] = {normal[0], normal[1], normal[2]};
    const double m[3] = {major[0], major[1], major[2]};
    const double cross[3] = {n[1] * m[2] - n[2] * m[1], n[2] * m[0] - n[0] * m[2], n[0] * m[1] - n[1] * m[0]};
    const double majorLength = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    const double normalLength = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double crossLength = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
    // Relative to the lengths, so a tiny cone is as drawable as a large one.
    return majorLength > 0.0 && crossLength > 1e-6 * majorLength * normalLength;
}

} // namespace

bool RenderableCone::isDrawableShape() const
{
    // All 24 values are checked, since the axis test below never looks at the centres or at the
    // ratio in w.
    for (int i = 0; i < 6; ++i) {
        for (int c = 0; c < 4; ++c) {
            if (!std::isfinite(ellipseData[i][c]))
                return false;
        }
    }
    return ellipseHasAxes(ellipseData[Normal0], ellipseData[Major0]) &&
           ellipseHasAxes(ellipseData[Normal1], ellipseData[Major1]);
}

void RenderableCone::render(uint32_t pass, const Platform::Matrix4& passMatrix, const Platform::Camera& camera,
                            uint32_t requestedPass)
{
    // The cone is drawn with an identity model matrix, so its ellipse data must already be in the
    // space that `passMatrix` transforms from.
    IShader* shader = KindShader::find(*this, shaderIndex, pass, camera);
    if (shader && shader->hasFlags(requestedPass))
        shader->drawBatch(pass, *this, Platform::Matrix4::identity(), passMatrix);
}

} // namespace Render
