// Swept and curved elements into recording sinks: revolved and extruded profiles with their caps,
// faces on a cylinder and on a torus cut into a grid, lofts between two loops and stored meshes,
// and the hostile forms of each that must emit nothing (or less) without reading out of bounds.
#include "Parametrics/ElementDecoder.h"

#include "support/ElementRecording.h"
#include "support/ParametricLeafWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

using namespace testsupport;

namespace {

constexpr float kPi = 3.14159265f;

Vec3 sub(const Vec3& a, const Vec3& b)
{
    return Vec3{a.x - b.x, a.y - b.y, a.z - b.z};
}
float dot3(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross3(const Vec3& a, const Vec3& b)
{
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Every triangle of non-zero area winds counter-clockwise about its corners' normals, so back-face
// culling and lighting agree (a chord across a curved surface may stand almost edge-on to them).
void expectWindingFollowsNormals(const Recording& out, const char* what)
{
    ASSERT_EQ(out.vertices.size(), out.normals.size()) << what;
    for (const auto& t : out.triangles) {
        const Vec3 face = cross3(sub(out.vertices[t[1]], out.vertices[t[0]]), sub(out.vertices[t[2]], out.vertices[t[0]]));
        const Vec3& n0 = out.normals[t[0]];
        const Vec3& n1 = out.normals[t[1]];
        const Vec3& n2 = out.normals[t[2]];
        const Vec3 mean{n0.x + n1.x + n2.x, n0.y + n1.y + n2.y, n0.z + n1.z + n2.z};
        if (length(face) < 1e-6f || length(mean) == 0.0f)
            continue;
        EXPECT_GT(dot3(face, mean) / length(face) / length(mean), -0.05f)
            << what << " triangle " << (&t - out.triangles.data());
    }
}

std::vector<uint8_t> profileFile(uint8_t kind, const std::vector<uint8_t>& payload, const Loop& profile)
{
    LeafFileWriter writer;
    return writeProfileElement(writer, kind, payload, profile).terminator().bytes();
}

std::vector<uint8_t> loopFile(uint8_t kind, const std::vector<uint8_t>& payload, const std::vector<Loop>& loops)
{
    LeafFileWriter writer;
    return writeLoopElement(writer, kind, payload, loops).terminator().bytes();
}

Loop fullCircle(Point3 centre, Point3 normal, Point3 major)
{
    return {{4, arcSegment(centre, normal, major, 1, 0, 2 * kPi)}};
}

// ---- Revolved profiles --------------------------------------------------------------------

TEST(ElementRevolve, LineAboutTheAxisFullAndPartialTurns)
{
    struct Case {
        float angle;
        size_t triangles;
        float lastRingAngle;
    };
    const Loop line = {{3, lineSegment({1, 0, 0}, {1, 0, 1})}};
    for (const Case& c : {Case{2 * kPi, 32, 2 * kPi * 15 / 16}, Case{kPi / 2, 30, kPi / 2}}) {
        Decoding d(profileFile(10, revolveElement(1, {0, 0, 0}, {0, 0, 3}, c.angle, false), line));
        EXPECT_EQ(1, d.decode());
        ASSERT_EQ(32u, d.out.vertices.size()) << c.angle;
        EXPECT_EQ(c.triangles, d.out.triangles.size()) << c.angle;
        expectNear(Vec3{1, 0, 0}, d.out.vertices[0]);
        expectNear(Vec3{std::cos(c.lastRingAngle), std::sin(c.lastRingAngle), 1}, d.out.vertices[31]);
        for (size_t i = 0; i < 32; ++i) {
            const Vec3& p = d.out.vertices[i];
            EXPECT_NEAR(1.0f, std::hypot(p.x, p.y), 1e-5f);
            // The line turns into a wall whose normals point away from the axis.
            EXPECT_GT(dot3(d.out.normals[i], Vec3{p.x, p.y, 0}), 0.9f);
        }
        expectWindingFollowsNormals(d.out, "revolved line");
        // A full turn joins ring 15 back to ring 0; a partial one stops at ring 15.
        const auto& last = d.out.triangles.back();
        const std::set<int32_t> corners(last.begin(), last.end());
        EXPECT_EQ(c.triangles == 32, corners.count(0) + corners.count(1) > 0) << c.angle;
    }
}

TEST(ElementRevolve, ClosedProfileMakesATorusOutwardEitherWay)
{
    // A tube circle of radius 0.5 around (3, 0, 0), stored in both directions.
    for (float ny : {1.0f, -1.0f}) {
        Decoding d(profileFile(10, revolveElement(1, {0, 0, 0}, {0, 0, 1}, 7.0f, false), fullCircle({3, 0, 0}, {0, ny, 0}, {0.5f, 0, 0})));
        d.decode();
        // The arc's closing duplicate is dropped: 16 points a ring, 16 rings, a closing quad a band.
        ASSERT_EQ(256u, d.out.vertices.size());
        EXPECT_EQ(16u * 32u, d.out.triangles.size());
        for (size_t i = 0; i < d.out.vertices.size(); ++i) {
            const Vec3& p = d.out.vertices[i];
            const float r = std::hypot(p.x, p.y);
            const Vec3 fromTube{p.x - 3 * p.x / r, p.y - 3 * p.y / r, p.z};
            EXPECT_NEAR(0.5f, length(fromTube), 1e-4f);
            EXPECT_GT(dot3(d.out.normals[i], fromTube), 0.4f) << ny;
        }
        expectWindingFollowsNormals(d.out, "torus of revolution");
    }
}

TEST(ElementRevolve, AFullCircleOfAnySizeIsClosed)
{
    // A tube circle of radius r around (4r, 0, 0): the computed closing point of a full turn
    // lies within rounding of the first, whatever r, and is dropped.
    for (float r : {0.5f, 1.0f, 2.0f, 10.0f, 1000.0f}) {
        Decoding d(profileFile(10, revolveElement(1, {0, 0, 0}, {0, 0, 1}, 7.0f, false),
                               fullCircle({4 * r, 0, 0}, {0, 1, 0}, {r, 0, 0})));
        d.decode();
        ASSERT_EQ(256u, d.out.vertices.size()) << r;
        EXPECT_EQ(16u * 32u, d.out.triangles.size()) << r;
        for (const Vec3& p : d.out.vertices) {
            const float ring = std::hypot(p.x, p.y);
            const Vec3 fromTube{p.x - 4 * r * p.x / ring, p.y - 4 * r * p.y / ring, p.z};
            EXPECT_NEAR(r, length(fromTube), 1e-5f * r) << r;
        }
    }
}

TEST(ElementRevolve, CapsOfAPartialTurnAndOfShortRings)
{
    // A square profile turned a quarter about z: the caps lie in the planes of the first ring
    // (y = 0) and of the last (x = 0), and close the solid outwards.
    const Loop square = lineLoop({{2, 0, 0}, {3, 0, 0}, {3, 0, 1}, {2, 0, 1}});
    const Loop reversed = lineLoop({{2, 0, 0}, {2, 0, 1}, {3, 0, 1}, {3, 0, 0}});
    for (const Loop* profile : {&square, &reversed}) {
        Decoding d(profileFile(10, revolveElement(1, {0, 0, 0}, {0, 0, 1}, kPi / 2, true), *profile));
        d.decode();
        const size_t side = 16 * 8;
        ASSERT_GT(d.out.vertices.size(), side);
        size_t first = 0, second = 0;
        for (size_t i = side; i < d.out.vertices.size(); ++i) {
            const Vec3& p = d.out.vertices[i];
            if (std::fabs(p.y) < 1e-5f) {
                expectNear(Vec3{0, -1, 0}, d.out.normals[i]);
                ++first;
            } else {
                EXPECT_NEAR(0.0f, p.x, 1e-5f);
                expectNear(Vec3{-1, 0, 0}, d.out.normals[i]);
                ++second;
            }
        }
        EXPECT_GE(first, 6u);
        EXPECT_EQ(first, second);
        expectWindingFollowsNormals(d.out, "capped quarter turn");
    }
    // An open profile turned into 2 or 3 rings: cap polygons of 2 points have no plane and stay
    // open, those of 3 points are one triangle each.
    for (int32_t rings : {2, 3}) {
        Decoding d(profileFile(10, revolveElement(1, {0, 0, 0}, {0, 0, 1}, kPi, true), {{3, lineSegment({1, 0, 0}, {1, 0, 1})}}),
                   rings);
        d.decode();
        EXPECT_EQ(2u * rings + (rings == 3 ? 6u : 0u), d.out.vertices.size()) << rings;
    }
}

// ---- Extruded profiles --------------------------------------------------------------------

TEST(ElementExtrude, CappedSquareAndSingleLine)
{
    // Counter-clockwise seen from +z, E = (0, 0, 2): bottom cap first (normal -E as stored), top
    // cap at z = 2 (normal E), then the sides reversed to face out.
    const std::vector<Point3> ccw = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<Point3> cw = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    for (const auto* corners : {&ccw, &cw}) {
        Decoding d(profileFile(9, extrudeElement(1, true, {0, 0, 2}), lineLoop(*corners)));
        d.decode();
        const size_t sides = 16;
        ASSERT_GT(d.out.vertices.size(), sides);
        const size_t caps = d.out.vertices.size() - sides;
        ASSERT_EQ(0u, caps % 6);
        for (size_t i = 0; i < caps; ++i) {
            const bool bottom = i < caps / 2;
            EXPECT_EQ(bottom ? 0.0f : 2.0f, d.out.vertices[i].z);
            expectNear(Vec3{0, 0, bottom ? -2.0f : 2.0f}, d.out.normals[i]);
        }
        for (size_t i = caps; i < d.out.vertices.size(); ++i) {
            const Vec3& p = d.out.vertices[i];
            EXPECT_GT(dot3(d.out.normals[i], Vec3{p.x - 0.5f, p.y - 0.5f, 0}), 0.0f);
            EXPECT_EQ(0.0f, d.out.normals[i].z);
        }
        EXPECT_NEAR(1.0, d.out.area(std::vector<std::array<int32_t, 3>>(d.out.triangles.begin(), d.out.triangles.begin() + caps / 6)),
                    1e-5);
        expectWindingFollowsNormals(d.out, "capped extrusion");
    }
    Decoding line(profileFile(9, extrudeElement(1, true, {0, 0, 1}), {{3, lineSegment({0, 0, 0}, {1, 0, 0})}}));
    line.decode();
    ASSERT_EQ(4u, line.out.vertices.size());
    EXPECT_EQ((std::vector<std::array<int32_t, 3>>{{0, 1, 3}, {0, 3, 2}}), line.out.triangles);
    expectNear(Vec3{1, 0, 1}, line.out.vertices[3]);
}

// ---- Cylindrical faces --------------------------------------------------------------------

// Angle around z measured from +y towards +x, as the face unrolls it for A = z, B along x.
float unrolledAngle(const Vec3& p)
{
    return std::atan2(p.x, p.y);
}

TEST(ElementCylinderFace, WallsWindowsAndTheArcFan)
{
    const std::vector<uint8_t> payload = cylinderFaceElement(1, {0, 0, 0}, {0, 0, 1}, {2, 0, 0});
    const Loop bottom = fullCircle({0, 0, 0}, {0, 0, 1}, {2, 0, 0});
    // A window 0.6 wide at heights 0.3 .. 0.7 around each of these angles (axis x reference):
    // 0; pi / 2, where the circles start (the band's seam); pi, where the angle wraps.
    auto windowAt = [](float centre) {
        std::vector<Point3> corners;
        for (float z : {0.3f, 0.7f}) {
            for (float a : {-0.3f, 0.0f, 0.3f}) {
                const float t = centre + (z < 0.5f ? a : -a);
                corners.push_back({2 * std::sin(t), 2 * std::cos(t), z});
            }
        }
        return lineLoop(corners);
    };
    for (float centre : {0.0f, kPi / 2, kPi, 3 * kPi / 2 - 0.1f}) {
        for (float topNormal : {1.0f, -1.0f}) {
            const Loop top = fullCircle({0, 0, 1}, {0, 0, topNormal}, {2, 0, 0});
            for (bool withWindow : {false, true}) {
                std::vector<Loop> loops = {bottom, top};
                if (withWindow)
                    loops.push_back(windowAt(centre));
                Decoding d(loopFile(5, payload, loops));
                EXPECT_EQ(1, d.decode());
                ASSERT_FALSE(d.out.triangles.empty());
                std::set<float> heights;
                for (size_t i = 0; i < d.out.vertices.size(); ++i) {
                    const Vec3& p = d.out.vertices[i];
                    EXPECT_NEAR(2.0f, std::hypot(p.x, p.y), 1e-5f);
                    expectNear(Vec3{p.x / 2, p.y / 2, 0}, d.out.normals[i], 1e-5f);
                    heights.insert(std::round(p.z * 1000) / 1000);
                }
                // The wall: 16 bands of full height (rows only with a window); the window stays open.
                const double wall = 16 * 2 * 2 * std::sin(kPi / 16);
                if (!withWindow) {
                    EXPECT_EQ((std::set<float>{0.0f, 1.0f}), heights);
                    EXPECT_NEAR(wall, d.out.area(), 1e-3);
                } else {
                    EXPECT_GT(heights.size(), 10u) << centre;
                    EXPECT_NEAR(wall - 0.6 * 2 * 0.4, d.out.area(), 0.05) << centre;
                    for (const auto& t : d.out.triangles) {
                        float x = 0, y = 0, height = 0;
                        for (int32_t index : t) {
                            x += d.out.vertices[index].x / 3;
                            y += d.out.vertices[index].y / 3;
                            height += d.out.vertices[index].z / 3;
                        }
                        const float fromCentre = std::remainder(unrolledAngle({x, y, 0}) - centre, 2 * kPi);
                        EXPECT_FALSE(std::fabs(fromCentre) < 0.28f && height > 0.32f && height < 0.68f)
                            << "a triangle inside the window at " << centre;
                    }
                }
                expectWindingFollowsNormals(d.out, "cylinder wall");
            }
        }
    }
    // One arc and one line: a fan of the arc's 17 points to the line's start, without normals.
    Decoding fan(loopFile(5, payload, {bottom, {{3, lineSegment({1, 0, 1}, {1, 1, 1})}}}));
    fan.decode();
    ASSERT_EQ(18u, fan.out.vertices.size());
    EXPECT_TRUE(fan.out.normals.empty());
    EXPECT_EQ(17u, fan.out.triangles.size());
    expectNear(Vec3{1, 0, 1}, fan.out.vertices[17]);
    EXPECT_EQ((std::array<int32_t, 3>{16, 0, 17}), fan.out.triangles.back());
    // A single loop is no face.
    Decoding single(loopFile(5, payload, {bottom}));
    single.decode();
    EXPECT_TRUE(single.out.empty());
}

TEST(ElementCylinderFace, UnrollingMeasuresFromAxisCrossReference)
{
    // A = z, B = 2x: the frame's columns B, A x B, A, O.
    const float frame[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
    float toLocal[16];
    ASSERT_TRUE(Parametrics::invertMatrix4(toLocal, frame));
    Parametrics::ParametricOutline loop;
    loop.points = {{5, 2, 0}, {7, 0, 3}, {5, -2, 0}, {3, 0, 0}};
    std::vector<Parametrics::Vec2> out;
    const float turns = Parametrics::unrollLoop(loop, out, toLocal, 0.0f);
    ASSERT_EQ(4u, out.size());
    EXPECT_NEAR(0.0f, out[0].x, 1e-6f);
    EXPECT_NEAR(kPi / 2, out[1].x, 1e-6f);
    EXPECT_NEAR(3.0f, out[1].y, 1e-6f);
    // Round the axis with the angle growing: one turn, without a jump at +-pi.
    EXPECT_NEAR(2 * kPi, turns, 1e-5f);
    EXPECT_NEAR(kPi, out[2].x, 1e-5f);
    EXPECT_NEAR(3 * kPi / 2, out[3].x, 1e-5f);
    EXPECT_NEAR(2 * kPi, Parametrics::loopWindingAngle(loop, toLocal), 1e-5f);
    std::reverse(loop.points.begin(), loop.points.end());
    EXPECT_NEAR(-2 * kPi, Parametrics::loopWindingAngle(loop, toLocal), 1e-5f);
    // A loop beside the axis does not go around it.
    loop.points = {{7, 1, 0}, {7.5f, 1, 0}, {7.5f, 1.5f, 0}};
    out.clear();
    EXPECT_EQ(0.0f, Parametrics::unrollLoop(loop, out, toLocal, 0.0f));
    EXPECT_NEAR(0.0f, Parametrics::loopWindingAngle(loop, toLocal), 1e-5f);
    // Loops in line with the axis (x = 5, y = 0) go nowhere around it: there and back through
    // it, along one side of it, and through a point on it.
    const std::vector<Parametrics::Vec3> inLine[] = {
        {{7, 0, 0}, {3, 0, 0}},
        {{5, 3, 1}, {5, -3, 2}},
        {{6, 0, 0}, {8, 0, 0}},
        {{5, 0, 0}, {7, 0, 0}},
        {{3, 0, 0}, {5, 0, 0}, {7, 0, 0}},
    };
    for (const auto& points : inLine) {
        loop.points = points;
        EXPECT_EQ(0.0f, Parametrics::loopWindingAngle(loop, toLocal)) << points.front().x << " " << points.front().y;
    }
    // A triangle around the axis still makes one turn.
    loop.points = {{7, 0, 0}, {4, 1, 0}, {4, -1, 0}};
    EXPECT_NEAR(2 * kPi, std::fabs(Parametrics::loopWindingAngle(loop, toLocal)), 1e-5f);
}

// ---- Torus faces --------------------------------------------------------------------------

// A = y and B = z make the frame the identity: u = atan2(z, x), v around the tube.
const Point3 kAxis = {0, 1, 0};
const Point3 kDirection = {0, 0, 1};

void expectOnTorus(const Recording& out, float minor, float major)
{
    for (size_t i = 0; i < out.vertices.size(); ++i) {
        const Vec3& p = out.vertices[i];
        const float r = std::hypot(p.x, p.z);
        const Vec3 fromTube{p.x - major * p.x / r, p.y, p.z - major * p.z / r};
        EXPECT_NEAR(minor, length(fromTube), 1e-4f);
        expectNear(Vec3{fromTube.x / minor, fromTube.y / minor, fromTube.z / minor}, out.normals[i], 2e-2f);
    }
}

TEST(ElementTorusFace, WholeTorusGridAndBands)
{
    struct Case {
        int32_t nu;
        size_t nv;
    };
    for (const Case& c : {Case{16, 6}, Case{40, 10}}) {
        Decoding d(single(15, torusElement(1, {0, 0, 0}, kAxis, kDirection, 1, 4)), c.nu);
        EXPECT_EQ(1, d.decode());
        ASSERT_FALSE(d.out.triangles.empty());
        expectOnTorus(d.out, 1, 4);
        std::set<int> us, vs;
        for (const Vec3& p : d.out.vertices) {
            const float u = std::atan2(p.z, p.x), v = std::atan2(p.y, std::hypot(p.x, p.z) - 4);
            us.insert(static_cast<int>(std::lround((u < -1e-3f ? u + 2 * kPi : u) * 1000)) % 6283);
            vs.insert(static_cast<int>(std::lround((v < -1e-3f ? v + 2 * kPi : v) * 1000)) % 6283);
        }
        EXPECT_EQ(static_cast<size_t>(c.nu), us.size());
        EXPECT_EQ(c.nv, vs.size());
        expectWindingFollowsNormals(d.out, "whole torus");
    }

    // Tube circles at u = 0 and u = pi/2, both with v growing: the second is reversed and the
    // quarter band between them drawn.
    const Loop atZero = fullCircle({4, 0, 0}, {0, 0, 1}, {1, 0, 0});
    const Loop atQuarter = fullCircle({0, 0, 4}, {-1, 0, 0}, {0, 0, 1});
    Decoding band(loopFile(15, torusElement(1, {0, 0, 0}, kAxis, kDirection, 1, 4), {atZero, atQuarter}));
    band.decode();
    ASSERT_FALSE(band.out.triangles.empty());
    expectOnTorus(band.out, 1, 4);
    for (const Vec3& p : band.out.vertices) {
        EXPECT_GE(p.x, -1e-4f);
        EXPECT_GE(p.z, -1e-4f);
    }
    EXPECT_NEAR(4 * kPi * kPi * 4 / 4, band.out.area(), 2.5);
    expectWindingFollowsNormals(band.out, "torus band");

    Decoding alone(loopFile(15, torusElement(1, {0, 0, 0}, kAxis, kDirection, 1, 4), {atZero}));
    alone.decode();
    EXPECT_TRUE(alone.out.empty());
}

// ---- Lofts --------------------------------------------------------------------------------

TEST(ElementLoft, ResamplingOrientationAndLoopCount)
{
    // A: a polyline of 5 points, so 8 edge points; B: a quarter arc of 5 points.
    const Loop a = {{7, polylineSegment({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0.5f, 0}})}};
    for (float z : {1.0f, -1.0f}) {
        const Loop b = {{4, arcSegment({0, 0, z}, {0, 0, 1}, {1, 0, 0}, 1, 0, kPi / 2)}};
        Decoding d(loopFile(19, loftElement(1, false), {a, b}), 4);
        EXPECT_EQ(1, d.decode());
        ASSERT_EQ(16u, d.out.vertices.size());
        const int taken[8] = {0, 0, 1, 1, 2, 3, 3, 4};
        for (int k = 0; k < 8; ++k) {
            const float t = kPi / 8 * taken[k];
            expectNear(Vec3{std::cos(t), std::sin(t), z}, d.out.vertices[2 * k + 1], 1e-5f);
        }
        // Two open loops: no closing quad.
        ASSERT_EQ(14u, d.out.triangles.size());
        // B(0) on the far side of A's normal (+z) reverses every triangle.
        const std::array<int32_t, 3> firstStored = {0, 2, 1};
        const std::array<int32_t, 3> firstReversed = {1, 2, 0};
        EXPECT_EQ(z > 0 ? firstStored : firstReversed, d.out.triangles[0]) << z;
        expectWindingFollowsNormals(d.out, "loft");
    }
    const Loop square = lineLoop({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const Loop raised = lineLoop({{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}});
    for (size_t loops : {1u, 3u}) {
        Decoding d(loopFile(19, loftElement(1, true), std::vector<Loop>(loops, square)));
        d.decode();
        EXPECT_TRUE(d.out.empty()) << loops;
    }
    // Two closed squares with caps: the closing quad and two unit caps.
    Decoding capped(loopFile(19, loftElement(1, true), {square, raised}));
    capped.decode();
    ASSERT_GT(capped.out.vertices.size(), 16u);
    EXPECT_EQ(16u, capped.out.triangles.size() - (capped.out.vertices.size() - 16) / 3);
    expectWindingFollowsNormals(capped.out, "capped loft");
    // 8250 edge points against 15: the float sum of 15 / 8250 reaches 15 on the last step, and
    // the last point taken is still B's last.
    std::vector<Point3> longLine;
    for (int i = 0; i < 4126; ++i)
        longLine.push_back({i * 0.001f, 0, 0});
    Decoding resampled(loopFile(19, loftElement(1, false),
                                {{{7, polylineSegment(longLine)}}, {{4, arcSegment({0, 0, 1}, {0, 0, 1}, {1, 0, 0}, 1, 0, kPi / 2)}}}),
                       14);
    resampled.decode();
    ASSERT_EQ(16500u, resampled.out.vertices.size());
    expectNear(Vec3{0, 1, 1}, resampled.out.vertices.back(), 1e-5f);
    // A side of one edge has no cap plane: the surface is drawn, no cap is read past its points.
    Decoding short_(loopFile(19, loftElement(1, true), {square, {{3, lineSegment({0, 0, 1}, {1, 0, 1})}}}));
    short_.decode();
    EXPECT_EQ(16u, short_.out.vertices.size());
}

// ---- Stored meshes ------------------------------------------------------------------------

TEST(ElementMesh, IndicesAreCheckedAgainstTheMesh)
{
    const std::vector<Point3> quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    struct Case {
        const char* name;
        uint32_t count;
        std::vector<int32_t> indices;
        std::vector<std::array<int32_t, 3>> triangles;
    };
    for (const Case& c : {Case{"no indices", 0, {}, {}},
                          Case{"two triangles", 6, {0, 1, 2, 0, 2, 3}, {{0, 1, 2}, {0, 2, 3}}},
                          Case{"index equal to V", 6, {0, 1, 4, 0, 2, 3}, {{0, 2, 3}}},
                          Case{"index -1", 6, {0, 1, 2, -1, 2, 3}, {{0, 1, 2}}},
                          Case{"trailing partial triple", 5, {0, 1, 2, 0, 2}, {{0, 1, 2}}}}) {
        Decoding d(single(20, meshElement(1, c.count, quad, c.indices)));
        EXPECT_EQ(1, d.decode());
        EXPECT_EQ(4u, d.out.vertices.size()) << c.name;
        ASSERT_EQ(4u, d.out.normals.size()) << c.name;
        EXPECT_EQ(c.triangles, d.out.triangles) << c.name;
        if (!c.triangles.empty())
            expectNear(Vec3{0, 0, 1}, d.out.normals[2]);
    }
}

// ---- Hostile elements ---------------------------------------------------------------------

TEST(ElementSweepHostile, ACapOfNumbersThatAreNotFiniteNeverReachesGlu)
{
    // Found by fuzzing: an arc whose radius overflows samples to NaN, and so does the cap normal
    // taken from it; handed to GLU with the other cap's huge and tiny corners, they crashed it.
    const Loop lines = {{3, lineSegment({-8.82818033e-44f, 8.82818033e-44f, -0.0f}, {-2.83767774e-13f, -8.82818033e-44f, 7.99372044e-16f})},
                        {3, lineSegment({1.58821287e-23f, -1.65176587e-23f, -107606216.0f}, {-1.59488932e-23f, -1.59488127e-23f, -8.09943784e-20f})},
                        {3, lineSegment({2.73010263e+23f, -1.59487322e-23f, -8.12061367e-20f}, {2.73010263e+23f, -1.59486313e-23f, -8.09943784e-20f})},
                        {3, lineSegment({2.28383624e-41f, -1.59484703e-23f, -8.12061367e-20f}, {-1.59489405e-23f, -1.59488127e-23f, 7.00149449e+30f})}};
    const Loop arc = {{4, arcSegment({2.73010803e+23f, -1.59487322e-23f, 6.98168745e+30f}, {2.73010803e+23f, -1.59486313e-23f, 7.00149449e+30f},
                                     {2.28804013e-41f, -1.59484703e-23f, 6.98168745e+30f}, -1.59489878e-23f, -1.59488127e-23f, 5191.76221f)}};
    Decoding d(loopFile(19, loftElement(0, true), {lines, arc}), 204);
    EXPECT_EQ(1, d.decode());
    EXPECT_TRUE(d.out.empty());
}

TEST(ElementSweepHostile, BadElementsEmitNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Loop line = {{3, lineSegment({1, 0, 0}, {1, 0, 1})}};
    const Loop bottom = fullCircle({0, 0, 0}, {0, 0, 1}, {2, 0, 0});
    const Loop top = fullCircle({0, 0, 1}, {0, 0, 1}, {2, 0, 0});
    const std::vector<Point3> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    const std::vector<Case> cases = {
        {"revolve about a zero axis", profileFile(10, revolveElement(1, {0, 0, 0}, {0, 0, 0}, kPi, true), line)},
        {"revolve without a profile", single(10, revolveElement(1, {0, 0, 0}, {0, 0, 1}, kPi, true))},
        {"revolve angle NaN", profileFile(10, revolveElement(1, {0, 0, 0}, {0, 0, 1}, nan, true), line)},
        {"extrusion of one point", profileFile(9, extrudeElement(1, true, {0, 0, 1}), {{7, polylineSegment({{0, 0, 0}})}})},
        {"extrusion cut short", single(9, Payload().u32(1).u8(1).u8(0).u8(0).u8(0).reals({0, 0}))},
        {"cylinder axis along the reference", loopFile(5, cylinderFaceElement(1, {0, 0, 0}, {2, 0, 0}, {1, 0, 0}), {bottom, top})},
        {"cylinder of zero radius", loopFile(5, cylinderFaceElement(1, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}), {bottom, top})},
        {"torus radius NaN", single(15, torusElement(1, {0, 0, 0}, kAxis, kDirection, nan, 4))},
        {"torus radius negative", single(15, torusElement(1, {0, 0, 0}, kAxis, kDirection, -1, 4))},
        {"torus tube wider than its ring", single(15, torusElement(1, {0, 0, 0}, kAxis, kDirection, 4, 4))},
        {"torus axis along its direction", single(15, torusElement(1, {0, 0, 0}, kDirection, kDirection, 1, 4))},
        {"loft with a side of no points",
         loopFile(19, loftElement(1, true), {lineLoop({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}), {{7, polylineSegment({{0, 0, 1}})}}})},
        {"mesh counts past the file", single(20, meshElement(1, 0xFFFFFFFFu, triangle, {0, 1, 2}))},
        {"mesh of 2^32 - 1 vertices", single(20, Payload().u32(1).u32(3).u32(0xFFFFFFFFu).reals({0, 0, 0}))},
        {"mesh vertex NaN", single(20, meshElement(1, 3, {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}, {0, 1, 2}))},
        {"mesh of no vertices", single(20, meshElement(1, 0, {}, {}))},
    };
    for (const Case& c : cases) {
        Decoding d(c.file);
        EXPECT_EQ(1, d.decode()) << c.name;
        EXPECT_TRUE(d.out.empty()) << c.name;
    }
}

} // namespace
