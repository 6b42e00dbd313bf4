// Faces on a cylinder and on a torus. Their loops are mapped into the surface's own parameter
// plane (angle and height, or the torus's two angles), tessellated there while cut into a grid
// of cells so that no triangle cuts through the curved surface, and every corner is mapped back
// onto the surface with the surface's normal.
#include "Parametrics/ElementBuild.h"
#include "Parametrics/ElementMath.h"

#include <algorithm>
#include <cmath>

namespace Parametrics {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kTwoPi = 6.2831855f;
// A loop whose angle changes by more than this goes around.
constexpr float kFullTurn = 6.28f;
constexpr float kFloatMax = 3.4028235e38f;

// The first three components of the column-major `m` applied to (p, 1).
Vec3 transformPoint(const float m[16], const Vec3& p)
{
    return Vec3{m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

// The transposed upper-left 3x3 block of the column-major `m` applied to n: how a normal is
// carried out of local coordinates.
Vec3 transposedLinear(const float m[16], const Vec3& n)
{
    return Vec3{m[0] * n.x + m[1] * n.y + m[2] * n.z, m[4] * n.x + m[5] * n.y + m[6] * n.z,
                m[8] * n.x + m[9] * n.y + m[10] * n.z};
}

// The column-major frame with columns c0, c1, c2 and the origin o.
void frameMatrix(float out[16], const Vec3& c0, const Vec3& c1, const Vec3& c2, const Vec3& o)
{
    const Vec3 columns[4] = {c0, c1, c2, o};
    for (int c = 0; c < 4; ++c) {
        out[4 * c] = columns[c].x;
        out[4 * c + 1] = columns[c].y;
        out[4 * c + 2] = columns[c].z;
        out[4 * c + 3] = c == 3 ? 1.0f : 0.0f;
    }
}

// Tessellates the loops of the (s, t) plane, the largest the outer boundary and the others holes
// whatever their orientation, cut along a grid of bands x rows cells over the outer loop's
// bounding box: under |winding| >= 2 only the face inside a cell comes out. False when a point
// is not finite, the outer loop is empty or GLU failed.
bool tessellateOnGrid(const std::vector<std::vector<Vec2>>& loops, int32_t bands, int32_t rows, Orvex::complexTess& main)
{
    for (const auto& loop : loops) {
        for (const Vec2& p : loop) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return false;
        }
    }
    const size_t outer = largestLoopIndex(loops);
    if (loops.empty() || loops[outer].empty())
        return false;
    float minS = kFloatMax, minT = kFloatMax, maxS = -kFloatMax, maxT = -kFloatMax;
    for (const Vec2& p : loops[outer]) {
        minS = std::min(minS, p.x);
        maxS = std::max(maxS, p.x);
        minT = std::min(minT, p.y);
        maxT = std::max(maxT, p.y);
    }
    if (!std::isfinite(maxS - minS) || !std::isfinite(maxT - minT))
        return false;

    const Vec3 up{0, 0, 1};
    Orvex::holesTess outerSink(main);
    Orvex::holesTess holeSink(main);
    main.beginPolygon(up, false, Orvex::tessBase::kWindingAbsAtLeastTwo);
    outerSink.beginPolygon(up, true);
    for (size_t l = 0; l < loops.size(); ++l) {
        Orvex::tessBase& sink = l == outer ? static_cast<Orvex::tessBase&>(outerSink) : holeSink;
        if (l != outer)
            holeSink.beginPolygon(-up, true);
        sink.beginContour();
        for (const Vec2& p : loops[l])
            sink.addVertex(Vec3{p.x, p.y, 0.0f});
        sink.endContour();
        if (l != outer)
            holeSink.endPolygon();
    }
    outerSink.endPolygon();
    for (int32_t k = 0; k < bands; ++k) {
        const float s0 = minS + (maxS - minS) * static_cast<float>(k) / static_cast<float>(bands);
        const float s1 = minS + (maxS - minS) * static_cast<float>(k + 1) / static_cast<float>(bands);
        for (int32_t r = 1; r <= rows; ++r) {
            const float t0 = minT + (maxT - minT) * static_cast<float>(r - 1) / static_cast<float>(rows);
            const float t1 = minT + (maxT - minT) * static_cast<float>(r) / static_cast<float>(rows);
            main.beginContour();
            for (const Vec3& corner : {Vec3{s0, t0, 0}, Vec3{s1, t0, 0}, Vec3{s1, t1, 0}, Vec3{s0, t1, 0}})
                main.addVertex(corner);
            main.endContour();
        }
    }
    main.endPolygon();
    return !main.failed() && !outerSink.failed() && !holeSink.failed();
}

// Every corner of the tessellated parameter plane mapped onto the surface, each its own vertex.
// Both surfaces map counter-clockwise in their parameter plane to clockwise seen along their
// normal, so each triangle's corners are handed on in reverse to face its normals.
template <typename Surface>
void emitSurfaceCorners(ElementDecoder& decoder, const Orvex::complexTess& main, Surface surface)
{
    ElementMesh mesh;
    const size_t corners = main.triangles.size() / 3 * 3;
    if (corners > ElementDecoder::kMaxElementVertices)
        return;
    for (size_t m = 0; m < corners; ++m) {
        Vec3 position, normal;
        surface(main.triangles[m]->position.x, main.triangles[m]->position.y, position, normal);
        mesh.add(position, normal);
    }
    for (uint32_t m = 0; m + 2 < corners; m += 3)
        mesh.triangle(m + 2, m + 1, m);
    emitMesh(decoder, mesh);
}

// The face of one arc and one line: a fan from the line's start to the arc's points, without
// normals.
void emitArcFan(ElementDecoder& decoder, const ParametricOutline& arc, const ParametricOutline& line)
{
    ElementMesh mesh;
    mesh.positions = arc.points;
    mesh.positions.push_back(line.points.front());
    const uint32_t n = static_cast<uint32_t>(arc.points.size());
    for (uint32_t i = 0; i < n; ++i)
        mesh.triangle(i, (i + 1) % n, n);
    emitMesh(decoder, mesh);
}

bool singleSegmentOf(const ParametricOutline& outline, int32_t type)
{
    return outline.segments.size() == 1 && outline.segments[0].type == type && !outline.points.empty();
}

// The angles of a torus point in local coordinates.
Vec2 torusAngles(const Vec3& local, float major)
{
    return Vec2{std::atan2(local.z, local.x), std::atan2(local.y, std::sqrt(local.x * local.x + local.z * local.z) - major)};
}

Vec3 torusPoint(float u, float v, float minor, float major)
{
    const float ring = major + minor * std::cos(v);
    return Vec3{std::cos(u) * ring, minor * std::sin(v), std::sin(u) * ring};
}

// The change from `from` to `to` unwrapped into (-pi, pi]: -2 pi, 0 or 2 pi added to a wind.
float unwrapStep(float from, float to)
{
    if (to - from > kPi)
        return -kTwoPi;
    if (from - to > kPi)
        return kTwoPi;
    return 0.0f;
}

// A band around the axis covers one turn of angles from wherever its first circle starts; a
// window unrolls near 0 instead. Each window is moved by whole turns into the band's range, and
// one that lies across the band's seam is cut on both sides of it.
void wrapWindowsIntoBand(std::vector<std::vector<Vec2>>& loops)
{
    float bandMin = kFloatMax, bandMax = -kFloatMax;
    for (const Vec2& p : loops[0]) {
        bandMin = std::min(bandMin, p.x);
        bandMax = std::max(bandMax, p.x);
    }
    if (!(bandMax - bandMin > 0.0f) || !std::isfinite(bandMax - bandMin))
        return;
    const size_t windows = loops.size();
    for (size_t i = 1; i < windows; ++i) {
        std::vector<Vec2>& window = loops[i];
        if (window.empty())
            continue;
        float lo = kFloatMax, hi = -kFloatMax;
        for (const Vec2& p : window) {
            lo = std::min(lo, p.x);
            hi = std::max(hi, p.x);
        }
        if (!std::isfinite(hi - lo))
            continue;
        const float turns = std::floor(((lo + hi) * 0.5f - bandMin) / kTwoPi);
        if (turns != 0.0f) {
            for (Vec2& p : window)
                p.x -= turns * kTwoPi;
            lo -= turns * kTwoPi;
            hi -= turns * kTwoPi;
        }
        for (const float shift : {lo < bandMin ? kTwoPi : 0.0f, hi > bandMax ? -kTwoPi : 0.0f}) {
            if (shift == 0.0f)
                continue;
            std::vector<Vec2> copy = window;
            for (Vec2& p : copy)
                p.x += shift;
            loops.push_back(std::move(copy));
        }
    }
}

} // namespace

float unrollLoop(const ParametricOutline& loop, std::vector<Vec2>& out, const float toLocal[16], float startTurns)
{
    float turns = startTurns;
    const size_t n = loop.points.size();
    for (size_t i = 0; i < n; ++i) {
        const Vec3 p = transformPoint(toLocal, loop.points[i]);
        const Vec3 q = transformPoint(toLocal, loop.points[(i + 1) % n]);
        const float phi = std::atan2(p.x, p.y);
        const float phiNext = std::atan2(q.x, q.y);
        out.push_back(Vec2{turns + phi, p.z});
        if (static_cast<double>(phi) - phiNext > kPi)
            turns += kTwoPi;
        else if (static_cast<double>(phiNext) - phi > kPi)
            turns -= kTwoPi;
    }
    return turns;
}

float loopWindingAngle(const ParametricOutline& loop, const float toLocal[16])
{
    double sum = 0.0;
    const size_t n = loop.points.size();
    for (size_t i = 0; i < n; ++i) {
        const Vec3 p = transformPoint(toLocal, loop.points[i]);
        const Vec3 q = transformPoint(toLocal, loop.points[(i + 1) % n]);
        const double turn = static_cast<double>(p.x) * q.y - static_cast<double>(p.y) * q.x;
        // An edge in line with the axis either stays on one side of it or runs through it:
        // it does not go around the axis, so it adds nothing.
        if (turn == 0.0)
            continue;
        const double here = std::atan2(static_cast<double>(p.x), static_cast<double>(p.y));
        const double next = std::atan2(static_cast<double>(q.x), static_cast<double>(q.y));
        sum += next - here;
        if (turn > 0.0 && here < next)
            sum -= 2 * kPi;
        else if (turn <= 0.0 && next < here)
            sum += 2 * kPi;
    }
    return static_cast<float>(sum);
}

void buildCylindricalFace(ElementDecoder& decoder, const ElementRecord& record)
{
    PayloadReader reader = openPayload(decoder, record);
    const uint32_t id = reader.u32();
    const Vec3 origin = reader.vec3();
    const Vec3 axis = reader.vec3();
    const Vec3 reference = reader.vec3();
    if (!reader.ok())
        return;
    decoder.selectMaterial(id);
    std::vector<ParametricOutline> outlines;
    if (!faceOutlines(decoder, record, outlines) || outlines.size() < 2)
        return;
    const Vec3 side = cross(axis, reference);
    float frame[16], toLocal[16];
    frameMatrix(frame, reference, side, axis, origin);
    // A singular frame (axis along the reference, or either zero) has no unrolling.
    if (!invertMatrix4(toLocal, frame))
        return;

    std::vector<std::vector<Vec2>> loops(1);
    const float w0 = unrollLoop(outlines[0], loops[0], toLocal, 0.0f);
    size_t first = 1;
    if (std::fabs(w0) > kFullTurn) {
        const float w1 = loopWindingAngle(outlines[1], toLocal);
        if (std::fabs(w1) >= kFullTurn) {
            // A band between two circles: along the first and back along the second.
            if (w0 * w1 > 0.0f)
                std::reverse(outlines[1].points.begin(), outlines[1].points.end());
            unrollLoop(outlines[1], loops[0], toLocal, w0);
            first = 2;
        } else {
            if (outlines.size() == 2 && singleSegmentOf(outlines[0], 4) && singleSegmentOf(outlines[1], 3))
                emitArcFan(decoder, outlines[0], outlines[1]);
            return;
        }
    }
    for (size_t i = first; i < outlines.size(); ++i) {
        loops.emplace_back();
        unrollLoop(outlines[i], loops.back(), toLocal, 0.0f);
    }
    if (first == 2)
        wrapWindowsIntoBand(loops);
    const int32_t bands = decoder.subdivisions(5);
    const int32_t rows = loops.size() == 1 ? 1 : bands;
    Orvex::complexTess main;
    if (!tessellateOnGrid(loops, bands, rows, main))
        return;
    emitSurfaceCorners(decoder, main, [&](float t, float h, Vec3& position, Vec3& normal) {
        const float s = std::sin(t), c = std::cos(t);
        position = origin + s * reference + c * side + h * axis;
        normal = normalised(transposedLinear(toLocal, Vec3{s, c, 0.0f}));
    });
}

void appendTorusParameterPoints(std::vector<Vec2>& out, const ParametricOutline& outline, const float toLocal[16],
                                const TorusData& data, float wind[2])
{
    const size_t n = outline.points.size();
    for (size_t i = 0; i < n; ++i) {
        const Vec2 a = torusAngles(transformPoint(toLocal, outline.points[i]), data.major);
        const Vec2 b = torusAngles(transformPoint(toLocal, outline.points[(i + 1) % n]), data.major);
        out.push_back(Vec2{a.x + wind[0], a.y + wind[1]});
        wind[0] += unwrapStep(a.x, b.x);
        wind[1] += unwrapStep(a.y, b.y);
    }
}

bool torusFaceToParameterLoops(const float frame[16], const TorusData& data, std::vector<ParametricOutline>& outlines,
                               std::vector<std::vector<Vec2>>& out)
{
    // NaN passes every "bad radius" comparison: non-finite radii are refused first.
    if (!std::isfinite(data.minor) || !std::isfinite(data.major) || data.minor < 0.0f || data.major <= data.minor)
        return false;
    if (outlines.empty()) {
        out.push_back({{0.0f, 0.0f}, {kTwoPi, 0.0f}, {kTwoPi, kTwoPi}, {0.0f, kTwoPi}});
        return true;
    }
    float toLocal[16];
    if (!invertMatrix4(toLocal, frame))
        return false;
    std::vector<Vec2> joined;
    float wind[2] = {0.0f, 0.0f};
    appendTorusParameterPoints(joined, outlines[0], toLocal, data, wind);
    size_t next = 1;
    if (std::fabs(wind[1]) > kFullTurn) {
        // Around the tube: only a band with a second loop around it closes.
        if (outlines.size() < 2)
            return false;
        const ParametricOutline& second = outlines[1];
        float w2 = 0.0f;
        for (size_t i = 0; i < second.points.size(); ++i) {
            const float v = torusAngles(transformPoint(toLocal, second.points[i]), data.major).y;
            const float vNext = torusAngles(transformPoint(toLocal, second.points[(i + 1) % second.points.size()]), data.major).y;
            w2 += vNext - v + unwrapStep(v, vNext);
        }
        if (std::fabs(w2) < kFullTurn)
            return false;
        if (w2 * wind[1] > 0.0f)
            std::reverse(outlines[1].points.begin(), outlines[1].points.end());
        appendTorusParameterPoints(joined, outlines[1], toLocal, data, wind);
        next = 2;
    }
    out.push_back(std::move(joined));
    for (size_t i = next; i < outlines.size(); ++i) {
        float own[2] = {0.0f, 0.0f};
        out.emplace_back();
        appendTorusParameterPoints(out.back(), outlines[i], toLocal, data, own);
    }
    return true;
}

void buildTorusFace(ElementDecoder& decoder, const ElementRecord& record)
{
    PayloadReader reader = openPayload(decoder, record);
    const uint32_t id = reader.u32();
    TorusData data;
    data.centre = reader.vec3();
    data.axis = reader.vec3();
    data.direction = reader.vec3();
    data.minor = reader.real();
    data.major = reader.real();
    if (!reader.ok())
        return;
    decoder.selectMaterial(id);
    std::vector<ParametricOutline> outlines;
    if (!faceOutlines(decoder, record, outlines))
        return;
    const Vec3 side = cross(data.axis, data.direction);
    float frame[16], toLocal[16];
    frameMatrix(frame, side, data.axis, data.direction, data.centre);
    std::vector<std::vector<Vec2>> loops;
    if (!torusFaceToParameterLoops(frame, data, outlines, loops) || !invertMatrix4(toLocal, frame))
        return;
    const int32_t nu = decoder.subdivisions(15);
    const int32_t nv = std::max(6, static_cast<int32_t>(static_cast<float>(nu) * data.minor / data.major));
    Orvex::complexTess main;
    if (!tessellateOnGrid(loops, nu, nv, main))
        return;
    constexpr float kStep = 0.01f;
    emitSurfaceCorners(decoder, main, [&](float u, float v, Vec3& position, Vec3& normal) {
        const Vec3 l = torusPoint(u, v, data.minor, data.major);
        position = transformPoint(frame, l);
        const Vec3 du = torusPoint(u + kStep, v, data.minor, data.major) - l;
        const Vec3 dv = torusPoint(u, v + kStep, data.minor, data.major) - l;
        normal = normalised(transposedLinear(toLocal, cross(dv, du)));
    });
}

} // namespace Parametrics
