// Selecting a host-made route of 50,000 line vertices through the setSelectionSet command (the
// flags of every feature and the drawn state of every vertex rewritten, no geometry rebuilt)
// against a plain loop applying the vertex rule over the same layout: each vertex's selection id
// tested against the mapped set and its state, the w of its 16-byte point, rewritten. Prints the
// ratio.
#include "Convertion/Projection.h"
#include "Features/FeatureLayer.h"
#include "Foundation/Vector.h"
#include "Ratio.h"

#include <json/json.h>

#include <algorithm>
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

    // The plain program at the drawn layout: each vertex x, y, z and its state as four floats,
    // with the selection id of its feature beside it; a vertex whose id is in the mapped set
    // takes the selected bit, every other vertex loses it (the id looked up again only when it
    // changes from the vertex before).
    std::vector<Foundation::Vector4f> vertices(kVertices, Foundation::Vector4f{0.0f, 0.0f, 0.0f, 0.0f});
    const std::vector<int32_t> ids(kVertices, 7);
    std::vector<int32_t> mapped;
    bool plainSelected = false;
    // Twenty selections a round, so that a round outlasts the clock's reading.
    constexpr int kSelections = 20;
    benchratio::compare(
        "setSelectionSet on a route of 50,000 vertices / the vertex rule at the drawn layout",
        double(kVertices) * kSelections,
        [&] {
            for (int round = 0; round < kSelections; ++round) {
                selected = !selected;
                results = Json::Value();
                layer.execute(selected ? select : none, results);
            }
        },
        [&] {
            for (int round = 0; round < kSelections; ++round) {
                plainSelected = !plainSelected;
                mapped.assign(plainSelected ? 1 : 0, 7);
                int32_t lastId = 0;
                bool lastIn = false, looked = false;
                for (size_t i = 0; i < vertices.size(); ++i) {
                    if (!looked || ids[i] != lastId) {
                        lastId = ids[i];
                        lastIn = std::binary_search(mapped.begin(), mapped.end(), lastId);
                        looked = true;
                    }
                    const unsigned state = static_cast<unsigned>(vertices[i].w);
                    vertices[i].w = static_cast<float>(lastIn ? (state | 1u) : (state & ~1u));
                }
            }
        });
    return 0;
}
