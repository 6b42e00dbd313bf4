// The scene graph layer's update after its parent node moved, against calling the model
// layer's "setMatrix" handler directly: 1,000 model nodes under one parent, each update sending
// 1,000 world matrices through the composite's "executeOnLayer". The baseline calls the same
// handler of the same layer with the same matrices, the parameters built beforehand, so the
// ratio is the cost of building and dispatching the commands. No model is loaded: on both sides
// the model layer queues the transforms the same way.
#include "Compositing/Composite.h"
#include "Models/ModelLayer.h"
#include "Ratio.h"
#include "SceneGraph/SceneGraphLayer.h"

#include <json/json.h>

#include <string>
#include <vector>

namespace {

constexpr int kModels = 1000;

Json::Value params(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

template <class Layer>
Layer* attach(Compositing::Composite& composite, Layer* layer)
{
    layer->setComposite(&composite);
    composite.getAttachedLayers().push_back(layer);
    composite.getLayers().push_back(layer);
    return layer;
}

} // namespace

int main()
{
    Compositing::Composite composite(1, 1);
    composite.setVisible(true);
    Models::ModelLayer* models = attach(composite, new Models::ModelLayer(1));
    Scene::SceneGraphLayer* scene = attach(composite, new Scene::SceneGraphLayer(2));
    Json::Value answer, results(Json::arrayValue);
    scene->addObject(params(R"({"sceneid": 0, "layer": 3, "object": 0})"), answer, results);
    for (int i = 1; i <= kModels; ++i) {
        const std::string x = std::to_string(i % 40), y = std::to_string(i / 40);
        scene->addObject(params("{\"sceneid\": " + std::to_string(i) + ", \"parentid\": 0, \"layer\": 1, \"object\": " +
                                std::to_string(i) + "}"),
                         answer, results);
        scene->setLocalMatrix(params("{\"sceneid\": " + std::to_string(i) +
                                     ", \"matrix\": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, " + x + ", " + y + ", 0, 1]}"),
                              answer, results);
    }
    const Json::Value move = params(R"({"sceneid": 0, "matrix": [0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1]})");
    Compositing::LayerFrameContext context;
    scene->setMatrix(move, answer, results);
    scene->update(context);

    // What the update sends each model, built once.
    std::vector<Json::Value> direct;
    for (int i = 1; i <= kModels; ++i) {
        Json::Value one(Json::objectValue);
        one["id"] = i;
        one["absolute"] = true;
        const Platform::Matrix4 world = Scene::SceneGraphLayer::worldMatrix(*scene->nodes().at(i));
        for (double element : world.m)
            one["matrix"].append(element);
        direct.push_back(one);
    }

    benchratio::header("scene graph update after moving the parent of 1,000 model nodes");
    benchratio::compare(
        "update / direct setMatrix calls", kModels,
        [&] {
            scene->setMatrix(move, answer, results);
            scene->update(context);
        },
        [&] {
            for (const Json::Value& one : direct) {
                Json::Value ignored, more(Json::arrayValue);
                models->setMatrix(one, ignored, more);
            }
        });
    composite.shutdown();
    return 0;
}
