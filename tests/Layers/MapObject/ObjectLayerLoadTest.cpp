// The object layer with a real resource manager and device: binary object files turned into
// groups one per frame, the per-frame budget of group loads, the render items, and the heights
// and ray hits the layer answers from its loaded models.
#include "ObjectLayerSupport.h"

#include "ResourceFixture.h"
#include "Render/RenderList.h"
#include "support/BoxModelWriter.h"
#include "support/CallbackRecorder.h"
#include "support/ObjectBlobWriter.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using testsupport::StdoutCapture;

namespace {

// Copies by range, so zero bytes inside a binary file are kept. Building from a C string would
// stop at the first one.
std::string text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// One group and its points (placed with an altitude, or typed with a rotation).
std::string objectFile(const testsupport::BlobGroup& group, const std::vector<testsupport::BlobPoint>& placed,
                       const std::vector<testsupport::BlobPoint>& typed = {})
{
    // The group goes in as chunk 2. Points follow as chunk 7 when placed with an altitude, or as
    // chunk 4 when typed. If typed is not empty, placed is left out altogether.
    testsupport::BlobBytes body;
    body.chunk(2, testsupport::blobGroups({group}));
    // A later chunk of points replaces an earlier one: one kind per file.
    body.chunk(typed.empty() ? 7 : 4, testsupport::blobPoints(typed.empty() ? 7 : 4, typed.empty() ? placed : typed));
    body.end();
    return text(testsupport::objectBlobFile(body.bytes()));
}

// Sets only what the tests vary. The latitude and the remaining fields keep the defaults of
// BlobPoint.
testsupport::BlobPoint point(int32_t id, int32_t groupId, double height, uint8_t mode, double longitude = 0.0)
{
    testsupport::BlobPoint p;
    p.id = id;
    p.groupId = groupId;
    p.longitude = longitude;
    p.height = height;
    p.altitudeMode = mode;
    return p;
}

// Adds a harness to a fixture that provides the resource manager. The tests start loads by
// command, hand over the bytes with serve(), and then run frames in which the layer picks up what
// has finished.
class ObjectLayerLoad : public rendertest::ResourceFixture {
protected:
    void SetUp() override
    {
        ResourceFixture::SetUp();
        // Built only after the base has set up, so that the layer finds a resource manager when it
        // asks for loads.
        harness = std::make_unique<objecttest::Harness>();
    }
    void TearDown() override
    {
        // The reverse order of SetUp: the layer and its loads go before the base takes down what
        // they use.
        harness.reset();
        ResourceFixture::TearDown();
    }
    void frame()
    {
        StdoutCapture quiet;
        harness->frame();
    }
    MapObject::ObjectLayer& layer() { return *harness->layer; }
    // Asks the layer directly, without the registry. The results are written through the pointers
    // in the sample, so the caller reads them from top and normal.
    bool heightAt(double x, double y, Platform::Vector3& top, Platform::Vector3& normal)
    {
        Services::HeightSample sample;
        sample.point = &top;
        sample.normal = &normal;
        return layer().sampleHeight(Platform::Vector3{x, y, 0.0}, sample);
    }

    // A pointer and not a plain member, because a member would be constructed before SetUp has
    // run.
    std::unique_ptr<objecttest::Harness> harness;
};

} // namespace

TEST_F(ObjectLayerLoad, TheSameFileAddedTwiceWhileLoadingIsLoadedForEachCallWithItsSettings)
{
    const std::string file = objectFile({1, "ships", {-1, -1, 0, 1, 1, 2}}, {point(10, 1, 5.0, 1)});
    ASSERT_TRUE(harness->run("addBlob", R"({"blob": "a.bin", "base-url": "models/"})"));
    // The same file with another base url and hidden, so the groups made from the two calls can be
    // told apart.
    ASSERT_TRUE(harness->run("addBlob", R"({"blob": "a.bin", "base-url": "copy/", "visible": false})"));
    ASSERT_EQ(2u, layer().pendingBlobs().size()) << "the second call was handed the first one's load";
    serve({{"a.bin", file}});
    // Two frames, because a frame turns just one finished file into groups.
    frame();
    frame();
    EXPECT_TRUE(layer().pendingBlobs().empty());
    // Both copies carry group id 1. The second is made all the same, so the layer's list has to be
    // walked here: a lookup by id gives one group at most.
    ASSERT_EQ(2u, layer().groups().size());
    std::vector<std::pair<std::string, bool>> made;
    for (const auto& group : layer().groups()) {
        auto* models = dynamic_cast<MapObject::Object3DGroup*>(group.get());
        ASSERT_NE(nullptr, models);
        // The url of a level is the base url, then "lod2/" for level 2, then the group's name.
        made.emplace_back(models->levelUrl(2), models->visible);
    }
    // Sorted so that the check does not depend on which of the two loads was taken first.
    std::sort(made.begin(), made.end());
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"copy/lod2/ships", false}, {"models/lod2/ships", true}}),
              made);
}

TEST_F(ObjectLayerLoad, FilesFinishingTogetherBecomeGroupsInTwoFramesWithTheirAltitudes)
{
    testsupport::BlobGroup ships{1, "ships", {-1, -1, 0, 1, 1, 2}};
    // The first three points differ only in id and altitude mode, so any difference in their
    // heights comes from the mode. The fourth names group 99, which the file does not have.
    const std::string first = objectFile(
        ships, {point(10, 1, 5.0, 0), point(11, 1, 5.0, 1), point(12, 1, 5.0, 2), point(13, 99, 5.0, 2)});
    const std::string second = objectFile({2, "buoys", {0, 0, 0, 1, 1, 1}}, {point(20, 2, 0.0, 1)});
    ASSERT_TRUE(harness->run("addBlobs", R"([{"blob": "a.bin", "base-url": "models/"},
        {"blob": "b.bin", "visible": false, "default-clip-distance": 30}])"));
    EXPECT_EQ(2u, layer().pendingBlobs().size());
    // Both files are served before any frame runs. They are ready together, and what spreads them
    // over two frames is the layer itself.
    serve({{"a.bin", first}, {"b.bin", second}});

    frame();
    ASSERT_EQ(1u, layer().groups().size());
    EXPECT_EQ(1u, layer().pendingBlobs().size());
    frame();
    ASSERT_EQ(2u, layer().groups().size());
    EXPECT_TRUE(layer().pendingBlobs().empty());

    // These pointers are used to the end of the test, past the arrival of a third group. That
    // works because the layer's list holds pointers: when it grows, the groups themselves stay
    // where they are.
    MapObject::Object3DGroup* shipGroup = harness->group(1);
    MapObject::Object3DGroup* buoyGroup = harness->group(2);
    ASSERT_NE(nullptr, shipGroup);
    ASSERT_NE(nullptr, buoyGroup);
    EXPECT_EQ(shipGroup, layer().groupByName("ships").get());
    EXPECT_EQ("models/lod2/ships", shipGroup->levelUrl(2));
    EXPECT_TRUE(shipGroup->visible);
    EXPECT_FALSE(buoyGroup->visible);
    EXPECT_EQ(30.0, buoyGroup->clipDistance);
    // The clip distance of a group whose call gives no "default-clip-distance".
    EXPECT_EQ(1000.0, shipGroup->clipDistance);

    // Altitude modes 0, 1 and 2: (height, ground height) of (0, h), (0, 0) and (h, 0).
    const struct {
        int32_t id;
        double height;
        double ground;
    } altitudes[] = {{10, 0.0, 5.0}, {11, 0.0, 0.0}, {12, 5.0, 0.0}};
    for (const auto& a : altitudes) {
        const MapObject::Object3D* object = shipGroup->object(a.id);
        ASSERT_NE(nullptr, object) << a.id;
        EXPECT_EQ(a.height, object->height) << a.id;
        EXPECT_EQ(a.ground, object->groundHeight) << a.id;
    }
    // A point of an unknown group is skipped.
    EXPECT_FALSE(shipGroup->hasObject(13));
    EXPECT_TRUE(buoyGroup->hasObject(20));

    // A later file's point whose type names a group joins that group; its own group (taken
    // by id already) is made and drawn but not reached by id or name.
    testsupport::BlobPoint typed;
    // The type wins over the group id: this point says group 2, but its type "ships" puts it into
    // group 1.
    typed.id = 14;
    typed.groupId = 2;
    typed.type = "ships";
    typed.rotation = 45.0f;
    // The same point with the type cleared falls back on its group id. Id 2 belongs to the buoys
    // of the second file, so point 21 lands there and not in the group its own file brings.
    testsupport::BlobPoint plain = typed;
    plain.id = 21;
    plain.type.clear();
    ASSERT_TRUE(harness->run("addBlob", R"({"blob": "c.bin"})"));
    serve({{"c.bin", objectFile({2, "buoys", {0, 0, 0, 1, 1, 1}}, {}, {typed, plain})}});
    frame();
    // The repeated id does not stop the group from being made, unlike with "addObjectGroup", which
    // refuses it.
    ASSERT_EQ(3u, layer().groups().size());
    ASSERT_NE(nullptr, shipGroup->object(14));
    EXPECT_FLOAT_EQ(45.0f, shipGroup->object(14)->rotation);
    EXPECT_TRUE(buoyGroup->hasObject(21));
    EXPECT_FALSE(layer().groups()[2]->hasObject(21));

    // A file that does not load is dropped without groups.
    ASSERT_TRUE(harness->run("addObjects", R"({"blob": "d.bin"})"));
    serve({{"d.bin", "not an object file"}});
    frame();
    EXPECT_TRUE(layer().pendingBlobs().empty());
    EXPECT_EQ(3u, layer().groups().size());
}

TEST_F(ObjectLayerLoad, AFileThatDoesNotLoadIsToldToTheHost)
{
    const std::string whole = objectFile({1, "ships", {-1, -1, 0, 1, 1, 2}}, {point(10, 1, 5.0, 0)});
    // A file missing its last six bytes, one that is no object file, and one with no bytes. Each
    // has to end the same way: no pending load, no group and one message.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut.bin", whole.substr(0, whole.size() - 6)},
        {"garbage.bin", "not an object file"},
        {"empty.bin", ""},
    };
    testsupport::CallbackRecorder& recorder = testsupport::CallbackRecorder::instance();
    for (const auto& c : cases) {
        // Drops the callbacks of the case before, so that exactly one afterwards means one for
        // this file.
        recorder.take();
        ASSERT_TRUE(harness->run("addBlob", std::string(R"({"blob": ")") + c.name + "\"}"));
        serve({{c.name, c.bytes}});
        frame();
        EXPECT_TRUE(layer().pendingBlobs().empty()) << c.name;
        EXPECT_TRUE(layer().groups().empty()) << c.name;
        const std::vector<Json::Value> callbacks = recorder.take();
        ASSERT_EQ(1u, callbacks.size()) << c.name;
        EXPECT_EQ("loadingInformation", callbacks[0]["action"].asString()) << c.name;
        // The failure lists names and ids in matching arrays. The id is that of the layer which
        // asked for the file, not of a group.
        const Json::Value& failed = callbacks[0]["loadingFailed"];
        ASSERT_EQ(1u, failed["name"].size()) << c.name;
        EXPECT_EQ(c.name, failed["name"][0].asString());
        EXPECT_EQ(layer().getId(), failed["id"][0].asInt()) << c.name;
    }

    // A file that loads sends no failure.
    recorder.take();
    ASSERT_TRUE(harness->run("addBlob", R"({"blob": "whole.bin"})"));
    serve({{"whole.bin", whole}});
    frame();
    EXPECT_EQ(1u, layer().groups().size());
    // Other callbacks are allowed for a file that loads; only the failure entry must be absent.
    for (const Json::Value& callback : recorder.take())
        EXPECT_FALSE(callback.isMember("loadingFailed"));
}

TEST_F(ObjectLayerLoad, TheBudgetStopsGroupLoadsAndAsksForTheNextFrame)
{
    // One file brings three groups with one point each, at longitudes 0, 1 and -1, so after a
    // single frame all three want their model.
    testsupport::BlobBytes body;
    body.chunk(2, testsupport::blobGroups({{1, "a", {-1, -1, 0, 1, 1, 1}},
                                           {2, "b", {-1, -1, 0, 1, 1, 1}},
                                           {3, "c", {-1, -1, 0, 1, 1, 1}}}))
        .chunk(7, testsupport::blobPoints(7, {point(1, 1, 1.0, 2), point(2, 2, 1.0, 2, 1.0), point(3, 3, 1.0, 2, -1.0)}))
        .end();
    {
        StdoutCapture quiet;
        ASSERT_TRUE(harness->run("configure", R"({"max-update-per-frame": 0})"));
    }
    ASSERT_TRUE(harness->run("addBlob", R"({"blob": "three.bin"})"));
    serve({{"three.bin", text(testsupport::objectBlobFile(body.bytes()))}});
    harness->lookFrom(50.0);
    // With the longest interval, the first question answers true and the next one at once answers
    // false. A true inside the loop can then only come from a frame that forced the update, not
    // from time passing.
    layer().setUpdateRate(Compositing::IBaseLayer::kMaxUpdateIntervalMs);
    ASSERT_TRUE(layer().isUpdateDue());
    ASSERT_FALSE(layer().isUpdateDue());

    // The budget was taken as 1: one group starts its load in each frame, and each frame that
    // stopped short forces the next update.
    const char* const expected[] = {"lod3/a", "lod3/b", "lod3/c"};
    // Frames 0 and 1 leave groups waiting and so make the next update due. Frame 2 starts the last
    // load, and nothing is due after it. The groups are taken in the order of the file.
    for (int n = 0; n < 3; ++n) {
        frame();
        manager().update(-1, true);
        EXPECT_EQ(std::vector<std::string>{expected[n]}, pendingUrls()) << n;
        serveOnly({});
        EXPECT_EQ(n < 2, layer().isUpdateDue()) << n;
        // Completes this load before the next frame, so that the pending list there holds the next
        // group's url alone.
        serve({{expected[n], text(testsupport::boxModelFile(0.2, 0.2, {1, 0, 0, 1}))}});
    }
}

TEST_F(ObjectLayerLoad, HeightsAndRaysMeetTheHighestLoadedObject)
{
    {
        StdoutCapture quiet;
        ASSERT_TRUE(harness->run("addObjectGroups", R"([
            {"type": "object3d", "id": 1, "name": "low", "url": "box.bin", "clip-distance": 5000},
            {"type": "object3d", "id": 2, "name": "high", "url": "box.bin", "clip-distance": 5000}])"));
    }
    // The box reaches 0.5 to either side and is 1 high. Objects at height 2 therefore have their
    // lid at 3, and the one with scale 2 reaches 1 to either side and has its lid at 2 + 2 * 1 =
    // 4.
    serve({{"box.bin", text(testsupport::boxModelFile(0.5, 1.0, {1, 0, 0, 1}))}});
    // A box at the origin, a taller one over it (1 either side), and a third one beside.
    ASSERT_TRUE(harness->run("addObjects", R"({"group": "low", "objects": [
        {"id": 1, "longitude": 0, "latitude": 0, "height": 2}, {"id": 2, "longitude": 1.6, "latitude": 0, "height": 2}]})"));
    ASSERT_TRUE(harness->run("addObjects", R"({"group": "high", "objects":
        {"id": 3, "longitude": 0, "latitude": 0, "height": 2, "scale": 2}})"));
    // Nothing is ready to answer before a frame has placed the instances.
    Platform::Vector3 top, normal;
    // The model has been served and the objects added, but the instances that answer are placed by
    // a frame.
    EXPECT_FALSE(heightAt(0.0, 0.0, top, normal));
    harness->lookFrom(100.0);
    frame();
    frame();
    // A reference to the composite's own list, so it shows the new content after the later frame
    // too.
    const Render::RenderList& list = harness->composite.getRenderList();
    // Three objects give two items: one for each group, not one for each object.
    ASSERT_EQ(2u, list.items.size());
    for (const Render::RenderItem& item : list.items) {
        EXPECT_EQ(Render::kKindRenderGroup, item.kind);
        EXPECT_EQ(static_cast<uint32_t>(layer().getId()), item.layerId);
    }

    // At 0.9 only the large box is met, which ends at 1. The box at 1.6 covers 1.1 to 2.1 and so
    // answers 1.8 with its lid at 3. 1.05 falls in the gap between the two.
    const struct {
        double x;
        bool hit;
        double z;
    } samples[] = {{0.0, true, 4.0}, {0.9, true, 4.0}, {1.8, true, 3.0}, {1.05, false, 0.0}, {-4.0, false, 0.0}};
    for (const auto& s : samples) {
        // Filled with -1 so that values left over from the sample before cannot pass for an
        // answer.
        top = normal = Platform::Vector3{-1.0, -1.0, -1.0};
        EXPECT_EQ(s.hit, heightAt(s.x, 0.0, top, normal)) << s.x;
        if (!s.hit)
            continue;
        EXPECT_NEAR(s.z, top.z, 1e-6) << s.x;
        EXPECT_NEAR(s.x, top.x, 1e-6) << s.x;
        EXPECT_EQ(0.0, normal.x);
        EXPECT_EQ(1.0, normal.z);
    }

    // Rays: from above the taller lid faces the ray; from below (the boxes have no floor) the
    // lower lid is met first and its normal is turned to face the ray.
    const struct {
        double fromZ;
        double direction;
        // The furthest a hit may lie. It goes in as the distance of the hit passed to
        // intersectRay: from 100 down to the lid at 4 is 96, so a limit of 50 gives no hit, while
        // 1e300 rules nothing out.
        double limit;
        bool hit;
        double z;
        double normalZ;
    } rays[] = {{100.0, -1.0, 1e300, true, 4.0, 1.0},
                {-100.0, 1.0, 1e300, true, 3.0, -1.0},
                {100.0, -1.0, 50.0, false, 0.0, 0.0}};
    for (const auto& r : rays) {
        Services::RayHit hit;
        hit.distance = r.limit;
        EXPECT_EQ(r.hit, layer().intersectRay(Platform::Vector3{0.1, 0.1, r.fromZ},
                                              Platform::Vector3{0.0, 0.0, r.direction}, hit))
            << r.fromZ;
        EXPECT_EQ(r.hit, hit.hit);
        if (!r.hit)
            continue;
        EXPECT_NEAR(r.z, hit.point.z, 1e-6) << r.fromZ;
        EXPECT_NEAR(r.normalZ, hit.normal.z, 1e-6) << r.fromZ;
        EXPECT_EQ(layer().getId(), hit.layerId);
    }

    // A hidden group is neither drawn nor asked.
    ASSERT_TRUE(harness->run("setGroupParameters", R"({"name": "high", "visible": false})"));
    // The render list is filled by a frame, so hiding the group shows in it only after this one.
    frame();
    EXPECT_EQ(1u, list.items.size());
    ASSERT_TRUE(heightAt(0.0, 0.0, top, normal));
    // With the large box out of the way, the same spot answers with the lower lid at 3 instead of
    // 4.
    EXPECT_NEAR(3.0, top.z, 1e-6);
}
