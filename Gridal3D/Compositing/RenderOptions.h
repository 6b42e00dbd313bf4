// A composite's render options: the switches and values the renderer, its filters and its
// shaders read each frame. Only the fields the composite itself keeps up to date are here yet;
// the render-option commands bring the rest.
#pragma once
#include "Foundation/Vector.h"

#include <cstdint>
#include <set>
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

    // Filter switches ("bloom-filter", "depth-of-field-filter", ...).
    bool bloomFilter = false;
    bool depthOfFieldFilter = false;
    bool godrayFilter = false;
    bool ambientOcclusion = false;
    bool edgeEnhance = false;
    bool shadowMapping = false;
    bool volumetricClouds = false;
    bool fog = false;
    bool antiAliasing = false;
    bool showSdkVersion = false;
    // Layers drawn semi-transparent over the others, and their alpha.
    std::set<int32_t> transparentLayers;
    float transparentLayerAlpha = 0.0f;
    // Eye matrices of "setCameraStereoTransformation"; the switch is on only when both were given.
    bool stereoTransformation = false;
    double stereoLeftMatrix[16] = {};
    double stereoRightMatrix[16] = {};
};

} // namespace Compositing
