// Point features with a style icon, their decode and the icon's quad finishing in either order,
// also at once on two threads as a loaded tile meets a frame. Run under the thread sanitizer
// too: the decode must leave the shared icon and its quad to the engine thread.
#include "Compositing/Composite.h"
#include "FeatureBlobWriter.h"
#include "Features/FeatureIcon.h"
#include "Features/FeatureLayer.h"
#include "Orvex/ThreadSlots.h"
#include "Render/BillboardParameters.h"
#include "Render/RenderList.h"
#include "Resource/Job.h"
#include "ResourceFixture.h"
#include "support/CallbackRecorder.h"
#include "support/ServicesForTest.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

namespace {

// Sets up a composite with one feature layer and lets each test step the frame clock, the resource
// manager and the served files by hand, so the order in which blob and icon arrive is under the
// test's control.
class FeatureIconLoad : public rendertest::ResourceFixture {
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp only returns from that function; the macro makes this
        // one stop too, before it builds on a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(ResourceFixture::SetUp());
        services.time = 1000;
        composite = std::make_unique<Compositing::Composite>(31, 1);
        composite->setViewport(0, 0, 64, 64);
        composite->setVisible(true);
        layer = new Features::FeatureLayer(4);
        layer->setName("harbours");
        layer->setComposite(composite.get());
        composite->getAttachedLayers().push_back(layer);
        composite->getLayers().push_back(layer);
        layer->onAttached();
        layer->registerCommands();
    }
    void TearDown() override
    {
        // The composite is shut down and destroyed while the base fixture is still up. The
        // recorder is a shared instance, so emptying it keeps one test's callbacks out of the
        // next.
        composite->shutdown();
        composite.reset();
        testsupport::CallbackRecorder::instance().take();
        ResourceFixture::TearDown();
    }
    // Takes one style as a JSON object and splices it into the styles array of a configure
    // command, the same route a caller's query takes through execute.
    void configure(const char* style)
    {
        Json::Value query, results(Json::arrayValue);
        Json::Reader().parse(std::string("[{\"configure\": {\"styles\": [") + style + "]}}]", query);
        ASSERT_TRUE(layer->execute(query, results));
    }
    // The layer's icon group of one frame; null without one.
    const Features::FeatureIconGroup* drawnIcons()
    {
        Render::RenderList list;
        Compositing::LayerFrameContext context;
        context.camera = &composite->getCamera();
        context.renderList = &list;
        layer->render(context);
        // Other renderables fail the cast and are skipped. The group is used after this local list
        // is gone, so it must not belong to the list.
        for (const Render::RenderItem& item : list.items)
            if (auto* group = dynamic_cast<Features::FeatureIconGroup*>(item.renderable))
                return group;
        return nullptr;
    }
    void frame()
    {
        // Moves the clock on by a full update interval before updating, so that work held back by
        // that interval is due in each simulated frame.
        services.time = services.time + Features::FeatureLayer::kUpdateIntervalMs;
        composite->update();
    }
    // Two harbours of layer "pins", each a point (the blob's points come in pairs).
    static std::string blob()
    {
        FeatureBlob::Blob blob;
        blob.layerNames = {"pins"};
        for (uint32_t i = 0; i < 2; ++i) {
            FeatureBlob::Record r;
            r.type = Features::kTypePoints;
            r.index = i;
            r.layer = 0;
            r.flags = 0x01;
            r.id = "harbour-" + std::to_string(i);
            // The first point is the harbour at longitude 10 or 11; the zero point only fills the
            // pair. The tests expect one instance per feature, so the filler must not be drawn.
            r.points = {{{10.0 + i, 60.0, 0.0}}, {{0.0, 0.0, 0.0}}};
            blob.records.push_back(r);
        }
        const std::vector<uint8_t> bytes = FeatureBlob::write(blob);
        return std::string(bytes.begin(), bytes.end());
    }

    testsupport::ServicesForTest services;
    std::unique_ptr<Compositing::Composite> composite;
    // Handed to both of the composite's layer lists in SetUp; the fixture itself never deletes it.
    Features::FeatureLayer* layer = nullptr;
};

TEST_F(FeatureIconLoad, AnIconQuadActivatedDuringTheDecodeIsDrawnWithItsBatchSettings)
{
    configure(R"({"key": "pins", "icon": "icon://pin", "billboard": true})");
    Features::FeatureLayer::DataPtr data = layer->loadBlob("blob://harbours");
    ASSERT_TRUE(data);
    // Serves the icon alone. The blob is completed by hand on the next line, so its decode becomes
    // a job that the test can take and run on its own thread.
    serveOnly({{"icon://pin", gradientPng(4, 4)}});
    ASSERT_TRUE(source->finishFor(data.get(), blob()));
    manager().update(-1, true);

    Foundation::SharedPtr<Resource::Job> job = manager().takeDecompressJob();
    ASSERT_TRUE(job);
    // Plays the part of a decode worker: the handler's mutex is held across onLoad and the storing
    // of its result, and the job leaves the queue only after the unlock. The interleaving with the
    // frame below is not fixed, so the checks must hold for either order.
    std::thread decode([&job] {
        job->handler->loadMutex.lock();
        job->loadState = job->handler->onLoad(*job);
        job->handler->loadMutex.unlock();
        job->setInDecompressQueue(false);
    });
    // Meanwhile the update makes the quad and the engine thread activates it.
    frame();
    manager().update(-1, true);
    // The thread uses job by reference and must be joined before the later frames look at the
    // decode's result and before any ASSERT can leave the test.
    decode.join();
    serve({});
    frame();
    frame();
    ASSERT_EQ(data->getState(), Resource::Handler::StateActive);

    const Features::FeatureIconGroup* group = drawnIcons();
    ASSERT_NE(group, nullptr) << "the icons are drawn";
    EXPECT_EQ(group->instances[0].size(), 2u);
    ASSERT_TRUE(group->icon && group->icon->mesh);
    ASSERT_EQ(group->icon->mesh->parts.size(), 1u);
    // The settings must have reached the quad's material whichever side finished first. One value
    // comes from the style and one from the layer, so both sources are checked.
    const auto* settings =
        static_cast<const Render::BillboardParameters*>(group->icon->mesh->parts[0].material.parameters);
    ASSERT_NE(settings, nullptr) << "a quad without settings draws nothing";
    EXPECT_EQ(settings->billboard, 1) << "the style's";
    EXPECT_EQ(settings->selectBlendFactor, layer->selectionOuterFactor) << "the layer's";
}

// A two-state icon shows its first frame: known only once its quad is built, which may come
// after the features were placed.
TEST_F(FeatureIconLoad, FeaturesDecodedBeforeTheirIconQuadShowItsFirstFrame)
{
    configure(R"({"key": "pins", "icon": "icon://pin", "icon-state-count": 2, "billboard": true})");
    Features::FeatureLayer::DataPtr data = layer->loadBlob("blob://harbours");
    // The blob arrives first and is active before the icon can be served, which forces the order
    // where features are placed without a known frame size.
    serveOnly({{"blob://harbours", blob()}});
    ASSERT_EQ(data->getState(), Resource::Handler::StateActive);
    serveOnly({{"icon://pin", gradientPng(4, 4)}});
    // Alternates the layer's update with the manager's, giving the icon request, its arrival and
    // the quad's finishing several rounds to complete.
    for (int i = 0; i < 3; ++i) {
        frame();
        manager().update(-1, true);
    }
    for (const Features::Feature& feature : data->mFeatures)
        ASSERT_EQ(feature.stage, 3);

    const Features::FeatureIconGroup* group = drawnIcons();
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->instances[0].size(), 2u);
    // With two states side by side, one frame covers half the image's width, so the horizontal
    // scale is 1 / 2 = 0.5. A matrix left from before the quad existed would differ and show both
    // states at once.
    const Features::FeatureIcon::FrameMatrix first = group->icon->frameMatrix(0);
    EXPECT_EQ(first[0], 0.5f) << "half the image";
    for (const Render::RenderInstance& instance : group->instances[0])
        EXPECT_TRUE(std::equal(first.begin(), first.end(), instance.textureMatrix)) << "not the whole strip";
}

} // namespace
