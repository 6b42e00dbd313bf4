// The viewshed layer through a started engine: its commands, the attribute forms, animated
// updates stepped on the engine clock with their callbacks, and the render options' slots.
#include "Animation/AnimationList.h"
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Render/RenderOptions.h"
#include "Viewshed/ViewshedLayer.h"
#include "support/CompositeClockTest.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Info = Viewshed::ViewshedLayer::viewshedInfo;
using Layer = Viewshed::ViewshedLayer;

// The createOne() default, and later tests lean on its numbers: fov 60, a third distance of 30 and
// a from.z of 10 are the start values of their animations. color1 and color2 are left out, so they
// keep the record's initial zeros.
constexpr const char* kDirectional =
    R"({"type": "directional", "enabled": true, "from": [0, 0, 10], "to": [100, 0, 0], "fov": 60,
        "viewDistance": [10, 20, 30, 40], "color0": [0, 1, 0, 1], "color3": [1, 0, 0, 1]})";

// A parse error is a non-fatal failure that prints the text, and the test goes on with whatever
// value is left. It also builds expected answers, where the spelling of numbers matters: jsoncpp
// compares value types too, so 30.0 and 30 are not equal.
Json::Value parsed(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

// Each test gets a new composite holding one viewshed layer, and drives it by commands and by
// stepping the clock through frame() and frames(). Callback texts come back from those steps,
// records are read through stored(), and what reaches rendering is read through slot().
class ViewshedLayerTest : public testsupport::CompositeClockTest {
protected:
    static constexpr int32_t kCompositeId = 47;
    // Has to agree with the id 4 spelled out in the JSON of the createLayer, setLayerVisible and
    // destroyLayer commands.
    static constexpr int32_t kLayerId = 4;
    ViewshedLayerTest() : CompositeClockTest(kCompositeId) {}

    void SetUp() override
    {
        executor = &testsupport::startEngine();
        // A fixed start, so that a test can work out the exact time of a callback from the frames
        // it has stepped.
        now = 1000000;
        setTime(now);
        // Built before the first ASSERT: a fatal failure in SetUp skips the test body but still
        // runs TearDown, which uses this pointer.
        composite = std::make_unique<Compositing::Composite>(kCompositeId, 1);
        composite->setVisible(true);
        ASSERT_TRUE(compositeCommand(R"({"createLayer": {"type": "Viewshed", "id": 4}})"));
        layer = findLayer();
        ASSERT_NE(layer, nullptr);
        // The result is dropped on purpose. Anything left over from creating the layer would
        // otherwise turn up in a test's first batch, where updates() expects viewshedUpdated
        // alone.
        callbacks();
    }
    void TearDown() override { composite->shutdown(); }

    // Null both when no attached layer has the id and when the layer with that id is of another
    // type, so the one ASSERT in SetUp covers either case.
    Layer* findLayer()
    {
        for (Compositing::IBaseLayer* each : composite->getAttachedLayers())
            if (each->getId() == kLayerId)
                return dynamic_cast<Layer*>(each);
        return nullptr;
    }

    // A command of the layer as a host sends it; its answer is kept in `answer`.
    bool run(const std::string& command, const std::string& params) { return runValue(command, parsed(params)); }
    // Takes a built value because some inputs, such as infinity and NaN, cannot be written as JSON
    // text. `answer` is reset first, so a command that answers nothing leaves it null instead of
    // showing the previous reply. `results` only satisfies the call and is dropped.
    bool runValue(const std::string& command, const Json::Value& params)
    {
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        return layer->callCommand(command, params, answer, results);
    }
    // Returns the id from an answer of the form [{"id": n}]. The check is non-fatal: if creation
    // fails and the answer stays null, the id reads as 0, which the tests never see for a created
    // viewshed since ids start at 1.
    int32_t createOne(const std::string& params = kDirectional)
    {
        EXPECT_TRUE(run("createViewshed", params)) << params;
        return answer[0]["id"].asInt();
    }
    // A reference into the layer's own table, not a copy: it shows later changes, and must not be
    // kept past the destruction of that viewshed.
    const Info& stored(int32_t id) { return layer->viewsheds().at(id); }
    // Slots count from 0 and ids from 1, so viewshed 1 sits in slot 0 while no earlier one has
    // been destroyed. New record values arrive here with a frame, so tests step one before
    // reading.
    const Compositing::RenderOptions::Viewshed& slot(int k) { return composite->getRenderOptions().viewsheds[k]; }

    // The "viewshed" objects of the viewshedUpdated callbacks in `texts`.
    static std::vector<Json::Value> updates(const std::vector<std::string>& texts)
    {
        std::vector<Json::Value> out;
        for (const std::string& text : texts) {
            // Const, so that looking up a missing key gives null and does not insert it. A
            // callback of another kind is reported by the checks below but still adds an entry,
            // which keeps the counts in line with the texts.
            const Json::Value value = parse(text);
            EXPECT_EQ("viewshedUpdated", value["action"].asString()) << text;
            EXPECT_EQ(kLayerId, value["options"]["layer-id"].asInt()) << text;
            out.push_back(value["options"]["viewshed"]);
        }
        return out;
    }

    // Belongs to the composite and is set once in SetUp. It dangles after a destroyLayer command,
    // so nothing may go through it from then on.
    Layer* layer = nullptr;
};

// Four creations fail, for a missing type, a wrongly capitalised one, a numeric one and an array
// as parameters. The next good one still gets id 1, so an id is taken only once the parameters
// have been accepted.
TEST_F(ViewshedLayerTest, CreationNeedsAKnownTypeAndUsesUpNoIdWhenItFails)
{
    EXPECT_TRUE(run("getViewsheds", "{}"));
    EXPECT_TRUE(answer.isNull()) << "an empty table answers nothing";
    {
        testsupport::StdoutCapture log;
        EXPECT_FALSE(run("createViewshed", R"({"from": [1, 2, 3]})"));
        EXPECT_FALSE(run("createViewshed", R"({"type": "Dome"})"));
        EXPECT_TRUE(log.contains("Warning: The value for the parameter \"type\" has to be either \"directional\" or "
                                 "\"dome\"."));
    }
    EXPECT_FALSE(run("createViewshed", R"({"type": 2})"));
    EXPECT_FALSE(run("createViewshed", R"([{"type": "dome"}])"));
    EXPECT_TRUE(layer->viewsheds().empty());

    ASSERT_TRUE(run("createViewshed", R"({"type": "dome"})"));
    EXPECT_EQ(parsed(R"([{"id": 1}])"), answer);
    EXPECT_EQ(2, createOne());
    EXPECT_TRUE(run("getViewsheds", "{}"));
    EXPECT_EQ(parsed("[1, 2]"), answer);

    // The slots are filled from the records during the layer's update, so the two new viewsheds
    // show up there only after this step.
    frame();
    EXPECT_FALSE(slot(0).enabled) << "created without \"enabled\": true";
    EXPECT_EQ(Layer::Dome, slot(0).type);
    EXPECT_TRUE(slot(1).enabled);
}

TEST_F(ViewshedLayerTest, IdParameterFailures)
{
    // Id 1 has to exist for the cases to mean something: "1" and true would both hit it if they
    // were converted, and 4294967297 is 2^32 + 1, which cut to 32 bits would be 1. It is looked up
    // as -1 instead and not found.
    createOne();
    struct Case {
        const char* command;
        const char* params;
        const char* logged; // a line fragment, or null for none
        bool warned;        // the answer holds the wrong-type warning
    } cases[] = {
        {"getViewshed", "{}", "Info: ViewshedLayer/getViewshed : the id of the viewshed needs to be specified", false},
        {"updateViewshed", R"({"id": null})", "Info: ViewshedLayer/updateViewshed : the id of the viewshed needs", false},
        {"destroyViewshed", "{}", "Info: ViewshedLayer/destroyViewshed : the id of the viewshed needs", false},
        {"getViewshed", R"({"id": "1"})", "Warning: value \"id\" is defined but not of type isNumeric.", true},
        {"destroyViewshed", R"({"id": true})", nullptr, true},
        {"updateViewshed", R"({"id": 7})", "Info: ViewshedLayer/updateViewshed : a viewshed with the specified id (7) "
                                           "wasn't found", false},
        {"updateViewshed", R"({"id": 4294967297})", "specified id (-1) wasn't found", false},
        {"getViewshed", R"({"id": 2})", nullptr, false},
        {"destroyViewshed", R"([1])", nullptr, false},
    };
    for (const Case& c : cases) {
        testsupport::StdoutCapture log;
        EXPECT_FALSE(run(c.command, c.params)) << c.command << " " << c.params;
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.params << "\n" << log.text();
        }
        // isArray() comes first because indexing a null value with [0] would turn it into an
        // array, and on an object it would be an error. Cases that answer nothing stop at that
        // test and count as not warned.
        const bool warned = answer.isArray() && answer.size() == 1 &&
                            answer[0]["warning"].asString() == "value \"id\" is defined but not of type isNumeric.";
        EXPECT_EQ(c.warned, warned) << c.params << " " << answer;
    }
    // A fractional id is cut towards zero.
    EXPECT_TRUE(run("getViewshed", R"({"id": 1.9})"));
    // The record is still there after the three destroyViewshed cases, and the update of id 7 has
    // not created one.
    EXPECT_EQ(1u, layer->viewsheds().size());
}

// Calls the reader directly, without the command around it. Two rules run through the table: a
// value of the wrong type inside a known key mostly leaves the old one in place, while a
// non-string mode, an unknown type or an array as parameters makes the read fail. Positions pass
// through float, so 10.123456789 comes back as the nearest float widened to double.
TEST_F(ViewshedLayerTest, AttributeForms)
{
    // Each case reads `params` into a directional record holding (5, 6, 7) in from and to, the
    // colours 0.5 everywhere and distances of 1 to 4, then checks it.
    struct Case {
        const char* params;
        bool succeeds;
        // Empty for the failing cases: only the return value counts there, not how far the record
        // was filled. That a failed command leaves the stored record alone is tested separately
        // below.
        std::function<void(const Info&)> check;
    } cases[] = {
        {R"({"from": [1, 2, 3], "to": {"x": 4}})", true,
         [](const Info& v) {
             EXPECT_EQ(1.0, v.from.x);
             EXPECT_EQ(3.0, v.from.z);
             // The record starts with w at 9, so 0 here shows that an accepted position form
             // resets w. An object does so too, even when it names x alone and leaves y and z as
             // they were.
             EXPECT_EQ(0.0, v.from.w);
             EXPECT_EQ(4.0, v.to.x);
             EXPECT_EQ(6.0, v.to.y);
             EXPECT_EQ(0.0, v.to.w);
         }},
        {R"({"from": [1, "a", 3]})", true, [](const Info& v) { EXPECT_EQ(6.0, v.from.y); }},
        {R"({"from": 5})", true,
         [](const Info& v) {
             EXPECT_EQ(5.0, v.from.x);
             EXPECT_EQ(9.0, v.from.w) << "a form that is ignored keeps w";
         }},
        {R"({"from": {"x": "a", "y": 1}})", true,
         [](const Info& v) {
             // The unusable x is skipped on its own and does not spoil the y beside it.
             EXPECT_EQ(5.0, v.from.x);
             EXPECT_EQ(1.0, v.from.y);
         }},
        {R"({"from": [10.123456789, 0, 0]})", true,
         [](const Info& v) { EXPECT_EQ(static_cast<double>(10.123456789f), v.from.x); }},
        {R"({"viewDistance": 100})", true, [](const Info& v) { EXPECT_EQ(1.0, v.viewDistance[0]); }},
        {R"({"viewDistance": [10, 20]})", true,
         [](const Info& v) {
             EXPECT_EQ(10.0, v.viewDistance[0]);
             EXPECT_EQ(20.0, v.viewDistance[1]);
             // A short array writes as many entries as it has; the third distance keeps its start
             // value of 3.
             EXPECT_EQ(3.0, v.viewDistance[2]);
         }},
        {R"({"viewDistance": [null, "x", 8, 9, 10]})", true,
         [](const Info& v) {
             // Null and "x" leave their entries alone without shifting the ones after them: 8
             // lands at index 2 and 9 at index 3. The fifth value has no place and is ignored.
             EXPECT_EQ(1.0, v.viewDistance[0]);
             EXPECT_EQ(8.0, v.viewDistance[2]);
             EXPECT_EQ(9.0, v.viewDistance[3]);
         }},
        {R"({"color1": {"x": 1, "r": 0.25}})", true, [](const Info& v) { EXPECT_EQ(0.25f, v.color[1].x); }},
        {R"({"color1": {"a": 0.25}})", true,
         [](const Info& v) {
             // Colours also accept r, g, b and a for x, y, z and w. In the case before, both x and
             // r are given and r wins.
             EXPECT_EQ(0.25f, v.color[1].w);
             EXPECT_EQ(0.5f, v.color[1].x);
         }},
        {R"({"color2": [1, 0, 0]})", true,
         [](const Info& v) {
             EXPECT_EQ(1.0f, v.color[2].x);
             EXPECT_EQ(0.0f, v.color[2].z);
             // Three components leave alpha at its old 0.5, unlike a position, whose w is reset.
             EXPECT_EQ(0.5f, v.color[2].w);
         }},
        {R"({"color0": {"g": "x"}, "color3": "red"})", true,
         [](const Info& v) {
             EXPECT_EQ(0.5f, v.color[0].y);
             EXPECT_EQ(0.5f, v.color[3].x);
         }},
        {R"({"blending": "x", "colorInterpolation": "smooth"})", true,
         [](const Info& v) {
             // An unknown mode name is not an error: the read succeeds with blending 0 and Floor.
             // Only a value that is not a string, as in the failing cases below, is refused.
             EXPECT_EQ(0, v.blending);
             EXPECT_EQ(Layer::Floor, v.colorInterpolation);
         }},
        {R"({"colorInterpolation": "cubic"})", true,
         [](const Info& v) { EXPECT_EQ(Layer::Cubic, v.colorInterpolation); }},
        {R"({"blending": 1})", false, nullptr},
        {R"({"colorInterpolation": 2})", false, nullptr},
        {R"({"enabled": 1, "fov": "wide", "aspect": 2})", true,
         [](const Info& v) {
             // Numbers do not count as booleans, so 1 leaves enabled at false. The bad fov is
             // skipped as well, while the aspect after it is still read.
             EXPECT_FALSE(v.enabled);
             EXPECT_EQ(0.0, v.fov);
             EXPECT_EQ(2.0, v.aspect);
         }},
        {R"({"type": null, "blending": null})", true,
         [](const Info& v) { EXPECT_EQ(Layer::Directional, v.type) << "null is absent, even for the type"; }},
        // Keys of the other kind are not read.
        {R"({"lineOfSight": 3, "lineOfSightColorInterpolation": 5, "domeThreatAnalysis": 0})", true,
         [](const Info& v) {
             EXPECT_EQ(0.0, v.lineOfSight);
             EXPECT_EQ(1.0, v.domeThreatAnalysis);
         }},
        {R"({"type": "dome", "to": [1, 1, 1], "lineOfSight": 3, "lineOfSightColor1": [0.25],
             "lineOfSightColorInterpolation": "linear"})",
         true,
         [](const Info& v) {
             // The type given in the same object decides which keys are read: once it is dome,
             // `to` is passed over and the line-of-sight keys are taken, although the record was
             // directional before.
             EXPECT_EQ(Layer::Dome, v.type);
             EXPECT_EQ(5.0, v.to.x);
             EXPECT_EQ(3.0, v.lineOfSight);
             EXPECT_EQ(0.25f, v.lineOfSightColor[1].x);
             EXPECT_EQ(Layer::Linear, v.lineOfSightColorInterpolation);
         }},
        {R"({"type": "dome", "lineOfSightColorInterpolation": true})", false, nullptr},
        {R"({"type": "sphere"})", false, nullptr},
        {"null", true, [](const Info& v) { EXPECT_EQ(5.0, v.from.x); }},
        {"[1]", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        // A new record for each case, so no case can pass on values left by another.
        Info info;
        info.type = Layer::Directional;
        // The components all differ, and w is 9 instead of 0, so a write to the wrong component or
        // a reset of w can be told from no write.
        info.from = info.to = Foundation::Vector4<double>{5, 6, 7, 9};
        for (int i = 0; i < 4; ++i) {
            info.color[i] = Foundation::Vector4<float>{0.5f, 0.5f, 0.5f, 0.5f};
            info.viewDistance[i] = i + 1;
        }
        EXPECT_EQ(c.succeeds, Layer::readViewshedAttributes(parsed(c.params), info, false));
        if (c.check)
            c.check(info);
    }
}

TEST_F(ViewshedLayerTest, ReaderMessagesAreLoggedButNotAnswered)
{
    // The first viewshed of a new layer has id 1, which the literal commands below rely on.
    const int32_t id = createOne();
    testsupport::StdoutCapture log;
    EXPECT_TRUE(run("updateViewshed", R"({"id": 1, "enabled": 1, "color1": {"g": "x"}})"));
    EXPECT_TRUE(answer.isNull()) << answer;
    // The log line starts with the full signature of the reader, so a change to its name,
    // parameters or namespace has to be made here too.
    const std::string prototype = "bool Viewshed::ViewshedLayer::readViewshedAttributes(const ::Json::Value &, "
                                  "Viewshed::ViewshedLayer::viewshedInfo &, bool)";
    EXPECT_TRUE(log.contains(prototype + ") Warning: value \"enabled\" is defined but not of type isBool.")) << log.text();
    EXPECT_TRUE(log.contains(prototype + ") Warning: value \"g\" is defined but not of type isNumeric."));
    EXPECT_TRUE(stored(id).enabled);

    // A failed update leaves the record as it was.
    EXPECT_FALSE(run("updateViewshed", R"({"id": 1, "fov": 10, "enabled": false, "type": "cone"})"));
    EXPECT_TRUE(log.contains(prototype + ") Warning: The value for the parameter"));
    // The fov and enabled values were valid by themselves, but the unknown type rejects the whole
    // update, so neither may show up in the record.
    EXPECT_EQ(60.0, stored(id).fov);
    EXPECT_TRUE(stored(id).enabled);
    EXPECT_EQ(Layer::Directional, stored(id).type);
}

TEST_F(ViewshedLayerTest, GetViewshedReportsEveryKey)
{
    createOne();
    // Switching to dome does not clear what the directional form stored: the answer below still
    // holds `to` and all four distances. The "b" key sets only z of the line-of-sight colour.
    ASSERT_TRUE(run("updateViewshed", R"({"id": 1, "type": "dome", "lineOfSightColor2": {"b": 0.5}})"));
    ASSERT_TRUE(run("getViewshed", R"({"id": 1})"));
    // Compared as a whole, so an added or dropped key fails as well as a wrong value. The decimal
    // points are needed, because the answer holds reals and jsoncpp treats 60 and 60.0 as
    // different.
    const Json::Value expected = parsed(R"({
        "id": 1, "enabled": true, "fov": 60.0, "aspect": 1.0, "nearPlane": 2.0, "lineOfSight": 0.0,
        "domeThreatAnalysis": 1.0, "type": "dome", "blending": "default", "colorInterpolation": "floor",
        "lineOfSightColorInterpolation": "floor",
        "from": {"x": 0.0, "y": 0.0, "z": 10.0}, "to": {"x": 100.0, "y": 0.0, "z": 0.0},
        "viewDistance": [10.0, 20.0, 30.0, 40.0],
        "color0": {"x": 0.0, "y": 1.0, "z": 0.0, "w": 1.0}, "color1": {"x": 0.0, "y": 0.0, "z": 0.0, "w": 0.0},
        "color2": {"x": 0.0, "y": 0.0, "z": 0.0, "w": 0.0}, "color3": {"x": 1.0, "y": 0.0, "z": 0.0, "w": 1.0},
        "lineOfSightColor0": {"x": 0.0, "y": 0.0, "z": 0.0, "w": 0.0},
        "lineOfSightColor1": {"x": 0.0, "y": 0.0, "z": 0.0, "w": 0.0},
        "lineOfSightColor2": {"x": 0.0, "y": 0.0, "z": 0.5, "w": 0.0},
        "lineOfSightColor3": {"x": 0.0, "y": 0.0, "z": 0.0, "w": 0.0}})");
    EXPECT_EQ(expected, answer) << answer;
}

TEST_F(ViewshedLayerTest, AnimatedUpdateReportsStartRunningAndEnd)
{
    const int32_t id = createOne();
    frame();
    EXPECT_TRUE(callbacks().empty());

    // Exactly 0.1 s is at once, and silent.
    ASSERT_TRUE(run("updateViewshed", R"({"id": 1, "duration": 0.1, "fov": 90})"));
    EXPECT_EQ(90.0, stored(id).fov);
    EXPECT_TRUE(frames(200).empty());

    // 0.3 s: the start in the next frame, running ones at least 30 ms apart, then the end.
    ASSERT_TRUE(run("updateViewshed", R"({"id": 1, "duration": 0.3, "color0": [1, 1, 1, 1], "from": [0, 0, 40],
                                          "enabled": false, "type": "dome", "colorInterpolation": "cubic"})"));
    EXPECT_EQ(10.0, stored(id).from.z) << "the animation starts from the old value";
    EXPECT_FALSE(stored(id).enabled) << "switches and modes change at once";
    EXPECT_EQ(Layer::Dome, stored(id).type);
    EXPECT_EQ(Layer::Cubic, stored(id).colorInterpolation);
    // The mask names just the animated attributes. The switch, the type and the interpolation mode
    // were changed at once and have no part in it, so they do not appear in the callbacks either.
    EXPECT_EQ(Layer::colorBit(0) | Layer::kFromBit, stored(id).changedMask);

    std::vector<int64_t> times;
    std::vector<Json::Value> sent;
    // Thirty frames of 16 ms make 480 ms, enough for the 300 ms animation to end and for its last
    // callback to arrive.
    for (int i = 0; i < 30; ++i) {
        for (const Json::Value& update : updates(frame())) {
            times.push_back(now);
            sent.push_back(update);
        }
    }
    // Four is the least for which the interval loop below runs at all, with i = 2; it also makes
    // front() and back() valid.
    ASSERT_GE(sent.size(), 4u);
    // The terms are the first frame, the 200 ms stepped after the immediate update, and one more
    // frame.
    EXPECT_EQ(times.front(), 1000000 + 16 + 200 + 16) << "the frame after the update";
    EXPECT_EQ(10.0, sent.front()["pos"]["z"].asDouble());
    EXPECT_EQ(0.0, sent.front()["color0"]["x"].asDouble());
    // Leaves out the gap after the start message and the one before the final message, since the
    // end is reported when it comes and does not wait for the interval. With 16 ms frames, a gap
    // of at least 30 ms means two frames, 32 ms.
    for (size_t i = 2; i + 1 < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], Layer::kCallbackIntervalMs) << i;
    EXPECT_EQ(parsed(R"({"id": 1, "color0": {"x": 1.0, "y": 1.0, "z": 1.0, "w": 1.0},
                         "pos": {"x": 0.0, "y": 0.0, "z": 40.0}})"),
              sent.back());
    EXPECT_EQ(0u, stored(id).changedMask) << "cleared after the final callback";
    EXPECT_EQ(40.0, stored(id).from.z);
    EXPECT_TRUE(frames(100).empty());
}

TEST_F(ViewshedLayerTest, AnimatedUpdateThatChangesNothingStopsARunningAnimation)
{
    const int32_t id = createOne();
    // Only the third distance is given a target, so one value runs from 30 to 50 over a second.
    ASSERT_TRUE(run("updateViewshed", R"({"id": 1, "duration": 1, "viewDistance": [null, null, 50]})"));
    const std::vector<Json::Value> start = updates(frame());
    ASSERT_EQ(1u, start.size());
    EXPECT_EQ(parsed(R"({"id": 1, "viewDistance": [null, null, 30.0]})"), start[0]) << "entry 2 alone";
    frames(100);
    // Taken about 116 ms into the one-second animation, so it has to lie strictly between the two
    // ends.
    const double reached = stored(id).viewDistance[2];
    EXPECT_GT(reached, 30.0);
    EXPECT_LT(reached, 50.0);

    // A duration with no attributes has nothing to animate, but it still ends what is running: the
    // value stays where it is, one closing callback reports it and the mask is cleared.
    ASSERT_TRUE(run("updateViewshed", R"({"id": 1, "duration": 1})"));
    const std::vector<Json::Value> last = updates(frame());
    ASSERT_EQ(1u, last.size());
    EXPECT_EQ(reached, last[0]["viewDistance"][2].asDouble()) << "stopped where it stood";
    EXPECT_EQ(0u, stored(id).changedMask);
    EXPECT_TRUE(frames(200).empty());

    // Without a running animation it changes and sends nothing.
    ASSERT_TRUE(run("updateViewshed", R"({"id": 1, "duration": 1})"));
    EXPECT_TRUE(frames(100).empty());
}

TEST_F(ViewshedLayerTest, UpdateAtOnceLeavesRunningAnimationsWriting)
{
    const int32_t id = createOne();
    // Running interpolators write into the record itself, so an update must keep it at the same
    // address; a replaced record would leave them writing to freed memory.
    const Info* address = &stored(id);
    ASSERT_TRUE(run("updateViewshed", R"({"id": 1, "duration": 0.5, "fov": 100})"));
    frames(48);
    // Without a duration the values are assigned at once. aspect stays, as nothing animates it,
    // while fov is overwritten in the next frame.
    ASSERT_TRUE(run("updateViewshed", R"({"id": 1, "aspect": 2, "fov": 10})"));
    EXPECT_EQ(address, &stored(id)) << "assigned in place";
    EXPECT_EQ(2.0, stored(id).aspect);
    frame();
    // The animation runs from 60 to 100, so a value above 60 can only come from it and not from
    // the 10 just assigned.
    EXPECT_GT(stored(id).fov, 60.0) << "the running interpolator wrote over the immediate value";
    frames(600);
    EXPECT_EQ(100.0, stored(id).fov);
}

TEST_F(ViewshedLayerTest, DurationsThatAreNoTimeSpanChangeAtOnce)
{
    // -1 is a number and still gets the same wrong-type warning as "slow" or true. In each case
    // the command succeeds and the update is carried out as if no duration had been given.
    const int32_t id = createOne();
    const Json::Value durations[] = {-1, "slow", true, std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()};
    double fov = 0.0;
    for (const Json::Value& duration : durations) {
        SCOPED_TRACE(duration.toStyledString());
        Json::Value params = parsed(R"({"id": 1})");
        // Counts from 1 to 5, so each round has a new value to set and cannot pass on the one
        // before. The last, 5, is where the animation after the loop starts.
        params["fov"] = ++fov;
        params["duration"] = duration;
        testsupport::StdoutCapture log;
        ASSERT_TRUE(runValue("updateViewshed", params));
        EXPECT_EQ(parsed(R"([{"warning": "value \"duration\" is defined but not of type isNumeric."}])"), answer);
        EXPECT_EQ(fov, stored(id).fov);
        EXPECT_TRUE(frames(50).empty());
    }
    // A huge duration is cut, not overflowed: the animation runs and has barely moved.
    ASSERT_TRUE(run("updateViewshed", R"({"id": 1, "fov": 20, "duration": 1e300})"));
    EXPECT_EQ(1u, updates(frame()).size());
    frames(1000);
    // `fov` is still 5 here, and a second is next to nothing of the cut duration. An overflowed
    // one could have ended at once and left 20.
    EXPECT_NEAR(fov, stored(id).fov, 1e-3);
    EXPECT_FALSE(frames(100).empty());
}

TEST_F(ViewshedLayerTest, SlotsHoldTheFirstEightInIdOrder)
{
    // Each fov equals the id the viewshed will get, so slot k should show k + 1 and a misplaced
    // record is recognised by its number. Nine are made because there are eight slots.
    for (int i = 0; i < 9; ++i)
        createOne(std::string(R"({"type": "directional", "enabled": true, "fov": )") + std::to_string(i + 1) + "}");
    ASSERT_TRUE(run("updateViewshed", R"({"id": 2, "viewDistance": [1, 2, 3, 4], "color2": [0.5, 0.25, 0, 1],
                                          "lineOfSightColor0": [1, 1, 1, 1]})"));
    frame();
    for (int k = 0; k < 8; ++k) {
        EXPECT_TRUE(slot(k).enabled) << k;
        EXPECT_EQ(k + 1.0, slot(k).fov) << k;
    }
    EXPECT_EQ(4.0, slot(1).viewDistance[3]) << "all four distances reach the slot";
    EXPECT_EQ(3.0, slot(1).viewDistance[2]);
    EXPECT_EQ(0.25f, slot(1).color2.y);
    EXPECT_EQ(0.0f, slot(1).lineOfSightColor0.x) << "a directional viewshed reads no line-of-sight colour";

    ASSERT_TRUE(run("destroyViewshed", R"({"id": 3})"));
    frame();
    // With id 3 gone the later ones close up: slot 2 now holds id 4 and slot 7 holds id 9, which
    // had no slot before.
    EXPECT_EQ(4.0, slot(2).fov);
    EXPECT_EQ(9.0, slot(7).fov) << "the ninth moves up";

    // Hiding disables every slot at once; showing refills them at the next update.
    ASSERT_TRUE(compositeCommand(R"({"setLayerVisible": {"id": 4, "visible": false}})"));
    for (int k = 0; k < 8; ++k)
        EXPECT_FALSE(slot(k).enabled) << k;
    // A frame while the layer is hidden must not fill the slots again from records that are still
    // enabled.
    frame();
    EXPECT_FALSE(slot(0).enabled);
    ASSERT_TRUE(compositeCommand(R"({"setLayerVisible": {"id": 4, "visible": true}})"));
    frame();
    EXPECT_TRUE(slot(0).enabled);

    // Slots past the last record are cleared.
    for (int id : {1, 2, 4, 5, 6, 7, 8, 9})
        ASSERT_TRUE(run("destroyViewshed", "{\"id\": " + std::to_string(id) + "}"));
    frame();
    for (int k = 0; k < 8; ++k) {
        EXPECT_FALSE(slot(k).enabled) << k;
        // The type goes back to 0 as well, so the slot is reset and not merely switched off.
        EXPECT_EQ(0, slot(k).type) << k;
    }
}

TEST_F(ViewshedLayerTest, DestroyingMidAnimationStopsItsInterpolators)
{
    createOne();
    ASSERT_TRUE(run("updateViewshed", R"({"id": 1, "duration": 1, "fov": 10, "color0": [1, 1, 1, 1],
                                          "from": [5, 5, 5]})"));
    frame();
    ASSERT_TRUE(slot(0).enabled);
    // The list is shared by the whole process, so the test compares the count before and after and
    // does not expect a fixed size. The difference is 3, one interpolator each for fov, color0 and
    // from.
    const size_t running = Animation::AnimationList::instance().size();
    ASSERT_TRUE(run("destroyViewshed", R"({"id": 1})"));
    EXPECT_EQ(running - 3, Animation::AnimationList::instance().size());
    // The freed record would be written in these frames (AddressSanitizer) if they still ran.
    EXPECT_TRUE(frames(200).empty());
    EXPECT_FALSE(slot(0).enabled);
    EXPECT_TRUE(layer->viewsheds().empty());
}

TEST_F(ViewshedLayerTest, DestroyingTheLayerDisablesItsSlotsAndStopsItsAnimations)
{
    createOne();
    ASSERT_TRUE(run("updateViewshed", R"({"id": 1, "duration": 1, "fov": 10})"));
    frame();
    ASSERT_TRUE(slot(0).enabled);
    const size_t running = Animation::AnimationList::instance().size();
    ASSERT_TRUE(compositeCommand(R"({"destroyLayer": {"id": 4}})"));
    // Checked without a frame in between: the layer has to clear its slots while it is being
    // destroyed, since it gets no later update to do it in.
    EXPECT_FALSE(slot(0).enabled);
    EXPECT_EQ(running - 1, Animation::AnimationList::instance().size());
    // Steps the clock after the layer is gone, so an interpolator left running would write to the
    // freed record here.
    frames(100);
}

} // namespace
