// A model layer (and, where a test adds one, a model input layer) on a bare composite whose
// models load through the fixture's resource manager from the samples of examples/models/,
// with a look-at camera, layer commands, frames and the composite's callbacks.
#pragma once
#include "ModelFixture.h"

#include "Compositing/Composite.h"
#include "Models/ModelInputLayer.h"
#include "Models/ModelLayer.h"
#include "Orvex/InputEvent.h"
#include "support/CallbackRecorder.h"
#include "support/LookAtCamera.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace modelstest {

inline std::string sampleFile(const std::string& name)
{
    std::ifstream in(std::string(GRIDAL_EXAMPLES_DIR) + "/models/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The samples under the URLs the tests load them by.
inline std::map<std::string, std::string> sampleModels()
{
    return {{"models/plate.obj", sampleFile("plate.obj")},
            {"models/plate.mtl", sampleFile("plate.mtl")},
            {"models/plate.png", sampleFile("plate.png")},
            {"models/block.orvex", sampleFile("block.orvex")}};
}

// A perspective camera of 60 degrees over the fixture's square window.
inline void lookAt(Platform::Camera& camera, const Platform::Vector3& eye, const Platform::Vector3& target,
                   const Platform::Vector3& up = {0.0, 1.0, 0.0})
{
    testsupport::lookAtCamera(camera, eye, target, up, testsupport::GlFixture::kWidth, 0.1, 1000.0);
}

class ModelLayerFixture : public ModelFixture {
protected:
    static constexpr int32_t kCompositeId = 5;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ModelFixture::SetUp());
        testsupport::CallbackRecorder::instance().take();
        Models::ModelInputLayer::resetSharedState();
        composite = std::make_unique<Compositing::Composite>(kCompositeId, 1);
        composite->setViewport(0, 0, kWidth, kHeight);
        layer = attach(new Models::ModelLayer(10), "Model");
        lookAt(camera(), {0.0, 0.0, 4.0}, {0.0, 0.0, 0.0});
    }
    void TearDown() override
    {
        composite->shutdown();
        composite.reset();
        testsupport::CallbackRecorder::instance().take();
        ModelFixture::TearDown();
    }

    // Attached as "createLayer" attaches: the layer hears of the others and they of it.
    template <class Layer>
    Layer* attach(Layer* added, const char* type)
    {
        added->setTypeName(type);
        added->setComposite(composite.get());
        composite->getAttachedLayers().push_back(added);
        EXPECT_TRUE(added->onAttached());
        added->setViewport(0, 0, kWidth, kHeight);
        composite->getLayers().push_back(added);
        composite->setResortNeeded();
        for (Compositing::IBaseLayer* other : composite->getAttachedLayers())
            if (other != added)
                other->onLayerAdded(added);
        return added;
    }

    Platform::Camera& camera() { return composite->getCamera(); }

    // The composite's "destroyLayer": the others hear of it first.
    bool destroy(int32_t id)
    {
        Json::Value params(Json::objectValue);
        params["id"] = id;
        Json::Value ignored, results(Json::arrayValue);
        return composite->destroyLayer(params, ignored, results);
    }

    // A command of the layer; the answer is kept in `answer`.
    bool run(Compositing::IBaseLayer& target, const std::string& command, const std::string& params)
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        return target.callCommand(command, value, answer, results);
    }
    bool run(const std::string& command, const std::string& params) { return run(*layer, command, params); }

    // Loads a sample under an id and serves every sample file until nothing is pending.
    void load(const std::string& url, uint64_t id)
    {
        ASSERT_TRUE(run("loadData", "{\"url\": \"" + url + "\", \"id\": " + std::to_string(id) + "}"));
        serve(sampleModels());
    }

    // The model layer's render step with the composite's camera; the items it queued.
    std::vector<Render::RenderItem> renderLayer()
    {
        list.clear();
        Compositing::LayerFrameContext context;
        context.camera = &camera();
        context.renderOptions = &composite->getRenderOptions();
        context.renderList = &list;
        layer->render(context);
        return list.items;
    }

    // The "action" of every callback since the last call.
    std::vector<Json::Value> callbacks() { return testsupport::CallbackRecorder::instance().take(); }

    static Orvex::InputEvent event(int32_t type, double x, double y, double dx = 0.0, double dy = 0.0,
                                   double value = 0.0)
    {
        Orvex::InputEvent made;
        made.type = type;
        made.x = static_cast<float>(x);
        made.y = static_cast<float>(y);
        made.x2 = static_cast<float>(dx);
        made.y2 = static_cast<float>(dy);
        made.value = static_cast<float>(value);
        return made;
    }
    // Offered to the composite's layers from the top down; true when one took it.
    bool input(int32_t type, double x, double y, double dx = 0.0, double dy = 0.0, double value = 0.0)
    {
        return composite->handleInput(event(type, x, y, dx, dy, value), -1);
    }

    std::unique_ptr<Compositing::Composite> composite;
    Models::ModelLayer* layer = nullptr;
    Render::RenderList list;
    Json::Value answer;
};

} // namespace modelstest
