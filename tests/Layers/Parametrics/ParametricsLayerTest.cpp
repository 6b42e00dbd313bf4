// The parametrics layer on a bare composite: "configure", "add" and "remove" with their
// messages, the placement and the model box, leaves requested by distance and level, released
// below their level's area or out of view by memory, the memory scale, picks reported as
// "elementClicked", and the render step's depth-sorted items and selection overlay. Files come
// from the fixture's source; GPU bytes from a device that only counts, picks from a renderer
// that answers what the test says.
#include "Parametrics/ParametricsLayer.h"

#include "AttachedLayer.h"
#include "ResourceFixture.h"
#include "Compositing/Composite.h"
#include "Convertion/Projection.h"
#include "Orvex/ThreadSlots.h"
#include "Render/RenderList.h"
#include "support/CallbackRecorder.h"
#include "support/FakeRenderSystem.h"
#include "support/LookAtCamera.h"
#include "support/ParametricLeafWriter.h"
#include "support/ParametricMetaWriter.h"
#include "support/ParametricTreeWriter.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>

using namespace testsupport;
using Parametrics::ParametricsLayer;

namespace {

const std::string kBase = "http://127.0.0.1/model";

struct CountingDevice : RecordingDevice {
    int64_t bufferMemory() override { return bytes; }
    int64_t bytes = 0;
};

struct PickingRenderer : RecordingRenderer {
    bool pickResult(int32_t, int32_t type, std::vector<Render::PickHit>& hits, bool& pending, bool&) override
    {
        pending = false;
        if (type != 2 || !answer)
            return false;
        hits = this->hits;
        answer = false;
        return true;
    }
    bool answer = false;
    std::vector<Render::PickHit> hits;
};

struct Leaf {
    std::array<float, 6> box;
    float size;
};

// A tree file whose leaf i has the box and size given (a balanced tree over them).
std::string treeFile(const std::vector<Leaf>& leaves)
{
    std::vector<TreeNode> nodes;
    std::function<void(size_t, size_t)> build = [&](size_t first, size_t end) {
        if (end - first == 1) {
            nodes.push_back(treeLeaf(static_cast<uint32_t>(first), leaves[first].box.data(), leaves[first].size));
            return;
        }
        TreeNode inner;
        for (int bit = 0; bit < 26; ++bit)
            inner.bounds.push_back({bit, 0.0f});
        nodes.push_back(inner);
        build(first, (first + end) / 2);
        build((first + end) / 2, end);
    };
    build(0, leaves.size());
    ParametricBytes file = parametricContainer();
    file.chunk("SKIP", treeNodeWords(nodes));
    return std::string(file.bytes.begin(), file.bytes.end());
}

const Leaf kUnitLeaf = {{0, 0, 0, 1, 1, 1}, 1000.0f};

class ParametricsLayerTest : public rendertest::ResourceFixture {
protected:
    static constexpr int32_t kCompositeId = 5;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ResourceFixture::SetUp());
        Convertion::Projection::registerBuiltins(false, nullptr);
        Orvex::setCurrentRenderSystem(&device, &renderer);
        CallbackRecorder::instance().take();
        composite = std::make_unique<Compositing::Composite>(kCompositeId, 1);
        composite->setViewport(0, 0, kWidth, kHeight);
        layer = attachParametricsLayer(*composite, 10);
        look({0.5, 0.5, 10.0}, {0.5, 0.5, 0.5});
    }
    void TearDown() override
    {
        Parametrics::ParametricsHandler::defaultTessellator = Parametrics::decodeParametricElement;
        composite->shutdown();
        composite.reset();
        CallbackRecorder::instance().take();
        ResourceFixture::TearDown();
    }

    void look(const Platform::Vector3& eye, const Platform::Vector3& target)
    {
        lookAtCamera(composite->getCamera(), eye, target, {0.0, 1.0, 0.0}, kWidth, 0.1, 100000.0);
    }

    bool run(const std::string& command, const std::string& params)
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        return layer->callCommand(command, value, answer, results);
    }

    void update()
    {
        Compositing::LayerFrameContext context;
        context.camera = &composite->getCamera();
        context.renderOptions = &composite->getRenderOptions();
        layer->update(context);
    }

    // "add" under the base, the tree served, then frames: files in `leafFiles` are served as
    // they are asked for.
    void addModel(const std::string& tree, const std::string& extra = "")
    {
        ASSERT_TRUE(run("add", "{\"kdop-url-base\": \"" + kBase + "\"" + extra + "}")) << answer;
        serveOnly({{kBase + "/tree0000.bin", tree}});
    }
    void frames(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            update();
            serveOnly(leafFiles);
        }
    }

    std::vector<std::string> askedLeaves()
    {
        manager().update(-1, true);
        std::vector<std::string> urls;
        for (const auto& job : source->pending)
            if (!job->isCancelled() && job->options.url.find("leaf/") != std::string::npos)
                urls.push_back(job->options.url);
        return urls;
    }

    std::vector<std::string> warnings() const
    {
        std::vector<std::string> out;
        if (answer.isArray())
            for (const Json::Value& record : answer)
                if (record.isMember("warning"))
                    out.push_back(record["warning"].asString());
        return out;
    }

    CountingDevice device;
    PickingRenderer renderer;
    std::unique_ptr<Compositing::Composite> composite;
    ParametricsLayer* layer = nullptr;
    Json::Value answer;
    std::map<std::string, std::string> leafFiles;
};

TEST_F(ParametricsLayerTest, ConfigureReadsItsKeysAndRefusesUnsoundValues)
{
    StdoutCapture log;
    EXPECT_TRUE(run("configure", R"({"continuous-rendering": 1, "username": 2, "password": false,
        "ignore-peer-verification": "x", "gpu-scale-memory-min": "a", "gpu-scale-memory-max": [],
        "projection": 4})"));
    const std::vector<std::string> expected = {
        "value \"continuous-rendering\" is defined but not of type isBool.",
        "value \"username\" is defined but not of type isString.",
        "value \"password\" is defined but not of type isString.",
        "value \"ignore-peer-verification\" is defined but not of type isBool.",
        "value \"gpu-scale-memory-min\" is defined but not of type isNumeric.",
        "value \"gpu-scale-memory-max\" is defined but not of type isNumeric.",
        "value \"projection\" is defined but not of type isString."};
    EXPECT_EQ(expected, warnings());
    EXPECT_TRUE(log.contains("(GridalSDK bool Parametrics::ParametricsLayer::configure(const ::Json::Value &, "
                             "::Json::Value &, ::Json::Value &)) Warning: value \"username\""));

    EXPECT_TRUE(run("configure", R"({"projection": "EPSG:4978", "lods": [{"distance": 10, "sub-div": 3, "min-area": 2},
        {"distance": "far", "sub-div": 5}]})"));
    ASSERT_NE(nullptr, layer->projection);
    EXPECT_EQ("EPSG:4978", layer->projection->name);
    ASSERT_EQ(3u, layer->lods.size());
    EXPECT_EQ(10.0f, layer->lods[0].distance);
    EXPECT_EQ(3, layer->lods[0].subDivisions);
    EXPECT_EQ(0.0f, layer->lods[1].distance) << "not a number: 0";
    EXPECT_EQ(5, layer->lods[1].subDivisions);
    EXPECT_EQ(-1.0f, layer->lods[2].distance);
    EXPECT_EQ(1u, warnings().size());

    // No "projection" clears it; an empty "lods" and limits without a range are refused.
    EXPECT_TRUE(run("configure", R"({"lods": [], "gpu-scale-memory-min": 100, "gpu-scale-memory-max": 100})"));
    EXPECT_EQ(nullptr, layer->projection);
    EXPECT_EQ(3u, layer->lods.size());
    EXPECT_EQ(2u, warnings().size());
    EXPECT_EQ(ParametricsLayer::kDefaultMemoryMin, layer->gpuScaleMemoryMin);
    EXPECT_TRUE(run("configure", R"({"gpu-scale-memory-min": 100, "gpu-scale-memory-max": 300, "continuous-rendering": true})"));
    EXPECT_EQ(100u, layer->gpuScaleMemoryMin);
    EXPECT_EQ(300u, layer->gpuScaleMemoryMax);
    EXPECT_TRUE(layer->continuousRendering);
    EXPECT_TRUE(run("configure", "[1]"));

    // The layer holds one model that "add" replaces: a remove by id is refused with its reason.
    EXPECT_FALSE(run("remove", R"({"id": 5})"));
    EXPECT_NE(std::string::npos, answer[0]["error"].asString().find("remove refused")) << answer;
    EXPECT_FALSE(run("remove", "{}"));
    EXPECT_EQ("value \"id\" not defined or not of type isNumeric. This value is mandatory for this function.",
              answer[0]["error"].asString());
}

TEST_F(ParametricsLayerTest, AddPlacesTheModelAndRequestsItsFiles)
{
    const double radius = 6378137.0;
    struct Case {
        const char* what;
        const char* projection;
        std::string matrix;
        const char* logged;
        std::array<double, 16> expected;
    };
    const std::array<double, 16> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Case cases[] = {
        {"four numbers, east-north-up", "EPSG:4978", "[0, 0, 0, 1]", nullptr,
         {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, radius, 0, 0, 1}},
        {"four numbers, translation", nullptr, "[1, 2, 3, 1]", nullptr, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}},
        {"five numbers are one group", nullptr, "[1, 2, 3, 1, 9]", nullptr,
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}},
        {"eight numbers", nullptr, "[1, 2, 3, 4, 5, 6, 7, 8]", "(GridalSDK) Info: ParametricLayer: Unknown transform", identity},
        {"no matrix", nullptr, "", "(GridalSDK) Info: ParametricLayer: Unknown transform", identity},
        {"sixteen numbers over a projection", "EPSG:4978", "[2,0,0,0, 0,2,0,0, 0,0,2,0, 7,8,9,1]",
         "(GridalSDK) Info: ParametricLayer: Overriding projection.", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 7, 8, 9, 1}},
        {"a text element reads 0", nullptr, "[\"a\", 2, 3, 1]", nullptr, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run("configure", c.projection ? std::string("{\"projection\": \"") + c.projection + "\"}" : "{}");
        StdoutCapture log;
        const std::string matrix = c.matrix.empty() ? "" : ", \"matrix\": " + c.matrix;
        ASSERT_TRUE(run("add", "{\"kdop-url-base\": \"" + kBase + "\"" + matrix + "}"));
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(c.expected[i], layer->model.modelMatrix[i], 1e-6) << "element " << i;
        if (c.logged) {
            EXPECT_TRUE(log.hasLine(c.logged)) << log.text();
        }
    }

    // As the renderer reads the material: 0 culls back faces, 1 front faces, 2 none.
    const std::pair<const char*, int> cullModes[] = {{"Front", 1}, {"Back", 0}, {"None", 2}, {"back", 0}, {"x", 2}};
    for (const auto& mode : cullModes) {
        ASSERT_TRUE(run("add", "{\"kdop-url-base\": \"b\", \"cull-mode\": \"" + std::string(mode.first) + "\"}"));
        EXPECT_EQ(mode.second, layer->model.cullMode);
    }
    Collision::TreeHolder* before = layer->model.kdopTree.get();
    EXPECT_FALSE(run("add", R"({"kdop-url-base": "other", "cull-mode": 1, "matrix": [1, 2, 3, 1]})"));
    EXPECT_EQ("value \"cull-mode\" not defined or not of type isString. This value is mandatory for this function.",
              answer[0]["error"].asString());
    EXPECT_EQ(before, layer->model.kdopTree.get()) << "no request";
    EXPECT_EQ(0.0, layer->model.modelMatrix[12]);
    EXPECT_FALSE(run("add", R"({"scale": 2})"));
    EXPECT_FALSE(run("add", "[]"));
    EXPECT_EQ("trying to read from an array instead of an object.", answer[0]["error"].asString());

    // A base ending in "/" keeps the doubled separator; credentials go only as a pair.
    run("configure", R"({"username": "ann", "password": "secret"})");
    serve({});
    ASSERT_TRUE(run("add", R"({"kdop-url-base": "http://127.0.0.1/m/"})"));
    manager().update(-1, true);
    ASSERT_EQ(2u, source->pending.size());
    EXPECT_EQ("http://127.0.0.1/m//tree0000.bin", source->pending[0]->options.url);
    EXPECT_EQ("http://127.0.0.1/m//tree0000.idx.bin", source->pending[1]->options.url);
    for (const auto& job : source->pending) {
        EXPECT_EQ("ann", job->options.user);
        EXPECT_EQ("secret", job->options.password);
    }
    // A failed tree names its URL without a user-info part.
    {
        StdoutCapture log;
        ASSERT_TRUE(run("add", R"({"kdop-url-base": "http://ann:secret@127.0.0.1/s"})"));
        serve({});
        EXPECT_TRUE(log.hasLine("(GridalSDK) Warning: Error downloading \"http://127.0.0.1/s/tree0000.bin\""))
            << log.text();
        EXPECT_FALSE(log.contains("secret"));
    }
    run("configure", R"({"password": ""})");
    ASSERT_TRUE(run("add", R"({"kdop-url-base": "http://127.0.0.1/n"})"));
    manager().update(-1, true);
    for (const auto& job : source->pending) {
        if (job->options.url.find("/n/") != std::string::npos) {
            EXPECT_EQ("", job->options.user) << job->options.url;
        }
    }
}

TEST_F(ParametricsLayerTest, LocalFrameAtAPoleHasAnEastAxis)
{
    const double pole[3] = {0.0, 0.0, 6356752.0};
    const Platform::Matrix4 frame = ParametricsLayer::localFrameAt(pole);
    EXPECT_EQ(1.0, frame[0]) << "east (1, 0, 0)";
    EXPECT_EQ(0.0, frame[1]);
    EXPECT_EQ(1.0, frame[5]) << "north (0, 1, 0)";
    EXPECT_EQ(1.0, frame[10]) << "up (0, 0, 1)";
    Platform::Matrix4 out;
    EXPECT_FALSE(layer->computeLocalFrame(pole, out)) << "no projection";
    EXPECT_EQ(1.0, out[0]);
    EXPECT_EQ(0.0, out[14]);
}

TEST_F(ParametricsLayerTest, ModelBoxBeforeAndAfterTheTree)
{
    Json::Value box;
    EXPECT_FALSE(layer->computeModelBoundingBox(box));
    EXPECT_FALSE(box[0]["complete"].asBool());
    ASSERT_EQ(2u, box.size());
    EXPECT_TRUE(box[1].isNull()) << "nothing to bound";

    addModel(treeFile({{{0, 0, 0, 1, 1, 1}, 1.0f}, {{2, -1, 0, 3, 1, 4}, 1.0f}}), ", \"matrix\": [10, 0, 0, 1]");
    box = Json::Value();
    EXPECT_TRUE(layer->computeModelBoundingBox(box));
    const double low[3] = {10, -1, 0};
    const double high[3] = {13, 1, 4};
    for (Json::ArrayIndex axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(low[axis], box[1]["min"][axis].asDouble());
        EXPECT_EQ(high[axis], box[1]["max"][axis].asDouble());
    }
}

TEST_F(ParametricsLayerTest, LeavesAreRequestedAtTheLevelOfTheirDistance)
{
    struct Case {
        const char* what;
        Platform::Vector3 eye;
        float size;
        int subdivisions; // -1: not requested
        float minArea;
    };
    const Case cases[] = {
        {"75 away", {0.5, 0.5, 76.0}, 1000.0f, 8, 10.0f},
        {"250 away", {0.5, 0.5, 251.0}, 1000.0f, 4, 100.0f},
        {"2000 away: the last level", {0.5, 0.5, 2001.0}, 1000.0f, 4, 800.0f},
        {"inside the box: the first level", {0.5, 0.5, 0.5}, 1000.0f, 8, 0.0f},
        {"size 50 at 150", {0.5, 0.5, 151.0}, 50.0f, 6, 20.0f},
        {"size 50 at 200: below the level's area", {0.5, 0.5, 201.0}, 50.0f, -1, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        look(c.eye, {0.5, 0.5, -10.0});
        addModel(treeFile({{kUnitLeaf.box, c.size}}));
        frames();
        if (c.subdivisions < 0) {
            ASSERT_EQ(1u, layer->leaves.size());
            EXPECT_FALSE(layer->leaves[0]);
            EXPECT_TRUE(askedLeaves().empty());
            continue;
        }
        ASSERT_TRUE(layer->leaves[0] && layer->leaves[0]->current);
        EXPECT_EQ(c.subdivisions, layer->leaves[0]->current->settings().subdivisions);
        EXPECT_EQ(c.minArea, layer->leaves[0]->current->settings().minArea);
        EXPECT_EQ(std::vector<std::string>{kBase + "/leaf/0/0/0.bin"}, askedLeaves());
        EXPECT_LE(layer->leaves[0]->current->priority.load(), 0.0f);
    }
    // The leaf's folder lies under the base, whether or not the base ends with "/".
    EXPECT_EQ("B/leaf/0/0/0.bin", ParametricsLayer::leafUrl("B", 0));
    EXPECT_EQ("B/leaf/ff/0/0.bin", ParametricsLayer::leafUrl("B/", 255));
    EXPECT_EQ("B/leaf/0/0/1.bin", ParametricsLayer::leafUrl("B", 32768));
    EXPECT_EQ("http://h/m/leaf/45/23/2.bin", ParametricsLayer::leafUrl("http://h/m", 0x12345));
}

TEST_F(ParametricsLayerTest, ALoadedLeafChangesLevelThroughItsPendingHandler)
{
    leafFiles = {{kBase + "/leaf/0/0/0.bin", LeafFileWriter().terminator().text()}};
    look({0.5, 0.5, 76.0}, {0.5, 0.5, -10.0});
    addModel(treeFile({kUnitLeaf}));
    frames(2);
    ASSERT_TRUE(layer->leaves[0]);
    Foundation::SharedPtr<Parametrics::ParametricsHandler> first = layer->leaves[0]->current;
    ASSERT_EQ(Resource::Handler::StateActive, first->getState());
    look({0.5, 0.5, 251.0}, {0.5, 0.5, -10.0});
    frames(2);
    EXPECT_NE(first, layer->leaves[0]->current);
    EXPECT_EQ(4, layer->leaves[0]->current->settings().subdivisions);
    EXPECT_EQ(3, layer->leaves[0]->lodIndex);
}

TEST_F(ParametricsLayerTest, MemoryScalesDistancesAndEvictsLeavesOutOfView)
{
    run("configure", R"({"gpu-scale-memory-min": 1000, "gpu-scale-memory-max": 2000})");
    const std::pair<int64_t, float> targets[] = {{500, 1.0f}, {1500, 0.6f}, {2000, 0.2f}, {100000, 0.01f}};
    for (const auto& target : targets) {
        device.bytes = target.first;
        for (int i = 0; i < 200; ++i)
            update();
        EXPECT_NEAR(target.second, layer->memoryScale, 1e-3) << target.first << " bytes";
    }
    // Far above the maximum a level is still chosen.
    EXPECT_GT(layer->scaledLods[0].distance, 0.0f);

    device.bytes = 0;
    for (int i = 0; i < 200; ++i)
        update();
    leafFiles = {{kBase + "/leaf/0/0/0.bin", LeafFileWriter().terminator().text()}};
    look({0.5, 0.5, 501.0}, {0.5, 0.5, -10.0});
    addModel(treeFile({kUnitLeaf}));
    frames(2);
    ASSERT_TRUE(layer->leaves[0] && Resource::Handler::StateActive == layer->leaves[0]->current->getState());
    // Looking away at 500: kept within 800 x memory scale; at 900 it goes.
    look({0.5, 0.5, 501.0}, {0.5, 0.5, 1000.0});
    frames();
    EXPECT_TRUE(layer->leaves[0]);
    look({0.5, 0.5, 901.0}, {0.5, 0.5, 1000.0});
    frames();
    EXPECT_FALSE(layer->leaves[0]);

    look({0.5, 0.5, 501.0}, {0.5, 0.5, -10.0});
    frames(2);
    ASSERT_TRUE(layer->leaves[0]);
    look({0.5, 0.5, 501.0}, {0.5, 0.5, 1000.0});
    device.bytes = 2001;
    frames();
    EXPECT_FALSE(layer->leaves[0]) << "above the maximum every leaf out of view goes";
}

TEST_F(ParametricsLayerTest, PicksAreReportedAsElementClicked)
{
    struct Case {
        std::vector<Render::PickHit> hits;
        int64_t id; // 0: no callback
    };
    Render::PickHit object;
    object.id = 0x01000007u;
    Render::PickHit outside;
    outside.id = 0xFFFFFFFFu;
    const Case cases[] = {{{}, -1}, {{object, outside}, 7}, {{outside, object}, 0}};
    for (const Case& c : cases) {
        renderer.answer = true;
        renderer.hits = c.hits;
        update();
        const std::vector<Json::Value> callbacks = CallbackRecorder::instance().take();
        if (c.id == 0) {
            EXPECT_TRUE(callbacks.empty());
            continue;
        }
        ASSERT_EQ(1u, callbacks.size());
        EXPECT_EQ("elementClicked", callbacks[0]["action"].asString());
        EXPECT_EQ(10, callbacks[0]["layer-id"].asInt());
        EXPECT_EQ(c.id, callbacks[0]["id"].asInt64());
    }
    update();
    EXPECT_TRUE(CallbackRecorder::instance().take().empty()) << "no pick result, no callback";
}

TEST_F(ParametricsLayerTest, AutoCentreOnceEmptyBoxesAndSingularPlacement)
{
    // Leaf 1 has no box: no leaf of the tree carries its number.
    std::vector<TreeNode> nodes;
    TreeNode inner;
    for (int bit = 0; bit < 26; ++bit)
        inner.bounds.push_back({bit, 0.0f});
    const float box[6] = {2, 4, 1, 6, 8, 5};
    nodes = {inner, treeLeaf(0, box, 1000.0f), treeLeaf(0, box, 1000.0f)};
    ParametricBytes file = parametricContainer();
    file.chunk("SKIP", treeNodeWords(nodes));
    const std::string tree(file.bytes.begin(), file.bytes.end());

    look({0.0, 0.0, 30.0}, {0.0, 0.0, 0.0});
    addModel(tree, ", \"auto-center\": true");
    frames();
    const double centred[3] = {layer->model.modelMatrix[12], layer->model.modelMatrix[13], layer->model.modelMatrix[14]};
    EXPECT_EQ(-4.0, centred[0]);
    EXPECT_EQ(-6.0, centred[1]);
    frames();
    EXPECT_EQ(centred[0], layer->model.modelMatrix[12]) << "applied once";
    EXPECT_EQ(std::vector<std::string>{kBase + "/leaf/0/0/0.bin"}, askedLeaves());

    StdoutCapture log;
    addModel(tree, ", \"matrix\": [0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0]");
    frames(2);
    EXPECT_TRUE(askedLeaves().empty());
    int warned = 0;
    for (const std::string& line : log.lines())
        warned += line.find("singular") != std::string::npos;
    EXPECT_EQ(1, warned);
}

TEST_F(ParametricsLayerTest, RenderSortsLeavesByDistanceAndOverlaysTheSelection)
{
    Parametrics::ParametricsHandler::defaultTessellator = tessellateTestElement;
    auto leafAt = [](float z) {
        LeafFileWriter leaf;
        leaf.object(1, 1)
            .element(squareElement(0, 0, 1, 0xFF0000FFu, z))
            .object(2, 1)
            .element(triangleElement(0, 0, 1, 0xFF0000FFu, z))
            .terminator();
        return leaf.text();
    };
    leafFiles = {{kBase + "/leaf/0/0/0.bin", leafAt(-20.0f)}, {kBase + "/leaf/1/0/0.bin", leafAt(0.0f)}};
    // Both within the first level (minimum area 0), also once placed by their own geometry.
    look({0.5, 0.5, 10.0}, {0.5, 0.5, 0.0});
    addModel(treeFile({{{0, 0, -20, 1, 1, -19}, 1000.0f}, {{0, 0, 0, 1, 1, 1}, 1000.0f}}));
    frames(3);
    ASSERT_TRUE(layer->leaves[0] && layer->leaves[1]);
    ASSERT_EQ(Resource::Handler::StateActive, layer->leaves[0]->current->getState());
    ASSERT_EQ(2u, layer->leaves[0]->current->content.objects.size());
    ASSERT_TRUE(layer->leaves[0]->current->mainRenderable);
    layer->selection = {2};

    Render::RenderList list;
    Compositing::LayerFrameContext context;
    context.camera = &composite->getCamera();
    context.renderOptions = &composite->getRenderOptions();
    context.renderList = &list;
    layer->render(context);
    ASSERT_EQ(3u, list.items.size());
    EXPECT_EQ(layer->leaves[1]->current->mainRenderable.get(), list.items[0].renderable) << "the nearer leaf first";
    EXPECT_EQ(layer->leaves[0]->current->mainRenderable.get(), list.items[1].renderable);
    EXPECT_LT(list.items[0].depth, list.items[1].depth);
    EXPECT_EQ(&layer->selectionMesh, list.items[2].renderable);
    EXPECT_EQ(3u, list.items[2].kind);
    ASSERT_EQ(2u, layer->selectionMesh.parts.size()) << "object 2 of each leaf";
    const Render::MeshPart& part = layer->selectionMesh.parts[0];
    EXPECT_EQ(Render::ShaderNames::parametricMeshSelected, part.material.shaderName);
    EXPECT_EQ(6, part.firstIndex);
    EXPECT_EQ(3, part.indexCount);
    EXPECT_EQ(&layer->selectionDrawState, part.material.parameters);
    EXPECT_NE(0u, list.passMask & 0x100u);

    layer->selection.clear();
    list.clear();
    layer->render(context);
    EXPECT_EQ(2u, list.items.size());
}

} // namespace

namespace {

// A one-leaf tree file carrying `owner` as its version text.
std::string treeWithOwner(const std::string& owner)
{
    const float box[6] = {0, 0, 0, 1, 2, 3};
    ParametricBytes file = parametricContainer();
    file.chunk("SKIP", treeNodeWords({treeLeaf(0, box, 1000.0f)}));
    file.chunk("OWNR", std::vector<uint8_t>(owner.begin(), owner.end()));
    return std::string(file.bytes.begin(), file.bytes.end());
}

std::string text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Json::Value parsed(const std::string& json)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(json, value)) << json;
    return value;
}

TEST_F(ParametricsLayerTest, QueriesBeforeAnyModel)
{
    StdoutCapture log;
    const std::string noModel = "{\"error\": \"Parametrics: no model added.\"}";
    const struct {
        const char* command;
        const char* params;
        bool result;
        std::string answer;
    } cases[] = {
        {"getFileVersion", "{}", false, "[" + noModel + "]"},
        {"getBoundingBox", "{}", false, "[" + noModel + "]"},
        {"getBoundingBox", "{\"id\": 7}", false, "null"},
        {"getBoundingBox", "{\"id\": 4294967296}", false,
         "[{\"error\": \"value \\\"id\\\" not defined or not of type isNumeric. This value is mandatory for this function.\"}]"},
        {"stringFromId", "{\"id\": 3}", true, "{\"complete\": \"true\", \"moniker\": \"\"}"},
        {"stringFromId", "[1]", false, "[{\"complete\": \"true\"}, {\"error\": \"trying to read from an array instead of an object.\"}]"},
        {"idFromString", "{\"moniker\": \"cat\"}", true, "{\"complete\": \"true\"}"},
        {"getElementAtScreenPosition", "{\"x\": 1, \"y\": 1e10}", false,
         "[{\"error\": \"value \\\"y\\\" not defined or not of type isNumeric. This value is mandatory for this function.\"}]"},
        {"getMetas", "{\"id\": \"7\"}", false,
         "[{\"error\": \"value \\\"id\\\" not defined or not of type isNumeric. This value is mandatory for this function.\"}]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, run(c.command, c.params)) << c.command << " " << c.params;
        EXPECT_EQ(parsed(c.answer), answer) << c.command << " " << c.params;
    }
    EXPECT_TRUE(log.hasLine("(GridalSDK bool Parametrics::ParametricsLayer::getFileVersion(const ::Json::Value &, "
                            "::Json::Value &, ::Json::Value &)) Error: Parametrics: no model added."));

    // The pick is asked for at the truncated position and the next update is forced.
    renderer.takeCalls();
    layer->setUpdateRate(Compositing::IBaseLayer::kMaxUpdateIntervalMs);
    layer->isUpdateDue();
    EXPECT_FALSE(layer->isUpdateDue());
    EXPECT_TRUE(run("getElementAtScreenPosition", R"({"x": 10.9, "y": 20})"));
    EXPECT_TRUE(answer.isNull());
    EXPECT_EQ(std::vector<std::string>{"requestPick 5 10,20,10,20 2"}, renderer.takeCalls());
    EXPECT_TRUE(layer->isUpdateDue());
}

TEST_F(ParametricsLayerTest, VersionTextNamesAndModelBox)
{
    std::string nested;
    for (int i = 0; i < 1100; ++i)
        nested += "{\"a\":";
    nested += "1" + std::string(1100, '}');
    const struct {
        std::string owner;
        Json::Value expected;
    } versions[] = {
        {"{\"major\": 4}", parsed("{\"major\": 4}")},
        {"{bad", Json::Value("{bad")},
        {"R2024", Json::Value("R2024")},
        {nested, Json::Value(nested)},
    };
    for (const auto& c : versions) {
        addModel(treeWithOwner(c.owner));
        EXPECT_TRUE(run("getFileVersion", "{}"));
        EXPECT_EQ(c.expected, answer["version-string"]) << c.owner.substr(0, 20);
    }

    // Before the index file arrives the lookups are not complete.
    EXPECT_TRUE(run("stringFromId", R"({"id": 200})"));
    EXPECT_EQ(parsed(R"({"complete": false, "moniker": ""})"), answer);
    serveOnly({{kBase + "/tree0000.idx.bin", text(indexFile(catAndCafeNodes(), catAndCafeLabels()))}});
    update();
    EXPECT_TRUE(run("stringFromId", R"({"id": 200})"));
    EXPECT_EQ(parsed("{\"complete\": true, \"moniker\": \"caf\xC3\xA9\"}"), answer);
    EXPECT_TRUE(run("idFromString", "{\"moniker\": \"caf\xC3\xA9\"}"));
    EXPECT_EQ(parsed(R"({"complete": true, "id": [200]})"), answer);
    EXPECT_TRUE(run("idFromString", R"({"moniker": 5})"));
    EXPECT_EQ(parsed(R"([{"complete": true}, {"warning": "value \"moniker\" is defined but not of type isString."}])"), answer);
    {
        StdoutCapture log;
        EXPECT_TRUE(run("idFromString", R"({"moniker": "-1"})"));
        EXPECT_EQ(parsed(R"({"complete": true})"), answer);
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "Debug option: Only works in native"));
    }

    // The model box through the model matrix; a non-numeric id warns first.
    const Json::Value box = parsed(R"([{"complete": true}, {"min": [0.0, 0.0, 0.0], "max": [1.0, 2.0, 3.0]}])");
    for (const char* params : {"{}", "{\"id\": -1}", "5"}) {
        EXPECT_TRUE(run("getBoundingBox", params)) << params;
        EXPECT_EQ(box, answer) << params;
    }
    EXPECT_TRUE(run("getBoundingBox", R"({"id": "7"})"));
    ASSERT_EQ(3u, answer.size());
    EXPECT_EQ("value \"id\" is defined but not of type isNumeric.", answer[0]["warning"].asString());
    EXPECT_EQ(box[1], answer[2]);

    // A broken index file keeps the table and drops the download; a missing one does as well.
    StdoutCapture log;
    addModel(treeWithOwner("x"));
    ParametricBytes reserved;
    reserved.u32(0x92817364u).u32(0).tag("FHDR").u32(8).u32(1).u32(1).u32(0xFFFFFFFFu);
    serveOnly({{kBase + "/tree0000.idx.bin", text(reserved.bytes)}});
    update();
    EXPECT_TRUE(log.hasLine("(GridalSDK) Warning: Unrecognised format for string table."));
    EXPECT_FALSE(layer->indexDownload);
    EXPECT_TRUE(run("idFromString", R"({"moniker": "cat"})"));
    EXPECT_EQ(parsed(R"({"complete": "true", "id": [3]})"), answer);
    addModel(treeWithOwner("x"));
    serve({});
    update();
    EXPECT_TRUE(log.hasLine("(GridalSDK) Warning: No string table for ParametricLayer"));
    EXPECT_FALSE(layer->indexDownload);
}

TEST_F(ParametricsLayerTest, ObjectBoxIsTheUnionOverActiveLeaves)
{
    Parametrics::ParametricsHandler::defaultTessellator = tessellateTestElement;
    std::vector<Foundation::SharedPtr<Parametrics::ParametricsHandler>> handlers;
    for (float x : {-0.5f, 0.25f}) {
        LeafFileWriter file;
        file.object(7, 1).element(squareElement(x, 0.0f, 0.25f, 0xFF0000FFu, x)).object(8, 1)
            .element(squareElement(5.0f, 5.0f, 1.0f)).terminator();
        const std::vector<uint8_t> bytes = file.bytes();
        Foundation::SharedPtr<Parametrics::ParametricsHandler> handler(
            new Parametrics::ParametricsHandler(kCompositeId, 0.0f, 8, layer->modelState));
        ASSERT_TRUE(handler->decode(bytes.data(), bytes.size()));
        ASSERT_TRUE(handler->activate());
        handler->setState(Resource::Handler::StateActive);
        Foundation::SharedPtr<Parametrics::ParametricsLeaf> slot(new Parametrics::ParametricsLeaf());
        slot->current = handler;
        layer->leaves.push_back(slot);
        handlers.push_back(handler);
    }
    EXPECT_TRUE(run("getBoundingBox", R"({"id": 7.9})"));
    EXPECT_EQ(parsed(R"({"complete": true, "aabb": {"min": [-0.5, 0.0, -0.5], "max": [0.5, 0.25, 0.25]}})"), answer);
    EXPECT_FALSE(run("getBoundingBox", R"({"id": 9})"));
    EXPECT_TRUE(answer.isNull());
    // A leaf no longer active does not count.
    handlers[1]->setState(Resource::Handler::StateFailed);
    EXPECT_TRUE(run("getBoundingBox", R"({"id": 7})"));
    EXPECT_EQ(parsed("[-0.25, 0.25, -0.5]"), answer["aabb"]["max"]);
    for (auto& handler : handlers)
        handler->deactivate();
}

TEST_F(ParametricsLayerTest, MetasArriveOnePerUpdate)
{
    addModel(treeWithOwner("x"));
    serveOnly({{kBase + "/tree0000.idx.bin", text(indexFile({}, {}))}});
    EXPECT_EQ("/meta/45/23.meta.archive", layer->metaArchiveUrl(0x12345).substr(kBase.size()));
    EXPECT_EQ("2.meta", ParametricsLayer::metaEntryName(0x12345));

    const MetaProperties properties = {{"Name", "Wall"}, {"", "x"}, {"Height", "3 m"}, {"Meta", "m"}, {"Name", "Door"}};
    EXPECT_TRUE(run("getMetas", R"({"id": 74565})"));
    EXPECT_TRUE(answer.isNull());
    EXPECT_TRUE(run("getMetas", R"({"id": 1})"));
    EXPECT_TRUE(run("getMetas", R"({"id": 2})"));
    EXPECT_TRUE(run("getMetas", R"({"id": 3})"));
    testing::internal::CaptureStderr();
    serve({{layer->metaArchiveUrl(0x12345),
            text(metaArchive(1, 2, {archiveEntry("1.meta", {1}), archiveEntry("2.meta", propertyList(properties))}))},
           {layer->metaArchiveUrl(1), text(metaArchive(2, 1, {archiveEntry("0.meta", propertyList(properties))}))},
           {layer->metaArchiveUrl(2), text(metaArchive(1, 1, {archiveEntry("0.meta", propertyList(properties, 900))}))}});
    CallbackRecorder::instance().take();
    std::vector<Json::Value> callbacks;
    for (int i = 0; i < 5; ++i) {
        update();
        const std::vector<Json::Value> frame = CallbackRecorder::instance().take();
        EXPECT_EQ(i < 4 ? 1u : 0u, frame.size()) << "update " << i;
        callbacks.insert(callbacks.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ("Unknown archive version (0x11224488 - 2).\n", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(layer->metaRequests.empty());
    ASSERT_EQ(4u, callbacks.size());
    EXPECT_EQ(parsed(R"({"action": "metas", "layer-id": 10, "failed": false, "success": true,
        "options": {"meta": {"id": 74565, "keys": {"Name": "Door", "LabelProperty_01": "x", "Height": "3 m",
        "LabelProperty_03": "m"}}}})"), callbacks[0]);
    // The version-2 archive, the offset past its entry and the failed download, in the order the
    // shrinking list leaves them.
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(parsed(R"({"action": "metas", "layer-id": 10, "success": false})"), callbacks[i]) << i;
}

TEST_F(ParametricsLayerTest, ComposedPlacementMatrices)
{
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const struct {
        std::string params;
        std::vector<double> matrix;
    } cases[] = {
        {R"({"x": 1, "y": 2, "z": 3})", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}},
        {R"({"x": 1})", identity},
        {"null", identity},
        {R"({"x": 0, "y": 0, "z": 0, "yaw": 1.5707963267948966})",
         {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}},
        {R"({"scale": [2]})", {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {R"({"scale": 2})", identity},
        {R"({"scale": {"y": 3}, "x": 4, "y": 0, "z": 0})", {1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 4, 0, 0, 1}},
    };
    auto matrixOf = [](const Json::Value& numbers) {
        std::vector<double> out;
        for (const Json::Value& number : numbers)
            out.push_back(std::abs(number.asDouble()) < 1e-12 ? 0.0 : number.asDouble());
        return out;
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(run("composeMatrix", c.params)) << c.params << answer;
        EXPECT_EQ(c.matrix, matrixOf(answer["matrix"])) << c.params;
    }

    // Warnings keep the matrix, in the members after them.
    EXPECT_TRUE(run("composeMatrix", R"({"scale": {"x": "a"}, "pitch": true})"));
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ(3u, answer.size());
    EXPECT_EQ(identity, matrixOf(answer[2]["matrix"]));

    // The camera is the inverse; a zero scale has none.
    EXPECT_TRUE(run("composeCamera", R"({"x": 1, "y": 2, "z": 3, "scale": [2, 2, 2]})"));
    EXPECT_EQ((std::vector<double>{0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, -0.5, -1, -1.5, 1}),
              matrixOf(answer["cameraMatrix"]));
    const struct {
        const char* command;
        const char* params;
        const char* error;
    } failures[] = {
        {"composeCamera", R"({"scale": [0]})", "the placement has no inverse (a scale component is zero)."},
        {"composeMatrix", "[1]", "trying to read from an array instead of an object."},
        {"composeMatrix", R"({"x": 1, "y": "2", "z": 3})",
         "value \"y\" not defined or not of type isNumeric. This value is mandatory for this function."},
    };
    for (const auto& c : failures) {
        EXPECT_FALSE(run(c.command, c.params)) << c.params;
        Json::Value expected(Json::arrayValue);
        expected.append(Json::Value(Json::objectValue))["error"] = c.error;
        EXPECT_EQ(expected, answer) << c.params;
    }

    // On the globe: east, north and up at (0, 0), the origin on the equator.
    ASSERT_TRUE(run("configure", R"({"projection": "EPSG:4978"})"));
    ASSERT_TRUE(run("composeMatrix", R"({"longitude": 0, "latitude": 0})"));
    const std::vector<double> frame = matrixOf(answer["matrix"]);
    const std::vector<double> columns(frame.begin(), frame.begin() + 12);
    EXPECT_EQ((std::vector<double>{0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0}), columns);
    EXPECT_NEAR(6378137.0, frame[12], 1e-6);
    EXPECT_EQ(0.0, frame[13]);
    EXPECT_EQ(0.0, frame[14]);
}

} // namespace
