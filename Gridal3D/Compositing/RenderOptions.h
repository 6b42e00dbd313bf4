// A composite's render options: the switches and values the renderer, its filters and its
// shaders read each frame. Only the fields the composite itself keeps up to date are here yet;
// the render-option commands bring the rest.
#pragma once
#include "Foundation/Vector.h"

#include <cstdint>
#include <string>

namespace Compositing {

struct RenderOptions {
    // While on, the composite's update sets sunTime to the wall clock each frame.
    bool sunTracking = false;
    // Milliseconds since 1970 for which the sun direction is computed; 0 = none.
    int64_t sunTime = 0;
    // Light (sun) direction; w is 0.
    Foundation::Vector4<float> shadowMappingDirection{0.0f, 0.0f, 1.0f, 0.0f};
    bool hdrFilterApplied = false;
    // Blur fade from 0 to 1; animated by the blur switch.
    float blurAmount = 0.0f;
    // The composite's projection name, and whether it is "EPSG:4978".
    std::string projectionName;
    bool geocentric = false;
};

} // namespace Compositing
