// The sky box layer through a started engine: its commands, the choice and cross-fade of cube
// maps by camera height, the water list, animation of the sky time, and the procedural refresh
// on the layer's pool with its hand-over.
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Convertion/Projection.h"
#include "Effects/SkyBoxLayer.h"
#include "Orvex/ThreadSlots.h"
#include "Platform/Camera.h"
#include "Render/IRenderer.h"
#include "Render/RenderList.h"
#include "Render/RenderableKind.h"
#include "support/CompositeClockTest.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <thread>

namespace {

// Drives one SkyBox layer on composite 61 in a started engine. Commands go in through run, which
// keeps the reply in answer. Drawing is checked in two ways: renderAt calls the layer's render
// directly for a camera height, while frame lets the whole composite advance, which is what moves
// the sky time, the pool job and the renderer's flag. No image is loaded here, so tests that need
// an uploaded cube map write a texture id into its data themselves.
class SkyBoxLayerTest : public testsupport::CompositeClockTest {
protected:
    static constexpr int32_t kCompositeId = 61;
    SkyBoxLayerTest() : CompositeClockTest(kCompositeId) {}

    void SetUp() override
    {
        executor = &testsupport::startEngine();
        now = 1000000;
        setTime(now);
        composite = std::make_unique<Compositing::Composite>(kCompositeId, 1);
        composite->setViewport(0, 0, 64, 64);
        composite->applyProjection(Convertion::Projection::find("EPSG:3857", 1));
        ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"SkyBox\", \"id\": 3}}"));
        // The create command hands back no pointer, so the layer is found by its type among the
        // attached ones. Should none match, the assertion below fails and gtest skips the test
        // body.
        for (Compositing::IBaseLayer* layer : composite->getAttachedLayers())
            if (auto* found = dynamic_cast<Effects::SkyBoxLayer*>(layer))
                sky = found;
        ASSERT_NE(sky, nullptr);
    }
    void TearDown() override { composite->shutdown(); }

    // Returns the layer's verdict on the command. The answer is emptied first, so an error read
    // afterwards belongs to this call and not to an earlier one; the results array is dropped.
    // Params that are not valid JSON fail the test, but the command still runs.
    bool run(const std::string& command, const std::string& params)
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        return sky->callCommand(command, value, answer, results);
    }
    // Renders the layer for a camera at `height` and answers the items it added.
    std::vector<Render::RenderItem> renderAt(double height)
    {
        // The height goes into eye.z. The list is local and its items are returned by value, while
        // the drawables stay in the layer, which is why callers read skyDrawable or blendDrawable
        // after this returns.
        Platform::Camera camera;
        camera.eye = Platform::Vector3{0.0, 0.0, height};
        Render::RenderList list;
        Compositing::LayerFrameContext context;
        context.camera = &camera;
        context.renderOptions = &composite->getRenderOptions();
        context.renderList = &list;
        sky->render(context);
        return list.items;
    }
    // Stands in for the upload a device would make.
    static void markUploaded(const Effects::SkyBoxLayer::Entry& entry, Render::TextureId id)
    {
        // A non-zero id is enough for the layer to treat the cube map as drawable; no such texture
        // exists on a device.
        entry.cubeMap->data()->texture = id;
    }

    Effects::SkyBoxLayer* sky = nullptr;
    Json::Value answer;
};

TEST_F(SkyBoxLayerTest, ConfigureChoosesBetweenTheSkyShaderAndCubeMaps)
{
    ASSERT_TRUE(run("configure", "{}"));
    EXPECT_TRUE(sky->usesSkyShader());
    std::vector<Render::RenderItem> items = renderAt(20000.0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, Render::kKindSky);
    // The drawable gets a scaled height, not the raw 20000.
    EXPECT_FLOAT_EQ(sky->skyDrawable().cameraHeight, 10.25f);

    // An empty list differs from a missing one: without "skyboxes" the shader draws the sky, with
    // an empty array nothing does.
    ASSERT_TRUE(run("configure", "{\"skyboxes\": []}"));
    EXPECT_FALSE(sky->usesSkyShader());
    EXPECT_TRUE(renderAt(100.0).empty());

    EXPECT_FALSE(run("configure", "{\"skyboxes\": [[1, 2]]}"));
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ(answer[0]["error"].asString(), "trying to read from an array instead of an object.");

    // An entry that is not procedural must name its "url", and the error text says which member is
    // lacking.
    EXPECT_FALSE(run("configure", "{\"skyboxes\": [{\"start-height\": 0}]}"));
    EXPECT_NE(answer[0]["error"].asString().find("\"url\""), std::string::npos);

    // Speeds are clamped to 0..1, so 7 becomes 1 and -2 becomes 0 instead of the command being
    // refused.
    ASSERT_TRUE(run("configure", "{\"skyboxes\": [{\"url\": \"a-\", \"animation-speed\": 7},"
                                 " {\"url\": \"b-\", \"animation-speed\": -2}]}"));
    EXPECT_EQ(sky->entries()[0].animationSpeed, 1.0);
    EXPECT_EQ(sky->entries()[1].animationSpeed, 0.0);
}

TEST_F(SkyBoxLayerTest, OverlappingHeightRangesCrossFade)
{
    ASSERT_TRUE(run("configure", "{\"skyboxes\": [{\"url\": \"low-\", \"start-height\": 0, \"end-height\": 1000},"
                                 " {\"url\": \"high-\", \"start-height\": 800, \"end-height\": 5000,"
                                 " \"have-horizon\": true}]}"));
    ASSERT_EQ(sky->entries().size(), 2u);
    // The first entry starts to fade where the second begins, so the shared band is 800 to 1000.
    EXPECT_EQ(sky->entries()[0].fadeStart, 800.0);
    // Not uploaded yet: nothing counts.
    EXPECT_TRUE(renderAt(500.0).empty());
    markUploaded(sky->entries()[0], 11);
    markUploaded(sky->entries()[1], 22);

    // The blend is the share of the first map: at 900 it is (1000 - 900) / (1000 - 800) = 0.5, at
    // 950 it is 50 / 200 = 0.25. At exactly 800 the second range has not begun, and at exactly
    // 1000 the first has ended, so a single map is drawn in full.
    struct Case {
        double height;
        Render::TextureId first, second;
        float blend;
    } const cases[] = {{500.0, 11, 0, 1.0f},  {800.0, 11, 0, 1.0f},  {900.0, 11, 22, 0.5f},
                       {950.0, 11, 22, 0.25f}, {1000.0, 22, 0, 1.0f}, {4999.0, 22, 0, 1.0f}};
    for (const Case& c : cases) {
        std::vector<Render::RenderItem> items = renderAt(c.height);
        ASSERT_EQ(items.size(), 1u) << c.height;
        EXPECT_EQ(items[0].kind, Render::kKindCubeMapBlend);
        EXPECT_EQ(sky->blendDrawable().cubeMap0, c.first) << c.height;
        EXPECT_EQ(sky->blendDrawable().cubeMap1, c.second) << c.height;
        EXPECT_FLOAT_EQ(sky->blendDrawable().blend, c.blend) << c.height;
    }
    // The bounds are strict at both ends.
    EXPECT_TRUE(renderAt(5000.0).empty());
    EXPECT_TRUE(renderAt(0.0).empty());
}

TEST_F(SkyBoxLayerTest, WaterTexturesAreReplacedByEachConfigure)
{
    ASSERT_TRUE(run("configure", "{\"water-plane\": true}"));
    EXPECT_EQ(sky->blendDrawable().reflectionA, 0); // no textures: the plane stays off

    ASSERT_TRUE(run("configure", "{\"water-plane\": true, \"water-distance\": 4,"
                                 " \"water-textures\": [{\"url\": \"w0.png\"}, {\"url\": \"w1.png\"}]}"));
    EXPECT_EQ(sky->blendDrawable().reflectionA, 1);
    EXPECT_EQ(sky->blendDrawable().waterLevel, 4.0f);
    EXPECT_EQ(sky->blendDrawable().waterNormalMaps.size(), 2u);

    // One texture after two gives a count of 1, not 3: the list is replaced, not extended.
    ASSERT_TRUE(run("configure", "{\"water-plane\": true, \"water-textures\": [{\"url\": \"w2.png\"}]}"));
    EXPECT_EQ(sky->blendDrawable().waterNormalMaps.size(), 1u);
    EXPECT_FALSE(sky->waterReady());

    EXPECT_FALSE(run("configure", "{\"water-plane\": true, \"water-textures\": [[3]]}"));
    EXPECT_EQ(answer[0]["error"].asString(), "trying to read from an array instead of an object.");
}

TEST_F(SkyBoxLayerTest, AnimateRunsTheSkyTimeAnHourPerSecond)
{
    // The command needs an object with "enable"; an empty object and an array are both refused.
    EXPECT_FALSE(run("animate", "{}"));
    EXPECT_FALSE(run("animate", "[1]"));
    composite->getRenderOptions().sunTime = 1000;
    // Requests recorded so far are taken and dropped between two frame starts, so a render request
    // seen after the command comes from later than this point.
    composite->beginFrame();
    executor->take();
    composite->beginFrame();
    ASSERT_TRUE(run("animate", "{\"enable\": true}"));
    EXPECT_TRUE(sky->isAnimating());
    const std::string render = "render " + std::to_string(kCompositeId);
    std::vector<std::string> events = executor->take();
    // Loads of earlier tests may have asked for every composite meanwhile, which covers this one.
    EXPECT_TRUE(std::find(events.begin(), events.end(), render) != events.end() ||
                std::find(events.begin(), events.end(), "render -1") != events.end());
    // The same value again changes nothing and asks for no frame.
    composite->beginFrame();
    executor->take();
    composite->beginFrame();
    ASSERT_TRUE(run("animate", "{\"enable\": true}"));
    events = executor->take();
    // A "render -1" is not looked for here, since loads of other tests may cause one.
    EXPECT_EQ(std::find(events.begin(), events.end(), render), events.end());
    frame(16);
    frame(16);
    // Two frames of 16 ms at 3600 times real speed add 115200 ms, so 1000 becomes 116200.
    EXPECT_EQ(composite->getRenderOptions().sunTime, 1000 + 3600 * 16 * 2);
    ASSERT_TRUE(run("animate", "{\"enable\": false}"));
    const int64_t stopped = composite->getRenderOptions().sunTime;
    frame(16);
    EXPECT_EQ(composite->getRenderOptions().sunTime, stopped);
}

TEST_F(SkyBoxLayerTest, AProceduralEntryIsRefreshedOnThePoolOneComputationAtATime)
{
    ASSERT_TRUE(run("configure", "{\"skyboxes\": [{\"procedural\": true}]}"));
    EXPECT_TRUE(sky->usesSkyShader()); // without "enable-shader" false the GPU sky draws
    ASSERT_TRUE(run("configure", "{\"skyboxes\": [{\"procedural\": true}], \"enable-shader\": false}"));
    EXPECT_FALSE(sky->usesSkyShader());
    // This reference must be taken after the last configure, which sets up the entries anew; the
    // checks below rely on it showing later changes to the entry.
    const Effects::SkyBoxLayer::Entry& entry = sky->entries()[0];
    ASSERT_TRUE(entry.cubeMap);

    composite->getRenderOptions().sunTime = 1782039600000LL;
    frame();
    EXPECT_EQ(sky->computationsStarted(), 1);
    EXPECT_EQ(sky->lastComputedTime(), 1782039600000LL);
    frame();
    EXPECT_EQ(sky->computationsStarted(), 1); // the time did not move

    // The pool's own job signals the end; this waits on that flag, with no timing involved.
    while (!sky->job().done.load(std::memory_order_acquire))
        std::this_thread::yield();
    // The faces belong to the pool thread until done is seen set, so they must not be read before
    // the wait above ends.
    ASSERT_EQ(sky->job().faces.size(), 6u);
    const Render::TextureCubeMapResource* configured = entry.cubeMap.get();
    frame();
    // The finished faces go to the GPU; until they are there the entry keeps what it shows.
    EXPECT_EQ(entry.cubeMap.get(), configured);
    // Kept as a plain pointer for comparison, because the resource moves into the entry on a later
    // frame.
    const Render::TextureCubeMapResource* pending = sky->pendingCubeMap().get();
    EXPECT_NE(pending, configured);
    // The job is idle again once its faces are collected, without waiting for the upload.
    EXPECT_FALSE(sky->job().done.load());
    EXPECT_FALSE(sky->job().running);

    sky->pendingCubeMap()->data()->texture = 9; // stands in for the upload
    frame();
    EXPECT_EQ(entry.cubeMap.get(), pending) << "the sky of the time set, not of the one before";
    // Swapping in the finished map does not start another computation while the time stands still.
    EXPECT_EQ(sky->computationsStarted(), 1);
    // The sun at that time and place is taken once the sky time moves.
    composite->getRenderOptions().sunTime += 3600000;
    frame();
    EXPECT_EQ(sky->computationsStarted(), 2);
    EXPECT_NE(sky->lastSun().y, Effects::ProceduralSky::kConfigureSun.y);
    sky->entries()[0].cubeMap->data()->texture = 0; // not a real texture: nothing to free
}

TEST_F(SkyBoxLayerTest, TheSkyFlagIsRaisedWhileTheFirstEntryHasACubeMap)
{
    Render::IRenderer* renderer = currentRenderer();
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(run("configure", "{}"));
    // The flag follows the configuration at the next frame, hence a frame after each configure.
    frame();
    EXPECT_EQ(renderer->contextFlag(), 0);
    ASSERT_TRUE(run("configure", "{\"skyboxes\": [{\"url\": \"a-\"}]}"));
    frame();
    // Having the cube map resource is enough; no texture id has been set for it.
    EXPECT_EQ(renderer->contextFlag(), 1);
    ASSERT_TRUE(run("configure", "{\"skyboxes\": []}"));
    frame();
    EXPECT_EQ(renderer->contextFlag(), 0);
    ASSERT_TRUE(run("configure", "{\"skyboxes\": [{\"url\": \"a-\"}]}"));
    frame();
    sky->releaseResources();
    // Release lowers the flag at once, with no frame in between.
    EXPECT_EQ(renderer->contextFlag(), 0);
}

TEST_F(SkyBoxLayerTest, ReleaseStopsARunningComputationWhichStillEndsDone)
{
    ASSERT_TRUE(run("configure", "{\"skyboxes\": [{\"procedural\": true}], \"enable-shader\": false}"));
    composite->getRenderOptions().sunTime = 1782039600000LL;
    frame();
    ASSERT_EQ(sky->computationsStarted(), 1);
    sky->releaseResources();
    // Checked with no wait of its own: by the time release returns, the job must have ended.
    EXPECT_TRUE(sky->job().done.load(std::memory_order_acquire));
    // The time has to move, since an unchanged time would start no computation anyway and the last
    // check would prove nothing.
    composite->getRenderOptions().sunTime += 1000;
    frame();
    EXPECT_EQ(sky->computationsStarted(), 1); // no computation after the stop
}

} // namespace
