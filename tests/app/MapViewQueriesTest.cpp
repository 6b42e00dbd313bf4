// The map view's camera questions, its handling of the composite's callbacks, and its icons
// and lines, over the recording engine.
#include "AppFixture.h"
#include "RecordingEngine.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationNames.h"
#include "map/GridalInterface.h"
#include "map/MapViewController.h"
#include "support/QtPrinters.h"

#include <json/json.h>

#include <cmath>

namespace {

using apptest::RecordingEngine;
using app::Coordinate;
using app::MapViewController;

// Drives a map view over a recording engine: a test sets the engine's answer, calls the view or
// feeds it a callback, and then compares the queries sent, the values returned and the changes in
// the shared app model. Queries are read from the engine's call list, and reading empties that
// list, so a check sees only what was sent since the one before; an answer stays in force until
// the next is set. The fixture builds the view on a new composite before a test body runs and
// discards the set-up queries. One test stands outside the fixture and compares the text of line
// queries with jsoncpp's own output.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    // newCharReader hands over a raw pointer that the caller must delete, hence the unique_ptr.
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    return value;
}

// The map view with its hooks noted.
class NotingMapView : public MapViewController {
public:
    using MapViewController::MapViewController;
    // Both hooks write to this one list, so a comparison checks their order as well as their
    // number.
    QStringList presses;

protected:
    void poiClicked(const QString& id, const QString& group, float, float) override { presses << id + " " + group; }
    void didPressOnEmptySpace() override { presses << "empty space"; }
};

// Tap and render callbacks leave no note, so comparing the whole list is not disturbed by them.
struct Responder : app::GridalViewDelegate {
    // The text is put in last, so a percent sign inside it is not taken for a place marker.
    void jsonCallback(int id, const QString& json) override { notes << QString("callback %1 %2").arg(id).arg(json); }
    void onTap(int, const QPointF&) override {}
    void mapViewControllerDidRender(MapViewController*) override {}
    void mapViewControllerDidFinishDrawRect(MapViewController*) override {}
    void mapViewControllerWillChangeZoom(MapViewController*) override { notes << "will zoom"; }
    void lodLevelChanged() override { notes << "level changed"; }
    QStringList notes;
};

class MapViewQueries : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        // The base comes first: makeView relies on its bundle and start().
        AppFixture::SetUp();
        makeView();
    }
    void TearDown() override
    {
        // The view goes while the interface and the base fixture it was built on are still up.
        view.reset();
        app::GridalInterface::reset();
        AppFixture::TearDown();
    }
    // A 320x480-point view on a new composite, at the fixture's scale.
    void makeView()
    {
        // On a second call in one test the old view is gone before start() runs again.
        view.reset();
        start();
        apptest::writeFile(bundle.filePath("map.json"), "{}");
        view = std::make_unique<NotingMapView>(nullptr);
        view->resize(320, 480);
        view->loadViewIfNeeded();
        ASSERT_TRUE(view->setComposite(bundle.filePath("map.json")));
        // Set only after the composite has loaded, so this responder gets no notes from loading.
        view->setResponder(&responder);
        // Set-up queries are dropped here; otherwise the first one() of a test would count them.
        engine.calls.clear();
    }
    // The queries sent since the last call, parsed, with the engine's stop flag as "stop".
    std::vector<Json::Value> sent()
    {
        std::vector<Json::Value> queries;
        // The space at the end matters: without it composite 1 would also match the calls of
        // composite 10.
        const QString prefix = QString("execute %1 ").arg(view->compositeID());
        for (const QString& call : engine.calls) {
            if (!call.startsWith(prefix))
                continue;
            const QString text = call.mid(prefix.size());
            const bool stop = text.endsWith(" (stop at first success)");
            // Takes the text before the stop marker, or the whole text when there is no marker.
            Json::Value query = parse(text.section(" (stop", 0, 0).toStdString());
            // Added only when the flag was given, so a plain comparison with the expected JSON
            // also proves that the flag was not set.
            if (stop)
                query["stop"] = true;
            queries.push_back(query);
        }
        // Calls that did not match the prefix are dropped here too.
        engine.calls.clear();
        return queries;
    }
    // The only query sent since the last call.
    Json::Value one()
    {
        const std::vector<Json::Value> queries = sent();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. With no query the caller gets a null value, whose lookups fail the comparison
        // instead of reading past the end.
        EXPECT_EQ(queries.size(), 1u);
        return queries.empty() ? Json::Value() : queries[0];
    }
    void answerWith(const std::string& answer, bool succeeds = true)
    {
        // Captured by copy, since the function is called long after the arguments are gone. A
        // refusal leaves the output text untouched.
        engine.onExecute = [answer, succeeds](const std::string&, std::string& out) {
            if (succeeds)
                out = answer;
            return succeeds;
        };
    }
    // The first view's composite is 0.
    void callback(const std::string& text, int composite = 0)
    {
        // Handed straight to the view, not through the engine; another composite number shows what
        // the view does with text that is not its own.
        view->jsonCallback(composite, QString::fromStdString(text));
    }

    RecordingEngine engine;
    Responder responder;
    // Declared after the responder it points to, so it is destroyed before it.
    std::unique_ptr<NotingMapView> view;
};

TEST_F(MapViewQueries, ScreenPointsAndPositionsConvertWithScaleAndFlippedHeight)
{
    // One answer holds both a position and a screen point, so it serves the conversions in both
    // directions.
    answerWith(R"({"latitude":59.5,"longitude":10.25,"x":40,"y":60})");
    const Coordinate c = view->coordinateForScreenPoint({10, 20});
    // At scale 2, x is 10 * 2 = 20 and y is (480 - 20) * 2 = 920, as the engine counts y from the
    // bottom. jsoncpp holds an integer and a real to be different, so 20.0 must not be written as
    // 20 here.
    EXPECT_EQ(one(), parse(R"({"executeOnLayer":{"id":-1,"stop-at-first-success":true,)"
                           R"("query":{"getPositionForScreenCoordinate":{"x":20.0,"y":920.0}}}})"));
    EXPECT_EQ(c.latitude, 59.5);
    EXPECT_EQ(c.longitude, 10.25);
    view->coordinateForScreenPoint({0, 480});
    EXPECT_EQ(one()["executeOnLayer"]["query"]["getPositionForScreenCoordinate"], parse(R"({"x":0.0,"y":0.0})"));
    // The way back only divides by the scale: 40 / 2 = 20 and 60 / 2 = 30. The height is not
    // flipped a second time.
    EXPECT_EQ(view->screenPointForCoordinate({59.5, 10.25}), QPointF(20, 30));
    EXPECT_EQ(one()["executeOnLayer"]["query"]["getScreenCoordinateForPosition"]["height"], 0.0);
    EXPECT_EQ(view->poiLocation("Longhold"), QPointF(20, 30));
    EXPECT_EQ(one()["executeOnLayer"]["query"]["getIconScreenCoordinate"],
              parse(R"({"id":)" + std::to_string(app::iconIdForText("Longhold")) + R"(,"flipy":true})"));

    // Failures: refused, not JSON, off the screen, not numbers.
    const struct {
        std::string answer;
        bool succeeds;
    } failures[] = {{"", false}, {"not json", true}, {R"({"x":-999,"y":100,"latitude":"n"})", true}, {"{}", true}};
    // In the third row x alone is the off-screen mark, yet the whole point must read (-999, -999)
    // and not keep the y of 100. Its latitude is text, so it fails as a position too.
    for (const auto& f : failures) {
        answerWith(f.answer, f.succeeds);
        EXPECT_FALSE(view->coordinateForScreenPoint({1, 1}).isValid()) << f.answer;
        EXPECT_FALSE(view->locationForScreenPoint({1, 1}).has_value()) << f.answer;
        EXPECT_EQ(view->screenCoordinatesForLocation(1, 2, 3), QPointF(-999, -999)) << f.answer;
        EXPECT_FALSE(view->getPositionForPoi("a", "PoiTypeNormal").has_value()) << f.answer;
    }
    // A failed box is the zero box; a failed rotation 0.
    const app::CoordinateBox box = view->boundingBox();
    // The last row's empty object is still the engine's answer here.
    EXPECT_EQ(box.northEast.latitude + box.northEast.longitude + box.southWest.latitude + box.southWest.longitude, 0);
    EXPECT_EQ(view->rotation(), 0);
}

TEST_F(MapViewQueries, CameraMovesSendOnlyWhatTheyMean)
{
    // In these rows a height or time of 0 is left out, and so are the levels -1 and 20. The zoom
    // notice is expected just where a level is sent.
    const struct {
        double height;
        int lod;
        int time;
        const char* parameters;
        bool zoomNotice;
    } cases[] = {
        {0, 20, 0, R"({"latitude":59.0,"longitude":10.0,"use-jump-animation":false})", false},
        {0, -1, 300, R"({"latitude":59.0,"longitude":10.0,"time":300.0,"use-jump-animation":false})", false},
        // Level 0, the whole world, is a level too.
        {0, 0, 300, R"({"latitude":59.0,"longitude":10.0,"lod":0.0,"time":300.0,"use-jump-animation":false})", true},
        {5, 14, 0, R"({"latitude":59.0,"longitude":10.0,"height":5.0,"lod":14.0,"use-jump-animation":false})", true},
    };
    // The engine's place after the move, as it answers "getPosition".
    answerWith(R"({"latitude":59.0,"longitude":10.0,"lod":14,"zoom":9.5})");
    app::AppModel& model = app::AppModel::getAppModel();
    for (const auto& c : cases) {
        responder.notes.clear();
        // The model is shared and outlives a row; without clearing it, a centre published by one
        // row would pass for the next row's.
        model.mapCenterLocation.set(std::nullopt);
        view->setPosition(59, 10, c.height, c.lod, c.time, true);
        const std::vector<Json::Value> queries = sent();
        ASSERT_FALSE(queries.empty());
        const std::string expected = std::string(R"({"id":-1,"query":{"setPosition":)") + c.parameters + "}}";
        // Only the first query is compared, since a jump is followed by a second one asking for
        // the position.
        EXPECT_EQ(queries[0]["executeOnLayer"], parse(expected)) << c.parameters;
        EXPECT_EQ(responder.notes.contains("will zoom"), c.zoomNotice) << c.parameters;
        // A jump is published at once (the engine reports it only after a frame); a glide
        // when the engine reports it.
        const bool jump = c.time == 0;
        EXPECT_EQ(queries.size(), jump ? 2u : 1u) << c.parameters;
        // The size is tested again because the EXPECT above does not stop the test, and queries[1]
        // would then be read out of range.
        if (jump && queries.size() == 2) {
            EXPECT_TRUE(queries[1]["executeOnLayer"]["query"].isMember("getPosition")) << c.parameters;
            ASSERT_TRUE(model.mapCenterLocation.get()) << c.parameters;
            EXPECT_EQ(model.mapCenterLocation.get()->latitude, 59.0);
            EXPECT_EQ(model.mapCenterLocation.get()->longitude, 10.0);
            // The level is the one in the engine's answer, not the one asked for: the first row
            // asks for 20 and still gets 14.
            EXPECT_EQ(model.mapZoomLevel, 14);
        } else {
            EXPECT_FALSE(model.mapCenterLocation.get()) << c.parameters;
        }
    }
    model.mapCenterLocation.set(std::nullopt);
    model.mapZoomLevel = 0;
    view->setDisplayBoundingBox(5, 11, 58, 89, 250, true);
    // The northern edge of 89 is cut to 84. The time is sent as an integer and the edges as reals,
    // which the comparison tells apart.
    EXPECT_EQ(one()["executeOnLayer"]["query"]["setDisplayBoundingBox"],
              parse(R"({"aabb-min-longitude":5.0,"aabb-max-longitude":11.0,"aabb-min-latitude":58.0,)"
                    R"("aabb-max-latitude":84.0,"time":250,"use-jump-animation":false})"));
    view->setRotation(30, 0.4);
    // The engine turns the other way, so 30 is sent as 360 - 30 = 330; the time of 0.4 arrives as
    // a whole 0.
    EXPECT_EQ(one()["executeOnLayer"]["query"]["setRotation"], parse(R"({"value":330.0,"time":0})"));
    // Reading turns the sign back: 330 gives 30 and -45 gives 45, while 0 stays 0 and does not
    // become 360.
    for (const auto& [engineValue, reads] : {std::pair{330.0, 30.0}, {-45.0, 45.0}, {0.0, 0.0}}) {
        answerWith(R"({"value":)" + std::to_string(engineValue) + "}");
        EXPECT_EQ(view->rotation(), reads) << engineValue;
    }
}

TEST_F(MapViewQueries, CallbacksReachTheResponderFirstAndMoveTheModel)
{
    // Another composite's text and text that does not parse: the responder only.
    callback(R"({"action":"noCollision"})", 3);
    callback("{not json");
    EXPECT_EQ(responder.notes, QStringList({"callback 3 {\"action\":\"noCollision\"}", "callback 0 {not json"}));
    // The same noCollision under the view's own composite is a press on empty space, so an empty
    // list shows that the composite number is checked.
    EXPECT_TRUE(view->presses.isEmpty());

    answerWith(R"({"latitude":60,"longitude":11})");
    const std::string camera = R"({"action":"cameraPositionChange","options":{"z":12,"latitude":59.9,)"
                               R"("longitude":10.7,"zoom":1.5,"rotation":30.7,"aabb-max-latitude":60,)"
                               R"("aabb-min-latitude":59,"aabb-max-longitude":11,"aabb-min-longitude":10}})";
    posts.clear();
    callback(camera);
    callback(camera);
    // The second report has the same level 12, so only the first one notes a change, though both
    // post that the map moved.
    EXPECT_EQ(responder.notes.filter("level changed").size(), 1);
    EXPECT_EQ(view->currentZoomLevel(), 12);
    EXPECT_EQ(posts, QStringList({app::kNotificationMapMoved, app::kNotificationMapMoved}));
    app::AppModel& model = app::AppModel::getAppModel();
    EXPECT_EQ(model.metersPerPixel.load(), 3.0) << "zoom times the content scale";
    EXPECT_EQ(model.mapZoomLevel.load(), 12);
    EXPECT_EQ(model.mapCenterLocation.get()->latitude, 59.9);
    EXPECT_EQ(model.topLeftLocation.get()->latitude, 60);
    // The fraction of 30.7 is dropped and, unlike in rotation(), the direction is not turned.
    EXPECT_EQ(view->mapRotation(), 30);
    EXPECT_EQ(view->bbox().northEast.longitude, 11);
    // The corners are asked 50 points inside the view.
    std::vector<Json::Value> corners;
    for (const Json::Value& q : sent())
        corners.push_back(q["executeOnLayer"]["query"]["getPositionForScreenCoordinate"]);
    // Two reports with two corners each.
    ASSERT_EQ(corners.size(), 4u);
    // The top left corner at scale 2: 50 * 2 = 100 and (480 - 50) * 2 = 860.
    EXPECT_EQ(corners[0], parse(R"({"x":100.0,"y":860.0})"));
    // The bottom right corner: (320 - 50) * 2 = 540 and 50 * 2 = 100.
    EXPECT_EQ(corners[1], parse(R"({"x":540.0,"y":100.0})"));

    // A cluster at level 12 zooms to 14 over 500 ms and is no press.
    view->setLastTapPoint({5, 5});
    callback(R"({"action":"poiClicked","layer-id":7,"options":{"data":"c1","group":"PoiTypePlace",)"
             R"("latitude":59.5,"longitude":10.5,"cluster":true}})");
    // one() also proves that this timed move does not ask for the position afterwards, as a jump
    // would.
    const Json::Value zoom = one()["executeOnLayer"]["query"]["setPosition"];
    EXPECT_EQ(zoom["lod"], 14.0);
    EXPECT_EQ(zoom["time"], 500.0);
    EXPECT_TRUE(view->presses.isEmpty());
    EXPECT_EQ(view->lastTapPoint(), QPointF(-1, -1));

    // Presses: a ship on layer 10 is not the base view's; one without data is ignored.
    callback(R"({"action":"poiClicked","layer-id":10,"options":{"data":"s","group":"AISShips"}})");
    callback(R"({"action":"poiClicked","layer-id":7,"options":{"group":"PoiTypePlace"}})");
    callback(R"({"action":"poiClicked","layer-id":7,"options":{"data":"p1","group":"PoiTypePlace"}})");
    // The cluster press has already cleared the point, so it is set again to show that a press on
    // empty space clears it as well.
    view->setLastTapPoint({5, 5});
    callback(R"({"action":"noCollision"})");
    EXPECT_EQ(view->presses, QStringList({"p1 PoiTypePlace", "empty space"}));
    EXPECT_EQ(view->lastTapPoint(), QPointF(-1, -1));
}

TEST_F(MapViewQueries, IconsGoToTheirGroupsLayerWithTheHashedId)
{
    // FNV-1a of "a", as a signed integer.
    EXPECT_EQ(app::iconIdForText("a"), static_cast<int>(0xe40c292cu));
    view->addPoiToCoordinate({59, 10}, "PoiTypeSeparator", "x");
    const Json::Value first = one();
    EXPECT_EQ(first["executeOnLayer"]["id"], 6);
    EXPECT_FALSE(first["executeOnLayer"]["query"]["addIcon"].isMember("state"));
    EXPECT_EQ(first["executeOnLayer"]["query"]["addIcon"]["data"], "x");
    // State 0 is a real state and must be sent; only a call without a state leaves the key out.
    view->addPoiToCoordinate({59, 10}, "PoiTypeCompany", "x", 0);
    const Json::Value second = one();
    EXPECT_EQ(second["executeOnLayer"]["id"], 7);
    EXPECT_EQ(second["executeOnLayer"]["query"]["addIcon"]["state"], 0);
    // The id comes from the text alone: "x" has the same id in both groups, though they lie on
    // different layers.
    EXPECT_EQ(second["executeOnLayer"]["query"]["addIcon"]["id"], first["executeOnLayer"]["query"]["addIcon"]["id"]);
    EXPECT_EQ(MapViewController::layerForPOIGroup("NoSuchGroup"), 7);

    // Text icons: lists of one length only; sizes scaled; colours by group and map type.
    view->addTextPoiToCoordinate({59, 10}, "PoiTypeNavPoint", "n1", {"1", "2"}, {"hcenter,vcenter"}, {18, 18});
    // Two texts with one alignment and two sizes: nothing at all is sent.
    EXPECT_TRUE(sent().empty());
    for (const int type : {1, 2, 3, 4}) {
        view->setMapType(type);
        // Drops whatever the change of map type sent, so that one() below counts the icon's query
        // alone.
        sent();
        for (const char* group : {"PoiTypeNavPoint", "PoiTypeSeparator"}) {
            view->addTextPoiToCoordinate({59, 10}, group, "t", {"1"}, {"hcenter,vcenter"}, {18});
            const Json::Value text = one()["executeOnLayer"]["query"]["addIcon"]["texts"][0u];
            // Navigation points are white on all four types; separators are white on 2 and 4 and
            // dark grey on 1 and 3.
            const bool white = QString(group) == "PoiTypeNavPoint" || type == 2 || type == 4;
            EXPECT_EQ(text["text-r"].asDouble(), white ? 1.0 : 0.33) << group << type;
            EXPECT_EQ(text["text-size"], 36);
        }
    }
    view->rotatePoiGroup("PoiTypeGPS", 90, true);
    EXPECT_EQ(one()["executeOnLayer"]["query"]["setObjectParameters"], parse(R"({"group":"PoiTypeGPS","id":)" +
        std::to_string(app::iconIdForText("PoiTypeGPS")) + R"(,"rotation":270,"time":900})"));
    view->rotatePoiGroup("PoiTypeGPS", 0, false);
    // An angle of 0 is sent as 360 - 0 = 360, not brought back to 0; 90 above became 270.
    EXPECT_EQ(one()["executeOnLayer"]["query"]["setObjectParameters"]["rotation"], 360);
    // With no id text the group's name serves in its place, and with no location the coordinates
    // go out as zero.
    view->movePoi("PoiTypeGPS", QString(), std::nullopt, false);
    const Json::Value moved = one()["executeOnLayer"];
    EXPECT_EQ(moved["id"], 6) << "the layer of the id text as group";
    EXPECT_EQ(moved["query"]["setObjectParameters"]["group"], "PoiTypeGPS");
    EXPECT_EQ(moved["query"]["setObjectParameters"]["latitude"], 0.0);

    // Lines: points at height 10; an empty list sends no points.
    platform::LocationFix fix;
    fix.latitude = 59;
    fix.longitude = 10;
    view->addVector(201, {fix, std::nullopt});
    // Longitude is x and latitude is y. A missing fix is sent as a point at 0, 0 and is not
    // skipped, so the number of points stays that of the list.
    EXPECT_EQ(one(), parse(R"({"executeOnLayer":{"query":{"addPoints":{"id":201,"points":[{"x":10.0,"y":59.0,"z":10},)"
                           R"({"x":0.0,"y":0.0,"z":10}]}}}})"));
    view->addVector(202, {});
    EXPECT_EQ(one(), parse(R"({"executeOnLayer":{"query":{"addPoints":{"id":202}}}})"));
}

// The line's text is written by hand for speed: it must stay byte for byte what jsoncpp writes
// for the same tree, for numbers of every form (the engine and the host's own logs read it).
TEST(MapViewLineText, AddPointsTextIsWhatJsoncppWritesForTheSameTree)
{
    // Whole numbers, negative zero, fractions that need all their digits, exponents both ways, the
    // smallest and largest doubles, and the values that JSON has no number for.
    const double numbers[] = {10.0, -0.0, 0.1, 59.123456789012345, -179.99999999999997, 1e-7, 123456789012345678.0,
                              1e21, 5e-324, 1.7976931348623157e308, std::nan(""), HUGE_VAL, -HUGE_VAL};
    // The missing location comes first and has no counterpart in fixes, so the two lists are one
    // element apart.
    std::vector<app::Location> locations = {std::nullopt};
    std::vector<platform::LocationFix> fixes;
    Json::Value points(Json::arrayValue);
    for (const double x : numbers) {
        platform::LocationFix fix;
        fix.longitude = x;
        // Gives y other digits and the opposite sign: 10 becomes -3.33..., so one row tries two
        // forms.
        fix.latitude = -x / 3;
        locations.push_back(fix);
        fixes.push_back(fix);
    }
    for (const auto& location : locations) {
        Json::Value point(Json::objectValue);
        point["x"] = location ? location->longitude : 0.0;
        point["y"] = location ? location->latitude : 0.0;
        point["z"] = 10;
        points.append(point);
    }
    // A null list leaves the "points" key out, which differs from writing an empty array.
    const auto written = [](int id, const Json::Value* list) {
        Json::Value line(Json::objectValue);
        line["id"] = id;
        if (list)
            line["points"] = *list;
        Json::Value query(Json::objectValue);
        query["executeOnLayer"]["query"]["addPoints"] = line;
        Json::StreamWriterBuilder compact;
        // An empty indentation makes jsoncpp write everything on one line without spaces. It
        // writes keys in name order, so the handwritten text must put "id" before "points".
        compact["indentation"] = "";
        return Json::writeString(compact, query);
    };
    // Strings are compared, not parsed values, so key order and each digit count.
    EXPECT_EQ(written(201, &points), app::addPointsQuery(201, locations));
    Json::Value fixPoints(Json::arrayValue);
    // Starts at 1 to pass over the missing location, which a list of plain fixes cannot hold.
    for (Json::ArrayIndex k = 1; k < points.size(); ++k)
        fixPoints.append(points[k]);
    EXPECT_EQ(written(-7, &fixPoints), app::addPointsQuery(-7, fixes));
    EXPECT_EQ(written(202, nullptr), app::addPointsQuery(202, std::vector<app::Location>{}));
    EXPECT_EQ(written(202, nullptr), app::addPointsQuery(202, std::vector<platform::LocationFix>{}));
}

TEST_F(MapViewQueries, TextSizesFollowTheScreenScale)
{
    // Must be set before makeView, which replaces the view that SetUp built at the fixture's usual
    // scale.
    scale = 3;
    makeView();
    view->addTextPoiToCoordinate({59, 10}, "PoiTypeNavPoint", "t", {"1"}, {"hcenter,vcenter"}, {18});
    // 18 * 3 = 54. sent() asks the view for its composite number, so it also finds the queries of
    // this second view.
    EXPECT_EQ(one()["executeOnLayer"]["query"]["addIcon"]["texts"][0u]["text-size"], 54);
}

} // namespace
