// A composite's render options: the switches and values the renderer, its full-screen filters
// and its shaders read each frame. The composite holds one by value; the renderer keeps a full
// copy, so every member has value semantics.
#pragma once
#include "Foundation/Vector.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace Compositing {

struct RenderOptions {
    // One viewshed as the viewshed layer hands it to the viewshed filter.
    struct Viewshed {
        Foundation::Vector4<double> from;
        Foundation::Vector4<double> to;
        Foundation::Vector4<float> color0, color1, color2, color3;
        Foundation::Vector4<float> lineOfSightColor0, lineOfSightColor1, lineOfSightColor2, lineOfSightColor3;
        double viewDistance[4] = {0.0, 0.0, 0.0, 0.0}; // colour band thresholds; entry 3 is the reach
        double fov = 0.0;
        double aspect = 1.0;
        double nearPlane = 2.0;
        double lineOfSight = 0.0;
        double domeThreatAnalysis = 0.0;
        int32_t type = 0;
        int32_t blending = 0;
        int32_t colorInterpolation = 0;
        int32_t lineOfSightColorInterpolation = 0;
        bool enabled = false;
    };

    // A user clip plane; w of both is 0 after any write through the commands.
    struct ClipPlane {
        Foundation::Vector4<double> position;
        Foundation::Vector4<double> direction;
    };

    // A light of the parametric-model shader.
    struct Light {
        Foundation::Vector4<float> vector;
        Foundation::Vector4<float> colour;
    };

    static constexpr int kViewshedCount = 8;
    static constexpr int kClipPlaneCount = 4;
    static constexpr int kLightCount = 4;

    // Every field gets its documented default (identity matrices, light 0 on, and so on).
    RenderOptions();

    // The scene's sun, towards it and of length 1 in the scene's axes, when the scene has one: a
    // time given for it, the clock followed, or shadows cast (along the same direction).
    bool sunLight(double out[3]) const;

    int64_t sunTime = 0; // milliseconds since 1970 for which the sun direction is computed; 0 = none
    bool depthOfFieldFilter = false;
    bool bloomFilter = false;
    bool blurFilter = false; // blur wanted; the blur itself fades with blurAmount
    bool spareFlag = false;
    bool hdrFilter = false;
    bool hdrForward = false;
    bool hdrAutoUpdate = true;
    bool hdrFilterApplied = false; // copy of hdrFilter, refreshed by every set or toggle call
    bool colorTransform = false;
    bool colorTransformForward = false;
    bool ambientOcclusion = false;
    bool edgeEnhance = false;
    bool shadowMapping = false;
    bool sunTracking = false; // the composite's update sets sunTime to the wall clock each frame
    bool shadowMappingShadows = true;
    bool shadowMappingSeparateDepth = false;
    bool shadowMappingDeferredLight = true;
    bool seamlineMarking = false;
    bool godrayFilter = false;
    bool selectionBlur = false; // halo around pass-256 renderables; no option key writes it
    bool antiAliasing = false;
    std::vector<Foundation::Vector4<float>> colorTable;
    int32_t colorTableVersion = -1; // grows each time a colour table is given
    std::set<int32_t> transparentLayers;
    float transparentLayerAlpha = 0.3f;
    Viewshed viewsheds[kViewshedCount];
    int32_t blurPassCount = 4;  // kept even
    int32_t bloomPassCount = 7; // kept odd
    float cameraFocusDistance = 100.0f;
    float cameraFocusWidth = 100.0f;
    float bloomStrength = 1.0f;
    float godrayStrength = 0.75f;
    float godrayAttenuation = 0.9f;
    float blendValue = 0.0f; // the animated scalar of "value"
    float blurAmount = 0.0f; // blur fade, 0 to 1
    float hdrGamma = 1.0f;
    float hdrToleranceMin = 0.0f;
    float hdrToleranceMax = 0.005f;
    float ambientOcclusionSize = 4.0f;
    float edgeEnhanceThreshold = 0.95f;
    float shadowMappingSize = 50.0f;
    float earthShadowFactor = 0.0f; // exactly 0 or 1 after a set or toggle call
    float shadowMappingDepthOffset = 0.00005f;
    float earthAmbientFactor = 0.5f;
    Foundation::Vector4<float> shadowMappingCascadeScale{1.0f, 4.0f, 15.0f, 30.0f};
    Foundation::Vector4<float> shadowMappingDirection{0.0f, 0.0f, 1.0f, 0.0f}; // light (sun) direction; w 0
    Foundation::Vector4<float> hdrOffset{0.0f, 0.0f, 0.0f, 0.0f};
    Foundation::Vector4<float> hdrMin{0.0f, 0.0f, 0.0f, 0.0f};
    Foundation::Vector4<float> hdrMax{1.0f, 1.0f, 1.0f, 1.0f};
    int32_t chromaTexture = 0; // video frame planes
    int32_t lumaTexture = 0;
    bool volumetricClouds = false;
    bool cloudAnimation = true;
    float cloudAltitude = 2000.0f;
    float cloudDensity = 0.0f;
    float cloudHeightScale = 1.0f;
    int32_t cloudQuality = 0; // 0 to 3
    bool fog = false;
    float fogDensity = 0.0f;
    float fogHeightScale = 1.0f;
    Foundation::Vector4<float> fogColor{0.5f, 0.5f, 0.5f, 0.5f};
    std::string projectionName; // the composite's projection
    bool geocentric = false;    // projectionName is "EPSG:4978"
    // Converts `count` (longitude, latitude, height) triples in place into world coordinates
    // through the composite's projection; false when they cannot be. Empty without a projection.
    // The composite installs it: the projections live above the renderer.
    std::function<bool(double* points, int count)> fromLonLat;
    Foundation::Vector4<double> markerPosition{0.0, 0.0, 0.0, 0.0};
    float markerRadius = 0.0f;
    Foundation::Vector4<float> markerColor{0.0f, 1.0f, 0.0f, 1.0f};
    ClipPlane clipPlanes[kClipPlaneCount];
    bool clipPlanesInLatLon = true; // clip plane positions come as longitude, latitude, height
    Foundation::Vector4<float> selectionColorFirst{1.0f, 0.0f, 0.0f, 1.0f};
    Foundation::Vector4<float> selectionColorSecond{0.2f, 0.0f, 0.0f, 1.0f};
    float selectionTimeScale = 1.0f;
    bool xraySelection = false;
    Light lights[kLightCount];
    Foundation::Vector4<float> ambientLightColour{0.2f, 0.2f, 0.2f, 0.0f};
    Foundation::Vector4<float> epipolarNormal{0.0f, 0.0f, 1.0f, 0.0f};
    bool stereoTransformation = false; // both stereo matrices are valid
    double stereoLeftMatrix[16];
    double stereoRightMatrix[16];
    double epipolarOrientation[16];
    bool showSdkVersion = false;
};

} // namespace Compositing
