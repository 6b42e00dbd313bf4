// Features made by the host as a host makes them: ids, types and groups of added features,
// points appended and moved, metadata, visibility and rotation, and their measurements.
#include "Convertion/Projection.h"
#include "Features/FeatureData.h"
#include "Features/FeatureEditing.h"
#include "Features/FeatureLayer.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Features::Feature;
using Features::FeatureData;
using Features::FeatureLayer;

const double kDegree = 6371000.0 * M_PI / 180.0;
const double kUnchecked = -1.0;

Json::Value parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

std::vector<std::string> records(const Json::Value& results, const char* kind)
{
    std::vector<std::string> found;
    std::function<void(const Json::Value&)> walk = [&](const Json::Value& v) {
        if (v.isObject() && v[kind].isString())
            found.push_back(v[kind].asString());
        if (v.isArray() || v.isObject())
            for (const Json::Value& e : v)
                walk(e);
    };
    walk(results);
    return found;
}

struct Layer {
    Layer() : layer(9)
    {
        Convertion::Projection::registerBuiltins(false, nullptr);
        layer.registerCommands();
    }
    bool run(const std::string& command, const std::string& params)
    {
        results = Json::Value();
        return layer.execute(parse("{\"" + command + "\": " + params + "}"), results);
    }
    // The drawn records with the id, in group and record order.
    std::vector<Feature*> find(const std::string& id)
    {
        std::vector<Feature*> found;
        for (auto& group : layer.dynamicGroups)
            for (Feature& f : group->mFeatures)
                if ((f.flags & Features::kFeatureDrawn) && f.stringIDBufferIndex > 0 && group->stringId(f) == id)
                    found.push_back(&f);
        return found;
    }
    size_t recordCount()
    {
        size_t n = 0;
        for (auto& group : layer.dynamicGroups)
            n += group->mFeatures.size();
        return n;
    }
    std::vector<std::string> metadata(const std::string& id)
    {
        std::vector<std::string> entries;
        for (auto& group : layer.dynamicGroups)
            for (Feature& f : group->mFeatures)
                if (f.stringIDBufferIndex > 0 && group->stringId(f) == id)
                    for (uint16_t k = 0; k < f.metadataCount; ++k)
                        entries.push_back(
                            group->metaString(group->mMetaKeys[static_cast<size_t>(f.firstMetadata) + k]) + "=" +
                            group->metaString(group->mMetaValues[static_cast<size_t>(f.firstMetadata) + k]));
        return entries;
    }
    void activateAll()
    {
        for (auto& group : layer.dynamicGroups)
            group->setState(FeatureLayer::kActive);
    }
    double number(const char* key) { return results[0][0][key].asDouble(); }

    FeatureLayer layer;
    Json::Value results;
};

TEST(DynamicFeatures, IdsAreTextsAndRemovalReachesEveryFeatureWithTheId)
{
    Layer l;
    EXPECT_TRUE(l.run("addObject", R"({"id": 12.7, "type": "points", "points": [{"x": 1, "y": 1}]})"));
    EXPECT_TRUE(l.run("addObject", R"({"id": "12", "type": "points", "points": [{"x": 1, "y": 1}]})"));
    ASSERT_EQ(2u, l.find("12").size());
    EXPECT_TRUE(l.run("removeObject", R"({"id": 12})"));
    EXPECT_TRUE(l.find("12").empty());
    for (auto& group : l.layer.dynamicGroups)
        for (const Feature& f : group->mFeatures)
            EXPECT_EQ(std::string(FeatureData::kDeletedFeatureId), group->stringId(f));
    // A removed feature takes no more points.
    EXPECT_FALSE(l.run("addPoints", R"({"id": 12, "points": [{"x": 2, "y": 2}]})"));

    // Ids that are no text nor a whole number in [0, 2^64): refused, nothing added.
    for (const char* id : {"-1", "-0.5", "18446744073709551616", "1e300", "true", "[1]", "{}", "null"}) {
        SCOPED_TRACE(id);
        const size_t before = l.recordCount();
        EXPECT_FALSE(l.run("addObject", std::string(R"({"type": "points", "id": )") + id + "}"));
        EXPECT_EQ(records(l.results, "error"), (std::vector<std::string>{
                                                   "id is invalid, value should be a string or an integer.",
                                                   "addObject: id not defined"}));
        EXPECT_EQ(before, l.recordCount());
        EXPECT_FALSE(l.run("clearPoints", std::string(R"({"id": )") + id + "}"));
        EXPECT_EQ(records(l.results, "error").back(), "id must be defined for this function");
    }
    EXPECT_TRUE(l.run("addObject", R"({"id": 18446744073709551615, "type": "points"})"));
    EXPECT_EQ(1u, l.find("18446744073709551615").size());
}

TEST(DynamicFeatures, TypesGiveTheirRecordsAndRefusedObjectsLeaveNothing)
{
    const std::string square = R"("points": [{"x": 0, "y": 0}, {"x": 1, "y": 0}, {"x": 1, "y": 1}, {"x": 0, "y": 1}])";
    struct Case {
        const char* name;
        std::string object;
        uint8_t type;
        uint16_t flags;
        int points;
        uint8_t alignment;
    };
    const std::vector<Case> cases = {
        {"closed lines", R"({"id": "f", "type": "lines", "closed": true, )" + square + "}", Features::kTypeLine, 7, 4,
         0},
        {"open lines", R"({"id": "f", "type": "lines", )" + square + "}", Features::kTypeLine, 3, 4, 0},
        {"a polygon keeps its points in its ring", R"({"id": "f", "type": "poly", )" + square + "}",
         Features::kTypeCollection, 1, 0, 0},
        {"circles", R"({"id": "f", "type": "circles", )" + square + "}", Features::kTypePoints, 1, 4, 0},
        {"text with an alignment word", R"({"id": "f", "type": "text", "text": "Visby", "alignment": "TOPLEFT"})",
         Features::kTypeText, 1, 0, 18},
        {"other alignment words stay unset", R"({"id": "f", "type": "text", "text": "V", "alignment": "center"})",
         Features::kTypeText, 1, 0, 0},
        {"points read up to a bad element", R"({"id": "f", "type": "points", "points": [{"x": 1, "y": 2}, 5,
          {"y": 1}, {"x": "a", "y": 1}, {"x": 3, "y": 3}]})", Features::kTypePoints, 1, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Layer l;
        EXPECT_TRUE(l.run("addObject", k.object));
        const std::vector<Feature*> found = l.find("f");
        ASSERT_EQ(1u, found.size());
        EXPECT_EQ(k.type, found[0]->type);
        EXPECT_EQ(k.flags, found[0]->flags & 0xFF);
        EXPECT_EQ(k.points, found[0]->pointCount);
        EXPECT_EQ(k.alignment, found[0]->alignment);
        EXPECT_EQ(l.metadata("f"), (std::vector<std::string>{"id=f", "name=", "type=dynamic"}));
    }

    Layer l;
    EXPECT_TRUE(l.run("addObject", R"({"id": "f", "type": "poly", )" + square + "}"));
    FeatureData& group = *l.layer.dynamicGroups[0];
    ASSERT_EQ(2u, group.mFeatures.size());
    EXPECT_EQ(Features::kTypeLine, group.mFeatures[1].type);
    EXPECT_EQ(Features::kFeatureClosed, group.mFeatures[1].flags);
    EXPECT_EQ(4, group.mFeatures[1].pointCount);
    EXPECT_TRUE(l.run("getObjectPoints", R"({"id": "f"})"));
    ASSERT_EQ(2u, l.results[0].size()) << l.results;
    EXPECT_EQ(0u, l.results[0][0].size());
    EXPECT_EQ(4u, l.results[0][1].size());

    // Refused objects add no record, so no id command finds a typeless feature.
    struct Refused {
        const char* object;
        const char* error;
    };
    for (const Refused& r : {Refused{R"({"id": "g"})", "value \"type\" not defined or not of type isString. This "
                                                       "value is mandatory for this function."},
                             Refused{R"({"id": "g", "type": "line"})", "'type' is invalid."},
                             Refused{R"({"id": "g", "type": "text"})", "value \"text\" not defined or not of type "
                                                                       "isString. This value is mandatory for this "
                                                                       "function."}}) {
        SCOPED_TRACE(r.object);
        EXPECT_FALSE(l.run("addObject", r.object));
        EXPECT_EQ(records(l.results, "error"), std::vector<std::string>{r.error});
        EXPECT_TRUE(l.find("g").empty());
    }
    EXPECT_EQ(2u, l.recordCount());

    EXPECT_FALSE(l.run("addObjects", R"([{"id": "a", "type": "points"}, {"id": "b"}, {"id": "c", "type": "points"}])"));
    EXPECT_EQ(1u, l.find("a").size());
    EXPECT_TRUE(l.find("b").empty());
    EXPECT_TRUE(l.find("c").empty());
}

TEST(DynamicFeatures, GroupsFollowTheLevel12TileOfTheFirstPoint)
{
    Layer l;
    auto keyOf = [&](const std::string& id) {
        for (auto& group : l.layer.dynamicGroups)
            for (Feature& f : group->mFeatures)
                if ((f.flags & Features::kFeatureDrawn) && f.stringIDBufferIndex > 0 && group->stringId(f) == id)
                    return std::vector<int>{group->mTileKey.x, group->mTileKey.y, group->mTileKey.level};
        return std::vector<int>{};
    };
    EXPECT_TRUE(l.run("addObject", R"({"id": "route", "type": "lines"})"));
    EXPECT_EQ(keyOf("route"), (std::vector<int>{0, 0, 6}));
    EXPECT_TRUE(l.run("addPoints", R"({"id": "route", "points": [{"x": 0, "y": 0}, {"x": 0.01, "y": 0}]})"));
    EXPECT_EQ(keyOf("route"), (std::vector<int>{2048, 2048, 12}));
    EXPECT_EQ(2, l.find("route")[0]->pointCount);

    // Names only name a new group: a second name in the same tile joins the first's group.
    EXPECT_TRUE(l.run("addObject", R"({"id": "a", "group": "one", "type": "points", "points": [{"x": 10, "y": 50}]})"));
    EXPECT_TRUE(l.run("addObject", R"({"id": "b", "group": 7, "type": "points", "points": [{"x": 10.01, "y": 50}]})"));
    EXPECT_EQ(keyOf("a"), keyOf("b"));
    // A group that is no scalar is the default group, with a warning.
    EXPECT_TRUE(l.run("addObject", R"({"id": "c", "group": [1], "type": "points", "points": [{"x": 20, "y": 50}]})"));
    EXPECT_EQ(1u, records(l.results, "warning").size());
    EXPECT_EQ("default", l.layer.dynamicGroups.back()->mGroupName);

    // First points off the tile grid land in its edge tiles.
    struct Edge {
        const char* point;
        std::vector<int> key;
    };
    for (const Edge& e : {Edge{R"({"x": 200, "y": 90})", {4095, 0, 12}}, Edge{R"({"x": -1e300, "y": -90})", {0, 4095, 12}},
                          Edge{R"({"x": 180, "y": 85.05112878})", {4095, 0, 12}}}) {
        SCOPED_TRACE(e.point);
        Layer edge;
        EXPECT_TRUE(edge.run("addObject", std::string(R"({"id": "e", "type": "points", "points": [)") + e.point + "]}"));
        const Platform::TileKey& key = edge.layer.dynamicGroups[0]->mTileKey;
        EXPECT_EQ((std::vector<int>{key.x, key.y, key.level}), e.key);
    }
}

TEST(DynamicFeatures, AppendedPointsGrowTheBoxAsMadeAgainOverThePoints)
{
    // The box grows by the new points alone: a line's all count, a point record's first only,
    // a polygon's through its ring, and a record without points takes its first.
    Layer l;
    EXPECT_TRUE(l.run("addObjects", R"([{"id": "l", "group": "g", "type": "lines", "points": [{"x": 1, "y": 1}, {"x": 1.01, "y": 1}]},
        {"id": "p", "group": "g", "type": "points", "points": [{"x": 1.005, "y": 1.005}]},
        {"id": "q", "group": "g", "type": "poly", "points": [{"x": 1, "y": 1}, {"x": 1.01, "y": 1}, {"x": 1, "y": 1.01}]},
        {"id": "e", "group": "g", "type": "lines"}])"));
    const struct {
        const char* id;
        const char* points;
    } appends[] = {
        {"l", R"([{"x": 1.02, "y": 1.001, "z": -3}])"},
        {"p", R"([{"x": 1.04, "y": 1.04, "z": 9}])"},
        {"q", R"([{"x": 1.003, "y": 0.99, "z": 2}, {"x": 1.002, "y": 0.995}])"},
        {"e", R"([{"x": -5, "y": 40, "z": 1}, {"x": -5.01, "y": 40}])"},
        {"e", R"([{"x": -4.99, "y": 40.02}])"},
    };
    for (const auto& append : appends) {
        SCOPED_TRACE(std::string(append.id) + " " + append.points);
        EXPECT_TRUE(l.run("addPoints", std::string(R"({"id": ")") + append.id + R"(", "points": )" + append.points + "}"));
        for (auto& group : l.layer.dynamicGroups) {
            const std::vector<double> grown(group->mBounds, group->mBounds + 6);
            group->computeBounds();
            EXPECT_EQ(grown, std::vector<double>(group->mBounds, group->mBounds + 6));
        }
    }
}

// Appends to any record of a group, cleared ones and a polygon's ring (behind its record
// without points) included, leave the pools as laying them out again in record order gives:
// each record's points in order, its run right after the previous.
TEST(DynamicFeatures, AppendsKeepThePoolsInRecordOrder)
{
    Layer l;
    EXPECT_TRUE(l.run("addObjects", R"([{"id": "a", "group": "g", "type": "lines", "points": [{"x": 1, "y": 1}, {"x": 1.001, "y": 1}]},
        {"id": "q", "group": "g", "type": "poly", "points": [{"x": 1, "y": 1}, {"x": 1.01, "y": 1}, {"x": 1, "y": 1.01}]},
        {"id": "b", "group": "g", "type": "lines", "points": [{"x": 1, "y": 1.001}]},
        {"id": "c", "group": "g", "type": "lines", "points": [{"x": 1, "y": 1.002}]}])"));
    ASSERT_EQ(1u, l.layer.dynamicGroups.size());
    FeatureData& group = *l.layer.dynamicGroups.at(0);
    ASSERT_EQ(5u, group.mFeatures.size());
    // The x of every record's points, by record: a, the polygon, its ring, b, c.
    std::vector<std::vector<double>> expected{{1, 1.001}, {}, {1, 1.01, 1}, {1}, {1}};
    const std::map<std::string, size_t> holder{{"a", 0}, {"q", 2}, {"b", 3}, {"c", 4}};
    const struct {
        const char* command;
        const char* id;
        double x;
    } steps[] = {{"addPoints", "c", 1.1}, {"addPoints", "a", 1.2}, {"addPoints", "q", 1.3},
                 {"clearPoints", "b", 0},  {"addPoints", "c", 1.4}, {"addPoints", "b", 1.5},
                 {"addPoints", "q", 1.7},  {"addPoints", "a", 1.6}};
    for (const auto& step : steps) {
        const std::string id = step.id;
        SCOPED_TRACE(std::string(step.command) + " " + id);
        if (std::string(step.command) == "clearPoints") {
            EXPECT_TRUE(l.run("clearPoints", R"({"id": ")" + id + R"("})"));
            expected[holder.at(id)].clear();
            continue;
        }
        EXPECT_TRUE(l.run("addPoints", R"({"id": ")" + id + R"(", "points": [{"x": )" + std::to_string(step.x) +
                                           R"(, "y": 1}]})"));
        expected[holder.at(id)].push_back(step.x);
        size_t at = 0;
        for (size_t r = 0; r < group.mFeatures.size(); ++r) {
            const Feature& record = group.mFeatures[r];
            // A record without points stands where the next run starts.
            EXPECT_EQ(static_cast<int32_t>(at), record.firstPoint) << r;
            std::vector<double> xs;
            for (int32_t k = 0; k < record.pointCount; ++k)
                xs.push_back(group.mPoints[static_cast<size_t>(record.firstPoint + k)].x);
            at += static_cast<size_t>(std::max(0, record.pointCount));
            EXPECT_EQ(expected[r], xs) << r;
        }
        EXPECT_EQ(at, group.mPoints.size());
        EXPECT_EQ(at, group.mNodeFlags.size());
    }
}

// The points reader: elements that are not objects or lack "x" or "y" are skipped; a "z" that
// is not a number warns and counts 0; an "x" or "y" that is not a number ends the read.
TEST(DynamicFeatures, PointsReaderSkipsWarnsAndFails)
{
    const struct {
        const char* points;
        bool read;
        std::vector<double> zs;
        size_t warnings, errors;
    } cases[] = {
        {R"([{"x": 1, "y": 2, "z": 3}, {"x": 1, "y": 2}, {"x": 1, "y": 2, "z": null}])", true, {3, 0, 0}, 0, 0},
        {R"([4, {"x": 1}, {"y": 2}, {"x": 1, "y": 2, "z": 5}])", true, {5}, 0, 0},
        {R"([{"x": 1, "y": 2, "z": "high"}, {"x": 1, "y": 2, "z": true}])", true, {0, 0}, 2, 0},
        {R"([{"x": 1, "y": 2, "z": 7}, {"x": "1", "y": 2}, {"x": 1, "y": 2}])", false, {7}, 0, 1},
        {R"([{"x": 1, "y": false}])", false, {}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.points);
        Json::Value answer;
        std::vector<Foundation::Vector3<double>> points;
        EXPECT_EQ(c.read, Features::retrievePoints(parse(c.points), answer, points));
        std::vector<double> zs;
        for (const auto& p : points) {
            EXPECT_EQ(1.0, p.x);
            EXPECT_EQ(2.0, p.y);
            zs.push_back(p.z);
        }
        EXPECT_EQ(c.zs, zs);
        EXPECT_EQ(c.warnings, records(answer, "warning").size());
        EXPECT_EQ(c.errors, records(answer, "error").size());
    }
}

TEST(DynamicFeatures, PointsAreAppendedClearedAndMoved)
{
    Layer l;
    EXPECT_TRUE(l.run("addObjects", R"([{"id": "a", "group": "g", "type": "lines", "points": [{"x": 1, "y": 1}, {"x": 1.001, "y": 1}]},
        {"id": "b", "group": "g", "type": "lines", "points": [{"x": 1, "y": 1.001}, {"x": 1.002, "y": 1.001}]}])"));
    FeatureData& group = *l.layer.dynamicGroups.at(0);
    EXPECT_TRUE(l.run("clearPoints", R"({"id": "a"})"));
    EXPECT_TRUE(l.run("addPoints", R"({"id": "a", "points": [{"x": 1.003, "y": 1, "z": 4}]})"));
    const Feature& a = *l.find("a")[0];
    ASSERT_EQ(1, a.pointCount);
    EXPECT_EQ(4.0, group.mPoints[static_cast<size_t>(a.firstPoint)].z);
    // The cleared points are gone from the pool.
    EXPECT_EQ(3u, group.mPoints.size());
    EXPECT_EQ(group.mPoints.size(), group.mNodeFlags.size());

    // Another append lays the pool out again: b's points keep their node flags, and the group's
    // box takes the new point in.
    const Feature& kept = *l.find("b")[0];
    group.mNodeFlags[static_cast<size_t>(kept.firstPoint) + 1] = 1;
    EXPECT_TRUE(l.run("addPoints", R"({"id": "a", "points": [{"x": 1.004, "y": 0.5, "z": 6}]})"));
    ASSERT_EQ(2, kept.pointCount);
    EXPECT_EQ(1.002, group.mPoints[static_cast<size_t>(kept.firstPoint) + 1].x);
    EXPECT_EQ((std::vector<uint8_t>{0, 1}), std::vector<uint8_t>(group.mNodeFlags.begin() + kept.firstPoint,
                                                                   group.mNodeFlags.begin() + kept.firstPoint + 2));
    EXPECT_EQ((std::vector<double>{1.0, 0.5, 0.0, 1.004, 1.001, 6.0}), std::vector<double>(group.mBounds, group.mBounds + 6));

    for (const char* bad : {R"({"id": "a"})", R"({"id": "a", "points": []})", R"({"id": "a", "points": 4})"}) {
        EXPECT_FALSE(l.run("addPoints", bad)) << bad;
        EXPECT_EQ(records(l.results, "error").back(), "must have an array 'points' of vector3.");
    }

    EXPECT_FALSE(l.run("movePoints", R"([{"id": "b", "x": 5, "y": 6, "point-index": 1}, {"id": null},
        {"id": "b", "x": 7, "y": 8}])"));
    EXPECT_EQ(records(l.results, "error"),
              (std::vector<std::string>{"id is invalid, value should be a string or an integer.",
                                        "id must be defined for this function"}));
    const Feature& b = *l.find("b")[0];
    const size_t first = static_cast<size_t>(b.firstPoint);
    EXPECT_EQ(1.0, group.mPoints[first].x) << "the third element was not moved";
    EXPECT_EQ(5.0, group.mPoints[first + 1].x);
    EXPECT_EQ(6.0, group.mPoints[first + 1].y);

    // Out of range indices and unknown ids change nothing; values that are no numbers are 0.
    EXPECT_TRUE(l.run("movePoint", R"({"id": "b", "x": 9, "point-index": 2})"));
    EXPECT_TRUE(l.run("movePoint", R"({"id": "b", "x": 9, "point-index": -1})"));
    EXPECT_TRUE(l.run("movePoint", R"({"id": "nobody", "x": 9})"));
    EXPECT_EQ(1.0, group.mPoints[first].x);
    EXPECT_TRUE(l.run("movePoint", R"({"id": "b", "x": "a", "y": [1], "z": {}, "point-index": "1"})"));
    EXPECT_EQ(4u, records(l.results, "warning").size());
    EXPECT_EQ(0.0, group.mPoints[first].x);
    EXPECT_EQ(0.0, group.mPoints[first].y);
}

TEST(FeatureMetadata, EntriesAreSetReplacedAndRefusedPastTheCount)
{
    Layer l;
    EXPECT_TRUE(l.run("addObject", R"({"id": "f", "name": "Visby", "type": "points", "points": [{"x": 1, "y": 1}]})"));
    EXPECT_TRUE(l.run("addMetaData", R"({"id": "f", "key": "depth", "value": 12.5, "type": "Real"})"));
    EXPECT_EQ(l.metadata("f"), (std::vector<std::string>{"id=f", "name=Visby", "type=dynamic", "depth=12.5"}));
    EXPECT_TRUE(l.run("addMetaData", R"({"id": "f", "key": "type", "value": true, "type": "String"})"));
    EXPECT_EQ(l.metadata("f"), (std::vector<std::string>{"id=f", "name=Visby", "depth=12.5", "type=true"}));
    EXPECT_TRUE(l.run("addMetaData", R"({"id": "nobody", "key": "k", "value": 1, "type": "Integer"})"));

    struct Refused {
        const char* params;
        const char* error;
    };
    for (const Refused& r : {Refused{R"({"id": "f", "key": "k", "value": 1, "type": "integer"})",
                                     "'type' string does not define a valid Orvex::MetaType"},
                             Refused{R"({"id": "f", "key": ["k"], "value": 1, "type": "Real"})",
                                     "'key' must be defined for this function"},
                             Refused{R"({"id": "f", "key": "k", "value": {}, "type": "Real"})",
                                     "'value' must be defined for this function"},
                             Refused{R"({"id": "f", "key": "k", "value": 1, "type": [1]})",
                                     "'type' must be defined for this function"},
                             Refused{R"({"id": "f", "key": "k", "type": "Real"})",
                                     "'value' must be defined for this function"}}) {
        SCOPED_TRACE(r.params);
        EXPECT_FALSE(l.run("addMetaData", r.params));
        EXPECT_EQ(records(l.results, "error"), std::vector<std::string>{r.error});
        EXPECT_EQ(4u, l.metadata("f").size());
    }

    // One value changed again and again: the pools stay bounded.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(l.run("addMetaData", R"({"id": "f", "key": "depth", "value": )" + std::to_string(i) +
                                             R"(, "type": "Integer"})"));
    EXPECT_EQ(l.metadata("f"), (std::vector<std::string>{"id=f", "name=Visby", "type=true", "depth=199"}));
    FeatureData& group = *l.layer.dynamicGroups[0];
    EXPECT_LE(group.mMetaKeys.size(), 8u);
    EXPECT_LE(group.mMetaStr.size(), 2 * 60u);

    // A record holding as many entries as the count can say takes no new key.
    Feature& f = *l.find("f")[0];
    f.firstMetadata = static_cast<int32_t>(group.mMetaKeys.size());
    f.metadataCount = 65535;
    for (int i = 0; i < 65535; ++i) {
        group.mMetaKeys.push_back(static_cast<int32_t>(group.mMetaStr.size()));
        group.mMetaStr += "k" + std::to_string(i) + '\0';
        group.mMetaValues.push_back(0);
    }
    EXPECT_FALSE(Features::setMetadataEntry(group, f, "one more", "1"));
    EXPECT_EQ(65535, f.metadataCount);
    EXPECT_TRUE(Features::setMetadataEntry(group, f, "k7", "2"));
    EXPECT_EQ(65535, f.metadataCount);
}

TEST(FeatureParameters, VisibilityAndRotationById)
{
    Layer l;
    EXPECT_TRUE(l.run("addObjects", R"([{"id": "a", "type": "points", "points": [{"x": 1, "y": 1}]},
        {"id": "b", "type": "points", "points": [{"x": 1, "y": 1}]}])"));
    l.activateAll();
    auto hidden = [&](const char* id) { return (l.find(id)[0]->flags & Features::kFeatureHidden) != 0; };

    EXPECT_FALSE(l.run("setObjectParameters", R"([{"id": "a", "visible": false}, {"visible": true}])"));
    EXPECT_FALSE(hidden("a")) << "nothing applied after an invalid id";
    EXPECT_FALSE(l.run("setObjectParameters", R"([{"id": "a", "visible": false}, {"id": "b", "visible": "no"}])"));
    EXPECT_EQ(records(l.results, "error"),
              std::vector<std::string>{"Invalid 'visible' format. Excpected: '\"visible\" : true/false'"});
    EXPECT_TRUE(hidden("a"));
    EXPECT_FALSE(hidden("b"));
    EXPECT_TRUE(l.run("setObjectParameters", R"({"disable": "a,,b", "enable": "b"})"));
    EXPECT_TRUE(hidden("a") && hidden("b")) << "disable wins";
    EXPECT_TRUE(l.run("setObjectParameters", R"({"enable": "a,b"})"));
    EXPECT_FALSE(hidden("a") || hidden("b"));

    EXPECT_TRUE(l.run("setObjectParameters", R"({"id": "a", "rotation": 90})"));
    EXPECT_EQ(1.5707963705062866, static_cast<double>(l.find("a")[0]->rotation));
    EXPECT_TRUE(l.run("setObjectParameters", R"({"id": "a", "rotation": "45"})"));
    EXPECT_EQ(1.5707963705062866, static_cast<double>(l.find("a")[0]->rotation));
    EXPECT_TRUE(l.run("setObjectParameters", R"({"id": -4, "rotation": 45})"));
    EXPECT_EQ(1u, records(l.results, "error").size());

    EXPECT_FALSE(l.run("setGroupParameters", "[]"));
    EXPECT_TRUE(l.run("setGroupParameters", "[1]"));
    EXPECT_TRUE(l.run("setGroupParameters", "{}"));
}

TEST(FeatureMeasurements, LengthsSegmentsAreasAndPoints)
{
    struct Case {
        const char* name;
        std::string object;
        bool haveZ;
        std::vector<double> segments;
    };
    const std::vector<Case> cases = {
        {"one degree on the equator", R"("type": "lines", "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0}])", true,
         {kDegree}},
        {"two closed points are one segment",
         R"("type": "lines", "closed": true, "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0}])", true, {kDegree}},
        {"three open points", R"("type": "lines", "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0}, {"x": 1, "y": 1}])",
         true, {kDegree, kDegree}},
        {"three closed points", R"("type": "lines", "closed": true, "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0},
          {"x": 0, "y": 1}])", true, {kDegree, kUnchecked, kDegree}},
        {"a height step with have-z", R"("type": "lines", "points": [{"x": 0, "y": 0}, {"x": 0, "y": 0, "z": 30}])",
         true, {30}},
        {"a height step without", R"("type": "lines", "points": [{"x": 0, "y": 0}, {"x": 0, "y": 0, "z": 30}])",
         false, {0}},
        {"nearly antipodal points", R"("type": "lines", "points": [{"x": 0, "y": 8}, {"x": -180, "y": -8}])", true,
         {M_PI * 6371000.0}},
        {"metres of a projected feature",
         R"("type": "lines", "projection": "EPSG:3857", "points": [{"x": 0, "y": 0}, {"x": 111319.49079327357, "y": 0}])",
         true, {kDegree}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Layer l;
        ASSERT_TRUE(l.run("addObject", R"({"id": "m", )" + k.object + "}"));
        const std::string params = std::string(R"({"id": "m", "have-z": )") + (k.haveZ ? "true" : "false") + "}";
        EXPECT_TRUE(l.run("getObjectSegmentLengths", params));
        ASSERT_EQ(k.segments.size(), l.results[0].size()) << l.results;
        double sum = 0.0;
        for (size_t i = 0; i < k.segments.size(); ++i) {
            const double expected = k.segments[i];
            const double got = l.results[0][static_cast<Json::ArrayIndex>(i)].asDouble();
            if (expected != kUnchecked) {
                EXPECT_NEAR(expected, got, 1e-6 * std::max(1.0, expected)) << i;
            }
            sum += got;
        }
        EXPECT_TRUE(l.run("getObjectLength", params));
        EXPECT_NEAR(sum, l.number("length"), 1e-6);
    }

    Layer l;
    EXPECT_TRUE(l.run("addObjects", R"([{"id": "area", "type": "poly", "points": [{"x": 0, "y": 0}, {"x": 2, "y": 0},
        {"x": 2, "y": 1}, {"x": 0, "y": 1}]}, {"id": "line", "type": "lines", "points": [{"x": 0, "y": 0}, {"x": 1, "y": 1}]}])"));
    for (const char* haveZ : {"true", "false"}) {
        EXPECT_TRUE(l.run("getObjectArea", std::string(R"({"id": "area", "have-z": )") + haveZ + "}"));
        EXPECT_NEAR(2.0, l.number("area"), 1e-5) << "square degrees without a composite projection";
    }
    EXPECT_TRUE(l.run("getObjectLength", R"({"id": "area"})"));
    EXPECT_NEAR(6 * kDegree, l.number("length"), 0.001 * kDegree) << "the ring, closed";
    EXPECT_TRUE(l.run("getObjectArea", R"({"id": "line"})"));
    EXPECT_EQ(0.0, l.number("area"));
    EXPECT_TRUE(l.run("getObjectArea", R"({"id": "nobody"})"));
    EXPECT_EQ(0.0, l.number("area"));
    EXPECT_TRUE(l.run("getObjectSegmentLengths", R"({"id": "nobody"})"));
    EXPECT_TRUE(l.results[0].isNull() || l.results[0].empty()) << l.results;

    EXPECT_TRUE(l.run("getObjectPoints", R"({"id": "line", "target-projection": "EPSG:3857"})"));
    EXPECT_NEAR(111319.49, l.results[0][0][1]["x"].asDouble(), 0.01);
    // Data without a projection of its own holds longitude and latitude: converted too. Only
    // groups made by the host are measured.
    Foundation::SharedPtr<FeatureData> loaded(new FeatureData());
    loaded->mOwner = &l.layer;
    loaded->mSourceKind = FeatureData::kSourceDataSet;
    loaded->mPoints = {{1, 0, 0}};
    loaded->mNodeFlags = {0};
    Feature point;
    point.type = Features::kTypePoints;
    point.flags = Features::kFeatureDrawn;
    point.pointCount = 1;
    point.firstPoint = 0;
    point.stringIDBufferIndex = static_cast<int32_t>(loaded->mStringIDStr.size());
    loaded->mStringIDStr += std::string("loaded") + '\0';
    loaded->mFeatures.push_back(point);
    loaded->setState(FeatureLayer::kActive);
    l.layer.blobData.push_back(loaded);
    EXPECT_TRUE(l.run("getObjectPoints", R"({"id": "loaded", "target-projection": "EPSG:3857"})"));
    EXPECT_NEAR(111319.49, l.results[0][0][0]["x"].asDouble(), 0.01) << l.results;
    EXPECT_TRUE(l.run("getObjectLength", R"({"id": "loaded"})"));
    EXPECT_EQ(0.0, l.number("length"));

    EXPECT_FALSE(l.run("getObjectPoints", R"({"id": [1]})"));
    EXPECT_EQ(records(l.results, "error").back(), "getObjectPoints, id must be defined for this function");
    EXPECT_TRUE(l.run("removeObject", R"(["line", "area"])"));
    for (const char* command : {"getObjectPoints", "getObjectSegmentLengths"}) {
        EXPECT_TRUE(l.run(command, R"({"id": "line"})"));
        EXPECT_TRUE(l.results[0].isNull() || l.results[0].empty()) << command;
    }
}

} // namespace
