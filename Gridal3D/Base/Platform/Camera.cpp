// Per-frame camera update, frustum construction, culling and window/world conversions.
#include "Platform/Camera.h"

#include <cmath>

namespace Platform {

namespace {

// The largest single-precision value, the starting extent of the world boxes.
const double kHuge = 3.4028234663852886e38;

void resetBox(double box[6])
{
    box[0] = box[1] = box[2] = kHuge;
    box[3] = box[4] = box[5] = -kHuge;
}

void growBox(double box[6], double x, double y, double z)
{
    if (x < box[0]) box[0] = x;
    if (y < box[1]) box[1] = y;
    if (z < box[2]) box[2] = z;
    if (x > box[3]) box[3] = x;
    if (y > box[4]) box[4] = y;
    if (z > box[5]) box[5] = z;
}

bool boxesOverlap(const double a[6], const double b[6])
{
    return a[3] > b[0] && a[0] < b[3] && a[4] > b[1] && a[1] < b[4] && a[5] > b[2] && a[2] < b[5];
}

Vector3 cornerOf(const Camera::Frustum& f, int i)
{
    return {f.corners[i][0], f.corners[i][1], f.corners[i][2]};
}

void setCorner(Camera::Frustum& f, int i, const Vector3& p)
{
    f.corners[i][0] = p.x;
    f.corners[i][1] = p.y;
    f.corners[i][2] = p.z;
}

// Plane through p with normal normalise(u x v).
void setPlane(double plane[4], const Vector3& u, const Vector3& v, const Vector3& p)
{
    const Vector3 n = Foundation::normalize(Foundation::cross(u, v));
    plane[0] = n.x;
    plane[1] = n.y;
    plane[2] = n.z;
    plane[3] = -Foundation::dot(n, p);
}

} // namespace

Camera::Camera()
    : eye{0, 0, 1}
    , target{0, 0, 0}
    , up{0, 1, 0}
    , fieldOfView(45.0)
    , nearPlane(static_cast<double>(0.1f))
    , farPlane(1.0e9)
    , horizontalFieldOfView(45.0)
    , aspect(1.0)
    , pixelSize(1.0)
{
}

void Camera::update()
{
    Matrix4::multiply(viewProjectionMatrix, projectionMatrix, viewMatrix);
    // A singular product keeps the previous inverse (invert leaves its output alone).
    Matrix4::invert(inverseViewProjectionMatrix, viewProjectionMatrix);

    if (isOrthographic()) {
        pixelSize = 1.0;
        resetBox(orthoBox);
        for (int i = 0; i < 8; ++i) {
            const double clip[4] = {(i & 4) ? 1.0 : -1.0, (i & 2) ? 1.0 : -1.0, (i & 1) ? 1.0 : -1.0, 1.0};
            double world[4];
            Matrix4::transform(world, inverseViewProjectionMatrix, clip);
            growBox(orthoBox, world[0], world[1], world[2]);
        }
    } else {
        Matrix4 inverseProjection;
        if (Matrix4::invert(inverseProjection, projectionMatrix) != 0.0) {
            double sum = 0.0;
            for (int c = 0; c < 3; ++c)
                for (int r = 0; r < 3; ++r)
                    sum += inverseProjection.at(r, c) * inverseProjection.at(r, c);
            const double s = std::sqrt(sum);
            const double w = viewportWidth;
            const double h = viewportHeight;
            const double halfDiagonal = std::sqrt(w * w + h * h) * 0.5;
            pixelSize = s / halfDiagonal;
        }
        computeFrustum(frustum, eye, target, up, nearPlane, farPlane, fieldOfView, aspect);
    }
    flags |= updatedOnce;
}

void Camera::setMatrices(const double projection[16], const double view[16], bool orthographicView)
{
    if (orthographicView)
        flags |= orthographic;
    else
        flags &= ~orthographic;
    for (int i = 0; i < 16; ++i) {
        viewMatrix.m[i] = view[i];
        projectionMatrix.m[i] = projection[i];
    }
    Matrix4 inverseView;
    if (Matrix4::invert(inverseView, viewMatrix) != 0.0) {
        const double* v = inverseView.m;
        eye = {v[12], v[13], v[14]};
        up = {v[4], v[5], v[6]};
        target = {v[12] - v[8], v[13] - v[9], v[14] - v[10]};
    }
    const double* p = projection;
    if (orthographicView) {
        nearPlane = (p[14] + 1.0) / p[10];
        farPlane = -(1.0 - p[14]) / p[10];
        orthoSize[0] = std::fabs(2.0 / p[0]);
        orthoSize[1] = std::fabs(2.0 / p[5]);
        update();
    } else {
        nearPlane = p[14] / (p[10] - 1.0);
        farPlane = p[14] / (p[10] + 1.0);
    }
}

void Camera::computeFrustum(Frustum& f, const Vector3& eye, const Vector3& target, const Vector3& up,
                            double nearDistance, double farDistance, double fieldOfView, double aspect)
{
    const double t = std::tan(fieldOfView * 0.5 * M_PI / 180.0);
    const Vector3 back = Foundation::normalize(eye - target);
    const Vector3 rawSide = Foundation::cross(up, back);
    const Vector3 side = Foundation::normalize(rawSide);
    const Vector3 trueUp = Foundation::normalize(Foundation::cross(back, rawSide));

    const Vector3 cn = eye - back * nearDistance;
    const double hn = t * nearDistance;
    const double wn = aspect * hn;
    const Vector3 cf = eye - back * farDistance;
    const double hf = t * farDistance;
    const double wf = aspect * hf;

    setCorner(f, 0, cn + trueUp * hn - side * wn);
    setCorner(f, 1, cn + trueUp * hn + side * wn);
    setCorner(f, 2, cn - trueUp * hn + side * wn);
    setCorner(f, 3, cn - trueUp * hn - side * wn);
    setCorner(f, 4, cf + trueUp * hf - side * wf);
    setCorner(f, 5, cf + trueUp * hf + side * wf);
    setCorner(f, 6, cf - trueUp * hf + side * wf);
    setCorner(f, 7, cf - trueUp * hf - side * wf);

    resetBox(f.viewBox);
    for (int i = 0; i < 8; ++i)
        growBox(f.viewBox, f.corners[i][0], f.corners[i][1], f.corners[i][2]);

    const Vector3 ntl = cornerOf(f, 0), ntr = cornerOf(f, 1), nbr = cornerOf(f, 2), nbl = cornerOf(f, 3);
    const Vector3 ftl = cornerOf(f, 4), ftr = cornerOf(f, 5), fbr = cornerOf(f, 6), fbl = cornerOf(f, 7);
    setPlane(f.planes[Left], nbl - ntl, fbl - ntl, ntl);
    setPlane(f.planes[Right], ntr - nbr, fbr - nbr, nbr);
    setPlane(f.planes[Top], ntl - ntr, ftl - ntr, ntr);
    setPlane(f.planes[Bottom], nbr - nbl, fbr - nbl, nbl);
    setPlane(f.planes[Near], ntr - ntl, nbr - ntl, ntl);
    setPlane(f.planes[Far], ftl - ftr, fbl - ftr, ftr);
}

bool Camera::isBoxVisible(const double box[6]) const
{
    if (isOrthographic())
        return boxesOverlap(box, orthoBox);
    // The cheap overlap test rejects most boxes before the plane tests.
    if (!boxesOverlap(box, frustum.viewBox))
        return false;
    for (int p = 0; p < 6; ++p) {
        const double* plane = frustum.planes[p];
        const double x = plane[0] > 0 ? box[3] : box[0];
        const double y = plane[1] > 0 ? box[4] : box[1];
        const double z = plane[2] > 0 ? box[5] : box[2];
        if (!(plane[0] * x + plane[1] * y + plane[2] * z + plane[3] > 0))
            return false;
    }
    return true;
}

void Camera::unproject(Vector3& point) const
{
    const double clip[4] = {
        (point.x - viewportX) / viewportWidth * 2.0 - 1.0,
        (point.y - viewportY) / viewportHeight * 2.0 - 1.0,
        point.z * 2.0 - 1.0,
        1.0,
    };
    double world[4];
    Matrix4::transform(world, inverseViewProjectionMatrix, clip);
    if (world[3] == 0.0)
        return;
    point = {world[0] / world[3], world[1] / world[3], world[2] / world[3]};
}

void Camera::worldToScreen(Vector3& point) const
{
    const double in[4] = {point.x, point.y, point.z, 1.0};
    double e[4];
    double c[4];
    Matrix4::transform(e, viewMatrix, in);
    Matrix4::transform(c, projectionMatrix, e);
    if (c[3] == 0.0)
        return;
    point.x = (c[0] / c[3] * 0.5 + 0.5) * viewportWidth + viewportX;
    point.y = (c[1] / c[3] * 0.5 + 0.5) * viewportHeight + viewportY;
    point.z = c[2] / c[3] * 0.5 + 0.5;
}

bool Camera::boxOnViewport(const Matrix4& toClip, const double boxMin[3], const double boxMax[3], double width,
                           double height, double out[4])
{
    for (int corner = 0; corner < 8; ++corner) {
        const double in[4] = {(corner & 4) ? boxMax[0] : boxMin[0], (corner & 2) ? boxMax[1] : boxMin[1],
                              (corner & 1) ? boxMax[2] : boxMin[2], 1.0};
        double clip[4];
        Matrix4::transform(clip, toClip, in);
        if (!(clip[3] > 0.0))
            return false;
        const double x = (clip[0] / clip[3] * 0.5 + 0.5) * width;
        const double y = (clip[1] / clip[3] * 0.5 + 0.5) * height;
        if (!std::isfinite(x) || !std::isfinite(y))
            return false;
        out[0] = corner == 0 ? x : std::fmin(out[0], x);
        out[1] = corner == 0 ? y : std::fmin(out[1], y);
        out[2] = corner == 0 ? x : std::fmax(out[2], x);
        out[3] = corner == 0 ? y : std::fmax(out[3], y);
    }
    return true;
}

} // namespace Platform
