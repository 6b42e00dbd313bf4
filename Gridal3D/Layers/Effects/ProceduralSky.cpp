/*
 * Computes a sky on the CPU, one ray per pixel. computeFaces turns each pixel of a cube face into
 * a unit direction and passes those above the ground cut to pixelColour, which takes the base
 * colour from scattering and blends in clouds from cloudValue, sampled where the ray leaves the
 * atmosphere. sunDirection supplies the unit sun vector that the rest expects. The functions keep
 * no mutable state between calls, so the result depends on the arguments alone, with the cancel
 * flag as the one input that may change during a run.
 */
#include "Effects/ProceduralSky.h"

#include <algorithm>
#include <cmath>

namespace Effects {
namespace ProceduralSky {

namespace {

SkyVec3 add(const SkyVec3& a, const SkyVec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
SkyVec3 sub(const SkyVec3& a, const SkyVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
SkyVec3 mul(const SkyVec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(const SkyVec3& a, const SkyVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(const SkyVec3& a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back unchanged, which avoids a division by zero.
SkyVec3 unit(const SkyVec3& a)
{
    const float len = length(a);
    return len != 0.0f ? mul(a, 1.0f / len) : a;
}

// Directions lower than this (y of the unit direction) are ground: left black.
constexpr float kGroundCut = -0.1f;

// Polynomial fit of the optical depth along a ray whose angle to the vertical has cosine c; it is
// about 0.25 straight up (c = 1) and grows towards the horizon.
float scale(float c)
{
    const float x = 1.0f - c;
    return 0.25f * std::exp(-0.00287f + x * (0.459f + x * (3.83f + x * (-6.8f + x * 5.25f))));
}

constexpr float kInvWaveLength4[3] = {0.18855978548526764f, 0.31017836928367615f, 0.6296945810317993f};
constexpr float kRayleigh[3] = {0.2801022231578827f, 0.47366419434547424f, 0.9821900725364685f};
constexpr float kMie = 0.020000001415610313f;

// The last four rows repeat earlier ones to fill the table to 16, so that a 4-bit mask can index
// it.
constexpr float kGradients[16][3] = {
    {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
    {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}, {1, 1, 0}, {0, -1, 1}, {-1, 1, 0}, {0, -1, -1}};

int32_t hash(int32_t k)
{
    // Wrapping 32-bit arithmetic, done unsigned so that the overflow is defined.
    const uint32_t u = static_cast<uint32_t>(k);
    const uint32_t n = u ^ (u << 13);
    return static_cast<int32_t>(n * (n * n * 15731u + 789221u) + 1376312589u);
}

// Maps q to a repeatable pseudo-random value in [0, 1]. Scaling by 2048 makes one lattice step of
// 1/256 move the hash input by 8.
float perm(float q)
{
    const uint32_t h = static_cast<uint32_t>(hash(static_cast<int32_t>(q * 2048.0f))) & 0x7fffffffu;
    return 1.0f - static_cast<float>(h) * (1.0f / 2147483648.0f);
}

float grad(float X, float x, float y, float z)
{
    // perm reaches 1 for a zero hash: & 15 keeps the index inside the 16-vector table.
    const float* g = kGradients[static_cast<int32_t>(perm(X) * 16.0f) & 15];
    return g[0] * x + g[1] * y + g[2] * z;
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

} // namespace

Scatter scattering(const SkyVec3& D, const SkyVec3& s)
{
    const SkyVec3 C{0.0f, 10.0f, 0.0f};
    const float B = -dot(C, D);
    // Far intersection of the ray with a sphere of radius 10.25 (105.0625 squared root) around the
    // origin. The camera C lies inside it at height 10, so the root is positive: straight up t =
    // 0.25, level t = 2.25.
    const float t = B + std::sqrt(105.0625f - (dot(C, C) - B * B));
    Scatter out;
    out.farPoint = {D.x * t, D.y * t + 10.0f, D.z * t};
    const SkyVec3 ray = mul(D, t);
    const float L = length(ray);
    const SkyVec3 E = L != 0.0f ? mul(ray, 1.0f / L) : ray;
    const float l = L / 2.0f;
    const SkyVec3 step = mul(E, l);
    // The ray is split into two halves and each is sampled at its middle, so the samples sit at
    // 1/4 and 3/4 of its length.
    const SkyVec3 P0 = add(C, mul(step, 0.5f));
    const float o0 = scale(dot(E, C) / length(C));
    float front[3] = {0, 0, 0};
    for (int i = 0; i < 2; ++i) {
        const SkyVec3 P = add(P0, mul(step, static_cast<float>(i)));
        // Density falls with height: depth is 1 at height 10 and exp(-4), about 0.018, at the
        // outer sphere.
        const float h = length(P);
        const float depth = std::exp(16.0f * (10.0f - h));
        const float scatter = o0 + depth * (scale(dot(s, P) / h) - scale(dot(E, P) / h));
        for (int c = 0; c < 3; ++c)
            front[c] += std::exp(-scatter * kInvWaveLength4[c]) * depth * 4.0f * l;
    }
    const SkyVec3 toCamera = sub(C, out.farPoint);
    const float distance = length(toCamera);
    // toCamera runs against the view ray, so looking straight at the sun gives cosTheta = -1.
    // There the divisor's base drops to 0.0001, its smallest, and the phase peaks, which draws the
    // bright spot around the sun.
    const float cosTheta = distance != 0.0f ? dot(s, toCamera) / distance : 0.0f;
    const float phase = 0.010016423650085926f * (1.0f + cosTheta * cosTheta) /
                        std::pow(1.9801f + 1.98f * cosTheta, 1.5f);
    float colour[3];
    // The exponential compresses unbounded light into 0..1, so the bright spot saturates instead
    // of overflowing.
    for (int c = 0; c < 3; ++c)
        colour[c] = 1.0f - std::exp(-2.0f * (front[c] * kRayleigh[c] + phase * front[c] * kMie));
    out.colour = {colour[0], colour[1], colour[2]};
    return out;
}

// Hashes the cell's eight corners to gradients and blends their dot products. The lattice repeats
// every 256 units, and at whole coordinates the result is 0 because the offsets and weights
// vanish.
float noise(float px, float py, float pz)
{
    const float p[3] = {px, py, pz};
    float P[3], f[3], u[3];
    for (int a = 0; a < 3; ++a) {
        const float F = std::floor(p[a]);
        P[a] = std::fmod(F, 256.0f) / 256.0f;
        f[a] = p[a] - F;
        // Smoothstep weight, flat at both cell ends so that neighbouring cells join without a
        // crease: f = 0.25 gives 0.15625.
        u[a] = f[a] * f[a] * (3.0f - 2.0f * f[a]);
    }
    const float one = 1.0f / 256.0f;
    const float A = perm(P[0]) + P[1];
    const float AA = perm(A) + P[2];
    const float AB = perm(A + one) + P[2];
    const float B = perm(P[0] + one) + P[1];
    const float BA = perm(B) + P[2];
    const float BB = perm(B + one) + P[2];
    const float x = f[0], y = f[1], z = f[2];
    return lerp(lerp(lerp(grad(AA, x, y, z), grad(BA, x - 1, y, z), u[0]),
                     lerp(grad(AB, x, y - 1, z), grad(BB, x - 1, y - 1, z), u[0]), u[1]),
                lerp(lerp(grad(AA + one, x, y, z - 1), grad(BA + one, x - 1, y, z - 1), u[0]),
                     lerp(grad(AB + one, x, y - 1, z - 1), grad(BB + one, x - 1, y - 1, z - 1), u[0]), u[1]),
                u[2]);
}

// Sums five octaves, doubling the frequency and halving the amplitude each time. Sums at or below
// the threshold give 0, and one unit above it gives 1 - 0.4 = 0.6.
float cloudValue(const SkyVec3& p, float threshold)
{
    float val = 0.0f;
    float frequency = 2.0f;
    float amplitude = 1.0f;
    for (int i = 0; i < 5; ++i) {
        val += amplitude * noise(p.x * frequency, p.y * frequency, p.z * frequency);
        frequency *= 2.0f;
        amplitude *= 0.5f;
    }
    return 1.0f - std::pow(0.4f, std::max(val - threshold, 0.0f));
}

void pixelColour(const SkyVec3& D, const SkyVec3& s, uint8_t out[3])
{
    const Scatter sc = scattering(D, s);
    const float colour[3] = {sc.colour.x, sc.colour.y, sc.colour.z};
    const float b = (colour[0] + colour[1] + colour[2]) * 0.5f;
    float k = 0.0f;
    // A dark sky skips the costly noise; k stays 0 and the scattered colour is kept.
    if (b > 0.1f) {
        // Shifts the sampling point with the sun, so the cloud pattern moves as the sun does.
        const float o = s.x + s.y;
        k = cloudValue({sc.farPoint.x + o, sc.farPoint.y - o, sc.farPoint.z}, cloudThreshold(s));
    }
    for (int i = 0; i < 3; ++i) {
        const int c = static_cast<int>(colour[i] * 255.0f);
        // Moves the channel towards white by brightness times cloud amount: c = 100, b = 0.5, k =
        // 0.6 gives 146.
        out[i] = static_cast<uint8_t>(static_cast<int>(c + (255 - c) * b * k));
    }
}

void computeFaces(const SkyVec3& sun, std::vector<Foundation::Bitmap>& faces, const std::atomic<bool>& cancelled)
{
    static const SkyVec3 kNormals[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    static const SkyVec3 kUps[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 0}, {0, 1, 0}, {0, 1, 0}};
    // Entries already in the list are kept. The resize comes before the loop, so the bitmap
    // references taken there stay valid.
    const size_t first = faces.size();
    faces.resize(first + 6);
    for (int face = 0; face < 6; ++face) {
        Foundation::Bitmap& bitmap = faces[first + face];
        bitmap.create(kFaceSize, kFaceSize, kRGBFormat, 0);
        if (face == 3)
            continue;
        const SkyVec3 n = kNormals[face];
        const SkyVec3 U = kUps[face];
        // This is n x U with the terms in U.x left out, so every up vector in kUps must keep x =
        // 0.
        const SkyVec3 R{n.y * U.z - n.z * U.y, -n.x * U.z, n.x * U.y};
        for (int r = 0; r < kFaceSize; ++r) {
            // Leaves only this face; later faces still get their bitmaps, so the list grows by six
            // even when cancelled, and its size does not show whether the sky is complete.
            if (cancelled.load(std::memory_order_relaxed))
                break;
            const float v = 31.5f - static_cast<float>(r);
            uint8_t* row = bitmap.pixels.data() + static_cast<size_t>(r) * kFaceSize * 3;
            for (int c = 0; c < kFaceSize; ++c) {
                if (cancelled.load(std::memory_order_relaxed))
                    break;
                const float w = static_cast<float>(c) - 31.5f;
                // The face plane lies 32 units along -n, so the face with normal -x looks towards
                // +x. With pixel centres from -31.5 to 31.5 it spans 90 degrees.
                const SkyVec3 centre = sub(mul(R, w), mul(n, 32.0f));
                const SkyVec3 D = unit(add(centre, mul(U, v)));
                // The share of the pixel above the cut, taken between its upper and lower
                // edges: filtering then puts the sky's edge where the cut is, instead of
                // stepping a whole pixel at a time along the face.
                const float upper = unit(add(centre, mul(U, v + 0.5f))).y - kGroundCut;
                const float lower = unit(add(centre, mul(U, v - 0.5f))).y - kGroundCut;
                // With upper = 0.01 and lower = -0.03 the cover is 0.25. Pixels wholly above or
                // below the cut fall outside 0..1 and are clamped. Where y does not grow along U,
                // as on half of the upward face, the pixel centre decides.
                float cover = upper > lower ? upper / (upper - lower) : (D.y > kGroundCut ? 1.0f : 0.0f);
                cover = std::min(std::max(cover, 0.0f), 1.0f);
                if (cover <= 0.0f)
                    continue;
                uint8_t* out = row + c * 3;
                pixelColour(D, sun, out);
                if (cover < 1.0f) {
                    for (int i = 0; i < 3; ++i)
                        out[i] = static_cast<uint8_t>(static_cast<float>(out[i]) * cover + 0.5f);
                }
            }
        }
    }
}

bool sunDirection(double longitude, double latitude, int64_t timeMs, SkyVec3& direction)
{
    if (!std::isfinite(longitude) || !std::isfinite(latitude))
        return false;
    const double rad = 0.017453292519943295;
    // Days since the J2000 epoch, by way of the Julian date; time 0 gives -10957.5.
    const double d = static_cast<double>(timeMs) / 86400000.0 - 0.5 + 2440588.0 - 2451545.0;
    const double M = (357.5291 + 0.98560028 * d) * rad;
    const double C = (1.9148 * std::sin(M) + 0.02 * std::sin(2 * M) + 0.0003 * std::sin(3 * M)) * rad;
    // Ecliptic longitude from the mean anomaly M and the equation of centre C; the next two lines
    // turn it into declination and right ascension.
    const double L = M + C + 1.796593062783907 + M_PI;
    const double delta = std::asin(std::sin(L) * 0.39778370349342274);
    const double alpha = std::atan2(std::sin(L) * 0.9174792233260962, std::cos(L));
    // Hour angle: sidereal time plus longitude, east positive, minus right ascension.
    const double H = (280.16 + 360.9856235 * d) * rad + longitude * rad - alpha;
    const double phi = latitude * rad;
    const float A = static_cast<float>(std::atan2(std::sin(H), std::cos(H) * std::sin(phi) - std::tan(delta) * std::cos(phi)));
    const float h = static_cast<float>(std::asin(std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::cos(H)));
    // A is measured from south towards west, so this puts east on +x and north on +z.
    SkyVec3 out{-std::sin(A) * std::cos(h), std::sin(h), -std::cos(A) * std::cos(h)};
    const float len = length(out);
    // The negated test also catches NaN, and direction is written only after it, so a failure
    // leaves the caller's value alone.
    if (!(len > 0.0f) || !std::isfinite(len))
        return false;
    direction = mul(out, 1.0f / len);
    return true;
}

} // namespace ProceduralSky
} // namespace Effects
