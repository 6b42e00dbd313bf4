// The feature layer on a composite, with its blob data loaded through a resource manager the test
// answers by URL: the loading callbacks in order, features reaching their last stage in their
// style batches, pick results reported as "elementClicked", render items, and the command walk.
#include "Compositing/Composite.h"
#include "Compositing/LayerKindSink.h"
#include "Convertion/Projection.h"
#include "FeatureBlobWriter.h"
#include "Features/FeatureIDMapping.h"
#include "Features/FeatureLayer.h"
#include "Features/LayerKinds.h"
#include "Orvex/IProjection.h"
#include "Orvex/ThreadSlots.h"
#include "Render/FeatureSelectionHooks.h"
#include "Render/RenderCommand.h"
#include "Render/RenderList.h"
#include "ResourceFixture.h"
#include "support/CallbackRecorder.h"
#include "Render/IRenderer.h"
#include "Render/IShader.h"
#include "support/ServicesForTest.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <string>
#include <vector>

namespace {

// A renderer whose pick result the test sets; the layer's update asks it for nothing else.
class PickRenderer : public Render::IRenderer {
public:
    void setContextFlag(uint8_t) override {}
    uint8_t contextFlag() const override { return 0; }
    void initialize() override {}
    void unbindRenderTarget() override {}
    void resetMaterial() override {}
    void setSurfaceSize(int32_t, int32_t) override {}
    void setFrameParameters(uint32_t, const float*, float, int32_t, int32_t, int32_t, int32_t) override {}
    void setView(const Platform::Camera&, const Compositing::RenderOptions&) override {}
    void renderFrame(const Platform::Camera&, Render::RenderList&) override {}
    void endFrame() override {}
    void pushState() override {}
    int popState() override { return 0; }
    bool requestPick(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, bool, bool) override { return false; }
    bool requestGeometryPick(int32_t, const std::vector<float>&, const std::vector<int32_t>&, int32_t, bool) override
    {
        return false;
    }
    void readPickColours(int32_t, int32_t, std::vector<Foundation::Vector4<float>>& colours) override { colours.clear(); }
    bool hasDepthReadBack() override { return false; }
    bool requestDepth(int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool depthResult(int32_t, int32_t&, int32_t&, std::vector<Render::DepthHit>&) override { return false; }
    ShaderList& shaders() override { return m_shaders; }
    int32_t shaderForMaterial(Render::MeshPart&, uint32_t, const Platform::Camera&) override { return -1; }
    int32_t shaderForKind(Render::Renderable&, uint32_t, const Platform::Camera&) override { return -1; }
    int32_t surfaceWidth() override { return 64; }
    int32_t surfaceHeight() override { return 64; }
    bool pickResult(int32_t, int32_t type, std::vector<Render::PickHit>& out, bool& pendingOut,
                    bool& distancesOut) override
    {
        pendingOut = pending;
        if (!delivered || type != 2)
            return false;
        delivered = false;
        out = hits;
        distancesOut = distances;
        return true;
    }
    bool delivered = false;
    bool pending = false;
    bool distances = false;
    std::vector<Render::PickHit> hits;

private:
    ShaderList m_shaders;
};

// The layer with one extra command, to watch the walk of a query.
class ProbedLayer : public Features::FeatureLayer {
public:
    explicit ProbedLayer(int32_t id) : FeatureLayer(id) {}
    void registerCommands() override
    {
        FeatureLayer::registerCommands();
        addCommand("probe", [this](const Json::Value&, Json::Value&, Json::Value&) {
            ++probes;
            return true;
        });
    }
    int probes = 0;
};

class NoKinds : public Compositing::LayerKindSink {
public:
    void provide(const char*, Compositing::LayerManager::Factory) override {}
};

class FeatureLayerFrame : public rendertest::ResourceFixture {
protected:
    static constexpr int32_t kCompositeId = 417;
    static constexpr int32_t kLayerId = 9;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ResourceFixture::SetUp());
        Orvex::setCurrentRenderSystem(&device(), &renderer);
        services.time = 1000;
        composite = std::make_unique<Compositing::Composite>(kCompositeId, 1);
        composite->setViewport(0, 0, 64, 64);
        composite->setVisible(true);
        layer = new ProbedLayer(kLayerId);
        layer->setTypeName("Features");
        layer->setName("harbour");
        layer->setComposite(composite.get());
        composite->getAttachedLayers().push_back(layer);
        composite->getLayers().push_back(layer);
        layer->onAttached();
        layer->registerCommands();
        testsupport::CallbackRecorder::instance().take();
    }
    void TearDown() override
    {
        composite->shutdown();
        composite.reset();
        ResourceFixture::TearDown();
    }
    // One composite update a layer interval later; the callbacks it sent.
    std::vector<Json::Value> frame()
    {
        services.time = services.time + Features::FeatureLayer::kUpdateIntervalMs;
        composite->update();
        return testsupport::CallbackRecorder::instance().take();
    }
    static Json::Value loading(const char* kind)
    {
        Json::Value value;
        value["action"] = "loadingInformation";
        value[kind]["name"].append("harbour");
        value[kind]["id"].append(kLayerId);
        return value;
    }
    static std::string blob()
    {
        FeatureBlob::Blob blob;
        blob.layerNames = {"piers"};
        for (uint32_t i = 0; i < 3; ++i) {
            FeatureBlob::Record r;
            r.type = Features::kTypeLine;
            r.index = i;
            r.layer = i == 2 ? 255 : 0;
            r.id = "pier-" + std::to_string(i);
            r.points = {{{10.0 + i, 60.0, 0.0}}, {{10.5 + i, 60.5, 0.0}}};
            blob.records.push_back(r);
        }
        const std::vector<uint8_t> bytes = FeatureBlob::write(blob);
        return std::string(bytes.begin(), bytes.end());
    }

    testsupport::ServicesForTest services;
    PickRenderer renderer;
    std::unique_ptr<Compositing::Composite> composite;
    ProbedLayer* layer = nullptr;
};

TEST_F(FeatureLayerFrame, ABlobLoadsToItsLastStageInStyleBatchesWithTheLoadingCallbacksInOrder)
{
    int32_t piers = 0;
    layer->styleRegistry.registerStyle("piers", "{\"line-inner-size\": 4}", piers);

    EXPECT_EQ(frame(), std::vector<Json::Value>{loading("loadingComplete")}) << "an empty layer is loaded";
    EXPECT_TRUE(frame().empty()) << "reported once";

    Features::FeatureLayer::DataPtr data = layer->loadBlob("blob://harbour");
    ASSERT_TRUE(data);
    ASSERT_EQ(layer->blobData.size(), 1u);
    EXPECT_EQ(frame(), std::vector<Json::Value>{loading("loadingInProgress")});
    EXPECT_TRUE(frame().empty());

    serve({{"blob://harbour", blob()}});
    ASSERT_EQ(data->getState(), Resource::Handler::StateActive);
    EXPECT_EQ(frame(), std::vector<Json::Value>{loading("loadingComplete")});
    EXPECT_EQ(data->mLoadStage, 4);
    for (const Features::Feature& f : data->mFeatures)
        EXPECT_EQ(f.stage, 3);
    EXPECT_EQ(data->mFeatures[0].styleId, piers);
    EXPECT_EQ(data->mFeatures[2].styleId, 0);
    ASSERT_EQ(data->mBatches.count(piers), 1u);
    EXPECT_EQ(data->mBatches.at(piers).style, &layer->styleCache.at(piers));

    // A blob whose address fails stays in the list and keeps the layer loading.
    ASSERT_TRUE(layer->loadBlob("blob://gone"));
    serve({});
    EXPECT_EQ(frame(), std::vector<Json::Value>{loading("loadingInProgress")});
    EXPECT_TRUE(frame().empty());
    EXPECT_EQ(layer->blobData.size(), 2u);
    std::vector<Features::FeatureData*> commanded;
    layer->forEachCommandData([&](Features::FeatureData& d) { commanded.push_back(&d); });
    EXPECT_EQ(commanded, std::vector<Features::FeatureData*>{data.get()}) << "only data that is not loading";

    // The renderer's selection pass hides and shows features of this layer through the hooks.
    NoKinds sink;
    Features::registerLayerKinds(sink);
    Render::featureSelectionHooks().applyState(kCompositeId, {{kLayerId, {"pier-1"}}}, Features::kFeatureHidden, 0);
    EXPECT_TRUE(data->mFeatures[1].flags & Features::kFeatureHidden);
    EXPECT_FALSE(data->mFeatures[0].flags & Features::kFeatureHidden);
    Render::featureSelectionHooks().applyState(kCompositeId + 1, {{kLayerId, {"pier-0"}}}, Features::kFeatureHidden, 0);
    EXPECT_FALSE(data->mFeatures[0].flags & Features::kFeatureHidden) << "another composite's pass";
    Render::featureSelectionHooks().applyState(kCompositeId, {{kLayerId, {"pier-1"}}}, 0, Features::kFeatureHidden);
    EXPECT_FALSE(data->mFeatures[1].flags & Features::kFeatureHidden);
}

TEST_F(FeatureLayerFrame, PickResultsBecomeElementClickedGroupedByLayer)
{
    frame();
    Features::FeatureIDMapping& mapping = Features::FeatureIDMapping::getInstance();
    const uint32_t near = mapping.acquireId(kLayerId, "buoy");
    const uint32_t other = mapping.acquireId(3, "wreck");
    renderer.delivered = true;
    renderer.distances = true;
    renderer.hits = {{0xFF000000u | near, 1.5f, 2.5f}, {other, 3.0f, 4.0f}, {0xFFFFFEu, 0.0f, 0.0f}};
    const std::vector<Json::Value> sent = frame();
    ASSERT_EQ(sent.size(), 1u);
    Json::Value expected;
    expected["action"] = "elementClicked";
    Json::Value wreck;
    wreck["layer-id"] = 3;
    wreck["hits"][0]["id"] = "wreck";
    wreck["hits"][0]["min-distance"] = 3.0;
    wreck["hits"][0]["max-distance"] = 4.0;
    Json::Value buoy;
    buoy["layer-id"] = kLayerId;
    buoy["hits"][0]["id"] = "buoy";
    buoy["hits"][0]["min-distance"] = 1.5;
    buoy["hits"][0]["max-distance"] = 2.5;
    expected["hit-records"].append(wreck);
    expected["hit-records"].append(buoy);
    EXPECT_EQ(sent[0], expected);

    // Nothing resolved: the action alone. A pending pick forces the very next update.
    renderer.delivered = true;
    renderer.distances = false;
    renderer.hits = {{0xFFFFFEu, 0.0f, 0.0f}};
    renderer.pending = true;
    Json::Value bare;
    bare["action"] = "elementClicked";
    EXPECT_EQ(frame(), std::vector<Json::Value>{bare});
    renderer.pending = false;
    renderer.delivered = true;
    composite->update();
    EXPECT_EQ(testsupport::CallbackRecorder::instance().take().size(), 1u) << "updated without waiting";
    mapping.releaseId(kLayerId, "buoy");
    mapping.releaseId(3, "wreck");
}

TEST_F(FeatureLayerFrame, TheQueryWalkAndTheFrameItems)
{
    Json::Value results(Json::arrayValue);
    EXPECT_TRUE(layer->execute(Json::Value(Json::objectValue), results));
    Json::Value query;
    Json::Reader().parse("[{\"nope\": {}}, {\"probe\": {}}]", query);
    EXPECT_FALSE(layer->execute(query, results));
    EXPECT_EQ(layer->probes, 1) << "an unknown name does not stop the walk";

    Features::FeatureLayer::DataPtr data = layer->loadBlob("blob://harbour");
    serve({{"blob://harbour", blob()}});
    frame();
    Render::RenderList list;
    Compositing::LayerFrameContext context;
    context.camera = &composite->getCamera();
    context.renderList = &list;
    layer->clearDepth = true;
    layer->render(context);
    ASSERT_GE(list.items.size(), 3u);
    auto* first = dynamic_cast<Render::RenderCommand*>(list.items.front().renderable);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->code, Render::RenderCommand::ClearStencil);
    EXPECT_EQ(list.items.front().depth, 1.0f);
    auto* last = dynamic_cast<Render::RenderCommand*>(list.items.back().renderable);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->code, Render::RenderCommand::ClearDepth);
    // The one service of the blob data: one stencil clear before its items.
    int clears = 0;
    for (const Render::RenderItem& item : list.items)
        clears += item.depth == -1.0f ? 1 : 0;
    EXPECT_EQ(clears, 1);

    // One line vertex code buffer per run length, open and closed.
    EXPECT_FALSE(layer->openRunBuffers().empty());
    EXPECT_EQ(layer->openRunBuffers().size(), layer->closedRunBuffers().size());
}

} // namespace

namespace {

TEST_F(FeatureLayerFrame, AddBlobMakesADataSetOfItsOwnWithItsReadingSettings)
{
    Convertion::Projection::registerBuiltins(false, nullptr);
    Json::Value results;
    auto run = [&](const std::string& text) {
        Json::Value query;
        EXPECT_TRUE(Json::Reader().parse(text, query)) << text;
        results = Json::Value();
        return layer->execute(query, results);
    };
    // The object form runs its members in name order: the blob first, then the style.
    ASSERT_TRUE(run("{\"setStyle\": {\"key\": \"piers\", \"line-inner-size\": 4}, \"addBlob\": {\"address\": "
                    "\"blob://harbour\"}}"));
    ASSERT_EQ(layer->blobData.size(), 1u);
    const Features::FeatureData& plain = *layer->blobData[0];
    ASSERT_NE(plain.mDataProjection, nullptr);
    EXPECT_EQ(plain.mDataProjection->name, "EPSG:4326");
    EXPECT_EQ(plain.mNameKey, "name");
    EXPECT_EQ(plain.mCaseInsensitiveKey, 1);
    EXPECT_EQ(plain.mHeightSampling, 0);

    ASSERT_TRUE(run("{\"addBlob\": {\"address\": \"blob://harbour\", \"name-key\": \"title\", "
                    "\"case-insensitive-key\": false, \"height-sample-lod\": \"x\"}}"));
    ASSERT_EQ(layer->blobData.size(), 2u) << "the same address again is a second data set";
    EXPECT_NE(layer->blobData[0].get(), layer->blobData[1].get());
    const Features::FeatureData& tuned = *layer->blobData[1];
    EXPECT_EQ(tuned.mNameKey, "title");
    EXPECT_EQ(tuned.mCaseInsensitiveKey, 0);
    EXPECT_EQ(tuned.mHeightSampling, 1) << "a wrong type still turns sampling on";
    EXPECT_EQ(tuned.mHeightLevel, 8);
    EXPECT_EQ(results[0][0]["warning"].asString(), "value \"height-sample-lod\" is defined but not of type isNumeric.");

    for (const char* bad : {"{\"addBlob\": [1]}", "{\"addBlob\": {\"address\": 5}}", "{\"addBlob\": {}}"})
        EXPECT_FALSE(run(bad)) << bad;
    EXPECT_EQ(layer->blobData.size(), 2u);
    serve({{"blob://harbour", blob()}});
    frame();
    for (const auto& data : layer->blobData)
        EXPECT_EQ(data->getState(), Resource::Handler::StateActive);
}

} // namespace
