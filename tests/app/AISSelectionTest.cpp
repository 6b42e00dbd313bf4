// Selecting one AIS ship on the map: the callout's texts, size and layout, where the callout
// and the tablet panel go for an icon, reading the icon's point from the engine's answer, and
// the selection on a map view over the recording engine and a loopback AIS server (presses,
// empty space, fresh answers, search choices with the layer on and off, centring, the detail
// panel) on the manual clock.
#include "AppFixture.h"
#include "RecordingEngine.h"
#include "boating/AISManagerState.h"
#include "boating/AISMapDialogView.h"
#include "boating/MapViewControllerWithAIS.h"
#include "look/Talvo.h"
#include "foundation/NotificationManager.h"
#include "map/GridalInterface.h"
#include "LoopbackReply.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "ui/Animation.h"
#include "ui/SyntheticInput.h"

#include <QJsonDocument>

#include <QTest>

#include <json/json.h>

namespace {

using app::AISMapDialogView;
using app::AISShip;
using app::MapViewControllerWithAIS;
using apptest::RecordingEngine;
using testsupport::LoopbackHttpServer;

// Every age in these tests counts from this moment, the manual clock's start, so a report stamped
// kNow is zero seconds old until a test advances the clock.
const double kNow = platform::Scheduler::kManualStartDate;

using apptest::reply;

// Builds a ship lying still at the same point as the first ship in kShips. Speed and course stay
// unset and the report is fresh, so centring on it gives exactly 59.9, 10.75. A test that wants
// movement or age sets those fields itself.
AISShip ship(const QString& mmsi, std::optional<QString> name = std::nullopt,
             std::optional<QString> destination = std::nullopt)
{
    AISShip s;
    s.mmsi = mmsi;
    s.name = std::move(name);
    s.destination = std::move(destination);
    s.shipTypeCategory = 7; // cargo
    s.location.latitude = 59.9;
    s.location.longitude = 10.75;
    s.location.timestamp = kNow;
    return s;
}

// ---- The callout

class AISCallout : public apptest::AppFixture {};

// The second line depends on the type: a destination alone leaves it empty, and a missing and an
// empty destination both drop the ">>" part. The setters run in this order to show that a
// destination set early is kept until the type arrives.
TEST_F(AISCallout, SecondLineJoinsTypeAndDestinationOnlyWhenBothAreThere)
{
    AISMapDialogView callout;
    callout.setName(QString("NORDIC STAR"));
    callout.setDestination(QString("OSLO")); // no type yet: nothing shows
    EXPECT_EQ(callout.subLabel()->text(), "");
    callout.setType(QString("Cargo"));
    EXPECT_EQ(callout.subLabel()->text(), "Cargo >> OSLO");
    callout.setDestination(std::nullopt);
    EXPECT_EQ(callout.subLabel()->text(), "Cargo");
    callout.setDestination(QString(""));
    EXPECT_EQ(callout.subLabel()->text(), "Cargo");
    EXPECT_EQ(callout.nameLabel()->text(), "NORDIC STAR");
}

// Sizes are reckoned from the labels' own size hints, so the expectations hold for whatever font
// the machine has.
TEST_F(AISCallout, FitsAroundItsLabelsWithRoomForTheButtonAndTheArrow)
{
    AISMapDialogView callout;
    callout.setName(QString("A RATHER LONG SHIP NAME"));
    callout.setType(QString("Cargo"));
    callout.sizeToFit();
    const QSize name = callout.nameLabel()->sizeHint(), sub = callout.subLabel()->sizeHint();
    // The width expected below is built on the name alone, which is right only while the name is
    // the wider label.
    ASSERT_GT(name.width(), sub.width());
    // For a name 150 wide the callout is 150 + 38 + 1 + 1 = 190.
    EXPECT_EQ(callout.width(), name.width() + 38 + 1 + 1);
    EXPECT_EQ(callout.height(), name.height() + sub.height() + 12 + 8 + 1 + 3);
    // Labels at the insets plus 6, stacked; the button over the content up to 6 from the right
    // inset and down to the arrow; the bubble's arrow points down.
    EXPECT_EQ(callout.nameLabel()->geometry(), QRect(7, 7, name.width(), name.height()));
    EXPECT_EQ(callout.subLabel()->geometry(), QRect(7, 7 + name.height(), sub.width(), sub.height()));
    // QRect made from two points includes the second one, hence the extra - 1. In a callout 190
    // wide the button covers x from 1 to 182 and leaves 7 free on the right. The 11 below it is
    // the 8 and the 3 from the height above.
    EXPECT_EQ(callout.button()->geometry(), QRect(QPoint(1, 1), QPoint(callout.width() - 7 - 1, callout.height() - 11 - 1)));
    EXPECT_EQ(callout.backgroundView()->geometry(), callout.rect());
    EXPECT_EQ(callout.backgroundView()->arrowDirection(), app::controls::ArrowDirectionDown);

    // A second fit never shrinks it below its present width.
    callout.setName(QString("X"));
    // The width is taken after the name is shortened but before the second fit, so the check
    // compares the fit with what was there and not with the new text.
    const int wide = callout.width();
    callout.sizeToFit();
    EXPECT_GE(callout.width(), wide);
}

// ---- Placing and reading

TEST(AISPlacement, CalloutAndPanelOriginsForAnIcon)
{
    // The icon at (200, 300), raised by 10 before placing.
    EXPECT_EQ(MapViewControllerWithAIS::calloutOrigin({200, 290}, {120, 50}), QPoint(140, 235));
    // Across, the panel goes to icon x - 330 (its width and a gap of 20) when x - 310 is above 20,
    // otherwise to x + 20. Down, it is centred on the icon, y - 220, then held between 20 and 768
    // - 20 - 440 = 308. For (1000, 760) that gives 670 and 540, and the 540 is held at 308.
    const QSize panel(310, 440), view(1024, 768);
    const struct {
        QPointF icon;
        QPoint origin;
    } cases[] = {
        {{100, 400}, {120, 180}}, // 100 - 310 is not above 20: right of the ship
        {{900, 400}, {570, 180}}, // left of it
        {{900, 30}, {570, 20}},   // near the top: held 20 from the edge
        {{1000, 760}, {670, 308}}, // 1000 - 330 = 670, bottom held at 768 - 20 - 440
        {{330, 400}, {350, 180}},  // 330 - 310 = 20 is not above 20
        {{-999, -1009}, {20, 20}}, // the icon not found: held inside the view
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapViewControllerWithAIS::panelOrigin(c.icon, panel, view), c.origin) << c.icon.x() << "," << c.icon.y();
}

// The engine answers in pixels and the view works in points, so the point is divided by the screen
// scale: (400, 600) at scale 2 is (200, 300). Whatever can't be read gives one marker point
// instead of an error.
TEST(AISPlacement, IconPointFromTheEngineAnswer)
{
    // The marker is compared undivided: an answer with x = -999 at scale 2 has to give (-999,
    // -999), not (-499.5, 300). Placing code can then treat a missing icon like a point far off
    // the view.
    const QPointF notFound(-999, -999);
    const struct {
        const char* answer;
        int scale;
        QPointF point;
    } cases[] = {
        {R"({"x":400,"y":600})", 2, {200, 300}},
        {R"([{"x":400,"y":600}])", 2, {200, 300}},
        // Several layers answered: the first entry with both coordinates counts.
        {R"([[],{"x":1},{"x":30,"y":60},{"x":90,"y":90}])", 3, {10, 20}},
        {R"([])", 2, notFound},
        {R"({"x":400})", 2, notFound},
        {R"({"x":-999,"y":600})", 2, notFound},
        {R"({"x":"400","y":600})", 2, notFound},
        {R"({"x":400,"y":600})", 0, notFound}, // no scale to divide by
        {"", 2, notFound},
        {"not json", 2, notFound},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapViewControllerWithAIS::screenPointFromAnswer(c.answer, c.scale), c.point) << c.answer;
}

// A moving ship is centred where it should be by now, not where it last reported. Distance is
// speed times age, laid along the course and turned into degrees on a sphere of radius 6371000 m.
TEST(AISPlacement, CentringReckonsARecentReportButNeverFromNothingOrFromLongAgo)
{
    AISShip moving = ship("257000001");
    moving.location.speed = 10;
    moving.location.course = 90;
    // 60 s at 10 m/s due east is 600 m, which at latitude 59.9 adds about 0.0108 degrees of
    // longitude.
    moving.location.timestamp = kNow - 60;
    const app::Fix recent = MapViewControllerWithAIS::estimatedShipLocation(moving, kNow);
    EXPECT_NEAR(recent.longitude, 10.75 + 600 / (6371000 * std::cos(59.9 * M_PI / 180)) * 180 / M_PI, 1e-6);
    // Without a timestamp there is no age to reckon with, so the reported position comes back
    // unchanged although speed and course are set.
    moving.location.timestamp.reset();
    EXPECT_DOUBLE_EQ(MapViewControllerWithAIS::estimatedShipLocation(moving, kNow).longitude, 10.75);
    // Three hours at this speed would be 108000 m, but 9000 m is expected: the age is capped at
    // 900 s, so an old report moves the ship by 15 minutes at most.
    moving.location.timestamp = kNow - 3 * 3600;
    const app::Fix old = MapViewControllerWithAIS::estimatedShipLocation(moving, kNow);
    EXPECT_NEAR(old.longitude, 10.75 + 9000 / (6371000 * std::cos(59.9 * M_PI / 180)) * 180 / M_PI, 1e-6);
}

// ---- The selection on a map view

// Hears the location mode the selection sets.
struct Responder : app::GridalViewDelegate {
    void jsonCallback(int, const QString&) override {}
    void onTap(int, const QPointF&) override {}
    void mapViewControllerDidRender(app::MapViewController*) override {}
    void mapViewControllerDidFinishDrawRect(app::MapViewController*) override {}
    void mapViewControllerWillChangeZoom(app::MapViewController*) override {}
    void setLocationMode(int mode) override { modes.push_back(mode); }
    // Kept as a list, so a test can check how many times the mode was set as well as its value.
    std::vector<int> modes;
};

// Both ships lie inside the box that camera() reports, with coordinates as longitude, latitude.
// The second has no destination, which is how the tests tell its callout's second line ("Cargo")
// from the first one's.
const char* const kShips = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","geometry":{"type":"Point","coordinates":[10.75,59.9]},
  "properties":{"mmsi":257000001,"name":"NORDIC STAR","destination":"OSLO","navStatusCode":5,"sog":0,
                "shipTypeCode":70,"time":"2025-06-01T00:00:00.000Z"}},
 {"type":"Feature","geometry":{"type":"Point","coordinates":[10.76,59.91]},
  "properties":{"mmsi":265000002,"name":"BALTIC","navStatusCode":5,"sog":0,"shipTypeCode":70,
                "time":"2025-06-01T00:00:00.000Z"}}]})";

class AISSelection : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        // The server comes first because its address goes into the bundle's settings below, and
        // those have to be in place before start().
        ASSERT_TRUE(server.start());
        AppFixture::SetUp();
        setBundle("2.1", "production", QVariantMap{{"AISServiceBaseURL", QString::fromStdString(server.url("/ais/"))}});
        start(idiom);
        apptest::writeFile(bundle.filePath("map.json"), "{}");
        server.setReply("/ais/sql", reply(kShips));
        // iconAnswer is read when the query arrives, so a test can move or remove the icon midway
        // by assigning it. Other queries get an empty list.
        engine.onExecute = [this](const std::string& query, std::string& answer) {
            answer = query.find("getIconScreenCoordinate") != std::string::npos ? iconAnswer : "[]";
            return true;
        };
        view = std::make_unique<MapViewControllerWithAIS>(nullptr);
        view->resize(idiom == platform::Device::Idiom::Pad ? QSize(1024, 768) : QSize(320, 480));
        view->loadViewIfNeeded();
        view->show();
        ASSERT_TRUE(view->setComposite(bundle.filePath("map.json")));
        view->setResponder(&responder);
        platform->notifications().addObserver(this, app::kNotificationAISUpdate,
                                              [this](const platform::Notification&) { ++updates; });
        // Records switches from any source, including those made by switchAIS(). A test that
        // expects the view to switch, or not to, has to start from an empty list.
        platform->notifications().addObserver(this, app::kNotificationAISSwitched, [this](const platform::Notification& n) {
            switches.push_back(*n.userInfo);
        });
        // Gives the view a zoom level and a visible area, which a running engine would have
        // reported by itself.
        camera(12);
        // The state is one shared instance that outlives a test, so it is put back to off here
        // whatever ran before.
        app::AISManagerState::sharedInstance().setAISIsOn(false);
    }
    void TearDown() override
    {
        // The view goes first, while the server, the engine interface and the platform under it
        // are still there.
        view.reset();
        server.stop();
        app::GridalInterface::reset();
        AppFixture::TearDown();
    }
    // Plays the engine's camera report. The box stays the same for every zoom, so a test can
    // change the zoom level without moving ships in or out of view.
    void camera(int zoom)
    {
        view->jsonCallback(0, QString(R"({"action":"cameraPositionChange","options":{"z":%1,)"
                                      R"("aabb-min-latitude":59.85,"aabb-min-longitude":10.7,)"
                                      R"("aabb-max-latitude":59.95,"aabb-max-longitude":10.8}})")
                                  .arg(zoom));
    }
    void switchAIS(bool on)
    {
        app::NotificationManager::getInstance().notifyListeners(app::kNotificationAISSwitched, {},
                                                               QVariantMap{{"isOn", on}});
    }
    // Brings the view to the state most tests start from: layer on, first answer taken in, logs
    // empty. The count in updates is not reset, so a test waiting for the next poll has to wait
    // for 2, not 1. A failed ASSERT here leaves this helper but not the calling test.
    void switchOnAndWait()
    {
        switchAIS(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return updates >= 1; }, 20000));
        settle();
        switches.clear();
        engine.calls.clear();
    }
    // The order matters: the operations finish first, then the scheduler runs, so whatever they
    // left pending there is done before this returns.
    void settle()
    {
        view->AISOperationQueue().waitUntilAllOperationsAreFinished();
        platform->scheduler().runPending();
    }
    // Sends the whole ship and not just its number, as the search does, so a test can choose a
    // ship that no answer has held.
    void choose(const AISShip& s)
    {
        app::NotificationManager::getInstance().notifyListeners(app::kNotificationAISSearchSelectShip, {},
                                                               QVariantMap{{"ship", QVariant::fromValue(s)}});
    }
    // Null when nothing is shown and also when the tablet's detail panel is, since that stands in
    // the same AISDialogView() but is another type.
    AISMapDialogView* callout() const { return qobject_cast<AISMapDialogView*>(view->AISDialogView()); }
    // The camera commands sent since the last call, as their parameters.
    std::vector<Json::Value> positions()
    {
        // Reading empties the whole engine log, not just the camera commands, so checks on other
        // commands have to come before this call.
        std::vector<Json::Value> found;
        for (const QString& call : engine.calls) {
            if (!call.contains("setPosition"))
                continue;
            Json::Value value;
            // A logged call reads like "execute 0 {...} (stop at first success)". Skipping two
            // words and cutting at " (stop" leaves the bare JSON.
            const std::string text = call.section(' ', 2).section(" (stop", 0, 0).toStdString();
            std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
            EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
            found.push_back(value["executeOnLayer"]["query"]["setPosition"]);
        }
        engine.calls.clear();
        return found;
    }

    // SetUp() reads this for both the device and the view's size, so a derived fixture has to
    // change it before calling the base.
    platform::Device::Idiom idiom = platform::Device::Idiom::Phone;
    RecordingEngine engine;
    LoopbackHttpServer server;
    Responder responder;
    // In engine pixels; the tests' screen scale of 2 makes it (200, 300) in points.
    std::string iconAnswer = R"({"x":400,"y":600})";
    std::unique_ptr<MapViewControllerWithAIS> view;
    int updates = 0;
    std::vector<QVariantMap> switches;
};

TEST_F(AISSelection, APressedShipGetsACalloutOverItsIconThatFollowsTheMap)
{
    switchOnAndWait();
    // An icon the current answer does not hold selects nothing.
    view->AIS_didPressAISShipWithMMSI("219000009");
    EXPECT_FALSE(view->AISSelectedShip());
    EXPECT_EQ(view->AISDialogView(), nullptr);

    view->AIS_didPressAISShipWithMMSI("257000001");
    ASSERT_TRUE(view->AISSelectedShip());
    EXPECT_EQ(view->AISSelectedShip()->mmsi, "257000001");
    // The selected ship is handed to the manager as one to include, which keeps it in later
    // requests.
    EXPECT_EQ(view->aisManager()->includedShips, std::vector<AISShip>{*view->AISSelectedShip()});
    AISMapDialogView* shown = callout();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->parentWidget(), view.get());
    EXPECT_EQ(shown->nameLabel()->text(), "NORDIC STAR");
    EXPECT_EQ(shown->subLabel()->text(), "Cargo >> OSLO");
    // The icon's engine point (400, 600) is (200, 300) in points; the arrow tip 15 above it.
    EXPECT_NEAR(shown->x() + shown->width() / 2.0, 200, 0.5);
    // The point is raised by 10 and the callout ends 5 above that: 300 - 10 - 5 = 285. QRect's
    // bottom() is the last row inside, hence the + 1.
    EXPECT_EQ(shown->geometry().bottom() + 1, 285);
    const QStringList asked = engine.calls.filter("getIconScreenCoordinate");
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.last(), R"(execute 0 {"executeOnLayer":{"id":-1,"query":{"getIconScreenCoordinate":{"flipy":true,"id":257000001}},"stop-at-first-success":true}} (stop at first success))");
    // It fades in over 0.18 s.
    EXPECT_EQ(app::ui::alpha(shown), 0);
    // The fade runs on the manual clock, so without this step the callout would stay fully
    // transparent.
    platform->scheduler().advance(180);
    EXPECT_EQ(app::ui::alpha(shown), 1);
    const auto& analytics = platform->recorders().analytics.entries();
    ASSERT_FALSE(analytics.isEmpty());
    EXPECT_TRUE(QJsonDocument(analytics.last()).toJson().contains("ais_boat_click"));

    // The map moves: after the next frame the callout stands over the icon's new point; an
    // icon gone sends it off the view.
    iconAnswer = R"([{"x":200,"y":200}])";
    // Asks the engine for the icon again: (200, 200) is (100, 100) in points, so the arrow's tip
    // belongs at 85.
    view->moveAttachments();
    EXPECT_NEAR(shown->x() + shown->width() / 2.0, 100, 0.5);
    EXPECT_EQ(shown->geometry().bottom() + 1, 85);
    iconAnswer = "[]";
    // An empty answer reads as (-999, -999), and placing the callout there puts its bottom edge at
    // about -1014.
    view->moveAttachments();
    EXPECT_LT(shown->geometry().bottom(), 0);

    // Pressing it again keeps the same callout; pressing the other ship replaces it.
    view->AIS_didPressAISShipWithMMSI("257000001");
    EXPECT_EQ(callout(), shown);
    view->AIS_didPressAISShipWithMMSI("265000002");
    EXPECT_NE(callout(), shown);
    EXPECT_EQ(callout()->subLabel()->text(), "Cargo");
    EXPECT_EQ(view->aisManager()->includedShips.front().mmsi, "265000002");
}

TEST_F(AISSelection, EmptySpaceOrAnAnswerWithoutTheShipEndsTheSelection)
{
    switchOnAndWait();
    view->AIS_didPressAISShipWithMMSI("257000001");
    // A QPointer turns null when its widget is destroyed, which lets the test tell "no longer the
    // view's callout" from "deleted".
    QPointer<QWidget> first = view->AISDialogView();
    view->jsonCallback(0, R"({"action":"noCollision"})");
    EXPECT_FALSE(view->AISSelectedShip());
    EXPECT_EQ(view->AISDialogView(), nullptr);
    // The callout fades out over 0.2 s, then goes.
    ASSERT_TRUE(first);
    platform->scheduler().advance(200);
    // deleteLater() takes effect through an event, and no event loop is running here, so the
    // pending deletions are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);

    view->AIS_didPressAISShipWithMMSI("265000002");
    ASSERT_TRUE(view->AISSelectedShip());
    // A valid answer with no ships, unlike a failed poll, says the ship is gone, and that ends the
    // selection.
    server.setReply("/ais/sql", reply(R"({"type":"FeatureCollection","features":[]})"));
    platform->scheduler().advance(20000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates >= 2; }, 20000));
    EXPECT_FALSE(view->AISSelectedShip());
    EXPECT_EQ(view->AISDialogView(), nullptr);
}

// An answer that trickles in a byte a second is a failed poll before the next one is due: the
// callout says so in red beside the report's age, and the next answer takes the warning away.
TEST_F(AISSelection, ASlowAnswerIsAFailureTheCalloutTellsBesideTheReportsAge)
{
    // Written before a ship is pressed so that the callout finds its texts. %@ takes the report's
    // age.
    apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                       "\"ais_time_justnow\" = \"just now\";\n"
                       "\"ais_callout_reported\" = \"Reported %@\";\n"
                       "\"ais_callout_failed\" = \"AIS update failed. Reported %@\";\n");
    switchOnAndWait();
    view->AIS_didPressAISShipWithMMSI("257000001");
    ASSERT_NE(callout(), nullptr);
    EXPECT_EQ(callout()->statusLabel()->text(), "Reported just now");
    EXPECT_FALSE(callout()->statusIsWarning());
    const int shortCallout = callout()->height();

    // At one byte a second a megabyte would take about 12 days, so this answer can't complete
    // during the test.
    const auto drip = LoopbackHttpServer::Reply::drip(1 << 20, 1000);
    server.setReply("/ais/sql", drip);
    // The two steps add up to exactly one poll interval, with the camera's debounce run out first.
    platform->scheduler().advance(MapViewControllerWithAIS::kCameraDebounceMs);
    platform->scheduler().advance(app::AISManager::kPollIntervalMs - MapViewControllerWithAIS::kCameraDebounceMs);
    // The clock waits until the first byte is really out. Advancing earlier could fail the request
    // before any answer had begun, which is a different case from a slow one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.generatedBytesSent() >= 1; }, 20000)) << "the slow answer's first byte";
    const int before = updates;
    std::int64_t waited = 0;
    // Steps of one second stop the clock close to the failure. The bound of one poll interval is
    // the rule under test: the failure has to be reported before the next poll is due.
    while (updates == before && waited < app::AISManager::kPollIntervalMs) {
        platform->scheduler().advance(1000);
        waited += 1000;
    }
    ASSERT_EQ(updates, before + 1) << "no poll result " << waited << " ms into the slow answer";
    settle();
    EXPECT_EQ(callout()->statusLabel()->text(), "AIS update failed. Reported just now");
    EXPECT_TRUE(callout()->statusIsWarning());
    EXPECT_EQ(callout()->statusLabel()->palette().color(QPalette::WindowText), app::tlv_navigateToRedColor());
    // The warning takes the place of the age line instead of adding one, so the callout keeps its
    // height and its place over the icon.
    EXPECT_EQ(callout()->height(), shortCallout);
    EXPECT_TRUE(callout()->rect().contains(callout()->statusLabel()->geometry()));

    // The service answers the retry, 4 s later: the warning goes.
    server.setReply("/ais/sql", reply(kShips));
    platform->scheduler().advance(4000);
    // One update was the failure, the second is the retry's answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates >= before + 2; }, 20000)) << "the retry's answer";
    settle();
    EXPECT_EQ(callout()->statusLabel()->text(), "Reported just now");
    EXPECT_FALSE(callout()->statusIsWarning());
}

TEST_F(AISSelection, AShipChosenInTheSearchIsCentredWithItsCallout)
{
    switchOnAndWait();
    // Zoom 11 is below the range that is kept, so the camera command has to carry a level, 13.
    camera(11);
    engine.calls.clear();
    choose(view->aisManager()->ships().front());
    ASSERT_TRUE(callout());
    EXPECT_EQ(callout()->nameLabel()->text(), "NORDIC STAR");
    EXPECT_EQ(responder.modes, std::vector<int>{1});
    const auto moves = positions();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_DOUBLE_EQ(moves[0]["latitude"].asDouble(), 59.9);
    EXPECT_DOUBLE_EQ(moves[0]["longitude"].asDouble(), 10.75);
    EXPECT_EQ(moves[0]["lod"].asInt(), 13);
    EXPECT_EQ(moves[0]["time"].asInt(), 200);
    EXPECT_FALSE(moves[0].isMember("height"));

    // The same ship again: nothing, not even the camera.
    QWidget* shown = view->AISDialogView();
    choose(view->aisManager()->ships().front());
    EXPECT_EQ(view->AISDialogView(), shown);
    EXPECT_TRUE(engine.calls.isEmpty()) << engine.calls.join('\n').toStdString();

    // Zoom levels 12 to 15 are kept; 16 zooms out to 13.
    const std::pair<int, int> zooms[] = {{12, -1}, {15, -1}, {16, 13}};
    // -1 stands for a command without "lod", which leaves the zoom as it is.
    for (const auto& [zoom, lod] : zooms) {
        camera(zoom);
        engine.calls.clear();
        // Called directly, because choosing the ship that is already selected would not move the
        // camera.
        view->AIS_centerToShip(ship("257000001"));
        const auto sent = positions();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].isMember("lod") ? sent[0]["lod"].asInt() : -1, lod) << zoom;
    }
}

// The callout and the camera come at once and the switch follows 400 ms later. The ship must
// already be among the included ones by then, since the box around the old view would miss it.
TEST_F(AISSelection, AChoiceWithTheLayerOffCentresThenSwitchesItOnForThatShip)
{
    // A ship far outside the view, chosen while AIS is off.
    AISShip far = ship("230000003", QString("FAR AWAY"));
    far.location.latitude = 60.5;
    far.location.longitude = 25.0;
    choose(far);
    settle();
    ASSERT_TRUE(callout());
    EXPECT_EQ(callout()->nameLabel()->text(), "FAR AWAY");
    const auto moves = positions();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_DOUBLE_EQ(moves[0]["latitude"].asDouble(), 60.5);
    EXPECT_TRUE(switches.empty());
    // Stopping at 399 and then adding 1 pins the delay to the millisecond.
    platform->scheduler().advance(399);
    EXPECT_TRUE(switches.empty());
    platform->scheduler().advance(1);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0], QVariantMap({{"isOn", true}}));
    EXPECT_TRUE(app::AISManagerState::sharedInstance().AISIsOn());
    ASSERT_TRUE(view->isAISOn());
    // The chosen ship is asked for wherever it is.
    EXPECT_EQ(view->aisManager()->includedShips, std::vector<AISShip>{far});
    // The choice really switched the shared state on, and it would stay on after this test.
    app::AISManagerState::sharedInstance().setAISIsOn(false);
}

TEST_F(AISSelection, AChoiceNotInTheAnswerIsDrawnAloneWithoutRemovingTheOthers)
{
    switchOnAndWait();
    choose(ship("230000003", QString("NEW ONE")));
    settle();
    // Picks the commands to the layer with id 10. The first one has to add the new ship's icon, so
    // the ship shows without waiting for a poll.
    const QStringList drawn = engine.calls.filter(R"("id":10)");
    ASSERT_FALSE(drawn.isEmpty());
    EXPECT_TRUE(drawn[0].contains(R"({"addIcons":[)")) << drawn[0].toStdString();
    EXPECT_TRUE(drawn[0].contains("230000003"));
    ASSERT_TRUE(callout());
    EXPECT_EQ(callout()->nameLabel()->text(), "NEW ONE");
    // Runs past the delay after which a choice would switch the layer on. The list was emptied in
    // switchOnAndWait(), so any entry would be a needless second switch.
    platform->scheduler().advance(400);
    EXPECT_TRUE(switches.empty()); // already on
}

TEST_F(AISSelection, OnAPhoneTheDetailsAreAPageOfTheirOwn)
{
    app::ui::Window window;
    // The page is presented from the window's root controller, so the test needs one in place
    // before the button is pressed.
    app::ui::ViewController* root = apptest::showPhoneWindow(window);
    switchOnAndWait();
    view->AIS_didPressAISShipWithMMSI("257000001");
    ASSERT_TRUE(callout());
    QPointer<QWidget> shown = callout();
    callout()->didPressButton();
    app::AISMapFullDialogViewController* page = view->AISDialogViewController();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(root->presentedViewController(), page);
    EXPECT_EQ(view->AISDialogView(), nullptr); // the callout went
    EXPECT_EQ(page->nameLabel->text(), "NORDIC STAR");
    EXPECT_TRUE(QJsonDocument(platform->recorders().analytics.entries().last()).toJson().contains("ais_boat_detail_click"));

    page->didPressCloseButton();
    // The root lets go of the page when the closing transition has run out, so the clock has to
    // pass it before the checks.
    platform->scheduler().advance(app::ui::ViewController::kTransitionMs);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(view->AISDialogViewController(), nullptr);
    // Closing the details ends the page but not the selection; the ship stays selected without a
    // callout.
    ASSERT_TRUE(view->AISSelectedShip());
    EXPECT_EQ(view->AISSelectedShip()->mmsi, "257000001");
}

class AISSelectionPad : public AISSelection {
protected:
    void SetUp() override
    {
        idiom = platform::Device::Idiom::Pad;
        AISSelection::SetUp();
    }
};

TEST_F(AISSelectionPad, TheDetailPanelStandsBesideTheShipAndClosesBackToTheSelection)
{
    switchOnAndWait();
    // Set before the press so that the callout and then the panel are placed from this point.
    iconAnswer = R"({"x":200,"y":800})"; // (100, 400) in points
    view->AIS_didPressAISShipWithMMSI("257000001");
    ASSERT_TRUE(callout());
    app::ui::sendTap(callout()->button());
    app::AISMapFullDialogViewController* page = view->AISDialogViewController();
    ASSERT_NE(page, nullptr);
    QWidget* panel = view->AISDialogView();
    // On a tablet the page's view takes the callout's place in AISDialogView() instead of being
    // presented by a root controller.
    ASSERT_EQ(panel, page->view());
    EXPECT_EQ(panel->parentWidget(), view.get());
    // 100 - 310 is not above 20: right of the ship at 120; 390 - 220 = 170 from the top.
    EXPECT_EQ(panel->geometry(), QRect(120, 170, 310, 440));
    ASSERT_TRUE(page->shadowLayer);
    // The shadow is a strip of its own, 2 high, directly under the panel: 170 + 440 = 610. It has
    // to move whenever the panel does.
    EXPECT_EQ(page->shadowLayer->geometry(), QRect(120, 610, 310, 2));
    EXPECT_EQ(page->nameLabel->text(), "NORDIC STAR");

    // A fresh answer refreshes the open page.
    server.setReply("/ais/sql", reply(QByteArray(kShips).replace("NORDIC STAR", "NORDIC STAR II").toStdString()));
    platform->scheduler().advance(20000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates >= 2; }, 20000));
    EXPECT_EQ(page->nameLabel->text(), "NORDIC STAR II");

    QPointer<app::AISMapFullDialogViewController> guarded(page);
    page->didPressCloseButton();
    // The view drops both pointers at once, while the page itself lives on until the 200 ms have
    // passed and its deferred deletion is delivered.
    EXPECT_EQ(view->AISDialogViewController(), nullptr);
    EXPECT_EQ(view->AISDialogView(), nullptr);
    ASSERT_TRUE(view->AISSelectedShip());
    platform->scheduler().advance(200);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guarded);
}

} // namespace
