// The feature layer on a composite, with its blob data loaded through a resource manager the test
// answers by URL: the loading callbacks in order, features reaching their last stage in their
// style batches, pick results reported as "elementClicked", render items, and the command walk.
#include "Compositing/Composite.h"
#include "Compositing/FrameHooks.h"
#include "Compositing/LayerKindSink.h"
#include "Convertion/Projection.h"
#include "FeatureBlobWriter.h"
#include "Features/FeatureIDMapping.h"
#include "Features/FeatureLayer.h"
#include "Features/LayerKinds.h"
#include "Orvex/DataRequest.h"
#include "Orvex/IProjection.h"
#include "Orvex/InputEvent.h"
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
#include <set>
#include <string>
#include <thread>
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
    // Records the request whether or not it is accepted. `accept` plays the part of the selection
    // pass, and a false answer has to reach the caller as a failed command.
    bool requestPick(int32_t, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t type, bool occluded,
                     bool withDistances) override
    {
        picks.push_back({x0, y0, x1, y1, type, occluded, withDistances});
        return accept;
    }
    // A geometry pick has no rectangle, so it is recorded with zeros and its shape is kept apart.
    // It shares `picks` with the other kind, so one count covers both.
    bool requestGeometryPick(int32_t, const std::vector<float>& vertices, const std::vector<int32_t>& indices,
                             int32_t type, bool occluded) override
    {
        geometryVertices = vertices;
        geometryIndices = indices;
        picks.push_back({0, 0, 0, 0, type, occluded, false});
        return accept;
    }
    void readPickColours(int32_t, int32_t, std::vector<Foundation::Vector4<float>>& colours) override { colours.clear(); }
    bool hasDepthReadBack() override { return depthReadBack; }
    bool requestDepth(int32_t, int32_t x, int32_t y, int32_t) override
    {
        depthAsked.push_back({x, y});
        return accept;
    }
    bool depthResult(int32_t, int32_t&, int32_t&, std::vector<Render::DepthHit>& out) override
    {
        // Filled but not reported as delivered: the composite's own depth callback stays quiet.
        out = depthHits;
        return false;
    }
    ShaderList& shaders() override { return m_shaders; }
    int32_t shaderForMaterial(Render::MeshPart&, uint32_t, const Platform::Camera&) override { return -1; }
    int32_t shaderForKind(Render::Renderable&, uint32_t, const Platform::Camera&) override { return -1; }
    int32_t surfaceWidth() override { return 64; }
    int32_t surfaceHeight() override { return 64; }
    // A result is handed out once: delivery clears `delivered`, and the next call answers false
    // until a test sets it again. Other pick types than 2 get nothing. `pendingOut` is written
    // even without a result, while the hits and the distance flag are written on delivery alone.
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
    // A pick request: rectangle, type and the two flags.
    struct Pick {
        int32_t x0, y0, x1, y1, type;
        bool occluded, distances;
        bool operator==(const Pick& o) const
        {
            return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1 && type == o.type &&
                   occluded == o.occluded && distances == o.distances;
        }
    };
    std::vector<Pick> picks;
    // False at the start, so a test that expects a pick to go through has to switch it on first.
    bool accept = false;
    std::vector<float> geometryVertices;
    std::vector<int32_t> geometryIndices;
    bool depthReadBack = false;
    std::vector<std::pair<int32_t, int32_t>> depthAsked;
    std::vector<Render::DepthHit> depthHits;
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
    // The base commands are registered first and the probe is added to them, so a query can mix
    // the two. The probe succeeds each time it runs, which leaves the count as the sign of how
    // often the walk reached it.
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

// Drops the factories it is given. It lets a test call the kind registration without a layer
// manager behind it.
class NoKinds : public Compositing::LayerKindSink {
public:
    void provide(const char*, Compositing::LayerManager::Factory) override {}
};

// Puts one feature layer on a composite with a renderer, a clock and a resource source that the
// test controls. Tests queue a load, answer it with `serve`, then call `frame` to let the layer
// take the data up and to collect what it reported.
class FeatureLayerFrame : public rendertest::ResourceFixture {
protected:
    static constexpr int32_t kCompositeId = 417;
    static constexpr int32_t kLayerId = 9;

    void SetUp() override
    {
        // The lines below use the device that the base sets up, so a failure there has to end this
        // setup as well.
        ASSERT_NO_FATAL_FAILURE(ResourceFixture::SetUp());
        Orvex::setCurrentRenderSystem(&device(), &renderer);
        // The clock stands still unless a test moves it, which makes the layer's update interval
        // predictable.
        services.time = 1000;
        composite = std::make_unique<Compositing::Composite>(kCompositeId, 1);
        composite->setViewport(0, 0, 64, 64);
        composite->setVisible(true);
        layer = new ProbedLayer(kLayerId);
        layer->setTypeName("Features");
        layer->setName("harbour");
        layer->setComposite(composite.get());
        // The composite keeps two lists, and the layer goes into both before `onAttached`, as that
        // call may look at its neighbours in the list.
        composite->getAttachedLayers().push_back(layer);
        composite->getLayers().push_back(layer);
        layer->onAttached();
        layer->registerCommands();
        // Throws away what was reported during setup, so that the first `take` of a test holds its
        // own callbacks alone.
        testsupport::CallbackRecorder::instance().take();
    }
    void TearDown() override
    {
        // The composite goes first, while the resource system it may still use is up. `layer` must
        // not be touched after this, as the fixture never deletes it and leaves it to the
        // composite.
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
    // Builds the report for the fixture's layer. `kind` is the member that holds two parallel
    // arrays, names and ids, with one entry here for the single layer.
    static Json::Value loading(const char* kind)
    {
        Json::Value value;
        value["action"] = "loadingInformation";
        value[kind]["name"].append("harbour");
        value[kind]["id"].append(kLayerId);
        return value;
    }
    // Three lines one degree apart: number 2 runs from (12, 60) to (12.5, 60.5). The first two are
    // on "piers". The third has layer 255, beyond the single name in the list, and so ends up with
    // the default style.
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
        // Built from a range and not from a C string, because the blob has zero bytes that would
        // otherwise end it early.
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
    // Registered before the blob is read, because the features look their style up by layer name
    // while loading.
    layer->styleRegistry.registerStyle("piers", "{\"line-inner-size\": 4}", piers);

    EXPECT_EQ(frame(), std::vector<Json::Value>{loading("loadingComplete")}) << "an empty layer is loaded";
    EXPECT_TRUE(frame().empty()) << "reported once";

    // The data is returned and listed at once, before any bytes have arrived. That is why the next
    // frame reports loading in progress.
    Features::FeatureLayer::DataPtr data = layer->loadBlob("blob://harbour");
    ASSERT_TRUE(data);
    ASSERT_EQ(layer->blobData.size(), 1u);
    EXPECT_EQ(frame(), std::vector<Json::Value>{loading("loadingInProgress")});
    EXPECT_TRUE(frame().empty());

    // Answers the waiting requests by address. The data becomes active here, but the layer reports
    // it in its next update.
    serve({{"blob://harbour", blob()}});
    ASSERT_EQ(data->getState(), Resource::Handler::StateActive);
    EXPECT_EQ(frame(), std::vector<Json::Value>{loading("loadingComplete")});
    EXPECT_EQ(data->mLoadStage, 4);
    for (const Features::Feature& f : data->mFeatures)
        EXPECT_EQ(f.stage, 3);
    EXPECT_EQ(data->mFeatures[0].styleId, piers);
    // Style 0 is the default, reached because this feature has no layer name. The first feature
    // has the id that the registration wrote to `piers`.
    EXPECT_EQ(data->mFeatures[2].styleId, 0);
    ASSERT_EQ(data->mBatches.count(piers), 1u);
    // The batch points at the entry in the layer's style cache and has no copy of its own, so that
    // entry must stay where it is as long as the batch is in use.
    EXPECT_EQ(data->mBatches.at(piers).style, &layer->styleCache.at(piers));

    // A blob whose address fails stays in the list and keeps the layer loading.
    ASSERT_TRUE(layer->loadBlob("blob://gone"));
    serve({});
    EXPECT_EQ(frame(), std::vector<Json::Value>{loading("loadingInProgress")});
    EXPECT_TRUE(frame().empty());
    EXPECT_EQ(layer->blobData.size(), 2u);
    std::vector<Features::FeatureData*> commanded;
    // Commands walk a narrower list than `blobData`: two data sets are held, but the failed one is
    // passed over.
    layer->forEachCommandData([&](Features::FeatureData& d) { commanded.push_back(&d); });
    EXPECT_EQ(commanded, std::vector<Features::FeatureData*>{data.get()}) << "only data that is not loading";

    // The renderer's selection pass hides and shows features of this layer through the hooks.
    NoKinds sink;
    // Has to come before the hooks are used below. The sink ignores the factories that the call
    // hands it.
    Features::registerLayerKinds(sink);
    // The last two arguments are the bits to set and the bits to clear. Here "pier-1" is hidden,
    // and the final call swaps the two arguments to show it again.
    Render::featureSelectionHooks().applyState(kCompositeId, {{kLayerId, {"pier-1"}}}, Features::kFeatureHidden, 0);
    EXPECT_TRUE(data->mFeatures[1].flags & Features::kFeatureHidden);
    EXPECT_FALSE(data->mFeatures[0].flags & Features::kFeatureHidden);
    // The hooks are shared by all composites, so the composite id decides whether this layer is
    // meant. With another id, the same layer id and a valid feature id change nothing.
    Render::featureSelectionHooks().applyState(kCompositeId + 1, {{kLayerId, {"pier-0"}}}, Features::kFeatureHidden, 0);
    EXPECT_FALSE(data->mFeatures[0].flags & Features::kFeatureHidden) << "another composite's pass";
    Render::featureSelectionHooks().applyState(kCompositeId, {{kLayerId, {"pier-1"}}}, 0, Features::kFeatureHidden);
    EXPECT_FALSE(data->mFeatures[1].flags & Features::kFeatureHidden);
}

TEST_F(FeatureLayerFrame, PickResultsBecomeElementClickedGroupedByLayer)
{
    // Takes the "loadingComplete" report of the empty layer out of the way, so the next frame
    // holds the pick callback alone.
    frame();
    Features::FeatureIDMapping& mapping = Features::FeatureIDMapping::getInstance();
    // The mapping gives the numbers that come back in a pick as colours. Acquiring them here
    // stands in for drawn features, so no blob is needed.
    const uint32_t near = mapping.acquireId(kLayerId, "buoy");
    const uint32_t other = mapping.acquireId(3, "wreck");
    renderer.delivered = true;
    renderer.distances = true;
    // The number sits in the low 24 bits: the first hit has its top byte filled and still resolves
    // to "buoy". The third number belongs to no feature and is dropped without an entry.
    renderer.hits = {{0xFF000000u | near, 1.5f, 2.5f}, {other, 3.0f, 4.0f}, {0xFFFFFEu, 0.0f, 0.0f}};
    const std::vector<Json::Value> sent = frame();
    ASSERT_EQ(sent.size(), 1u);
    Json::Value expected;
    expected["action"] = "elementClicked";
    // The records are ordered by layer id and not by hit, so layer 3 comes before layer 9 although
    // the buoy was hit first. The two distances of a hit become its smallest and largest.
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
    // Seen by the update in the following `frame`, which then makes the layer run again without
    // waiting for its interval.
    renderer.pending = true;
    Json::Value bare;
    bare["action"] = "elementClicked";
    EXPECT_EQ(frame(), std::vector<Json::Value>{bare});
    renderer.pending = false;
    renderer.delivered = true;
    // Called directly, without moving the clock as `frame` does. The callback can come through
    // only because the update before it saw a pending pick.
    composite->update();
    EXPECT_EQ(testsupport::CallbackRecorder::instance().take().size(), 1u) << "updated without waiting";
    // The mapping is shared by the whole process, so numbers left held here would still be there
    // for later tests.
    mapping.releaseId(kLayerId, "buoy");
    mapping.releaseId(3, "wreck");
}

TEST_F(FeatureLayerFrame, TheQueryWalkAndTheFrameItems)
{
    Json::Value results(Json::arrayValue);
    // A query without any command is a success, not an error.
    EXPECT_TRUE(layer->execute(Json::Value(Json::objectValue), results));
    Json::Value query;
    Json::Reader().parse("[{\"nope\": {}}, {\"probe\": {}}]", query);
    // The result is false as soon as one command fails, but the rest still run, so a false answer
    // does not mean that nothing was done.
    EXPECT_FALSE(layer->execute(query, results));
    EXPECT_EQ(layer->probes, 1) << "an unknown name does not stop the walk";

    Features::FeatureLayer::DataPtr data = layer->loadBlob("blob://harbour");
    serve({{"blob://harbour", blob()}});
    // The bytes have arrived, but the features reach their batches in the layer's update.
    // Rendering before it would find nothing of the blob to draw.
    frame();
    Render::RenderList list;
    Compositing::LayerFrameContext context;
    context.camera = &composite->getCamera();
    context.renderList = &list;
    // Adds the depth clear that the test looks for at the very end of the list.
    layer->clearDepth = true;
    layer->render(context);
    // An ASSERT, as `front` and `back` below need a filled list. Three is the least that holds the
    // opening stencil clear, something of the data and the closing depth clear.
    ASSERT_GE(list.items.size(), 3u);
    // The cast gives null for an item that is drawn geometry, so the check after it proves that a
    // command opens the list.
    auto* first = dynamic_cast<Render::RenderCommand*>(list.items.front().renderable);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->code, Render::RenderCommand::ClearStencil);
    EXPECT_EQ(list.items.front().depth, 1.0f);
    auto* last = dynamic_cast<Render::RenderCommand*>(list.items.back().renderable);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->code, Render::RenderCommand::ClearDepth);
    // The one service of the blob data: one stencil clear before its items.
    int clears = 0;
    // The stencil clear of a data service is told from the opening one by its depth: -1 here
    // against 1 for the first item.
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
    // The projections must be known before a blob is added, as the data looks up EPSG:4326 as its
    // default.
    Convertion::Projection::registerBuiltins(false, nullptr);
    Json::Value results;
    // Starts each query with empty results, so that `results[0]` belongs to the latest one and no
    // earlier warning is left in it.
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
    // Refers to the data itself and not to its place in the list, so it stays valid when the
    // second blob makes the list grow.
    const Features::FeatureData& plain = *layer->blobData[0];
    ASSERT_NE(plain.mDataProjection, nullptr);
    EXPECT_EQ(plain.mDataProjection->name, "EPSG:4326");
    EXPECT_EQ(plain.mNameKey, "name");
    EXPECT_EQ(plain.mCaseInsensitiveKey, 1);
    EXPECT_EQ(plain.mHeightSampling, 0);

    // Changes each setting from its default. The height level is given as text: that brings a
    // warning but no failure, and sampling starts at level 8.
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

    // An array for the parameters, a number as address and no address at all: each fails before a
    // data set is made, so the count below stays at two.
    for (const char* bad : {"{\"addBlob\": [1]}", "{\"addBlob\": {\"address\": 5}}", "{\"addBlob\": {}}"})
        EXPECT_FALSE(run(bad)) << bad;
    EXPECT_EQ(layer->blobData.size(), 2u);
    // One entry answers both data sets, since they ask for the same address.
    serve({{"blob://harbour", blob()}});
    frame();
    for (const auto& data : layer->blobData)
        EXPECT_EQ(data->getState(), Resource::Handler::StateActive);
}

} // namespace

namespace {

// Screen queries, selection and highlight sets and data queries on the fixture's layer.
class FeatureQueries : public FeatureLayerFrame {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FeatureLayerFrame::SetUp());
        // Synchronous picks are refused away from the engine thread, so the test thread is marked
        // as that one. Without it those queries would fail with the thread message.
        Orvex::markEngineThread();
    }
    // The results are passed on as they are and not cleared, because what an earlier layer left in
    // them can change what this one does.
    bool run(Features::FeatureLayer& target, const std::string& text, Json::Value& results)
    {
        Json::Value query;
        EXPECT_TRUE(Json::Reader().parse(text, query)) << text;
        return target.execute(query, results);
    }
    bool run(const std::string& text)
    {
        answer = Json::Value();
        return run(*layer, text, answer);
    }
    // A second feature layer on the composite.
    Features::FeatureLayer* addLayer(int32_t id)
    {
        auto* other = new Features::FeatureLayer(id);
        other->setTypeName("Features");
        other->setComposite(composite.get());
        composite->getAttachedLayers().push_back(other);
        composite->getLayers().push_back(other);
        other->onAttached();
        other->registerCommands();
        return other;
    }
    // Results are nested two deep: one entry for each query object, and in it the records of its
    // commands. Gives the first error found, or an empty string if there is none, so a missing
    // message shows up as a mismatch.
    static std::string error(const Json::Value& results)
    {
        for (const Json::Value& answer : results)
            for (const Json::Value& record : answer)
                if (record.isObject() && record.isMember("error"))
                    return record["error"].asString();
        return std::string();
    }
    // A line blob: each record an id, its points and its metadata.
    static std::string lines(const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>&
                                 records,
                             double offset = 0.0)
    {
        FeatureBlob::Blob blob;
        blob.layerNames = {"piers"};
        uint32_t i = 0;
        for (const auto& entry : records) {
            FeatureBlob::Record r;
            r.type = Features::kTypeLine;
            r.flags = 0x03;
            r.index = i;
            r.layer = 0;
            r.id = entry.first;
            // Kept as a list of pairs, so the order given by the test is the order in which the
            // metadata is answered.
            r.metadata = entry.second;
            r.points = {{{10.0 + i + offset, 60.0, 0.0}}, {{10.5 + i + offset, 60.5, 5.0}}};
            blob.records.push_back(r);
            ++i;
        }
        const std::vector<uint8_t> bytes = FeatureBlob::write(blob);
        return std::string(bytes.begin(), bytes.end());
    }
    Json::Value answer;
};

// The renderer delivers these hits when the composite renders inside a synchronous pick.
PickRenderer* g_renderer = nullptr;
std::vector<Render::PickHit> g_hits;
int g_rendered = 0;
// Takes the place of the composite's render hook. A synchronous pick renders and then reads the
// result, so the hits have to be ready at this point. It reaches the renderer through
// `g_renderer`, which must be set before the hook is installed. The counter shows how many frames
// a query cost.
bool renderWithHits(int32_t)
{
    ++g_rendered;
    g_renderer->delivered = true;
    g_renderer->hits = g_hits;
    return true;
}

TEST_F(FeatureQueries, PickRectanglesAreReadClampedAndHandedToTheSelectionPass)
{
    renderer.accept = true;
    using Pick = PickRenderer::Pick;
    const int32_t most = 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the smallest value
    // cannot be written as one negated literal.
    const int32_t least = -2147483647 - 1;
    // The centre is cut to whole pixels before the radius is applied: 10.7 becomes 10, then 10 -
    // 3.5 = 6.5 gives 6 and 10 + 3.5 = 13.5 gives 13. A negative radius counts as 0. For 1e12 the
    // centre is clamped to the largest int, so the upper edge stays there and the lower is one
    // less. Box corners are sorted, so x from 30 to 10 becomes 10 to 30.
    const struct Case {
        const char* query;
        Pick pick;
    } cases[] = {
        {R"({"getFeaturesAtScreenPosition": {"x": 10, "y": 20}})", {10, 20, 10, 20, 2, false, false}},
        {R"({"getFeaturesAtScreenPosition": {"x": 10.7, "y": 20, "radius": 3.5}})", {6, 16, 13, 23, 2, false, false}},
        {R"({"getFeaturesAtScreenPosition": {"x": 10, "y": 20, "radius": -5}})", {10, 20, 10, 20, 2, false, false}},
        {R"({"getFeaturesAtScreenPosition": {"x": 1e12, "y": -1e12, "radius": 1}})",
         {most - 1, least, most, least + 1, 2, false, false}},
        {R"({"getFeaturesAtScreenPosition": {"x": 1, "y": 2, "returnOccludedFeatures": true, "returnDistance": true}})",
         {1, 2, 1, 2, 2, true, true}},
        {R"({"getFeaturesIntersectingBBox": {"x0": 30, "y0": 40.9, "x1": 10, "y1": 5}})", {10, 5, 30, 40, 2, false, false}},
        {R"({"getFeaturesIntersectingBBox": {"x0": 10, "y0": 5, "x1": 30, "y1": 40.9, "returnDistance": true}})",
         {10, 5, 30, 40, 2, false, true}},
        {R"({"getFeaturesIntersectingBBox": [1, 2]})", {0, 0, 0, 0, 2, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Cleared for each case, so the count of one proves that this query asked the renderer
        // exactly once.
        renderer.picks.clear();
        EXPECT_TRUE(run(c.query));
        ASSERT_EQ(renderer.picks.size(), 1u);
        EXPECT_TRUE(renderer.picks[0] == c.pick)
            << renderer.picks[0].x0 << "," << renderer.picks[0].y0 << " " << renderer.picks[0].x1 << ","
            << renderer.picks[0].y1;
        EXPECT_TRUE(answer.isNull()) << "asynchronous: nothing answered, no guard";
    }
    EXPECT_FALSE(run(R"({"getFeaturesAtScreenPosition": {"y": 20}})")) << "no x";

    // A refused request (no selection pass) is no success: the callback would never come.
    renderer.accept = false;
    for (const char* query : {R"({"getFeaturesAtScreenPosition": {"x": 1, "y": 2}})",
                              R"({"getFeaturesIntersectingBBox": {}})",
                              R"({"getFeaturesIntersectingScreenGeometry": {"indices": [0], "vertices": [{"x": 1, "y": 1}]}})"}) {
        SCOPED_TRACE(query);
        // All three kinds of pick pass the refusal on in the same way: the command fails with one
        // shared message.
        EXPECT_FALSE(run(query));
        EXPECT_EQ(error(answer), "The pick request was refused: the renderer has no selection pass.");
    }
}

TEST_F(FeatureQueries, AScreenGeometryNeedsIndicesFirstThenVertices)
{
    renderer.accept = true;
    const char* const indicesError = "There must be an array of integer called 'indices'.";
    const char* const verticesError = "There must be an array, called 'vertices',of objects with x and y float elements.";
    // The indices are checked first, so "{}" complains about them although both arrays are
    // missing. An array without one usable entry counts as missing: text is no index, and a vertex
    // needs x and y as numbers.
    const struct Case {
        const char* params;
        const char* error;
    } cases[] = {
        {"{}", indicesError},
        {"[1, 2]", indicesError},
        {R"({"indices": ["a"], "vertices": [{"x": 1, "y": 2}]})", indicesError},
        {R"({"indices": [0, 1, 2], "vertices": []})", verticesError},
        {R"({"indices": [0, 1, 2], "vertices": [{"x": "1", "y": 2}, [1, 2]]})", verticesError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_FALSE(run(std::string(R"({"getFeaturesIntersectingScreenGeometry": )") + c.params + "}"));
        EXPECT_EQ(error(answer), c.error);
    }
    // The parameters are checked before the renderer is asked, so none of the failed cases left a
    // request behind.
    EXPECT_TRUE(renderer.picks.empty());
    // Unusable entries are skipped as long as something usable remains. Of the indices, "b" and
    // 1.5 go and 0, 2, 1 stay. The vertex with text for x goes, and the other three become six
    // floats, x and y in turn.
    EXPECT_TRUE(run(R"({"getFeaturesIntersectingScreenGeometry": {"indices": [0, "b", 2, 1.5, 1],
        "vertices": [{"x": 1, "y": 2}, {"x": "no", "y": 0}, {"x": 3, "y": 4.5}, {"x": 0, "y": 9}],
        "returnOccludedFeatures": true}})"));
    EXPECT_EQ(renderer.geometryIndices, (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(renderer.geometryVertices, (std::vector<float>{1, 2, 3, 4.5f, 0, 9}));
    ASSERT_EQ(renderer.picks.size(), 1u);
    EXPECT_TRUE(renderer.picks[0] == (PickRenderer::Pick{0, 0, 0, 0, 2, true, false}));

    EXPECT_FALSE(run(R"({"getFeaturesIntersectingLine": {"x0": 1}})"));
    EXPECT_EQ(error(answer), "Function 'getFeaturesIntersectingLine' not implemented.");
}

TEST_F(FeatureQueries, OneSynchronousPickAnswersForEveryLayer)
{
    Features::FeatureLayer* second = addLayer(4);
    frame(); // the loading reports of the empty layers
    Features::FeatureIDMapping& mapping = Features::FeatureIDMapping::getInstance();
    const uint32_t buoy = mapping.acquireId(kLayerId, "buoy");
    const uint32_t wreck = mapping.acquireId(4, "wreck");
    const uint32_t pier = mapping.acquireId(kLayerId, "pier");
    renderer.accept = true;
    Compositing::FrameHooks& hooks = Compositing::frameHooks();
    // The hooks outlive this test, so the old one is kept and put back at the end.
    const auto savedHook = hooks.renderComposite;
    hooks.renderComposite = &renderWithHits;
    g_renderer = &renderer;
    // The hits mix both layers and one number that belongs to nothing, in an order that differs
    // from the grouped answer.
    g_hits = {{0xFF000000u | buoy, 1.0f, 2.0f}, {0xFFFFFEu, 0, 0}, {wreck, 3.0f, 4.0f}, {pier, 5.0f, 6.0f}};
    g_rendered = 0;

    // With "asynchronous" false the command renders a frame itself and answers in its results,
    // where the default would leave the answer to the later callback.
    const std::string query = R"({"getFeaturesAtScreenPosition": {"x": 5, "y": 6, "asynchronous": false}})";
    Json::Value results;
    EXPECT_TRUE(run(*layer, query, results));
    // Both calls get the same `results`. The first leaves a guard member in them, and the second
    // layer finds it and returns false without rendering again, which keeps the render count at
    // one.
    EXPECT_FALSE(run(*second, query, results)) << "the first layer answered for both";
    EXPECT_EQ(g_rendered, 1);
    Json::Value expected(Json::arrayValue);
    // `append` returns a reference to the new element, so the members set through it end up inside
    // `expected`.
    Json::Value& members = expected.append(Json::Value(Json::objectValue));
    members["selection-duplicate-process-guard"] = true;
    // Layer 4 comes before layer 9 as in the callback, and within a layer the hits keep their
    // order. There are no distances, since the query did not ask for them.
    Json::Value wrecks;
    wrecks["layer-id"] = 4;
    wrecks["hits"][0]["id"] = "wreck";
    Json::Value own;
    own["layer-id"] = kLayerId;
    own["hits"][0]["id"] = "buoy";
    own["hits"][1]["id"] = "pier";
    members["hit-records"].append(wrecks);
    members["hit-records"].append(own);
    EXPECT_EQ(results, expected) << results.toStyledString();
    EXPECT_TRUE(frame().empty()) << "the synchronous pick took the result: no elementClicked follows";

    // Nothing resolved: the guard alone.
    g_hits = {{0xFFFFFEu, 0, 0}};
    // The guard from the last query has to go, or this one would be skipped as already answered.
    results = Json::Value();
    EXPECT_TRUE(run(*layer, query, results));
    EXPECT_FALSE(results[0].isMember("hit-records"));

    // Off the engine thread: the thread message and no frame.
    results = Json::Value();
    bool ok = true;
    // `ok` and `results` are shared with the thread by reference and are read after the join, so
    // the two threads never use them at once.
    std::thread other([&] { ok = run(*layer, query, results); });
    other.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error(results), "The command must be called from the same thread that called Orvex::initialize "
                              "initially and has a current OpenGL rendering context.");
    // Two frames in all: one for each of the synchronous picks made on the engine thread. The
    // refused one stopped before rendering.
    EXPECT_EQ(g_rendered, 2);

    hooks.renderComposite = savedHook;
    mapping.releaseId(kLayerId, "buoy");
    mapping.releaseId(4, "wreck");
    mapping.releaseId(kLayerId, "pier");
}

TEST_F(FeatureQueries, TheWorldPositionUnderAPixelComesFromTheDepthReadBack)
{
    Compositing::FrameHooks& hooks = Compositing::frameHooks();
    const auto savedHook = hooks.renderComposite;
    hooks.renderComposite = &renderWithHits;
    g_renderer = &renderer;
    g_hits.clear();
    const std::string query = R"({"getPositionForScreenCoordinate": {"x": 12.9, "y": 30}})";
    // The read back is missing, so the query stops with its message before any depth is asked for.
    // The single entry in `depthAsked` further down confirms it.
    EXPECT_FALSE(run(query));
    EXPECT_EQ(error(answer), "Depth query is not supported. The filter stack must be present for the depth query to "
                             "function.");

    // Both are needed: the first says that depth can be read at all, the second lets the request
    // through.
    renderer.depthReadBack = true;
    renderer.accept = true;
    EXPECT_FALSE(run(query)) << "no depth hit";
    EXPECT_TRUE(answer.isNull()) << "and no message";
    // The pixel is cut to whole numbers, 12.9 to 12. The request was made, so the failure comes
    // from the missing hit and not from a refusal.
    EXPECT_EQ(renderer.depthAsked, (std::vector<std::pair<int32_t, int32_t>>{{12, 30}}));

    Render::DepthHit hit;
    hit.distance = 42.5f;
    hit.normal[2] = 1.0;
    // Longitude comes first, then latitude and height. The height is below zero on purpose, as the
    // answer stops at 0.
    const double lonLat[3] = {21.0, 58.2, -7.0};
    // The hit holds a position in the composite's own coordinates, so the expected place is
    // converted first. The command converts it back, hence the small tolerance on the angles.
    composite->convertFromLatLon(lonLat, hit.position);
    renderer.depthHits = {hit};
    ASSERT_TRUE(run(query));
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_EQ(answer[0].size(), 1u);
    const Json::Value& position = answer[0][0];
    EXPECT_NEAR(position["longitude"].asDouble(), 21.0, 1e-6);
    EXPECT_NEAR(position["latitude"].asDouble(), 58.2, 1e-6);
    EXPECT_EQ(position["height"].asDouble(), 0.0) << "below 0 answers 0";
    EXPECT_EQ(position["distance"].asDouble(), 42.5);
    // x and the normal are passed on as the hit has them, without conversion, so they can be
    // compared exactly.
    EXPECT_EQ(position["x"].asDouble(), hit.position[0]);
    EXPECT_EQ(position["nz"].asDouble(), 1.0);
    hooks.renderComposite = savedHook;
}

TEST_F(FeatureQueries, SelectionAndHighlightSetsReachTheDrawnStateWithoutARebuild)
{
    int32_t piers = 0;
    layer->styleRegistry.registerStyle("piers", "{\"line-inner-size\": 4}", piers);
    // Named before it loads: applies once the data is active.
    ASSERT_TRUE(run(R"({"setSelectionSet": "b"})"));
    Features::FeatureLayer::DataPtr data = layer->loadBlob("blob://harbour");
    serve({{"blob://harbour", lines({{"a", {}}, {"b", {}}, {"c", {}}})}});
    frame();
    ASSERT_EQ(data->getState(), Resource::Handler::StateActive);
    ASSERT_EQ(data->mBatches.count(piers), 1u);
    Features::StyleBatch& batch = data->mBatches.at(piers);
    // Kept as a plain pointer to compare later: if the set commands rebuilt the batch, the
    // geometry would be a new object at another address.
    Render::RenderablePolylines* drawn = batch.polylines[Features::StyleBatch::kLineInner].get();
    ASSERT_NE(drawn, nullptr);
    auto flags = [&](size_t i) { return data->mFeatures[i].flags & (Features::kFeatureSelected | Features::kFeatureHighlighted); };
    // The drawn state of each feature's line points: 1 selected, 2 highlighted.
    auto states = [&]() {
        std::vector<float> out;
        for (const auto& group : *drawn->openLines)
            for (size_t i = 0; i < group.second.controlPoints.size(); i += 2)
                out.push_back(group.second.controlPoints[i].w);
        return out;
    };
    EXPECT_EQ(flags(1), Features::kFeatureSelected);
    EXPECT_EQ(states(), (std::vector<float>{0, 1, 0}));

    // Replacing moves the bit; the geometry stays as built.
    ASSERT_TRUE(run(R"({"setSelectionSet": {"id": "a"}})"));
    EXPECT_EQ(flags(0), Features::kFeatureSelected);
    EXPECT_EQ(flags(1), 0);
    EXPECT_EQ(states(), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(batch.polylines[Features::StyleBatch::kLineInner].get(), drawn);
    EXPECT_EQ(batch.changeFlags & 1, 0) << "no rebuild";
    ASSERT_TRUE(run(R"({"getSelectionSet": null})"));
    ASSERT_EQ(answer.size(), 1u);
    // Used twice: as the expected selection here and as the expected highlight set further down.
    Json::Value onlyA(Json::arrayValue);
    onlyA.append("a");
    EXPECT_EQ(answer[0], onlyA);

    // The cases build on each other, each starting from the set the one before it left. "c,a,,c"
    // loses its empty part and its repeat. Of the numbers, 42.9 is cut to "42" and -3 is ignored,
    // as are true and null. "42" comes before "7" because ids are ordered as text. The last case
    // has no readable id, so it sets an empty selection.
    const struct Case {
        const char* query;
        std::vector<std::string> selection;
    } cases[] = {
        {R"({"clearSelection": null})", {}},
        {R"({"addToSelection": {"id-sequence": "c,a,,c"}})", {"a", "c"}},
        {R"({"addToSelection": [{"id": 7}, {"id": 42.9}, {"id": -3}, true, null]})", {"42", "7", "a", "c"}},
        {R"({"removeFromSelectionSet": ["7", "zz", {"id": 42}]})", {"a", "c"}},
        {R"({"setSelectionSet": 5})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_TRUE(run(c.query));
        EXPECT_TRUE(answer.isNull()) << "changing commands answer nothing";
        EXPECT_EQ(std::vector<std::string>(layer->selectionSet.begin(), layer->selectionSet.end()), c.selection);
    }

    // Adding to the highlight set takes the highlight from every feature outside it; adding to
    // the selection leaves the others' selected bit as it is.
    ASSERT_TRUE(run(R"({"setSelectionSet": "b", "clearHighlight": null})"));
    // Put on feature "c" by hand and in neither set, which shows what each command does to a
    // feature outside its set.
    data->mFeatures[2].flags |= Features::kFeatureSelected | Features::kFeatureHighlighted;
    // The two adding commands differ on purpose: the highlight is rewritten for the whole layer,
    // whereas the selection touches the named features alone. That leaves 3 for "a" and 1 for "b"
    // and "c".
    ASSERT_TRUE(run(R"({"addToSelection": "a", "addToHighlight": "a"})"));
    EXPECT_EQ(flags(0), Features::kFeatureSelected | Features::kFeatureHighlighted);
    EXPECT_EQ(flags(1), Features::kFeatureSelected);
    EXPECT_EQ(flags(2), Features::kFeatureSelected) << "selected kept, highlight taken";
    EXPECT_EQ(states(), (std::vector<float>{3, 1, 1}));
    ASSERT_TRUE(run(R"({"getHighlightSet": {}})"));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0], onlyA);
    // Removing works the other way from adding: the selection is applied again to all features. So
    // "c", whose bit was set by hand, loses it along with "a", and only "b" keeps its 1.
    ASSERT_TRUE(run(R"({"clearHighlight": null, "removeFromSelectionSet": "a"})"));
    EXPECT_EQ(states(), (std::vector<float>{0, 1, 0}));
    ASSERT_TRUE(run(R"({"getHighlightSet": {}})"));
    EXPECT_TRUE(answer.isNull()) << "an empty set answers nothing";
}

TEST_F(FeatureQueries, AutomaticHighlightTakesThisLayersHitsWhenThePickResultComes)
{
    Features::FeatureIDMapping& mapping = Features::FeatureIDMapping::getInstance();
    const uint32_t buoy = mapping.acquireId(kLayerId, "buoy");
    const uint32_t wreck = mapping.acquireId(4, "wreck");
    frame(); // the loading report of the empty layer
    renderer.accept = true;
    // An entry from before, to show that a result replaces the set and does not add to it.
    layer->highlightSet = {"old"};
    // The viewport starts at (10, 20) while input is in window coordinates. The event at (15, 26)
    // must therefore ask for pixel (5, 6) of the composite.
    composite->setViewport(10, 20, 64, 64);
    Orvex::InputEvent tap;
    tap.type = 12;
    tap.x = 15.0f;
    tap.y = 26.0f;

    // False here and in the calls below: the layer does not consume the event even when it starts
    // a pick, so others still get it.
    EXPECT_FALSE(layer->handleInput(tap)) << "not consumed while off";
    EXPECT_TRUE(renderer.picks.empty());
    layer->autoHighlight = true;
    Orvex::InputEvent other = tap;
    other.type = 1;
    // With the feature switched on, type 1 still asks for nothing. The pick depends on the event's
    // type as well as on the switch.
    EXPECT_FALSE(layer->handleInput(other));
    EXPECT_TRUE(renderer.picks.empty());

    EXPECT_FALSE(layer->handleInput(tap));
    ASSERT_EQ(renderer.picks.size(), 1u);
    EXPECT_TRUE(renderer.picks[0] == (PickRenderer::Pick{5, 6, 5, 6, 2, false, false}));
    EXPECT_EQ(layer->highlightSet, (std::set<std::string>{"old"})) << "nothing known before the result";

    // The request was answered later, as with a real renderer. The callback reports the hits of
    // both layers, but the highlight set takes "buoy" alone, since "wreck" belongs to layer 4.
    renderer.delivered = true;
    renderer.hits = {{wreck, 0, 0}, {buoy, 0, 0}};
    const std::vector<Json::Value> sent = frame();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["hit-records"].size(), 2u);
    EXPECT_EQ(layer->highlightSet, (std::set<std::string>{"buoy"}));
    // A later pick of the host's own leaves the highlight alone.
    renderer.delivered = true;
    renderer.hits = {};
    // One event arms one result. With nothing armed, a delivery without hits does not empty the
    // set.
    frame();
    EXPECT_EQ(layer->highlightSet, (std::set<std::string>{"buoy"}));
    mapping.releaseId(kLayerId, "buoy");
    mapping.releaseId(4, "wreck");
}

TEST_F(FeatureQueries, FeatureDataAndBoxesReadTheListsInOrder)
{
    Convertion::Projection::registerBuiltins(false, nullptr);
    ASSERT_TRUE(run(R"({"getBoundingBox": {}})"));
    // The largest double. A box without points starts with its lowest corner at +max and its
    // highest at -max, so the first point added replaces both. An empty layer answers this
    // turned-round box as a success.
    const double most = 1.7976931348623157e308;
    Json::Value empty;
    for (int c = 0; c < 3; ++c) {
        empty["aabb"]["min"].append(most);
        empty["aabb"]["max"].append(-most);
    }
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0], empty);

    // The order of these calls fixes the order of the list, and it decides which data set answers
    // for an id that both have.
    layer->loadBlob("blob://first");
    layer->loadBlob("blob://second");
    serve({{"blob://first", lines({{"a", {{"name", "A"}, {"type", "B"}}}, {"b", {}}})},
           {"blob://second", lines({{"a", {{"name", "later"}}}}, 5.0)}});
    frame();

    ASSERT_TRUE(run(R"({"getFeatureData": {"id": "a"}})"));
    // An array of objects with one member each and not a single object, because an object would
    // sort its members and lose the stored order.
    Json::Value metadata(Json::arrayValue);
    metadata.append(Json::Value(Json::objectValue))["name"] = "A";
    metadata.append(Json::Value(Json::objectValue))["type"] = "B";
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0], metadata) << "the first data set's";
    EXPECT_TRUE(run(R"({"getFeatureData": {"id": "b"}})")) << "found, without metadata";
    EXPECT_TRUE(answer.isNull());
    EXPECT_FALSE(run(R"({"getFeatureData": {"id": "zz"}})"));
    EXPECT_TRUE(answer.isNull()) << "no message";
    // A negative number is not accepted as an id. Two errors come back: the first names the bad
    // value, the second says that the required id is therefore missing.
    EXPECT_FALSE(run(R"({"getFeatureData": {"id": -4}})"));
    EXPECT_EQ(answer[0][0]["error"].asString(), "id is invalid, value should be a string or an integer.");
    EXPECT_EQ(answer[0][1]["error"].asString(), "id must be defined for this function");

    // The points of both features named a; every point for the whole layer.
    ASSERT_TRUE(run(R"({"getObjectPointsBoundingBox": {"id": "a"}})"));
    ASSERT_EQ(answer.size(), 1u);
    const auto triple = [](double x, double y, double z) {
        Json::Value v(Json::arrayValue);
        v.append(x);
        v.append(y);
        v.append(z);
        return v;
    };
    EXPECT_EQ(answer[0]["aabb"]["min"], triple(10.0, 60.0, 0.0));
    EXPECT_EQ(answer[0]["aabb"]["max"], triple(15.5, 60.5, 5.0));
    ASSERT_TRUE(run(R"({"getBoundingBox": {"target-projection": "EPSG:3857"}})"));
    ASSERT_EQ(answer.size(), 1u);
    // In this projection x is the angle in radians times the earth radius of 6378137 m: 10 degrees
    // are 0.174533, which gives about 1113195.
    EXPECT_NEAR(answer[0]["aabb"]["min"][0].asDouble(), 1113194.9, 1.0) << "10 degrees east in metres";
    EXPECT_FALSE(run(R"({"getObjectPointsBoundingBox": {}})"));
    EXPECT_EQ(answer[0][1]["error"].asString(), "getObjectPoints, id must be defined for this function");
}

TEST_F(FeatureQueries, ADataLoadAsksTheHostForANewDataSetEachTime)
{
    Convertion::Projection::registerBuiltins(false, nullptr);
    // The parameters must be an object with a text name and an id. Each of these breaks one of the
    // rules and is refused before a data set is added.
    for (const char* bad : {R"({"requestDataLoad": [1]})", R"({"requestDataLoad": {"name": "x"}})",
                            R"({"requestDataLoad": {"name": 3, "id": 1}})"})
        EXPECT_FALSE(run(bad)) << bad;
    EXPECT_TRUE(layer->blobData.empty());

    // Takes the same reading settings as "addBlob" and treats them alike: the text for the height
    // level brings a warning and turns sampling on at level 8.
    const std::string query = R"({"requestDataLoad": {"name": "harbours", "id": 12, "source-id": 3,
        "height-sample-lod": "high", "name-key": "title", "case-insensitive-key": false}})";
    ASSERT_TRUE(run(query));
    EXPECT_EQ(answer[0][0]["warning"].asString(), "value \"height-sample-lod\" is defined but not of type isNumeric.");
    ASSERT_TRUE(run(R"({"requestDataLoad": {"name": "harbours", "id": 12}})"));
    ASSERT_EQ(layer->blobData.size(), 2u) << "the same request twice: two data sets";
    const Features::FeatureData& first = *layer->blobData[0];
    EXPECT_EQ(first.mSourceKind, Features::FeatureData::kSourceDataSet);
    EXPECT_EQ(first.mHeightSampling, 1);
    EXPECT_EQ(first.mHeightLevel, 8);
    EXPECT_EQ(first.mNameKey, "title");
    EXPECT_EQ(first.mCaseInsensitiveKey, 0);
    // The second request left the settings out, so it shows the defaults: no sampling and
    // EPSG:4326.
    EXPECT_EQ(layer->blobData[1]->mHeightSampling, 0);
    ASSERT_NE(layer->blobData[1]->mDataProjection, nullptr);
    EXPECT_EQ(layer->blobData[1]->mDataProjection->name, "EPSG:4326");

    // Passes the loads on to the test's source, where they wait unanswered. The requests must be
    // looked at now, before `serve` answers them.
    manager().update(-1, true);
    ASSERT_EQ(source->pending.size(), 2u);
    const Orvex::DataRequest* request = source->pending[0]->options.dataRequest.get();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->name, "harbours");
    EXPECT_EQ(request->type, Orvex::DataRequest::FeatureData);
    // The "id" of the command travels as the data id, apart from the source id. The layer and
    // composite ids tell the host which layer the data is for.
    EXPECT_EQ(request->parameters.dataId, 12);
    EXPECT_EQ(request->sourceId, 3);
    EXPECT_EQ(request->layerId, kLayerId);
    EXPECT_EQ(request->compositeId, kCompositeId);
    // Without "source-id" in the command the request carries -1.
    EXPECT_EQ(source->pending[1]->options.dataRequest->sourceId, -1);
    // Both requests are answered with the same blob, and each data set reads it for itself and
    // becomes active.
    serve({{"", lines({{"a", {}}})}});
    frame();
    for (const auto& data : layer->blobData)
        EXPECT_EQ(data->getState(), Resource::Handler::StateActive);
}

} // namespace
