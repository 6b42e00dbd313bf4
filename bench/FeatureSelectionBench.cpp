// Selecting a host-made route of 50,000 line vertices through the setSelectionSet command (the
// flags of every feature and the drawn state of every vertex rewritten, no geometry rebuilt)
// against a hand loop that writes the same state values and copies them once, as an upload
// would. Prints the ratio, and the same writes by hand at the drawn layout's stride against the
// same loop.
#include "Convertion/Projection.h"
#include "Features/FeatureLayer.h"
#include "Foundation/Vector.h"
#include "Ratio.h"

#include <json/json.h>

#include <cstring>
#include <vector>

int main()
{
    constexpr int kVertices = 50000;
    Convertion::Projection::registerBuiltins(false, nullptr);
    Features::FeatureLayer layer(1);
    layer.registerCommands();
    Json::Value add(Json::objectValue);
    Json::Value& object = add["addObject"];
    object["id"] = "route";
    object["type"] = "lines";
    for (int i = 0; i < kVertices; ++i) {
        Json::Value point(Json::objectValue);
        point["x"] = 10.0 + 1e-5 * i;
        point["y"] = 50.0 + 1e-5 * (i % 2);
        object["points"].append(point);
    }
    Json::Value results;
    layer.execute(add, results);
    if (layer.dynamicGroups.empty())
        return 1;
    Features::FeatureData& group = *layer.dynamicGroups[0];
    // Built and active, as after its activation.
    group.update();
    group.setState(Resource::Handler::StateActive);

    Json::Value select(Json::objectValue);
    select["setSelectionSet"] = "route";
    Json::Value none(Json::objectValue);
    none["setSelectionSet"] = Json::Value();
    bool selected = false;

    std::vector<float> states(kVertices, 0.0f);
    std::vector<float> uploaded(kVertices, 0.0f);
    bool handSelected = false;
    benchratio::compare(
        "setSelectionSet on a route of 50,000 vertices / write the state values and copy them once", kVertices,
        [&] {
            selected = !selected;
            results = Json::Value();
            layer.execute(selected ? select : none, results);
        },
        [&] {
            handSelected = !handSelected;
            for (float& state : states)
                state = handSelected ? 1.0f : 0.0f;
            std::memcpy(uploaded.data(), states.data(), states.size() * sizeof(float));
        });
    // What the drawn layout alone costs: the line shader reads each vertex's state as the w of
    // its 16-byte control point, so the same values written by hand at that stride.
    std::vector<Foundation::Vector4f> points(kVertices, Foundation::Vector4f{0.0f, 0.0f, 0.0f, 0.0f});
    bool strideSelected = false;
    handSelected = false;
    benchratio::compare(
        "the same states by hand as the w of 16-byte points / write the state values and copy them once", kVertices,
        [&] {
            strideSelected = !strideSelected;
            for (Foundation::Vector4f& point : points)
                point.w = strideSelected ? 1.0f : 0.0f;
        },
        [&] {
            handSelected = !handSelected;
            for (float& state : states)
                state = handSelected ? 1.0f : 0.0f;
            std::memcpy(uploaded.data(), states.data(), states.size() * sizeof(float));
        });
    return 0;
}
