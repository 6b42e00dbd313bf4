// The vector layer's frame without a device: the build budget, culling with fresh bounds,
// taps, binary object files, height sampling and the refinement by active tiles.
#include "VectorLayerSupport.h"

#include "Orvex/InputEvent.h"
#include "Utils/Cancelable.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

using vectortest::Harness;

namespace {

// Gives the parameters of a horizontal two-point line, 5 world units long, starting at (x, y).
// Callers that step x by 6 therefore get lines that leave a gap of one unit and never touch.
std::string lineAt(int id, double x, double y)
{
    return "{\"id\": " + std::to_string(id) + ", \"type\": \"lines\", \"inner-size\": 2, \"fixed-scale\": true, " +
           "\"points\": [{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) + "}, {\"x\": " +
           std::to_string(x + 5) + ", \"y\": " + std::to_string(y) + "}]}";
}

// Points run east from lon in steps of 0.001 degrees, all at the same latitude and height. A count
// of 400 from 10.0 thus ends at 10.399, and a count of 0 gives a line without points.
MapObject::IObjectBlobReader::Line blobLine(int32_t id, double lon, double lat, int count, double height = 0.0)
{
    MapObject::IObjectBlobReader::Line line;
    line.id = id;
    line.name = "track" + std::to_string(id);
    for (int i = 0; i < count; ++i)
        line.points.push_back({lon + 0.001 * i, lat, height});
    return line;
}

// Points at the file of the latest request only, so a test has to copy it before it issues the
// next "addObject" with a blob. It owns nothing; g_blobs keeps the object alive.
vectortest::FakeBlob* g_lastBlob = nullptr;
// The test keeps every fake file alive, to look at it after the layer let go.
std::vector<Foundation::SharedPtr<MapObject::IObjectBlobReader>> g_blobs;

// Stands in for the download: it returns at once with a file in state 0 and no records. The test
// later fills in the records and changes the state, which the layer notices on a following frame.
Foundation::SharedPtr<MapObject::IObjectBlobReader> requestFake(const std::string& url, int32_t, int32_t id)
{
    auto* blob = new vectortest::FakeBlob();
    blob->url = url;
    blob->id = id;
    g_lastBlob = blob;
    g_blobs.emplace_back(blob);
    return g_blobs.back();
}

// The XYZ tile (rows from the south) holding a position at a level.
Platform::TileKey tileAt(double lon, double lat, int level)
{
    // The number of tiles along each axis, 2 to the power of level.
    const double n = std::ldexp(1.0, level);
    const int x = static_cast<int>((lon + 180.0) / 360.0 * n);
    const double r = lat * M_PI / 180.0;
    // The Web Mercator row, counted from the north. The formula grows without bound towards the
    // poles, so latitudes must stay within about 85 degrees either side of the equator.
    const int yFromNorth = static_cast<int>((1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / M_PI) / 2.0 * n);
    Platform::TileKey key;
    // Turns the row round to count from the south. At level 1 and latitude 0, n is 2 and the row
    // from the north is 1, which gives 2 - 1 - 1 = 0, the southern row.
    key.set(x, static_cast<int>(n) - 1 - yFromNorth, level, 0);
    return key;
}

} // namespace

TEST(VectorLayerFrame, AtMostTwentyMeshesAreBuiltInAFrameAndTheRestNext)
{
    Harness h;
    vectortest::orthoCamera(h.composite.getCamera(), 0, 0, 400);
    // The starts run from -100 to 44 and the last line ends at 49, well inside the view of -200 to
    // 200. Culling therefore removes none of them, and the build counts depend on the budget
    // alone.
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(h.run("addObject", lineAt(i, -100 + i * 6, 0)));
    h.frame();
    EXPECT_EQ(20, h.layer->buildsLastFrame());
    h.frame();
    EXPECT_EQ(5, h.layer->buildsLastFrame());
    h.frame();
    EXPECT_EQ(0, h.layer->buildsLastFrame());
    // The harness clears the render list at the start of each frame, so these 25 items all come
    // from the third frame: meshes built earlier are drawn again without counting as builds.
    EXPECT_EQ(25u, h.composite.getRenderList().items.size());
}

TEST(VectorLayerFrame, PointsAddedAfterTheFirstFrameAreSeenWithoutALevelChange)
{
    Harness h;
    vectortest::orthoCamera(h.composite.getCamera(), 0, 0, 100);
    ASSERT_TRUE(h.run("addObject", R"({"id": 201, "type": "lines"})"));
    h.frame();
    EXPECT_TRUE(h.composite.getRenderList().items.empty());
    // Kept to show below that the new points alone cause the build, with the level the same before
    // and after.
    const int32_t level = h.layer->currentLevel();
    ASSERT_TRUE(h.run("addPoints", R"({"id": 201, "points": [{"x": -10, "y": 0}, {"x": 10, "y": 5}]})"));
    h.frame();
    EXPECT_EQ(level, h.layer->currentLevel());
    ASSERT_EQ(1u, h.composite.getRenderList().items.size());
    EXPECT_EQ(1, h.layer->buildsLastFrame());

    // Moved far away by new points: culled with the new bounds, not drawn with the old mesh.
    ASSERT_TRUE(h.run("clearPoints", R"({"id": 201})"));
    // The view covers x from -50 to 50, so a line from 500 to 510 lies wholly outside it. An item
    // in the list would mean that culling still used the bounds of the old points.
    ASSERT_TRUE(h.run("addPoints", R"({"id": 201, "points": [{"x": 500, "y": 0}, {"x": 510, "y": 5}]})"));
    h.frame();
    EXPECT_TRUE(h.composite.getRenderList().items.empty());
}

TEST(VectorLayerFrame, APolygonThatCannotBeTriangulatedFailsOnceUntilItsPointsChange)
{
    Harness h;
    vectortest::orthoCamera(h.composite.getCamera(), 0, 0, 400);
    // A 701-point star, each point joined to the one 350 places on: it crosses itself everywhere.
    std::string points;
    for (int i = 0; i < 701; ++i) {
        // 701 is prime, so stepping by 350 modulo 701 visits every point of the circle once before
        // it closes: 0, 350, 700, 349 and so on. Each edge runs almost straight across the circle
        // and so crosses nearly all the others.
        const double a = 2 * M_PI * (i * 350 % 701) / 701;
        points += (i ? ", " : "") + std::string("{\"x\": ") + std::to_string(50 * std::cos(a)) +
                  ", \"y\": " + std::to_string(50 * std::sin(a)) + "}";
    }
    ASSERT_TRUE(h.run("addObject", R"({"id": 5, "type": "poly", "points": [)" + points + "]}"));
    // Refers to the entity itself, so the loop below can read its dirty flag after each frame
    // without another lookup.
    const MapObject::VectorEntity& entity = *h.layer->groups()[0].entities[0];
    // Has to start before the first frame, because that is the frame in which the warnings are
    // printed.
    testsupport::StdoutCapture capture;
    for (int i = 0; i < 3; ++i) {
        h.frame();
        EXPECT_FALSE(entity.dirty) << "not tried again next frame: " << i;
    }
    // The whole output of three frames is compared, so a second attempt in a later frame would
    // show up as repeated lines.
    EXPECT_EQ((std::vector<std::string>{"(GridalSDK) Warning: Polygon 5 not triangulated: the polygon crosses "
                                        "itself too often to triangulate",
                                        "(GridalSDK) Warning: Failed to triangulate poly."}),
              capture.lines());
    EXPECT_EQ(0, h.layer->buildsLastFrame());

    // New points are tried again.
    ASSERT_TRUE(h.run("clearPoints", R"({"id": 5})"));
    // A plain right triangle under the same id. It builds in the very next frame, which shows that
    // the earlier failure is tied to the old points and not to the object.
    ASSERT_TRUE(h.run("addPoints", R"({"id": 5, "points": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 0, "y": 10}]})"));
    h.frame();
    EXPECT_EQ(1, h.layer->buildsLastFrame());
    EXPECT_EQ(1u, h.composite.getRenderList().items.size());
}

TEST(VectorLayerFrame, WaterAnimationWithoutNormalMapsDoesNotDivideByZero)
{
    Harness h;
    vectortest::orthoCamera(h.composite.getCamera(), 0, 0, 100);
    testsupport::StdoutCapture quiet;
    // The answer is not checked, since the test depends only on the frame counter. An animation
    // speed is set while no normal maps are given, so the counter has no images to step through
    // and must stay at 0.
    h.run("configure", R"({"water-animation-speed": 30})");
    ASSERT_TRUE(h.run("addObject", R"({"id": 1, "type": "poly", "points": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 0, "y": 10}]})"));
    h.frame();
    h.frame();
    EXPECT_EQ(0, h.layer->waterFrame());
}

TEST(VectorLayerFrame, TapsRequestAPickAndOnlyLinesAndPolygonsAnswerObjectClicked)
{
    vectortest::CallbackRecorder& recorder = vectortest::CallbackRecorder::instance();
    Harness h;
    // With this off, the hit position further down can be compared directly with flat world
    // coordinates: the line at x = 10 is expected at longitude 10.
    h.composite.getRenderOptions().geocentric = false;
    vectortest::orthoCamera(h.composite.getCamera(), 0, 0, 100);
    ASSERT_TRUE(h.run("addObject", R"({"id": 300, "type": "circles", "inner-size": 8,
        "points": [{"x": -20, "y": 0}]})"));
    ASSERT_TRUE(h.run("addObject", R"({"id": 301, "type": "lines", "inner-size": 8, "name": "leg",
        "points": [{"x": 10, "y": -20}, {"x": 10, "y": 20}]})"));
    h.frame();
    ASSERT_EQ(2u, h.composite.getRenderList().items.size());
    // Drops the callbacks gathered so far. The recorder is a shared instance, and the loop expects
    // exactly one callback for each tap.
    recorder.take();

    // A world x becomes a window x as 32 + x * 0.64. The line at 10 is tapped at 38.4 and the
    // circle at -20 at 19.2, both on the row of world y = 0.
    struct Case {
        double x, y; // window pixels, origin bottom-left
        bool clicked;
    };
    // Pixel 32 is world 0; one pixel is 100 / 64 world units.
    const Case cases[] = {{32 + 10 * 0.64, 32, true}, {32 - 20 * 0.64, 32, false}};
    for (const Case& c : cases) {
        Orvex::InputEvent tap;
        tap.type = Orvex::Tap;
        tap.x2 = static_cast<float>(c.x);
        tap.y2 = static_cast<float>(c.y);
        EXPECT_TRUE(h.layer->handleInput(tap)) << "taps are consumed";
        EXPECT_TRUE(h.composite.getPendingRequests() & Compositing::Composite::SelectionRequest);
        // The tap only leaves a selection request pending. The composite's own render carries out
        // the pick and sends the callback, so h.frame(), which runs just the layer, would not be
        // enough here.
        h.composite.render();
        std::vector<Json::Value> callbacks = recorder.take();
        ASSERT_EQ(1u, callbacks.size());
        // The circle is drawn at the tapped spot, as the two render items above show, yet the
        // answer is the same as for a tap on empty ground.
        if (!c.clicked) {
            EXPECT_EQ("noCollision", callbacks[0]["action"].asString());
            continue;
        }
        const Json::Value& clicked = callbacks[0];
        EXPECT_EQ("objectClicked", clicked["action"].asString());
        EXPECT_EQ("Vector", clicked["type"].asString());
        EXPECT_EQ(301u, clicked["id"].asUInt());
        // The tolerance of 1 world unit is smaller than one pixel, which covers 100 / 64 = 1.5625
        // units.
        EXPECT_NEAR(10.0, clicked["hit-longitude"].asDouble(), 1.0);
        EXPECT_NEAR(0.0, clicked["hit-latitude"].asDouble(), 1.0);
        EXPECT_TRUE(clicked.isMember("hit-height"));
        EXPECT_EQ("lines", clicked["options"]["type"].asString());
        EXPECT_EQ(301, clicked["options"]["id"].asInt());
    }
    Orvex::InputEvent unknown;
    unknown.type = Orvex::SelectionEvent;
    // No object has the id 999, so the layer leaves the event unconsumed. A tap, in contrast, is
    // consumed whether or not it hits something.
    unknown.setSelectionId(999);
    EXPECT_FALSE(h.layer->handleInput(unknown));
    Orvex::InputEvent pan;
    pan.type = Orvex::Pan;
    EXPECT_FALSE(h.layer->handleInput(pan));
}

TEST(VectorLayerFrame, SamplingLiftsPointsOntoTheGroundOnTheWorker)
{
    Harness h(true);
    vectortest::orthoCamera(h.composite.getCamera(), 0, 0, 100);
    ASSERT_TRUE(h.run("addObject", R"({"id": 1, "type": "lines", "height": 2,
        "points": [{"x": -10, "y": 0, "z": 4}, {"x": 10, "y": 0}]})"));
    // The height of 2 is sent in both commands but counts once: the first point is expected at 25
    // + 4 + 2 + 1.5 = 32.5.
    ASSERT_TRUE(h.run("setObjectParameters", R"({"id": 1, "height": 2})"));
    MapObject::VectorEntity* e = h.entity(1);
    EXPECT_TRUE(e->config.sampleHeight);
    EXPECT_TRUE(e->needsHeightSampling);
    h.frame();
    EXPECT_EQ(0, h.layer->buildsLastFrame()) << "nothing is built before the heights";
    // The worker writes the heights, so the test waits for the job to end before it reads the
    // entity's points without a lock.
    ASSERT_TRUE(Harness::settle(*e));
    EXPECT_FALSE(e->needsHeightSampling);
    // Ground 25 + own z + height 2, lifted 1.5 along up.
    EXPECT_DOUBLE_EQ(25.0 + 4.0 + 2.0 + 1.5, e->worldPoints[0].z);
    EXPECT_DOUBLE_EQ(25.0 + 0.0 + 2.0 + 1.5, e->worldPoints[1].z);
    // The recorded height leaves out the lift: 25 + 4 + 2 = 31, against 32.5 for the world point.
    EXPECT_DOUBLE_EQ(31.0, e->sampledHeights[0]);
    EXPECT_EQ(14, e->heightSampled[1]);
    // Worked out from the first point, 32.5 - 2 = 30.5. The second point, at 28.5, would have
    // given 26.5.
    EXPECT_DOUBLE_EQ(32.5 - 2.0, e->heightOffset);
    h.frame();
    EXPECT_EQ(1, h.layer->buildsLastFrame());
    const int queries = h.ground->queries;
    h.frame();
    EXPECT_EQ(queries, h.ground->queries.load()) << "sampled points are not asked again";
}

TEST(VectorLayerFrame, FailedOrCoarseAnswersKeepTheObjectUnbuilt)
{
    // Each case breaks one condition of a successful pass: a level fine enough, an answer from the
    // ground, and at least one point to sample.
    struct Case {
        const char* name;
        bool answers;
        uint32_t level;
        const char* points;
    };
    const Case cases[] = {
        {"level 6", true, 6, R"([{"x": 0, "y": 0}, {"x": 5, "y": 5}])"},
        {"no answer", false, 14, R"([{"x": 0, "y": 0}, {"x": 5, "y": 5}])"},
        {"no points", true, 14, "[]"},
    };
    for (const Case& c : cases) {
        Harness h(true);
        h.ground->answers = c.answers;
        h.ground->level = c.level;
        vectortest::orthoCamera(h.composite.getCamera(), 0, 0, 100);
        ASSERT_TRUE(h.run("addObject", std::string(R"({"id": 1, "type": "lines", "points": )") + c.points + "}"));
        MapObject::VectorEntity* e = h.entity(1);
        // Is never cancelled, so a false result below comes from the sampling itself.
        Utils::Cancelable never;
        {
            // The direct call runs with the entity's points locked. The block ends the lock before
            // the frames below, in which the worker may sample the same entity.
            std::lock_guard<std::mutex> lock(e->pointsMutex);
            EXPECT_FALSE(h.layer->sampleEntityHeights(*e, never)) << c.name;
        }
        EXPECT_TRUE(e->needsHeightSampling) << c.name;
        // The object still needs its heights after a failed pass, so each frame may start another
        // job. Waiting after each one gives every attempt the chance to finish, and none of them
        // may lead to a mesh.
        for (int i = 0; i < 3; ++i) {
            h.frame();
            ASSERT_TRUE(Harness::settle(*e));
        }
        EXPECT_EQ(nullptr, e->mesh.get()) << c.name;
        EXPECT_TRUE(h.composite.getRenderList().items.empty()) << c.name;
    }
}

namespace {

// An object layer's height service: the roof of a building over -5 <= x <= 5, answering, as
// objects do, without a level.
class FakeRoof : public vectortest::FakeGround {
public:
    explicit FakeRoof(int32_t id) : FakeGround(id) { categoryMask = 2; }
    bool sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample) override
    {
        // The edges at -5 and 5 belong to the roof. A query at x = -10 gets no answer here, so
        // only the ground decides there.
        if (std::fabs(query.x) > 5.0)
            return false;
        *sample.point = {query.x, query.y, height};
        *sample.normal = {0.0, 0.0, 1.0};
        // sample.level is left untouched, unlike in FakeGround. The test relies on this when it
        // expects the terrain's level 14 even for a point that ends on the roof.
        return true;
    }
};

// Enters a roof into the harness's registry for the test's span.
struct RoofOn {
    // Declare it after the harness. It is then destroyed first, and the destructor still finds the
    // registry it refers to, which is part of the harness's composite.
    explicit RoofOn(vectortest::Harness& h) : registry(h.composite.getHeightSamplingRegistry())
    {
        // 950 is distinct from the ids a default harness gives out: 971 for the ground and 972 for
        // the vector layer.
        roof = new FakeRoof(950);
        vectortest::attachLayer(h.composite, roof);
        registry.addService(roof);
    }
    ~RoofOn() { registry.removeService(roof); }
    Compositing::HeightSamplingRegistry& registry;
    FakeRoof* roof;
};

} // namespace

TEST(VectorLayerFrame, PointsOverAnObjectSitOnItsTopAndTheTerrainStillDecides)
{
    struct Case {
        const char* name;
        double roofHeight;
        bool partial;
        double onRoof; // ground height the point at x = 0 ends on
    };
    const Case cases[] = {
        {"a roof above the ground", 40.0, false, 40.0},
        {"a roof above the ground, refined", 40.0, true, 40.0},
        {"an object below the ground", 10.0, false, 25.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vectortest::Harness h(true);
        RoofOn on(h);
        on.roof->height = c.roofHeight;
        ASSERT_TRUE(h.run("addObject", R"({"id": 1, "type": "lines", "height": 2, "depth-test": false,
            "points": [{"x": -10, "y": 0}, {"x": 0, "y": 0}]})"));
        ASSERT_TRUE(h.run("setObjectParameters", R"({"id": 1, "height": 2})"));
        MapObject::VectorEntity* e = h.entity(1);
        ASSERT_TRUE(e->config.sampleHeight);
        // Without the depth test the lift of 1.5 is not applied, so the expected heights are just
        // ground or roof plus 2.
        ASSERT_FALSE(e->config.depthTest);
        Utils::Cancelable never;
        // Held to the end of the loop body, over both the sampling and the reads. No frame runs
        // here, so no job waits for it, and being declared after the harness it is released before
        // the entity is destroyed.
        std::lock_guard<std::mutex> lock(e->pointsMutex);
        if (c.partial)
            ASSERT_TRUE(h.layer->sampleEntityHeightsAt({0, 1}, *e, never));
        else
            ASSERT_TRUE(h.layer->sampleEntityHeights(*e, never));
        // Beside the building the ground; over it the higher of roof and ground, lifted by 2.
        EXPECT_DOUBLE_EQ(25.0 + 2.0, e->worldPoints[0].z);
        // A roof at 40 gives 42. An object at 10 lies below the ground at 25, so the ground wins
        // and the result is 27.
        EXPECT_DOUBLE_EQ(c.onRoof + 2.0, e->worldPoints[1].z);
        // The level recorded is the terrain's.
        EXPECT_EQ(14, e->heightSampled[1]);
    }

    // The terrain still decides whether a point is sampled: too coarse a ground fails the pass
    // even where an object stands.
    vectortest::Harness h(true);
    RoofOn on(h);
    h.ground->level = 6;
    on.roof->height = 40.0;
    // Both points lie under the roof, which would answer for each of them. The pass still has to
    // fail, because the ground's level is only 6.
    ASSERT_TRUE(h.run("addObject", R"({"id": 1, "type": "lines", "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0}]})"));
    MapObject::VectorEntity* e = h.entity(1);
    Utils::Cancelable never;
    std::lock_guard<std::mutex> lock(e->pointsMutex);
    EXPECT_FALSE(h.layer->sampleEntityHeights(*e, never));
}

TEST(VectorLayerFrame, AOnePointObjectTakesTheSampledPointAsItsOrigin)
{
    Harness h(true);
    ASSERT_TRUE(h.run("addObject", R"({"id": 1, "type": "circles", "points": [{"x": 3, "y": 4}]})"));
    MapObject::VectorEntity* e = h.entity(1);
    Utils::Cancelable never;
    std::lock_guard<std::mutex> lock(e->pointsMutex);
    ASSERT_TRUE(h.layer->sampleEntityHeights(*e, never));
    // The ground at 25 plus the lift of 1.5, as the object has neither a z nor a height of its
    // own. Only z changes; x keeps its value.
    EXPECT_DOUBLE_EQ(26.5, e->origin.z);
    EXPECT_DOUBLE_EQ(3.0, e->origin.x);
}

TEST(VectorLayerFrame, BinaryObjectFilesBecomeGroupsOfLinesAndPolygons)
{
    // The requester is a setting outside any harness, so the test clears it first and does not
    // depend on what ran before.
    MapObject::setObjectBlobRequester(nullptr);
    {
        Harness h;
        testsupport::StdoutCapture log;
        EXPECT_FALSE(h.run("addObject", R"({"blob": "http://127.0.0.1/x.bin", "id": 9})"))
            << "no reader of binary object files";
    }
    MapObject::setObjectBlobRequester(&requestFake);
    Harness h;
    vectortest::orthoCamera(h.composite.getCamera(), 10, 50, 1);
    ASSERT_TRUE(h.run("addObject", R"({"blob": "http://127.0.0.1/tracks.bin", "id": 9, "group": "tracks",
        "visible": false, "inner-size": 3})"));
    // Taken before the second request below, which makes g_lastBlob point at the broken file.
    vectortest::FakeBlob* blob = g_lastBlob;
    ASSERT_NE(nullptr, blob);
    EXPECT_EQ("http://127.0.0.1/tracks.bin", blob->url);
    ASSERT_TRUE(h.run("addObject", R"({"blob": "http://127.0.0.1/broken.bin", "id": 10})"));
    vectortest::FakeBlob* broken = g_lastBlob;
    EXPECT_EQ(2u, h.layer->pendingBlobCount());

    h.frame();
    EXPECT_EQ(2u, h.layer->pendingBlobCount()) << "nothing is loaded yet";
    broken->state = MapObject::IObjectBlobReader::kFailed;
    blob->lineRecords.push_back(blobLine(5, 10.0, 50.0, 3));
    MapObject::IObjectBlobReader::Poly poly;
    poly.id = 6;
    poly.name = "lake";
    poly.points = {{10.0, 50.0}, {10.01, 50.0}, {10.0, 50.01}};
    poly.indices = {0, 1, 2};
    blob->polyRecords.push_back(poly);
    // Set after the records are filled in, so the next frame finds a complete file to convert.
    blob->state = MapObject::IObjectBlobReader::kActive;
    // One file is converted per update; the failed one goes in the same walk or the next.
    h.frame();
    h.frame();
    EXPECT_EQ(0u, h.layer->pendingBlobCount());
    // Both files are cancelled once the layer is done with them, the converted one as well as the
    // failed one.
    EXPECT_TRUE(blob->cancelled);
    EXPECT_TRUE(broken->cancelled);

    const MapObject::VectorGroup* group = nullptr;
    // The group carries the id of the request, 9, while the entities in it carry the ids of their
    // records, 5 and 6.
    for (const MapObject::VectorGroup& g : h.layer->groups())
        if (g.id == 9)
            group = &g;
    ASSERT_NE(nullptr, group);
    EXPECT_EQ("tracks", group->name);
    EXPECT_FALSE(group->visible);
    ASSERT_EQ(2u, group->entities.size());
    EXPECT_EQ(MapObject::VectorEntity::Lines, group->entities[0]->config.type);
    // The size, the group name and the hidden state were given with the request for the file, and
    // the lines converted from it take them over.
    EXPECT_FLOAT_EQ(3.0f, group->entities[0]->config.innerSize);
    EXPECT_EQ("track5", group->entities[0]->config.name);
    EXPECT_EQ(MapObject::VectorEntity::Poly, group->entities[1]->config.type);
    EXPECT_EQ(3u, group->entities[1]->indices.size());
    EXPECT_FALSE(group->entities[0]->vertexTree.isBuilt()) << "no height sampler: no vertex tree";
    EXPECT_FALSE(group->bounds.isEmpty());
    MapObject::setObjectBlobRequester(nullptr);
}

TEST(VectorLayerFrame, RefinementSamplesOnlyThePointsOfNewlyActiveTiles)
{
    MapObject::setObjectBlobRequester(&requestFake);
    Harness h(true);
    auto* tiles = new vectortest::FakeTiles();
    // The layer takes ownership. The raw pointer stays usable while the harness lives, and the
    // test uses it to change the tiles and read the call count.
    h.layer->setTileSource(std::unique_ptr<MapObject::IActiveTileSource>(tiles));
    // Without a projection world units are degrees: the camera looks at the line from above.
    vectortest::perspectiveCamera(h.composite.getCamera(), 10.002, 50.0, 100.0);
    ASSERT_TRUE(h.run("addObject", R"({"blob": "http://127.0.0.1/tracks.bin", "id": 9})"));
    vectortest::FakeBlob* blob = g_lastBlob;
    // 400 points from 10.0 eastwards, 50 m up (outside the tile box's heights, which a
    // two-dimensional tree does not compare); a level-16 tile is about 0.0055 degrees wide.
    blob->lineRecords.push_back(blobLine(5, 10.0, 50.0, 400, 50.0));
    blob->state = MapObject::IObjectBlobReader::kActive;
    // Converts the file while the source still hands out no tiles, so the vertex tree exists
    // before the first tile becomes active.
    h.frame();
    MapObject::VectorEntity* e = h.entity(5);
    ASSERT_NE(nullptr, e);
    ASSERT_TRUE(e->vertexTree.isBuilt());
    EXPECT_EQ(2, e->vertexTree.k());

    // Longitude 10.0001 falls in column 34588 at level 16, which spans about 9.99756 to 10.00305.
    // Of the 400 points, those at 10.000, 10.001, 10.002 and 10.003 lie inside.
    const Platform::TileKey tile = tileAt(10.0001, 50.0, 16);
    tiles->tiles = {tile};
    h.frame();
    ASSERT_TRUE(Harness::settle(*e));
    size_t sampled = 0;
    double rect[4];
    const double n = std::ldexp(1.0, 16);
    // Only the west and east edges are needed, since every point of the line has the same
    // latitude.
    rect[0] = tile.x / n * 360.0 - 180.0;
    rect[2] = (tile.x + 1) / n * 360.0 - 180.0;
    for (size_t i = 0; i < e->points.size(); ++i) {
        const bool inside = e->points[i].x >= rect[0] && e->points[i].x <= rect[2];
        EXPECT_EQ(inside, e->heightSampled[i] != 0) << i;
        sampled += e->heightSampled[i] != 0;
    }
    EXPECT_GT(sampled, 0u);
    EXPECT_LT(sampled, e->points.size());
    // Although most points have no sampled height yet, the entity does not ask for a full pass;
    // the rest waits until its tiles become active.
    EXPECT_FALSE(e->needsHeightSampling);
    EXPECT_EQ(tile.key, e->heightTile.key);
    EXPECT_EQ(1u, h.layer->refinedTiles().count(tile));

    // Both counts are read after the job has settled, so any later query must come from a new job.
    const int queries = h.ground->queries;
    const int calls = tiles->calls;
    h.frame();
    h.frame();
    ASSERT_TRUE(Harness::settle(*e));
    EXPECT_EQ(queries, h.ground->queries.load()) << "a refined tile starts no new job";
    // The source is still asked once per frame. What a refined tile saves is the sampling, not the
    // lookup of active tiles.
    EXPECT_EQ(calls + 2, tiles->calls);

    tiles->tiles.clear();
    h.frame();
    // A tile that is no longer active is forgotten at once.
    EXPECT_TRUE(h.layer->refinedTiles().empty());
    MapObject::setObjectBlobRequester(nullptr);
}

TEST(VectorLayerFrame, NoRefinementUnderAnOrthographicCamera)
{
    Harness h(true);
    auto* tiles = new vectortest::FakeTiles();
    tiles->tiles = {tileAt(10.0, 50.0, 12)};
    h.layer->setTileSource(std::unique_ptr<MapObject::IActiveTileSource>(tiles));
    vectortest::orthoCamera(h.composite.getCamera(), 10, 50, 1);
    h.frame();
    // The source has a tile ready, but it is not even asked under this camera.
    EXPECT_EQ(0, tiles->calls);
}

TEST(VectorLayerFrame, CommandsAndFramesRunWhileTheWorkerSamples)
{
    // Many objects sampled on the worker while the API thread keeps changing and drawing them
    // and removing some; run under the thread sanitizer this shows any unguarded sharing.
    Harness h(true);
    vectortest::orthoCamera(h.composite.getCamera(), 0, 0, 400);
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(h.run("addObject", lineAt(i, -100 + i * 6, 0)));
    for (int round = 0; round < 20; ++round) {
        h.frame();
        const int id = round % 30;
        ASSERT_TRUE(h.run("addPoints", "{\"id\": " + std::to_string(id) + ", \"points\": [{\"x\": 1, \"y\": 2}]}"));
        ASSERT_TRUE(h.run("setObjectParameters", "{\"id\": " + std::to_string(id + 1) + ", \"height\": 3}"));
        // Rounds 0, 7 and 14 remove the objects 29, 22 and 15, which leaves 27 of the 30 for the
        // count at the end.
        if (round % 7 == 0) {
            ASSERT_TRUE(h.run("removeObject", "{\"id\": " + std::to_string(29 - round) + "}"));
        }
        ASSERT_TRUE(h.run("clearPoints", "{\"id\": " + std::to_string((id + 2) % 30) + "}"));
    }
    // Waits for every remaining entity, so the last frame and the count do not overlap with a
    // sampling job.
    for (MapObject::VectorGroup& g : h.layer->groups())
        for (auto& e : g.entities)
            ASSERT_TRUE(Harness::settle(*e));
    h.frame();
    EXPECT_EQ(27u, h.entityCount());
}

namespace {

// A layer that also reports a level of detail, always the one it was built with. Distinct numbers
// let the test tell which source the vector layer follows.
class FixedLevel : public Compositing::IBaseLayer, public Services::ICurrentLODService {
public:
    FixedLevel(int32_t id, int32_t level) : IBaseLayer(id), m_level(level) {}
    int32_t getCurrentLOD() override { return m_level; }

private:
    int32_t m_level;
};

} // namespace

TEST(VectorLayerFrame, TheLevelComesFromTheNearestEarlierLevelSourceUntilItGoes)
{
    Compositing::Composite composite(73, 1);
    std::vector<Compositing::IBaseLayer*>& layers = composite.getAttachedLayers();
    auto* far = new FixedLevel(1, 5);
    auto* near = new FixedLevel(2, 9);
    auto* vector = new MapObject::VectorLayer(3);
    auto* later = new FixedLevel(4, 13);
    // The order in the composite is what is tested: 5 and 9 come before the vector layer and 13
    // after it. The expected 9 rules out both the first source and the later one.
    for (Compositing::IBaseLayer* layer : std::vector<Compositing::IBaseLayer*>{far, near, vector, later}) {
        layer->setComposite(&composite);
        layers.push_back(layer);
        composite.getLayers().push_back(layer);
    }
    vector->onAttached();
    vector->registerCommands();
    vectortest::orthoCamera(composite.getCamera(), 0, 0, 100);
    Compositing::LayerFrameContext context;
    context.camera = &composite.getCamera();
    context.renderList = &composite.getRenderList();
    vector->render(context);
    EXPECT_EQ(9, vector->currentLevel());
    // Only the notice is sent; the layer itself stays in the composite's lists. The vector layer
    // must then drop its source, and it falls back to the camera, not to the other source with
    // level 5.
    vector->onLayerRemoved(near);
    vector->render(context);
    // The view is 100 world units wide over 64 pixels, so one pixel covers 1.5625 units.
    EXPECT_EQ(MapObject::VectorLayer::levelForPixelSize(100.0 / 64.0), vector->currentLevel())
        << "without a source the level comes from the camera";
    // There is no harness here to do this in its destructor, so the test shuts the composite down
    // itself.
    composite.shutdown();
}
