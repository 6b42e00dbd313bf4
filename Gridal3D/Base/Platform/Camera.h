// The camera record every view is described with: inputs (eye, matrices, viewport) and
// the derived data each frame reads (products, inverse, frustum, world boxes).
#pragma once
#include <cstdint>

#include "Platform/Matrix4.h"
#include "Platform/Vector3.h"

namespace Platform {

class Camera {
public:
    // Flag bits.
    static constexpr uint32_t orthographic = 1u;
    static constexpr uint32_t updatedOnce = 4u;

    // Plane indices and the frustum record computeFrustum fills.
    enum Plane { Left = 0, Right, Top, Bottom, Near, Far };
    struct Frustum {
        // (nx, ny, nz, d); normals point inwards: p is inside when n . p + d > 0.
        double planes[6][4] = {};
        // Near top-left, top-right, bottom-right, bottom-left, then the far ones likewise.
        double corners[8][3] = {};
        // Bounding box of the corners: min x, y, z, max x, y, z.
        double viewBox[6] = {};
    };

    // The defaults of a new view: eye (0, 0, 1) looking at the origin, 45 degrees, zero matrices.
    Camera();

    uint8_t stereoscopic = 0;
    Vector3 eye;
    Vector3 target;
    Vector3 up;
    double orthoSize[2] = {}; // world width, height of an orthographic view
    int32_t viewportWidth = 0;
    int32_t viewportHeight = 0;
    int32_t viewportX = 0; // lower-left corner in window coordinates
    int32_t viewportY = 0;
    double fieldOfView = 0;           // vertical, degrees
    double nearPlane = 0;
    double farPlane = 0;
    double horizontalFieldOfView = 0; // degrees
    double aspect = 0;
    double pixelSize = 0; // world size of one pixel at unit distance; 1 for orthographic views
    Frustum frustum;
    double orthoBox[6] = {}; // view volume of an orthographic camera: min x, y, z, max x, y, z
    Matrix4 viewMatrix;
    Matrix4 projectionMatrix;
    Matrix4 inverseViewProjectionMatrix;
    Matrix4 viewProjectionMatrix;
    uint32_t flags = 0;

    bool isOrthographic() const { return (flags & orthographic) != 0; }

    // Takes a projection and a view made elsewhere (16 values each, array order): the eye, up and
    // target from the view's inverse, near, far and (orthographic) the extent from the projection.
    // The caller makes sure m0, m5 and m10 are not 0.
    void setMatrices(const double projection[16], const double view[16], bool orthographicView);

    // Recomputes the products, the inverse, the pixel size and the frustum or orthographic box.
    void update();

    static void computeFrustum(Frustum& frustum, const Vector3& eye, const Vector3& target,
                               const Vector3& up, double nearDistance, double farDistance,
                               double fieldOfView, double aspect);

    // Culling test for a world box (min x, y, z, max x, y, z); conservative near frustum corners.
    bool isBoxVisible(const double box[6]) const;

    // Window (x, y in pixels, depth 0 at near .. 1 at far) to world, in place.
    void unproject(Vector3& point) const;

    // World to window (x, y in pixels, window depth), in place.
    void worldToScreen(Vector3& point) const;

    // The rectangle (x0, y0, x1, y1 in pixels of a viewport of `width` x `height`, y up from its
    // bottom) that a box's eight corners cover under `toClip` (box to clip space); false when a
    // corner is at or behind the eye, where the projection folds over, or lands nowhere.
    static bool boxOnViewport(const Matrix4& toClip, const double boxMin[3], const double boxMax[3], double width,
                              double height, double out[4]);
};

} // namespace Platform
