// One placed copy of a render group's mesh.
#pragma once
#include "Platform/Matrix4.h"
#include "Platform/Vector3.h"

#include <cstdint>

namespace Render {

struct RenderInstance {
    int32_t id = 0;
    double boundsMin[3] = {0.0, 0.0, 0.0};
    double boundsMax[3] = {0.0, 0.0, 0.0};
    Platform::Matrix4 worldMatrix = Platform::Matrix4::identity();
    float textureMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float opacity = 1.0f;
    // The identifier drawn as a colour in the selection pass.
    float idColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t flags = 0;
    // Where the owner places the instance: world point, turn about the view axis (degrees) and
    // an optional unit axis the instance stands on (zero: none).
    Platform::Vector3 position;
    float rotation = 0.0f;
    double orientation[3] = {0.0, 0.0, 0.0};
};

} // namespace Render
