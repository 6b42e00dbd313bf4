// AIS ships on the map: the icon commands of a drawing, the polled area following the
// camera, the order of drawings against switching off, the poll announcements, and the AIS
// button; over the recording engine and a loopback AIS server on the manual clock.
#include "AppFixture.h"
#include "foundation/SettingsManager.h"
#include "RecordingEngine.h"
#include "boating/AISButton.h"
#include "boating/MapViewControllerWithAIS.h"
#include "foundation/NotificationManager.h"
#include "map/GridalInterface.h"
#include "look/Talvo.h"
#include "map/MercatorHelpers.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "utils/Utils.h"

#include <QTest>
#include <QUrlQuery>

#include <json/json.h>

#include <cmath>
#include <map>

namespace {

using app::AISShip;
using app::MapViewControllerWithAIS;
using apptest::RecordingEngine;
using testsupport::LoopbackHttpServer;

Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
    return value;
}

const double kNow = platform::Scheduler::kManualStartDate;

// A ship as the service reports it, then given its speed (m/s) and course.
AISShip ship(int mmsi, int status, double speed, double course = 0, int type = 37,
             std::optional<double> timestamp = kNow)
{
    Json::Value feature = parse(R"({"type":"Feature","geometry":{"type":"Point","coordinates":[10.75,59.9]},)"
                                R"("properties":{}})");
    feature["properties"]["mmsi"] = mmsi;
    feature["properties"]["navStatusCode"] = status;
    feature["properties"]["shipTypeCode"] = type;
    auto made = AISShip::fromFeature(feature);
    EXPECT_TRUE(made.has_value());
    made->location.speed = speed;
    made->location.course = course;
    made->location.timestamp = timestamp;
    return *made;
}

// A feature collection of ships at the given positions, reported at the manual clock's start.
std::string collection(const std::vector<std::tuple<int, double, double>>& ships)
{
    std::string body = R"({"type":"FeatureCollection","features":[)";
    for (const auto& [mmsi, latitude, longitude] : ships) {
        if (body.back() != '[')
            body += ',';
        body += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" + std::to_string(longitude) + "," +
                std::to_string(latitude) + R"(]},"properties":{"mmsi":)" + std::to_string(mmsi) +
                R"(,"sog":0,"navStatusCode":5,"time":"2025-06-01T00:00:00.000Z"}})";
    }
    return body + "]}";
}

LoopbackHttpServer::Reply geoJson(const std::string& body, int status = 200)
{
    LoopbackHttpServer::Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
}

// ---- The commands of one drawing

// The polled area holds the view or not, either of them across the 180 degree meridian.
TEST(AISPolledArea, HoldsTheViewOnEitherSideOfTheMeridian)
{
    const app::AISBoundingBox oslo{{59.5, 10.25}, {60, 11}}, fiji{{-17.5, 178.5}, {-16, -179.25}},
        world{{-80, -180}, {80, 180}};
    const struct {
        const char* name;
        app::AISBoundingBox area;
        app::CoordinateBox view;
        bool covers;
    } cases[] = {
        {"inside", oslo, {{59.6, 10.5}, {59.9, 10.9}}, true},
        {"west of it", oslo, {{59.6, 10.1}, {59.9, 10.9}}, false},
        {"north of it", oslo, {{59.6, 10.5}, {60.1, 10.9}}, false},
        {"across, inside", fiji, {{-17, 179.5}, {-16.5, -179.5}}, true},
        {"across, east half only", fiji, {{-17, -179.9}, {-16.5, -179.5}}, true},
        {"across, reaching past its east edge", fiji, {{-17, 179.5}, {-16.5, -179}}, false},
        {"across, the other side of the world", fiji, {{-17, -1}, {-16.5, 1}}, false},
        {"a view across, an area that is not", oslo, {{59.6, 179.5}, {59.9, -179.5}}, false},
        {"the whole world", world, {{-17, 179.5}, {-16.5, -179.5}}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::polledAreaCovers(c.area, c.view), c.covers) << c.name;
}

TEST(AISDrawing, SpritesRotationsAndGlidingCopiesFollowStatusSpeedAndType)
{
    const struct {
        const char* name;
        AISShip ship;
        int state;
        double rotation;
        bool glides;
    } cases[] = {
        {"moored, reporting 3 m/s: stays at its report", ship(257000001, 5, 3, 45), 16, 0, false},
        {"under way at speed 0, course 90", ship(257000002, 0, 0, 90), 17, 270, false},
        {"not defined at 0.1 m/s", ship(257000003, 15, 0.1, 10), 16, 0, true},
        {"not defined at 0.2 m/s", ship(257000004, 15, 0.2, 10), 17, 350, true},
        {"aground", ship(257000005, 6, 0, 10), 16, 0, false},
        {"at anchor", ship(257000006, 1, 0, 10), 16, 0, false},
        {"tug lying still", ship(257000007, 5, 0, 0, 52), 6, 0, false},
        {"tug under way", ship(257000008, 0, 2, 180, 52), 7, 180, true},
        {"passenger ship", ship(257000009, 5, 0, 0, 60), 24, 0, false},
        {"passenger ship under way", ship(257000010, 0, 1, 0, 60), 25, 360, true},
        {"no type", ship(257000011, 5, 0, 0, 0), 0, 0, false},
        {"no type under way", ship(257000012, 0, 1, 0, 0), 1, 360, true},
        {"wing in ground", ship(257000013, 5, 0, 0, 29), 2, 0, false},
        {"dredger", ship(257000014, 5, 0, 0, 33), 8, 0, false},
        {"law enforcement", ship(257000015, 5, 0, 0, 55), 22, 0, false},
        {"tanker", ship(257000016, 5, 0, 0, 84), 28, 0, false},
        {"other type", ship(257000017, 5, 0, 0, 95), 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto commands = MapViewControllerWithAIS::commandsForShips({c.ship}, kNow, true);
        ASSERT_EQ(commands.icons.size(), 1u);
        const Json::Value icons = parse(commands.icons[0])["executeOnLayer"]["query"]["addIcons"];
        ASSERT_EQ(commands.gliding.size(), 1u);
        const Json::Value glides = parse(commands.gliding[0])["executeOnLayer"]["query"]["addIcons"];
        ASSERT_EQ(icons.size(), 1u);
        EXPECT_EQ(icons[0]["state"].asInt(), c.state);
        EXPECT_DOUBLE_EQ(icons[0]["rotation"].asDouble(), c.rotation);
        ASSERT_EQ(glides.size(), c.glides ? 1u : 0u);
        if (c.glides) {
            EXPECT_EQ(glides[0]["state"].asInt(), c.state);
            EXPECT_DOUBLE_EQ(glides[0]["rotation"].asDouble(), c.rotation);
        }
    }
}

TEST(AISDrawing, CommandsCarryEveryShipDeadReckonedToNowAndThirtySecondsOn)
{
    // Under way east at 10 m/s, reported a minute ago; a moored one; one without a report
    // time; one reported nine minutes ago (a kept ship) heading north at 5 m/s; one reported
    // three hours ago, long gone quiet.
    const AISShip moving = ship(257000001, 0, 10, 90, 37, kNow - 60);
    const AISShip moored = ship(219000002, 5, 0, 0, 52);
    const AISShip timeless = ship(265000003, 0, 4, 180, 37, std::nullopt);
    const AISShip kept = ship(209000004, 0, 5, 0, 60, kNow - 9 * 60);
    const AISShip quiet = ship(209000005, 0, 5, 0, 60, kNow - 3 * 3600);
    const auto commands =
        MapViewControllerWithAIS::commandsForShips({moving, moored, timeless, kept, quiet}, kNow, true);

    auto reckoned = [](const AISShip& s, double from, double to) {
        app::Fix fix;
        fix.latitude = s.location.latitude;
        fix.longitude = s.location.longitude;
        fix.course = s.location.course;
        fix.speed = s.location.speed;
        fix.timestamp = from;
        return app::estimatedLocationAtTimestamp(fix, to);
    };
    auto icon = [](const char* mmsi, const app::Fix& at, int state, double rotation) {
        Json::Value v(Json::objectValue);
        v["group"] = "AISShips";
        v["latitude"] = at.latitude;
        v["longitude"] = at.longitude;
        v["id"] = QString(mmsi).toInt();
        v["data"] = mmsi;
        v["state"] = state;
        v["time"] = 0;
        v["rotation"] = rotation;
        return v;
    };
    auto glide = [&](const char* mmsi, const app::Fix& at, int state, double rotation) {
        Json::Value v = icon(mmsi, at, state, rotation);
        v["time"] = 30000;
        v["linear-animation"] = true;
        return v;
    };
    app::Fix mooredAt;
    mooredAt.latitude = 59.9;
    mooredAt.longitude = 10.75;
    Json::Value icons(Json::arrayValue), glides(Json::arrayValue);
    icons.append(icon("257000001", reckoned(moving, kNow - 60, kNow), 17, 270));
    icons.append(icon("219000002", mooredAt, 6, 0));
    // Without a report time: where it was reported, gliding 30 s from there.
    icons.append(icon("265000003", mooredAt, 17, 180));
    // The report older than the service's limit is drawn stale (the faded row of states) and
    // keeps still where it is reckoned to; the three-hour-old one is not drawn.
    icons.append(icon("209000004", reckoned(kept, kNow - 9 * 60, kNow), 25 + 30, 360));
    glides.append(glide("257000001", reckoned(moving, kNow - 60, kNow + 30), 17, 270));
    glides.append(glide("265000003", reckoned(timeless, kNow, kNow + 30), 17, 180));

    Json::Value first, second;
    first["executeOnLayer"]["id"] = 10;
    first["executeOnLayer"]["query"]["addIcons"] = icons;
    second["executeOnLayer"]["id"] = 10;
    second["executeOnLayer"]["query"]["addIcons"] = glides;
    ASSERT_EQ(commands.icons.size(), 1u);
    EXPECT_EQ(parse(commands.icons[0]), first) << commands.icons[0];
    ASSERT_EQ(commands.gliding.size(), 1u);
    EXPECT_EQ(parse(commands.gliding[0]), second) << commands.gliding[0];
    EXPECT_NEAR(parse(commands.icons[0])["executeOnLayer"]["query"]["addIcons"][0]["longitude"].asDouble(),
                10.75 + 600 / (6371000 * std::cos(59.9 * M_PI / 180)) * 180 / M_PI, 1e-6);
    // The ships drawn, whose absence from the next drawing removes them; the one long quiet is not.
    EXPECT_EQ(commands.ids, std::vector<int>({257000001, 219000002, 265000003, 209000004}));
    EXPECT_TRUE(commands.removeNotUpdated);
    // Compact texts, the wrapper exactly as given.
    EXPECT_EQ(commands.icons[0].find_first_of(" \n"), std::string::npos);

    // Without moving ships, and without removal: the glide command still goes, empty.
    const auto still = MapViewControllerWithAIS::commandsForShips({moored}, kNow, false);
    ASSERT_EQ(still.icons.size(), 1u);
    EXPECT_TRUE(parse(still.icons[0])["executeOnLayer"]["query"].isMember("addIcons"));
    EXPECT_FALSE(still.removeNotUpdated);
    EXPECT_EQ(still.gliding, std::vector<std::string>{R"({"executeOnLayer":{"id":10,"query":{"addIcons":[]}}})"});
    // No ship at all: one empty part, so a drawing that removes every ship still goes.
    const auto none = MapViewControllerWithAIS::commandsForShips({quiet}, kNow, true);
    EXPECT_EQ(none.icons, std::vector<std::string>{R"({"executeOnLayer":{"id":10,"query":{"addIcons":[]}}})"});
    EXPECT_TRUE(none.ids.empty());

    // Many ships under way: their icons and their glides in parts the engine takes a turn each,
    // every ship once, in order.
    std::vector<AISShip> fleet;
    for (int i = 0; i < 1234; ++i)
        fleet.push_back(ship(257100000 + i, 0, 5, 90, 37, kNow - 10));
    const auto many = MapViewControllerWithAIS::commandsForShips(fleet, kNow, true);
    ASSERT_EQ(many.icons.size(), 5u);
    ASSERT_EQ(many.gliding.size(), 3u);
    for (const auto& [parts, most] : {std::pair(&many.icons, MapViewControllerWithAIS::kShipsAPart),
                                      std::pair(&many.gliding, MapViewControllerWithAIS::kGlidesAPart)}) {
        std::vector<int> listed;
        for (const std::string& part : *parts) {
            const Json::Value list = parse(part)["executeOnLayer"]["query"]["addIcons"];
            EXPECT_LE(list.size(), most);
            for (const Json::Value& g : list)
                listed.push_back(g["id"].asInt());
        }
        ASSERT_EQ(listed.size(), fleet.size());
        for (size_t i = 0; i < fleet.size(); ++i)
            EXPECT_EQ(listed[i], 257100000 + int(i));
    }
    EXPECT_EQ(many.ids.size(), fleet.size());
}

// The service answers moving ships reported within 5 minutes and still ones within 15: each
// kind is stale past its own limit and gone past twice that.
TEST(AISDrawing, ReportsAgeToStaleThenGoneEachAtItsOwnLimit)
{
    const double moving = 5 * 60, still = 15 * 60;
    const struct {
        const char* name;
        double speed;
        double age;
        bool stale;
        bool drawn;
    } cases[] = {
        {"moving, just inside its limit", 2, moving - 1, false, true},
        {"moving, just past its limit", 2, moving + 1, true, true},
        {"moving, just inside twice its limit", 2, 2 * moving - 1, true, true},
        {"moving, just past twice its limit", 2, 2 * moving + 1, true, false},
        {"still, past the moving limit", 0, moving + 1, false, true},
        {"still, just inside its limit", 0, still - 1, false, true},
        {"still, just past its limit", 0, still + 1, true, true},
        {"still, past twice the moving limit", 0, 2 * moving + 1, false, true},
        {"still, just inside twice its limit", 0, 2 * still - 1, true, true},
        {"still, just past twice its limit", 0, 2 * still + 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AISShip s = ship(257000001, 0, c.speed, 90, 37, kNow - c.age);
        EXPECT_EQ(MapViewControllerWithAIS::isStaleShip(s, kNow), c.stale);
        const Json::Value icons = parse(MapViewControllerWithAIS::commandsForShips({s}, kNow, true).icons[0])
            ["executeOnLayer"]["query"]["addIcons"];
        ASSERT_EQ(icons.size(), c.drawn ? 1u : 0u);
        if (c.drawn) {
            EXPECT_EQ(icons[0]["state"].asInt() >= 30, c.stale);
        }
    }
}

TEST(AISDrawing, AreaScaleGrowsWithTheZoomLevel)
{
    const std::pair<int, float> cases[] = {{20, 2.0f}, {16, 2.0f}, {15, 1.5f}, {14, 1.5f},
                                           {13, 1.2f}, {12, 1.05f}, {3, 1.05f}, {0, 1.05f}};
    for (const auto& [zoom, scale] : cases)
        EXPECT_EQ(MapViewControllerWithAIS::bboxScaleForZoom(zoom), scale) << zoom;
}

// ---- The layer on a map view

class AISMap : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        AppFixture::SetUp();
        setBundle("2.1", "production",
                  QVariantMap{{"AISServiceBaseURL", QString::fromStdString(server.url("/ais/"))},
                              {"AISServiceAPIKey", "12345678-aaaa-bbbb-cccc-1234567890ab"}});
        start();
        apptest::writeFile(bundle.filePath("map.json"), "{}");
        server.setReply("/ais/sql", geoJson(collection({{257000001, 59.9, 10.75}, {265000002, 59.91, 10.76}})));
        view = std::make_unique<MapViewControllerWithAIS>(nullptr);
        view->resize(320, 480);
        view->loadViewIfNeeded();
        view->show();
        ASSERT_TRUE(view->setComposite(bundle.filePath("map.json")));
        platform->notifications().addObserver(this, app::kNotificationAISUpdate, [this](const platform::Notification& n) {
            updates.push_back(*n.userInfo);
            EXPECT_EQ(n.object.value<QObject*>(), view.get());
        });
        camera(12, {59.85, 10.7}, {59.95, 10.8});
        engine.calls.clear();
    }
    void TearDown() override
    {
        view.reset();
        server.stop();
        app::GridalInterface::reset();
        AppFixture::TearDown();
    }
    void camera(int zoom, app::Coordinate sw, app::Coordinate ne)
    {
        view->jsonCallback(0, QString(R"({"action":"cameraPositionChange","options":{"z":%1,)"
                                      R"("aabb-min-latitude":%2,"aabb-min-longitude":%3,)"
                                      R"("aabb-max-latitude":%4,"aabb-max-longitude":%5}})")
                                  .arg(zoom)
                                  .arg(sw.latitude)
                                  .arg(sw.longitude)
                                  .arg(ne.latitude)
                                  .arg(ne.longitude));
    }
    void switchAIS(bool on)
    {
        app::NotificationManager::getInstance().notifyListeners(app::kNotificationAISSwitched, {},
                                                               QVariantMap{{"isOn", on}});
    }
    // Waits for the poll announcements, then for their drawings to reach the engine.
    void waitForUpdates(std::size_t count)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return updates.size() >= count; }, 20000)) << updates.size();
        settle();
    }
    void settle()
    {
        view->AISOperationQueue().waitUntilAllOperationsAreFinished();
        platform->scheduler().runPending();
    }
    bool polling() const
    {
        const auto task = view->aisManager() ? view->aisManager()->task().lock() : nullptr;
        return task && task->isRunning();
    }
    // The AIS layer's commands since the last call: "name mmsi,mmsi" or "name".
    QStringList sent()
    {
        QStringList texts;
        for (const QString& call : engine.calls) {
            if (!call.startsWith("execute 0 "))
                continue;
            const Json::Value query = parse(call.mid(10).section(" (stop", 0, 0).toStdString());
            const Json::Value& onLayer = query["executeOnLayer"];
            if (onLayer["id"].asInt() != 10)
                continue;
            const std::string name = onLayer["query"].getMemberNames().front();
            QStringList ids;
            for (const Json::Value& icon : onLayer["query"][name])
                if (icon.isObject())
                    ids << QString::fromStdString(icon["data"].asString());
            // A removal by id lists the ids removed.
            if (onLayer["query"][name].isObject())
                for (const Json::Value& id : onLayer["query"][name]["ids"])
                    ids << QString::number(id.asInt());
            texts << (QString::fromStdString(name) + " " + ids.join(',')).trimmed();
        }
        engine.calls.clear();
        return texts;
    }

    RecordingEngine engine;
    LoopbackHttpServer server;
    std::unique_ptr<MapViewControllerWithAIS> view;
    std::vector<QVariantMap> updates;
};

TEST_F(AISMap, SwitchingOnPollsTheScaledViewAndDrawsEveryAnswerUntilSwitchedOff)
{
    EXPECT_FALSE(view->isAISOn());
    switchAIS(true);
    ASSERT_TRUE(view->isAISOn());
    const app::CoordinateBox area = app::mercatorScaledRegion(view->bbox(), 1.05f, 1.05f);
    EXPECT_DOUBLE_EQ(view->aisManager()->bbox.sw.latitude, area.southWest.latitude);
    EXPECT_DOUBLE_EQ(view->aisManager()->bbox.ne.longitude, area.northEast.longitude);
    EXPECT_EQ(view->aisManager()->zoom, 12.0f);
    waitForUpdates(1);
    EXPECT_EQ(sent(), QStringList({"addIcons 257000001,265000002", "addIcons"}));
    EXPECT_EQ(updates.back(), QVariantMap({{"interval", 20.0}}));

    // The next poll, 20 s on, answers fewer ships: the rest are removed first, by id.
    server.setReply("/ais/sql", geoJson(collection({{265000002, 59.91, 10.76}})));
    platform->scheduler().advance(20000);
    waitForUpdates(2);
    EXPECT_EQ(sent(), QStringList({"removeIcons 257000001", "addIcons 265000002", "addIcons"}));

    // A failed poll keeps the icons, drawn stale and still, and tells the error and the longer wait.
    server.setReply("/ais/sql", geoJson("oops", 500));
    platform->scheduler().advance(20000);
    waitForUpdates(3);
    const auto states = [&] {
        std::vector<int> list;
        for (const QString& call : engine.calls) {
            if (!call.startsWith("execute 0 "))
                continue;
            const Json::Value query = parse(call.mid(10).section(" (stop", 0, 0).toStdString());
            for (const Json::Value& icon : query["executeOnLayer"]["query"]["addIcons"])
                if (icon["time"].asInt() == 0)
                    list.push_back(icon["state"].asInt());
        }
        return list;
    };
    EXPECT_EQ(states(), std::vector<int>({0 + 30}));
    EXPECT_EQ(sent(), QStringList({"addIcons 265000002", "addIcons"}));
    // With the age of the ships still shown: fetched 20 s before.
    EXPECT_EQ(updates.back(), QVariantMap({{"error", QVariantMap{{"domain", "AISManagerErrorDomain"}, {"code", 0}}},
                                           {"interval", 40.0},
                                           {"age", 20.0}}));

    // The service answers again: its ships are fresh, those it no longer reports are gone.
    server.setReply("/ais/sql", geoJson(collection({{257000001, 59.9, 10.75}})));
    platform->scheduler().advance(40000);
    waitForUpdates(4);
    EXPECT_EQ(states(), std::vector<int>({0}));
    EXPECT_EQ(sent(), QStringList({"removeIcons 265000002", "addIcons 257000001", "addIcons"}));

    switchAIS(false);
    EXPECT_FALSE(view->isAISOn());
    EXPECT_EQ(sent(), QStringList({"removeIcons"}));
    platform->scheduler().advance(60000);
    EXPECT_FALSE(polling());
    EXPECT_EQ(updates.size(), 4u);
}

// While the service keeps failing, the ships last answered stay, drawn stale, until their
// reports are twice as old as the service would answer: then every icon goes.
TEST_F(AISMap, ShipsGoneQuietAreRemovedWhileTheServiceFails)
{
    switchAIS(true);
    waitForUpdates(1);
    EXPECT_EQ(sent(), QStringList({"addIcons 257000001,265000002", "addIcons"}));
    server.setReply("/ais/sql", geoJson("oops", 500));
    QStringList last, removals;
    double elapsed = 0;
    for (std::size_t poll = 2; elapsed <= 2 * MapViewControllerWithAIS::kStillReportLimitSeconds + 40; ++poll) {
        const double wait = updates.back().value("interval").toDouble();
        platform->scheduler().advance(static_cast<std::int64_t>(wait * 1000));
        elapsed += wait;
        waitForUpdates(poll);
        last = sent();
        removals += last.filter("removeIcons");
        ASSERT_TRUE(updates.back().contains("error"));
        // Both moored ships: still shown up to twice the still limit, gone after it.
        const bool shown = elapsed <= 2 * MapViewControllerWithAIS::kStillReportLimitSeconds;
        EXPECT_EQ(last.filter("addIcons 257000001,265000002").size(), shown ? 1 : 0) << elapsed << " s after the report";
        EXPECT_EQ(removals.size(), shown ? 0 : 1) << elapsed << " s after the report";
    }
    EXPECT_EQ(removals, QStringList({"removeIcons 257000001,265000002"}));
}

// Where a report puts a ship after the given seconds: the great-circle destination from the
// reported point along the course, on a sphere of the mean earth radius.
std::pair<double, double> destination(double latitude, double longitude, double courseDegrees, double metres)
{
    const double r = 6371000.0, d = metres / r, theta = courseDegrees * M_PI / 180;
    const double phi1 = latitude * M_PI / 180, lambda1 = longitude * M_PI / 180;
    const double phi2 = std::asin(std::sin(phi1) * std::cos(d) + std::cos(phi1) * std::sin(d) * std::cos(theta));
    const double lambda2 =
        lambda1 + std::atan2(std::sin(theta) * std::sin(d) * std::cos(phi1), std::cos(d) - std::sin(phi1) * std::sin(phi2));
    return {phi2 * 180 / M_PI, lambda2 * 180 / M_PI};
}

TEST_F(AISMap, NotAvailableCodesAndShipsAtRestStayWhereTheyReported)
{
    // Every report is four minutes old (within the service's limit), at 59.9 N 10.75 E, course 90 and 10 kn unless a case
    // gives its own value; "glides" is whether the ship is carried on along its course.
    struct Case {
        const char* name;
        std::string mmsi;
        std::string extra; // more properties, replacing the defaults
        std::string coordinates = "[10.75,59.9]";
        bool drawn = true;
        bool glides = true;
        double rotation = 270;
    };
    std::vector<Case> cases = {
        {"speed not available", "257000100", R"("sog":102.3)", "[10.75,59.9]", true, false, 270},
        {"speed beyond any ship", "257000101", R"("sog":1e308)", "[10.75,59.9]", true, false, 270},
        {"course not available, heading 45", "257000102", R"("cog":360,"heading":45)", "[10.75,59.9]", true, false, 315},
        {"course and heading not available", "257000103", R"("cog":360,"heading":511)", "[10.75,59.9]", true, false, 0},
        {"heading not available, course known", "257000104", R"("heading":511)"},
        {"latitude not available", "257000105", "", "[10.75,91]", false, false},
        {"longitude not available", "257000106", "", "[181,59.9]", false, false},
        {"MMSI of letters", "", R"("mmsi":"abc")", "[10.75,59.9]", false, false},
        {"no MMSI", "", R"("mmsi":null)", "[10.75,59.9]", false, false},
        {"MMSI of ten digits", "", R"("mmsi":2570001070)", "[10.75,59.9]", false, false},
    };
    for (int status = 0; status <= 15; ++status) {
        const bool atRest = status == 1 || status == 5 || status == 6;
        cases.push_back({"navigation status", std::to_string(257000200 + status),
                         R"("navStatusCode":)" + std::to_string(status), "[10.75,59.9]", true, !atRest,
                         atRest ? 0.0 : 270.0});
    }
    std::string body = R"({"type":"FeatureCollection","features":[)";
    for (const Case& c : cases) {
        if (body.back() != '[')
            body += ',';
        Json::Value properties = parse(R"({"sog":10,"cog":90,"navStatusCode":0,"shipTypeCode":37,)"
                                       R"("time":"2025-05-31T23:56:00.000Z"})");
        if (!c.mmsi.empty())
            properties["mmsi"] = static_cast<Json::Int64>(std::stoll(c.mmsi));
        const Json::Value extra = parse("{" + c.extra + "}");
        for (const std::string& name : extra.getMemberNames())
            properties[name] = extra[name];
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        body += R"({"type":"Feature","geometry":{"type":"Point","coordinates":)" + c.coordinates +
                R"(},"properties":)" + Json::writeString(writer, properties) + "}";
    }
    body += "]}";
    server.setReply("/ais/sql", geoJson(body));
    switchAIS(true);
    waitForUpdates(1);

    Json::Value icons, glides;
    for (const QString& call : engine.calls) {
        if (!call.startsWith("execute 0 "))
            continue;
        const Json::Value query = parse(call.mid(10).section(" (stop", 0, 0).toStdString())["executeOnLayer"]["query"];
        // The ships where they are now come at once, their glides over 30 s.
        for (const Json::Value& icon : query["addIcons"])
            (icon["time"].asInt() == 0 ? icons : glides).append(icon);
    }
    const auto find = [](const Json::Value& list, const std::string& mmsi) -> const Json::Value* {
        for (const Json::Value& icon : list)
            if (icon["data"].asString() == mmsi)
                return &icon;
        return nullptr;
    };
    const double speed = 10 * 1852.0 / 3600;
    const auto reckoned = destination(59.9, 10.75, 90, speed * 240);
    const auto later = destination(59.9, 10.75, 90, speed * 270);
    int drawn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.mmsi);
        const Json::Value* icon = c.mmsi.empty() ? nullptr : find(icons, c.mmsi);
        ASSERT_EQ(icon != nullptr, c.drawn);
        if (!icon)
            continue;
        ++drawn;
        // Never a null or infinite coordinate.
        ASSERT_TRUE((*icon)["latitude"].isDouble() && (*icon)["longitude"].isDouble());
        const double latitude = c.glides ? reckoned.first : 59.9, longitude = c.glides ? reckoned.second : 10.75;
        EXPECT_NEAR((*icon)["latitude"].asDouble(), latitude, 1e-7);
        EXPECT_NEAR((*icon)["longitude"].asDouble(), longitude, 1e-7);
        EXPECT_DOUBLE_EQ((*icon)["rotation"].asDouble(), c.rotation);
        const Json::Value* glide = find(glides, c.mmsi);
        ASSERT_EQ(glide != nullptr, c.glides);
        if (glide) {
            EXPECT_NEAR((*glide)["latitude"].asDouble(), later.first, 1e-7);
            EXPECT_NEAR((*glide)["longitude"].asDouble(), later.second, 1e-7);
        }
    }
    EXPECT_EQ(icons.size(), static_cast<Json::ArrayIndex>(drawn));
    // Ships without a position stay in the list (the search and detail pages show them).
    const auto& ships = view->aisManager()->ships();
    EXPECT_TRUE(std::any_of(ships.begin(), ships.end(), [](const AISShip& s) { return s.mmsi == "257000105"; }));
    EXPECT_FALSE(std::any_of(ships.begin(), ships.end(), [](const AISShip& s) { return s.mmsi == "000000000"; }));
}

// A poll of more ships under way than the engine is given in one turn: once the drawing is
// done, every one of them glides to where its own course and speed take it 30 s on.
TEST_F(AISMap, EveryShipOfALargePollGlidesToItsOwnPlace)
{
    // Reported two minutes ago, each at its own place, course and speed, spread over the view.
    struct Moving {
        std::string mmsi;
        double latitude, longitude, course, knots;
    };
    std::vector<Moving> fleet;
    std::string body = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 1203; ++i) {
        const Moving m{std::to_string(257200000 + i), 59.86 + (i % 40) * 0.002, 10.71 + (i / 40) * 0.002,
                       double(i * 7 % 360), 4.0 + i % 11};
        fleet.push_back(m);
        if (i > 0)
            body += ',';
        body += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" + std::to_string(m.longitude) + "," +
                std::to_string(m.latitude) + R"(]},"properties":{"mmsi":)" + m.mmsi + R"(,"sog":)" +
                std::to_string(m.knots) + R"(,"cog":)" + std::to_string(m.course) +
                R"(,"navStatusCode":0,"shipTypeCode":37,"time":"2025-05-31T23:58:00.000Z"}})";
    }
    server.setReply("/ais/sql", geoJson(body + "]}"));
    switchAIS(true);
    waitForUpdates(1);

    // Every glide the engine was given, by ship, however the drawing hands them over.
    std::map<std::string, std::vector<Json::Value>> glides;
    qsizetype read = 0;
    const auto heard = [&] {
        for (; read < engine.calls.size(); ++read) {
            const QString& call = engine.calls[read];
            if (!call.startsWith("execute 0 "))
                continue;
            const Json::Value query =
                parse(call.mid(10).section(" (stop", 0, 0).toStdString())["executeOnLayer"]["query"];
            // The ships where they are now (no time) are drawn apart from their glides.
            for (const Json::Value& glide : query["addIcons"])
                if (glide["time"].asInt() != 0)
                    glides[glide["data"].asString()].push_back(glide);
        }
        return glides.size() >= fleet.size();
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            platform->scheduler().runPending();
            return heard();
        },
        20000))
        << glides.size() << " of " << fleet.size() << " ships glide";
    for (const Moving& m : fleet) {
        SCOPED_TRACE(m.mmsi);
        const auto found = glides.find(m.mmsi);
        ASSERT_TRUE(found != glides.end()) << "no glide";
        ASSERT_EQ(found->second.size(), 1u);
        const Json::Value& glide = found->second.front();
        const auto later = destination(m.latitude, m.longitude, m.course, m.knots * 1852.0 / 3600 * 150);
        EXPECT_NEAR(glide["latitude"].asDouble(), later.first, 1e-7);
        EXPECT_NEAR(glide["longitude"].asDouble(), later.second, 1e-7);
        EXPECT_EQ(glide["time"].asInt(), MapViewControllerWithAIS::kGlideMs);
    }
}

TEST_F(AISMap, WithoutAServiceAddressNothingIsAskedAndTheMapSaysSoOnce)
{
    QVariantMap withoutAddress = *settings().appSettings();
    withoutAddress["AISServiceBaseURL"] = QString();
    settings().setAppSettings(withoutAddress);
    for (std::size_t times = 1; times <= 2; ++times) {
        switchAIS(true);
        waitForUpdates(times);
        EXPECT_EQ(updates.back().value("error").toMap().value("code").toInt(), app::kErrorServiceNotConfigured);
        switchAIS(false);
    }
    platform->scheduler().advance(60000);
    EXPECT_EQ(updates.size(), 2u);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(console.filter("AISServiceBaseURL").size(), 1) << console.join('\n').toStdString();
}

TEST_F(AISMap, TheRemovalIsOneLayerQueryAndAddedDescriptionsBecomeIcons)
{
    view->AIS_removePOIs();
    ASSERT_EQ(engine.calls.size(), 1);
    EXPECT_EQ(engine.calls[0],
              R"(execute 0 {"executeOnLayer":{"id":10,"query":{"removeIcons":null},"stop-at-first-success":true}})");
    engine.calls.clear();
    view->AIS_addPOIs({QVariantMap{{"group", "AISShips"},
                                   {"location", QVariantMap{{"latitude", 59.5}, {"longitude", 10.5}}},
                                   {"identity", "257000001"},
                                   {"rotation", 90.0},
                                   {"state", 3}},
                       QVariantMap{{"group", "AISShips"},
                                   {"location", QVariantMap{{"latitude", 59.6}, {"longitude", 10.6}}},
                                   {"identity", "009000002"}}});
    ASSERT_EQ(engine.calls.size(), 1);
    EXPECT_EQ(parse(engine.calls[0].mid(10).toStdString()),
              parse(R"({"executeOnLayer":{"id":10,"stop-at-first-success":true,"execute-on-hidden":true,)"
                    R"("query":{"addIconsRemoveNotUpdated":[)"
                    R"({"group":"AISShips","latitude":59.5,"longitude":10.5,"id":257000001,"data":"257000001",)"
                    R"("rotation":90.0,"state":3},)"
                    R"({"group":"AISShips","latitude":59.6,"longitude":10.6,"id":9000002,"data":"009000002"}]}}})"));
}

TEST_F(AISMap, CameraMovesPollOnceAfterSettlingOutsideTheAreaOrAtTheShipLimit)
{
    switchAIS(true);
    waitForUpdates(1);
    sent();
    // Small pans inside the polled area: nothing, however long.
    camera(12, {59.851, 10.701}, {59.951, 10.801});
    camera(12, {59.852, 10.702}, {59.952, 10.802});
    platform->scheduler().advance(500);
    EXPECT_FALSE(polling());
    // Zooming in to 13 inside the area: nothing either.
    camera(13, {59.875, 10.725}, {59.925, 10.775});
    platform->scheduler().advance(500);
    EXPECT_FALSE(polling());

    // Out of the area, in two steps: one poll, 0.5 s after the last step, for the new view.
    camera(13, {59.95, 10.8}, {60.0, 10.85});
    platform->scheduler().advance(300);
    camera(13, {60.0, 10.85}, {60.05, 10.9});
    platform->scheduler().advance(499);
    EXPECT_FALSE(polling());
    platform->scheduler().advance(1);
    EXPECT_TRUE(polling());
    const app::CoordinateBox area = app::mercatorScaledRegion(view->bbox(), 1.2f, 1.2f);
    EXPECT_DOUBLE_EQ(view->aisManager()->bbox.ne.latitude, area.northEast.latitude);
    EXPECT_EQ(view->aisManager()->zoom, 13.0f);
    waitForUpdates(2);
    EXPECT_EQ(server.requestCount(), 2u);

    // At the ship limit any settled camera change polls again, inside the area too.
    std::vector<std::tuple<int, double, double>> many;
    for (int i = 0; i < 2222; ++i)
        many.emplace_back(257000001 + i, 60.02, 10.87);
    server.setReply("/ais/sql", geoJson(collection(many)));
    sent();
    platform->scheduler().advance(20000);
    waitForUpdates(3);
    // The 2,222 ships reach the engine in parts of 250, a command each: the ship drawn before
    // and not answered now removed first, then every ship once, in the answer's order.
    const QStringList drawn = sent();
    ASSERT_GE(drawn.size(), 10) << drawn.join('\n').toStdString();
    EXPECT_TRUE(drawn[0].startsWith("removeIcons ")) << drawn[0].toStdString();
    QStringList shipsDrawn;
    for (const QString& part : drawn.mid(1, 9)) {
        ASSERT_TRUE(part.startsWith("addIcons ")) << part.toStdString();
        const QStringList ids = part.mid(9).split(',');
        EXPECT_LE(ids.size(), 250);
        shipsDrawn += ids;
    }
    ASSERT_EQ(shipsDrawn.size(), 2222);
    for (int i = 0; i < 2222; ++i)
        EXPECT_EQ(shipsDrawn[i], QString::number(257000001 + i));
    ASSERT_TRUE(view->aisManager()->isAtShipsLimit());
    camera(14, {60.01, 10.86}, {60.04, 10.89});
    platform->scheduler().advance(500);
    EXPECT_TRUE(polling());
    waitForUpdates(4);
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(AISMap, ANewerDrawingOrSwitchingOffWinsOverOlderWork)
{
    switchAIS(true);
    waitForUpdates(1);
    sent();
    app::OperationQueue& queue = view->AISOperationQueue();
    int completions = 0;

    // Two drawings before the first reaches the main thread: only the second is drawn.
    queue.setSuspended(true);
    view->AIS_drawShips({ship(257000001, 5, 0)}, true, [&] { ++completions; });
    view->AIS_drawShips({ship(257000002, 5, 0)}, true, [&] { ++completions; });
    queue.setSuspended(false);
    settle();
    EXPECT_EQ(sent(), QStringList({"removeIcons 257000001,265000002", "addIcons 257000002", "addIcons"}));
    EXPECT_EQ(completions, 1);

    // A drawing handed to the main thread, then the layer switched off before it runs:
    // nothing drawn, the completion still called.
    view->AIS_drawShips({ship(257000003, 5, 0)}, true, [&] { ++completions; });
    queue.waitUntilAllOperationsAreFinished();
    switchAIS(false);
    platform->scheduler().runPending();
    EXPECT_EQ(sent(), QStringList({"removeIcons"}));
    EXPECT_EQ(completions, 2);

    // An answer in flight when switched off: nothing drawn, nothing announced.
    LoopbackHttpServer::Reply stalled = geoJson(collection({{257000004, 59.9, 10.75}}));
    stalled.stall = true;
    server.setReply("/ais/sql", stalled);
    switchAIS(true);
    ASSERT_TRUE(server.waitForRequests(2, 20000));
    switchAIS(false);
    server.releaseStalled();
    QTest::qWait(0);
    settle();
    EXPECT_EQ(sent(), QStringList({"removeIcons"}));
    EXPECT_EQ(updates.size(), 1u);
}

TEST_F(AISMap, SwitchingOnAgainStopsTheManagerInPlace)
{
    switchAIS(true);
    waitForUpdates(1);
    app::AISManager* first = view->aisManager();
    switchAIS(true);
    EXPECT_NE(view->aisManager(), first);
    waitForUpdates(2);
    // One poll every 20 s from then on, not two.
    platform->scheduler().advance(20000);
    waitForUpdates(3);
    platform->scheduler().advance(20000);
    waitForUpdates(4);
    EXPECT_EQ(server.requestCount(), 4u);
    EXPECT_EQ(updates.size(), 4u);
}

// ---- The AIS button

class AISButtonTest : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        apptest::writeFile(bundle.filePath("AIS_offline.svg"),
                           apptest::readFile(QString(GRIDAL_APP_BUNDLE_DIR) + "/AIS_offline.svg"));
        button = std::make_unique<app::AISButton>();
        button->setTitle("AIS");
        button->resize(60, 44);
        button->show();
    }
    void TearDown() override
    {
        button.reset();
        AppFixture::TearDown();
    }
    int fill() const { return button->progressForeground()->width(); }
    bool shown(QWidget* w) const { return w->isVisibleTo(button.get()); }
    std::unique_ptr<app::AISButton> button;
};

TEST_F(AISButtonTest, BarFillsOverTheIntervalAndTheOfflineLookFollowsTheLastPoll)
{
    EXPECT_EQ(button->progressBackground()->geometry(), QRect(4, 36, 52, 4));
    EXPECT_EQ(button->offlineImageView()->geometry(), QRect(0, 0, 60, 44));
    EXPECT_FALSE(button->offlineImageView()->image().isNull());
    EXPECT_FALSE(shown(button->progressBackground()));
    EXPECT_FALSE(shown(button->offlineImageView()));

    button->setSelected(true);
    EXPECT_TRUE(shown(button->progressBackground()));
    EXPECT_EQ(button->backgroundColor(), app::tlv_AISColor());
    button->setProgress(0.5f, 0);
    EXPECT_EQ(fill(), 26);
    EXPECT_EQ(button->progressForeground()->height(), 4);

    // A success with "interval" 20: empty at once, then filled along a straight line.
    button->showUpdate({{"interval", 20.0}});
    EXPECT_EQ(fill(), 0);
    platform->scheduler().advance(5000);
    EXPECT_EQ(fill(), 13);
    platform->scheduler().advance(5000);
    EXPECT_EQ(fill(), 26);
    platform->scheduler().advance(10000);
    EXPECT_EQ(fill(), 52);

    // A failure: the image in place of the title and the bar; the next success brings them back.
    button->showUpdate({{"error", QVariantMap{{"code", 0}}}, {"interval", 40.0}});
    EXPECT_TRUE(shown(button->offlineImageView()));
    EXPECT_FALSE(shown(button->titleLabel()));
    EXPECT_FALSE(shown(button->progressBackground()));
    button->showUpdate({{"interval", 20.0}});
    EXPECT_FALSE(shown(button->offlineImageView()));
    EXPECT_TRUE(shown(button->titleLabel()));
    EXPECT_TRUE(shown(button->progressBackground()));

    // Deselected while offline: the title again, no image, no bar, the blue colour back.
    button->showUpdate({{"error", QVariantMap{{"code", -1004}}}, {"interval", 4.0}});
    button->setSelected(false);
    EXPECT_FALSE(shown(button->offlineImageView()));
    EXPECT_TRUE(shown(button->titleLabel()));
    EXPECT_FALSE(shown(button->progressBackground()));
    EXPECT_EQ(button->backgroundColor(), app::tlv_actionColor());

    // A new size lays the bar out again, empty.
    button->setSelected(true);
    button->setProgress(1, 0);
    button->resize(100, 50);
    EXPECT_EQ(button->progressBackground()->geometry(), QRect(4, 42, 92, 4));
    EXPECT_EQ(fill(), 0);
}

} // namespace
