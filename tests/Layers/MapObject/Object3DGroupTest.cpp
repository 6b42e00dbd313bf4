// 3D object groups without GL: ids, placing on given and sampled ground, transforms, the lists
// by distance and the level loads, moves and removals against the tree, and refused input.
#include "MapObject/Object3DGroup.h"

#include "Convertion/Projection.h"
#include "VectorLayerSupport.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>

using MapObject::Object3DGroup;
using testsupport::StdoutCapture;

namespace {

Json::Value parse(const char* text)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

const double kBox[6] = {-1.0, -1.0, -1.0, 1.0, 1.0, 4.0};

class Object3DGroupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness.composite.getRenderOptions().geocentric = false;
        group.setHeightSamplingServices(&harness.composite.getHeightSamplingRegistry());
        group.setupLevels("http://models/", "box.orvex", kBox, 100.0, true);
        vectortest::orthoCamera(camera, 0.0, 0.0, 400.0);
    }
    Platform::Vector3 world(double lon, double lat, double height)
    {
        const double in[3] = {lon, lat, height};
        double out[3];
        harness.composite.convertFromLatLon(in, out);
        return {out[0], out[1], out[2]};
    }
    // A frame seen from straight above world (x, y), the eye at `eyeHeight`.
    bool updateFrom(double x, double y, double eyeHeight)
    {
        vectortest::orthoCamera(camera, x, y, 400.0);
        camera.eye = {x, y, eyeHeight};
        camera.update();
        StdoutCapture quiet;
        return group.update(camera, 0, 12, nullptr);
    }

    vectortest::Harness harness{true};
    Object3DGroup group{81, 1, harness.layer, 2};
    Platform::Camera camera;
};

} // namespace

TEST_F(Object3DGroupTest, IdsCountAcrossGroupsAndAnExistingIdIsReplaced)
{
    Object3DGroup other(81, 2, harness.layer, 2);
    ASSERT_TRUE(group.addObject(parse(R"({"longitude": 1, "latitude": 2})")));
    ASSERT_TRUE(other.addObject(parse(R"({"longitude": 1, "latitude": 2})")));
    Json::Value second;
    // The automatic ids are the next values of one process-wide counter.
    int32_t a = -1, b = -1;
    for (int32_t id = 1001; id < 1100; ++id) {
        if (group.hasObject(id))
            a = id;
        if (other.hasObject(id))
            b = id;
    }
    ASSERT_GE(a, 1001);
    EXPECT_EQ(a + 1, b);

    ASSERT_TRUE(group.placeObject(5, 6, 0, 7, 0, 1, 1, 0));
    ASSERT_TRUE(group.placeObject(8, 9, 0, 7, 0, 1, 1, 0));
    ASSERT_TRUE(group.getObjectParameters(7, second));
    EXPECT_EQ(8.0, second["longitude"].asDouble());

    EXPECT_FALSE(group.addObjects(parse(R"([{"longitude": 1, "latitude": 2, "id": 40}, {"latitude": 3, "id": 41}])")));
    EXPECT_TRUE(group.hasObject(40));
    EXPECT_FALSE(group.hasObject(41));
}

TEST_F(Object3DGroupTest, GivenGroundIsNeverSampledAndZeroGroundIsSampledOnceAServiceAnswers)
{
    ASSERT_TRUE(group.placeObject(0, 0, 2, 1, 0, 1, 1, 35));
    ASSERT_TRUE(group.placeObject(500, 0, 2, 2, 0, 1, 1, 0));
    const Platform::Vector3 given = world(0, 0, 37);
    EXPECT_DOUBLE_EQ(given.z, group.object(1)->instance.position.z);

    harness.ground->height = 25.0;
    harness.ground->level = 14;
    updateFrom(given.x, given.y, 50);
    EXPECT_EQ(1u, group.instances[3].size() + group.instances[2].size());
    EXPECT_EQ(-1, group.object(1)->sampleLevel) << "never sampled";
    EXPECT_DOUBLE_EQ(35.0, group.object(1)->groundHeight);
    const Platform::Vector3 there = world(500, 0, 0);
    updateFrom(there.x, there.y, 50);
    const MapObject::Object3D& sampled = *group.object(2);
    EXPECT_EQ(14, sampled.sampleLevel);
    EXPECT_DOUBLE_EQ(25.0, sampled.groundHeight);
    EXPECT_NEAR(27.0, sampled.instance.position.z, 1e-9);

    // The sampled object moved in the tree: it is still found, and removing it leaves nothing behind.
    updateFrom(there.x, there.y, 50);
    EXPECT_EQ(1u, group.instances[2].size() + group.instances[3].size());
    group.removeObject(2);
    updateFrom(there.x, there.y, 50);
    for (const auto& list : group.instances)
        for (const auto& instance : list)
            EXPECT_NE(2, instance.id);
}

TEST_F(Object3DGroupTest, RotationTurnsClockwiseAndObjectHeightIgnoresTheGroupScale)
{
    group.scale[0] = group.scale[1] = group.scale[2] = 3.0;
    ASSERT_TRUE(group.addObject(parse(R"({"longitude": 0, "latitude": 0, "id": 5, "rotation": 90, "scale": 2})")));
    Json::Value out;
    ASSERT_TRUE(group.getObjectParameters(5, out));
    EXPECT_DOUBLE_EQ(10.0, out["object-height"].asDouble());
    EXPECT_EQ("object3d", out["type"].asString());

    updateFrom(0, 0, 50);
    const MapObject::Object3D& object = *group.object(5);
    // The model's +x (east) ends up pointing south: a quarter turn clockwise from above.
    const double east[4] = {1.0, 0.0, 0.0, 0.0};
    double turned[4];
    Platform::Matrix4::transform(turned, object.instance.worldMatrix, east);
    EXPECT_NEAR(0.0, turned[0], 1e-9);
    EXPECT_NEAR(-6.0, turned[1], 1e-9);
    // The world box holds the turned, scaled model box.
    EXPECT_NEAR(object.instance.position.z + 24.0, object.instance.boundsMax[2], 1e-9);
}

TEST_F(Object3DGroupTest, DistanceChoosesTheListAndTheLevelTheNearestObjectNeeds)
{
    struct Case {
        double distance;
        int list; // -1: not drawn
    };
    const Case cases[] = {{80.0, 0}, {10.0, 3}, {100.0, -1}, {0.5, 3}};
    for (const Case& c : cases) {
        group.removeAllObjects();
        // Given ground (never sampled), the eye straight above at the distance.
        ASSERT_TRUE(group.placeObject(0, 0, 0, 1, 0, 1, 1, 1e-3));
        const Platform::Vector3 at = world(0, 0, 1e-3);
        updateFrom(at.x, at.y, at.z + c.distance);
        for (int list = 0; list < 4; ++list)
            EXPECT_EQ(list == c.list ? 1u : 0u, group.instances[list].size()) << c.distance << " list " << list;
        if (c.list >= 0) {
            const float weight = c.distance < 1.0 ? 1000.0f : static_cast<float>(1000.0 / c.distance);
            EXPECT_FLOAT_EQ(weight, group.levelLoader(c.list)->priority.load()) << c.distance;
        }
    }
    EXPECT_EQ("http://models/lod3/box.orvex", group.levelUrl(3));
}

// On a flat web Mercator map, which goes on across the 180 degree meridian, an object just
// across it is drawn beside the eye, moved by the world's width; without the wrap it is a world
// away and not drawn.
TEST_F(Object3DGroupTest, AcrossTheMeridianAnObjectIsDrawnBesideTheEye)
{
    for (const bool wraps : {true, false}) {
        SCOPED_TRACE(wraps ? "web Mercator" : "no projection");
        harness.composite.applyProjection(wraps ? Convertion::Projection::find("EPSG:3857", 1) : nullptr);
        ASSERT_EQ(wraps, harness.composite.wrapWidth() > 0.0);
        group.removeAllObjects();
        ASSERT_TRUE(group.placeObject(-179.9998, 0, 0, 1, 0, 1, 1, 1e-3));
        // From just west of the meridian, 10 m above: the object 0.0004 degrees (45 m) east.
        const Platform::Vector3 eye = world(179.9998, 0, 1e-3);
        updateFrom(eye.x, eye.y, eye.z + 10.0);
        size_t drawn = 0;
        for (const auto& list : group.instances)
            for (const Render::RenderInstance& instance : list) {
                ++drawn;
                EXPECT_NEAR(instance.position.x - eye.x, 2 * 20037508.342789244 * 0.0004 / 360.0, 1e-3);
                EXPECT_NEAR(instance.worldMatrix.m[12], instance.position.x, 1e-6);
                EXPECT_GT(instance.boundsMax[0], eye.x);
            }
        EXPECT_EQ(wraps ? 1u : 0u, drawn);
    }
}

TEST_F(Object3DGroupTest, MovesAndRemovalsKeepTheTreeInStepAndBadInputIsRefused)
{
    ASSERT_TRUE(group.placeObject(0, 0, 0, 1, 0, 1, 1, 1.0));
    // Far away: the tree gets spare nodes, so moves are inserts rather than rebuilds.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(group.placeObject(5000 + i, 0, 0, 100 + i, 0, 1, 1, 1.0));
    updateFrom(0, 0, 50);
    ASSERT_EQ(1u, group.instances[2].size() + group.instances[3].size() + group.instances[1].size());
    // A move, then a removal: the tree forgets the node at the old place, not a stale one.
    ASSERT_TRUE(group.setObjectParameters(1, parse(R"({"longitude": 30, "latitude": 30})")));
    group.removeObject(1);
    const Platform::Vector3 moved = world(30, 30, 0);
    updateFrom(moved.x, moved.y, 50);
    updateFrom(0, 0, 50);
    for (const auto& list : group.instances)
        EXPECT_TRUE(list.empty());

    // Only "alpha": the position stays and the object becomes visible.
    ASSERT_TRUE(group.placeObject(3, 4, 0, 2, 0, 1, 1, 1.0));
    ASSERT_TRUE(group.setObjectParameters(2, parse(R"({"visible": false})")));
    EXPECT_FALSE(group.object(2)->visible);
    ASSERT_TRUE(group.setObjectParameters(2, parse(R"({"alpha": 0.5})")));
    EXPECT_TRUE(group.object(2)->visible);
    EXPECT_EQ(3.0, group.object(2)->longitude);
    EXPECT_FLOAT_EQ(0.5f, group.object(2)->instance.opacity);

    // Not finite: refused, the object unchanged.
    EXPECT_FALSE(group.placeObject(NAN, 0, 0, 3, 0, 1, 1, 0));
    EXPECT_FALSE(group.placeObject(0, 0, 0, 3, 0, 1, 1, INFINITY));
    EXPECT_FALSE(group.hasObject(3));
    Json::Value huge;
    huge["latitude"] = INFINITY;
    EXPECT_FALSE(group.setObjectParameters(2, huge));
    EXPECT_EQ(4.0, group.object(2)->latitude);

    // A text where a number belongs: a warning, and the default.
    StdoutCapture log;
    ASSERT_TRUE(group.addObject(parse(R"({"longitude": 1, "latitude": 1, "id": 9, "height": "high"})")));
    EXPECT_EQ(0.0, group.object(9)->height);
    EXPECT_TRUE(log.contains("value \"height\" is defined but not of type isNumeric."));
}

TEST_F(Object3DGroupTest, ConfigureTakesOneUrlForEveryLevelAndRefusesWrongTypes)
{
    Object3DGroup single(81, 3, harness.layer, 2);
    StdoutCapture log;
    EXPECT_FALSE(single.configure(parse("[1]")));
    EXPECT_TRUE(log.contains("trying to read from an array instead of an object."));
    EXPECT_FALSE(single.configure(parse(R"({"visible": true})")));
    EXPECT_TRUE(log.contains("value \"url\" not defined or not of type isString. This value is mandatory for this "
                             "function."));
    EXPECT_TRUE(single.configure(parse(R"({"url": "m.orvex", "clip-distance": "far", "scale": 2, "name": "n"})")));
    EXPECT_TRUE(log.contains("value \"clip-distance\" is defined but not of type isNumeric."));
    EXPECT_EQ(1000.0, single.clipDistance);
    EXPECT_EQ(2.0, single.scale[1]);
    EXPECT_EQ("n", single.name);
    EXPECT_FALSE(single.isLevelGroup());
    for (int level = 0; level < 4; ++level) {
        EXPECT_EQ("m.orvex", single.levelUrl(level));
        EXPECT_EQ(single.levelLoader(0).get(), single.levelLoader(level).get());
    }
    // Without a resource manager the load cannot start: logged, and the group keeps its loader.
    EXPECT_TRUE(log.contains("Object3DGroup trying to load an already loaded file."));
    EXPECT_NE(nullptr, single.levelLoader(0).get());
    EXPECT_FALSE(single.isFlagged());
}

TEST(Object3DGroupFrame, AtAPoleOfAGeocentricCompositeTheFrameStaysFinite)
{
    vectortest::Harness harness(false);
    harness.composite.getRenderOptions().geocentric = true;
    Object3DGroup group(81, 1, harness.layer, 2);
    group.setupLevels("u/", "m", kBox, 1e9, true);
    // Straight above the earth's axis.
    const double pole[3] = {0.0, 0.0, 6378137.0};
    double geographic[3];
    harness.composite.convertToLatLon(pole, geographic);
    ASSERT_TRUE(group.placeObject(geographic[0], geographic[1], geographic[2], 1, 0, 1, 1, 1.0));
    Platform::Camera camera;
    vectortest::orthoCamera(camera, 0.0, 0.0, 1e8);
    StdoutCapture quiet;
    group.update(camera, 0, 12, nullptr);
    const MapObject::Object3D& object = *group.object(1);
    for (double value : object.instance.worldMatrix.m)
        EXPECT_TRUE(std::isfinite(value));
}
