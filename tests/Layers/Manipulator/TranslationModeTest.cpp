// Translation arrows: their hit boxes, which axis a touch grabs, and the drag along the axis.
#include "ManipulatorSupport.h"

#include "Manipulator/TranslationMode.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using manipulatortest::ManipulatorTest;
using manipulatortest::lookAt;
using manipulatortest::screenOf;
using Platform::Vector3;

// Works upwards from the pure geometry functions to the hit boxes, then to grabbing and dragging
// through real input events. The drag tests share a fixed view in which touch() turns a gizmo
// point into a screen point and remembers it, and panTo() sends the movement from there and
// remembers the new point. A drag therefore starts with touch(), continues with any number of
// panTo() calls, and ends with a TouchEnd. A frame is drawn after a change of size or camera,
// before the next touch.
TEST(ManipulatorGeometry, ClosestLinePointsAndAxisRotations)
{
    // A line along y through (0.3, 0, 5) against the x axis: closest at x = 0.3.
    const Manipulator::LinePoints points =
        Manipulator::closestLinePoints({0.3, 0.0, 5.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 0.0}, {1.0, 0.0, 0.0});
    // s runs along the first line and t along the second. The first line meets the height of its
    // own origin at s = 0, the nearest point of the x axis is (0.3, 0, 0), and the gap between
    // them is 5 along z.
    EXPECT_NEAR(0.0, points.s, 1e-12);
    EXPECT_NEAR(0.3, points.t, 1e-12);
    EXPECT_NEAR(5.0, points.distance, 1e-12);
    // Parallel lines: s = 0 and t from the second line's own projection.
    const Manipulator::LinePoints parallel =
        Manipulator::closestLinePoints({2.0, 1.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {1.0, 0.0, 0.0});
    EXPECT_DOUBLE_EQ(0.0, parallel.s);
    EXPECT_DOUBLE_EQ(2.0, parallel.t);

    for (int axis = 0; axis < 3; ++axis) {
        // axisRotation() must carry +z onto the given axis; a dot product of 1 between unit
        // vectors means the same direction.
        const Vector3 z = Manipulator::transformDirection(Manipulator::Mode::axisRotation(axis), {0.0, 0.0, 1.0});
        const Vector3 a = Manipulator::axisVector(axis);
        EXPECT_NEAR(1.0, Foundation::dot(z, a), 1e-15) << axis;
    }
    const Platform::Matrix4 quarter = Manipulator::rotationFromAxisAngle({0.0, 0.0, 1.0}, M_PI / 2.0);
    const Vector3 turned = Manipulator::transformDirection(quarter, {1.0, 0.0, 0.0});
    EXPECT_NEAR(1.0, turned.y, 1e-12) << "counter-clockwise seen from the tip";
}

TEST(ManipulatorGeometry, RayAgainstBoxTakesTheFarthestCandidatePlane)
{
    const Manipulator::Box box{{-1.0, -1.0, -1.0}, {1.0, 1.0, 1.0}};
    Vector3 hit;
    // The ray starts at x = -5 and already lies within the box in y and z, so it enters through
    // the face x = -1 at (-1, 0.5, 0).
    ASSERT_TRUE(Manipulator::intersectRayBox({-5.0, 0.5, 0.0}, {1.0, 0.0, 0.0}, box, hit));
    EXPECT_DOUBLE_EQ(-1.0, hit.x);
    EXPECT_DOUBLE_EQ(0.5, hit.y);
    EXPECT_FALSE(Manipulator::intersectRayBox({-5.0, 0.5, 0.0}, {-1.0, 0.0, 0.0}, box, hit)) << "behind";
    EXPECT_FALSE(Manipulator::intersectRayBox({-5.0, 1.5, 0.0}, {1.0, 0.0, 0.0}, box, hit)) << "beside";
    ASSERT_TRUE(Manipulator::intersectRayBox({-5.0, 1.0, 0.0}, {1.0, 0.0, 0.0}, box, hit)) << "bounds inclusive";
    // No face has to be crossed to get in, so the hit is the origin itself, at distance 0. The
    // grab test further down relies on this.
    ASSERT_TRUE(Manipulator::intersectRayBox({0.2, 0.3, 0.4}, {1.0, 0.0, 0.0}, box, hit));
    EXPECT_DOUBLE_EQ(0.3, hit.y) << "an origin inside is the hit";
}

TEST_F(ManipulatorTest, HitBoxesFollowTheDefaultSizesAndHitScale)
{
    ASSERT_TRUE(run("addManipulator", R"({"name": "m", "type": "translation"})"));
    frame();
    const auto* mode = dynamic_cast<Manipulator::TranslationMode*>(layer->find("m")->getModes()[0].get());
    ASSERT_NE(nullptr, mode);
    const Manipulator::Box& shaft = mode->shaftBox(0);
    // The shaft's box covers the unit length from 0 to 1 with 0.024 added at both ends, and
    // reaches 0.024 to either side of the axis.
    EXPECT_NEAR(-0.024, shaft.min.x, 1e-6);
    EXPECT_NEAR(1.024, shaft.max.x, 1e-6);
    EXPECT_NEAR(-0.024, shaft.min.y, 1e-6);
    EXPECT_NEAR(0.024, shaft.max.z, 1e-6);
    const Manipulator::Box& head = mode->headBox(0);
    // The head's box is centred on 1.1 and reaches 0.09 each way, giving 1.01 to 1.19. It overlaps
    // the end of the shaft's box, so there is no gap between the two.
    EXPECT_NEAR(1.01, head.min.x, 1e-6);
    EXPECT_NEAR(1.19, head.max.x, 1e-6);
    EXPECT_NEAR(0.09, head.max.y, 1e-6);
    const Manipulator::Box& yHead = mode->headBox(1);
    // The same length as for x, now along y: the boxes turn with their arrow.
    EXPECT_NEAR(1.19, yHead.max.y, 1e-6);
}

// Gizmo units are world units (size 1, zoom-scale off); the camera looks down at the gizmo.
class TranslationDrag : public ManipulatorTest {
protected:
    void SetUp() override
    {
        ManipulatorTest::SetUp();
        ASSERT_TRUE(run("addManipulator", R"({"name": "m", "type": "translation", "size": 1, "zoom-scale": false})"));
        // The camera stands 40 units above the gizmo and a little off its origin, so the x and y
        // arrows lie almost flat in the view and z points nearly straight at the eye.
        lookAt(camera(), {0.4, 0.5, 40.0}, {0.4, 0.5, 0.0}, {0.0, 1.0, 0.0});
        frame();
        // Drops what the setup reported, so the tests count their own callbacks.
        manipulatortest::CallbackRecorder::instance().take();
    }
    // Touch began at the screen point of a gizmo point; the answer of the composite.
    bool touch(const Vector3& gizmoPoint)
    {
        m_touch = screenOf(camera(), gizmoPoint);
        return input(Orvex::TouchBegin, m_touch.x, m_touch.y);
    }
    // A pan that moves the touch to the screen point of a world point.
    bool panTo(const Vector3& world)
    {
        const Vector3 to = screenOf(camera(), world);
        // The delta is the old point minus the new one: a finger going from 30 to 40 sends -10.
        const bool consumed = input(Orvex::Pan, 0.0, 0.0, m_touch.x - to.x, m_touch.y - to.y);
        // The next panTo() measures from here, so successive pans add up instead of each starting
        // at the first touch.
        m_touch = to;
        return consumed;
    }

    Vector3 m_touch;
};

TEST_F(TranslationDrag, TheNearestHandleIsGrabbedAndAHeadTipMisses)
{
    struct Case {
        Vector3 point;
        int32_t axis;
    };
    // Looking down z: the z arrow points at the camera, so a touch on the centre takes z.
    const Case cases[] = {
        {{0.5, 0.0, 0.0}, 0},   {{0.0, 0.6, 0.0}, 1},   {{1.1, 0.05, 0.0}, 0}, {{0.0, 0.0, 0.0}, 2},
        {{1.195, 0.0, 0.0}, 4}, {{0.5, 0.5, 0.0}, 4},   {{0.02, 1.1, 0.0}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(touch(c.point)) << "a touch began is never consumed";
        EXPECT_EQ(c.axis, model("m").selectedAxis) << c.point.x << ", " << c.point.y;
        // Releases the grab, so that a case expecting no axis does not see the one before.
        input(Orvex::TouchEnd);
    }
}

TEST_F(TranslationDrag, GrabHighlightAndReleaseAreReportedOncePerFrame)
{
    touch({0.5, 0.0, 0.0});
    EXPECT_EQ(0, model("m").selectedAxis);
    EXPECT_EQ(Manipulator::kTranslation, model("m").activeMode);
    // The reference is kept over the release, so the later check reads the same part after its
    // colour has been set back.
    const Render::MeshPart& part = model("m").item(0, 0).mesh.parts[0];
    EXPECT_FLOAT_EQ(0.0f, part.material.colour[2]) << "the selected colour";
    EXPECT_NE(0u, model("m").item(0, 0).mesh.passMask & 0x100u) << "the glow pass";
    frame();
    std::vector<Json::Value> selection = callbacks("manipulatorSelectionChanged");
    ASSERT_EQ(1u, selection.size());
    EXPECT_TRUE(selection[0]["options"]["manipulators"][0]["selected"].asBool());
    EXPECT_EQ("translation", selection[0]["options"]["manipulators"][0]["type"].asString());

    // The release answers true only while something is grabbed, which is why the second one
    // answers false.
    EXPECT_TRUE(input(Orvex::TouchEnd)) << "releasing a grab is consumed";
    EXPECT_FALSE(input(Orvex::TouchEnd)) << "nothing left to release";
    EXPECT_FLOAT_EQ(0.4f, part.material.colour[2]) << "the axis colour is back";
    EXPECT_EQ(0u, model("m").item(0, 0).mesh.passMask & 0x100u);
    frame();
    selection = callbacks("manipulatorSelectionChanged");
    ASSERT_EQ(1u, selection.size());
    EXPECT_FALSE(selection[0]["options"]["manipulators"][0]["selected"].asBool());
    EXPECT_FALSE(input(Orvex::Pan, 0, 0, 5, 5)) << "a pan without a grab goes to the layers below";
}

TEST_F(TranslationDrag, APanMovesAlongTheAxisBySizeWorldUnitsPerGizmoUnit)
{
    // Reconfigures the existing manipulator; leaving out "type" keeps its translation mode.
    ASSERT_TRUE(run("addManipulator", R"({"name": "m", "size": 2})"));
    // The frame applies the new size before the touch is tested against the arrows.
    frame();
    // With size 2 the x shaft reaches world x 2; grab it at 0.5 and pull to 1.5 (and off the axis).
    touch({0.5, 0.0, 0.0});
    ASSERT_EQ(0, model("m").selectedAxis);
    EXPECT_TRUE(panTo({1.0, 0.3, 0.0}));
    // The two pans together lead from 0.5 to 1.5, so x moves by 1. The sideways parts, 0.3 and
    // -0.2, must not reach y or z.
    EXPECT_TRUE(panTo({1.5, -0.2, 0.0}));
    const Vector3& p = model("m").position;
    EXPECT_NEAR(1.0, p.x, 1e-3) << "the grabbed point follows the finger";
    EXPECT_DOUBLE_EQ(0.0, p.y);
    EXPECT_DOUBLE_EQ(0.0, p.z);
    frame();
    const std::vector<Json::Value> changed = callbacks("manipulatorChanged");
    // Both pans fall in the same frame and give a single callback.
    ASSERT_EQ(1u, changed.size());
    EXPECT_NEAR(1.0, changed[0]["options"]["transforms"][0]["position"]["x"].asDouble(), 1e-3);
}

TEST_F(TranslationDrag, APanThatIsNoFiniteNumberIsIgnoredAndTheDragGoesOn)
{
    touch({0.5, 0.0, 0.0});
    ASSERT_EQ(0, model("m").selectedAxis);
    frame();
    // Empties the recorder after a frame, so the check below sees the effect of the bad pans
    // alone.
    callbacks("manipulatorChanged");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {nan, inf}) {
        input(Orvex::Pan, 0.0, 0.0, bad, 0.0);
        // Here the movement is finite and it is the position that is not; the event has to be
        // ignored all the same.
        input(Orvex::Pan, bad, 0.0, 1.0, 0.0);
    }
    EXPECT_DOUBLE_EQ(0.0, model("m").position.x);
    frame();
    EXPECT_TRUE(callbacks("manipulatorChanged").empty()) << "nothing changed";

    // The bad pans did not go through panTo(), so the remembered point is still at 0.5 and the
    // move to 0.8 gives 0.3.
    EXPECT_TRUE(panTo({0.8, 0.0, 0.0}));
    EXPECT_NEAR(0.3, model("m").position.x, 1e-3) << "later pans still drag";
}

TEST_F(TranslationDrag, ZoomScaleKeepsTheGrabbedPointUnderTheFinger)
{
    ASSERT_TRUE(run("addManipulator", R"({"name": "m", "size": 20, "zoom-scale": true})"));
    frame();
    // With zoom-scale on, the world length of one gizmo unit depends on the view, so it is read
    // after a frame and the points are given as multiples of it.
    const double unit = model("m").screenScale;
    ASSERT_GT(unit, 0.0);
    touch({0.5 * unit, 0.0, 0.0});
    ASSERT_EQ(0, model("m").selectedAxis);
    EXPECT_TRUE(panTo({0.9 * unit, 0.0, 0.0}));
    // From 0.5 to 0.9 of a unit is 0.4 of a unit; the tolerance is scaled along with it.
    EXPECT_NEAR(0.4 * unit, model("m").position.x, 0.01 * unit);
}

TEST_F(TranslationDrag, DraggingAnAxisSeenEndOnChangesNothing)
{
    touch({0.0, 0.0, 0.0});
    ASSERT_EQ(2, model("m").selectedAxis) << "the z arrow points at the camera";
    // Seen end on, the axis runs almost parallel to the view ray, where a tiny finger movement
    // would stand for a huge one along the axis. The pan is consumed but moves nothing.
    EXPECT_TRUE(panTo({0.1, 0.05, 0.0})) << "the drag answers true";
    EXPECT_DOUBLE_EQ(0.0, model("m").position.z);
    EXPECT_DOUBLE_EQ(0.0, model("m").position.x);
}

TEST_F(ManipulatorTest, EqualDistancesTakeTheLowerAxisAndAnOriginInsideNeverGrabs)
{
    ASSERT_TRUE(run("addManipulator", R"({"name": "m", "type": "translation", "size": 1, "zoom-scale": false})"));
    // From below, looking up through the corner where the three shafts meet: the same face
    // z = -0.024 of all three boxes is hit first.
    lookAt(camera(), {0.01, 0.01, -5.0}, {0.01, 0.01, 0.0}, {0.0, 1.0, 0.0});
    frame();
    const Vector3 centre = screenOf(camera(), {0.01, 0.01, 0.0});
    // The ray passes x = y = 0.01, inside the 0.024 half width of all three shafts, so the
    // distances tie and axis 0 wins.
    input(Orvex::TouchBegin, centre.x, centre.y);
    EXPECT_EQ(0, model("m").selectedAxis);
    input(Orvex::TouchEnd);

    // The eye inside the x shaft's box: distance 0 is not accepted.
    lookAt(camera(), {0.5, 0.0, 0.0}, {0.5, 1.0, 0.0}, {0.0, 0.0, 1.0});
    frame();
    Orvex::InputEvent touch;
    touch.type = Orvex::TouchBegin;
    touch.x = 32.0f;
    touch.y = 32.0f;
    double distance = -1.0;
    int32_t axis = -1;
    // Asked directly, the mode does report a hit at distance 0 on axis 0; the starting values of
    // -1 show that both were written. The refusal comes afterwards, when the same touch goes
    // through the composite.
    ASSERT_TRUE(layer->find("m")->getModes()[0]->hitTest(touch, *composite, distance, axis));
    EXPECT_EQ(0.0, distance);
    EXPECT_EQ(0, axis);
    input(Orvex::TouchBegin, 32, 32);
    EXPECT_EQ(Manipulator::kNoAxis, model("m").selectedAxis);
}

TEST_F(ManipulatorTest, AGizmoOfSizeZeroCannotBeGrabbed)
{
    // The default camera looks at the origin, so the touch at the centre would meet a gizmo of any
    // visible size.
    ASSERT_TRUE(run("addManipulator", R"({"name": "m", "type": "translation", "size": 0, "zoom-scale": false})"));
    frame();
    EXPECT_FALSE(input(Orvex::TouchBegin, 32, 32));
    EXPECT_EQ(Manipulator::kNoAxis, model("m").selectedAxis);
}

} // namespace
