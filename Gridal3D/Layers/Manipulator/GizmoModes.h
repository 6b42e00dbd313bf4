// The gizmo modes beside translation: the location pin with its ball (and an optional vertical
// arrow), the rotation rings, the scale handles and the frustum arcs, which only show.
#pragma once
#include "Manipulator/Mode.h"

#include <memory>

namespace Render {
namespace MeshUtils {
class ArcMesh;
class ArcArrow;
} // namespace MeshUtils
} // namespace Render

namespace Manipulator {

// Distance along the ray (unit direction) to its nearest hit of the torus around the z axis
// with centre-line radius `major` in the plane z = 0 and tube radius `minor`; -1 on a miss.
double intersectRayTorus(const Platform::Vector3& origin, const Platform::Vector3& direction, double major,
                         double minor);

class LocationMode final : public Mode {
public:
    explicit LocationMode(ManipulatorModel* model);
    ~LocationMode() override;

    int32_t getType() const override { return kLocation; }
    bool generateMesh(int32_t ownerId) override;
    bool hitTest(const Orvex::InputEvent& event, Compositing::Composite& composite, double& distance,
                 int32_t& axis) override;
    bool drag(const Orvex::InputEvent& event, Compositing::Composite& composite) override;

    const Box& getBallBox() const { return ballBox; }
    const Box& getArrowBox() const { return arrowBox; }

    const bool useZAxis;

private:
    Box ballBox;
    Box arrowBox;
    AxisGrab m_grab;
    Platform::Vector3 grabGeoPosition{0.0, 0.0, 0.0};
    Platform::Vector3 touchPoint{0.0, 0.0, 0.0};
};

class RotationMode final : public Mode {
public:
    explicit RotationMode(ManipulatorModel* model);
    ~RotationMode() override;

    int32_t getType() const override { return kRotation; }
    bool generateMesh(int32_t ownerId) override;
    bool hitTest(const Orvex::InputEvent& event, Compositing::Composite& composite, double& distance,
                 int32_t& axis) override;
    bool drag(const Orvex::InputEvent& event, Compositing::Composite& composite) override;

    const double ringRadius;
    const double tubeRadius = static_cast<double>(0.008f);

private:
    Platform::Vector3 touchPoint{0.0, 0.0, 0.0};
    bool edgeOn = false;
    Platform::Matrix4 grabInverse;
    Platform::Vector3 grabPoint{0.0, 0.0, 0.0};
    Platform::Vector3 grabTangent{0.0, 0.0, 0.0};
    Platform::Matrix4 grabOrientation;
    // The location orientation at the grab: turning it about z follows the same angle from
    // the grab, not a fresh increment on every pan.
    Platform::Matrix4 grabLocationOrientation;
};

class ScaleMode final : public Mode {
public:
    explicit ScaleMode(ManipulatorModel* model);
    ~ScaleMode() override;

    int32_t getType() const override { return kScale; }
    bool generateMesh(int32_t ownerId) override;
    bool hitTest(const Orvex::InputEvent& event, Compositing::Composite& composite, double& distance,
                 int32_t& axis) override;
    bool drag(const Orvex::InputEvent& event, Compositing::Composite& composite) override;

    const Box& handleBox(int32_t axis) const { return handleBoxes[axis]; }

    const double handleLength;
    const Platform::Vector3 boxHalfSize{0.04, 0.04, 0.06};

private:
    Box handleBoxes[3];
    Platform::Vector3 touchPoint{0.0, 0.0, 0.0};
    Platform::Matrix4 grabInverse;
};

class FrustumMode final : public Mode {
public:
    explicit FrustumMode(ManipulatorModel* model);
    ~FrustumMode() override;

    int32_t getType() const override { return kFrustum; }
    bool generateMesh(int32_t ownerId) override;
    bool hitTest(const Orvex::InputEvent& event, Compositing::Composite& composite, double& distance,
                 int32_t& axis) override;
    bool drag(const Orvex::InputEvent& event, Compositing::Composite& composite) override;

private:
    std::unique_ptr<Render::MeshUtils::ArcMesh> arcs[3];
    std::unique_ptr<Render::MeshUtils::ArcArrow> arrows[3][2];
    Platform::Vector3 touchPoint{0.0, 0.0, 0.0};
};

} // namespace Manipulator
