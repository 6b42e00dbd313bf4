// The 3D terrain layer in a started engine without a device: creation, "configure", the source
// commands and their messages, the update's walk, the services, and the map geometry's removal;
// and the link the tile loaders reach the map geometry through.
#include "Compositing/Composite.h"
#include "Convertion/Projection.h"
#include "Map3D/GeometryServiceLink.h"
#include "Map3D/Map3DTerrainLayer.h"
#include "Map3D/TerrainTraverse.h"
#include "Map3D/TileSource.h"
#include "MapGeometry/MapGeometryLayer.h"
#include "Orvex/IProjection.h"
#include "support/CompositeClockTest.h"
#include "support/FakeRenderSystem.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include "Foundation/Bitmap.h"
#include "Platform/Camera.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

// The exact line expected on standard output when a layer is created, whichever of the two type
// names asked for it.
const char* const kDeprecated = "(GridalSDK) Warning: Map3D/Map3DTerrain is deprecated. Use SmartTileService instead.";
// What a configure message starts with. Tests append "Warning: ..." and compare the whole line, so
// this text has to match character for character.
const char* const kConfigure =
    "(GridalSDK bool Map3D::Map3DTerrainLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) ";
const char* const kUpdate =
    "(GridalSDK bool Map3D::Map3DTerrainLayer::updateSources(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) ";
// Expected twice for a failing command: after "Error: " in the printed text and as the "error"
// member of the answer's first record.
const char* const kMandatory =
    "value \"name\" not defined or not of type isString. This value is mandatory for this function.";
// Printed after "Warning: ", yet the answer's record still carries it under "error", not under
// "warning" as configure's records do.
const char* const kNotAnObject = "trying to read from an array instead of an object.";
// A source whose tiles have no URL: every chain over it runs out at once.
const char* const kNoUrl = "{\"type\": \"2D\", \"urlscheme\": \"openstreetmap\", \"baseurl\": \"\", \"maxlevel\": 0}";

// Runs one composite on a clock the test sets, so a test decides how much time lies between two
// walks. Layers are made through composite commands, while run() calls a layer's own commands
// directly and leaves their reply in `answer`.
class TerrainLayer : public testsupport::CompositeClockTest {
protected:
    // Given both to the base fixture and to the Composite made in SetUp, so that both mean the
    // same composite.
    static constexpr int32_t kCompositeId = 47;

    TerrainLayer() : CompositeClockTest(kCompositeId) {}

    void SetUp() override
    {
        // The engine is started and the clock set before the composite exists, so the composite
        // and its layers begin at a known time.
        executor = &testsupport::startEngine();
        now = 3000000;
        setTime(now);
        composite = std::make_unique<Compositing::Composite>(kCompositeId, 1);
        composite->setViewport(0, 0, 200, 200);
    }
    void TearDown() override
    {
        // The renderer is reached through a global accessor and not remade here. A test that stops
        // at a failed ASSERT while the flag is 1 would otherwise hand it on to the next test,
        // whose layer would then not walk.
        testsupport::renderer()->setContextFlag(0);
        composite->shutdown();
    }

    // Frames as a host draws them, update then render, for `total` ms.
    void draw(int64_t total = 16)
    {
        // The total is rounded up to whole 16 ms frames: the default gives one frame, 100 gives 7
        // (112 ms) and 250 gives 16 (256 ms).
        for (int64_t t = 0; t < total; t += 16) {
            frame(16);
            composite->render();
        }
    }
    Map3D::Map3DTerrainLayer* create(const std::string& type = "Map3DTerrain", int32_t id = 5)
    {
        // Null stands for three outcomes: the command was refused, no attached layer has the id,
        // or the layer found is of another class. The pointer is borrowed from the composite's
        // list, so it must not be used after the layer is destroyed.
        if (!compositeCommand("{\"createLayer\": {\"type\": \"" + type + "\", \"id\": " + std::to_string(id) + "}}"))
            return nullptr;
        for (Compositing::IBaseLayer* layer : composite->getAttachedLayers())
            if (layer->getId() == id)
                return dynamic_cast<Map3D::Map3DTerrainLayer*>(layer);
        return nullptr;
    }
    bool run(Map3D::Map3DTerrainLayer& layer, const std::string& command, const std::string& params)
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        // Cleared before each command, so a record left by an earlier one can't pass for this
        // one's reply.
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        return layer.callCommand(command, value, answer, results);
    }
    std::vector<std::string> sourceNames(Map3D::Map3DTerrainLayer& layer)
    {
        std::vector<std::string> names;
        // This overwrites `answer`, so a test must read an earlier command's reply before asking
        // for the names. They keep the order of the getSources reply.
        EXPECT_TRUE(run(layer, "getSources", "{}"));
        for (const Json::Value& source : answer)
            names.push_back(source["name"].asString());
        return names;
    }
};

TEST_F(TerrainLayer, BothTypeNamesMakeTheLayerWhichSaysItIsDeprecated)
{
    for (const char* type : {"Map3DTerrain", "Map3D"}) {
        testsupport::StdoutCapture out;
        // Both layers live in the same composite and need different ids. Index 5 is 'T' in
        // "Map3DTerrain" and the terminating zero in "Map3D", which gives ids 5 and 6.
        ASSERT_NE(nullptr, create(type, type[5] == 'T' ? 5 : 6)) << type;
        EXPECT_TRUE(out.hasLine(kDeprecated)) << type;
    }
}

TEST_F(TerrainLayer, BeforeConfigureTheServicesAnswerNothingAndSourceCommandsFailQuietly)
{
    Map3D::Map3DTerrainLayer* layer = create();
    ASSERT_NE(nullptr, layer);
    // Capture starts after creation, so the deprecation line is not in it and the check for empty
    // output at the end covers just the calls made here.
    testsupport::StdoutCapture out;
    EXPECT_EQ(0, layer->getCurrentLOD());
    Platform::Vector3 point;
    Services::HeightSample sample;
    // The sample refers to a point owned by the caller, so it is given a real one even though this
    // call must fail.
    sample.point = &point;
    EXPECT_FALSE(layer->sampleHeight(Platform::Vector3{0, 0, 7e6}, sample));
    Services::RayHit hit;
    EXPECT_FALSE(layer->intersectRay(Platform::Vector3{0, 0, 7e6}, Platform::Vector3{0, 0, -1}, hit));
    EXPECT_FALSE(hit.hit);
    std::set<uint64_t> keys;
    layer->getActiveTiles(keys, 0, 30);
    Services::TileKeySet tiles;
    layer->getActiveTiles(tiles, Services::TileLevelMapping{});
    EXPECT_TRUE(keys.empty() && tiles.empty());

    EXPECT_TRUE(run(*layer, "getSources", "{}"));
    // Without sources the command still succeeds, but the answer stays null instead of becoming an
    // empty array. Updating and removing report failure in the same state.
    EXPECT_TRUE(answer.isNull());
    EXPECT_FALSE(run(*layer, "updateSources", "{\"name\": \"a\"}"));
    EXPECT_FALSE(run(*layer, "removeSources", "[\"a\"]"));
    // Succeeds as well, yet it does not stand in for configure: after 300 ms of frames there is
    // still no traversal.
    EXPECT_TRUE(run(*layer, "addSources", std::string("{\"a\": ") + kNoUrl + "}"));
    draw(300);
    EXPECT_EQ(nullptr, layer->traversal());
    EXPECT_EQ("", out.text());
}

TEST_F(TerrainLayer, ConfigureReadsItsSettingsAndSourcesOnce)
{
    Map3D::Map3DTerrainLayer* layer = create();
    ASSERT_NE(nullptr, layer);
    // Without "sources" the members themselves are the sources; a wrong "target-projection"
    // keeps the default, which the composite without a projection takes.
    {
        testsupport::StdoutCapture out;
        // Neither setting becomes a source here, and "northpole" supplies the pole's URL instead
        // of an entry in the list. That leaves "a" as the one name getSources returns.
        ASSERT_TRUE(run(*layer, "configure",
                        "{\"lod-factor\": 0, \"target-projection\": 5, \"a\": {\"name\": \"a\", \"priority\": 2}, "
                        "\"northpole\": {\"url\": \"/nonexistent/north\"}}"));
        ASSERT_NE(nullptr, layer->traversal());
        // A factor of 0 is numeric, so it draws no warning, but it is not taken over either: 1024
        // stays.
        EXPECT_EQ(1024.0, layer->traversal()->lodContext()->lodFactor);
        EXPECT_EQ(std::vector<std::string>{"a"}, sourceNames(*layer));
        EXPECT_EQ("/nonexistent/north", layer->sources()->northPoleUrl());
        ASSERT_NE(nullptr, composite->getProjection());
        EXPECT_EQ("EPSG:4978", composite->getProjection()->name);
        EXPECT_EQ(composite->getProjection(), layer->projection());
        EXPECT_TRUE(out.hasLine(std::string(kConfigure) +
                                "Warning: value \"target-projection\" is defined but not of type isString."));
        EXPECT_FALSE(out.contains("lod-factor"));
    }

    // The first walk; then a second configure keeps the sources, clears the walk and walks again
    // in the next frame, within the 100 ms.
    draw();
    // The number of chains made serves as the trace of a walk: it grows when a walk requests tiles
    // and stands still in frames without one.
    const uint64_t chains = layer->traversal()->chainsMade();
    EXPECT_GT(chains, 0u);
    draw();
    EXPECT_EQ(chains, layer->traversal()->chainsMade()) << "no walk within the interval";
    testsupport::StdoutCapture out;
    // Three things are offered to a layer already configured: another source list, a factor of the
    // wrong type and another projection. None of them replaces what is in force.
    ASSERT_TRUE(run(*layer, "configure",
                    "{\"sources\": {\"b\": {\"name\": \"b\"}}, \"lod-factor\": \"x\", "
                    "\"target-projection\": \"EPSG:3857\"}"));
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ("value \"lod-factor\" is defined but not of type isNumeric.", answer[0]["warning"].asString());
    EXPECT_TRUE(out.hasLine(std::string(kConfigure) + "Warning: value \"lod-factor\" is defined but not of type isNumeric."));
    EXPECT_EQ(std::vector<std::string>{"a"}, sourceNames(*layer));
    EXPECT_EQ(1024.0, layer->traversal()->lodContext()->lodFactor);
    EXPECT_EQ("EPSG:4978", composite->getProjection()->name) << "the composite's projection stays";
    // One frame is 16 ms, far less than the interval between walks. New chains here therefore show
    // that configure itself made the next walk due.
    draw();
    EXPECT_GT(layer->traversal()->chainsMade(), chains);
    // A valid factor does take effect on a later configure, unlike the sources.
    ASSERT_TRUE(run(*layer, "configure", "{\"lod-factor\": 256}"));
    EXPECT_EQ(256.0, layer->traversal()->lodContext()->lodFactor);
}

TEST_F(TerrainLayer, SourceCommandsNameTheirSourcesAndReportWhatIsWrong)
{
    Map3D::Map3DTerrainLayer* layer = create();
    ASSERT_NE(nullptr, layer);
    // The priorities 2 and 1 fix the order in which getSources lists "a" and "b", which the index
    // checks further down rely on.
    ASSERT_TRUE(run(*layer, "configure",
                    "{\"sources\": {\"a\": {\"name\": \"a\", \"priority\": 2}, \"b\": {\"name\": \"b\", \"priority\": 1}}}"));
    struct Case {
        const char* command;
        const char* params;
        bool result;
        const char* line;   // printed, "" for none
        const char* record; // the answer's record, "" for none
    } const cases[] = {
        {"updateSources", "{\"opacity\": 0.5}", false, "Error: ", kMandatory},
        {"updateSources", "{\"name\": 3}", false, "Error: ", kMandatory},
        {"updateSources", "7", false, "Warning: ", kNotAnObject},
        {"updateSources", "{\"name\": \"x\", \"opacity\": 0.5}", true, "updateSources: cannot find source with name x", ""},
        {"updateSources", "[\"a\", 5, \"x\"]", true, "updateSources: cannot find source with name x", ""},
        {"updateSources", "{\"name\": \"b\", \"opacity\": 0.25}", true, "", ""},
        {"removeSources", "{\"opacity\": 0.5}", false, "Error: ", kMandatory},
        {"removeSources", "{\"name\": \"zzz\"}", true, "", ""},
        {"removeSources", "[\"zzz\", 4]", true, "", ""},
    };
    // The cases run against the same layer and their effects add up: the opacity of 0.25 set on
    // "b" is read back after the loop.
    for (const Case& c : cases) {
        testsupport::StdoutCapture out;
        EXPECT_EQ(c.result, run(*layer, c.command, c.params)) << c.command << " " << c.params;
        const std::string text = out.text();
        // Three kinds of expectation: no line means silence; a line without a record is a complete
        // warning; a line with a record is the word printed directly before the record's text,
        // such as "Error: " followed by kMandatory.
        if (*c.line == '\0')
            EXPECT_EQ("", text) << c.params;
        else if (*c.record == '\0')
            EXPECT_TRUE(out.hasLine(std::string("(GridalSDK) Warning: ") + c.line)) << text;
        else
            EXPECT_NE(std::string::npos, text.find(std::string(c.line) + c.record)) << text;
        if (*c.record != '\0') {
            ASSERT_TRUE(answer.isArray()) << c.params;
            EXPECT_EQ(c.record, answer[0]["error"].asString());
        }
    }
    // Only the object form changed a source; an array only names them.
    ASSERT_TRUE(run(*layer, "getSources", "{}"));
    // Higher priority comes first, so index 0 is "a", still at opacity 1 although an updateSources
    // array named it, and index 1 is "b".
    ASSERT_EQ(2u, answer.size());
    EXPECT_EQ(1.0, answer[0]["opacity"].asDouble());
    EXPECT_EQ(0.25, answer[1]["opacity"].asDouble());

    // Priority 9 puts "c" ahead of "a" with 2 and "b" with 1, so a source added later is sorted
    // in, not appended.
    ASSERT_TRUE(run(*layer, "addSources", "{\"c\": {\"name\": \"c\", \"priority\": 9}}"));
    EXPECT_EQ((std::vector<std::string>{"c", "a", "b"}), sourceNames(*layer));
    // For removal, unlike for an update, an array of names is enough to act on the sources.
    ASSERT_TRUE(run(*layer, "removeSources", "[\"a\", \"c\"]"));
    EXPECT_EQ(std::vector<std::string>{"b"}, sourceNames(*layer));
}

TEST_F(TerrainLayer, FailedTilesWaitForARefreshAndAFlaggedPassDoesNotWalk)
{
    // Set before the layer is configured, so configure finds a projection in place and leaves it
    // alone instead of applying its default, EPSG:4978.
    composite->applyProjection(Convertion::Projection::find("EPSG:3857", 1));
    Map3D::Map3DTerrainLayer* layer = create();
    ASSERT_NE(nullptr, layer);
    ASSERT_TRUE(run(*layer, "configure", std::string("{\"sources\": {\"a\": ") + kNoUrl + "}}"));
    EXPECT_EQ("EPSG:3857", composite->getProjection()->name);
    Map3D::TerrainTraverse& walk = *layer->traversal();
    const Platform::TileKey root = Map3D::TileTraverse::rootKey();

    // The flag set: no walk however long.
    testsupport::renderer()->setContextFlag(1);
    draw(500);
    EXPECT_EQ(0u, walk.chainsMade());
    testsupport::renderer()->setContextFlag(0);

    // The root's chain runs out at once; the next walk remembers it as failed.
    draw(250);
    // 256 ms of frames leave time for more than one walk, yet one chain was made: later walks see
    // the root marked as failed and do not try it again.
    EXPECT_EQ(1u, walk.chainsMade());
    EXPECT_TRUE(walk.isFailed(root));
    // The argument decides whether failures are forgotten: false keeps the root marked, true
    // clears the mark so that the next walk makes a second chain.
    layer->refresh(false);
    EXPECT_TRUE(walk.isFailed(root));
    layer->refresh(true);
    EXPECT_FALSE(walk.isFailed(root));
    // Seven frames, 112 ms, are just enough to pass the 100 ms between walks once.
    draw(100);
    EXPECT_EQ(2u, walk.chainsMade()) << "tried again";
    EXPECT_EQ(0, layer->getCurrentLOD());
}

TEST_F(TerrainLayer, TheMapGeometryBeforeItIsUsedUntilItIsRemoved)
{
    ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"MapGeometry\", \"id\": 2}}"));
    // Taken straight after creation, while the new layer is still the last one attached.
    auto* geometry = dynamic_cast<MapGeometry::IMapGeometryService*>(composite->getAttachedLayers().back());
    ASSERT_NE(nullptr, geometry);
    Map3D::Map3DTerrainLayer* layer = create();
    ASSERT_NE(nullptr, layer);
    // A geometry layer after the terrain is not its geometry.
    ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"MapGeometry\", \"id\": 3}}"));
    EXPECT_EQ(geometry, layer->geometryService());
    ASSERT_TRUE(run(*layer, "configure", std::string("{\"sources\": {\"a\": ") + kNoUrl + "}}"));
    Map3D::TerrainTraverse& walk = *layer->traversal();
    EXPECT_EQ(geometry, walk.lodContext()->geometryService);
    // The test keeps its own reference to the link. The walk drops its reference when the geometry
    // goes, and the link must still be there to be asked whether it was cut.
    const Map3D::GeometryServiceLinkPtr link = walk.geometryLink();
    ASSERT_TRUE(link && link->holds(geometry));
    draw(250);
    ASSERT_GT(walk.chainsMade(), 0u);

    ASSERT_TRUE(compositeCommand("{\"destroyLayer\": {\"id\": 3}}"));
    EXPECT_FALSE(link->isCut()) << "another geometry layer went";
    ASSERT_TRUE(compositeCommand("{\"destroyLayer\": {\"id\": 2}}"));
    EXPECT_EQ(nullptr, layer->geometryService());
    EXPECT_TRUE(link->isCut());
    EXPECT_EQ(nullptr, walk.geometryLink());
    EXPECT_EQ(nullptr, walk.lodContext()->geometryService);
    EXPECT_FALSE(walk.isFailed(Map3D::TileTraverse::rootKey())) << "the walk's bookkeeping went";
    // Counted after the removal, so the growth that follows shows that walks go on without any
    // geometry service.
    const uint64_t chains = walk.chainsMade();
    draw(250);
    EXPECT_GT(walk.chainsMade(), chains);
}

// A walk over tiles that are all loaded can still differ from the one before it (a tile that
// arrived between two walks takes the place of those standing in for it): until a walk changes
// nothing, the layer says it refines further, so the composite keeps its I/O active and a host
// waiting for the complete map waits for the walk to come to rest.
TEST_F(TerrainLayer, AWalkThatStillChangesOverLoadedTilesKeepsRefining)
{
    testsupport::TempDir dir;
    Foundation::Bitmap blue;
    blue.create(4, 4, 2, 255);
    for (size_t i = 0; i < blue.pixels.size(); i += 4)
        blue.pixels[i + 2] = 200;
    std::vector<uint8_t> png;
    blue.encodePNG(png);
    const std::string bytes(png.begin(), png.end());
    for (int level = 0; level <= 1; ++level)
        for (int x = 0; x < (1 << level); ++x)
            for (int y = 0; y < (1 << level); ++y) {
                // The folders follow the source's "%l/%x/%y.png" pattern. One file for level 0 and
                // four for level 1 cover every tile up to the source's maxlevel of 1.
                const std::string folder = std::to_string(level) + "/" + std::to_string(x);
                std::filesystem::create_directories(dir.file(folder));
                dir.write(folder + "/" + std::to_string(y) + ".png", bytes);
            }
    composite->applyProjection(Convertion::Projection::find("EPSG:4978", 1));
    ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"Map3DInput\", \"id\": 1}}"));
    // The jump animation is off so that the camera is at its new height at once and the walks are
    // not made from heights in between.
    ASSERT_TRUE(compositeCommand("{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": {\"longitude\": 10, "
                                 "\"latitude\": 10, \"height\": 12000000, \"use-jump-animation\": false}}}}"));
    // The ground the pictures are draped over.
    ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"MapGeometry\", \"id\": 2}}"));
    Map3D::Map3DTerrainLayer* layer = create();
    ASSERT_NE(nullptr, layer);
    ASSERT_TRUE(run(*layer, "configure",
                    "{\"lod-factor\": 64, \"sources\": {\"blue\": {\"name\": \"blue\", \"type\": \"2D\", \"urlscheme\": "
                    "\"openstreetmap\", \"baseurl\": \"" +
                        dir.path() + "/%l/%x/%y.png\", \"minlevel\": 0, \"maxlevel\": 1}}}"));
    Map3D::TerrainTraverse& walk = *layer->traversal();
    const auto loaded = [&walk] {
        const auto& tiles = walk.activeTiles();
        // An empty list has to be excluded by hand, because all_of is true for it and a walk
        // without tiles would count as loaded.
        return !tiles.empty() &&
               std::all_of(tiles.begin(), tiles.end(), [](const auto& tile) { return tile->isReady(); });
    };
    // Frames until the layer says its walk is at rest (within 30 s); how many walks changed with
    // every tile loaded, each of them told as refining further.
    const auto settle = [&] {
        int changedOverLoaded = 0;
        // The limit is in real time because the files load in real time, while draw() moves the
        // test's clock and would reach any limit there at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            draw();
            // Asked after the frame is drawn, so the answer belongs to the walk whose tiles and
            // change flag are examined next.
            const bool refining = layer->refinesFurther(composite->getCamera());
            if (loaded() && walk.walkChanged()) {
                ++changedOverLoaded;
                EXPECT_TRUE(refining) << "a changed walk over loaded tiles";
            }
            if (!refining)
                break;
        }
        EXPECT_FALSE(layer->refinesFurther(composite->getCamera())) << "the walk came to rest";
        EXPECT_TRUE(loaded());
        return changedOverLoaded;
    };
    // The first call just brings the map to rest close up; its count is not used.
    settle();
    EXPECT_EQ(4u, walk.activeTiles().size()) << "level 1";
    // Far out, where the root is enough: while the root loads, the loaded quarters stand in for
    // it; the walk after it arrived swaps them for it with nothing left to load.
    ASSERT_TRUE(compositeCommand("{\"executeOnLayer\": {\"id\": 1, \"query\": {\"setPosition\": {\"longitude\": 10, "
                                 "\"latitude\": 10, \"height\": 100000000, \"use-jump-animation\": false}}}}"));
    EXPECT_GT(settle(), 0) << "no walk changed with its tiles all loaded";
    ASSERT_EQ(1u, walk.activeTiles().size());
    EXPECT_EQ(0, walk.activeTiles()[0]->key().level);
}

// A stand-in service: only the link's pointer is used.
class NoGeometry : public MapGeometry::MapGeometryLayer {
public:
    NoGeometry() : MapGeometry::MapGeometryLayer(1) {}
};

TEST(GeometryServiceLink, CuttingWaitsForTheCallInsideAndLaterUsesFindNoService)
{
    NoGeometry service;
    const Map3D::GeometryServiceLinkPtr link = Map3D::GeometryServiceLink::make(&service);
    ASSERT_TRUE(link);
    // No service gives an empty link, so holders can test the link itself.
    EXPECT_FALSE(Map3D::GeometryServiceLink::make(nullptr));

    // `entered` tells the test that the user thread is inside the service call, and `release`
    // holds it there until the cutter thread has been created.
    std::promise<void> entered, release;
    std::atomic<bool> finished{false};
    std::thread user([&] {
        link->with([&](MapGeometry::IMapGeometryService& used) {
            EXPECT_EQ(&service, &used);
            entered.set_value();
            release.get_future().wait();
            finished = true;
        });
    });
    // Without this wait the cut could come first, and with() would then run nothing at all.
    entered.get_future().wait();
    bool finishedWhenCut = false;
    std::thread cutter([&] {
        link->cut();
        // Copied straight after cut() returns, which records whether the call had finished by
        // then. The plain bool is read after the join, so the two threads do not touch it at the
        // same time.
        finishedWhenCut = finished.load();
    });
    release.set_value();
    cutter.join();
    user.join();
    EXPECT_TRUE(finishedWhenCut) << "the cut returned while a call was inside the service";

    bool ran = false;
    // After the cut with() reports false and does not run the function, so a late user needs no
    // check of its own.
    EXPECT_FALSE(link->with([&](MapGeometry::IMapGeometryService&) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(link->isCut());
    EXPECT_FALSE(link->holds(&service));
}

} // namespace
