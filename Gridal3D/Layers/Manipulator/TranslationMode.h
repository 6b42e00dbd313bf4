// The translation gizmo: three arrows along the gizmo axes; dragging one moves the
// manipulator's position along that axis, keeping the grabbed point under the finger.
#pragma once
#include "Manipulator/Mode.h"

namespace Manipulator {

class TranslationMode final : public Mode {
public:
    explicit TranslationMode(ManipulatorModel* model);
    ~TranslationMode() override;

    int32_t getType() const override { return kTranslation; }
    bool generateMesh(int32_t ownerId) override;
    bool hitTest(const Orvex::InputEvent& event, Compositing::Composite& composite, double& distance,
                 int32_t& axis) override;
    bool drag(const Orvex::InputEvent& event, Compositing::Composite& composite) override;

    const Box& shaftBox(int32_t axis) const { return shaftBoxes[axis]; }
    const Box& headBox(int32_t axis) const { return headBoxes[axis]; }

    const double shaftRadius = static_cast<double>(0.008f);
    const double headRadius = static_cast<double>(0.03f);
    const double headLength = static_cast<double>(0.2f);

private:
    Box shaftBoxes[3];
    Box headBoxes[3];
    AxisGrab m_grab;
    Platform::Vector3 touchPoint{0.0, 0.0, 0.0};
};

} // namespace Manipulator
