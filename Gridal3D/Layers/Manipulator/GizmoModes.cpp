// Location pin, rotation rings, scale handles and frustum arcs on the shared mode base.
#include "Manipulator/GizmoModes.h"

#include "Compositing/Composite.h"
#include "Orvex/InputEvent.h"
#include "Render/ArcMesh.h"
#include "Render/MeshUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Manipulator {

namespace {

using Platform::Matrix4;
using Platform::Vector3;

// Degrees per metre along a parallel at the equator and along a meridian.
constexpr double kLongitudeDegreesPerMetre = 9.013372974228811e-06;
constexpr double kLatitudeDegreesPerMetre = 8.983152841195214e-06;
constexpr double kPi = 3.14159265358979323846;

Matrix4 scaling(double x, double y, double z)
{
    Matrix4 m = Matrix4::identity();
    m[0] = x;
    m[5] = y;
    m[10] = z;
    return m;
}

Matrix4 translation(const Vector3& v)
{
    Matrix4 m = Matrix4::identity();
    m[12] = v.x;
    m[13] = v.y;
    m[14] = v.z;
    return m;
}

// The mesh matrices below rely on the right-hand factor acting on a point first:
// product(translation, scaling) shapes a unit mesh about its own origin and then moves it, so the
// offset itself is not scaled.
Matrix4 product(const Matrix4& a, const Matrix4& b)
{
    Matrix4 out;
    Matrix4::multiply(out, a, b);
    return out;
}

// Rounding can push a cosine just past +-1, where acos gives NaN.
double safeAcos(double c)
{
    return std::acos(std::max(-1.0, std::min(1.0, c)));
}

// A vector of no length comes back unchanged, since dividing by its length would fill it with NaN.
Vector3 normalizedOrZero(const Vector3& v)
{
    const double length = Foundation::length(v);
    return length > 0.0 ? v * (1.0 / length) : v;
}

void setColour(Render::MeshPart& part, const float rgba[4])
{
    for (int i = 0; i < 4; ++i)
        part.material.colour[i] = rgba[i];
}

} // namespace

// Distance along the ray to the nearest torus surface in front of its origin, or -1 for a miss.
// The torus is centred on the origin around the z axis, and `d` must have unit length, because the
// quartic is built with a leading coefficient of 1. With major 1 and minor 0.1, a ray from (1, 0,
// 2) along -z gives 1.9.
double intersectRayTorus(const Vector3& o, const Vector3& d, double major, double minor)
{
    // The quartic in t through its resolvent cubic (Ferrari).
    const double R2 = major * major;
    const double r2 = minor * minor;
    const double m = Foundation::dot(o, o);
    const double n = Foundation::dot(o, d);
    // With |p|^2 = t^2 + 2nt + m on the ray, the torus equation becomes t^4 + 4*k3*t^3 + 4*k2*t^2
    // + 8*k1*t + 4*k0 = 0.
    const double k = (m - r2 - R2) / 2.0;
    const double k3 = n;
    const double k2 = n * n + R2 * d.z * d.z + k;
    const double k1 = k * n + R2 * o.z * d.z;
    const double k0 = k * k + R2 * o.z * o.z - R2 * r2;

    // Substituting t = x - k3 removes the cubic term and leaves x^4 + 6*c2*x^2 + 4*c1*x + 3*c0 =
    // 0. This is why k3 is subtracted again from each root below.
    const double c2 = (2.0 * k2 - 3.0 * k3 * k3) / 3.0;
    const double c1 = 2.0 * (k3 * (k3 * k3 - k2) + k1);
    const double c0 = (k3 * (k3 * (4.0 * k2 - 3.0 * k3 * k3) - 8.0 * k1) + 4.0 * k0) / 3.0;

    const double Q = c2 * c2 + c0;
    const double P = 3.0 * c0 * c2 - c2 * c2 * c2 - c1 * c1;
    double h = P * P - Q * Q * Q;
    double z;
    // A negative h means Q^3 exceeds P^2, so Q is positive and its root is real; the resolvent
    // then has three real roots and the cosine form yields one. Otherwise the cube root form gives
    // the single real one.
    if (h < 0.0) {
        const double sQ = std::sqrt(Q);
        z = 2.0 * sQ * std::cos(safeAcos(P / (sQ * Q)) / 3.0);
    } else {
        const double s = std::pow(std::sqrt(h) + std::fabs(P), 0.3333333333333333);
        const double sign = P > 0.0 ? 1.0 : (P < 0.0 ? -1.0 : 0.0);
        z = sign * std::fabs(s + Q / s);
    }
    z = c2 - z;
    double d1 = z - 3.0 * c2;
    double d2 = z * z - 3.0 * c0;
    // The quartic splits into x^2 + 2*d1*x + z - d2 and x^2 - 2*d1*x + z + d2, where d1 * d2 = c1.
    // Near d1 = 0 the division c1 / d1 would blow up, so d2 comes from z^2 - 3*c0 instead. The
    // example ray above takes this branch: d1 is about 0 and d2 is 2.
    if (std::fabs(d1) < 1.0e-4) {
        if (d2 < 0.0)
            return -1.0;
        d2 = std::sqrt(d2);
    } else {
        if (d1 < 0.0)
            return -1.0;
        d1 = std::sqrt(d1 / 2.0);
        d2 = c1 / d1;
    }
    double result = std::numeric_limits<double>::max();
    // Roots of the first factor. In the example h = 0 - 1.99 + 2 = 0.01, its root is 0.1, and t1 =
    // -0.1 + 2 = 1.9. A near root behind the origin gives way to the far one, so a ray starting
    // inside the tube still hits.
    h = d1 * d1 - z + d2;
    if (h > 0.0) {
        h = std::sqrt(h);
        const double t1 = -d1 - h - k3;
        const double t2 = -d1 + h - k3;
        if (t1 > 0.0)
            result = t1;
        else if (t2 > 0.0)
            result = t2;
    }
    h = d1 * d1 - z - d2;
    if (h > 0.0) {
        h = std::sqrt(h);
        const double t1 = d1 - h - k3;
        const double t2 = d1 + h - k3;
        if (t1 > 0.0)
            result = std::min(result, t1);
        else if (t2 > 0.0)
            result = std::min(result, t2);
    }
    return result == std::numeric_limits<double>::max() ? -1.0 : result;
}

// ---- location ----

LocationMode::LocationMode(ManipulatorModel* model) : Mode(model), useZAxis(model->locationUseZAxis) {}

LocationMode::~LocationMode()
{
    releaseMeshes();
}

// Builds the pin as item 0 from tip, ball and stem and, with useZAxis, the arrow as item 2. The
// items live in the model, but the hit boxes belong to this mode, so they are computed before the
// check for items already built; otherwise a second mode would have no boxes to test.
bool LocationMode::generateMesh(int32_t ownerId)
{
    static const float kPin[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    static const float kArrow[4] = {0.75f, 0.15f, 0.25f, 1.0f};
    const Vector3 tip{0.01, 0.01, 0.1};
    const double ball = 0.05;
    const double stem = 0.01;
    const double ballTop = static_cast<double>(0.05f);

    // The hit scale widens only the touch boxes and not the drawn parts: at 2 the ball's box
    // reaches 0.1 from the centre while the ball is still scaled by 0.05.
    const double h = model->hitScale[kLocation];
    ballBox = {{-ball * h, -ball * h, -ball * h}, {ball * h, ball * h, ball * h}};
    if (useZAxis) {
        const double e = static_cast<double>(0.05f + 0.1f);
        arrowBox = {{-stem * h, -stem * h, e - 0.1 * h}, {stem * h, stem * h, e + 0.1 * h}};
    }
    // A second location mode shares the items the first one filled.
    const bool buildPin = !itemBuilt(0);
    const bool buildArrow = useZAxis && !itemBuilt(2);
    if (buildPin) {
        Render::MeshPart tipPart;
        // The half turn about x flips the cone to point down the z axis, and the translation puts
        // its origin at -1.0 + 0.1 = -0.9.
        const Matrix4 halfTurnX = rotationFromAxisAngle({1.0, 0.0, 0.0}, kPi);
        Render::MeshUtils::createCone(10, 1.0, tipPart,
                                     product(product(translation({0.0, 0.0, -1.0 + tip.z}), halfTurnX),
                                             scaling(tip.x, tip.y, tip.z)),
                                     model->withNormals);
        preparePart(tipPart, 0, true);
        setColour(tipPart, kPin);
        addPart(0, tipPart);

        Render::MeshPart ballPart;
        Render::MeshUtils::createSphere(10, 10, ballPart, scaling(ball, ball, ball), true);
        preparePart(ballPart, 0, true);
        setColour(ballPart, kPin);
        addPart(0, ballPart);

        Render::MeshPart stemPart;
        // The length is divided by the stem's scale because the matrix multiplies it back: (1.0 -
        // 0.05) / 0.01 = 95 units, drawn 0.95 long.
        Render::MeshUtils::createCylinder(10, (1.0 - 0.5 * tip.z) / stem, stemPart,
                                          product(translation({0.0, 0.0, -1.0 + tip.z}), scaling(stem, stem, stem)),
                                          model->withNormals);
        preparePart(stemPart, 0, true);
        setColour(stemPart, kPin);
        addPart(0, stemPart);
        finishItem(0, ownerId);
    }
    if (buildArrow) {
        Render::MeshPart head;
        Render::MeshUtils::createCone(10, 0.5, head,
                                      product(translation({0.0, 0.0, ballTop + 0.1}),
                                              scaling(3.0 * tip.x, 3.0 * tip.y, 3.0 * tip.z)),
                                      model->withNormals);
        preparePart(head, 2, true);
        setColour(head, kArrow);
        addPart(2, head);
        Render::MeshPart arrowStem;
        Render::MeshUtils::createCylinder(10, 10.0, arrowStem,
                                          product(translation({0.0, 0.0, ballTop}), scaling(stem, stem, stem)),
                                          model->withNormals);
        preparePart(arrowStem, 2, true);
        setColour(arrowStem, kArrow);
        addPart(2, arrowStem);
        finishItem(2, ownerId);
    }
    return true;
}

// Takes the touch ray into the gizmo's own space, where the boxes are fixed, and picks the nearer
// of ball and arrow. A hit also records the state that drag measures from, so a drag needs a
// successful hitTest before it. A gizmo matrix that cannot be inverted counts as a miss.
bool LocationMode::hitTest(const Orvex::InputEvent& event, Compositing::Composite& composite, double& distance,
                           int32_t& axis)
{
    touchPoint = {static_cast<double>(event.x), static_cast<double>(event.y), 0.0};
    Matrix4 inverse;
    if (Matrix4::invert(inverse, model->locationGizmoMatrix) == 0.0)
        return false;
    Vector3 o;
    Vector3 d;
    if (!touchRay(composite, touchPoint, inverse, o, d))
        return false;
    double best = 0.0;
    int32_t taken = -1;
    Vector3 hit;
    if (intersectRayBox(o, d, ballBox, hit)) {
        best = Foundation::length(hit - o);
        taken = 0;
    }
    if (useZAxis && intersectRayBox(o, d, arrowBox, hit)) {
        const double length = Foundation::length(hit - o);
        // The arrow wins only when it is strictly nearer; at equal distance the ball keeps the
        // touch.
        if (taken < 0 || length < best) {
            best = length;
            taken = 2;
        }
    }
    if (taken < 0)
        return false;
    m_grab.position = model->position;
    m_grab.inverse = inverse;
    // How far along the gizmo's z axis the touch ray passes closest to it, in gizmo units. Drags
    // of the ball use it as the height of their plane.
    m_grab.axisOffset = closestLinePoints(o, d, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}).t;
    grabGeoPosition = model->geoPosition;
    distance = best;
    axis = taken;
    return true;
}

// Moves the model along its z axis for the arrow or across the gizmo's plane for the ball. Each
// path answers true, also where the ray is unusable and the model stays where it is.
bool LocationMode::drag(const Orvex::InputEvent& event, Compositing::Composite& composite)
{
    if (model->selectedAxis == 2) {
        axisDrag(event, composite, {0.0, 0.0, 1.0}, touchPoint, m_grab);
        return true;
    }
    if (model->selectedAxis != 0)
        return true;
    // The touch position is kept up to date before any early return, so movement during a skipped
    // event still counts in the next one.
    touchPoint.x -= static_cast<double>(event.x2);
    touchPoint.y -= static_cast<double>(event.y2);
    Vector3 o;
    Vector3 d;
    if (!touchRay(composite, touchPoint, m_grab.inverse, o, d))
        return true;
    // A ray almost parallel to the plane meets it very far away, where a tiny finger movement
    // would throw the model a long distance.
    if (!(std::fabs(d.z) > static_cast<double>(0.1f)))
        return true;
    // The ball's centre goes where the ray meets its plane, not by the offset from the grab.
    const double t = (m_grab.axisOffset - o.z) / d.z;
    const Vector3 point{o.x + t * d.x, o.y + t * d.y, 0.0};
    // Converts gizmo units to position units. With zoomScale on, a pixel size of 0.5 and a size of
    // 100 give k = 50, so a point 0.2 from the centre moves the model by 10. The pixel size is
    // taken at the grab position, not at the moving one.
    const double k = model->zoomScale ? pixelSizeAt(composite.getCamera(), m_grab.position) * model->size
                                      : model->size;
    const Vector3 v = transformDirection(model->locationOrientation, point) * k;
    if (model->geocentric) {
        const double latitude = grabGeoPosition.y;
        // Parallels shrink with the cosine of the latitude: at 60 degrees it is 0.5, so the same
        // eastward distance covers twice the degrees of longitude it does at the equator. The
        // offset is added to the position at the grab, so successive events do not pile up.
        model->setGeoPosition(grabGeoPosition.x + v.x * kLongitudeDegreesPerMetre / std::cos(latitude * kPi / 180.0),
                              latitude + v.y * kLatitudeDegreesPerMetre, grabGeoPosition.z + v.z);
    } else {
        model->setPosition(m_grab.position + v);
    }
    return true;
}

// ---- rotation ----

RotationMode::RotationMode(ManipulatorModel* model) : Mode(model), ringRadius(model->meshScale[kRotation]) {}

RotationMode::~RotationMode()
{
    releaseMeshes();
}

// The three rings are built and finished together, so item 0 alone tells whether they exist.
bool RotationMode::generateMesh(int32_t ownerId)
{
    // A second rotation mode shares the rings the first one built.
    if (itemBuilt(0))
        return true;
    for (int32_t axis = 0; axis < 3; ++axis) {
        Render::MeshPart ring;
        Render::MeshUtils::createTorus(100, 100, ringRadius - tubeRadius, ringRadius, ring, axisRotation(axis),
                                       model->withNormals);
        preparePart(ring, axis, false);
        addPart(axis, ring);
    }
    for (int32_t axis = 0; axis < 3; ++axis)
        finishItem(axis, ownerId);
    return true;
}

// Tests each ring in a space of its own, where it lies flat around the z axis as intersectRayTorus
// expects, and keeps the nearest. The inverse and the orientations are stored at the grab, because
// drag changes the orientation and must go on measuring from a fixed frame.
bool RotationMode::hitTest(const Orvex::InputEvent& event, Compositing::Composite& composite, double& distance,
                           int32_t& axis)
{
    touchPoint = {static_cast<double>(event.x), static_cast<double>(event.y), 0.9};
    Vector3 start;
    Vector3 ray;
    if (!nearTouchRay(composite, touchPoint, start, ray))
        return false;
    double best = std::numeric_limits<double>::max();
    int32_t taken = -1;
    for (int32_t i = 0; i < 3; ++i) {
        Matrix4 inverse;
        if (Matrix4::invert(inverse, product(model->gizmoMatrix, axisRotation(i))) == 0.0)
            return false;
        const Vector3 o = transformPoint(inverse, start);
        // The inverse can carry a scale, while intersectRayTorus takes a unit direction.
        const Vector3 d = normalizedOrZero(transformDirection(inverse, ray));
        const double v = intersectRayTorus(o, d, ringRadius, tubeRadius * model->hitScale[kRotation]);
        // Discards the -1 of a miss and, being written as negated comparisons, a NaN as well.
        if (!(v > 0.0) || !(v < best))
            continue;
        best = v;
        taken = i;
        // For a unit direction, below 0.1 means the ray runs within about 6 degrees of the ring's
        // plane. Where it meets that plane is then too unsteady to give an angle, and drag slides
        // along the tangent instead.
        edgeOn = std::fabs(d.z) < 0.1;
        grabPoint = {o.x + v * d.x, o.y + v * d.y, 0.0};
        // Perpendicular to the grab point in the direction of a positive turn: a grab at (1, 0)
        // gives (0, 1).
        grabTangent = normalizedOrZero({-grabPoint.y, grabPoint.x, 0.0});
        grabInverse = inverse;
        grabOrientation = model->orientation;
        grabLocationOrientation = model->locationOrientation;
    }
    if (taken < 0)
        return false;
    distance = best;
    axis = taken;
    return true;
}

// Works out one angle for the whole drag since the grab and applies it to the orientation stored
// there, so rounding does not build up from event to event.
bool RotationMode::drag(const Orvex::InputEvent& event, Compositing::Composite& composite)
{
    const int32_t axis = model->selectedAxis;
    if (axis < 0 || axis > 2)
        return true;
    touchPoint.x -= static_cast<double>(event.x2);
    touchPoint.y -= static_cast<double>(event.y2);
    Vector3 q;
    Vector3 d;
    if (!touchRay(composite, touchPoint, grabInverse, q, d))
        return true;
    double angle;
    if (edgeOn) {
        // The distance slid along the unit tangent is used directly as radians: 0.5 units in the
        // ring's space turn the model by 0.5 radians.
        angle = closestLinePoints(q, d, grabPoint, grabTangent).t;
    } else {
        if (d.z == 0.0)
            return true;
        const double u = -q.z / d.z;
        const Vector3 h = q + d * u;
        const double lengths = Foundation::length(grabPoint) * Foundation::length(h);
        // Near the ring's centre the direction is undefined; a cosine of 1 gives no turn instead
        // of a division by almost zero.
        const double c = lengths > 1.0e-6 ? Foundation::dot(grabPoint, h) / lengths : 1.0;
        angle = safeAcos(c);
        // acos yields only 0 to pi, so the side comes from the cross product. From a grab at (1,
        // 0) to a point at (0, -1) the cosine gives pi / 2, the cross product is -1, and the angle
        // becomes -pi / 2.
        if (h.y * grabPoint.x - h.x * grabPoint.y < 0.0)
            angle = -angle;
    }
    const Matrix4 turn = rotationFromAxisAngle(axisVector(axis), angle);
    model->orientation = product(grabOrientation, turn);
    // A turn about z also turns the axes that location drags follow.
    if (axis == 2)
        model->locationOrientation = product(grabLocationOrientation, turn);
    return true;
}

// ---- scale ----

ScaleMode::ScaleMode(ManipulatorModel* model) : Mode(model), handleLength(model->meshScale[kScale]) {}

ScaleMode::~ScaleMode()
{
    releaseMeshes();
}

// Builds a rod and an end box per axis, sized by the model's current scale, together with the
// touch boxes at the same ends. Rods and touch boxes have to be rebuilt together, or touches would
// be tested where the handles used to be.
bool ScaleMode::generateMesh(int32_t ownerId)
{
    // Rebuilt after every drag: start from empty items.
    releaseMeshes();
    const double radius = 0.004;
    const double scales[3] = {model->scale.x, model->scale.y, model->scale.z};
    for (int32_t axis = 0; axis < 3; ++axis) {
        Render::MeshPart handle;
        // Divided by the radius because the matrix scales the rod back down: a scale of 2 and a
        // handle length of 1 make 500 units, drawn 2 long.
        Render::MeshUtils::createCylinder(20, scales[axis] / radius * handleLength, handle,
                                          product(scaling(radius, radius, radius), axisRotation(axis)),
                                          model->withNormals);
        preparePart(handle, axis, false);
        addPart(axis, handle);
    }
    for (int32_t axis = 0; axis < 3; ++axis) {
        const Vector3 end = axisVector(axis) * (handleLength * scales[axis]);
        Render::MeshPart box;
        Render::MeshUtils::createBox(box,
                                     product(product(translation(end), axisRotation(axis)),
                                             scaling(boxHalfSize.x, boxHalfSize.y, boxHalfSize.z)),
                                     model->withNormals);
        preparePart(box, axis, true);
        addPart(axis, box);
    }
    const double hit = model->hitScale[kScale];
    const Vector3 half = boxHalfSize * hit;
    for (int32_t axis = 0; axis < 3; ++axis) {
        const Vector3 end = axisVector(axis) * (handleLength * scales[axis]);
        handleBoxes[axis] = {end - half, end + half};
    }
    for (int32_t axis = 0; axis < 3; ++axis)
        finishItem(axis, ownerId);
    // The new parts carry the axis colour: show the grabbed handle's highlight again.
    if (model->selectedAxis >= 0 && model->selectedAxis <= 2)
        model->select(model->selectedAxis, kScale);
    return true;
}

// Finds the nearest end box under the touch. All handles share the gizmo's matrix, so one inverse
// serves them, and it is kept as the fixed frame for the drag.
bool ScaleMode::hitTest(const Orvex::InputEvent& event, Compositing::Composite& composite, double& distance,
                        int32_t& axis)
{
    touchPoint = {static_cast<double>(event.x), static_cast<double>(event.y), 0.9};
    Vector3 start;
    Vector3 ray;
    if (!nearTouchRay(composite, touchPoint, start, ray))
        return false;
    Matrix4 inverse;
    if (Matrix4::invert(inverse, model->gizmoMatrix) == 0.0)
        return false;
    const Vector3 o = transformPoint(inverse, start);
    const Vector3 d = normalizedOrZero(transformDirection(inverse, ray));
    double best = std::numeric_limits<double>::max();
    int32_t taken = -1;
    for (int32_t k = 0; k < 3; ++k) {
        Vector3 hit;
        if (!intersectRayBox(o, d, handleBoxes[k], hit))
            continue;
        const double length = Foundation::length(hit - o);
        if (!(length < best))
            continue;
        best = length;
        taken = k;
        grabInverse = inverse;
    }
    if (taken < 0)
        return false;
    distance = best;
    axis = taken;
    return true;
}

// Sets the grabbed axis's scale from where the touch ray meets a plane through that axis. The
// result replaces the old scale rather than multiplying it, so repeated events do not compound.
bool ScaleMode::drag(const Orvex::InputEvent& event, Compositing::Composite& composite)
{
    const int32_t axis = model->selectedAxis;
    if (axis < 0 || axis > 2)
        return true;
    touchPoint.x -= static_cast<double>(event.x2);
    touchPoint.y -= static_cast<double>(event.y2);
    Vector3 o;
    Vector3 d;
    if (!touchRay(composite, touchPoint, grabInverse, o, d))
        return true;
    const Vector3 a = axisVector(axis);
    // Points from the ray's origin straight towards the axis line. It is perpendicular to the
    // axis, so the plane with this normal holds the whole axis and faces the viewer.
    const Vector3 n = Foundation::normalize(a * Foundation::dot(a, o) - o);
    const double facing = Foundation::dot(n, d);
    // No usable crossing exists when the ray runs parallel to the plane, and looking almost
    // straight along the axis a small movement would change the scale wildly.
    if (facing == 0.0 || !(std::fabs(Foundation::dot(d, a)) < static_cast<double>(0.998f)))
        return true;
    // With a = (1, 0, 0), a ray from (1.5, 0, 5) along -z and a handle length of 0.5, n is (0, 0,
    // -1), t is 5, the ray meets the axis at x = 1.5, and the scale becomes 3.
    const double t = Foundation::dot(n, a - o) / facing;
    // Divided by the handle length so the handle's end stays under the finger.
    const double s = Foundation::dot(a, o + d * t) / handleLength;
    if (axis == 0)
        model->scale.x = s;
    else if (axis == 1)
        model->scale.y = s;
    else
        model->scale.z = s;
    // Rod lengths and touch boxes depend on the scale, so the mesh is marked for another
    // generateMesh.
    meshGenerated = false;
    return true;
}

// ---- frustum ----

FrustumMode::FrustumMode(ManipulatorModel* model) : Mode(model)
{
    for (int32_t axis = 0; axis < 3; ++axis) {
        arcs[axis] = std::make_unique<Render::MeshUtils::ArcMesh>(100);
        arrows[axis][0] = std::make_unique<Render::MeshUtils::ArcArrow>(20);
        arrows[axis][1] = std::make_unique<Render::MeshUtils::ArcArrow>(20);
    }
}

FrustumMode::~FrustumMode()
{
    // Empty the shared items too, or the next frustum mode would append a second set.
    releaseMeshes();
}

// Fills items 0 and 2 with an arc and two arrows each; item 1 gets no parts. Both are finished
// together, so checking item 0 covers the pair.
bool FrustumMode::generateMesh(int32_t ownerId)
{
    static const float kArcColours[3][4] = {{1.0f, 0.5f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
                                            {0.75f, 0.15f, 0.25f, 1.0f}};
    const double quarter = 1.57079635;
    const double radius = 0.3;
    if (itemBuilt(0))
        return true;
    for (int32_t axis : {0, 2}) {
        Matrix4 t = rotationFromAxisAngle({0.0, 0.0, 1.0}, 3.1415927);
        // A further quarter turn about x sets the axis 2 arc apart from the axis 0 one.
        if (axis == 2)
            t = product(t, rotationFromAxisAngle({1.0, 0.0, 0.0}, quarter));
        double bounds[6];
        Render::MeshPart arc;
        arcs[axis]->update(arc, t, bounds, 0.0, quarter, radius, 0.01, true, 8);
        preparePart(arc, axis, true);
        setColour(arc, kArcColours[axis]);
        model->item(kFrustum, axis).mesh.parts.push_back(arc);

        Render::MeshPart first;
        // The two arrows mirror each other about angle 0: -1.0996 + 0.3142 = -0.7854 here, against
        // 0.7854 + 0.3142 = 1.0996 for the second, whose last two sizes are swapped to match.
        arrows[axis][0]->update(first, t, bounds, -1.099557445, 0.31415927, radius, 0.0, 0.03, 8);
        preparePart(first, axis, true);
        setColour(first, kArcColours[1]);
        model->item(kFrustum, axis).mesh.parts.push_back(first);

        Render::MeshPart second;
        arrows[axis][1]->update(second, t, bounds, 0.785398175, 0.31415927, radius, 0.03, 0.0, 8);
        preparePart(second, axis, true);
        setColour(second, kArcColours[1]);
        model->item(kFrustum, axis).mesh.parts.push_back(second);
    }
    finishItem(0, ownerId);
    finishItem(2, ownerId);
    return true;
}

// Records the touch but reports no hit, leaving distance and axis untouched, so this test never
// offers a handle to grab.
bool FrustumMode::hitTest(const Orvex::InputEvent& event, Compositing::Composite& /*composite*/,
                          double& /*distance*/, int32_t& /*axis*/)
{
    touchPoint = {static_cast<double>(event.x), static_cast<double>(event.y), 0.0};
    return false;
}

// Only follows the touch position; the model is left unchanged, though the event is answered as
// used.
bool FrustumMode::drag(const Orvex::InputEvent& event, Compositing::Composite& /*composite*/)
{
    touchPoint.x -= static_cast<double>(event.x2);
    touchPoint.y -= static_cast<double>(event.y2);
    return true;
}

} // namespace Manipulator
