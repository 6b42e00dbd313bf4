// Default behaviour of renderables.
#include "Render/Renderable.h"

namespace Render {

int Renderable::sampleHeight(double, double)
{
    return 0;
}

int64_t Renderable::intersect(const double*, const double*, double&, double*, double*)
{
    return -1;
}

bool Renderable::isDrawable()
{
    // `flags` starts at 0, so a renderable that keeps this default is not drawn until its owner
    // sets the bit.
    return (flags & kDrawable) != 0;
}

bool Renderable::isFlagged()
{
    return false;
}

void Renderable::render(uint32_t, const Platform::Matrix4&, const Platform::Camera&, uint32_t) {}

int64_t Renderable::intersectFromAbove(const double point[3], const double up[3], double& distance, double hit[3])
{
    // `distance` counts from the raised origin, so the caller's limit must exceed 10000 to reach
    // `point` itself. With a unit `up` and a surface 30 below the point, the hit is at 10030.
    const double origin[3] = {point[0] + 10000.0 * up[0], point[1] + 10000.0 * up[1], point[2] + 10000.0 * up[2]};
    const double direction[3] = {-up[0], -up[1], -up[2]};
    double normal[3] = {0.0, 0.0, 0.0};
    return intersect(origin, direction, distance, hit, normal);
}

} // namespace Render
