// Curve segments of parametric elements (lines, arcs, polylines, B-splines, groups), their
// sampling into outlines, and the small geometry routines the element builders share.
#include "Parametrics/ElementDecoder.h"
#include "Parametrics/ElementMath.h"
#include "Parametrics/PayloadReader.h"

#include <algorithm>
#include <cmath>

namespace Parametrics {

namespace {

constexpr float kTwoPi = 6.2831855f;
// Orders are stored in one byte.
constexpr int32_t kMaxOrder = 255;

} // namespace

// Raises the order from 1 to k, blending two neighbours of one level into each function of the
// next. values[r] belongs to control point span - k + 1 + r. With k 2, knots 0, 0, 1, 1, span 1
// and u 0.25 the result is 0.75 and 0.25. k must lie in 1 to kMaxOrder, and knots must be readable
// up to index span + k - 1.
void basisWindow(float u, int32_t k, const float* knots, int32_t span, float* values)
{
    float level[kMaxOrder + 1];
    float next[kMaxOrder + 1];
    level[0] = 1.0f;
    for (int32_t p = 2; p <= k; ++p) {
        for (int32_t r = 0; r < p; ++r) {
            const int32_t j = span - p + 1 + r;
            // Near the start of the knots the window reaches below control point 0; those slots
            // are zeroed, as j would index before the array.
            if (j < 0) {
                next[r] = 0.0f;
                continue;
            }
            float left = 0.0f, right = 0.0f;
            // The lower level has p - 1 entries and starts one control point later, so its slot r
            // - 1 is function j and its slot r is function j + 1. Hence the first slot has no left
            // part and the last no right part.
            if (r >= 1) {
                const float a = knots[j + p - 1] - knots[j];
                // Repeated knots make this width zero; the term then counts as zero instead of
                // dividing by it.
                if (a > 0.0f)
                    left = (u - knots[j]) / a * level[r - 1];
            }
            if (r <= p - 2) {
                const float b = knots[j + p] - knots[j + 1];
                if (b > 0.0f)
                    right = (knots[j + p] - u) / b * level[r];
            }
            next[r] = left + right;
        }
        for (int32_t r = 0; r < p; ++r)
            level[r] = next[r];
    }
    for (int32_t r = 0; r < k; ++r)
        values[r] = level[r];
}

namespace {

// Sum over the basis window of N(j) * P(j) for `width` floats per control point.
void weightedSum(float* out, int32_t width, float t, int32_t count, int32_t order, const float* points,
                 const float* knots)
{
    // Cleared before the checks, so a rejected count or order yields zeros rather than stale
    // values.
    for (int32_t c = 0; c < width; ++c)
        out[c] = 0.0f;
    // Two points are blended linearly with t as a fraction from 0 to 1. Order and knots go unread
    // here, which is why sampleCurve switches to that range for two points.
    if (count == 2) {
        for (int32_t c = 0; c < width; ++c)
            out[c] = (1.0f - t) * points[c] + t * points[width + c];
        return;
    }
    if (count <= 0 || order < 1 || order > count || order > kMaxOrder)
        return;
    const int32_t span = findSpan(t, count, knots);
    float basis[kMaxOrder];
    basisWindow(t, order, knots, span, basis);
    for (int32_t r = 0; r < order; ++r) {
        const int32_t j = span - order + 1 + r;
        // The negated comparison skips a NaN weight as well as zero and negative ones.
        if (j < 0 || !(basis[r] > 0.0f))
            continue;
        for (int32_t c = 0; c < width; ++c)
            out[c] += basis[r] * points[j * width + c];
    }
}

// Adds one segment's points, then the entry that describes them. Points are pushed after the
// payload has been accepted, so a false return leaves the outline as it was.
bool appendSegment(const ElementDecoder& decoder, const SegmentRef& segment, ParametricOutline& outline)
{
    const int32_t first = static_cast<int32_t>(outline.points.size());
    PayloadReader reader(segment.data, segment.bytes);
    switch (segment.type) {
    case 3: {
        const Vec3 a = reader.vec3();
        const Vec3 b = reader.vec3();
        if (!reader.ok())
            return false;
        outline.points.push_back(a);
        outline.points.push_back(b);
        break;
    }
    case 4: {
        std::vector<float> values;
        // The values themselves go unused: this read only establishes that twelve floats are
        // present, because sampleEllipticArc copies 48 bytes and takes no length.
        if (!reader.reals(12, values))
            return false;
        sampleEllipticArc(segment.data, outline.points, decoder.subdivisions(4));
        break;
    }
    case 7: {
        const uint32_t count = reader.u32();
        std::vector<float> coordinates;
        // Widened before multiplying: a count of 1431655766 times 3 would wrap to 2 in 32 bits,
        // and the loop below would run far past the coordinates.
        if (!reader.reals(static_cast<uint64_t>(count) * 3, coordinates))
            return false;
        outline.points.reserve(outline.points.size() + count);
        for (uint32_t i = 0; i < count; ++i)
            outline.points.push_back(Vec3{coordinates[i * 3], coordinates[i * 3 + 1], coordinates[i * 3 + 2]});
        break;
    }
    case 11:
    case 21:
        if (!sampleCurve(outline.points, segment.data, segment.bytes, decoder.subdivisions(21)))
            return false;
        break;
    // Other kinds add neither points nor an entry, and do not fail the outline.
    default:
        return true;
    }
    const int32_t curved = segment.type == 3 || segment.type == 7 ? 0 : 1;
    // The range is half open: a line added to an outline of 5 points gets first 5 and end 7.
    outline.segments.push_back(
        OutlineSegment{segment.type, curved, first, static_cast<int32_t>(outline.points.size())});
    return true;
}

} // namespace

// Finds the last of the first n knots that is not above u, scanning them all. Stopping at n keeps
// the span on a real control point at the curve's end: with knots 0, 0, 0, 1, 1, 1 and n 3, u 1
// gives span 2, not 5. A u below the first knot gives 0.
int32_t findSpan(float u, int32_t n, const float* knots)
{
    int32_t span = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (knots[i] <= u)
            span = i;
    }
    return span;
}

// Computes the whole window and picks function i from it; a function outside the window is zero at
// u. span must be the findSpan result for the same u and knots.
float basisValue(float u, int32_t i, int32_t k, const float* knots, int32_t span)
{
    if (k < 1 || k > kMaxOrder || i > span || i < span - k + 1)
        return 0.0f;
    float basis[kMaxOrder];
    basisWindow(u, k, knots, span, basis);
    return basis[i - (span - k + 1)];
}

void evaluateCurvePoint(float out[3], float t, int32_t count, int32_t order, const float* controlPoints,
                        const float* knots)
{
    weightedSum(out, 3, t, count, order, controlPoints, knots);
}

// The fourth component is summed like the other three; nothing is divided by it.
void evaluateCurvePoint4(float out[4], float t, int32_t count, int32_t order, const float* controlPoints,
                         const float* knots)
{
    weightedSum(out, 4, t, count, order, controlPoints, knots);
}

// P holds x, y, z and weight per control point, with the position not premultiplied by the weight.
// The result is the weighted mean of the positions, and stays zero when n or k is out of range.
void evaluateRationalCurvePoint(Vec3& out, float u, int32_t n, int32_t k, const float* P, const float* knots)
{
    out = Vec3{};
    // The weights P[3] and P[7] are not read: positive weights would change the spacing along the
    // straight line, not its shape.
    if (n == 2) {
        out = Vec3{(1.0f - u) * P[0] + u * P[4], (1.0f - u) * P[1] + u * P[5], (1.0f - u) * P[2] + u * P[6]};
        return;
    }
    if (n <= 0 || n > kMaxRationalControlPoints || k < 1 || k > n || k > kMaxOrder)
        return;
    const int32_t span = findSpan(u, n, knots);
    float basis[kMaxOrder];
    basisWindow(u, k, knots, span, basis);
    float sum = 0.0f;
    for (int32_t r = 0; r < k; ++r) {
        const int32_t j = span - k + 1 + r;
        // Each basis value is multiplied by its point's weight in place, and the sum becomes the
        // common divisor. Basis 0.5, 0.5 with weights 1, 3 gives 0.5, 1.5 and sum 2, so the final
        // shares are 0.25 and 0.75.
        basis[r] = j < 0 ? 0.0f : basis[r] * P[j * 4 + 3];
        sum += basis[r];
    }
    // A zero sum would divide by zero; the products are then used unscaled.
    const float inverse = sum == 0.0f ? 1.0f : 1.0f / sum;
    for (int32_t r = 0; r < k; ++r) {
        const int32_t j = span - k + 1 + r;
        if (j < 0)
            continue;
        const float weight = basis[r] * inverse;
        out.x += weight * P[j * 4];
        out.y += weight * P[j * 4 + 1];
        out.z += weight * P[j * 4 + 2];
    }
}

// Decodes a spline and appends count evenly spaced samples, both ends included. The payload holds
// the control point count n, the knot count m, a rational flag and the order k, then the control
// points and the knots. Nothing is appended on a false return.
bool sampleCurve(std::vector<Vec3>& out, const uint8_t* data, uint64_t bytes, int32_t count)
{
    PayloadReader reader(data, bytes);
    const uint32_t n = reader.u32();
    const uint32_t m = reader.u32();
    reader.take(4);
    const bool rational = reader.u8() != 0;
    const uint32_t k = reader.u8();
    reader.take(2);
    // An order outside [1, n] or fewer than n + k knots would read past the knot vector.
    if (!reader.ok() || k < 1 || k > n || static_cast<uint64_t>(m) < static_cast<uint64_t>(n) + k)
        return false;
    if (rational && n > static_cast<uint32_t>(kMaxRationalControlPoints))
        return false;
    const uint64_t stride = rational ? 4 : 3;
    std::vector<float> points, knots;
    if (!reader.reals(static_cast<uint64_t>(n) * stride, points) || !reader.reals(m, knots))
        return false;

    // The last k knots only close the curve, so the range ends at the first of them. With n 4, k 4
    // and m 8 that is knots[4]. The check on m above keeps the index at n or higher.
    float uMin = knots[0], uMax = knots[m - k];
    // The evaluators treat two points as a plain blend over 0 to 1, whatever the knots say, and a
    // straight line needs no samples between its ends.
    if (n == 2) {
        uMin = 0.0f;
        uMax = 1.0f;
        count = 2;
    }
    // One sample would make the divisor count - 1 below zero.
    count = std::max(count, 2);
    out.reserve(out.size() + static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const float u = uMin + (uMax - uMin) * static_cast<float>(i) / static_cast<float>(count - 1);
        Vec3 point;
        if (rational) {
            evaluateRationalCurvePoint(point, u, static_cast<int32_t>(n), static_cast<int32_t>(k), points.data(),
                                       knots.data());
        } else {
            float xyz[3];
            evaluateCurvePoint(xyz, u, static_cast<int32_t>(n), static_cast<int32_t>(k), points.data(), knots.data());
            point = Vec3{xyz[0], xyz[1], xyz[2]};
        }
        out.push_back(point);
    }
    return true;
}

// Reads centre, normal, major axis, axis ratio, start and end angle in radians. data must hold 48
// bytes. Returns whether the arc is a full turn.
bool sampleEllipticArc(const uint8_t* data, std::vector<Vec3>& out, int32_t count)
{
    float v[12];
    std::memcpy(v, data, sizeof v);
    const Vec3 centre{v[0], v[1], v[2]};
    Vec3 normal{v[3], v[4], v[5]};
    Vec3 major{v[6], v[7], v[8]};
    const float ratio = v[9], start = v[10];
    float end = v[11];
    // The length of the major axis is the radius, so it has to be taken before the axis is
    // normalised.
    const float radius = std::sqrt(major.x * major.x + major.y * major.y + major.z * major.z);
    normal = normalised(normal);
    major = normalised(major);
    const Vec3 minor = cross(normal, major);
    count = std::max(count, 2);
    int32_t points = count + 1;
    // An end below the start means the arc passes the zero angle. From 5 to 1 the end becomes
    // about 7.283 and the sweep 2.283. This case takes count points, the plain one count + 1.
    if (end < start) {
        end += kTwoPi;
        points = count;
    }
    const float sweep = end - start;
    out.reserve(out.size() + static_cast<size_t>(points));
    for (int32_t i = 0; i < points; ++i) {
        const float t = start + sweep * static_cast<float>(i) / static_cast<float>(points - 1);
        const float c = static_cast<float>(std::cos(static_cast<double>(t)));
        const float s = static_cast<float>(std::sin(static_cast<double>(t)));
        out.push_back(Vec3{centre.x + radius * (c * major.x + ratio * s * minor.x),
                           centre.y + radius * (c * major.y + ratio * s * minor.y),
                           centre.z + radius * (c * major.z + ratio * s * minor.z)});
    }
    // Slightly less than a full turn, so that rounding in the stored angles does not make a closed
    // ellipse look open.
    return sweep >= 6.28f;
}

// Walks the records from first to end and lists the curve segments in order, without parsing their
// payloads. Links lead from record to record; kinds not handled here are stepped over by their
// link.
bool collectLoopSegments(const ElementDecoder& decoder, uint64_t first, uint64_t end, std::vector<SegmentRef>& out)
{
    // Room for a loop's usual few segments at once: at most one per record, capped, as the
    // records between may be many more than the segments.
    constexpr uint64_t kUsualSegments = 64;
    out.reserve(out.size() + static_cast<size_t>(std::min(end > first ? (end - first) / ElementDecoder::kRecordSize : 0,
                                                          kUsualSegments)));
    uint64_t position = first;
    while (position < end) {
        ElementRecord record;
        if (!decoder.readRecord(position, record) || end - position < ElementDecoder::kRecordSize)
            return false;
        uint64_t next = record.link;
        switch (record.kind) {
        case 3:
        case 4:
        case 7:
        case 11:
        case 21: {
            const uint64_t bytes = decoder.bytesFrom(record.payloadOffset);
            out.push_back(SegmentRef{record.kind, decoder.payload(record.payloadOffset, bytes), bytes});
            break;
        }
        // Moves on by one record instead of following the link, so the records directly behind
        // this one are visited too.
        case 8:
            next = position + ElementDecoder::kRecordSize;
            break;
        default:
            break;
        }
        // A link backwards or out of the parent's subtree would loop or read another element.
        if (next <= position || next > end)
            return false;
        position = next;
    }
    // Steps past end were refused above, so this fails only when first already lies beyond end. An
    // empty range succeeds with no segments.
    return position == end;
}

// Appends the segments in list order. After a false return out may hold the segments that came
// before the failure.
bool buildOutline(const ElementDecoder& decoder, const std::vector<SegmentRef>& segments, ParametricOutline& out)
{
    // An entry per segment and a line's two points each: room made once, not doubled segment by
    // segment. Both are bounded by the records the loop holds.
    out.segments.reserve(out.segments.size() + segments.size());
    out.points.reserve(out.points.size() + 2 * segments.size());
    for (const SegmentRef& segment : segments) {
        // Past what one element may emit, further sampling (records may share one heavy spline)
        // would only be thrown away.
        if (!appendSegment(decoder, segment, out) || out.points.size() > ElementDecoder::kMaxElementVertices)
            return false;
    }
    return true;
}

bool buildOutlineFromEntries(const ElementDecoder& decoder, uint64_t first, uint64_t end, ParametricOutline& out)
{
    std::vector<SegmentRef> segments;
    return collectLoopSegments(decoder, first, end, segments) && buildOutline(decoder, segments, out);
}

// Builds one outline per loop, in the same order. On failure outlines keeps what was built so far,
// including the loop that failed.
bool buildOutlines(const ElementDecoder& decoder, const std::vector<std::vector<SegmentRef>>& loops,
                   std::vector<ParametricOutline>& outlines)
{
    outlines.reserve(outlines.size() + loops.size());
    size_t points = 0;
    for (const std::vector<SegmentRef>& loop : loops) {
        outlines.emplace_back();
        if (!buildOutline(decoder, loop, outlines.back()))
            return false;
        points += outlines.back().points.size();
        // buildOutline limits a single loop; this limits the sum, as many loops below the limit
        // could exceed it together.
        if (points > ElementDecoder::kMaxElementVertices)
            return false;
    }
    return true;
}

// Sums the unnormalised face normals at each corner. A cross product is twice as long as its
// triangle's area, so large triangles weigh more than small ones.
void computeVertexNormals(const std::vector<Vec3>& positions, const std::vector<uint32_t>& triangleIndices,
                          std::vector<Vec3>& normals)
{
    const size_t count = positions.size();
    normals.assign(count, Vec3{});
    const Vec3* p = positions.data();
    Vec3* sums = normals.data();
    const uint32_t* corners = triangleIndices.data();
    // Drops a trailing incomplete triangle: 8 indices are read as 6.
    const size_t end = triangleIndices.size() / 3 * 3;
    for (size_t t = 0; t < end; t += 3) {
        const uint32_t i0 = corners[t], i1 = corners[t + 1], i2 = corners[t + 2];
        if (i0 >= count || i1 >= count || i2 >= count)
            continue;
        const Vec3 face = cross(p[i1] - p[i0], p[i2] - p[i0]);
        sums[i0] = sums[i0] + face;
        sums[i1] = sums[i1] + face;
        sums[i2] = sums[i2] + face;
    }
    for (size_t i = 0; i < count; ++i)
        sums[i] = normalised(sums[i]);
}

// Sums the cross products of a triangle fan around the first point; in a concave polygon the
// reversed triangles cancel out. A unit square counterclockwise in x and y sums to (0, 0, 2) and
// gives (0, 0, 1). out is left untouched for fewer than three points or a zero sum, so callers
// must set it beforehand.
void polygonNormal(const std::vector<Vec3>& points, Vec3& out)
{
    if (points.size() < 3)
        return;
    Vec3 sum{};
    for (size_t k = 2; k < points.size(); ++k) {
        sum = sum + cross(points[k - 1] - points[0], points[k] - points[0]);
    }
    const float squared = sum.x * sum.x + sum.y * sum.y + sum.z * sum.z;
    if (squared == 0.0f)
        return;
    const float length = std::sqrt(squared);
    if (length == 0.0f)
        return;
    out = Vec3{sum.x / length, sum.y / length, sum.z / length};
}

// Compares absolute fan areas, so winding does not matter: areas 4 and -9 give index 1. Equal
// areas keep the earlier loop. An empty list also returns 0, which is then no valid index.
size_t largestLoopIndex(const std::vector<std::vector<Foundation::Vector2<float>>>& loops)
{
    size_t best = 0;
    // Below any absolute area, so even a loop with area 0 can be chosen.
    float bestArea = -1.0f;
    for (size_t l = 0; l < loops.size(); ++l) {
        const auto& q = loops[l];
        float area = 0.0f;
        for (size_t i = 1; i + 1 < q.size(); ++i)
            area += 0.5f * ((q[i].x - q[0].x) * (q[i + 1].y - q[0].y) - (q[i].y - q[0].y) * (q[i + 1].x - q[0].x));
        if (std::fabs(area) > bestArea) {
            bestArea = std::fabs(area);
            best = l;
        }
    }
    return best;
}

namespace {

// The 3x3 minor of m without row `row` and column `column`.
float minor3(const float m[16], int row, int column)
{
    float s[9];
    int n = 0;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (r != row && c != column)
                s[n++] = m[r * 4 + c];
        }
    }
    return s[0] * (s[4] * s[8] - s[5] * s[7]) - s[1] * (s[3] * s[8] - s[5] * s[6]) + s[2] * (s[3] * s[7] - s[4] * s[6]);
}

} // namespace

// Expands along the first row with alternating signs.
float determinant4(const float m[16])
{
    float d = 0.0f;
    for (int c = 0; c < 4; ++c)
        d += (c % 2 == 0 ? 1.0f : -1.0f) * m[c] * minor3(m, 0, c);
    return d;
}

// Divides the transposed cofactors by the determinant. out is cleared before m is read, so the two
// must not overlap.
bool invertMatrix4(float out[16], const float m[16])
{
    // A singular frame must not leave its caller reading whatever the matrix held.
    for (int i = 0; i < 16; ++i)
        out[i] = 0.0f;
    const float d = determinant4(m);
    if (d == 0.0f || !std::isfinite(d))
        return false;
    // A tiny determinant passes the zero test but can still overflow here: 1e-40 has no finite
    // float reciprocal.
    const float inverse = 1.0f / d;
    if (!std::isfinite(inverse))
        return false;
    float result[16];
    // The cofactor of row r, column c is stored at row c, column r; that swap is the transpose the
    // inverse needs.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            result[c * 4 + r] = ((r + c) % 2 == 0 ? 1.0f : -1.0f) * minor3(m, r, c) * inverse;
    }
    for (int i = 0; i < 16; ++i)
        out[i] = result[i];
    return true;
}

} // namespace Parametrics
