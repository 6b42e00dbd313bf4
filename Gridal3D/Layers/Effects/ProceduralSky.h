// The CPU sky: 64 x 64 cube faces coloured by single scattering (Rayleigh and Mie) with
// fractal-noise clouds, and the sun's direction for a time and place. The atmosphere constants
// match the GPU sky shader's, so both skies agree.
#pragma once
#include "Foundation/Bitmap.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Effects {

struct SkyVec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

namespace ProceduralSky {

constexpr int kFaceSize = 64;
// Bitmap format code of 3-byte RGB pixels.
constexpr uint32_t kRGBFormat = 1;

// The sun a procedural entry is first computed with, before any sky time is known.
constexpr SkyVec3 kConfigureSun{0.0f, 0.70710677f, 0.70710677f};

// One pixel's scattered colour (0..1 per channel) and the point where its ray leaves the
// atmosphere.
struct Scatter {
    SkyVec3 colour;
    SkyVec3 farPoint;
};
Scatter scattering(const SkyVec3& direction, const SkyVec3& sun);

// Gradient noise in [-1, 1]-ish, and the cloud amount 0..1 of a point for a threshold.
float noise(float x, float y, float z);
float cloudValue(const SkyVec3& point, float threshold);
inline float cloudThreshold(const SkyVec3& sun) { return 0.4f - sun.y; }

// Bytes of one pixel for a unit direction (black below D.y = -0.1 is the caller's rule).
void pixelColour(const SkyVec3& direction, const SkyVec3& sun, uint8_t out[3]);

// Appends six faces to `faces` (face 3, straight down, stays black). Pixels below D.y = -0.1 are
// black; those the cut crosses are darkened by the share of them below it. The cancelled flag is
// polled before every row and pixel; once set the remaining pixels stay black.
void computeFaces(const SkyVec3& sun, std::vector<Foundation::Bitmap>& faces,
                  const std::atomic<bool>& cancelled);

// Unit direction towards the sun (y up) at longitude/latitude in degrees and a time in ms since
// 1970. A non-finite input leaves `direction` unchanged and answers false.
bool sunDirection(double longitude, double latitude, int64_t timeMs, SkyVec3& direction);

} // namespace ProceduralSky
} // namespace Effects
