// One procedural sky cube map (five computed 64 x 64 faces with clouds): the layer's computation
// against a plain loop written here that computes the same cube (the same scattering, noise and
// ground cut, arithmetic in the same order, into plain byte arrays). Both cubes are compared byte
// for byte before timing; then the ratio.
#include "Effects/ProceduralSky.h"
#include "Ratio.h"
#include "RegisteredBenchmarks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The timing path calls the layer's face computation directly; the check path runs it and
// plain::cube with one sun direction and compares the bytes. In the plain version, cube turns each
// pixel into a direction and a ground share, and pixel combines the scattering curve from scale
// with cloud cover from noise, which hashes through perm and grad. Since equality is tested to the
// byte, regrouping a float expression can change the outcome. Registered benchmarks run first, and
// main returns 1 if that step reports false or if a byte differs.
void BM_ProceduralSkyCubeMap(benchmark::State& state)
{
    const std::atomic<bool> never{false};
    for (auto _ : state) {
        std::vector<Foundation::Bitmap> faces;
        Effects::ProceduralSky::computeFaces(Effects::ProceduralSky::kConfigureSun, faces, never);
        benchmark::DoNotOptimize(faces.data());
    }
}
BENCHMARK(BM_ProceduralSkyCubeMap)->Unit(benchmark::kMillisecond);

// The plain cube: six faces of 64 x 64 RGB bytes, face 3 (straight down) black.
namespace plain {

// The 31.5 and 32.0 in cube are derived from this size, so they have to change with it.
constexpr int kSize = 64;

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Multiplies by the reciprocal instead of dividing, which can round differently in the last bit. A
// zero vector comes back unchanged.
void unit3(const float a[3], float out[3])
{
    const float len = std::sqrt(dot3(a, a));
    const float inv = len != 0.0f ? 1.0f / len : 1.0f;
    for (int i = 0; i < 3; ++i)
        out[i] = len != 0.0f ? a[i] * inv : a[i];
}

// A polynomial in 1 - c inside an exponential: c = 1 gives about 0.249, c = 0 about 3.86.
float scale(float c)
{
    const float x = 1.0f - c;
    return 0.25f * std::exp(-0.00287f + x * (0.459f + x * (3.83f + x * (-6.8f + x * 5.25f))));
}

float perm(float q)
{
    // The cast goes through int32_t because q may be negative, and converting a negative float
    // straight to unsigned is undefined. One lattice step of 1/256 moves the hash input by 8.
    const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(q * 2048.0f));
    const uint32_t n = u ^ (u << 13);
    const uint32_t h = (n * (n * n * 15731u + 789221u) + 1376312589u) & 0x7fffffffu;
    return 1.0f - static_cast<float>(h) * (1.0f / 2147483648.0f);
}

float grad(float X, float x, float y, float z)
{
    static const float kGradients[16][3] = {
        {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
        {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}, {1, 1, 0}, {0, -1, 1}, {-1, 1, 0}, {0, -1, -1}};
    // perm returns exactly 1 when its hash is 0, which would give index 16; the mask wraps that to
    // 0.
    const float* g = kGradients[static_cast<int32_t>(perm(X) * 16.0f) & 15];
    return g[0] * x + g[1] * y + g[2] * z;
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }

float noise(float px, float py, float pz)
{
    const float p[3] = {px, py, pz};
    float P[3], f[3], u[3];
    for (int a = 0; a < 3; ++a) {
        const float F = std::floor(p[a]);
        // fmod keeps the sign, so cell -3 becomes -3/256 and not 253/256.
        P[a] = std::fmod(F, 256.0f) / 256.0f;
        f[a] = p[a] - F;
        // The smoothed weight has zero slope at both ends of a cell, so neighbouring cells join
        // without a crease; 0.25 becomes 0.15625.
        u[a] = f[a] * f[a] * (3.0f - 2.0f * f[a]);
    }
    const float one = 1.0f / 256.0f;
    // Cell coordinates are folded in one axis at a time: x is hashed and y added, that is hashed
    // and z added, and grad hashes the last sum. Adding one selects the next cell along an axis.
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

// Single scattering along the ray D from the camera 10 units above the centre, two samples.
void pixel(const float D[3], const float s[3], uint8_t out[3])
{
    static const float kInvWaveLength4[3] = {0.18855978548526764f, 0.31017836928367615f, 0.6296945810317993f};
    static const float kRayleigh[3] = {0.2801022231578827f, 0.47366419434547424f, 0.9821900725364685f};
    const float C[3] = {0.0f, 10.0f, 0.0f};
    const float B = -dot3(C, D);
    // The ray leaves a sphere of radius 10.25 (105.0625 is its square). The camera is inside it,
    // so the root is real and t positive: 0.25 straight up, 2.25 horizontally.
    const float t = B + std::sqrt(105.0625f - (dot3(C, C) - B * B));
    const float farPoint[3] = {D[0] * t, D[1] * t + 10.0f, D[2] * t};
    const float ray[3] = {D[0] * t, D[1] * t, D[2] * t};
    const float L = std::sqrt(dot3(ray, ray));
    float E[3];
    for (int i = 0; i < 3; ++i)
        E[i] = L != 0.0f ? ray[i] * (1.0f / L) : ray[i];
    // Each sample stands for half the ray and sits at the middle of its half, at 0.5 and 1.5
    // steps.
    const float l = L / 2.0f;
    const float step[3] = {E[0] * l, E[1] * l, E[2] * l};
    const float o0 = scale(dot3(E, C) / std::sqrt(dot3(C, C)));
    float front[3] = {0, 0, 0};
    for (int i = 0; i < 2; ++i) {
        float P[3];
        for (int a = 0; a < 3; ++a)
            P[a] = C[a] + step[a] * 0.5f + step[a] * static_cast<float>(i);
        const float h = std::sqrt(dot3(P, P));
        // Density is 1 at radius 10 and falls to e^-4, about 0.018, at 10.25.
        const float depth = std::exp(16.0f * (10.0f - h));
        const float scatter = o0 + depth * (scale(dot3(s, P) / h) - scale(dot3(E, P) / h));
        for (int c = 0; c < 3; ++c)
            front[c] += std::exp(-scatter * kInvWaveLength4[c]) * depth * 4.0f * l;
    }
    const float toCamera[3] = {C[0] - farPoint[0], C[1] - farPoint[1], C[2] - farPoint[2]};
    const float distance = std::sqrt(dot3(toCamera, toCamera));
    // toCamera points back along the ray, so looking at the sun gives -1. The phase divisor is
    // then 0.0001 to the power 1.5, small but not zero, which makes the bright spot around the
    // sun.
    const float cosTheta = distance != 0.0f ? dot3(s, toCamera) / distance : 0.0f;
    const float phase =
        0.010016423650085926f * (1.0f + cosTheta * cosTheta) / std::pow(1.9801f + 1.98f * cosTheta, 1.5f);
    float colour[3];
    for (int c = 0; c < 3; ++c)
        colour[c] = 1.0f - std::exp(-2.0f * (front[c] * kRayleigh[c] + phase * front[c] * 0.020000001415610313f));
    const float b = (colour[0] + colour[1] + colour[2]) * 0.5f;
    float k = 0.0f;
    // Dimmer pixels skip the noise and keep k at 0, leaving the sky colour unchanged.
    if (b > 0.1f) {
        // Five octaves of noise at the ray's far point, shifted by the sun.
        const float o = s[0] + s[1];
        const float p[3] = {farPoint[0] + o, farPoint[1] - o, farPoint[2]};
        float val = 0.0f, frequency = 2.0f, amplitude = 1.0f;
        for (int i = 0; i < 5; ++i) {
            val += amplitude * noise(p[0] * frequency, p[1] * frequency, p[2] * frequency);
            frequency *= 2.0f;
            amplitude *= 0.5f;
        }
        // The threshold drops as the sun rises. With s[1] = 0.3 it is 0.1, so val = 0.6 gives 1 -
        // 0.4^0.5, about 0.37.
        k = 1.0f - std::pow(0.4f, std::max(val - (0.4f - s[1]), 0.0f));
    }
    for (int i = 0; i < 3; ++i) {
        const int c = static_cast<int>(colour[i] * 255.0f);
        // Blends towards white and truncates a second time: c = 100, b = 0.5, k = 0.5 gives
        // 138.75, stored as 138.
        out[i] = static_cast<uint8_t>(static_cast<int>(c + (255 - c) * b * k));
    }
}

void cube(const float sun[3], std::vector<std::vector<uint8_t>>& faces)
{
    static const float kNormals[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    static const float kUps[6][3] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 0}, {0, 1, 0}, {0, 1, 0}};
    // Refilling with zeros on every call is what leaves face 3 and the pixels below the cut black.
    faces.assign(6, std::vector<uint8_t>(kSize * kSize * 3, 0));
    for (int face = 0; face < 6; ++face) {
        if (face == 3)
            continue;
        const float* n = kNormals[face];
        const float* U = kUps[face];
        // The cross product of n and U, without the terms in U[0], which is 0 in every row of
        // kUps.
        const float R[3] = {n[1] * U[2] - n[2] * U[1], -n[0] * U[2], n[0] * U[1]};
        for (int r = 0; r < kSize; ++r) {
            const float v = 31.5f - static_cast<float>(r);
            for (int c = 0; c < kSize; ++c) {
                const float w = static_cast<float>(c) - 31.5f;
                float centre[3], D[3], up[3], down[3];
                for (int a = 0; a < 3; ++a)
                    centre[a] = R[a] * w - n[a] * 32.0f;
                const float at[3] = {centre[0] + U[0] * v, centre[1] + U[1] * v, centre[2] + U[2] * v};
                const float above[3] = {centre[0] + U[0] * (v + 0.5f), centre[1] + U[1] * (v + 0.5f),
                                        centre[2] + U[2] * (v + 0.5f)};
                const float below[3] = {centre[0] + U[0] * (v - 0.5f), centre[1] + U[1] * (v - 0.5f),
                                        centre[2] + U[2] * (v - 0.5f)};
                unit3(at, D);
                unit3(above, up);
                unit3(below, down);
                // The pixel's share above the ground cut at y = -0.1.
                const float upper = up[1] - -0.1f;
                const float lower = down[1] - -0.1f;
                // With upper = 0.03 and lower = -0.01 the share is 0.75. A pixel wholly above the
                // cut gives more than 1 and one wholly below gives less than 0, hence the clamp.
                // The centre decides where the upper edge is not the higher one, as on parts of
                // the upward face.
                float cover = upper > lower ? upper / (upper - lower) : (D[1] > -0.1f ? 1.0f : 0.0f);
                cover = std::min(std::max(cover, 0.0f), 1.0f);
                if (cover <= 0.0f)
                    continue;
                uint8_t* out = faces[face].data() + (static_cast<size_t>(r) * kSize + c) * 3;
                pixel(D, sun, out);
                if (cover < 1.0f)
                    for (int i = 0; i < 3; ++i)
                        out[i] = static_cast<uint8_t>(static_cast<float>(out[i]) * cover + 0.5f);
            }
        }
    }
}

} // namespace plain

int printRatio()
{
    const Effects::SkyVec3 sun = Effects::ProceduralSky::kConfigureSun;
    const float plainSun[3] = {sun.x, sun.y, sun.z};
    const std::atomic<bool> never{false};
    std::vector<Foundation::Bitmap> faces;
    std::vector<std::vector<uint8_t>> plainFaces;
    Effects::ProceduralSky::computeFaces(sun, faces, never);
    plain::cube(plainSun, plainFaces);
    size_t differing = 0;
    // The count and size tests come first, so a mismatch counts as differing bytes and pixels is
    // not indexed out of range.
    for (size_t f = 0; f < 6; ++f)
        for (size_t i = 0; i < plainFaces[f].size(); ++i)
            differing += faces.size() != 6 || faces[f].pixels.size() != plainFaces[f].size() ||
                         faces[f].pixels[i] != plainFaces[f][i];
    std::printf("sky cube: %zu of %zu bytes differ between the layer's and the plain loop's\n", differing,
                6 * plainFaces[0].size());
    if (differing)
        return 1;

    benchratio::header("procedural sky cube map, five computed 64 x 64 faces");
    // The work count is 5 x 64 x 64 = 20480 pixels, as the black face is not computed.
    benchratio::compare(
        "sky cube / plain loop", 5.0 * plain::kSize * plain::kSize,
        [&] {
            faces.clear();
            Effects::ProceduralSky::computeFaces(sun, faces, never);
        },
        [&] { plain::cube(plainSun, plainFaces); });
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!benchratio::runRegisteredBenchmarks(argc, argv))
        return 1;
    return printRatio();
}
