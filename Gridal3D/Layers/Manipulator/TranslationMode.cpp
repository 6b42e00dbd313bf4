// Translation arrows: a cylinder shaft and a cone head per axis, with hit boxes a little wider
// than the shapes so thin arrows can be grabbed.
#include "Manipulator/TranslationMode.h"

#include "Compositing/Composite.h"
#include "Orvex/InputEvent.h"
#include "Render/MeshUtils.h"

#include <limits>

namespace Manipulator {

namespace {

// Builds the three arrows, finds which one a touch meets and moves the model along it. Shapes and
// hit boxes share one gizmo space in which each shaft runs from the origin to 1 on its axis, so
// the touch ray is brought there by the inverse gizmo matrix. Mesh generation also fills the boxes
// and so has to come before hit testing. A successful hit test leaves the touch point and grab
// state that the following drags start from.
Platform::Matrix4 scaling(double s)
{
    Platform::Matrix4 m = Platform::Matrix4::identity();
    m[0] = m[5] = m[10] = s;
    return m;
}

Platform::Matrix4 product(const Platform::Matrix4& a, const Platform::Matrix4& b)
{
    Platform::Matrix4 out;
    Platform::Matrix4::multiply(out, a, b);
    return out;
}

} // namespace

TranslationMode::TranslationMode(ManipulatorModel* model) : Mode(model) {}

TranslationMode::~TranslationMode()
{
    // Has to run here: in the base destructor getType would already give kNoMode and nothing would
    // be released.
    releaseMeshes();
}

bool TranslationMode::generateMesh(int32_t ownerId)
{
    // A second translation mode shares the items the first one filled.
    bool build[3];
    // Decided before any part is added, because after the shafts itemBuilt would be true and the
    // heads would be skipped.
    for (int32_t axis = 0; axis < 3; ++axis)
        build[axis] = !itemBuilt(axis);
    for (int32_t axis = 0; axis < 3; ++axis) {
        if (!build[axis])
            continue;
        Render::MeshPart shaft;
        // The height ratio 1 / shaftRadius times the scale shaftRadius comes to a length of 1,
        // whatever the radius.
        Render::MeshUtils::createCylinder(20, 1.0 / shaftRadius, shaft,
                                          product(scaling(shaftRadius), axisRotation(axis)), model->withNormals);
        preparePart(shaft, axis, false);
        addPart(axis, shaft);
    }
    for (int32_t axis = 0; axis < 3; ++axis) {
        if (!build[axis])
            continue;
        Platform::Matrix4 place = Platform::Matrix4::identity();
        const Platform::Vector3 a = axisVector(axis);
        place[12] = a.x;
        place[13] = a.y;
        place[14] = a.z;
        Render::MeshPart head;
        // Turned and scaled at the origin first, then moved to the shaft's end at 1.
        Render::MeshUtils::createCone(10, headLength / headRadius, head,
                                      product(product(place, scaling(headRadius)), axisRotation(axis)),
                                      model->withNormals);
        preparePart(head, axis, true);
        addPart(axis, head);
    }
    // The boxes belong to this mode, not to the shared items, so they are filled even when nothing
    // is built. With a radius of 0.02 and a hit scale of 3, the shaft box reaches 0.06 beyond the
    // shaft's line on every side.
    const double hit = model->hitScale[kTranslation];
    const double shaftGrow = shaftRadius * hit;
    const double headGrow = headRadius * hit;
    for (int32_t axis = 0; axis < 3; ++axis) {
        const Platform::Vector3 a = axisVector(axis);
        const Platform::Vector3 grow{shaftGrow, shaftGrow, shaftGrow};
        shaftBoxes[axis] = {Platform::Vector3{0.0, 0.0, 0.0} - grow, a + grow};
        const Platform::Vector3 middle = a * (1.0 + headLength / 2.0);
        const Platform::Vector3 headSpan{headGrow, headGrow, headGrow};
        headBoxes[axis] = {middle - headSpan, middle + headSpan};
    }
    for (int32_t axis = 0; axis < 3; ++axis) {
        if (build[axis])
            finishItem(axis, ownerId);
    }
    return true;
}

bool TranslationMode::hitTest(const Orvex::InputEvent& event, Compositing::Composite& composite, double& distance,
                              int32_t& axis)
{
    touchPoint = {static_cast<double>(event.x), static_cast<double>(event.y), 0.0};
    Platform::Matrix4 inverse;
    // A gizmo that cannot be inverted (size 0) has no ray to test: no hit.
    if (Platform::Matrix4::invert(inverse, model->gizmoMatrix) == 0.0)
        return false;
    Platform::Vector3 o;
    Platform::Vector3 d;
    if (!touchRay(composite, touchPoint, inverse, o, d))
        return false;
    double best = std::numeric_limits<double>::max();
    int32_t taken = -1;
    for (int32_t k = 0; k < 3; ++k) {
        Platform::Vector3 hit;
        // The head box is tried only when the shaft box is missed.
        if (!intersectRayBox(o, d, shaftBoxes[k], hit) && !intersectRayBox(o, d, headBoxes[k], hit))
            continue;
        const double length = Foundation::length(hit - o);
        if (!(length < best))
            continue;
        best = length;
        taken = k;
        m_grab.position = model->position;
        m_grab.inverse = inverse;
        // Where along the axis line the touch ray passes closest; axisDrag subtracts it so the
        // arrow does not jump to the finger.
        m_grab.axisOffset = closestLinePoints(o, d, Platform::Vector3{0.0, 0.0, 0.0}, axisVector(k)).t;
    }
    if (taken < 0)
        return false;
    distance = best;
    axis = taken;
    return true;
}

// Needs a preceding successful hitTest for touchPoint and m_grab. Without a valid selected axis it
// moves nothing and still returns true.
bool TranslationMode::drag(const Orvex::InputEvent& event, Compositing::Composite& composite)
{
    const int32_t axis = model->selectedAxis;
    if (axis < 0 || axis > 2)
        return true;
    axisDrag(event, composite, axisVector(axis), touchPoint, m_grab);
    return true;
}

} // namespace Manipulator
