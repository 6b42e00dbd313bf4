// The corner frames of an oblique photograph and the image-ground mapping built on them.
#include "Blom/ObliqueEntry.h"

#include <cmath>

namespace Blom {

namespace {

// Maps between photograph pixels and ground through four corner frames, each pairing a corner and
// its two edges on the ground with the same corner and edges in the unit image square. compute
// must succeed first, since it fills the bounds, scales, frames and hash the other methods read.
// imageToGround blends all frames, while groundToImage uses the nearest solvable one, so the two
// are exact inverses, up to rounding, only where the frames agree, as in a parallelogram.
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kBig = 3.4028234663852886e38;

double dot(const Foundation::Vector2d& a, const Foundation::Vector2d& b)
{
    return a.x * b.x + a.y * b.y;
}

Foundation::Vector2d minus(const Foundation::Vector2d& a, const Foundation::Vector2d& b)
{
    return {a.x - b.x, a.y - b.y};
}

// Solves d = alpha * e1 + beta * e2 by the normal equations; false for parallel edges.
bool solve(const Foundation::Vector2d& d, const Foundation::Vector2d& e1, const Foundation::Vector2d& e2,
           double& alpha, double& beta)
{
    const double a = dot(e1, e1);
    const double b = dot(e1, e2);
    const double c = dot(e2, e2);
    const double p1 = dot(d, e1);
    const double p2 = dot(d, e2);
    // Zero for parallel or zero-length edges. With e1 (2, 0), e2 (1, 1) and d (3, 1): det = 4 * 2
    // - 2 * 2 = 4, alpha = (12 - 8) / 4 = 1 and beta = (16 - 12) / 4 = 1.
    const double det = a * c - b * b;
    if (!(det != 0.0) || !std::isfinite(det))
        return false;
    alpha = (c * p1 - b * p2) / det;
    beta = (a * p2 - b * p1) / det;
    return true;
}

} // namespace

uint32_t ObliqueEntry::crc16(const std::string& bytes)
{
    // Bitwise CRC-16 with the reflected polynomial 0xA001, starting from 0: "123456789" gives
    // 0xBB3D, an empty string 0.
    uint32_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    }
    return crc & 0xFFFFu;
}

bool ObliqueEntry::compute()
{
    minX = minY = kBig;
    maxX = maxY = -kBig;
    for (const Foundation::Vector2d* p : {&ul, &ur, &ll, &lr}) {
        minX = std::fmin(minX, p->x);
        maxX = std::fmax(maxX, p->x);
        minY = std::fmin(minY, p->y);
        maxY = std::fmax(maxY, p->y);
    }
    // A footprint without width or height divides by zero here; the checks below then return
    // false, and the caller must discard the entry.
    colsPerUnit = imageCols / (maxX - minX);
    rowsPerUnit = imageRows / (maxY - minY);

    // World and image edges of a frame must run along the same sides. Frame 2 starts at the lower
    // right, image (1, 1), and its first edge leads to the lower left, image direction (-1, 0).
    frames[0] = {ul, minus(ur, ul), minus(ll, ul), {0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}};
    frames[1] = {ll, minus(ul, ll), minus(lr, ll), {0.0, 1.0}, {0.0, -1.0}, {1.0, 0.0}};
    frames[2] = {lr, minus(ll, lr), minus(ur, lr), {1.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}};
    frames[3] = {ur, minus(lr, ur), minus(ul, ur), {1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}};
    idHash = crc16(id);

    const double values[] = {imageCols, imageRows, ul.x, ul.y, ur.x, ur.y, ll.x, ll.y, lr.x, lr.y};
    // Needed besides the bounds test, because fmin and fmax pass over a NaN corner and leave
    // plausible bounds.
    for (double v : values) {
        if (!std::isfinite(v))
            return false;
    }
    if (!(imageCols > 0.0 && imageRows > 0.0 && maxX > minX && maxY > minY))
        return false;
    // At least one corner must span a frame, or no ground position has an image position.
    bool anyFrame = false;
    for (const CornerFrame& f : frames) {
        double alpha = 0.0, beta = 0.0;
        // Only the determinant matters here, so a zero vector serves as the position.
        anyFrame = anyFrame || solve({0.0, 0.0}, f.worldEdge1, f.worldEdge2, alpha, beta);
    }
    return anyFrame;
}

bool ObliqueEntry::contains(double x, double y) const
{
    // Tests the bounding box, edges included, so a position near a corner of the box may lie
    // outside a slanted photograph. NaN gives false.
    return minX <= x && x <= maxX && minY <= y && y <= maxY;
}

Foundation::Vector2d ObliqueEntry::imageToGround(double px, double py) const
{
    const Foundation::Vector2d uv{px / imageCols, py / imageRows};
    double sumX = 0.0, sumY = 0.0, weightX = 0.0, weightY = 0.0;
    for (const CornerFrame& f : frames) {
        double alpha = 0.0, beta = 0.0;
        if (!solve(minus(uv, f.imageOrigin), f.imageEdge1, f.imageEdge2, alpha, beta))
            continue;
        const double gx = f.worldOrigin.x + alpha * f.worldEdge1.x + beta * f.worldEdge2.x;
        const double gy = f.worldOrigin.y + alpha * f.worldEdge1.y + beta * f.worldEdge2.y;
        // A frame weighs less the farther the point lies along its edges. In the image centre
        // every weight is 0.5 and the result is the plain average; at a corner the frames that
        // still count agree on that corner's position.
        const double wx = 1.0 - std::fabs(alpha);
        const double wy = 1.0 - std::fabs(beta);
        if (wx > kEpsilon || wy > kEpsilon) {
            sumX += wx * gx;
            sumY += wy * gy;
            weightX += wx;
            weightY += wy;
        }
    }
    // Far outside the photograph no frame may count; frame 0's affine map then extrapolates.
    if (!(weightX != 0.0) || !(weightY != 0.0)) {
        const CornerFrame& f = frames[0];
        return {f.worldOrigin.x + uv.x * f.worldEdge1.x + uv.y * f.worldEdge2.x,
                f.worldOrigin.y + uv.x * f.worldEdge1.y + uv.y * f.worldEdge2.y};
    }
    return {sumX / weightX, sumY / weightY};
}

Foundation::Vector2d ObliqueEntry::groundToImage(double x, double y) const
{
    Foundation::Vector2d best{0.0, 0.0};
    double bestDistance = INFINITY;
    for (const CornerFrame& f : frames) {
        const Foundation::Vector2d d = minus({x, y}, f.worldOrigin);
        const double distance = dot(d, d);
        // Squared distances suffice for comparing. On a tie the earlier frame stays.
        if (!(distance < bestDistance))
            continue;
        double alpha = 0.0, beta = 0.0;
        // A degenerate frame gives no candidate; the next nearest one answers.
        if (!solve(d, f.worldEdge1, f.worldEdge2, alpha, beta))
            continue;
        bestDistance = distance;
        // From frame 2 with alpha 0.25 and beta 0.5, an image of 4000 by 3000 gives ((1 - 0.25) *
        // 4000, (1 - 0.5) * 3000) = (3000, 1500).
        best = {(f.imageOrigin.x + alpha * f.imageEdge1.x + beta * f.imageEdge2.x) * imageCols,
                (f.imageOrigin.y + alpha * f.imageEdge1.y + beta * f.imageEdge2.y) * imageRows};
    }
    return best;
}

} // namespace Blom
