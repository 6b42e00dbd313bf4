// What the map layers share of a camera a host hands over as its own matrices
// ("setCameraMatrices"): reading the numbers and taking over the viewport.
#pragma once
#include <json/forwards.h>

#include <cstdint>

namespace Platform {
class Camera;
}

namespace Map2D {

// An array of exactly `count` finite numbers under `key`, copied out; false (nothing written)
// for anything else.
bool readNumberArray(const Json::Value& params, const char* key, double* out, uint32_t count);

// The host's viewport (x, y, width, height) with the aspect and horizontal field of view it
// implies. The width and height must not be 0.
void applyHostViewport(Platform::Camera& camera, const int32_t viewport[4]);

} // namespace Map2D
