// The object layer without GL: its commands, the level it hands its groups, taps answered with
// "objectClicked", and its heights asked from another thread while commands and frames change
// the groups.
#include "ObjectLayerSupport.h"

#include "Resource/ResourceManager.h"
#include "support/CallbackRecorder.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using objecttest::Harness;
using testsupport::StdoutCapture;

namespace {

// Opens the warnings that carry no function signature.
// ConfigureWarnsAboutWrongTypesAndKeepsTheSettings spells out a longer prefix of its own.
const char* const kWarning = "(GridalSDK) Warning: ";

std::string warning(const std::string& text)
{
    return kWarning + text;
}

// The id goes in as a JSON number because "addObjectGroup" refuses one given as text. The name is
// pasted in unescaped, so a quote or backslash in it would break the JSON.
std::string group(int id, const std::string& name)
{
    return R"({"type": "object3d", "url": "m.bin", "id": )" + std::to_string(id) + R"(, "name": ")" + name + R"("})";
}

// GoogleTest builds a new fixture for every test, so each test starts with its own harness and no
// groups, and can use the ids 1, 2 and 3 again.
class ObjectLayerCommands : public ::testing::Test {
protected:
    bool addGroup(int id, const std::string& name)
    {
        StdoutCapture quiet; // without a resource system the model's request is refused
        return harness.run("addObjectGroup", group(id, name));
    }
    // Looks the group up by id and dereferences it without a check, so the group must exist. This
    // is why the tests add their groups under ASSERT_TRUE.
    bool has(int groupId, int objectId) { return harness.group(groupId)->hasObject(objectId); }
    // Drops the command's result. A caller has to check the shape of the answer first, because a
    // failed call may leave it a null value.
    Json::Value parameters(int objectId, const std::string& groupName)
    {
        Json::Value answer;
        harness.run("getObjectParameters",
                    R"({"id": )" + std::to_string(objectId) + R"(, "group": ")" + groupName + R"("})", &answer);
        return answer;
    }

    // Its layer goes by the name "boats", which comes back as "layer-name" in the answers and
    // callbacks checked below.
    Harness harness;
};

} // namespace

TEST_F(ObjectLayerCommands, AddObjectsReachesTheNamedGroupElseDefaultElseFails)
{
    ASSERT_TRUE(addGroup(1, "harbour"));
    StdoutCapture log;
    // No group "default" yet: an unknown name fails with the message.
    EXPECT_FALSE(harness.run("addObjects", R"({"group": "x", "objects": {"id": 5, "longitude": 1, "latitude": 2}})"));
    EXPECT_TRUE(log.hasLine(warning("invalid object : could not find group.")));
    // The other commands that name a group fail in the same way while there is neither a group "x"
    // nor a "default" to fall back on.
    EXPECT_FALSE(harness.run("removeObjects", R"({"group": "x"})"));
    EXPECT_FALSE(harness.run("getObjectParameters", R"({"id": 5, "group": "x"})"));

    ASSERT_TRUE(addGroup(2, "default"));
    // The cases run in order on the same two groups and what they add stays: afterwards "harbour"
    // holds 5 and 8, and "default" holds 6 and 7. The checks after the loop build on that.
    const struct {
        const char* params;
        bool result;
        // The group expected to hold objectId after the call, which for an unknown or absent group
        // name is 2, the "default" one.
        int groupId;
        int objectId;
    } cases[] = {
        {R"({"group": "harbour", "objects": [{"id": 5, "longitude": 1, "latitude": 2}]})", true, 1, 5},
        {R"({"group": "x", "objects": {"id": 6, "longitude": 1, "latitude": 2}})", true, 2, 6},
        {R"({"objects": {"id": 7, "longitude": 1, "latitude": 2}})", true, 2, 7},
        // Without "objects" nothing is added.
        {R"({"group": "harbour"})", false, 1, -1},
        // One bad object fails the call; the good one is still added.
        {R"({"group": "harbour", "objects": [{"id": 8, "longitude": 1, "latitude": 2}, {"id": 9}]})", false, 1, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, harness.run("addObjects", c.params)) << c.params;
        // -1 marks the case that adds nothing and so has no object to look for. The object is
        // checked even where the call fails, which is how the half-good array is covered.
        if (c.objectId != -1) {
            EXPECT_TRUE(has(c.groupId, c.objectId)) << c.params;
        }
    }
    // The object sent to the unknown group "x" went to "default" alone and did not also land in
    // the first group.
    EXPECT_FALSE(has(1, 6));

    // "removeObjects" empties the group and keeps it.
    EXPECT_TRUE(harness.run("removeObjects", R"({"group": "harbour"})"));
    EXPECT_FALSE(has(1, 5));
    EXPECT_NE(nullptr, harness.group(1));
    // Emptying one group leaves the objects of the other in place.
    EXPECT_TRUE(has(2, 6));
}

TEST_F(ObjectLayerCommands, AddObjectGroupRefusesBadAndRepeatedGroups)
{
    StdoutCapture log;
    // Shared by the cases where the type, id or name is absent, the id is text, or the name is
    // empty.
    const std::string invalid = warning("invalid Object group. You need to supply type, name and id.");
    const struct {
        const char* params;
        // The line the refusal must print. Left empty, no line is looked for.
        std::string line;
    } refused[] = {
        {R"({"id": 1, "name": "a"})", invalid},
        {R"({"type": "object3d", "name": "a"})", invalid},
        {R"({"type": "object3d", "id": "1", "name": "a"})", invalid},
        {R"({"type": "object3d", "id": 1})", invalid},
        {R"({"type": "object3d", "id": 1, "name": ""})", invalid},
        {R"({"type": "icon", "id": 1, "name": "a"})",
         warning("The only supported object type is \"object3d\". Skipping object with type \"icon\".")},
        // A type that is no text fails silently.
        {R"({"type": 3, "id": 1, "name": "a"})", ""},
    };
    for (const auto& c : refused) {
        // A capture for each case, so that a line printed by an earlier one cannot satisfy the
        // check. Five of the cases expect the very same text.
        StdoutCapture one;
        EXPECT_FALSE(harness.run("addObjectGroup", c.params)) << c.params;
        if (!c.line.empty()) {
            EXPECT_TRUE(one.hasLine(c.line)) << c.params << "\n" << one.text();
        }
        // Wherever a case gives an id it is 1, so a group made by mistake would show up here, and
        // it would also take the id that addGroup needs after the loop.
        EXPECT_EQ(nullptr, harness.group(1)) << c.params;
    }

    ASSERT_TRUE(addGroup(1, "first"));
    // The object makes the next check meaningful: had the repeated id replaced the group, the new
    // one would be empty and object 3 gone.
    ASSERT_TRUE(harness.run("addObjects", R"({"group": "first", "objects": {"id": 3, "longitude": 0, "latitude": 0}})"));
    {
        StdoutCapture one;
        EXPECT_FALSE(harness.run("addObjectGroup", group(1, "second")));
        EXPECT_TRUE(one.hasLine(warning("Object group with id: 1 already added, ignoring.")));
    }
    // The refused call changed neither the name nor the contents of the group that already had the
    // id.
    EXPECT_EQ("first", harness.group(1)->name);
    EXPECT_TRUE(has(1, 3));

    // A second group of the same name is listed once; the name reaches the first.
    ASSERT_TRUE(addGroup(2, "first"));
    ASSERT_TRUE(addGroup(3, "boats"));
    // The groups were made as "first", "first", "boats", but the names come back in alphabetical
    // order with the repeat dropped. The answer is an array that holds one array of names:
    // [["boats", "first"]].
    Json::Value answer;
    ASSERT_TRUE(harness.run("getObjectGroups", "{}", &answer));
    Json::Value names(Json::arrayValue);
    names.append("boats");
    names.append("first");
    Json::Value expected(Json::arrayValue);
    expected.append(names);
    EXPECT_EQ(expected, answer);
    ASSERT_TRUE(harness.run("addObjects", R"({"group": "first", "objects": {"id": 4, "longitude": 0, "latitude": 0}})"));
    EXPECT_TRUE(has(1, 4));
    // The second "first" is hidden from lookups by name, yet it still exists and can be found by
    // its id.
    EXPECT_FALSE(has(2, 4));
    // Three groups behind two names: the merging happens only in the list of names, not in the
    // layer.
    EXPECT_EQ(3u, harness.layer->groups().size());

    // "addObjectGroups": an array adds each, true when any was added.
    EXPECT_TRUE(harness.run("addObjectGroups", "[" + group(1, "again") + ", " + group(7, "seven") + "]"));
    // Of the two entries, "again" is refused because id 1 is taken, and "seven" is added. That one
    // success is enough for the call to answer true.
    EXPECT_NE(nullptr, harness.group(7));
    // A bare number is neither a group nor an array of groups.
    EXPECT_FALSE(harness.run("addObjectGroups", "5"));
}

TEST_F(ObjectLayerCommands, SetObjectParametersChangesOrMovesTheObjectOfTheFirstGroupHoldingIt)
{
    // The order matters: "a" is made before "b", and the first group holding an object is the one
    // a call without "group" changes.
    ASSERT_TRUE(addGroup(1, "a"));
    ASSERT_TRUE(addGroup(2, "b"));
    // Every value differs from the others and from what the later calls send, so the checks after
    // the move can tell which call a value came from.
    ASSERT_TRUE(harness.run("addObjects", R"({"group": "a", "objects": {"id": 9, "longitude": 3, "latitude": 4,
        "height": 5, "rotation": 30, "scale": 2, "alpha": 0.5}})"));
    // An object id has to be unique only inside its group, so a second object 9 is accepted here.
    ASSERT_TRUE(harness.run("addObjects", R"({"group": "b", "objects": {"id": 9, "longitude": 7, "latitude": 8}})"));

    // Held by both: the group made first changes.
    ASSERT_TRUE(harness.run("setObjectParameters", R"({"id": 9, "visible": false, "longitude": 6})"));
    EXPECT_FALSE(harness.group(1)->object(9)->visible);
    // Only the fields named in the call change. The latitude stays 4, as the check after the move
    // confirms.
    EXPECT_EQ(6.0, harness.group(1)->object(9)->longitude);
    EXPECT_TRUE(harness.group(2)->object(9)->visible);

    // Moving to group "c" (unknown, no "default") loses the object, still answers true.
    ASSERT_TRUE(addGroup(3, "c"));
    // With "b" emptied, the object in "a" is the only 9 left, so what turns up in "c" can have
    // come from nowhere else.
    ASSERT_TRUE(harness.run("removeObjects", R"({"group": "b"})"));
    // Into "c": the old parameters travel, the longitude of this call does not, it becomes visible.
    ASSERT_TRUE(harness.run("setObjectParameters", R"({"id": 9, "group": "c", "longitude": 50})"));
    // The object is moved, not copied: the old group no longer has it.
    EXPECT_FALSE(has(1, 9));
    const MapObject::Object3D* moved = harness.group(3)->object(9);
    // Stops the test here if the move failed, since the lines below read through the pointer.
    ASSERT_NE(nullptr, moved);
    // 6 was set by the first "setObjectParameters". It is neither the 3 the object was added with
    // nor the 50 sent along with the move.
    EXPECT_EQ(6.0, moved->longitude);
    EXPECT_EQ(4.0, moved->latitude);
    EXPECT_EQ(5.0, moved->height);
    EXPECT_FLOAT_EQ(30.0f, moved->rotation);
    EXPECT_EQ(2.0, moved->scale);
    EXPECT_FLOAT_EQ(0.5f, moved->instance.opacity);
    // The object had been hidden before the move, so visibility is the one old setting that does
    // not travel with it.
    EXPECT_TRUE(moved->visible);

    // Unknown ids and ids that are no number fail quietly, without ending anything.
    StdoutCapture log;
    // In turn an unknown id, an id as text, an id inside an array and no id at all.
    for (const char* params : {R"({"id": 10})", R"({"id": "9"})", R"({"id": [9]})", R"({})"})
        EXPECT_FALSE(harness.run("setObjectParameters", params)) << params;
    for (const char* params : {R"({"id": "9", "group": "c"})", R"({"id": 10, "group": "c"})"})
        EXPECT_FALSE(harness.run("getObjectParameters", params)) << params;
    // The capture began just before the two loops, so this covers the refusals of both commands.
    EXPECT_EQ("", log.text());

    const Json::Value answer = parameters(9, "c");
    ASSERT_TRUE(answer.isArray());
    // One object gives one record, wrapped in an array.
    ASSERT_EQ(1u, answer.size());
    EXPECT_EQ("Objects", answer[0]["type"].asString());
    EXPECT_EQ(harness.layer->getId(), answer[0]["layer-id"].asInt());
    EXPECT_EQ("boats", answer[0]["layer-name"].asString());
    EXPECT_EQ("c", answer[0]["group"].asString());
    EXPECT_EQ(9, answer[0]["id"].asInt());
}

TEST_F(ObjectLayerCommands, SetGroupParametersShowsAndHidesGroupsByIdOrName)
{
    ASSERT_TRUE(addGroup(1, "a"));
    ASSERT_TRUE(addGroup(2, "b"));
    // An array answers true as soon as one entry took effect: id 1 is found, while the unknown 99
    // is passed over.
    EXPECT_TRUE(harness.run("setGroupParameters", R"([{"id": 1, "visible": false}, {"id": 99, "visible": true}])"));
    EXPECT_FALSE(harness.group(1)->visible);
    // Each row gives both groups' state after its call, and the state carries over. "a" starts
    // hidden from the call above, "b" is hidden by the first row and "a" shown by the second. The
    // remaining rows are refused and must leave true and false standing. Text "false" is one of
    // them: taken as a boolean it would hide "a".
    const struct {
        const char* params;
        bool result;
        bool visibleA;
        bool visibleB;
    } cases[] = {
        {R"({"name": "b", "visible": false})", true, false, false},
        {R"({"id": 1, "visible": true})", true, true, false},
        {R"({"id": 99, "visible": false})", false, true, false},
        {R"({"name": "x", "visible": false})", false, true, false},
        {R"({"id": 1, "visible": "false"})", false, true, false},
        {R"({"id": 1})", false, true, false},
        {R"([{"id": 99, "visible": true}, {"name": 1, "visible": true}])", false, true, false},
        {R"("a")", false, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, harness.run("setGroupParameters", c.params)) << c.params;
        EXPECT_EQ(c.visibleA, harness.group(1)->visible) << c.params;
        EXPECT_EQ(c.visibleB, harness.group(2)->visible) << c.params;
    }
}

TEST_F(ObjectLayerCommands, ConfigureWarnsAboutWrongTypesAndKeepsTheSettings)
{
    // The warnings of configure carry its full signature, so a change to its name, namespace or
    // parameters changes these lines too. The answer returned to the caller has the message
    // without this prefix.
    const std::string prototype =
        "(GridalSDK bool MapObject::ObjectLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) "
        "Warning: ";
    // The settings build up from row to row. The first row sets 5, 3 and 250.5, and each later row
    // repeats them until something valid changes one.
    const struct {
        const char* params;
        const char* warning; // null: none
        int cacheSize;
        int budget;
        double clip;
        // The value starts at 2; "front" makes it 1 and "back" makes it 0. "none" sets nothing: it
        // leaves 2 while the value is 2, and leaves 0 once "back" has been applied.
        int cull;
    } cases[] = {
        {R"({"cache-size": 5, "max-update-per-frame": 3, "default-clip-distance": 250.5})", nullptr, 5, 3, 250.5, 2},
        {R"({"cache-size": "10"})", "value \"cache-size\" is defined but not of type isNumeric.", 5, 3, 250.5, 2},
        {R"({"max-update-per-frame": true})", "value \"max-update-per-frame\" is defined but not of type isNumeric.",
         5, 3, 250.5, 2},
        {R"({"default-clip-distance": "far"})", "value \"default-clip-distance\" is defined but not of type isNumeric.",
         5, 3, 250.5, 2},
        {R"({"cull-mode": 1})", "value \"cull-mode\" is defined but not of type isString.", 5, 3, 250.5, 2},
        {R"({"cull-mode": "none"})", nullptr, 5, 3, 250.5, 2},
        {R"({"cull-mode": "front"})", nullptr, 5, 3, 250.5, 1},
        {R"({"cull-mode": "back"})", nullptr, 5, 3, 250.5, 0},
        {R"({"cull-mode": "none"})", nullptr, 5, 3, 250.5, 0},
        // A budget below one would never update a group.
        {R"({"max-update-per-frame": 0})", "value \"max-update-per-frame\" is below 1, taken as 1.", 5, 1, 250.5, 0},
        {R"([1])", nullptr, 5, 1, 250.5, 0},
    };
    for (const auto& c : cases) {
        StdoutCapture log;
        Json::Value answer;
        // The command answers true even for a wrong type or for parameters that are no object. A
        // problem shows only in the log and in the answer.
        EXPECT_TRUE(harness.run("configure", c.params, &answer)) << c.params;
        if (c.warning) {
            EXPECT_TRUE(log.hasLine(prototype + c.warning)) << c.params << "\n" << log.text();
            // Expects [{"warning": text}] and compares the whole value, so a second warning in the
            // answer would fail the case.
            Json::Value expected(Json::arrayValue);
            Json::Value record(Json::objectValue);
            record["warning"] = c.warning;
            expected.append(record);
            EXPECT_EQ(expected, answer) << c.params;
        } else {
            // Without an expected warning nothing at all may be printed, whatever its wording.
            EXPECT_EQ("", log.text()) << c.params;
        }
        EXPECT_EQ(c.cacheSize, harness.layer->cacheSize()) << c.params;
        EXPECT_EQ(c.budget, harness.layer->maxUpdatesPerFrame()) << c.params;
        EXPECT_EQ(c.clip, harness.layer->defaultClipDistance()) << c.params;
        EXPECT_EQ(c.cull, harness.layer->cullMode()) << c.params;
    }
}

TEST_F(ObjectLayerCommands, BlobsWithoutAResourceSystemAreRefusedAndBadValuesNeverThrow)
{
    StdoutCapture log;
    // In turn a "blob" that is a number, none at all, parameters that are plain text, and an array
    // with a bad entry. Both commands get every form, so each has to cope with single values as
    // well as arrays.
    for (const char* params : {R"({"blob": 5})", R"({"group": "a"})", R"("file.bin")", R"([{"blob": 1}])"}) {
        EXPECT_FALSE(harness.run("addBlob", params)) << params;
        EXPECT_FALSE(harness.run("addBlobs", params)) << params;
    }
    // No resource manager here: a text "blob" (also through "addObjects") cannot start a load,
    // and a text "height" only warns.
    EXPECT_FALSE(harness.run("addBlob", R"({"blob": "f.bin", "height": "high"})"));
    EXPECT_FALSE(harness.run("addObjects", R"({"blob": "f.bin", "objects": {"longitude": 0, "latitude": 0}})"));
    // A refused request must not stay behind as a pending load, because nothing would ever finish
    // it.
    EXPECT_TRUE(harness.layer->pendingBlobs().empty());
    EXPECT_TRUE(log.contains("value \"height\" is defined but not of type isNumeric.")) << log.text();
    EXPECT_FALSE(harness.run("unknownCommand", "{}"));
}

TEST_F(ObjectLayerCommands, TheLevelCountsHalvingsAndAChangeResetsEveryGroundSample)
{
    // The level is the number of halvings that bring the distance down to 2 or less: 4 needs one,
    // 4.1 goes to 2.05 and then 1.025 and needs two, and 1000 needs nine (1000 / 512 = 1.95).
    // 1e300 would need 996 and is held at 64. Infinity, which no halving makes smaller, and NaN
    // give 0.
    const struct {
        double distance;
        int level;
    } cases[] = {{0.0, 0},   {2.0, 0},     {3.0, 1},
                 {4.0, 1},   {4.1, 2},     {1000.0, 9},
                 {1e300, 64}, {std::numeric_limits<double>::infinity(), 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.level, MapObject::ObjectLayer::levelForDistance(c.distance)) << c.distance;

    // An object on the ground, sampled once; a level change makes every object sample again.
    // Each frame also asks once for the ground under the camera.
    harness.addGround();
    {
        StdoutCapture quiet;
        ASSERT_TRUE(harness.run("addObjectGroup", R"({"type": "object3d", "id": 1, "name": "a", "url": "m.bin",
            "clip-distance": 100})"));
    }
    ASSERT_TRUE(harness.run("addObjects", R"({"group": "a", "objects": {"id": 1, "longitude": 0, "latitude": 0}})"));
    harness.lookFrom(3.0);
    harness.frame();
    EXPECT_EQ(1, harness.layer->lastLevel());
    // Only the growth from here on is compared, so the checks do not depend on how many queries
    // the first frame made.
    const int sampled = harness.ground->queries;
    EXPECT_EQ(14, harness.group(1)->object(1)->sampleLevel);
    harness.lookFrom(4.0);
    harness.frame();
    EXPECT_EQ(1, harness.layer->lastLevel());
    // From 3 to 4 the level stays 1, so the object keeps its sample and the only new query is the
    // one for the camera.
    EXPECT_EQ(sampled + 1, harness.ground->queries);
    harness.lookFrom(4.1);
    harness.frame();
    EXPECT_EQ(2, harness.layer->lastLevel());
    // Counted from the first frame: one query in the second frame, then two in this one, for the
    // camera and for the object whose sample the change to level 2 reset.
    EXPECT_EQ(sampled + 3, harness.ground->queries);
    EXPECT_EQ(14, harness.group(1)->object(1)->sampleLevel);

    // An endless distance ends the frame with level 0.
    harness.lookFrom(std::numeric_limits<double>::infinity());
    harness.frame();
    EXPECT_EQ(0, harness.layer->lastLevel());
}

TEST_F(ObjectLayerCommands, ASelectionResultAnswersObjectClickedWithTheUnsignedId)
{
    ASSERT_TRUE(addGroup(1, "a"));
    ASSERT_TRUE(addGroup(2, "b"));
    // The object sits in the group made second, so the lookup has to go past "a" to find it.
    ASSERT_TRUE(harness.run("addObjects", R"({"group": "b", "objects": {"id": -5, "longitude": 3, "latitude": 4}})"));
    ASSERT_TRUE(harness.run("addObjects", R"({"group": "a", "objects": {"id": 7, "longitude": 1, "latitude": 1}})"));
    testsupport::CallbackRecorder& recorder = testsupport::CallbackRecorder::instance();
    // The recorder is shared by the whole process. Taking its contents first drops what earlier
    // work left there, so the count of one below belongs to this selection.
    recorder.take();

    ASSERT_TRUE(harness.selected(-5, 3.0f, 4.0f, 1.5f));
    std::vector<Json::Value> callbacks = recorder.take();
    ASSERT_EQ(1u, callbacks.size());
    const Json::Value& clicked = callbacks[0];
    EXPECT_EQ("objectClicked", clicked["action"].asString());
    // "id" carries the 32 bits of the signed id read as unsigned: 4294967296 - 5 = 4294967291.
    // "options" keeps the signed -5.
    EXPECT_EQ(4294967291u, clicked["id"].asUInt());
    EXPECT_EQ(-5, clicked["options"]["id"].asInt());
    EXPECT_EQ("b", clicked["options"]["group"].asString());
    EXPECT_EQ("Objects", clicked["type"].asString());
    EXPECT_EQ("Objects", clicked["layer-type"].asString());
    EXPECT_EQ("boats", clicked["layer-name"].asString());
    EXPECT_EQ(harness.layer->getId(), clicked["layer-id"].asInt());
    EXPECT_DOUBLE_EQ(3.0, clicked["hit-longitude"].asDouble());
    EXPECT_DOUBLE_EQ(4.0, clicked["hit-latitude"].asDouble());
    EXPECT_DOUBLE_EQ(1.5, clicked["hit-height"].asDouble());

    // An id no group knows sends nothing; a tap asks the composite for a selection.
    EXPECT_FALSE(harness.selected(8, 0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(recorder.take().empty());
    Orvex::InputEvent tap;
    tap.type = Orvex::Tap;
    tap.x2 = 10.0f;
    tap.y2 = 20.0f;
    // The layer answers true for the tap and false for the pan below, which it leaves unhandled.
    EXPECT_TRUE(harness.layer->handleInput(tap));
    Orvex::InputEvent pan;
    pan.type = Orvex::Pan;
    EXPECT_FALSE(harness.layer->handleInput(pan));
}

// Another layer's thread asks for heights and ray hits while the API thread adds and removes
// groups and objects and runs frames that rebuild the instance lists (run under ThreadSanitizer).
TEST_F(ObjectLayerCommands, HeightsAreAskedFromAnotherThreadWhileGroupsChange)
{
    // A manager that is never run: the groups' model requests count as started.
    Resource::ResourceManager::create(0, 100);
    // The sampler goes through the composite's registry and not straight to the layer, so the path
    // another layer would use is exercised as well.
    Compositing::HeightSamplingRegistry& registry = harness.composite.getHeightSamplingRegistry();
    // Both flags are shared by the two threads, hence atomic: the API thread sets the first and
    // reads the second, the sampler does the reverse.
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    // The lambda holds references to locals of this test, so the thread must be joined before the
    // test returns. For the same reason no ASSERT stands between here and the join: it would
    // return early and destroy a running std::thread, which ends the program.
    std::thread sampler([&] {
        while (!stop) {
            // The sample only points at these two, so they must live until the call below is done.
            Platform::Vector3 point{0.0, 0.0, 0.0};
            Platform::Vector3 normal;
            Services::HeightSample sample;
            sample.point = &point;
            sample.normal = &normal;
            registry.sampleHeight(Platform::Vector3{0.0, 0.0, 0.0}, sample, MapObject::ObjectLayer::kCategory, true);
            Services::RayHit hit;
            // The ray falls straight down through the origin, where the API thread keeps placing
            // object 1.
            registry.intersectRay(Platform::Vector3{0.0, 0.0, 50.0}, Platform::Vector3{0.0, 0.0, -1.0}, hit,
                                  MapObject::ObjectLayer::kCategory, true);
            ++asked;
        }
    });
    // 50 lies well inside the clip distance of 500 given to the groups.
    harness.lookFrom(50.0);
    StdoutCapture quiet;
    // Runs at least 40 rounds and goes on until the sampler has completed 40, so a thread that
    // starts late still overlaps with the changes.
    for (int round = 0; round < 40 || asked < 40; ++round) {
        // The ids go round from 0 to 3 while the name is new each time: round 5 asks for id 1 as
        // "g5". If that id is still taken the group is refused, and the commands naming "g5" then
        // find no group. Results are therefore not checked in this loop.
        const int id = round % 4;
        harness.run("addObjectGroup", R"({"type": "object3d", "url": "m.bin", "clip-distance": 500, "id": )" +
                                          std::to_string(id) + R"(, "name": "g)" + std::to_string(round) + "\"}");
        // This may be a group from an earlier round that still holds the id, or none, hence the
        // check.
        if (MapObject::Object3DGroup* made = harness.group(id)) {
            // A ready model without parts: the instance boxes alone are hit.
            made->levelLoader(0)->setState(Resource::Handler::StateActive);
        }
        harness.run("addObjects", R"({"group": "g)" + std::to_string(round) +
                                      R"(", "objects": [{"id": 1, "longitude": 0, "latitude": 0, "height": 1},
                                      {"id": 2, "longitude": 0.5, "latitude": 0, "height": 1}]})");
        // The frame comes after the additions and before the removal, so there are instances to
        // place while the sampler asks.
        harness.frame();
        harness.run("setObjectParameters", R"({"id": 1, "longitude": 0.1})");
        harness.run("removeObjects", R"({"group": "g)" + std::to_string(round) + "\"}");
        // Rounds 7, 15, 23 and so on also release the layer's resources while the sampler is
        // running.
        if (round % 8 == 7)
            harness.layer->releaseResources();
    }
    // The flag has to be set before the join, or the sampler's loop would never end and the join
    // would wait forever.
    stop = true;
    sampler.join();
    EXPECT_GE(asked, 40);
    // The layer lets go of its resources while the manager still exists. The manager is then
    // dropped because it is reached through a global instance, and other tests here count on there
    // being none.
    harness.layer->releaseResources();
    Resource::ResourceManager::instance().reset();
}
