// The scene graph layer's update after its parent node moved: 1,000 model nodes under one
// parent, each update sending 1,000 world matrices through the composite's "executeOnLayer".
// The baseline is the same update written plainly: each node's world matrix made from the
// parent's and sent the same way to the same layer, so the ratio is the cost of the layer's tree
// and bookkeeping. No model is loaded: on both sides the model layer queues the transforms the
// same way.
#include "Compositing/Composite.h"
#include "Models/ModelLayer.h"
#include "Ratio.h"
#include "SceneGraph/SceneGraphLayer.h"

#include <json/json.h>

#include <cstdio>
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

    // The same update written plainly: the parent's world matrix times each node's own, sent as
    // an absolute "setMatrix" through the composite's "executeOnLayer" to the node's layer,
    // hidden or not, one command a node (the parent's own included), as every update must.
    struct PlainNode {
        int32_t layerId, objectId;
        Platform::Matrix4 local;
    };
    const Scene::SceneGraphNode& parent = *scene->nodes().at(0);
    const PlainNode plainParent{parent.layerId, parent.objectId, parent.localMatrix};
    std::vector<PlainNode> plainNodes;
    for (int i = 1; i <= kModels; ++i) {
        const Scene::SceneGraphNode& node = *scene->nodes().at(i);
        plainNodes.push_back({node.layerId, node.objectId, node.localMatrix});
    }
    Json::Value command(Json::objectValue);
    Json::Value& onLayer = command["executeOnLayer"];
    Json::Value& layerId = onLayer["id"];
    onLayer["execute-on-hidden"] = true;
    Json::Value& set = onLayer["query"]["setMatrix"];
    Json::Value& objectId = set["id"];
    set["absolute"] = true;
    Json::Value& matrix = set["matrix"];
    for (int i = 0; i < 16; ++i)
        matrix.append(0.0);
    auto send = [&](const PlainNode& node, const Platform::Matrix4& world) {
        layerId = node.layerId;
        objectId = node.objectId;
        for (Json::ArrayIndex i = 0; i < 16; ++i)
            matrix[i] = world.m[i];
        Json::Value sent(Json::arrayValue);
        composite.execute(command, sent);
    };
    auto plainUpdate = [&] {
        const Platform::Matrix4& parentWorld = plainParent.local;
        send(plainParent, parentWorld);
        for (const PlainNode& node : plainNodes) {
            Platform::Matrix4 world;
            Platform::Matrix4::multiply(world, parentWorld, node.local);
            send(node, world);
        }
    };

    benchratio::header("scene graph update after moving the parent of 1,000 model nodes");
    benchratio::compare(
        "update / plain matrices and commands", kModels,
        [&] {
            scene->setMatrix(move, answer, results);
            scene->update(context);
        },
        plainUpdate);
    // Both sides place the last model alike.
    Platform::Matrix4 last;
    Platform::Matrix4::multiply(last, plainParent.local, plainNodes.back().local);
    const Platform::Matrix4 engineLast = Scene::SceneGraphLayer::worldMatrix(*scene->nodes().at(kModels));
    std::printf("    model %d at (%g, %g, %g), plain (%g, %g, %g)\n", kModels, engineLast.m[12], engineLast.m[13],
                engineLast.m[14], last.m[12], last.m[13], last.m[14]);
    composite.shutdown();
    return 0;
}
