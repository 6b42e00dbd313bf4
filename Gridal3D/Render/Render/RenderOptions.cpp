// The defaults of a composite's render options that need more than a member initialiser.
#include "Render/RenderOptions.h"

#include <cmath>

namespace Compositing {

namespace {

void setIdentity(double matrix[16])
{
    // In a 4 by 4 matrix stored flat, the diagonal entries are 0, 5, 10 and 15, the multiples of
    // 5.
    for (int i = 0; i < 16; ++i)
        matrix[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

} // namespace

RenderOptions::RenderOptions()
{
    lights[0].vector = Foundation::Vector4<float>{1.0f, 0.0f, 1.0f, 0.0f};
    lights[0].colour = Foundation::Vector4<float>{1.0f, 1.0f, 1.0f, 1.0f};
    // These arrays have no member initialiser, so their contents would be indeterminate without
    // these calls.
    setIdentity(stereoLeftMatrix);
    setIdentity(stereoRightMatrix);
    setIdentity(epipolarOrientation);
}

bool RenderOptions::sunLight(double out[3]) const
{
    if (sunTime == 0 && !sunTracking && !shadowMapping)
        return false;
    const Foundation::Vector4<float>& sun = shadowMappingDirection;
    const double length = std::sqrt(double(sun.x) * sun.x + double(sun.y) * sun.y + double(sun.z) * sun.z);
    // Written as a negation so that a NaN length is refused along with zero; `out` is left
    // untouched on failure.
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    // A direction of (0, 3, 4) has length 5 and comes out as (0, 0.6, 0.8).
    out[0] = sun.x / length;
    out[1] = sun.y / length;
    out[2] = sun.z / length;
    return true;
}

} // namespace Compositing
