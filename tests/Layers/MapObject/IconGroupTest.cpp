// Icon groups: group keys, creating and updating icons, labels, animations, queries and removal.
#include "Animation/AnimationList.h"
#include "MapObject/IconGroup.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>

using MapObject::Icon;
using MapObject::IconGroup;

namespace {

// A malformed text fails the running test through EXPECT_TRUE but does not stop it; the caller
// still gets whatever value the reader left, and the message shows the offending text.
Json::Value parse(const char* text)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

// Gives each test a freshly configured group named "ships". Animations live in a list shared
// across tests and are found there by owner, so the fixture steps and stops them by the owner id
// it gave the group.
class IconGroupTest : public ::testing::Test {
protected:
    // The name is mandatory for configure, so it is the one key set here. Tests that need other
    // settings call configure again on the same group.
    void SetUp() override { ASSERT_TRUE(group.configure(parse(R"({"name": "ships"})"), true)); }
    // The animation list outlives the fixture, and the next test reuses the same owner id.
    // Stopping the owner here, while the group still exists, keeps an unfinished animation from
    // running on into that test.
    void TearDown() override { Animation::AnimationList::instance().stopOwner(kOwner); }

    // Creates an icon for a new id and updates it for a known one. Messages gather in the shared
    // answer, so tests that check entries by index reset it first.
    bool add(const char* icon) { return group.addIcons(parse(icon), answer); }
    // Unlike add(), this returns false for an id or name the group does not hold and creates
    // nothing.
    bool update(const char* icon) { return group.updateIcons(parse(icon), answer); }
    const Icon& icon(int32_t id) { return group.icons.at(id); }
    // Advances the shared animation list for this group's owner.
    void advance(int64_t nowMs) { Animation::AnimationList::instance().update(kOwner, nowMs); }

    // The group, advance() and TearDown() must all use this same id, or the animations would be
    // neither stepped nor stopped.
    static constexpr int32_t kOwner = 4711;
    IconGroup group{kOwner, 0, nullptr};
    Json::Value answer;
};

} // namespace

// The name is checked before other keys are applied: "max-icons" is valid and comes first in the
// text, yet maxIcons keeps its 10000. A root that is an array fails as well, with its own message.
TEST(IconGroupConfigure, MissingNameFailsAndReadsNothingElse)
{
    IconGroup group(1, 0, nullptr);
    testsupport::StdoutCapture log;
    EXPECT_FALSE(group.configure(parse(R"({"max-icons": 5, "name": 3})"), true));
    EXPECT_EQ(10000, group.maxIcons);
    EXPECT_TRUE(log.contains("value \"name\" not defined or not of type isString. This value is mandatory for this "
                             "function."));
    EXPECT_FALSE(group.configure(parse("[1]"), true));
    EXPECT_TRUE(log.contains("trying to read from an array instead of an object."));
}

// A simulation sets its own scale, 0.003 for rain and 0.01 for snow, and "scale-size" does not
// override it: the rain group asks for 2 and still gets 0.003.
TEST(IconGroupConfigure, SimulationScalesAndSwitchesFixedSizeOff)
{
    IconGroup rain(1, 0, nullptr);
    ASSERT_TRUE(rain.configure(parse(R"({"name": "r", "simulation": "rain", "scale-size": 2})"), true));
    EXPECT_TRUE(rain.simulationEnabled);
    EXPECT_FALSE(rain.fixedSize);
    EXPECT_EQ(0.003, rain.scale[0]);

    // An explicit "fixed-size" wins over the simulation, which otherwise leaves the flag off as in
    // the rain group.
    IconGroup snow(1, 0, nullptr);
    ASSERT_TRUE(snow.configure(
        parse(R"({"name": "s", "simulation": "snow", "fixed-size": true, "use-2d-projection": true})"), true));
    EXPECT_EQ(0.01, snow.scale[2]);
    EXPECT_TRUE(snow.fixedSize);
    EXPECT_TRUE(snow.use2dProjection);

    IconGroup plain(1, 0, nullptr);
    ASSERT_TRUE(plain.configure(parse(R"({"name": "p", "scale-size": 2})"), true));
    EXPECT_FALSE(plain.simulationEnabled);
    EXPECT_EQ(2.0, plain.scale[1]);
    // Configuring again starts from the defaults: a "scale-size" of the wrong type gives 1.0, not
    // the 2.0 left by the call before.
    ASSERT_TRUE(plain.configure(parse(R"({"name": "p", "scale-size": "big"})"), true));
    EXPECT_EQ(1.0, plain.scale[1]);
}

// Counts are clamped, not rejected: 0 is raised to 1 and 2e9 is lowered to kMaxStateCount.
// Configure still succeeds. 2e9 fits a signed 32-bit integer, so it is the limit that is tested
// here and not a failed conversion.
TEST(IconGroupConfigure, StateCountsStayWithinOneAndTheLimit)
{
    IconGroup group(1, 0, nullptr);
    ASSERT_TRUE(group.configure(parse(R"({"name": "g", "bitmap-state-count": 0, "cluster-bitmap-state-count": 2e9})"),
                                true));
    EXPECT_EQ(1, group.bitmapStateCount);
    EXPECT_EQ(IconGroup::kMaxStateCount, group.clusterBitmapStateCount);
}

TEST(IconGroupConfigure, AlignmentWordsAddToTheDefaults)
{
    // Without alignment keys the anchor is 0x11, and unknown words leave it so. "left" adds 0x02
    // to give 0x13 and "bottom" adds 0x20 to give 0x31, while "right" with "vcenter" ends at 0x0C,
    // which has neither default bit.
    const struct {
        const char* parameters;
        uint32_t anchor;
    } cases[] = {
        {R"({"name": "g"})", 0x11},
        {R"({"name": "g", "x-align": "left"})", 0x13},
        {R"({"name": "g", "y-align": "bottom"})", 0x31},
        {R"({"name": "g", "x-align": "right", "y-align": "vcenter"})", 0x0C},
        {R"({"name": "g", "x-align": "nowhere", "y-align": "nowhere"})", 0x11},
    };
    for (const auto& c : cases) {
        // A new group for each case keeps the anchor of one case from reaching the next.
        IconGroup group(1, 0, nullptr);
        ASSERT_TRUE(group.configure(parse(c.parameters), true));
        EXPECT_EQ(c.anchor, group.anchor) << c.parameters;
    }
}

// Reuses one group throughout, so each configure call must also undo what the previous one set:
// clipping comes back on at 500 after a distance of 0 had switched it off.
TEST(IconGroupConfigure, ClipDistanceDepthTestAndLevels)
{
    IconGroup group(1, 0, nullptr);
    {
        testsupport::StdoutCapture log;
        ASSERT_TRUE(group.configure(parse(R"({"name": "g", "clip-distance": 0})"), true));
        EXPECT_TRUE(log.contains("clip distance is very small, clipping has been disabled for this group"));
    }
    EXPECT_FALSE(group.clippingEnabled);
    ASSERT_TRUE(group.configure(parse(R"({"name": "g", "clip-distance": 500})"), true));
    EXPECT_TRUE(group.clippingEnabled);

    ASSERT_TRUE(group.configure(parse(R"({"name": "g", "use-2d-projection": true})"), true));
    EXPECT_EQ(1, group.screenSpace);
    // Depth testing and 2D projection exclude each other. When both are asked for, depth testing
    // wins and the group leaves screen space again.
    ASSERT_TRUE(group.configure(parse(R"({"name": "g", "use-2d-projection": true, "depth-test": true})"), true));
    EXPECT_FALSE(group.use2dProjection);
    EXPECT_EQ(0, group.screenSpace);

    // Split level and cluster offset need a level source; the key holds at most level 28.
    ASSERT_TRUE(group.configure(parse(R"({"name": "g", "split-level": 10, "cluster-offset": 2})"), false));
    // The false passed to configure says there is no level source, so both keys are ignored
    // without making the call fail.
    EXPECT_EQ(0, group.splitLevel);
    EXPECT_EQ(0, group.clusterOffset);
    ASSERT_TRUE(group.configure(parse(R"({"name": "g", "split-level": 40})"), true));
    // With a level source the split level is clamped to 0 through 28: 40 becomes 28, and -3
    // becomes 0 below.
    EXPECT_EQ(28, group.splitLevel);
    ASSERT_TRUE(group.configure(parse(R"({"name": "g", "split-level": -3})"), true));
    EXPECT_EQ(0, group.splitLevel);
}

TEST_F(IconGroupTest, NewIconTakesItsKeys)
{
    ASSERT_TRUE(add(R"({"id": 7, "name": "Vega", "longitude": 10.5, "latitude": 59.25, "height": 3,
                        "data": {"mmsi": 257000000}, "z-index": 4, "rotation": 45, "orientation": [0, 0, 2],
                        "visible": false, "sample-height": false})"));
    const Icon& vega = icon(7);
    EXPECT_EQ(7, vega.id);
    EXPECT_EQ(7, vega.instance.id);
    EXPECT_EQ("Vega", vega.name);
    // An object given as "data" is stored as compact JSON text, and the writer's closing newline
    // is part of the stored string.
    EXPECT_EQ("{\"mmsi\":257000000}\n", vega.data);
    EXPECT_EQ(10.5, vega.instance.position.x);
    EXPECT_EQ(3.0, vega.geoPosition[2]);
    EXPECT_EQ(4, group.maxZIndex);
    EXPECT_FLOAT_EQ(45.0f, vega.instance.rotation);
    // The orientation is normalised when read: [0, 0, 2] has length 2, so its last component
    // becomes 1.
    EXPECT_EQ(1.0, vega.instance.orientation[2]);
    // Comparing the whole flag word also proves that kVisible is unset, as "visible": false
    // demands. The opacity is 1 even though the fade-in is still pending.
    EXPECT_EQ(Icon::kUpdated | Icon::kFadeInPending, vega.flags);
    EXPECT_FLOAT_EQ(1.0f, vega.instance.opacity);
    int32_t id = -1;
    EXPECT_TRUE(group.findIconId("Vega", id));
    EXPECT_EQ(7, id);
    EXPECT_FALSE(group.findIconId("no-name", id));
}

// The limit counts new ids only. With "max-icons" at 1, id 2 is refused by the return value alone,
// without a log line, while id 1 can still be moved.
TEST_F(IconGroupTest, FullGroupRefusesNewIconsSilentlyButUpdatesExistingOnes)
{
    ASSERT_TRUE(group.configure(parse(R"({"name": "ships", "max-icons": 1})"), true));
    ASSERT_TRUE(add(R"({"id": 1, "x": 1, "y": 1})"));
    testsupport::StdoutCapture log;
    EXPECT_FALSE(add(R"({"id": 2, "x": 1, "y": 1})"));
    EXPECT_EQ("", log.text());
    EXPECT_TRUE(add(R"({"id": 1, "x": 5, "y": 1})"));
    EXPECT_EQ(5.0, icon(1).instance.position.x);
    EXPECT_EQ(1u, group.icons.size());
}

// Text ids run from 0 to 8, so 9 and -1 are the nearest values outside. The error goes into the
// answer and not to the log, and add still returns true because the rest of the icon is applied.
TEST_F(IconGroupTest, BadTextIdIsReportedAndTheOtherKeysStillApply)
{
    for (const char* parameters : {R"({"id": 1, "text-id": 9, "z-index": 3})", R"({"id": 1, "text-id": -1, "z-index": 3})"}) {
        // Without this reset, answer[0] could still be the error from the previous round.
        answer = Json::Value();
        testsupport::StdoutCapture log;
        ASSERT_TRUE(add(parameters));
        ASSERT_TRUE(answer.isArray()) << parameters;
        EXPECT_EQ("text-id is invalid, value should between 0 and 8.", answer[0]["error"].asString());
        EXPECT_FALSE(log.contains("text-id")) << "the invalid text-id is not logged";
        EXPECT_EQ(3, icon(1).zIndex);
    }
    // One call can set a text through the top-level "text-id" and more through "texts", whose
    // entries carry their own ids. Slot 8 is the highest allowed.
    ASSERT_TRUE(add(R"({"id": 1, "text-id": 4, "text": "four", "texts": [{"text-id": 8, "text": "eight"}]})"));
    EXPECT_EQ("four", icon(1).texts[4]->text);
    EXPECT_EQ("eight", icon(1).texts[8]->text);
}

TEST_F(IconGroupTest, KeysOfTheWrongTypeAreReportedInKeyOrderAndLeaveTheirFields)
{
    ASSERT_TRUE(add(R"({"id": 1, "z-index": 2, "rotation": 30, "longitude": 10, "latitude": 59})"));
    answer = Json::Value();
    ASSERT_TRUE(add(R"({"id": 1, "rotate-text": 1, "time": "soon", "rotation": "east", "height": [1],
                        "visible": "no", "z-index": "top", "longitude": 11, "latitude": 60})"));
    // This is the order in which the keys are checked. It is neither the order in the text above
    // nor alphabetical, so moving a check in the group changes the reply.
    const char* const expected[] = {"z-index", "visible", "height", "rotation", "time", "rotate-text"};
    // Must be an ASSERT: the loop below indexes expected with the answer's size and would run past
    // the array if there were more warnings.
    ASSERT_EQ(std::size(expected), answer.size()) << answer.toStyledString();
    for (Json::ArrayIndex i = 0; i < answer.size(); ++i) {
        const std::string test = std::string(expected[i]) == "visible" || std::string(expected[i]) == "rotate-text"
                                     ? "isBool"
                                     : "isNumeric";
        EXPECT_EQ("value \"" + std::string(expected[i]) + "\" is defined but not of type " + test + ".",
                  answer[i]["warning"].asString());
    }
    EXPECT_EQ(2, icon(1).zIndex);
    EXPECT_FLOAT_EQ(30.0f, icon(1).instance.rotation);
    EXPECT_TRUE(icon(1).flags & Icon::kVisible);
    // The valid position is applied despite the six warnings. It takes effect at once because the
    // unusable "time" starts no animation.
    EXPECT_EQ(11.0, icon(1).instance.position.x);

    // An id that is no number counts as absent: the update goes to every icon.
    ASSERT_TRUE(add(R"({"id": 2})"));
    answer = Json::Value();
    ASSERT_TRUE(add(R"({"id": "one", "z-index": 5})"));
    EXPECT_EQ("value \"id\" is defined but not of type isNumeric.", answer[0]["warning"].asString());
    EXPECT_EQ(5, icon(1).zIndex);
    EXPECT_EQ(5, icon(2).zIndex);
}

// The fraction is cut off, so 3.7 is stored as 3. With "state-animation" and a time of 100 the
// state runs evenly from 3 to 5: at 50 it is 3 + 2 * 0.5 = 4.
TEST_F(IconGroupTest, StateIsStoredAsAnIntegerAndAnimatedOnRequest)
{
    ASSERT_TRUE(add(R"({"id": 1, "state": 3.7})"));
    EXPECT_EQ(3.0f, icon(1).state);
    Json::Value reply;
    ASSERT_TRUE(group.getObjectParameters(1, reply));
    EXPECT_EQ(3, reply["state"].asInt());

    advance(0);
    ASSERT_TRUE(add(R"({"id": 1, "state": 5, "time": 100, "state-animation": true})"));
    EXPECT_EQ(3.0f, icon(1).state);
    // The add alone leaves the state at 3; it changes only as the list is advanced. This call
    // marks the start from which the 100 ms are counted.
    advance(0);
    advance(50);
    EXPECT_FLOAT_EQ(4.0f, icon(1).state);
    advance(100);
    EXPECT_FLOAT_EQ(5.0f, icon(1).state);
}

TEST_F(IconGroupTest, MovesAtOnceWithoutTimeAndAnimatedWithIt)
{
    ASSERT_TRUE(add(R"({"id": 1, "x": 0, "y": 0})"));
    ASSERT_TRUE(add(R"({"id": 1, "x": 10, "y": 0, "time": 0})"));
    EXPECT_EQ(10.0, icon(1).instance.position.x);

    advance(1000);
    // Linear from 10 to 20 over 500 ms starting at 1000: at 1250 half the time is gone, giving 10
    // + 10 * 0.5 = 15.
    ASSERT_TRUE(add(R"({"id": 1, "x": 20, "y": 0, "time": 500, "linear-animation": true})"));
    EXPECT_EQ(10.0, icon(1).instance.position.x);
    advance(1000);
    advance(1250);
    EXPECT_NEAR(15.0, icon(1).instance.position.x, 1e-9);
    advance(1500);
    EXPECT_NEAR(20.0, icon(1).instance.position.x, 1e-9);

    // Eased: a quarter of the time is not a quarter of the way.
    ASSERT_TRUE(add(R"({"id": 1, "x": 40, "y": 0, "time": 500})"));
    advance(2000);
    advance(2125);
    // The move goes from 20 to 40, so after 125 of 500 ms a linear one would stand at 25. The
    // eased position must differ from that by more than 1.
    EXPECT_GT(std::fabs(icon(1).instance.position.x - 25.0), 1.0);
    advance(2500);
    EXPECT_NEAR(40.0, icon(1).instance.position.x, 1e-9);

    // "x" without "y" keeps the place.
    advance(3000);
    // A position needs both coordinates; a lone "x" is dropped and the call still succeeds. The
    // previous move ended at 2500, so no animation disturbs the check.
    ASSERT_TRUE(add(R"({"id": 1, "x": 99})"));
    EXPECT_NEAR(40.0, icon(1).instance.position.x, 1e-9);
}

// A name is enough to address an existing icon, but creating one takes an id. Each failed update
// logs a warning, with different wording for an unknown name and an unknown id, and leaves no icon
// behind.
TEST_F(IconGroupTest, AddressingByNameAndUpdatesOfMissingIcons)
{
    ASSERT_TRUE(add(R"({"id": 3, "name": "Vega"})"));
    ASSERT_TRUE(update(R"({"name": "Vega", "z-index": 9})"));
    EXPECT_EQ(9, icon(3).zIndex);

    testsupport::StdoutCapture log;
    EXPECT_FALSE(update(R"({"name": "Altair"})"));
    EXPECT_FALSE(update(R"({"name": "no-name"})"));
    EXPECT_FALSE(update(R"({"id": 4})"));
    EXPECT_TRUE(log.hasLine("(GridalSDK) Warning: no icon with name Altair found. When adding an icon you need to "
                            "supply an id"));
    EXPECT_TRUE(log.hasLine("(GridalSDK) Warning: no icon with name no-name found. When adding an icon you need to "
                            "supply an id"));
    EXPECT_TRUE(log.hasLine("(GridalSDK) Warning: Trying to update icon that is not previously added"));
    EXPECT_FALSE(group.hasObject(4));
}

TEST_F(IconGroupTest, UpdateWithoutIdOrNameTouchesEveryIcon)
{
    ASSERT_TRUE(add(R"({"id": 1})"));
    ASSERT_TRUE(add(R"({"id": 2})"));
    // Only an update with neither key reaches every icon; an unknown name or id, by contrast,
    // makes the call fail.
    ASSERT_TRUE(update(R"({"z-index": 6})"));
    EXPECT_EQ(6, icon(1).zIndex);
    EXPECT_EQ(6, icon(2).zIndex);
}

TEST_F(IconGroupTest, MaxZIndexRisesOnFilingAndIsRecomputedOnUpdates)
{
    ASSERT_TRUE(add(R"({"id": 1, "z-index": -5})"));
    ASSERT_TRUE(add(R"({"id": 2, "z-index": -7})"));
    // Filing a new icon can only raise the maximum, which starts at 0, so -5 and -7 leave it
    // there.
    EXPECT_EQ(0, group.maxZIndex);
    ASSERT_TRUE(add(R"({"id": 2})"));
    // Adding a known id is an update, which recomputes the maximum over the icons present: the
    // larger of -5 and -7.
    EXPECT_EQ(-5, group.maxZIndex);
    group.removeObject(1);
    // Removal does not recompute, so the value of the removed icon stays until the next update,
    // although only -7 is left.
    EXPECT_EQ(-5, group.maxZIndex);
    ASSERT_TRUE(add(R"({"id": 3, "z-index": 8})"));
    EXPECT_EQ(8, group.maxZIndex);
    ASSERT_TRUE(add(R"({"id": 3, "z-index": -20})"));
    // Icon 3 drops from 8 to -20, and the recomputation finds -7 from icon 2.
    EXPECT_EQ(-7, group.maxZIndex);
    group.clear();
    ASSERT_TRUE(add(R"({"id": 4, "z-index": -20000})"));
    ASSERT_TRUE(add(R"({"id": 4})"));
    // Recomputing starts from -10000, so an icon at -20000 cannot pull the maximum below that.
    EXPECT_EQ(-10000, group.maxZIndex);
}

TEST_F(IconGroupTest, RemovingAnIconForgetsItEverywhere)
{
    ASSERT_TRUE(add(R"({"id": 1, "name": "a", "longitude": 1, "latitude": 1})"));
    ASSERT_TRUE(add(R"({"id": 2, "name": "b", "longitude": 1, "latitude": 1})"));
    // Adding the icons may have set the flag already, so it is cleared to show that the removal
    // itself sets it.
    group.dirty = false;
    group.removeObject(1);
    EXPECT_TRUE(group.dirty);
    Json::Value reply;
    EXPECT_FALSE(group.getObjectParameters(1, reply));
    int32_t id = -1;
    EXPECT_FALSE(group.findIconId("a", id));
    // Both icons share one position and therefore one cell. The cell must stay for icon 2 and list
    // only that id.
    ASSERT_EQ(1u, group.cells.size());
    EXPECT_EQ(std::vector<int32_t>{2}, group.cells.begin()->second.iconIds());
    group.removeObject(99); // unknown ids change nothing
    EXPECT_EQ(1u, group.icons.size());
}

// Names need not be unique. Removing icon 1 must not drop the lookup entry while icon 2 still
// carries the name; the entry goes with the last holder.
TEST_F(IconGroupTest, RemovingOneOfTwoIconsWithOneNameKeepsTheNameOfTheOther)
{
    ASSERT_TRUE(add(R"({"id": 1, "name": "twin"})"));
    ASSERT_TRUE(add(R"({"id": 2, "name": "twin"})"));
    group.removeObject(1);
    int32_t id = -1;
    ASSERT_TRUE(group.findIconId("twin", id));
    EXPECT_EQ(2, id);
    group.removeObject(2);
    EXPECT_FALSE(group.findIconId("twin", id));
}

TEST_F(IconGroupTest, IconReplyAndClear)
{
    ASSERT_TRUE(add(R"({"id": 5, "name": "Vega", "longitude": 10, "latitude": 60, "height": 2, "data": "abc"})"));
    group.icons.at(5).groundHeight = 1.5;
    Json::Value reply;
    ASSERT_TRUE(group.getObjectParameters(5, reply));
    // The reported height is the icon's own plus the ground height, 2 + 1.5 = 3.5. JsonCpp
    // compares value types too, so the whole-number coordinates are written as 10.0 and 60.0 to
    // match doubles, while id and state are integers.
    EXPECT_EQ(parse(R"({"longitude": 10.0, "latitude": 60.0, "height": 3.5, "ground-height": 1.5, "cluster": false,
                        "data": "abc", "id": 5, "name": "Vega", "group": "ships", "state": 0})"),
              reply);
    double position[3];
    ASSERT_TRUE(group.getIconPosition(5, position));
    EXPECT_EQ(60.0, position[1]);

    // Icons, cells and the name index describe the same icons and have to be emptied together, or
    // a lookup could lead to an icon that is gone.
    group.clear();
    EXPECT_TRUE(group.icons.empty());
    EXPECT_TRUE(group.cells.empty());
    EXPECT_TRUE(group.iconIdsByName.empty());
    EXPECT_FALSE(group.getIconPosition(5, position));
}

// A batch runs in three steps: clear the updated marks, add or update icons, which marks them
// again, then remove those still unmarked.
TEST_F(IconGroupTest, BatchUpdateRemovesTheIconsItDidNotTouch)
{
    // Two cells far apart (split level 0 puts everything in one cell, so split at 4).
    ASSERT_TRUE(group.configure(parse(R"({"name": "ships", "split-level": 4})"), true));
    ASSERT_TRUE(add(R"({"id": 1, "name": "one", "longitude": 10, "latitude": 10})"));
    ASSERT_TRUE(add(R"({"id": 2, "longitude": 10.1, "latitude": 10})"));
    ASSERT_TRUE(add(R"({"id": 3, "longitude": -100, "latitude": -40})"));
    ASSERT_EQ(2u, group.cells.size());

    // New icons already carry the updated mark, so without this call icons 1 and 3 would survive
    // the removal.
    group.setAllIconsUpdated(false);
    ASSERT_TRUE(add(R"({"id": 2, "longitude": 10.2, "latitude": 10})"));
    group.removeNotUpdatedIcons();
    EXPECT_EQ(std::vector<int32_t>{2}, [&] {
        std::vector<int32_t> ids;
        for (const auto& entry : group.icons)
            ids.push_back(entry.first);
        return ids;
    }());
    // Icon 3 was alone in its cell, which disappears with it. The cell that icons 1 and 2 shared
    // stays because icon 2 is still there.
    EXPECT_EQ(1u, group.cells.size());
    int32_t id = -1;
    EXPECT_FALSE(group.findIconId("one", id));

    // A batch that touches nothing empties the group.
    group.setAllIconsUpdated(false);
    group.removeNotUpdatedIcons();
    EXPECT_TRUE(group.icons.empty());
    EXPECT_TRUE(group.cells.empty());
}
