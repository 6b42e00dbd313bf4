// The 8 x 1 colour ramp of the lit shaders' cell pattern: blue, cyan, green, yellow, red,
// yellow, green, cyan, opaque.
#pragma once
#include <cstdint>

namespace Render {
namespace OGL20 {

inline constexpr uint8_t kColourRamp[8 * 4] = {0,   0,   255, 255, 0,   255, 255, 255, 0,   255, 0,
                                               255, 255, 255, 0,   255, 255, 0,   0,   255, 255, 255,
                                               0,   255, 0,   255, 0,   255, 0,   255, 255, 255};

} // namespace OGL20
} // namespace Render
