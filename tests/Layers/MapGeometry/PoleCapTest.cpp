// The pole cap's mesh over rough ground: the band it reaches out under the tiles with stays below
// the ground measured round its point, and its rim stays above the tiles' edge between the rim
// points, so neither pokes through the tiles nor opens a gap under them.
#include "MapGeometry/PoleCap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using MapGeometry::PoleCap;

// WGS 84, written out here: a vertex's height is read back along the ellipsoid's normal.
constexpr double kA = 6378137.0;
constexpr double kF = 1.0 / 298.257223563;

void ellipsoidPoint(double latitudeDegrees, double longitudeDegrees, double out[3], double normal[3])
{
    const double e2 = kF * (2.0 - kF);
    const double phi = latitudeDegrees * M_PI / 180.0, lambda = longitudeDegrees * M_PI / 180.0;
    const double n = kA / std::sqrt(1.0 - e2 * std::sin(phi) * std::sin(phi));
    out[0] = n * std::cos(phi) * std::cos(lambda);
    out[1] = n * std::cos(phi) * std::sin(lambda);
    out[2] = n * (1.0 - e2) * std::sin(phi);
    normal[0] = std::cos(phi) * std::cos(lambda);
    normal[1] = std::cos(phi) * std::sin(lambda);
    normal[2] = std::sin(phi);
}

// The height of `vertex` over the ellipsoid at (latitude, longitude), failing when it does not
// stand there.
double heightAt(const PoleCap::Shape& shape, int vertex, double latitude, double longitude)
{
    double base[3], normal[3];
    ellipsoidPoint(latitude, longitude, base, normal);
    const double* p = shape.points.data() + static_cast<size_t>(vertex) * 3;
    double height = 0.0;
    for (int axis = 0; axis < 3; ++axis)
        height += (p[axis] - base[axis]) * normal[axis];
    double off = 0.0;
    for (int axis = 0; axis < 3; ++axis)
        off += std::pow(p[axis] - base[axis] - height * normal[axis], 2);
    EXPECT_LT(std::sqrt(off), 0.01) << "vertex " << vertex << " off its place";
    return height;
}

TEST(PoleCap, TheBandStaysBelowAndTheRimAboveRoughGround)
{
    constexpr int kStep = PoleCap::kSamplesPerSegment;
    struct Ground {
        const char* name;
        // The ground's height at sample j (both rows), and the highest and lowest of it over the
        // two segments either side of rim point i.
        std::function<double(int)> height;
    };
    const Ground grounds[] = {
        // 2,000 m at every other rim point, 0 at the others, straight in between.
        {"alternating between rim points",
         [](int j) {
             const int i = j / kStep, k = j % kStep;
             const double here = i % 2 ? 2000.0 : 0.0, next = i % 2 ? 0.0 : 2000.0;
             return here + (next - here) * k / kStep;
         }},
        // Flat at 100 m but for a 3,000 m peak halfway between two rim points, and a 1,500 m dip
        // halfway between two others.
        {"a peak and a dip between rim points",
         [](int j) { return j == 10 * kStep + kStep / 2 ? 3000.0 : j == 40 * kStep + kStep / 2 ? -1500.0 : 100.0; }},
    };
    for (const Ground& ground : grounds) {
        for (const bool north : {true, false}) {
            SCOPED_TRACE(std::string(ground.name) + (north ? " north" : " south"));
            std::vector<double> samples(PoleCap::kSamples);
            for (int j = 0; j < PoleCap::kSamples; ++j)
                samples[static_cast<size_t>(j)] = ground.height(j);
            const PoleCap::Shape shape = PoleCap::shape(north, samples, samples);
            ASSERT_FALSE(shape.points.empty());
            const double sign = north ? 1.0 : -1.0;
            for (int i = 0; i < PoleCap::kSegments; ++i) {
                double lowest = 1e300, highest = -1e300;
                for (int j = (i - 1) * kStep; j <= (i + 1) * kStep; ++j) {
                    const double h = samples[static_cast<size_t>((j + PoleCap::kSamples) % PoleCap::kSamples)];
                    lowest = std::min(lowest, h);
                    highest = std::max(highest, h);
                }
                const double longitude = PoleCap::rimLongitude(i);
                const double band = heightAt(shape, PoleCap::bandVertex(i), sign * PoleCap::kBandLatitude, longitude);
                const double rim = heightAt(shape, PoleCap::rimVertex(i), sign * PoleCap::kRimLatitude, longitude);
                EXPECT_LT(band, lowest - 100.0) << "band point " << i;
                EXPECT_GE(rim, highest) << "rim point " << i;
            }
        }
    }
}

} // namespace
