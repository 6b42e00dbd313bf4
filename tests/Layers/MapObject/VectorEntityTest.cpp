// Vector entity configuration: parsing with and without animation, colours, the writer,
// local points, bounds, moves and the per-frame animation tracking.
#include "MapObject/VectorEntity.h"

#include "Animation/AnimationList.h"
#include "Animation/SinInterpolator.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

using MapObject::VectorEntity;
using Animation::AnimationList;

namespace {

// The entities that animate, the updates and the cleanup must all use this one owner, since the
// animation list selects by it.
constexpr int kOwner = 3301;

Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

class VectorEntityTest : public ::testing::Test {
protected:
    // The animation list is a single instance shared by all tests in the process. Anything left
    // running would spoil the next test's count of its size.
    void TearDown() override { AnimationList::instance().stopOwner(kOwner); }

    // Runs the owner's animations from their start to `ms` later.
    void runFor(int64_t ms)
    {
        // Animations are added without a start time, so this first call, at the current test time,
        // is what they are measured from. The second call then lands exactly `ms` after it.
        AnimationList::instance().update(kOwner, m_now);
        m_now += ms;
        AnimationList::instance().update(kOwner, m_now);
    }

    // A private clock in milliseconds, moved by hand, so that the eased values can be computed
    // exactly and do not depend on real time.
    int64_t m_now = 1000;
};

} // namespace

TEST_F(VectorEntityTest, ParseWithoutTimeSetsAtOnceAndWithTimeAnimatesScaleColoursAndSizes)
{
    // A missing time and a time of 0 must behave alike: the values are there right after the parse
    // and no animation is added.
    for (const char* time : {"", "\"time\": 0,"}) {
        VectorEntity entity(kOwner);
        Json::Value results(Json::arrayValue);
        entity.config.parse(parseJson(std::string("{") + time +
                                      R"("scale-x": 2, "inner-color": {"r": 1}, "inner-size": 4, "closed": true})"),
                            results, &entity);
        EXPECT_EQ(2.0, entity.config.scale.x) << time;
        EXPECT_EQ(1.0f, entity.config.innerColor.x);
        EXPECT_EQ(4.0f, entity.config.innerSize);
        EXPECT_TRUE(entity.config.closed);
        EXPECT_EQ(0u, AnimationList::instance().size());
    }

    VectorEntity entity(kOwner);
    Json::Value results(Json::arrayValue);
    entity.config.parse(parseJson(R"({"time": 500, "scale-x": 3, "outer-color": {"g": 1}, "outer-size": 9,
                                     "closed": true})"),
                        results, &entity);
    // A boolean has no steps between its two values, so it is set at once even with a time, while
    // the scale still holds its starting 1.
    EXPECT_TRUE(entity.config.closed);
    EXPECT_EQ(1.0, entity.config.scale.x);
    // One animation each for scale-x, outer-color and outer-size.
    EXPECT_EQ(3, entity.configStatus->addedCount);
    runFor(250);
    // Sine easing: sin(pi/4) of the way at half time.
    const double s = std::sin(M_PI / 4.0);
    // With s about 0.7071 the scale is 1 + 2 * 0.7071 = 2.4142 and the outer size 1 + 8 * 0.7071 =
    // 6.657. Colour and size are floats, so their tolerances are wider than that of the double
    // scale.
    EXPECT_NEAR(1.0 + 2.0 * s, entity.config.scale.x, 1e-9);
    EXPECT_NEAR(s, entity.config.outerColor.y, 1e-6);
    EXPECT_NEAR(1.0 + 8.0 * s, entity.config.outerSize, 1e-5);
    // The animations already have their start, so a single update at 500 ms finishes them. The end
    // values must be hit exactly, without a tolerance.
    m_now += 250;
    AnimationList::instance().update(kOwner, m_now);
    EXPECT_EQ(3.0, entity.config.scale.x);
    EXPECT_EQ(1.0f, entity.config.outerColor.y);
    EXPECT_EQ(9.0f, entity.config.outerSize);
}

TEST_F(VectorEntityTest, ParseWithoutAnEntityNeverAnimates)
{
    VectorEntity::Configuration config;
    Json::Value results(Json::arrayValue);
    // With no entity there is no owner or status to attach an animation to, so the time of 500 is
    // passed over and the values are set directly.
    EXPECT_TRUE(config.parse(parseJson(R"({"time": 500, "scale-y": 5, "inner-size": 2})"), results, nullptr));
    EXPECT_EQ(5.0, config.scale.y);
    EXPECT_EQ(2.0f, config.innerSize);
    EXPECT_EQ(0u, AnimationList::instance().size());
}

TEST_F(VectorEntityTest, TypeProblemsWarnOrAreIgnoredKeyByKey)
{
    VectorEntity entity(kOwner);
    // Four different starting components, so that a change to the wrong one would be seen.
    entity.config.innerColor = {0.25f, 0.5f, 0.75f, 1.0f};
    testsupport::StdoutCapture capture;
    Json::Value results(Json::arrayValue);
    // Bad values do not make the parse fail: it returns true and reports them through the results
    // and the log.
    EXPECT_TRUE(entity.config.parse(parseJson(R"({"inner-color": {"g": 1, "b": "x"}, "inner-size": "3",
                                                 "outer-color": 5, "closed": 1, "time": "soon"})"),
                                    results, &entity));
    // Only green changes; the bad blue component keeps its value.
    EXPECT_EQ(0.25f, entity.config.innerColor.x);
    EXPECT_EQ(1.0f, entity.config.innerColor.y);
    EXPECT_EQ(0.75f, entity.config.innerColor.z);
    // The string "3" for the size and the number 5 for the outer colour are ignored without a
    // word, which is why neither appears in the list of warnings below.
    EXPECT_EQ(1.0f, entity.config.innerSize);
    EXPECT_FALSE(entity.config.closed);

    std::vector<std::string> warnings;
    for (const Json::Value& record : results)
        warnings.push_back(record["warning"].asString());
    // "time" comes first because it is read before the other keys, although it stands last in the
    // JSON text.
    EXPECT_EQ((std::vector<std::string>{"value \"time\" is defined but not of type isNumeric.",
                                        "value \"closed\" is defined but not of type isBool.",
                                        "value \"b\" is defined but not of type isNumeric."}),
              warnings);
    // The log line contains the full signature of the reporting function, so renaming parse or
    // changing its parameters changes the expected text. The colour component is reported by
    // parseColor instead.
    EXPECT_TRUE(capture.hasLine("(GridalSDK bool MapObject::VectorEntity::Configuration::parse(const ::Json::Value &, "
                                "::Json::Value &, MapObject::VectorEntity *)) Warning: value \"closed\" is defined "
                                "but not of type isBool."));
    EXPECT_TRUE(capture.hasLine("(GridalSDK void MapObject::parseColor(Foundation::Vector4f &, const ::Json::Value &, "
                                "::Json::Value &)) Warning: value \"b\" is defined but not of type isNumeric."));

    // Parameters that are not an object change nothing, silently.
    Json::Value none(Json::arrayValue);
    // The object inside the array is not looked into, so "closed" keeps its value.
    EXPECT_TRUE(entity.config.parse(parseJson(R"([{"closed": true}])"), none, &entity));
    EXPECT_FALSE(entity.config.closed);
    EXPECT_EQ(0u, none.size());
}

TEST_F(VectorEntityTest, NewColourStopsARunningColourAnimationButScaleAnimationsAccumulate)
{
    VectorEntity entity(kOwner);
    Json::Value results(Json::arrayValue);
    entity.config.parse(parseJson(R"({"time": 1000, "inner-color": {"r": 1}, "scale-z": 4})"), results, &entity);
    ASSERT_EQ(2u, AnimationList::instance().size());
    // The list held two animations. This parse removes the old colour animation and adds two new
    // ones: 2 - 1 + 2 = 3.
    entity.config.parse(parseJson(R"({"inner-color": {"b": 1}, "scale-z": 2, "time": 1000})"), results, &entity);
    // The first colour animation is gone; both scale animations still run.
    EXPECT_EQ(3u, AnimationList::instance().size());
    runFor(1000);
    // The first colour animation was removed before it had run, so red is still 0. The second
    // names only blue and leaves red there. No value is expected for scale.z, because two
    // animations write to it.
    EXPECT_EQ(0.0f, entity.config.innerColor.x);
    EXPECT_EQ(1.0f, entity.config.innerColor.z);
}

TEST_F(VectorEntityTest, DestroyingTheEntityStopsItsAnimations)
{
    {
        // The inner block ends the entity's life while both animations still hold targets inside
        // its configuration.
        VectorEntity entity(kOwner);
        Json::Value results(Json::arrayValue);
        entity.config.parse(parseJson(R"({"time": 1000, "inner-size": 5, "scale-x": 2})"), results, &entity);
        EXPECT_EQ(2u, AnimationList::instance().size());
    }
    EXPECT_EQ(0u, AnimationList::instance().size());
    runFor(10); // would write into the freed entity otherwise
}

TEST(VectorEntityTypes, TypeNamesBothWays)
{
    EXPECT_EQ(1, VectorEntity::typeFromString("lines"));
    EXPECT_EQ(2, VectorEntity::typeFromString("circles"));
    EXPECT_EQ(3, VectorEntity::typeFromString("poly"));
    // Names must match in full: without its last letter "line" is unknown and gives 0.
    EXPECT_EQ(0, VectorEntity::typeFromString("line"));
    EXPECT_EQ(0, VectorEntity::typeFromString(""));
}

TEST(VectorEntityWriter, WritesEveryKeyWithNameAsGroupAndTypeAsText)
{
    VectorEntity entity(1);
    entity.config.name = "route";
    // This is 1099511627783, too large for 32 bits. A writer that narrowed the id would put out 7.
    entity.config.id = (int64_t(1) << 40) + 7;
    entity.config.type = 0;
    // These fractions are exact in binary, so they pass from float to double unchanged and can be
    // compared for equality.
    entity.config.innerColor = {0.5f, 0.25f, 1.0f, 0.75f};
    entity.config.scale = {1.0, 2.0, 3.0};
    Json::Value out(Json::objectValue);
    entity.config.toJson(out);
    EXPECT_EQ("", out["type"].asString());
    EXPECT_EQ("route", out["group"].asString());
    EXPECT_EQ((int64_t(1) << 40) + 7, out["id"].asInt64());
    EXPECT_EQ(0.25, out["inner-color"]["g"].asDouble());
    EXPECT_EQ(0.75, out["inner-color"]["a"].asDouble());
    EXPECT_EQ(2.0, out["scale-y"].asDouble());
    for (const char* key : {"closed", "outer-color", "fixed-scale", "depth-test", "sample-height", "inner-size",
                            "outer-size", "scale-x", "scale-z", "dynamic"})
        EXPECT_TRUE(out.isMember(key)) << key;
    entity.config.type = 3;
    // Writing into the same object again must replace the earlier type.
    entity.config.toJson(out);
    EXPECT_EQ("poly", out["type"].asString());
}

TEST(VectorEntityPoints, LocalPointsCarryTheScaleAndBoundsAddOnlyOriginAndSize)
{
    VectorEntity entity(1);
    entity.computeBounds();
    EXPECT_TRUE(entity.bounds.isEmpty());

    entity.points = {{10, 20, 0}, {11, 22, 0}};
    entity.worldPoints = {{100, 200, 5}, {110, 220, 5}};
    // The origin is taken from the first point, here (100, 200, 5) in world terms, and local
    // points are measured from it. It must therefore be set before updateLocalPoints.
    entity.setOrigin();
    entity.config.scale = {2, 2, 1};
    entity.config.innerSize = 1.0f;
    entity.config.outerSize = 3.0f;
    entity.dirty = false;
    entity.updateLocalPoints();
    EXPECT_TRUE(entity.dirty);
    ASSERT_EQ(2u, entity.localPoints.size());
    // The offset from the origin times the scale: (110 - 100) * 2 = 20 and (220 - 200) * 2 = 40.
    EXPECT_EQ(20.0, entity.localPoints[1].x);
    EXPECT_EQ(40.0, entity.localPoints[1].y);
    // The arrays for height sampling are kept as long as the list of points, one entry for each.
    EXPECT_EQ(2u, entity.heightSampled.size());
    EXPECT_EQ(2u, entity.sampledHeights.size());

    // The box holds the drawn points (local + origin), widened by the larger size.
    entity.computeBounds();
    // The larger size is 3, so x runs from 100 - 3 = 97 to 100 + 20 + 3 = 123 and z from 5 - 3 = 2
    // to 5 + 3 = 8.
    EXPECT_EQ(97.0, entity.bounds.min.x);
    EXPECT_EQ(197.0, entity.bounds.min.y);
    EXPECT_EQ(2.0, entity.bounds.min.z);
    EXPECT_EQ(123.0, entity.bounds.max.x);
    EXPECT_EQ(243.0, entity.bounds.max.y);
    EXPECT_EQ(8.0, entity.bounds.max.z);
}

TEST_F(VectorEntityTest, FinishedMoveShiftsThePointsAndAskForNewHeights)
{
    VectorEntity entity(kOwner);
    entity.config.dynamic = true;
    entity.points = {{10, 20, 0}, {11, 21, 0}};
    entity.vertices = entity.points;
    entity.worldPoints = {{100, 200, 0}, {110, 210, 0}};
    entity.setOrigin();
    entity.updateLocalPoints();
    // Values other than zero, so that the reset at the end of the move can be seen.
    entity.heightSampled = {3, 4};

    // A move animation of the origins, as the layer starts one.
    auto move = [&](const Foundation::Vector3d& worldTo, const Foundation::Vector3d& geoTo) {
        Foundation::SharedPtr<Animation::IInterpolator> a(
            new Animation::SinInterpolator<Foundation::Vector3d>(kOwner, entity.origin, worldTo, &entity.origin));
        Foundation::SharedPtr<Animation::IInterpolator> b(
            new Animation::SinInterpolator<Foundation::Vector3d>(kOwner, entity.geoOrigin, geoTo, &entity.geoOrigin));
        // Both origins run for the same 100 ms and report to the same status, so the entity sees
        // them as one move. The interpolators write straight into the entity's fields.
        AnimationList::instance().add(100, a, entity.moveStatus);
        AnimationList::instance().add(100, b, entity.moveStatus);
    };
    move({150, 200, 0}, {15, 20, 0});
    entity.updateAnimations();
    EXPECT_TRUE(entity.moving);
    runFor(50);
    entity.updateAnimations();
    EXPECT_TRUE(entity.moving);
    EXPECT_EQ(100.0, entity.worldPoints[0].x); // points stay until the move ends
    // Together with the 50 ms above this reaches the full 100 ms, but the points shift only in the
    // updateAnimations call that follows.
    m_now += 50;
    AnimationList::instance().update(kOwner, m_now);
    entity.dirty = false;
    entity.updateAnimations();
    EXPECT_FALSE(entity.moving);
    EXPECT_TRUE(entity.dirty);
    // The world origin moved by 50 and the geographic one by 5, so each list shifts by its own
    // amount: 110 + 50 = 160 and 11 + 5 = 16. Local points are relative to the origin and stay as
    // they were.
    EXPECT_EQ(150.0, entity.worldPoints[0].x);
    EXPECT_EQ(160.0, entity.worldPoints[1].x);
    EXPECT_EQ(16.0, entity.points[1].x);
    EXPECT_EQ(16.0, entity.vertices[1].x);
    EXPECT_EQ(10.0, entity.localPoints[1].x);
    EXPECT_EQ((std::vector<int>{0, 0}), entity.heightSampled);
    // The status goes back to zero, so a later move is counted from the start.
    EXPECT_EQ(0, entity.moveStatus->state);
    EXPECT_EQ(0, entity.moveStatus->addedCount);
}

TEST_F(VectorEntityTest, ConfigAnimationOfADynamicEntityTracksUntilItEnds)
{
    VectorEntity entity(kOwner);
    entity.config.dynamic = true;
    entity.worldPoints = {{0, 0, 0}, {10, 0, 0}};
    entity.setOrigin();
    entity.updateLocalPoints();
    Json::Value results(Json::arrayValue);
    // The outer size already is 1, so the inner size, growing to 5, decides the bounds at the end.
    entity.config.parse(parseJson(R"({"time": 100, "inner-size": 5, "outer-size": 1})"), results, &entity);
    entity.updateAnimations();
    EXPECT_TRUE(entity.configAnimating);
    runFor(100);
    entity.dirty = false;
    entity.updateAnimations();
    EXPECT_FALSE(entity.configAnimating);
    EXPECT_TRUE(entity.dirty);
    // No call to computeBounds is made here: updateAnimations refreshes the box when the animation
    // ends, giving 0 - 5 = -5 and 10 + 5 = 15.
    EXPECT_EQ(-5.0, entity.bounds.min.x);
    EXPECT_EQ(15.0, entity.bounds.max.x);
}
