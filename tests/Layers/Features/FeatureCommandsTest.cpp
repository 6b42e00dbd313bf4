// The feature layer's style and server commands as a host calls them: answers, errors, what a
// style change rebuilds or only restyles, the server filter table and what reaches the server.
#include "Convertion/Projection.h"
#include "Features/FeatureData.h"
#include "Features/FeatureLayer.h"
#include "Features/FeatureServer.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Features::FeatureData;
using Features::FeatureLayer;
using Features::StyleBatch;

// A text that does not parse is reported together with its content, and the caller still gets a
// value back.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
    return value;
}

// A fresh layer for each test or case, so styles and filters do not carry over. run empties the
// results before the command, so the checks see the answer of the last command alone, and it
// returns what execute returned.
struct Layer {
    Layer() : layer(9) { layer.registerCommands(); }
    bool run(const std::string& query, Json::Value& results)
    {
        results = Json::Value();
        return layer.execute(parse(query), results);
    }
    FeatureLayer layer;
};

// Collects the strings stored under the given member at any depth, so tests need not know where a
// command puts its errors or warnings. Members of that name that are not strings are passed over.
std::vector<std::string> records(const Json::Value& results, const char* kind)
{
    std::vector<std::string> found;
    // A std::function, because the lambda has to call itself by name. The object check comes
    // before the lookup, as Json::Value allows a lookup by key on objects and null but not on
    // lists or numbers.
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

TEST(FeatureStyleCommands, SetStyleAnswersTheIdsOfItsKeys)
{
    Layer l;
    Json::Value results;
    EXPECT_TRUE(l.run("{\"setStyle\": {\"key\": \"k\", \"line-inner-size\": 3}}", results));
    ASSERT_EQ(results.size(), 1u);
    // A single style answers with one object that maps the key to its id, a list with an array of
    // such objects.
    const int k = results[0]["k"].asInt();
    EXPECT_EQ(l.layer.styleCache.at(k).lineInnerSize, 3.0f);

    EXPECT_TRUE(l.run("{\"setStyle\": [{\"key\": \"a\"}, 5, {\"no-key\": 1}, {\"key\": \"b\"}]}", results));
    const Json::Value answer = results[0];
    // The number 5 and the object without a key are passed over. They leave no gap, so "b" stands
    // at place 1, and the command still succeeds.
    ASSERT_EQ(answer.size(), 2u) << results;
    EXPECT_TRUE(answer[0].isMember("a"));
    EXPECT_TRUE(answer[1].isMember("b"));

    // The same key again: the same id, the new text.
    EXPECT_TRUE(l.run("{\"setStyle\": {\"key\": \"k\", \"line-inner-size\": 7}}", results));
    // The id has to stay the same because features store it. A new one would leave them pointing
    // at the old style.
    EXPECT_EQ(results[0]["k"].asInt(), k);
    EXPECT_EQ(l.layer.styleCache.at(k).lineInnerSize, 7.0f);

    EXPECT_TRUE(l.run("{\"setStyle\": []}", results));
    EXPECT_EQ(records(results, "error"), (std::vector<std::string>{"input must be an array", "input must be an array"}));
}

TEST(FeatureStyleCommands, StyleIdsMustBeIntegersInRangeAndAreNeverFatal)
{
    Layer l;
    Json::Value results;
    // Anything but a list fails the whole command, whereas the bad entries inside a list further
    // down cost a warning each and the rest goes on.
    for (const char* bad : {"3", "{\"a\": 1}", "null"}) {
        EXPECT_FALSE(l.run(std::string("{\"stylesModified\": ") + bad + "}", results)) << bad;
        EXPECT_EQ(records(results, "error"), std::vector<std::string>{"input must be an array"}) << bad;
        EXPECT_FALSE(l.run(std::string("{\"stylesInvalidated\": ") + bad + "}", results)) << bad;
    }
    EXPECT_TRUE(l.run("{\"stylesModified\": [\"a\", -1, 1e20, 2.5, true, [1], 4]}", results));
    // Six of the seven entries are refused: a text, a negative number, one too large, a fraction,
    // a bool and a list. The 4 at the end is still taken.
    EXPECT_EQ(records(results, "warning").size(), 6u) << results;
    EXPECT_EQ(l.layer.styleCache.count(4), 1u);
    EXPECT_TRUE(l.run("{\"stylesInvalidated\": [\"a\", -1, 1e20]}", results));

    // Id 0 is the default style, read as style lookup reads it: the layer's point style.
    EXPECT_TRUE(l.run("{\"stylesModified\": [0]}", results));
    EXPECT_EQ(l.layer.styleCache.at(0).pointInnerSize, 3.0f);
}

// A group of one line of a style, built, in the layer's dynamic groups.
FeatureData& lineGroup(FeatureLayer& layer)
{
    // The layer's list of groups takes a share in the data, so the returned reference stays good
    // for as long as the group is in the layer.
    FeatureLayer::DataPtr data(new FeatureData());
    data->mOwner = &layer;
    data->mSourceKind = FeatureData::kSourceDynamic;
    data->mPoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    data->mNodeFlags = {0, 0, 0};
    Features::Feature line;
    line.type = Features::kTypeLine;
    line.flags = Features::kFeatureDrawn | Features::kFeatureLine;
    line.pointCount = 3;
    line.firstPoint = 0;
    // Place 0 in the names is "roads", the key the tests give to setStyle. That style has to be
    // set before this function is called, as the feature gets its style id in here.
    line.layer = 0;
    data->mNames = {"roads"};
    data->mFeatures.push_back(line);
    layer.dynamicGroups.push_back(data);
    // Uses the element in the list and not the local, which was copied by push_back and would keep
    // the result to itself.
    data->processFeature(data->mFeatures[0]);
    data->update();
    return *data;
}

// Marks the group's line pieces: a rebuild replaces them, a restyle leaves them.
void markPieces(FeatureData& data)
{
    // The check for an empty list matters, because rebuilt answers true when there are no pieces
    // at all.
    ASSERT_FALSE(data.mLinePieces.empty());
    for (Features::LinePiece& piece : data.mLinePieces)
        piece.closed = 0xAB;
}

bool rebuilt(const FeatureData& data)
{
    // True when no piece carries the mark any more. It means something only after markPieces has
    // run on the same data.
    return std::none_of(data.mLinePieces.begin(), data.mLinePieces.end(),
                        [](const Features::LinePiece& piece) { return piece.closed == 0xAB; });
}

TEST(FeatureStyleCommands, AChangeRebuildsOrOnlyRestylesByWhatChanged)
{
    // Sent again in full with each change, so that the two texts differ in the one property under
    // test.
    const char* base = "\"key\": \"roads\", \"line-inner-size\": 2, \"line-inner-color\": [1, 0, 0, 1]";
    const struct {
        const char* change;
        bool rebuild;
    } cases[] = {
        {"\"line-inner-color\": [0, 1, 0, 1]", false},
        {"\"font\": \"DejaVuSans\"", true},
        {"\"force-lines\": true", true},
        {"\"label-key\": \"name\"", true},
        {"\"force-polygons\": true", false},
        {"\"mesh-scale\": 2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        Layer l;
        Json::Value results;
        ASSERT_TRUE(l.run(std::string("{\"setStyle\": {") + base + "}}", results));
        FeatureData& data = lineGroup(l.layer);
        ASSERT_EQ(data.mFeatures[0].styleId, results[0]["roads"].asInt());
        markPieces(data);
        // Kept now, because the next setStyle puts the feature's own id back to -1 and the batch
        // could no longer be looked up by it.
        const int32_t id = data.mFeatures[0].styleId;
        // The change comes after the base. In the colour case the key then appears twice, and the
        // later value is the one that counts.
        ASSERT_TRUE(l.run(std::string("{\"setStyle\": {") + base + ", " + c.change + "}}", results));
        EXPECT_EQ(rebuilt(data), c.rebuild);
        EXPECT_EQ(data.mFeatures[0].styleId, -1) << "invalidated after the change";
        const StyleBatch& batch = data.mBatches.at(id);
        ASSERT_TRUE(batch.polylines[StyleBatch::kLineInner]);
        // Compares the green part of the renderable with that of the style now in the batch. It is
        // 1 in the colour case and 0 in the others, so a renderable left with its old colour would
        // fail the first case.
        EXPECT_EQ(batch.polylines[StyleBatch::kLineInner]->colour[1], batch.style->lineInnerColor.g) << "restyled";
    }

    // The icon: a to b restyles, none to a rebuilds.
    const struct {
        const char* from;
        const char* to;
        bool rebuild;
    } icons[] = {{"\"icon\": \"a.png\", ", "\"icon\": \"b.png\", ", false}, {"", "\"icon\": \"a.png\", ", true}};
    // The group holds a line and no icon, so the choice is made from the two styles alone: gaining
    // an icon rebuilds, changing its name does not.
    for (const auto& c : icons) {
        SCOPED_TRACE(c.to);
        Layer l;
        Json::Value results;
        ASSERT_TRUE(l.run(std::string("{\"setStyle\": {") + c.from + base + "}}", results));
        FeatureData& data = lineGroup(l.layer);
        markPieces(data);
        ASSERT_TRUE(l.run(std::string("{\"setStyle\": {") + c.to + base + "}}", results));
        EXPECT_EQ(rebuilt(data), c.rebuild);
    }
}

TEST(FeatureStyleCommands, InvalidatingSendsDrawnRecordsBackToStyleLookup)
{
    Layer l;
    Json::Value results;
    ASSERT_TRUE(l.run("{\"setStyle\": {\"key\": \"roads\", \"line-inner-size\": 2}}", results));
    const int id = results[0]["roads"].asInt();
    FeatureData& data = lineGroup(l.layer);
    // A copy that keeps the style id but has no drawn flag, so the flag is all that can tell the
    // two records apart.
    Features::Feature child = data.mFeatures[0];
    child.flags = 0;
    data.mFeatures.push_back(child);
    ASSERT_TRUE(l.run("{\"stylesInvalidated\": [" + std::to_string(id) + "]}", results));
    EXPECT_EQ(data.mFeatures[0].styleId, -1);
    // Going back to stage 0 together with the missing id is what makes the record pass through
    // style lookup again.
    EXPECT_EQ(data.mFeatures[0].stage, 0);
    EXPECT_EQ(data.mFeatures[1].styleId, id) << "not drawn: untouched";
}

TEST(FeatureStyleCommands, TheDefaultStyleIsOnlyStoredWhileStylesComeFromTheHost)
{
    Layer l;
    Json::Value results;
    // With this mode on, the default style is kept as JSON and nothing enters the cache under id
    // 0. With it off, the same command fills that entry.
    l.layer.styleRegistry.setMode(true);
    ASSERT_TRUE(l.run("{\"setDefaultStyle\": {\"line-inner-size\": 9}}", results));
    EXPECT_EQ(l.layer.defaultStyle["line-inner-size"].asInt(), 9);
    EXPECT_EQ(l.layer.styleCache.count(0), 0u);
    l.layer.styleRegistry.setMode(false);
    ASSERT_TRUE(l.run("{\"setDefaultStyle\": {\"line-inner-size\": 4}}", results));
    EXPECT_EQ(l.layer.styleCache.at(0).lineInnerSize, 4.0f);
}

// The companion server as the tile service family provides it, recording what it is told.
struct RecordingServer : Features::IFeatureServer {
    // Static, because the server is made by a factory and handed to the layer, so a test never
    // holds the instance. The list outlives a test and has to be cleared before it is used.
    static std::vector<std::set<int32_t>>& levels()
    {
        static std::vector<std::set<int32_t>> calls;
        return calls;
    }
    void setLevels(const std::set<int32_t>& l) override { levels().push_back(l); }
    void setCameraProjection(Orvex::IProjection*) override {}
    void setGeometryService(MapGeometry::IMapGeometryService*) override {}
};

// A plain function, so that its address can be given to the layer code as the factory.
std::unique_ptr<Features::IFeatureServer> makeRecordingServer()
{
    return std::unique_ptr<Features::IFeatureServer>(new RecordingServer());
}

TEST(FeatureServerCommands, FiltersMergeByLevelAndReachTheServer)
{
    // The factory is in place just while the layer is constructed, which is when the server is
    // made. Taking it away at once keeps the layers of other tests without a recording server.
    Features::setFeatureServerFactory(&makeRecordingServer);
    Layer l;
    Features::setFeatureServerFactory(nullptr);
    // Drops whatever was recorded during construction, so the count below begins with the first
    // command.
    RecordingServer::levels().clear();
    Json::Value results;
    using Names = std::vector<std::string>;

    EXPECT_TRUE(l.run("{\"addServerFilter\": {\"lod\": 12}}", results));
    // A filter without data types is kept as one empty name, so its level still has an entry in
    // the table.
    EXPECT_EQ(l.layer.serverFilters.at(12), Names{""});
    EXPECT_TRUE(l.run("{\"addServerFilter\": {\"lod\": 12, \"data-types\": [\"b\", \"a\"]}}", results));
    EXPECT_TRUE(l.run("{\"addServerFilter\": {\"lod\": 12, \"clear\": false, \"data-types\": \"c\"}}", results));
    // The second command replaced the empty name, as a filter clears its level unless told not to.
    // The third said "clear": false and so added to a and b. One name may come without a list, and
    // the names are kept sorted.
    EXPECT_EQ(l.layer.serverFilters.at(12), (Names{"a", "b", "c"}));
    EXPECT_TRUE(l.run("{\"addServerFilter\": {\"lod\": 3, \"data-types\": [\"x\", [1], {\"y\": 2}, 7]}}", results));
    // The number is taken as its text and sorts before x. The list and the object are refused with
    // a warning each, and the command still succeeds.
    EXPECT_EQ(l.layer.serverFilters.at(3), (Names{"7", "x"}));
    EXPECT_EQ(records(results, "warning").size(), 2u);
    // One call for each of the four accepted commands, each with the whole set of levels and not
    // just the one that changed.
    ASSERT_EQ(RecordingServer::levels().size(), 4u);
    EXPECT_EQ(RecordingServer::levels().back(), (std::set<int32_t>{3, 12}));

    // Levels the server's table cannot hold are refused like a missing level.
    for (const char* lod : {"-1", "29", "2147483647", "1e300", "\"5\"", "null"}) {
        EXPECT_FALSE(l.run(std::string("{\"addServerFilter\": {\"lod\": ") + lod + "}}", results)) << lod;
        EXPECT_EQ(records(results, "error").size(), 1u) << lod;
    }
    EXPECT_FALSE(l.run("{\"addServerFilter\": [1]}", results));
    EXPECT_EQ(l.layer.serverFilters.size(), 2u);
    // Refused commands must neither add a level to the table nor reach the server, so both counts
    // stand where they were.
    EXPECT_EQ(RecordingServer::levels().size(), 4u);
}

TEST(FeatureServerCommands, ConfigureServerNeedsItsThreeKeys)
{
    // Needed before the command, because the default projection is looked up among the registered
    // ones.
    Convertion::Projection::registerBuiltins(false, nullptr);
    Layer l;
    Json::Value results;
    EXPECT_TRUE(l.run("{\"configureServer\": {\"address\": \"http://127.0.0.1/f\", \"name\": \"sea\", \"query-type\": "
                      "\"wfs\", \"source-id\": 4, \"filters\": {\"lod\": 9}}}",
                      results));
    EXPECT_EQ(l.layer.queryType, FeatureLayer::kQueryWfs);
    EXPECT_EQ(l.layer.sourceId, 4);
    EXPECT_EQ(l.layer.getName(), "sea");
    EXPECT_NE(l.layer.serverProjection, nullptr) << "EPSG:4326 by default";
    // The filters given inside the configuration end up in the same table that addServerFilter
    // fills.
    EXPECT_EQ(l.layer.serverFilters.count(9), 1u);

    EXPECT_TRUE(l.run("{\"configureServer\": {\"address\": \"a\", \"name\": \"b\", \"query-type\": \"tms\"}}", results));
    EXPECT_EQ(l.layer.queryType, FeatureLayer::kQueryWfs) << "an unknown type keeps the previous one";

    // The query type is missing, so the command fails, but address and name have been taken over
    // by then, as the next two checks show.
    EXPECT_FALSE(l.run("{\"configureServer\": {\"address\": \"c\", \"name\": \"d\"}}", results));
    EXPECT_EQ(l.layer.serverAddress, "c");
    EXPECT_EQ(l.layer.getName(), "d");
    EXPECT_FALSE(l.run("{\"configureServer\": [1]}", results));
}

} // namespace
