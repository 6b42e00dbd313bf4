// The vector layer's commands: selectors and their errors, objects made and replaced, points
// added and cleared, groups, measurement and the water settings.
#include "VectorLayerSupport.h"

#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

using vectortest::Harness;

namespace {

// Shared by the tests for making and for replacing an object. The points lie 0.01 apart in x, and
// only the second has a height.
const char* const kLine = R"({"id": 1, "type": "lines", "name": "route", "group": "g",
    "points": [{"x": 10.0, "y": 50.0}, {"x": 10.01, "y": 50.0, "z": 3}]})";

} // namespace

TEST(VectorLayerCommands, SelectorCommandsWithoutIdOrNameFailWithTheSelectorError)
{
    Harness h;
    struct Case {
        const char* command;
        const char* params;
    };
    // An id or name of the wrong type counts as missing. The addPoints row passes a valid, empty
    // array, so the selector is the only thing it can fail on.
    const Case cases[] = {
        {"removeObject", "[{}]"},
        {"removeObject", R"({"id": "x"})"},
        {"setObjectParameters", R"({"name": 3})"},
        {"addPoints", R"({"points": []})"},
        {"clearPoints", "{}"},
        {"getObjectPoints", "{}"},
        {"setGroupParameters", R"({"visible": false})"},
        {"getMeasurement", "{}"},
    };
    for (const Case& c : cases) {
        // A new capture for each row, so that the text logged by an earlier command cannot satisfy
        // a later one.
        testsupport::StdoutCapture log;
        Json::Value answer;
        EXPECT_FALSE(h.run(c.command, c.params, &answer)) << c.command << " " << c.params;
        EXPECT_TRUE(log.contains("Error: id or name must be defined for this function")) << c.command;
        EXPECT_TRUE(log.contains("MapObject::VectorLayer::")) << c.command;
        EXPECT_TRUE(answer.isNull()) << "the layer's own errors stay in the log: " << c.command;
    }
}

TEST(VectorLayerCommands, AddObjectRefusesBadKeysWithTheirTexts)
{
    struct Case {
        const char* params;
        const char* message;
    };
    // 4294967296 is 2^32, just past what 32 bits can hold, and is refused with the same message as
    // a fraction or a string.
    const Case cases[] = {
        {R"({"id": 1.5, "type": "lines"})", "Error: \tid' must be an integer."},
        {R"({"id": "7", "type": "lines"})", "Error: \tid' must be an integer."},
        {R"({"id": 4294967296, "type": "lines"})", "Error: \tid' must be an integer."},
        {R"({"id": 1})", "Error: 'type' not defined or not a string."},
        {R"({"id": 1, "type": 2})", "Error: 'type' not defined or not a string."},
        {R"({"id": 1, "type": "square"})", "Error: 'type' is invalid."},
        {R"({"id": 1, "type": "lines", "name": 5})", "Error: 'name' must be a string."},
    };
    for (const Case& c : cases) {
        // A new harness for each row, so the count of 0 speaks for that row alone.
        Harness h;
        testsupport::StdoutCapture log;
        EXPECT_FALSE(h.run("addObject", c.params)) << c.params;
        EXPECT_TRUE(log.contains(c.message)) << c.params;
        EXPECT_EQ(0u, h.entityCount()) << c.params;
    }
    Harness h;
    testsupport::StdoutCapture log;
    Json::Value answer;
    EXPECT_FALSE(h.run("addObject", "[1, 2]", &answer));
    // This error is put into the answer, unlike the selector errors above, which stay in the log.
    EXPECT_EQ("trying to read from an array instead of an object.", answer[0]["error"].asString());
}

TEST(VectorLayerCommands, AddObjectMakesAnEntityWithGeographicAndWorldPoints)
{
    Harness h;
    ASSERT_TRUE(h.run("addObject", kLine));
    MapObject::VectorEntity* e = h.entity(1);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ("route", e->config.name);
    EXPECT_EQ(MapObject::VectorEntity::Lines, e->config.type);
    EXPECT_FALSE(e->config.fixedScale);
    EXPECT_TRUE(e->resampleOnLevelChange);
    EXPECT_FALSE(e->config.sampleHeight) << "no height sampler in the composite";
    EXPECT_FALSE(e->needsHeightSampling);
    ASSERT_EQ(2u, e->points.size());
    EXPECT_DOUBLE_EQ(3.0, e->points[1].z);
    EXPECT_DOUBLE_EQ(10.01, e->worldPoints[1].x) << "without a projection world equals geographic";
    EXPECT_DOUBLE_EQ(10.0, e->origin.x);
    ASSERT_EQ(2u, e->localPoints.size());
    // 10.01 - 10.0 is not exactly 0.01 in binary, hence the tolerance.
    EXPECT_NEAR(0.01, e->localPoints[1].x, 1e-12);
    // The group was not set up beforehand; adding an object creates the group it names.
    ASSERT_EQ(1u, h.layer->groups().size());
    EXPECT_EQ("g", h.layer->groups()[0].name);

    ASSERT_TRUE(h.run("addObject", R"({"id": 2, "type": "circles"})"));
    EXPECT_TRUE(h.entity(2)->config.fixedScale) << "circles default to world sizes";
    EXPECT_FALSE(h.entity(2)->resampleOnLevelChange);
    EXPECT_EQ("no-name", h.entity(2)->config.name);
    // An object without a group goes into "default". The groups stand in the order they were made,
    // so it has index 1.
    EXPECT_EQ("default", h.layer->groups()[1].name);
}

TEST(VectorLayerCommands, SameIdReplacesInItsGroupAndMakesASecondObjectInAnother)
{
    Harness h;
    ASSERT_TRUE(h.run("addObject", kLine));
    // The id and the group both match, so the existing object is kept and only its geometry is
    // replaced: one point instead of two, and two holes from three entries.
    ASSERT_TRUE(h.run("addObject", R"({"id": 1, "type": "poly", "name": "other", "group": "g",
        "points": [{"x": 1, "y": 2}], "holes": [[{"x": 1, "y": 1}], 4, [{"x": 2, "y": 2}]]})"));
    ASSERT_EQ(1u, h.entityCount());
    MapObject::VectorEntity* e = h.entity(1);
    EXPECT_EQ("route", e->config.name) << "an existing object keeps its name";
    EXPECT_EQ(MapObject::VectorEntity::Lines, e->config.type) << "and its type";
    ASSERT_EQ(1u, e->points.size());
    EXPECT_EQ(2u, e->holes.size()) << "rings that are not arrays are skipped";

    // An id identifies an object only within its group, so the same id in "h" makes a second
    // entity and leaves the first alone.
    ASSERT_TRUE(h.run("addObject", R"({"id": 1, "type": "lines", "group": "h"})"));
    EXPECT_EQ(2u, h.entityCount());
    EXPECT_NE(h.entity(1, "g"), h.entity(1, "h"));
}

TEST(VectorLayerCommands, AddAndClearPoints)
{
    Harness h;
    ASSERT_TRUE(h.run("addObject", R"({"id": 201, "type": "lines"})"));
    // The pointer is used through the whole test, which relies on the point commands changing the
    // entity in place.
    MapObject::VectorEntity* e = h.entity(201);
    e->dirty = false;

    {
        testsupport::StdoutCapture log;
        // A missing list and an object in place of the array are both refused, even though the
        // selector matches.
        EXPECT_FALSE(h.run("addPoints", R"({"id": 201})"));
        EXPECT_TRUE(log.contains("Error: 'points' must be an array."));
        EXPECT_FALSE(h.run("addPoints", R"({"id": 201, "points": {"x": 1}})"));
    }
    EXPECT_TRUE(h.run("addPoints", R"({"id": 999, "points": [{"x": 1, "y": 1}]})")) << "no match is still true";
    EXPECT_TRUE(h.run("clearPoints", R"({"id": 999})"));
    EXPECT_TRUE(e->points.empty());

    ASSERT_TRUE(h.run("addPoints", R"({"id": 201, "points": [{"x": 4, "y": 5}, {"x": 6, "y": 5}]})"));
    // Points are appended, not replaced: 2 + 1 = 3. The origin stays at the first point, so x
    // remains 4.
    ASSERT_TRUE(h.run("addPoints", R"({"id": 201, "points": [{"x": 6, "y": 7}]})"));
    ASSERT_EQ(3u, e->points.size());
    EXPECT_EQ(3u, e->worldPoints.size());
    EXPECT_EQ(3u, e->localPoints.size());
    EXPECT_DOUBLE_EQ(4.0, e->origin.x) << "the origin is the first point";
    EXPECT_TRUE(e->dirty);

    Json::Value answer;
    ASSERT_TRUE(h.run("getObjectPoints", R"({"id": 201})", &answer));
    // The point list is the first element of the answer, and its third entry is the point added
    // last, with y = 7.
    ASSERT_EQ(3u, answer[0].size());
    EXPECT_DOUBLE_EQ(7.0, answer[0][2]["y"].asDouble());
    // Reading fails when nothing matches, whereas addPoints and clearPoints above still return
    // true.
    EXPECT_FALSE(h.run("getObjectPoints", R"({"id": 5})"));

    ASSERT_TRUE(h.run("clearPoints", R"({"id": 201})"));
    EXPECT_TRUE(e->points.empty());
    EXPECT_TRUE(e->localPoints.empty());
    EXPECT_TRUE(e->bounds.isEmpty());
    EXPECT_EQ(1u, h.entityCount()) << "the object stays";
}

TEST(VectorLayerCommands, RemoveObjectMarksEveryMatchAndTheFrameErasesThemInVisibleGroups)
{
    Harness h;
    vectortest::orthoCamera(h.composite.getCamera(), 0, 0, 100);
    ASSERT_TRUE(h.run("addObject", R"({"id": 1, "type": "lines", "group": "a"})"));
    ASSERT_TRUE(h.run("addObject", R"({"id": 2, "type": "lines", "group": "a"})"));
    ASSERT_TRUE(h.run("addObject", R"({"id": 3, "type": "lines", "group": "b"})"));
    ASSERT_TRUE(h.run("setGroupParameters", R"({"name": "b", "visible": false})"));
    // An array applies the command once for each selector in it. Removal only sets a mark here, so
    // the entities can still be found until a frame is run.
    ASSERT_TRUE(h.run("removeObject", R"([{"id": 1}, {"id": 3}])"));
    EXPECT_TRUE(h.entity(1)->removed);
    EXPECT_FALSE(h.entity(2)->removed);
    EXPECT_TRUE(h.entity(3)->removed);
    h.frame();
    EXPECT_EQ(nullptr, h.entity(1));
    EXPECT_NE(nullptr, h.entity(3)) << "a hidden group keeps its removed objects";
    // Showing the group does not erase anything by itself; the next frame does, and object 2 is
    // the one left.
    ASSERT_TRUE(h.run("setGroupParameters", R"([{"name": "b", "visible": true}])"));
    h.frame();
    EXPECT_EQ(nullptr, h.entity(3));
    EXPECT_EQ(1u, h.entityCount());
}

TEST(VectorLayerCommands, GroupSelectorIdZeroSelectsEveryGeometryGroup)
{
    Harness h;
    ASSERT_TRUE(h.run("addObject", R"({"id": 1, "type": "poly", "group": "a"})"));
    ASSERT_TRUE(h.run("addObject", R"({"id": 2, "type": "poly", "group": "b"})"));
    // Id 0 acts as a wildcard here: neither group is named, yet both must become water.
    ASSERT_TRUE(h.run("setGroupParameters", R"({"id": 0, "is-water": true})"));
    for (const MapObject::VectorGroup& g : h.layer->groups())
        EXPECT_TRUE(g.isWater) << g.name;
    EXPECT_FALSE(h.run("setGroupParameters", R"({"name": "c", "visible": false})")) << "no group matched";
}

TEST(VectorLayerCommands, MeasurementIsTheHaversineLengthOfTheGeographicPoints)
{
    Harness h;
    // The five objects cover one point, an open pair, a closed pair, a closed single point and no
    // points at all. Only the two pairs have a length.
    ASSERT_TRUE(h.run("addObject", R"({"id": 1, "type": "lines", "points": [{"x": 0, "y": 0}]})"));
    ASSERT_TRUE(h.run("addObject", R"({"id": 2, "type": "lines", "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0}]})"));
    ASSERT_TRUE(h.run("addObject", R"({"id": 3, "type": "lines", "closed": true,
        "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0}]})"));
    ASSERT_TRUE(h.run("addObject", R"({"id": 4, "type": "lines", "closed": true, "points": [{"x": 5, "y": 5}]})"));
    ASSERT_TRUE(h.run("addObject", R"({"id": 5, "type": "lines"})"));
    // One degree of the equator on a sphere of 6371000 m.
    const double degree = 6371000.0 * M_PI / 180.0;
    struct Case {
        int id;
        double length;
    };
    const Case cases[] = {{1, 0.0}, {2, degree}, {3, 2.0 * degree}, {4, 0.0}, {5, 0.0}};
    for (const Case& c : cases) {
        Json::Value answer;
        ASSERT_TRUE(h.run("getMeasurement", "{\"id\": " + std::to_string(c.id) + "}", &answer)) << c.id;
        EXPECT_NEAR(c.length, answer["length"].asDouble(), 1e-6) << c.id;
    }
    EXPECT_FALSE(h.run("getMeasurement", R"({"id": 77})"));
}

TEST(VectorLayerCommands, SetObjectParametersAppliesToEveryMatchAndAnswersWhetherOneMatched)
{
    Harness h;
    ASSERT_TRUE(h.run("addObject", R"({"id": 7, "type": "lines", "group": "a", "points": [{"x": 1, "y": 1}]})"));
    ASSERT_TRUE(h.run("addObject", R"({"id": 7, "type": "lines", "group": "b", "points": [{"x": 1, "y": 1}]})"));
    // Both groups hold an object 7, and one command must reach both. The request for height
    // sampling is turned back to false in each.
    ASSERT_TRUE(h.run("setObjectParameters", R"({"id": 7, "inner-size": 6, "height": 12, "sample-height": true})"));
    for (const char* group : {"a", "b"}) {
        EXPECT_FLOAT_EQ(6.0f, h.entity(7, group)->config.innerSize);
        EXPECT_DOUBLE_EQ(12.0, h.entity(7, group)->config.height);
        EXPECT_FALSE(h.entity(7, group)->config.sampleHeight) << "no height sampler";
    }
    EXPECT_FALSE(h.run("setObjectParameters", R"({"id": 8, "inner-size": 6})"));
    // One match among the selectors is enough for true, even though the first finds nothing.
    EXPECT_TRUE(h.run("setObjectParameters", R"([{"id": 8}, {"id": 7, "closed": true}])"));
    EXPECT_TRUE(h.entity(7, "a")->config.closed);
}

TEST(VectorLayerCommands, ConfigureKeepsAtMostSixteenNormalMapsAndNeedsTheArray)
{
    Harness h;
    testsupport::StdoutCapture quiet;
    // The call returns false for want of the array, but the speed given with it is still applied,
    // as the next line shows.
    EXPECT_FALSE(h.run("configure", R"({"water-animation-speed": 40})")) << "no normal-map array";
    EXPECT_EQ(40, h.layer->waterFrameDuration());
    Json::Value maps(Json::arrayValue);
    // Twenty entries, of which the one at index 3 is a number and not a path. That leaves 19
    // strings, still more than the limit of 16.
    for (int i = 0; i < 20; ++i)
        maps.append(i == 3 ? Json::Value(5) : Json::Value("file:///nowhere/normal" + std::to_string(i) + ".png"));
    Json::Value params(Json::objectValue);
    params["water-normalmaps"] = maps;
    // The frame duration of 40 from the first configure call is still in force, so a delta of 100
    // is cut to 40.
    params["water-animation-delta"] = 100;
    Json::Value answer, results(Json::arrayValue);
    EXPECT_TRUE(h.layer->configure(params, answer, results));
    EXPECT_EQ(16, h.layer->waterNormalMapCount());
    EXPECT_EQ(40, h.layer->getUpdateInterval()) << "the delta is limited to the frame duration";
}

TEST(VectorLayerCommands, LevelSearchIsBoundedAndTakesNonFiniteSizesAsLevelZero)
{
    using MapObject::VectorLayer;
    // Neither value can be brought to a level by halving, so both must be caught and answered with
    // 0.
    EXPECT_EQ(0, VectorLayer::levelForPixelSize(std::nan("")));
    EXPECT_EQ(0, VectorLayer::levelForPixelSize(HUGE_VAL));
    EXPECT_EQ(0, VectorLayer::levelForPixelSize(156543.03392804062));
    // Each level halves the size of the one before, so exactly half gives level 1. 100000 lies
    // between 156543 and 78271.5 and also gives 1, the finer of the two levels.
    EXPECT_EQ(1, VectorLayer::levelForPixelSize(156543.03392804062 / 2.0));
    EXPECT_EQ(1, VectorLayer::levelForPixelSize(100000.0));
    // Halving does not get down to zero or below, so without the bound of 63 the search would have
    // no proper end.
    EXPECT_EQ(63, VectorLayer::levelForPixelSize(0.0));
    EXPECT_EQ(63, VectorLayer::levelForPixelSize(-5.0));
}
