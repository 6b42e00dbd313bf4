// Appending one point to a host-made route of 1,000, 10,000 and 100,000 points through the
// addPoints command (which lays the group's point pools out again) against a hand loop that
// appends the point to a vector and copies the route's run into a fresh pool. Prints the ratios.
#include "Convertion/Projection.h"
#include "Features/FeatureLayer.h"
#include "Ratio.h"

#include <json/json.h>

#include <string>
#include <vector>

int main()
{
    Convertion::Projection::registerBuiltins(false, nullptr);
    for (int size : {1000, 10000, 100000}) {
        Features::FeatureLayer layer(1);
        layer.registerCommands();
        Json::Value add(Json::objectValue);
        Json::Value& object = add["addObject"];
        object["id"] = "route";
        object["type"] = "lines";
        for (int i = 0; i < size; ++i) {
            Json::Value point(Json::objectValue);
            point["x"] = 10.0 + 1e-6 * i;
            point["y"] = 50.0;
            object["points"].append(point);
        }
        Json::Value results;
        layer.execute(add, results);
        Json::Value one(Json::objectValue);
        one["addPoints"]["id"] = "route";
        Json::Value point(Json::objectValue);
        point["x"] = 10.5;
        point["y"] = 50.0;
        one["addPoints"]["points"].append(point);

        std::vector<Foundation::Vector3<double>> route(static_cast<size_t>(size), {10.0, 50.0, 0.0});
        std::vector<uint8_t> flags(route.size(), 0);
        std::vector<Foundation::Vector3<double>> pool;
        std::vector<uint8_t> poolFlags;
        benchratio::compare(
            "addPoints of one point to a route of " + std::to_string(size) + " / append and copy the run", 1,
            [&] {
                results = Json::Value();
                layer.execute(one, results);
            },
            [&] {
                route.push_back({10.5, 50.0, 0.0});
                flags.push_back(0);
                pool.assign(route.begin(), route.end());
                poolFlags.assign(flags.begin(), flags.end());
            });
    }
    return 0;
}
