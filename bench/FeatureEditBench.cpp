// Appending one point to a host-made route of 1,000, 10,000 and 100,000 points through the
// addPoints command against a plain program doing the command's work on the same JSON: the
// command run by its name under a lock, the id and the points read with their checks, the route found by its id, the point and its flag
// appended to pools that stay in record order, the box widened and the level-12 tile of the
// route's first point worked out for the group check. Prints the ratios.
#include "Convertion/Projection.h"
#include "Features/FeatureLayer.h"
#include "Ratio.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct PlainRecord {
    std::string id;
    int32_t firstPoint = 0;
    int32_t pointCount = 0;
};

// A group of records over one point pool, kept in record order, as the layer's groups are.
struct PlainGroup {
    std::vector<PlainRecord> records;
    std::vector<Foundation::Vector3<double>> points;
    std::vector<uint8_t> flags;
    double low[3] = {0.0, 0.0, 0.0};
    double high[3] = {0.0, 0.0, 0.0};
    int32_t tileX = 0, tileY = 0;

    // A query's members run by name, each with a fresh answer kept when not empty, as every
    // layer runs its commands; the group's lock held over the change, as the layer holds its own.
    bool execute(const Json::Value& query, Json::Value& results)
    {
        bool ok = true;
        for (auto member = query.begin(); member != query.end(); ++member) {
            Json::Value answer;
            const auto handler = handlers.find(member.name());
            ok = handler != handlers.end() && (this->*handler->second)(*member, answer) && ok;
            if (!answer.isNull())
                results.append(std::move(answer));
        }
        return ok;
    }

    std::map<std::string, bool (PlainGroup::*)(const Json::Value&, Json::Value&)> handlers{
        {"addPoints", &PlainGroup::addPoints}};
    std::mutex lock;

    bool addPoints(const Json::Value& params, Json::Value&)
    {
        std::lock_guard<std::mutex> hold(lock);
        const Json::Value& id = params["id"];
        if (!id.isString() && !id.isIntegral())
            return false;
        const std::string text = id.asString();
        const Json::Value& list = params["points"];
        if (!list.isArray() || list.empty())
            return false;
        std::vector<Foundation::Vector3<double>> read;
        for (const Json::Value& element : list) {
            if (!element.isObject() || !element["x"].isNumeric() || !element["y"].isNumeric())
                return false;
            const Json::Value& z = element["z"];
            read.push_back({element["x"].asDouble(), element["y"].asDouble(), z.isNumeric() ? z.asDouble() : 0.0});
        }
        const auto found = std::find_if(records.begin(), records.end(),
                                         [&](const PlainRecord& record) { return record.id == text; });
        if (found == records.end())
            return false;
        const auto at = points.begin() + found->firstPoint + found->pointCount;
        points.insert(at, read.begin(), read.end());
        flags.insert(flags.begin() + found->firstPoint + found->pointCount, read.size(), 0);
        found->pointCount += int32_t(read.size());
        for (auto later = found + 1; later != records.end(); ++later)
            later->firstPoint += int32_t(read.size());
        for (const Foundation::Vector3<double>& p : read) {
            const double v[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; ++k) {
                low[k] = std::min(low[k], v[k]);
                high[k] = std::max(high[k], v[k]);
            }
        }
        // The level-12 tile of the route's first point, for the group check.
        const Foundation::Vector3<double>& first = points[size_t(found->firstPoint)];
        const double phi = static_cast<float>(first.y * M_PI / 180.0);
        tileX = int32_t(4096 * ((first.x + 180.0) / 360.0));
        tileY = int32_t(4096 * (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / M_PI) * 0.5);
        return true;
    }
};

} // namespace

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

        PlainGroup plain;
        plain.records.push_back({"route", 0, size});
        for (int i = 0; i < size; ++i)
            plain.points.push_back({10.0 + 1e-6 * i, 50.0, 0.0});
        plain.flags.assign(plain.points.size(), 0);
        // A thousand commands a round, so that reading the clock does not weigh on a command of
        // a microsecond.
        constexpr int kCommands = 1000;
        results = Json::Value();
        Json::Value plainResults;
        benchratio::compare(
            "addPoints of one point to a route of " + std::to_string(size) + " / plain command", kCommands,
            [&] {
                // A command that succeeds adds nothing to the results.
                for (int i = 0; i < kCommands; ++i)
                    layer.execute(one, results);
            },
            [&] {
                for (int i = 0; i < kCommands; ++i)
                    plain.execute(one, plainResults);
            });
        if (!results.isNull() || !plainResults.isNull()) {
            std::fprintf(stderr, "bench_feature_edit: addPoints answered %s\n", results.toStyledString().c_str());
            return 1;
        }
    }
    return 0;
}
