// The mode base and the geometry every gizmo mode shares.
#include "Manipulator/Mode.h"

#include "Compositing/Composite.h"
#include "Foundation/Log.h"
#include "Manipulator/GizmoModes.h"
#include "Manipulator/TranslationMode.h"
#include "Orvex/InputEvent.h"
#include "Render/RenderList.h"
#include "Render/RenderableKind.h"

#include <cmath>
#include <limits>

namespace Manipulator {

namespace {
// cos(pi/2) as a double, kept where the quarter turns have their zeros.
constexpr double kCosQuarter = 6.123233995736766e-17;
} // namespace

// The result comes from a bare new, so the caller owns it. The mode keeps the model pointer
// without owning it, so the model has to outlive the mode.
Mode* createMode(int32_t id, ManipulatorModel* model)
{
    switch (id) {
    case kTranslation:
        return new TranslationMode(model);
    case kLocation:
        return new LocationMode(model);
    case kRotation:
        return new RotationMode(model);
    case kScale:
        return new ScaleMode(model);
    case kFrustum:
        return new FrustumMode(model);
    default:
        return nullptr;
    }
}

Platform::Vector3 axisVector(int32_t axis)
{
    return {axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0};
}

Platform::Vector3 transformPoint(const Platform::Matrix4& m, const Platform::Vector3& p)
{
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

Platform::Vector3 transformDirection(const Platform::Matrix4& m, const Platform::Vector3& d)
{
    return {m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
            m[2] * d.x + m[6] * d.y + m[10] * d.z};
}

// Solves for the two parameters at which the connecting segment is perpendicular to both lines.
// With p0 (2, 5, 3), u (0, -1, 0), q0 at the origin and v (1, 0, 0), s is 5, t is 2 and the
// distance is 3. The direction v must not be zero, or the parallel branch divides by zero.
LinePoints closestLinePoints(const Platform::Vector3& p0, const Platform::Vector3& u, const Platform::Vector3& q0,
                             const Platform::Vector3& v)
{
    const double a = Foundation::dot(u, u);
    const double b = Foundation::dot(u, v);
    const double c = Foundation::dot(v, v);
    const Platform::Vector3 w = p0 - q0;
    const double d = Foundation::dot(u, w);
    const double e = Foundation::dot(v, w);
    const double denominator = a * c - b * b;
    LinePoints out;
    // For unit directions the denominator is the squared sine of the angle between them, so this
    // catches lines within about a thousandth of a radian. The larger of b and c is the divisor,
    // which keeps t stable.
    if (denominator < 1e-6) {
        out.s = 0.0;
        out.t = b > c ? d / b : e / c;
    } else {
        out.s = (b * e - c * d) / denominator;
        out.t = (a * e - b * d) / denominator;
    }
    const Platform::Vector3 between = w + u * out.s - v * out.t;
    out.distance = Foundation::length(between);
    return out;
}

// Goes through a quaternion with the half angle. A quarter turn about z has z = w = 0.7071, which
// makes element (0, 1) -1 and (1, 0) 1, taking +x to +y. A zero axis gives the identity.
Platform::Matrix4 rotationFromAxisAngle(const Platform::Vector3& axis, double angle)
{
    const double s = std::sin(angle / 2.0);
    double x = axis.x * s, y = axis.y * s, z = axis.z * s, w = std::cos(angle / 2.0);
    const double norm2 = x * x + y * y + z * z + w * w;
    // Removes drift in the quaternion's length only. It does not make up for an axis that is not
    // of unit length, since that also changes the ratio of x, y, z to w and with it the angle.
    if (std::fabs(norm2 - 1.0) > 1e-5 && norm2 > 0.0) {
        const double n = std::sqrt(norm2);
        x /= n;
        y /= n;
        z /= n;
        w /= n;
    }
    Platform::Matrix4 m = Platform::Matrix4::identity();
    m.at(0, 0) = 1.0 - 2.0 * (y * y + z * z);
    m.at(0, 1) = 2.0 * (x * y - z * w);
    m.at(0, 2) = 2.0 * (x * z + y * w);
    m.at(1, 0) = 2.0 * (x * y + z * w);
    m.at(1, 1) = 1.0 - 2.0 * (x * x + z * z);
    m.at(1, 2) = 2.0 * (y * z - x * w);
    m.at(2, 0) = 2.0 * (x * z - y * w);
    m.at(2, 1) = 2.0 * (y * z + x * w);
    m.at(2, 2) = 1.0 - 2.0 * (x * x + y * y);
    return m;
}

// The direction need not be normalized, and `hit` is left untouched on a miss.
bool intersectRayBox(const Platform::Vector3& origin, const Platform::Vector3& direction, const Box& box,
                     Platform::Vector3& hit)
{
    // The candidate planes of Woo: the near face on each axis the origin lies outside of.
    const double o[3] = {origin.x, origin.y, origin.z};
    const double d[3] = {direction.x, direction.y, direction.z};
    const double lo[3] = {box.min.x, box.min.y, box.min.z};
    const double hi[3] = {box.max.x, box.max.y, box.max.z};
    double candidate[3] = {0.0, 0.0, 0.0};
    bool outside[3] = {false, false, false};
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
        if (o[k] < lo[k]) {
            candidate[k] = lo[k];
            outside[k] = true;
            inside = false;
        } else if (o[k] > hi[k]) {
            candidate[k] = hi[k];
            outside[k] = true;
            inside = false;
        }
    }
    if (inside) {
        hit = origin;
        return true;
    }
    double t[3];
    // -1 marks an axis that offers no plane to enter through, either because the origin lies
    // within that slab or because the ray runs parallel to it.
    for (int k = 0; k < 3; ++k)
        t[k] = outside[k] && d[k] != 0.0 ? (candidate[k] - o[k]) / d[k] : -1.0;
    // The ray is inside only after crossing the last of the near planes, hence the largest t. For
    // the box from -1 to 1, origin (-3, -2, 0) and direction (1, 1, 0), t is 2 on x and 1 on y, so
    // x is chosen and the hit is (-1, 0, 0).
    int plane = 0;
    if (t[1] > t[plane])
        plane = 1;
    if (t[2] > t[plane])
        plane = 2;
    if (t[plane] < 0.0)
        return false;
    double point[3];
    for (int k = 0; k < 3; ++k) {
        if (k == plane) {
            // Taken from the box itself instead of computed, so rounding cannot push the hit off
            // its face.
            point[k] = candidate[k];
            continue;
        }
        point[k] = o[k] + t[plane] * d[k];
        if (point[k] < lo[k] || point[k] > hi[k])
            return false;
    }
    hit = {point[0], point[1], point[2]};
    return true;
}

// Axis 2 needs no turn and gets the identity, as does any value other than 0 and 1.
Platform::Matrix4 Mode::axisRotation(int32_t axis)
{
    Platform::Matrix4 m = Platform::Matrix4::identity();
    if (axis == 0) {
        // Columns (0, 0, -1), (0, 1, 0), (1, 0, 0): +z onto +x.
        m.at(0, 0) = kCosQuarter;
        m.at(2, 0) = -1.0;
        m.at(0, 2) = 1.0;
        m.at(2, 2) = kCosQuarter;
    } else if (axis == 1) {
        // Columns (1, 0, 0), (0, 0, -1), (0, 1, 0): +z onto +y.
        m.at(1, 1) = kCosQuarter;
        m.at(2, 1) = -1.0;
        m.at(1, 2) = 1.0;
        m.at(2, 2) = kCosQuarter;
    }
    return m;
}

void Mode::generateMeshOnce(int32_t ownerId)
{
    if (meshGenerated)
        return;
    if (!generateMesh(ownerId))
        Foundation::logLine(Foundation::LogLevel::Warning, "Failed to generate Manipulator mesh");
    // Set after a failure too, so a mesh that cannot be built is logged once and not tried again
    // on every call. releaseMeshes leaves the flag alone; a rebuild needs it cleared.
    meshGenerated = true;
}

const Platform::Matrix4& Mode::modeMatrix() const
{
    return getType() == kLocation ? model->locationGizmoMatrix : model->gizmoMatrix;
}

void Mode::collectRenderables(Render::RenderList& list, int32_t id)
{
    const int32_t type = getType();
    // The base type is kNoMode, 6, which would index from 18 on in an array of 15 items.
    if (type < 0 || type >= kModeCount)
        return;
    for (int32_t axis = 0; axis < 3; ++axis) {
        GizmoItem& item = model->item(type, axis);
        // Refreshed on each collection because finishItem leaves identity here and the gizmo
        // matrix follows the camera and the position.
        item.mesh.placementMatrix = modeMatrix();
        item.mesh.localMatrix = Platform::Matrix4::identity();
        if (!(item.mesh.flags & Render::Renderable::kDrawable))
            continue;
        list.passMask |= item.mesh.passMask;
        // The list receives a pointer to the mesh inside the model, so the model has to stay alive
        // until the list has been used.
        list.items.push_back(Render::RenderItem{&item.mesh, item.mesh.kind, 1.0f, static_cast<uint32_t>(id), 0});
    }
}

void Mode::releaseMeshes()
{
    const int32_t type = getType();
    if (type < 0 || type >= kModeCount)
        return;
    for (int32_t axis = 0; axis < 3; ++axis) {
        GizmoItem& item = model->item(type, axis);
        item.mesh.parts.clear();
        item.mesh.flags &= ~Render::Renderable::kDrawable;
    }
}

bool Mode::itemBuilt(int32_t axis)
{
    return !model->item(getType(), axis).mesh.parts.empty();
}

void Mode::preparePart(Render::MeshPart& part, int32_t axis, bool cullingOff)
{
    const GizmoItem& item = model->item(getType(), axis);
    part.material.depthTest = 1;
    part.material.depthWrite = 1;
    // The colour is copied, so a later change to item.color alone does not reach parts that are
    // already built.
    for (int i = 0; i < 4; ++i)
        part.material.colour[i] = item.color[i];
    if (cullingOff)
        part.material.cullMode = 2;
}

void Mode::addPart(int32_t axis, const Render::MeshPart& part)
{
    GizmoItem& item = model->item(getType(), axis);
    item.mesh.parts.push_back(part);
    item.mesh.passMask &= ~GizmoItem::kShadowPass;
}

// Call this after the last addPart: the resource is constructed from the mesh as it stands, with
// its kind and flags already set. The new resource is constructed before reset lets go of the old
// one.
void Mode::finishItem(int32_t axis, int32_t ownerId)
{
    GizmoItem& item = model->item(getType(), axis);
    item.mesh.placementMatrix = Platform::Matrix4::identity();
    item.mesh.localMatrix = Platform::Matrix4::identity();
    item.mesh.kind = model->withNormals ? Render::kKindMeshLit : Render::kKindMeshPackedTextured;
    item.mesh.flags |= Render::Renderable::kDrawable;
    item.resource.reset(new Render::MeshResource(ownerId, item.mesh, false));
}

bool Mode::touchRay(Compositing::Composite& composite, const Platform::Vector3& touch, const Platform::Matrix4& inverse,
                    Platform::Vector3& origin, Platform::Vector3& direction)
{
    const double point[3] = {touch.x, touch.y, touch.z};
    double world[3];
    double ray[3];
    if (!composite.unproject(point, world, ray, 0))
        return false;
    origin = transformPoint(inverse, {world[0], world[1], world[2]});
    // Directions skip the translation, and normalizing undoes the gizmo's scale, so lengths along
    // the ray are in gizmo units.
    direction = Foundation::normalize(transformDirection(inverse, {ray[0], ray[1], ray[2]}));
    return true;
}

bool Mode::nearTouchRay(Compositing::Composite& composite, const Platform::Vector3& touchPoint,
                        Platform::Vector3& start, Platform::Vector3& direction)
{
    const double point[3] = {touchPoint.x, touchPoint.y, 0.0};
    double world[3];
    double ray[3];
    if (!composite.unproject(point, world, ray, 0))
        return false;
    start = {world[0], world[1], world[2]};
    direction = {ray[0], ray[1], ray[2]};
    return true;
}

// Intersects the current touch ray with a plane through the axis and moves the position by how far
// the hit has travelled along it. Each step starts from the grab's position and frozen inverse, so
// errors do not add up over a long drag.
void Mode::axisDrag(const Orvex::InputEvent& event, Compositing::Composite& composite, const Platform::Vector3& a,
                    Platform::Vector3& touchPoint, const AxisGrab& grab)
{
    // Accumulated before any early return, so a step that cannot be used still counts towards the
    // next one.
    touchPoint.x -= static_cast<double>(event.x2);
    touchPoint.y -= static_cast<double>(event.y2);
    Platform::Vector3 o;
    Platform::Vector3 d;
    if (!touchRay(composite, touchPoint, grab.inverse, o, d))
        return;
    // The plane holding the axis line and facing the ray origin.
    const Platform::Vector3 n = Foundation::normalize(a * Foundation::dot(a, o) - o);
    const double facing = Foundation::dot(n, d);
    if (facing == 0.0)
        return;
    const double t = Foundation::dot(n, a - o) / facing;
    // Rejects hits behind the ray origin and rays within about 3.6 degrees of the axis, where a
    // tiny finger movement would throw the position far away.
    if (!(t > 0.0) || !(std::fabs(Foundation::dot(d, a)) < static_cast<double>(0.998f)))
        return;
    const double s = Foundation::dot(a, o + d * t);
    double offset;
    if (model->zoomScale) {
        const Platform::Camera& camera = composite.getCamera();
        // The hit is in units of the gizmo as it was scaled at the grab, the grabbed offset in
        // units of its present scale. Using both pixel sizes keeps the same spot of the handle
        // under the finger while the gizmo moves nearer or farther.
        offset = s * pixelSizeAt(camera, grab.position) - grab.axisOffset * pixelSizeAt(camera, model->position);
    } else {
        offset = s - grab.axisOffset;
    }
    Platform::Matrix4 frame;
    Platform::Matrix4::multiply(frame, model->localFrame, model->orientation);
    const Platform::Vector3 worldAxis = transformDirection(frame, a);
    // The frame carries no scale, so worldAxis has unit length and size supplies it: without zoom
    // scaling, s 0.7, offset 0.5 and size 300 move the position by 60.
    model->setPosition(grab.position + worldAxis * (offset * model->size));
}

} // namespace Manipulator
