// One surface found by a depth read-back at a screen point.
#pragma once
#include <cstdint>

namespace Render {

struct DepthHit {
    // -1 when read over the whole scene.
    int32_t layerId = -1;
    float distance = 0.0f;
    double position[3] = {0.0, 0.0, 0.0};
    // Unit normal facing the camera.
    double normal[3] = {0.0, 0.0, 0.0};
};

} // namespace Render
