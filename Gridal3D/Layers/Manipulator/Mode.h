// Base of the gizmo modes of a manipulator (translation arrows, location pin, rotation rings,
// scale handles, frustum arcs) and the geometry they share: the touch ray in gizmo space, the
// ray against a box, the closest points of two lines, axis rotations and the axis drag.
#pragma once
#include "Manipulator/ManipulatorModel.h"
#include "Platform/Matrix4.h"
#include "Platform/Vector3.h"

#include <cstdint>

namespace Compositing {
class Composite;
}
namespace Orvex {
struct InputEvent;
}
namespace Render {
class RenderList;
}

namespace Manipulator {

// An axis-aligned box in gizmo space.
struct Box {
    Platform::Vector3 min;
    Platform::Vector3 max;
};

struct LinePoints {
    double s = 0.0; // along the first line
    double t = 0.0; // along the second line
    double distance = 0.0;
};

// Closest points of the lines p0 + s u and q0 + t v; nearly parallel lines take s = 0.
LinePoints closestLinePoints(const Platform::Vector3& p0, const Platform::Vector3& u, const Platform::Vector3& q0,
                             const Platform::Vector3& v);
// Rotation by `angle` radians, counter-clockwise seen from the tip of the unit axis.
Platform::Matrix4 rotationFromAxisAngle(const Platform::Vector3& axis, double angle);
// Where the ray from `origin` along `direction` enters the box (the origin when it lies
// inside); false on a miss.
bool intersectRayBox(const Platform::Vector3& origin, const Platform::Vector3& direction, const Box& box,
                     Platform::Vector3& hit);
// Unit vector of axis 0, 1 or 2.
Platform::Vector3 axisVector(int32_t axis);
// The point transformed by the whole matrix, the direction by its upper 3x3.
Platform::Vector3 transformPoint(const Platform::Matrix4& m, const Platform::Vector3& p);
Platform::Vector3 transformDirection(const Platform::Matrix4& m, const Platform::Vector3& d);

class Mode {
public:
    explicit Mode(ManipulatorModel* model) : model(model) {}
    virtual ~Mode() = default;
    Mode(const Mode&) = delete;
    Mode& operator=(const Mode&) = delete;

    virtual int32_t getType() const { return kNoMode; }
    // Builds the gizmo's parts into the mode's items; `ownerId` tags the mesh resources.
    virtual bool generateMesh(int32_t /*ownerId*/) { return true; }
    // True when the touch meets a handle: the distance from the ray origin (gizmo units) and
    // the handle's axis. Records the grab for the drags that follow.
    virtual bool hitTest(const Orvex::InputEvent& /*event*/, Compositing::Composite& /*composite*/,
                         double& /*distance*/, int32_t& /*axis*/)
    {
        return false;
    }
    // Applies a pan to the model for the selected axis.
    virtual bool drag(const Orvex::InputEvent& /*event*/, Compositing::Composite& /*composite*/) { return false; }

    // Builds the gizmo at most once while meshGenerated stays set.
    void generateMeshOnce(int32_t ownerId);
    // Hands the mode's drawable items to the frame with the layer's id.
    void collectRenderables(Render::RenderList& list, int32_t id);
    // Empties the mode's items; their resources keep the device buffers until replaced.
    void releaseMeshes();
    // The quarter turn that lays a shape built along +z onto the axis.
    static Platform::Matrix4 axisRotation(int32_t axis);

    bool meshGenerated = false;
    ManipulatorModel* model;

protected:
    // The gizmo matrix this mode is drawn and hit-tested with.
    const Platform::Matrix4& modeMatrix() const;
    // True when the item of this mode already holds parts (another mode of the same id built it).
    bool itemBuilt(int32_t axis);
    // Fills in a new part's material: depth on, the item's colour, culling off on request.
    void preparePart(Render::MeshPart& part, int32_t axis, bool cullingOff);
    // Appends a built part to the item of the axis.
    void addPart(int32_t axis, const Render::MeshPart& part);
    // Makes the item drawable and gives it a fresh mesh resource.
    void finishItem(int32_t axis, int32_t ownerId);

    // The touch at (x, y, depth) as a ray in the space of `inverse` (the inverse gizmo matrix):
    // false when the composite cannot unproject it.
    static bool touchRay(Compositing::Composite& composite, const Platform::Vector3& touch,
                         const Platform::Matrix4& inverse, Platform::Vector3& origin, Platform::Vector3& direction);

    // The world ray under the touch (x, y), starting on the near plane: for an orthographic
    // camera the eye says nothing about where the touch was. False as for `touchRay`.
    static bool nearTouchRay(Compositing::Composite& composite, const Platform::Vector3& touchPoint,
                             Platform::Vector3& start, Platform::Vector3& direction);

    // Drags the position along the unit gizmo axis `a`; the grab state is the mode's.
    struct AxisGrab {
        Platform::Matrix4 inverse;
        Platform::Vector3 position;
        double axisOffset = 0.0;
    };
    void axisDrag(const Orvex::InputEvent& event, Compositing::Composite& composite, const Platform::Vector3& a,
                  Platform::Vector3& touchPoint, const AxisGrab& grab);
};

// A new mode for an id, or null for the ids that have none.
Mode* createMode(int32_t id, ManipulatorModel* model);

} // namespace Manipulator
