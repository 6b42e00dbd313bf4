// The manipulator layer's commands, position and orientation readers, callbacks and debug output.
#include "ManipulatorSupport.h"

#include <gtest/gtest.h>

namespace {

using manipulatortest::ManipulatorTest;

// Each test sends JSON commands to the manipulator layer through run() and then reads the outcome
// from the model, the render list, standard output or the recorded callbacks. Changes reach the
// callbacks when frame() runs, so the reporting tests go command, frame(), callbacks(). Reading
// callbacks empties the recorder, which is why some tests first draw and drain it, so that later
// counts cover just the change under test. Manipulators are addressed by name, and naming an
// existing one reconfigures it instead of adding another.
TEST_F(ManipulatorTest, ConfigureAnswersTrueForEveryManipulatorItMakesAndFalseForNameErrors)
{
    EXPECT_TRUE(run("configure", "[]"));
    EXPECT_EQ(0u, layer->size());

    EXPECT_TRUE(run("configure", R"([{"name": "a"}, {"name": "b"}])"));
    EXPECT_EQ(2u, layer->size());
    EXPECT_TRUE(run("configure", R"({"name": "a", "size": 50})")) << "reconfiguring counts as success";
    EXPECT_EQ(2u, layer->size());
    EXPECT_DOUBLE_EQ(50.0, model("a").size);

    testsupport::StdoutCapture log;
    Json::Value answer;
    // One bad element makes the whole answer false, but the array is not rolled back: "c" is made
    // and the layer grows from 2 to 3. The failing element leaves its message in the answer.
    EXPECT_FALSE(run("configure", R"([{"name": "c"}, {"name": 3}])", &answer));
    EXPECT_NE(nullptr, layer->find("c")) << "the good element is still made";
    EXPECT_EQ(3u, layer->size());
    EXPECT_EQ("value \"name\" not defined or not of type isString. This value is mandatory for this function.",
              answer[0]["error"].asString())
        << answer.toStyledString();

    Json::Value arrayAnswer;
    // Unlike configure, addManipulator takes a single object, so an array is refused as such,
    // whatever it holds.
    EXPECT_FALSE(run("addManipulator", "[1]", &arrayAnswer));
    EXPECT_EQ("trying to read from an array instead of an object.", arrayAnswer[0]["error"].asString());
    EXPECT_TRUE(run("addManipulator", R"({"name": "d"})"));
}

TEST_F(ManipulatorTest, AManipulatorWithoutTypeIsReportedWithTypeNullAndDrawsNothing)
{
    ASSERT_TRUE(run("addManipulator", R"({"name": "bare"})"));
    // Empties the recorder so that the single callback expected below is the one the next frame
    // sends for the new manipulator.
    manipulatortest::CallbackRecorder::instance().take();
    frame();
    const std::vector<Json::Value> changed = callbacks("manipulatorChanged");
    ASSERT_EQ(1u, changed.size());
    const Json::Value& transform = changed[0]["options"]["transforms"][0];
    EXPECT_EQ("bare", transform["name"].asString());
    EXPECT_TRUE(transform.isMember("type"));
    EXPECT_TRUE(transform["type"].isNull());
    EXPECT_EQ(8100, changed[0]["options"]["layer-id"].asInt());
    // With no type there is no mode, and it is the modes that supply arrows, so the render list
    // stays empty.
    EXPECT_TRUE(composite->getRenderList().items.empty());
    EXPECT_FALSE(input(Orvex::TouchBegin, 32, 32));
}

TEST_F(ManipulatorTest, PositionKeysGiveAWorldPointOrNothing)
{
    ASSERT_TRUE(run("addManipulator", R"({"name": "m"})"));
    struct Case {
        const char* params;
        bool answer;
        Platform::Vector3 expected;
    };
    // The cases run in order on one manipulator, so a refused case expects the position left by
    // the one before, here 7, 8, 9. An accepted position replaces all three components: after 1,
    // 2, 0 the object with y = 5 gives 0, 5, 0, and the "x" in the third case becomes 0 instead of
    // keeping 5. One geographic key alone does not count, so "position" is used. An unknown name
    // still answers true and leaves "m" alone.
    const Case cases[] = {
        {R"({"name": "m", "position": [1, 2]})", true, {1.0, 2.0, 0.0}},
        {R"({"name": "m", "position": {"y": 5}})", true, {0.0, 5.0, 0.0}},
        {R"({"name": "m", "position": [4, "x", 6]})", true, {4.0, 0.0, 6.0}},
        {R"({"name": "m", "latitude": 60, "position": [7, 8, 9]})", true, {7.0, 8.0, 9.0}},
        // Both geographic keys on a composite without a projection: nothing to convert with.
        {R"({"name": "m", "latitude": 60, "longitude": 25, "position": [1, 1, 1]})", false, {7.0, 8.0, 9.0}},
        {R"({"name": "m"})", false, {7.0, 8.0, 9.0}},
        {R"({"name": "nobody", "position": [3, 3, 3]})", true, {7.0, 8.0, 9.0}},
    };
    testsupport::StdoutCapture log;
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer, run("setManipulatorPosition", c.params)) << c.params;
        const Platform::Vector3& p = model("m").position;
        EXPECT_DOUBLE_EQ(c.expected.x, p.x) << c.params;
        EXPECT_DOUBLE_EQ(c.expected.y, p.y) << c.params;
        EXPECT_DOUBLE_EQ(c.expected.z, p.z) << c.params;
    }
    EXPECT_FALSE(run("setManipulatorPosition", "[1, 2, 3]"));
}

TEST_F(ManipulatorTest, OrientationKeysTakeEulerAnglesFirstAndOnlyWholeMatrices)
{
    ASSERT_TRUE(run("addManipulator", R"({"name": "m"})"));
    // A uniform scale by 2 is no rotation, so an entry of 2 shows that this matrix was used and an
    // entry of 1 that the angles were.
    const std::string matrix = "[2,0,0,0, 0,2,0,0, 0,0,2,0, 0,0,0,1]";
    // Roll turns about x: y goes to z. "orientation" is ignored beside it.
    ASSERT_TRUE(run("setManipulatorOrientation", R"({"name": "m", "roll": 90, "orientation": )" + matrix + "}"));
    // at() takes the row first, so column 1 is the image of the y axis; at(2, 1) = 1 means that y
    // ends up on z.
    const Platform::Matrix4& m = model("m").orientation;
    EXPECT_NEAR(1.0, m.at(0, 0), 1e-12);
    EXPECT_NEAR(1.0, m.at(2, 1), 1e-12) << "y turns onto z";
    EXPECT_NEAR(-1.0, m.at(1, 2), 1e-12) << "z turns onto -y";

    // Yaw alone turns about z: x goes to y.
    ASSERT_TRUE(run("setManipulatorOrientation", R"({"name": "m", "yaw": 90})"));
    EXPECT_NEAR(1.0, model("m").orientation.at(1, 0), 1e-12);

    ASSERT_TRUE(run("setManipulatorOrientation", R"({"name": "m", "orientation": )" + matrix + "}"));
    EXPECT_DOUBLE_EQ(2.0, model("m").orientation[0]);
    EXPECT_DOUBLE_EQ(1.0, model("m").orientation[15]);

    // A copy, not a reference, so that a change made by a refused command would show up in the
    // comparison.
    const Platform::Matrix4 before = model("m").orientation;
    // The first matrix has 15 numbers, the second 16 entries of which the last is a string, and
    // the third command has no orientation key. All are refused whole, whereas the model's own
    // configure() takes 16 entries and skips the non-numeric ones.
    for (const char* bad : {R"({"name": "m", "orientation": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0]})",
                            R"({"name": "m", "orientation": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,"1"]})",
                            R"({"name": "m"})"}) {
        EXPECT_FALSE(run("setManipulatorOrientation", bad)) << bad;
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(before[i], model("m").orientation[i]) << bad;
    }
}

TEST_F(ManipulatorTest, ModesComeFromTypeNamesByExactComparison)
{
    testsupport::StdoutCapture log;
    // Duplicate type names are not merged; the list yields one mode per valid entry.
    ASSERT_TRUE(run("addManipulator", R"({"name": "m", "type": ["translation", "translation"]})"));
    EXPECT_EQ(2u, layer->find("m")->getModes().size());
    // The new type list replaces the old one even when it yields nothing, so the two modes are
    // gone although the command answers true.
    EXPECT_TRUE(run("changeManipulator", R"({"name": "m", "type": "Translation"})"));
    EXPECT_EQ(0u, layer->find("m")->getModes().size()) << "a wrong case makes no mode";
    // Inside an array the 5 and "none" are passed over and "translation" still makes its mode. A
    // bare 5, as in the next command, is not a type list at all and leaves the modes as they were.
    EXPECT_TRUE(run("changeManipulator", R"({"name": "m", "type": ["translation", 5, "none"]})"));
    EXPECT_EQ(1u, layer->find("m")->getModes().size());
    EXPECT_TRUE(run("changeManipulator", R"({"name": "m", "type": 5})")) << "the manipulator exists";
    EXPECT_TRUE(log.contains("value \"type\" not defined or not of type isString."));
    EXPECT_EQ(1u, layer->find("m")->getModes().size()) << "a wrong type keeps the modes";
    EXPECT_FALSE(run("changeManipulator", R"({"name": "other", "type": "translation"})"));

    // Two modes of one id share their items, which hold one arrow each.
    ASSERT_TRUE(run("changeManipulator", R"({"name": "m", "type": ["translation", "translation"]})"));
    frame();
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_EQ(2u, model("m").item(Manipulator::kTranslation, axis).mesh.parts.size()) << "shaft and head";
}

TEST_F(ManipulatorTest, DestroyAndVisibility)
{
    ASSERT_TRUE(run("addManipulator", R"({"name": "m", "type": "translation"})"));
    frame();
    EXPECT_EQ(3u, composite->getRenderList().items.size()) << "one arrow per axis";
    // An array carries no "visible" key. The command answers true all the same and the layer stays
    // visible.
    EXPECT_TRUE(run("setVisible", "[false]"));
    EXPECT_TRUE(layer->isVisible());
    EXPECT_TRUE(run("setVisible", R"({"visible": false})"));
    EXPECT_FALSE(layer->isVisible());
    frame();
    EXPECT_TRUE(composite->getRenderList().items.empty());
    // Shown again before the manipulator is destroyed, so that the empty render list at the end
    // comes from the destruction and not from a hidden layer.
    EXPECT_TRUE(run("setVisible", R"({"visible": true})"));

    EXPECT_TRUE(run("destroyManipulator", R"({"name": "m"})"));
    EXPECT_FALSE(run("destroyManipulator", R"({"name": "m"})"));
    EXPECT_EQ(0u, layer->size());
    frame();
    EXPECT_TRUE(composite->getRenderList().items.empty());
}

TEST_F(ManipulatorTest, ChangesOfOneFrameAreReportedOnceWithEveryManipulator)
{
    ASSERT_TRUE(run("configure", R"([{"name": "a"}, {"name": "b"}, {"name": "c"}])"));
    // Creating manipulators is itself a change. This frame reports it and the take() below
    // discards it, so the following frame has nothing to report.
    frame();
    manipulatortest::CallbackRecorder::instance().take();
    frame();
    EXPECT_TRUE(callbacks("manipulatorChanged").empty()) << "nothing changed";

    // "c" is moved before "a" to show that the report follows creation order, not the order of the
    // changes. The untouched "b" is listed as well.
    ASSERT_TRUE(run("setManipulatorPosition", R"({"name": "c", "position": [1, 2, 3]})"));
    ASSERT_TRUE(run("setManipulatorPosition", R"({"name": "a", "position": [4, 5, 6]})"));
    frame();
    const std::vector<Json::Value> changed = callbacks("manipulatorChanged");
    ASSERT_EQ(1u, changed.size());
    const Json::Value& transforms = changed[0]["options"]["transforms"];
    ASSERT_EQ(3u, transforms.size());
    EXPECT_EQ("a", transforms[0]["name"].asString()) << "creation order";
    EXPECT_EQ("b", transforms[1]["name"].asString());
    EXPECT_EQ("c", transforms[2]["name"].asString());
    EXPECT_DOUBLE_EQ(6.0, transforms[0]["position"]["z"].asDouble());
    // The matrix is stored column by column, so the translation sits in entries 12 to 14 and entry
    // 14 is the z of "c".
    EXPECT_DOUBLE_EQ(3.0, transforms[2]["matrix"][14].asDouble());
    EXPECT_DOUBLE_EQ(1.0, transforms[1]["scale"]["x"].asDouble());
    EXPECT_EQ(16u, transforms[1]["orientation"].size());
    EXPECT_FALSE(transforms[0].isMember("longitude")) << "no projection on the composite";
}

TEST_F(ManipulatorTest, CallbackFieldsChooseTheReportedKeysUntilTheNextConfigure)
{
    ASSERT_TRUE(run("addManipulator", R"({"name": "m", "callback-fields": []})"));
    frame();
    std::vector<Json::Value> changed = callbacks("manipulatorChanged");
    ASSERT_EQ(1u, changed.size());
    // An empty list still leaves the name, which identifies the entry.
    EXPECT_EQ(std::vector<std::string>{"name"}, changed[0]["options"]["transforms"][0].getMemberNames());

    ASSERT_TRUE(run("addManipulator", R"({"name": "m", "callback-fields": ["position", "type", "bogus", 3]})"));
    // The move gives the next frame something to report. The unknown "bogus" and the number 3 are
    // dropped from the list.
    ASSERT_TRUE(run("setManipulatorPosition", R"({"name": "m", "position": [1, 0, 0]})"));
    frame();
    changed = callbacks("manipulatorChanged");
    ASSERT_EQ(1u, changed.size());
    // JsonCpp returns member names sorted, so the expected list is alphabetical and not in the
    // order requested.
    EXPECT_EQ((std::vector<std::string>{"name", "position", "type"}),
              changed[0]["options"]["transforms"][0].getMemberNames());

    // Without "callback-fields" the earlier choice is dropped and the defaults return: name, type,
    // position, orientation, scale and matrix.
    ASSERT_TRUE(run("addManipulator", R"({"name": "m"})"));
    ASSERT_TRUE(run("setManipulatorPosition", R"({"name": "m", "position": [2, 0, 0]})"));
    frame();
    changed = callbacks("manipulatorChanged");
    ASSERT_EQ(1u, changed.size());
    EXPECT_EQ(6u, changed[0]["options"]["transforms"][0].size()) << "all fields but the geographic ones";
}

TEST_F(ManipulatorTest, ShowDebugInfoPrintsEveryManipulatorInItsFormat)
{
    ASSERT_TRUE(run("addManipulator", R"({"name": "m", "position": [1, 2, 3]})"));
    // Capturing starts after the manipulator is made, so the lines compared are those of
    // showDebugInfo.
    testsupport::StdoutCapture out;
    ASSERT_TRUE(run("showDebugInfo", "{}"));
    const Manipulator::ManipulatorModel& m = model("m");
    char llh[256];
    // The geographic line is formatted from the model's own values, so this test checks the layout
    // and leaves the conversion to the model tests.
    std::snprintf(llh, sizeof llh, "%4.10f | %4.10f | %4.10f | ", m.geoPosition.x, m.geoPosition.y, m.geoPosition.z);
    // The transform is printed in storage order, which puts the translation 1, 2, 3 in the last
    // row. Trailing blanks and separators are part of the comparison.
    const std::vector<std::string> expected = {
        "-----------------",
        "Manipulator: m",
        "Transform: ",
        "  1.0000    0.0000    0.0000    0.0000  ",
        "  0.0000    1.0000    0.0000    0.0000  ",
        "  0.0000    0.0000    1.0000    0.0000  ",
        "  1.0000    2.0000    3.0000    1.0000  ",
        "Orientation: ",
        "1.0000 | 0.0000 | 0.0000 | 0.0000 | ",
        "0.0000 | 1.0000 | 0.0000 | 0.0000 | ",
        "0.0000 | 0.0000 | 1.0000 | 0.0000 | ",
        "0.0000 | 0.0000 | 0.0000 | 1.0000 | ",
        "Inner Orientation: ",
        "1.0000 | 0.0000 | 0.0000 | 0.0000 | ",
        "0.0000 | 1.0000 | 0.0000 | 0.0000 | ",
        "0.0000 | 0.0000 | 1.0000 | 0.0000 | ",
        "0.0000 | 0.0000 | 0.0000 | 1.0000 | ",
        "Scale: ",
        "x: 1.000 | y: 1.000 | z: 1.000",
        "Position XYZ:",
        "1.0000000000 | 2.0000000000 | 3.0000000000 | ",
        "Position LLH:",
        llh,
    };
    EXPECT_EQ(expected, out.lines());
}

} // namespace
