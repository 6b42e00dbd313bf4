// The icon layer's commands on a bare composite: groups, icons routed to their group, batch
// replacement, removal, drawing order, screen positions and the label font.
#include "IconLayerSupport.h"

#include "Resource/ResourceFakes.h"
#include "Resource/EngineHooks.h"
#include "Resource/Font.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using icontest::Harness;

// Reads drawOrder() rather than groups(), so the names come back in drawing order, with the group
// drawn last at the end. Creation order is checked through "getIconGroups" instead.
std::vector<std::string> groupNames(const MapObject::IconLayer& layer)
{
    std::vector<std::string> names;
    for (const auto& group : layer.drawOrder())
        names.push_back(group->name);
    return names;
}

// Sets up three groups, then tries a duplicate, malformed parameters and an empty list. The final
// count of 3 shows that none of the refused commands left a group behind.
TEST(IconLayerCommands, GroupsAreNamedOnceAndListedInCreationOrder)
{
    Harness h;
    Json::Value answer;
    ASSERT_TRUE(h.run("getIconGroups", "{}", &answer));
    // The reply sits in slot 0 of the answer. Without groups it is an empty array, not null, so a
    // caller can iterate over it unconditionally.
    EXPECT_EQ(Json::Value(Json::arrayValue), answer[0]);

    ASSERT_TRUE(h.run("addIconGroups", R"([{"name": "a", "max-icons": 5}, {"name": "b"}])"));
    ASSERT_TRUE(h.run("addIconGroup", R"({"name": "c"})"));
    {
        // The inner block ends this capture before `quiet` starts further down, so the duplicate
        // message is looked for only in the output of this one command.
        testsupport::StdoutCapture capture;
        Json::Value duplicate;
        EXPECT_FALSE(h.run("addIconGroup", R"({"name": "a", "max-icons": 9})", &duplicate));
        EXPECT_TRUE(capture.contains("IconLayer: Trying to add an existing group."));
        // A duplicate is reported on stdout only and the answer stays null, unlike the malformed
        // parameters below, which put an "error" entry into the answer.
        EXPECT_TRUE(duplicate.isNull());
    }
    EXPECT_EQ(5, h.group("a").maxIcons) << "the first configuration stays";

    answer = Json::Value();
    // "null" parameters work as well as the empty object used at the start, since this command
    // needs no input.
    ASSERT_TRUE(h.run("getIconGroups", "null", &answer));
    ASSERT_EQ(3u, answer[0].size());
    const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(names[i], answer[0][i]["name"].asString());
        // The id follows the order of creation: a is 0, b is 1 and c is 2. The refused duplicate
        // of a did not use up a number.
        EXPECT_EQ(i, answer[0][i]["id"].asInt());
    }

    testsupport::StdoutCapture quiet;
    struct Case {
        const char* params;
        const char* error;
    };
    // Each row pairs parameters with the exact message expected: an array where an object is
    // needed, and an object without its mandatory name.
    const Case refused[] = {
        {"[1]", "trying to read from an array instead of an object."},
        {"{}", "value \"name\" not defined or not of type isString. This value is mandatory for this function."},
    };
    for (const Case& c : refused) {
        Json::Value error;
        EXPECT_FALSE(h.run("addIconGroup", c.params, &error)) << c.params;
        EXPECT_EQ(c.error, error[0]["error"].asString()) << c.params;
    }
    // A list with nothing in it counts as a failure here, not as a successful command that did no
    // work.
    EXPECT_FALSE(h.run("addIconGroups", "[]"));
    EXPECT_EQ(3u, h.layer->groups().size());
}

TEST(IconLayerCommands, IconsGoToTheirGroupOrToDefault)
{
    Harness h;
    testsupport::StdoutCapture quiet;
    // The fallback to "default" needs that group to exist. Before any group is created an icon has
    // nowhere to go and the command fails.
    EXPECT_FALSE(h.run("addIcon", R"({"id": 1, "group": "ships", "x": 0, "y": 0})")) << "no group at all";

    ASSERT_TRUE(h.run("addIconGroups", R"([{"name": "default"}, {"name": "ships"}])"));
    // An unknown group name is no error once "default" exists: icon 1 lands there.
    ASSERT_TRUE(h.run("addIcon", R"({"id": 1, "group": "nowhere", "x": 0, "y": 0})"));
    ASSERT_TRUE(h.run("addIcons", R"([{"id": 2, "group": "ships", "name": "Vega", "x": 1, "y": 1}])"));
    Json::Value warned;
    // A group of the wrong type only earns a warning. The command still succeeds and icon 3 joins
    // icon 1 in "default", which gives the count of 2 below.
    ASSERT_TRUE(h.run("addIcon", R"({"id": 3, "group": 5, "x": 0, "y": 0})", &warned));
    EXPECT_EQ("value \"group\" is defined but not of type isString.", warned[0]["warning"].asString());
    EXPECT_EQ(2u, h.group("default").icons.size());
    EXPECT_EQ(1u, h.group("ships").icons.count(2));

    Json::Value answer;
    ASSERT_TRUE(h.run("getObjectParameters", R"({"group": "ships", "name": "Vega"})", &answer));
    EXPECT_EQ(2, answer[0]["id"].asInt());
    EXPECT_EQ("ships", answer[0]["group"].asString());
    EXPECT_FALSE(h.run("getObjectParameters", R"({"group": "ships"})")) << "\"no-name\" never matches";
    EXPECT_FALSE(h.run("getObjectParameters", R"({"id": 2})")) << "default holds no icon 2";
    EXPECT_FALSE(h.run("getObjectParameters", R"({"id": [2], "group": {"a": 1}})"));
    EXPECT_FALSE(h.run("getObjectParameters", "[3]"));

    answer = Json::Value();
    ASSERT_TRUE(h.run("getIcons", R"({"group": "default"})", &answer));
    ASSERT_EQ(2u, answer[0].size());
    // Icon 1 was added before icon 3 and also has the smaller id, so this expectation fits both
    // insertion order and id order.
    EXPECT_EQ(1, answer[0][0]["id"].asInt());
    EXPECT_EQ(3, answer[0][1]["id"].asInt());
    {
        testsupport::StdoutCapture capture;
        EXPECT_FALSE(h.run("getIcons", R"({"group": "planes"})"));
        EXPECT_TRUE(capture.contains("getIcons: group with name planes not found."));
    }

    // Updates only touch icons the group holds.
    Json::Value updateAnswer;
    // The batch succeeds although its second entry finds nothing: id 9 names no group, so it is
    // looked up in "default", and no icon is created for it.
    ASSERT_TRUE(h.run("setObjectParameters", R"([{"id": 2, "group": "ships", "state": 1}, {"id": 9}])", &updateAnswer));
    EXPECT_EQ(1, static_cast<int>(h.group("ships").icons.at(2).state));
    EXPECT_EQ(0u, h.group("default").icons.count(9));
}

TEST(IconLayerCommands, BatchReplacementAndRemovalEmptyTheGroupsTheyDoNotMention)
{
    Harness h;
    testsupport::StdoutCapture quiet;
    ASSERT_TRUE(h.run("addIconGroups", R"([{"name": "a"}, {"name": "b"}])"));
    // Restores the starting point of icons 1 and 2 in a and icon 3 in b. Icons that are still
    // there are not doubled, so it can be called over a partly emptied layer. A failed ASSERT
    // inside leaves only the lambda, not the test.
    auto fill = [&] {
        ASSERT_TRUE(h.run("addIcons", R"([{"id": 1, "group": "a", "x": 0, "y": 0},
            {"id": 2, "group": "a", "x": 5, "y": 0}, {"id": 3, "group": "b", "x": 0, "y": 5}])"));
    };
    fill();
    // Only icon 1 is listed, so icon 2 leaves a, and b loses icon 3 although the list never names
    // that group.
    ASSERT_TRUE(h.run("addIconsRemoveNotUpdated", R"([{"id": 1, "group": "a", "x": 2, "y": 2}])"));
    EXPECT_EQ(1u, h.group("a").icons.size());
    EXPECT_EQ(1u, h.group("a").icons.count(1));
    EXPECT_TRUE(h.group("b").icons.empty());

    // Null stands for a list without icons: nothing counts as updated, so what is left goes too.
    EXPECT_TRUE(h.run("addIconsRemoveNotUpdated", "null"));
    EXPECT_TRUE(h.group("a").icons.empty());

    fill();
    // Only the icons listed, of that group; ids it does not hold, and no ids, change nothing.
    EXPECT_TRUE(h.run("removeIcons", R"({"group": "a", "ids": [2, 3, 99, "1"]})"));
    // Of the ids given only 2 matches. Icon 3 belongs to b, 99 exists nowhere, and the string "1"
    // is not taken for the number 1, so icon 1 stays.
    EXPECT_EQ(1u, h.group("a").icons.size());
    EXPECT_EQ(1u, h.group("a").icons.count(1));
    EXPECT_EQ(1u, h.group("b").icons.size());
    // An empty id list removes nothing, whereas leaving out "ids", as further down, empties the
    // whole group.
    EXPECT_TRUE(h.run("removeIcons", R"({"group": "a", "ids": []})"));
    EXPECT_EQ(1u, h.group("a").icons.size());
    fill();
    EXPECT_FALSE(h.run("removeIcons", R"({"group": "zzz"})"));
    EXPECT_EQ(2u, h.group("a").icons.size());
    EXPECT_TRUE(h.run("removeIcons", R"({"group": "a"})"));
    EXPECT_TRUE(h.group("a").icons.empty());
    EXPECT_EQ(1u, h.group("b").icons.size());
    // Without a group the command reaches every group. Icon 3 in b is the last one left at this
    // point.
    EXPECT_TRUE(h.run("removeIcons", "{}"));
    EXPECT_TRUE(h.group("b").icons.empty());
    EXPECT_EQ(2u, h.layer->groups().size()) << "groups stay";
}

TEST(IconLayerCommands, DrawOrderFollowsTheHighestZIndexAndKeepsEqualGroupsInPlace)
{
    Harness h;
    ASSERT_TRUE(h.run("addIconGroups", R"([{"name": "a"}, {"name": "b"}, {"name": "c"}])"));
    ASSERT_TRUE(h.run("addIcon", R"({"id": 1, "group": "b", "x": 0, "y": 0})"));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), groupNames(*h.layer));
    // The index 5 lifts a above the other two, so it moves to the end, while b and c keep their
    // order relative to each other.
    ASSERT_TRUE(h.run("addIcon", R"({"id": 2, "group": "a", "z-index": 5, "x": 0, "y": 0})"));
    EXPECT_EQ((std::vector<std::string>{"b", "c", "a"}), groupNames(*h.layer));
    ASSERT_TRUE(h.run("addIcon", R"({"id": 3, "group": "b", "z-index": -3, "x": 0, "y": 0})"));
    EXPECT_EQ((std::vector<std::string>{"b", "c", "a"}), groupNames(*h.layer));

    // Hidden groups are neither updated nor drawn; group keys change through either command.
    ASSERT_TRUE(h.run("updateIconGroup", R"({"group": "a", "visible": false})"));
    EXPECT_FALSE(h.group("a").visible);
    EXPECT_FALSE(h.run("updateIconGroup", R"({"group": ""})"));
    testsupport::StdoutCapture capture;
    // Both entries are handled even though the first one fails, so each leaves its own message and
    // the batch as a whole answers false.
    EXPECT_FALSE(h.run("setGroupParameters", R"([{"name": "zz"}, {"name": ""}])"));
    EXPECT_TRUE(capture.contains("setGroupParameters: group with name zz not found."));
    EXPECT_TRUE(capture.contains("setGroupParameters: group name not given or empty."));
    h.frame();
    for (const Render::RenderItem& item : h.composite.getRenderList().items)
        EXPECT_NE(static_cast<Render::Renderable*>(&h.group("a")), item.renderable);
    // The loop above would also pass on an empty list. The count makes sure that the visible
    // groups are still there.
    EXPECT_EQ(2u, h.composite.getRenderList().items.size());
}

TEST(IconLayerCommands, ScreenCoordinatesFlipOnRequestAndMarkIconsBehindTheCamera)
{
    Harness h;
    testsupport::StdoutCapture quiet;
    ASSERT_TRUE(h.run("addIconGroups", R"([{"name": "default"}, {"name": "high"}])"));
    ASSERT_TRUE(h.run("addIcon", R"({"id": 4, "x": 8, "y": -4})"));
    ASSERT_TRUE(h.run("addIcon", R"({"id": 5, "group": "high", "x": 0, "y": 0, "height": 500})"));

    Json::Value answer;
    ASSERT_TRUE(h.run("getIconScreenCoordinate", R"({"id": 4})", &answer));
    // The view is 64 pixels wide and high with the world origin at (32, 32), so x is 32 + 8 = 40
    // and y, counted from the bottom, is 32 - 4 = 28.
    EXPECT_NEAR(40.0, answer[0]["x"].asDouble(), 1e-6);
    EXPECT_NEAR(28.0, answer[0]["y"].asDouble(), 1e-6);
    answer = Json::Value();
    ASSERT_TRUE(h.run("getIconScreenCoordinate", R"({"id": 4, "flipy": true, "group": "default"})", &answer));
    // Counted from the top instead, the same point is at 64 - 28 = 36.
    EXPECT_NEAR(36.0, answer[0]["y"].asDouble(), 1e-6);
    EXPECT_FALSE(h.run("getIconScreenCoordinate", R"({"id": 4, "group": "high"})"));
    EXPECT_FALSE(h.run("getIconScreenCoordinate", R"({"id": -1})"));
    // 1e30 is beyond the range of the integer types, where a plain conversion from double would be
    // undefined, so it has to be refused as an id.
    EXPECT_FALSE(h.run("getIconScreenCoordinate", R"({"id": 1e30})"));
    Json::Value error;
    EXPECT_FALSE(h.run("getIconScreenCoordinate", R"({"flipy": true})", &error));
    EXPECT_EQ("value \"id\" not defined or not of type isNumeric. This value is mandatory for this function.",
              error[0]["error"].asString());

    // Icon 5 lies above a camera 100 units over the ground that looks down.
    vectortest::perspectiveCamera(h.composite.getCamera(), 0.0, 0.0, 100.0);
    answer = Json::Value();
    ASSERT_TRUE(h.run("getIconScreenCoordinate", R"({"id": 5, "flipy": true})", &answer));
    // -999 in both coordinates marks a point without a screen position. The flip asked for is not
    // applied to it, otherwise y would read 64 + 999 = 1063.
    EXPECT_EQ(-999.0, answer[0]["x"].asDouble());
    EXPECT_EQ(-999.0, answer[0]["y"].asDouble());
}

// A level-of-detail source the layer finds when it is attached.
class FixedLevel : public Compositing::IBaseLayer, public Services::ICurrentLODService {
public:
    FixedLevel(int32_t id, int32_t shown) : IBaseLayer(id), level(shown) {}
    // Answers with the stored level whatever the camera shows, so a test can choose the level
    // without moving the camera.
    int32_t getCurrentLOD() override { return level; }
    int32_t level;
};

// A ground layer and a layer showing `level` under the icon layer; the ground is returned.
vectortest::FakeGround* addGroundAtLevel(Harness& h, int32_t level)
{
    auto* ground = new vectortest::FakeGround(700);
    auto* levels = new FixedLevel(701, level);
    for (Compositing::IBaseLayer* added :
         {static_cast<Compositing::IBaseLayer*>(ground), static_cast<Compositing::IBaseLayer*>(levels)}) {
        added->setComposite(&h.composite);
        // Inserting at the front puts both layers ahead of the icon layer in the attached list.
        h.composite.getAttachedLayers().insert(h.composite.getAttachedLayers().begin(), added);
        h.composite.getLayers().push_back(added);
    }
    h.composite.getHeightSamplingRegistry().addService(ground);
    // Has to come last: the icon layer looks for its level source in this call, so the layers must
    // already be in the composite's lists.
    h.layer->onAttached();
    return ground;
}

TEST(IconLayerCommands, GroundIsSampledOncePerRebuildUpToLevelTwelveAndForEveryIconAbove)
{
    struct Case {
        int32_t level;
        // Ground queries expected in the first frame, and equally the number of icons that have
        // their ground height after it.
        int firstRebuild;
    };
    for (const Case c : {Case{12, 1}, Case{13, 3}}) {
        Harness h;
        vectortest::FakeGround* ground = addGroundAtLevel(h, c.level);
        ASSERT_TRUE(h.run("addIconGroup", R"({"name": "default"})"));
        ASSERT_TRUE(h.run("addIcons", R"([{"id": 1, "x": -10, "y": 0}, {"id": 2, "x": 0, "y": 0},
            {"id": 3, "x": 10, "y": 0}])"));
        h.frame();
        EXPECT_EQ(c.firstRebuild, ground->queries.load()) << "level " << c.level;
        int sampled = 0;
        for (const auto& entry : h.group("default").icons)
            sampled += entry.second.groundHeight == 25.0 ? 1 : 0;
        // Together with the query count this shows that no icon was asked twice: at level 13 three
        // queries gave three different icons the fake ground's height of 25.
        EXPECT_EQ(c.firstRebuild, sampled);
        // The next rebuild samples one more of those still without ground.
        ASSERT_TRUE(h.run("setObjectParameters", R"({"id": 2, "data": "again"})"));
        h.frame();
        // That is 2 queries at level 12 and 4 at level 13, where the first rebuild had already
        // reached all three icons.
        EXPECT_EQ(std::min(c.firstRebuild + 1, 4), ground->queries.load()) << "level " << c.level;
        h.composite.getHeightSamplingRegistry().removeService(ground);
    }
}

TEST(IconLayerCommands, AFailedGroundSampleIsTriedAgainTheNextFrame)
{
    Harness h;
    vectortest::FakeGround* ground = addGroundAtLevel(h, 12);
    // The ground still counts the query but delivers no height, so the icon keeps 0.
    ground->answers = false;
    ASSERT_TRUE(h.run("addIconGroup", R"({"name": "default"})"));
    ASSERT_TRUE(h.run("addIcons", R"([{"id": 1, "x": 0, "y": 0}])"));
    h.frame();
    EXPECT_EQ(1, ground->queries.load());
    EXPECT_EQ(0.0, h.group("default").icons.at(1).groundHeight);
    // The ground has loaded meanwhile: nothing else changed, yet the icon gets it.
    ground->answers = true;
    h.frame();
    EXPECT_EQ(2, ground->queries.load());
    EXPECT_EQ(25.0, h.group("default").icons.at(1).groundHeight);
    h.frame();
    EXPECT_EQ(2, ground->queries.load()) << "sampled, the icon is not asked again";
    h.composite.getHeightSamplingRegistry().removeService(ground);
}

// The label font through a resource manager fed by a source the test answers by hand.
class IconLayerFont : public ::testing::Test {
protected:
    // Makes the test's own thread pass as the engine thread, so the manager can be driven from the
    // test body.
    static bool onEngineThread() { return true; }
    void SetUp() override
    {
        Resource::EngineHooks::setEngineThreadFunction(&onEngineThread);
        Resource::ResourceManager::create(0, 100);
        source.reset(new resourcetest::ManualSource());
        manager().addAsyncSource(source);
        manager().start();
        std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        fontBytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        // A missing font file reads as empty. Failing here makes GoogleTest skip the test body,
        // while TearDown still runs.
        ASSERT_FALSE(fontBytes.empty());
    }
    void TearDown() override
    {
        // Goes in the reverse order of the setup: the layer with its fonts first, then the
        // manager, and the thread hook last, so that it is still set while the other two are taken
        // down.
        harness.reset();
        Resource::ResourceManager::instance().reset();
        Resource::EngineHooks::setEngineThreadFunction(nullptr);
    }
    Resource::ResourceManager& manager() { return *Resource::ResourceManager::instance(); }
    // Answers the pending font request with the bytes and runs the manager until it is done.
    void answerFont(const std::string& bytes)
    {
        manager().update(-1, true);
        // The update before this hands the request to the source. Exactly one may be waiting, or
        // finishNext could answer a different request than the font's.
        ASSERT_EQ(1u, source->pending.size());
        source->finishNext(bytes);
        manager().update(-1, true);
        resourcetest::decodeAll(manager());
        manager().update(-1, true);
        manager().update(-1, true);
    }

    // Built together with the fixture object, hence before SetUp creates the resource manager.
    std::unique_ptr<Harness> harness{new Harness()};
    Foundation::SharedPtr<resourcetest::ManualSource> source;
    std::string fontBytes;
};

TEST_F(IconLayerFont, AFontReachesEveryGroupOnceActiveAndAFailedOneKeepsThePrevious)
{
    testsupport::StdoutCapture quiet;
    Harness& h = *harness;
    ASSERT_TRUE(h.run("addIconGroup", R"({"name": "early"})"));
    ASSERT_TRUE(h.run("setFont", R"({"url": "fonts://good.ttf"})"));
    EXPECT_TRUE(h.group("early").hasFont) << "announced before the font is there";
    ASSERT_TRUE(h.layer->pendingFont());
    EXPECT_EQ(100000.0f, h.layer->pendingFont()->priority.load());
    answerFont(fontBytes);
    ASSERT_TRUE(h.run("addIconGroup", R"({"name": "late"})"));
    // The font's bytes have been processed, but groups receive the font during a frame, so one
    // created in between has none yet.
    EXPECT_FALSE(h.group("late").font);
    h.frame();
    // This reference keeps the font object alive past the release at the end, where its state is
    // still read.
    const Foundation::SharedPtr<Foundation::Font> good = h.layer->activeFont();
    ASSERT_TRUE(good);
    EXPECT_FALSE(h.layer->pendingFont());
    EXPECT_EQ(good.get(), h.group("early").font.get());
    EXPECT_EQ(good.get(), h.group("late").font.get());

    ASSERT_TRUE(h.run("setFont", R"({"url": "fonts://broken.ttf"})"));
    answerFont("not a font");
    h.frame();
    // The failed font is dropped from the pending place instead of being tried again, and both the
    // layer and its groups stay with the good one.
    EXPECT_FALSE(h.layer->pendingFont());
    EXPECT_EQ(good.get(), h.layer->activeFont().get());
    EXPECT_EQ(good.get(), h.group("late").font.get());

    // A refused "setFont" leaves a pending font that never becomes active.
    Json::Value error;
    EXPECT_FALSE(h.run("setFont", "{}", &error));
    EXPECT_FALSE(error.isNull());
    h.frame();
    EXPECT_EQ(good.get(), h.layer->activeFont().get());

    // Releasing hands back the active font too.
    h.layer->releaseResources();
    EXPECT_FALSE(h.layer->activeFont());
    EXPECT_TRUE(h.layer->groups().empty());
    // The test still holds the font, so this shows that the release itself changed its state, not
    // the destruction of the object.
    EXPECT_NE(Resource::Handler::StateActive, good->getState());
}

} // namespace
