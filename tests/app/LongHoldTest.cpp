// Navigation, logs and the GPS trace on the map view, the long press on the map, and the
// long-press panel: over the recording engine (a flat camera answering positions), synthetic
// input on the manual clock, and loopback geocoder and weather servers.
#include "AppFixture.h"
#include "RecordingEngine.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "location/LocationManager.h"
#include "map/GridalInterface.h"
#include "map/LongHoldViewController.h"
#include "map/MapLongPressCircle.h"
#include "map/MapViewController.h"
#include "store/CoreDataManager.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "boating/WeatherViewController.h"

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QTest>

#include <json/json.h>

namespace {

using apptest::RecordingEngine;
using app::MapViewController;
using platform::LocationFix;

// Only the two coordinates are filled in; every other member keeps the value LocationFix gives it.
// Tests that need a fix at another moment move the clock with fix() instead.
LocationFix at(double latitude, double longitude)
{
    LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    return fix;
}

// The object holding "x" and "y" somewhere in a query.
const Json::Value* pointIn(const Json::Value& value)
{
    // The search goes depth first and stops at the first object that has both members, so the
    // nesting of a query does not matter. The result points into the value passed in and must not
    // outlive it; null means that no such object was found.
    if (value.isObject() && value.isMember("x") && value.isMember("y"))
        return &value;
    if (value.isObject() || value.isArray())
        for (const Json::Value& member : value)
            if (const Json::Value* found = pointIn(member))
                return found;
    return nullptr;
}

// Stands in for the view's delegate and keeps just the location modes asked for, in order. The
// tests read from them whether the map was told to follow the boat (2 once navigation starts with
// a fix) or whether a long press changed the mode (1).
struct Responder : app::GridalViewDelegate {
    void jsonCallback(int, const QString&) override {}
    void onTap(int, const QPointF&) override {}
    void mapViewControllerDidRender(MapViewController*) override {}
    void mapViewControllerDidFinishDrawRect(MapViewController*) override {}
    void mapViewControllerWillChangeZoom(MapViewController*) override {}
    void setLocationMode(int mode) override { modes << mode; }
    QList<int> modes;
};

// Gives each test a fresh map view over the recording engine. A test acts through post(), fix() or
// longPress(), then reads what the view drew from sent(), which also empties the record, so every
// check covers what happened since the one before.
class MapFixture : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        // The base comes up first, then the shared state is emptied, and the view is made last so
        // that it starts with no route, target or log left by an earlier test.
        AppFixture::SetUp();
        resetShared();
        makeView(platform::Device::Idiom::Phone);
    }
    void TearDown() override
    {
        // The view goes before the state it draws from and before the base fixture, the reverse of
        // the order in SetUp(). Otherwise it could still react to the route and target being
        // cleared below.
        view.reset();
        resetShared();
        app::GridalInterface::reset();
        AppFixture::TearDown();
    }
    void resetShared()
    {
        // The model is shared by the whole process, so a route or a target left in it would be
        // drawn by the next test's view at its first navigation post. Both are cleared because
        // navigation looks at either of them.
        app::AppModel& model = app::AppModel::getAppModel();
        model.navigationRoute.set(nullptr);
        model.navigationLocation.set(std::nullopt);
        app::CoreDataManager::resetInstance();
        app::LocationManager::resetInstance();
        app::GeoCoderManager::resetInstance();
        app::WeatherManager::resetInstance();
    }
    // A 320x480-point view at scale 2 on composite 0; positions answered by a flat camera:
    // latitude 50 + y / 1000, longitude 10 + x / 1000 of the engine pixel asked about.
    void makeView(platform::Device::Idiom idiom)
    {
        // A test may call this a second time to change from phone to tablet, so the old view is
        // dropped before the application is started again with the other idiom.
        view.reset();
        start(idiom);
        apptest::writeFile(bundle.filePath("map.json"), "{}");
        view = std::make_unique<MapViewController>(nullptr);
        view->resize(320, 480);
        view->loadViewIfNeeded();
        view->show();
        ASSERT_TRUE(view->setComposite(bundle.filePath("map.json")));
        view->setResponder(&responder);
        // Only questions about a position get a real answer; any other query succeeds with an
        // empty list. With noGround set, the position question fails, as it would where the camera
        // sees no ground. The lambda reads noGround at each call, so a test can switch it without
        // making the view again.
        engine.onExecute = [this](const std::string& query, std::string& answer) {
            answer = "[]";
            if (query.find("getPositionForScreenCoordinate") == std::string::npos)
                return true;
            if (noGround)
                return false;
            Json::Value parsed;
            Json::Reader().parse(query, parsed);
            const Json::Value* p = pointIn(parsed);
            // The engine's y counts pixels up from the bottom edge. A finger at (100, 430) is 50
            // points above the bottom of the 480-point view, at scale 2 pixel (200, 100), and so
            // gets latitude 50.100000 and longitude 10.200000.
            answer = QString(R"({"latitude":%1,"longitude":%2})")
                         .arg(50 + p->get("y", 0).asDouble() / 1000, 0, 'f', 6)
                         .arg(10 + p->get("x", 0).asDouble() / 1000, 0, 'f', 6)
                         .toStdString();
            return true;
        };
        // Making the view sends commands and may post notifications of its own. They are thrown
        // away here so that the first sent() and the first look at posts show the test's doing
        // alone.
        engine.calls.clear();
        posts.clear();
    }
    // The commands sent since the last call, each as "name ..." with what tells it apart:
    // icons by their id text and group, lines by their id and points ("lat,lon" each).
    QStringList sent()
    {
        // Turns the engine's raw record into short texts that can be compared whole. A call with
        // {"addPoints":{"id":201,"points":[{"x":9,"y":58}]}} becomes "addPoints 201 58,9":
        // latitude first, although the engine's x is the longitude.
        QStringList texts;
        for (const QString& call : engine.calls) {
            if (!call.startsWith("execute 0 "))
                continue;
            // The prefix "execute 0 " is ten characters long, so mid(10) leaves the query, and
            // section() cuts off the trailing " (stop" part that is not JSON.
            Json::Value query;
            Json::Reader().parse(call.mid(10).section(" (stop", 0, 0).toStdString(), query);
            // A command sent through a layer is taken out of its wrapper, so it reads the same as
            // one sent directly. The name is then the first member of the object, which means a
            // query has to hold at least one command.
            if (query.isMember("executeOnLayer"))
                query = query["executeOnLayer"]["query"];
            const std::string name = query.getMemberNames().front();
            // Questions about positions change nothing on the map. How many of them the view asks
            // is its own affair, and listing them would tie the tests to it.
            if (name == "getPositionForScreenCoordinate")
                continue;
            const Json::Value& p = query[name];
            QString text = QString::fromStdString(name);
            if (p.isMember("data"))
                text += " " + QString::fromStdString(p["data"].asString());
            if (p.isMember("group"))
                text += " " + QString::fromStdString(p["group"].asString());
            if (p.isMember("id") && !p.isMember("data"))
                text += " " + QString::number(p["id"].asInt());
            for (const Json::Value& point : p["points"])
                text += QString(" %1,%2").arg(point["y"].asDouble()).arg(point["x"].asDouble());
            // A level that the command leaves out is shown as -1, so "lod -1" in an expectation
            // means that the map keeps its current level. The coordinates are rounded to three
            // decimals, one engine pixel of the flat camera.
            if (name == "setPosition")
                text += QString(" %1,%2 time %3 lod %4 jump %5")
                            .arg(p["latitude"].asDouble(), 0, 'f', 3)
                            .arg(p["longitude"].asDouble(), 0, 'f', 3)
                            .arg(p["time"].asDouble())
                            .arg(p.isMember("lod") ? p["lod"].asInt() : -1)
                            .arg(p["use-jump-animation"].asBool());
            texts << text;
        }
        // Emptying the record makes a bare sent() a way to discard what came before, which several
        // tests use just ahead of the step they check.
        engine.calls.clear();
        return texts;
    }
    void startLocation()
    {
        // The authorization is in place before the manager starts. No fix has arrived at this
        // point, so a test can look at the time before the first one, as
        // BeforeTheFirstFixOnlyThePointsThenTheBoatJoins does.
        platform->location().setAuthorizationStatus(4);
        app::LocationManager::getInstance().start();
    }
    void fix(const LocationFix& where)
    {
        // The manual clock moves on a second before the position changes, so no two fixes share a
        // moment. Anything scheduled within that second runs before the new fix arrives.
        platform->scheduler().advance(1000);
        platform->location().setFix(where);
    }
    // Without info the notification carries no user information at all, which is not the same as
    // an empty map: a kNotificationLongHold posted this way reads as the panel closing, while the
    // map's own post brings the pressed point in its user information.
    void post(const char* name, const QVariant& object = {}, std::optional<QVariantMap> info = std::nullopt)
    {
        app::NotificationManager::getInstance().notifyListeners(name, object, std::move(info));
    }
    void mouse(QEvent::Type type, const QPointF& where)
    {
        // The event goes straight to the view, whatever widget lies at that spot. On a release the
        // left button is the one that changed but is no longer among those held, as Qt reports it.
        QMouseEvent event(type, where, view->mapTo(view->window(), where), view->mapToGlobal(where), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    }
    // A finger held still at the point for 600 ms (the press is recognised after 500).
    void longPress(const QPointF& where)
    {
        mouse(QEvent::MouseButtonPress, where);
        // The wait runs on the manual clock, so the press is recognised inside advance() and no
        // real time passes. The release comes afterwards; sent before 500 ms it would make this a
        // tap.
        platform->scheduler().advance(600);
        mouse(QEvent::MouseButtonRelease, where);
    }
    std::shared_ptr<app::RouteVO> sixPointRoute()
    {
        auto route = app::CoreDataManager::getInstance().newRoute();
        // The points run from 60,11 to 65,16 in whole degrees, so the index of a point can be read
        // from its coordinates: index 0 is 60,11 and index 3 is 63,14.
        for (int i = 1; i <= 6; ++i)
            route->addLatLon(59.0f + static_cast<float>(i), 10.0f + static_cast<float>(i), 1000);
        return route;
    }

    // Members are destroyed in reverse order, so the view, declared after the engine and the
    // responder, goes before both. The view holds the address of the responder and must not
    // outlive it.
    RecordingEngine engine;
    Responder responder;
    std::unique_ptr<MapViewController> view;
    // Makes the engine fail the position question from now on. It belongs to the fixture and
    // survives makeView(), so a test that sets it has to clear it before it needs ground again.
    bool noGround = false;
};

// Navigation.

using Navigation = MapFixture;

TEST_F(Navigation, ARouteFromItsNextPointLedByTheBoat)
{
    const auto route = sixPointRoute();
    app::AppModel::getAppModel().navigationRoute.set(route);
    startLocation();
    // The boat is known before navigation starts, so the first line already begins at it. The
    // commands this fix may cause are dropped by the sent() below.
    fix(at(58, 9));
    sent();
    // Starts from route editing, to show that a navigation post takes the map back to mode 0.
    view->setMapMode(1);
    // The index counts from 0, so 3 is the fourth point, 63,14. The line drawn is the boat
    // followed by that point and the ones after it; points already passed are left out.
    post(app::kNotificationRouteNavigateToMapPoint, {}, QVariantMap{{"index", 3}, {"first", true}});
    EXPECT_EQ(view->currentStartIndex(), 3);
    EXPECT_EQ(view->mapMode(), 0);
    const QStringList commands = sent();
    // What an earlier navigation drew is removed before anything new is added, line first and then
    // both groups of icons. In another order, new icons of the same group would be wiped out
    // again.
    EXPECT_EQ(commands.mid(0, 3), (QStringList{"clearPoints 201", "removeIcons PoiTypeNavPoint", "removeIcons PoiTypeSplitPoint"}));
    // Icon names count from 1 while the index counts from 0: index 3 gives kNavPointPrefix4 and
    // the last point gives 6. A prefix of 3 would be the point already passed.
    EXPECT_TRUE(commands.contains("addIcon kNavPointPrefix4 PoiTypeNavPoint")) << commands.join(" | ").toStdString();
    EXPECT_TRUE(commands.contains("addIcon kNavPointPrefix6 PoiTypeNavPoint")) << commands.join(" | ").toStdString();
    EXPECT_FALSE(commands.contains("addIcon kNavPointPrefix3 PoiTypeNavPoint")) << commands.join(" | ").toStdString();
    EXPECT_EQ(commands.filter("addPoints"), QStringList{"addPoints 201 58,9 63,14 64,15 65,16"});
    EXPECT_EQ(responder.modes, QList<int>{2});

    // The next page of the panel: no "first", so the lock stays; every fix redraws from there.
    post(app::kNotificationRouteNavigateToMapPoint, {}, QVariantMap{{"index", 4}});
    // The list still holds the single 2 from the first post. Asking for it again on each page
    // would pull the map back to the boat after the user had moved it.
    EXPECT_EQ(responder.modes, QList<int>{2});
    sent();
    fix(at(58.5, 9.5));
    EXPECT_EQ(sent().filter("addPoints"), QStringList{"addPoints 201 58.5,9.5 64,15 65,16"});
}

TEST_F(Navigation, BeforeTheFirstFixOnlyThePointsThenTheBoatJoins)
{
    const auto route = sixPointRoute();
    app::AppModel::getAppModel().navigationRoute.set(route);
    startLocation();
    post(app::kNotificationRouteNavigateToMapPoint, {}, QVariantMap{{"index", 3}, {"first", true}});
    // Three points are enough for a line without the boat. The location mode is left alone
    // although the post says "first", because there is no boat to follow yet.
    EXPECT_EQ(sent().filter("addPoints"), QStringList{"addPoints 201 63,14 64,15 65,16"});
    EXPECT_TRUE(responder.modes.isEmpty());
    // No new post is needed: the first fix alone makes the view redraw, now with the boat in
    // front. The three icons for points 4, 5 and 6 are put back as part of the same redraw.
    fix(at(58, 9));
    const QStringList commands = sent();
    EXPECT_EQ(commands.filter("addPoints"), QStringList{"addPoints 201 58,9 63,14 64,15 65,16"});
    EXPECT_EQ(commands.filter("addIcon").size(), 3);
}

TEST_F(Navigation, ASingleTargetIsPointOneJoinedToTheBoatOnceThereIsAFix)
{
    startLocation();
    // Neither a target nor a route navigated: nothing drawn, whatever comes.
    post(app::kNotificationRouteNavigateToMapPoint, QVariant::fromValue(at(59.5, 10.5)));
    // An index means nothing without a route in the model, so this post is ignored like the one
    // above it.
    post(app::kNotificationRouteNavigateToMapPoint, {}, QVariantMap{{"index", 1}});
    EXPECT_TRUE(sent().isEmpty());

    // The model's target is drawn, not the one the post carries.
    app::AppModel::getAppModel().navigationLocation.set(at(59.5, 10.5));
    // The coordinates 1,1 are far from the target, so using the posted object by mistake would
    // show in the line expected below.
    post(app::kNotificationRouteNavigateToMapPoint, QVariant::fromValue(at(1, 1)));
    // No addPoints yet: the target alone is a single point and there is no fix to join it to. Once
    // a fix comes, the line runs from the boat to the target.
    EXPECT_EQ(sent(), (QStringList{"removeIcons PoiTypeNavPoint", "clearPoints 201",
                                   "addIcon kNavPointPrefix1 PoiTypeNavPoint"}));
    fix(at(59, 10));
    EXPECT_EQ(sent().filter("addPoints"), QStringList{"addPoints 201 59,10 59.5,10.5"});
}

TEST_F(Navigation, ALogUpToItsEndIndex)
{
    auto log = app::CoreDataManager::getInstance().newLog();
    // The locations are 60,11, then 61,12, 62,13 and 63,14, so each expected line shows how many
    // were taken.
    for (int i = 0; i < 4; ++i)
        log->addLocation(at(60 + i, 11 + i));
    // The end index is included: 2 draws three locations. An index past the end (9) or a negative
    // one (-1) draws the whole log, while an absent one counts as 0 and draws the first location
    // alone.
    const struct {
        QVariant endIndex; // none: absent
        QString line;
    } cases[] = {
        {0, "addPoints 201 60,11"},
        {2, "addPoints 201 60,11 61,12 62,13"},
        {3, "addPoints 201 60,11 61,12 62,13 63,14"},
        {9, "addPoints 201 60,11 61,12 62,13 63,14"},
        {-1, "addPoints 201 60,11 61,12 62,13 63,14"},
        {{}, "addPoints 201 60,11"},
    };
    for (const auto& c : cases) {
        QVariantMap info;
        // An invalid QVariant must not be inserted, or the key would be present with no value,
        // which is a different case from a post that lacks it.
        if (c.endIndex.isValid())
            info.insert("endIndex", c.endIndex);
        post(app::kNotificationLogShowMap, QVariant::fromValue(log), info);
        EXPECT_EQ(sent(), (QStringList{"clearPoints 201", c.line})) << c.endIndex.toInt();
    }
    // No log: the line is only cleared.
    post(app::kNotificationLogShowMap, {}, QVariantMap{{"endIndex", 0}});
    EXPECT_EQ(sent(), QStringList{"clearPoints 201"});
}

TEST_F(Navigation, TheTraceIsRedrawnWholeFromTwoLocations)
{
    startLocation();
    auto& source = app::LocationManager::getInstance();
    // Off: cleared, even with nothing drawn.
    post(app::kNotificationTraceSwitched);
    EXPECT_EQ(sent(), QStringList{"clearPoints 202"});
    source.setTraceOn(true);
    fix(at(59, 10));
    fix(at(59.1, 10)); // the trace starts after the run's first fix
    EXPECT_EQ(source.traceArray().size(), 1u);
    post(app::kNotificationTraceSwitched);
    // One location makes no line, so the post sends nothing, not even a clear. The next fix brings
    // the second location and with it the first drawing.
    EXPECT_TRUE(sent().isEmpty());
    fix(at(59.2, 10));
    EXPECT_EQ(sent(), (QStringList{"clearPoints 202", "addPoints 202 59.1,10 59.2,10"}));
    fix(at(59.3, 10));
    // The whole trace is sent again after a clear, not just the new location, so the third fix
    // gives a line of three points.
    EXPECT_EQ(sent(), (QStringList{"clearPoints 202", "addPoints 202 59.1,10 59.2,10 59.3,10"}));
    source.setTraceOn(false);
    post(app::kNotificationTraceSwitched);
    EXPECT_EQ(sent(), QStringList{"clearPoints 202"});
}

// The long press.

using LongPress = MapFixture;

TEST_F(LongPress, PhonePressesDropThePinAndMoveThePointClearOfThePanels)
{
    const struct {
        // Below 200 points the centre is taken 20 points under the finger: 199 gives 179 points,
        // 358 pixels, latitude 50.358. Above 280 it is taken 100 points over it: 281 gives 381
        // points, 762 pixels, 50.762. The longitude stays 10.320, the middle of the width, since
        // the map moves up and down only. Both limits themselves leave the map where it is.
        double fromBottom;
        QString lift; // "" when the map stays
    } cases[] = {
        // Released 50 points above the bottom: the map centres on the ground at half the width
        // and 240 - 150 - 60 = 30 points up (60 pixels), which puts the point 260 points up.
        {50, "setPosition 50.060,10.320 time 1000 lod -1 jump 0"},
        {199, "setPosition 50.358,10.320 time 1000 lod -1 jump 0"},
        {200, ""},
        {250, ""},
        // Under the long-press panel across the top (its 200 points): the map comes down so
        // that the point stands in the middle of the 280 points below the panel, 140 up.
        {380, "setPosition 50.960,10.320 time 1000 lod -1 jump 0"},
        {281, "setPosition 50.762,10.320 time 1000 lod -1 jump 0"},
        {280, ""},
    };
    for (const auto& c : cases) {
        const QPointF point(100, 480 - c.fromBottom);
        // The view is shared by all the cases, so the modes and posts of the previous press are
        // cleared; otherwise contains(1) below would hold from the second case on whatever
        // happened.
        responder.modes.clear();
        posts.clear();
        std::optional<platform::Notification> heard;
        // The listener writes to a local of this round through a reference, so it is taken off
        // again before the round ends. The fixture's address serves as the key for that.
        app::NotificationManager::getInstance().addListener(this, [&](const platform::Notification& n) { heard = n; },
                                                            app::kNotificationLongHold);
        mouse(QEvent::MouseButtonPress, point);
        platform->scheduler().advance(600);
        // The ring under the finger, bouncing, until the release.
        auto* circle = view->longPressCircle();
        ASSERT_NE(circle, nullptr);
        // The ring is 90 points wide and centred on the finger: 100 - 45 = 55 across, and likewise
        // 45 above the finger down the view.
        EXPECT_EQ(circle->geometry(), QRect(55, static_cast<int>(point.y()) - 45, 90, 90));
        mouse(QEvent::MouseButtonRelease, point);
        app::NotificationManager::getInstance().removeListener(this, app::kNotificationLongHold);
        EXPECT_EQ(view->longPressCircle(), nullptr);
        EXPECT_TRUE(responder.modes.contains(1));
        ASSERT_TRUE(heard) << c.fromBottom;
        // The map names itself both as the object and under "view". With the screen point and the
        // location, that gives a listener what it needs without asking the map again.
        EXPECT_EQ(heard->object.value<QObject*>(), view.get());
        EXPECT_EQ(heard->userInfo->value("screenPoint").toPointF(), point);
        EXPECT_EQ(heard->userInfo->value("view").value<QObject*>(), view.get());
        const auto pressed = heard->userInfo->value("location").value<LocationFix>();
        // fromBottom is a double, so the division keeps its fraction: 50 * 2 / 1000 is 0.1. The
        // point announced is the one pressed, not the centre the map then moves to.
        EXPECT_NEAR(pressed.latitude, 50 + c.fromBottom * 2 / 1000, 1e-6);
        EXPECT_NEAR(pressed.longitude, 10.2, 1e-6);
        // The whole list is compared, so the pin has to come before the move, and in the cases
        // where the map stays nothing else may be sent.
        QStringList expected{"addIcon Longhold PoiTypeNormal"};
        if (!c.lift.isEmpty())
            expected << c.lift;
        EXPECT_EQ(sent(), expected) << c.fromBottom;
    }
    // The panel closed (a post from anyone but the map): the pin goes.
    post(app::kNotificationLongHold);
    EXPECT_EQ(sent(), QStringList{"removeIcons PoiTypeNormal"});
}

TEST_F(LongPress, TheRingBouncesOnce)
{
    app::MapLongPressCircle circle(QRect(0, 0, 90, 90));
    const auto& bounce = circle.bounce();
    EXPECT_EQ(bounce.key, "transform.scale");
    EXPECT_EQ(bounce.name, "bounce");
    EXPECT_EQ(bounce.values, (std::vector<double>{0.7, 1.5, 1.0}));
    EXPECT_EQ(bounce.durationMs, 500);
    EXPECT_EQ(bounce.repeatCount, 1);
    EXPECT_TRUE(bounce.fillsForwards);
    // With no time gone by on the manual clock, the ring already stands at the first value, so it
    // does not flash at full size before the bounce begins.
    EXPECT_DOUBLE_EQ(circle.scale(), 0.7);
    EXPECT_TRUE(circle.bouncing());
    EXPECT_DOUBLE_EQ(app::MapLongPressCircle::scaleAt(bounce, 0.5), 1.5);
    // The three values are evenly spaced in time, so 1.5 falls at the half. At three quarters the
    // scale is midway between 1.5 and 1.0, which is 1.25: the steps are joined by straight lines.
    EXPECT_DOUBLE_EQ(app::MapLongPressCircle::scaleAt(bounce, 0.75), 1.25);
    platform->scheduler().advance(500);
    EXPECT_FALSE(circle.bouncing());
    // The scale rests at the last value when the time is up and does not fall back to the first.
    EXPECT_DOUBLE_EQ(circle.scale(), 1.0);
    // Drawn: a grey ring, nothing filled inside.
    QImage image(90, 90, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // DrawChildren without the window background keeps the widget's backdrop out of the image. A
    // pixel with any alpha was therefore painted by the ring itself: (43, 2) lies on its upper
    // edge, (43, 43) in the hollow middle.
    circle.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_GT(qAlpha(image.pixel(43, 2)), 0);
    EXPECT_EQ(qAlpha(image.pixel(43, 43)), 0);
}

TEST_F(LongPress, TabletsEditingAndNoGround)
{
    // In route editing: no ring, no post.
    view->setMapMode(1);
    mouse(QEvent::MouseButtonPress, {100, 430});
    platform->scheduler().advance(600);
    EXPECT_EQ(view->longPressCircle(), nullptr);
    mouse(QEvent::MouseButtonRelease, {100, 430});
    EXPECT_FALSE(posts.contains(app::kNotificationLongHold));
    view->setMapMode(0);

    // No ground under the finger: nothing to announce, the ring goes all the same.
    noGround = true;
    longPress({100, 430});
    EXPECT_EQ(view->longPressCircle(), nullptr);
    EXPECT_FALSE(posts.contains(app::kNotificationLongHold));
    EXPECT_TRUE(sent().isEmpty());

    // A tablet: posted and the ring removed, but no pin and no move.
    noGround = false;
    // Making the view again also clears the posts and the engine's record, so what follows belongs
    // to the tablet alone.
    makeView(platform::Device::Idiom::Pad);
    longPress({100, 430});
    EXPECT_EQ(view->longPressCircle(), nullptr);
    EXPECT_TRUE(posts.contains(app::kNotificationLongHold));
    EXPECT_TRUE(sent().isEmpty());
}

// The panel.

class Panel : public MapFixture {
protected:
    // Texts are given for the two buttons only. Any other key is shown as the key itself, which is
    // why some tests expect labels such as "longhold_address_failed".
    void SetUp() override
    {
        MapFixture::SetUp();
        apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                           "\"navigate_to\" = \"Navigate to\";\n\"newRoute\" = \"New route\";\n");
    }
    std::shared_ptr<app::ReverseGeocodeLocation> place(QString road, QString municipality, QString city)
    {
        auto found = std::make_shared<app::ReverseGeocodeLocation>();
        found->roadname = road;
        found->municipality = municipality;
        found->city = city;
        return found;
    }
};

TEST_F(Panel, TheLabelNamesThePlaceDistanceDirectionAndCoordinates)
{
    // The panel is given its point directly, so the label can be tested without a press on the map
    // or a geocoder.
    app::LongHoldViewController panel("LongHoldViewController", at(59.5, 10.5));
    panel.loadViewIfNeeded();
    // Degrees and decimal minutes: the half degree of 59.5 is 0.5 * 60 = 30.000 minutes.
    const QString coordinates = "59°30.000N, 10°30.000E";
    const struct {
        std::shared_ptr<app::ReverseGeocodeLocation> found;
        QString placeLine;
    } places[] = {
        {place("Storgata", "Moss", "X"), "Storgata, Moss"},
        {place("Storgata", "", "X"), "Storgata, "},
        {place("", "Moss", "X"), "Moss"},
        {place("", "", "Rygge"), "Rygge"},
        {place("", "", ""), "-"},
        {nullptr, "longhold_address_failed"}, // the geocoding failed: said, not "-"
    };
    for (const auto& p : places) {
        // The second argument is the error: 0 with a result, 1 when there is none. A result with
        // three empty names is still an answer and shows "-", unlike a failure.
        panel.receivedGeoCode(p.found, p.found ? 0 : 1);
        EXPECT_EQ(panel.geoAndDistanceLabel()->text(), p.placeLine + "\n" + coordinates);
    }
    // With a fix: the distance from the boat and the direction to the point (due north here).
    startLocation();
    // A tenth of a degree of latitude is 6 minutes, and a minute of latitude is one nautical mile,
    // hence 6.00nm. Before this fix the second line held the coordinates alone.
    fix(at(59.4, 10.5));
    panel.receivedGeoCode(place("", "Moss", ""), 0);
    EXPECT_EQ(panel.geoAndDistanceLabel()->text(), "Moss\n6.00nm N  -  " + coordinates);
}

app::WeatherDetail detail(float temperature, const QString& symbol)
{
    auto d = std::make_shared<app::WeatherLocationForecastDetailVO>();
    d->temperature = temperature;
    d->hasTemperature = true;
    d->symbol = symbol;
    d->precipitationValue = 1.5f;
    d->precipitationUnit = "mm";
    return d;
}

TEST_F(Panel, TheFirstPeriodFillsTheCellAndStopsTheSpinner)
{
    app::LongHoldViewController panel;
    // Called by hand, since no nib is loaded here; the other tests that wait for a press on the
    // map make the same call before the view is loaded.
    panel.awakeFromNib();
    panel.loadViewIfNeeded();
    EXPECT_TRUE(panel.weatherView()->isHidden());
    EXPECT_EQ(panel.navigateToButton()->text(), "Navigate to");
    EXPECT_EQ(panel.routeButton()->text(), "New route");
    // One turning indicator at a time.
    panel.initSpinner();
    // The second call must not leave another label behind, so the children are counted by name as
    // well as asking for the current spinner.
    panel.initSpinner();
    ASSERT_NE(panel.spinner(), nullptr);
    EXPECT_TRUE(panel.spinner()->property("animating").toBool());
    EXPECT_EQ(panel.weatherContainer()->findChildren<QLabel*>("longHold.spinner").size(), 1);
    // In the middle of the weather area once the panel is laid out.
    panel.view()->resize(320, 200);
    panel.view()->show();
    // The layout requests are delivered and the layout activated by hand, because no event loop
    // runs between resizing and measuring. Two pixels are allowed for rounding, and the width
    // check rules out a collapsed area in which anything would be centred.
    QApplication::sendPostedEvents();
    panel.view()->layout()->activate();
    EXPECT_LE((panel.spinner()->geometry().center() - panel.weatherContainer()->rect().center()).manhattanLength(), 2);
    EXPECT_GT(panel.weatherContainer()->width(), 100);

    auto forecast = std::make_shared<app::WeatherLocationForecastVO>();
    // The cell shows the first period of the first day. Its temperature comes from the period
    // itself and its icon from the first detail beneath it, "rain", as the period has no symbol.
    // The 9 and 20 degrees would betray a wrong period or day.
    forecast->forecastList = std::vector<app::WeatherDay>{
        {app::WeatherGroup{detail(-4.5f, ""), {detail(0, "rain"), detail(0, "sun")}}, app::WeatherGroup{detail(9, ""), {}}},
        {app::WeatherGroup{detail(20, ""), {}}}};
    panel.forecastFetchedSuccessfully(forecast);
    EXPECT_EQ(panel.spinner(), nullptr);
    EXPECT_FALSE(panel.weatherView()->isHidden());
    // The sign and the figure have labels of their own, so -4.5 is shown as "-" and "4.5".
    EXPECT_EQ(panel.weatherView()->tempPrefix->text(), "-");
    EXPECT_EQ(panel.weatherView()->tempValue->text(), "4.5");
    EXPECT_EQ(panel.weatherView()->weatherIconName, "rain.png");
    EXPECT_EQ(panel.weatherView()->rainLabel->text(), "1.5 mm");
}

TEST_F(Panel, APressLooksUpThePointWithTheServicesAFailedForecastIsSaid)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::LoopbackHttpServer::Reply weather;
    weather.status = 500;
    server.setReply("/weather", weather);
    testsupport::LoopbackHttpServer::Reply reverse;
    reverse.body = R"({"geocodeResult": {"features": [{"geoAreas": [{"areaName": "Hvaler", "areaType": "MUNICIPALITY"}],
        "routePoint": {"coordinates": [11.01, 59.02]}}]}})";
    server.setReply("/reverse", reverse);
    // The addresses are templates: each %@ takes a coordinate and %d the accuracy. They must be in
    // the settings before the press, which is what starts the look-ups.
    settings().setAppSettings(QVariantMap{
        {"WEATHER", QVariantMap{{"URL", QString::fromStdString(server.url("/weather"))}, {"PARAMS", "?lat=%@&lon=%@"}}},
        {"REVERSEGEOCODE_API", QString::fromStdString(server.url("/reverse")) + "?x=%@&y=%@&accuracy=%d"}});

    // Notes that the failure arrived and then passes it on to the base class, so the panel still
    // removes its spinner and shows its message as it normally would.
    struct FailureHeard : app::LongHoldViewController {
        void forecastFetchedFailedWithError(const platform::net::UrlError& error) override
        {
            failed = true;
            LongHoldViewController::forecastFetchedFailedWithError(error);
        }
        bool failed = false;
    } panel;
    panel.awakeFromNib();
    panel.loadViewIfNeeded();
    // The phone's panel waits for a press: the map's post brings the point.
    longPress({160, 100});
    ASSERT_TRUE(panel.location());
    EXPECT_NEAR(panel.location()->latitude, 50.76, 1e-6);
    // The pressed point's own figures at once, its address pending.
    EXPECT_EQ(panel.geoAndDistanceLabel()->text(), "longhold_address_pending\n50°45.600N, 10°19.200E");
    // The replies come over real sockets, so the event loop has to run in real time here, unlike
    // the presses on the manual clock. Address and forecast end independently and are waited for
    // one by one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.geoAndDistanceLabel()->text().startsWith("Hvaler"); }, 20000));
    // The coordinates stay those of the press; the geocoder's own routePoint, 11.01 and 59.02,
    // does not replace them.
    EXPECT_EQ(panel.geoAndDistanceLabel()->text(), "Hvaler\n50°45.600N, 10°19.200E");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.failed; }, 20000));
    EXPECT_EQ(panel.spinner(), nullptr);
    EXPECT_TRUE(panel.weatherView()->isHidden());
    EXPECT_FALSE(panel.forecastFailureLabel()->isHidden());
    server.stop();
    QStringList asked;
    for (const auto& request : server.requests())
        asked << QString::fromStdString(request.path + "?" + request.query);
    // The two requests may arrive in either order; sorted, "/reverse" comes before "/weather".
    // Exactly two are expected, so the failed forecast was not asked for again by itself.
    asked.sort();
    ASSERT_EQ(asked.size(), 2) << asked.join(" ").toStdString();
    EXPECT_TRUE(asked[0].startsWith("/reverse?") && asked[0].endsWith("accuracy=25000")) << asked.join(" ").toStdString();
    EXPECT_TRUE(asked[1].startsWith("/weather?lat=50.76")) << asked.join(" ").toStdString();

    // A press elsewhere while the geocoder does not answer: nothing of the first point stays on
    // show as if it were the new one's.
    server.start();
    testsupport::LoopbackHttpServer::Reply silent;
    silent.stall = true;
    server.setReply("/reverse", silent);
    // The settings are written again from url() after the restart, so they follow whatever port
    // the server has now.
    settings().setAppSettings(QVariantMap{
        {"WEATHER", QVariantMap{{"URL", QString::fromStdString(server.url("/weather"))}, {"PARAMS", "?lat=%@&lon=%@"}}},
        {"REVERSEGEOCODE_API", QString::fromStdString(server.url("/reverse")) + "?x=%@&y=%@&accuracy=%d"}});
    longPress({200, 300});
    ASSERT_TRUE(panel.location());
    const QString pending = panel.geoAndDistanceLabel()->text();
    EXPECT_TRUE(pending.startsWith("longhold_address_pending\n")) << pending.toStdString();
    // The new point lies at 50.36, so the old 45.600 minutes would mean that the first press was
    // still on show. The place name must likewise have given way to the pending text.
    EXPECT_FALSE(pending.contains("50°45.600N")) << pending.toStdString();
    server.releaseStalled();
    server.stop();

    // Closing on a phone: the post lowers the panel and takes the pin away; the panel keeps
    // what it shows.
    sent();
    panel.closeLongHold();
    EXPECT_EQ(sent(), QStringList{"removeIcons PoiTypeNormal"});
    EXPECT_FALSE(panel.geoAndDistanceLabel()->text().isEmpty());
}

// Whatever way the services fail, the panel says so for the address and for the forecast
// (never a blank address or a spinner turning for ever); the panel opened again by the next
// press tries again and shows what the mended services answer.
TEST_F(Panel, EveryServiceFailureIsSaidAndTheNextPressTriesAgain)
{
    apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                       "\"longhold_address_failed\" = \"Address could not be fetched\";\n"
                       "\"longhold_forecast_failed\" = \"The forecast could not be fetched\";\n");
    using Reply = testsupport::LoopbackHttpServer::Reply;
    const Reply place(200, R"({"geocodeResult": {"features": [{"geoAreas": [{"areaName": "Hvaler",
        "areaType": "MUNICIPALITY"}], "routePoint": {"coordinates": [10.3, 50.7]}}]}})");
    // The first entry is a moment and carries the temperature; the second is a period and carries
    // the symbol. The panel needs them joined to fill its cell.
    const Reply forecast(200, "<weatherdata><product><time from='2025-06-01T10:00:00Z' to='2025-06-01T10:00:00Z'>"
                              "<location><temperature value='12.5'/></location></time>"
                              "<time from='2025-06-01T10:00:00Z' to='2025-06-01T11:00:00Z'><location>"
                              "<symbol number='3'/></location></time></product></weatherdata>");
    Reply stall;
    stall.stall = true;
    // The same reply serves both services, so each case breaks the address and the forecast
    // together. The body cut short and the page in HTML arrive with status 200, so a good status
    // alone must not count as success.
    const struct {
        const char* name;
        bool absent;
        Reply reply;
    } cases[] = {
        {"service absent", true, Reply()},
        {"HTTP 500", false, Reply(500, "oops")},
        {"garbage", false, Reply(200, "\x01\x02garbage")},
        {"an HTML page", false, Reply(200, "<html><body>Maintenance</body></html>", {{"Content-Type", "text/html"}})},
        {"a cut body", false, Reply(200, "{\"geocodeResult\": {\"feat")},
        {"a stall", false, stall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LoopbackHttpServer server;
        ASSERT_TRUE(server.start());
        // The address is read while the server still runs. In the absent case it then names a port
        // on which the connection fails.
        const QString base = QString::fromStdString(server.url(""));
        if (c.absent)
            server.stop(); // nothing listens on its port any more
        server.setReply("/weather", c.reply);
        server.setReply("/reverse", c.reply);
        settings().setAppSettings(QVariantMap{
            {"WEATHER", QVariantMap{{"URL", base + "/weather"}, {"PARAMS", "?lat=%@&lon=%@"}}},
            {"REVERSEGEOCODE_API", base + "/reverse?x=%@&y=%@&accuracy=%d"}});
        app::LongHoldViewController panel;
        panel.awakeFromNib();
        panel.loadViewIfNeeded();
        longPress({160, 100});
        if (c.reply.stall) {
            // Both requests must have reached the server before the clock moves. The time-out runs
            // on the manual clock, so it passes at once instead of taking thirty real seconds.
            ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 2; }, 20000));
            platform->scheduler().advance(30000); // the look-ups' time-out
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The address pending says so until the look-up ends.
                return !panel.geoAndDistanceLabel()->text().startsWith("longhold_address_pending") && !panel.spinner();
            },
            20000))
            << "the panel still waits: label '" << panel.geoAndDistanceLabel()->text().toStdString() << "'";
        EXPECT_EQ(panel.geoAndDistanceLabel()->text(), "Address could not be fetched\n50°45.600N, 10°19.200E");
        EXPECT_FALSE(panel.forecastFailureLabel()->isHidden());
        EXPECT_EQ(panel.forecastFailureLabel()->text(), "The forecast could not be fetched");
        EXPECT_TRUE(panel.weatherView()->isHidden());
        server.releaseStalled();

        // The services mended: the next press on the panel looks up again.
        testsupport::LoopbackHttpServer mended;
        ASSERT_TRUE(mended.start());
        mended.setReply("/weather", forecast);
        mended.setReply("/reverse", place);
        const QString good = QString::fromStdString(mended.url(""));
        settings().setAppSettings(QVariantMap{
            {"WEATHER", QVariantMap{{"URL", good + "/weather"}, {"PARAMS", "?lat=%@&lon=%@"}}},
            {"REVERSEGEOCODE_API", good + "/reverse?x=%@&y=%@&accuracy=%d"}});
        // The very same point is pressed on the same panel: a look-up that failed must not be
        // remembered as the answer for that place.
        longPress({160, 100});
        // Checked before the event loop runs again, so the old message has to go with the press
        // itself and not with the new answer.
        EXPECT_TRUE(panel.forecastFailureLabel()->isHidden());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.weatherView()->isHidden(); }, 20000)) << "the retried forecast";
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.geoAndDistanceLabel()->text().startsWith("Hvaler"); }, 20000))
            << panel.geoAndDistanceLabel()->text().toStdString();
        EXPECT_EQ(panel.spinner(), nullptr);
        EXPECT_TRUE(panel.forecastFailureLabel()->isHidden());
        EXPECT_EQ(panel.weatherView()->tempValue->text(), "12.5");
        server.stop();
        mended.stop();
    }
}

TEST_F(Panel, TheActionsAndClosingByIdiom)
{
    std::vector<platform::Notification> heard;
    // One lambda hears all four names and keeps them in the order posted, which lets the tests see
    // that an action comes before the closing.
    for (const char* name : {app::kNotificationRouteNavigateTo, app::kNotificationRouteNew,
                             app::kNotificationShowWeather, app::kNotificationLongHold})
        app::NotificationManager::getInstance().addListener(this, [&](const platform::Notification& n) { heard.push_back(n); },
                                                            name);
    // Returns the names heard and empties the list, so the contents of heard must be looked at
    // before this is called. "+info" marks a post with user information; its absence on
    // kNotificationLongHold is what makes that post a closing.
    auto names = [&] {
        QStringList list;
        for (const auto& n : heard)
            list << n.name + (n.userInfo ? "+info" : "");
        heard.clear();
        return list;
    };
    {
        // Phone: the panel stays and closes by a post without user information.
        app::LongHoldViewController panel("LongHoldViewController", at(59.5, 10.5));
        panel.loadViewIfNeeded();
        // The target is in the model by the time the click returns, and no route is navigated
        // beside it. The map draws from the model, so the post alone would not be enough.
        QTest::mouseClick(panel.navigateToButton(), Qt::LeftButton);
        const auto target = app::AppModel::getAppModel().navigationLocation.get();
        ASSERT_TRUE(target);
        EXPECT_DOUBLE_EQ(target->latitude, 59.5);
        EXPECT_FALSE(app::AppModel::getAppModel().navigationRoute.get());
        EXPECT_EQ(names(), (QStringList{"kNotificationRouteNavigateTo", "kNotificationLongHold"}));
        QTest::mouseClick(panel.routeButton(), Qt::LeftButton);
        // The count is asserted first because the next line indexes the list; names() then empties
        // it.
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_DOUBLE_EQ(heard[0].object.value<LocationFix>().longitude, 10.5);
        EXPECT_EQ(names(), (QStringList{"kNotificationRouteNew", "kNotificationLongHold"}));
        // Showing the weather sends one post and no closing: on a phone the panel stays. This post
        // names the panel as its object and gives the point in the user information, whereas the
        // one for a new route carries the point as the object.
        panel.showWeather();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].object.value<QObject*>(), &panel);
        EXPECT_DOUBLE_EQ(heard[0].userInfo->value("location").value<LocationFix>().latitude, 59.5);
        names();
    }
    // Tablet: presented per press, each action dismisses it; no close post.
    makeView(platform::Device::Idiom::Pad);
    app::ui::ViewController root;
    root.view()->resize(768, 1024);
    root.view()->show();
    // Each round presents a new panel, since an action dismisses the one it is called on. The
    // methods are called directly instead of through the buttons.
    for (int action = 0; action < 3; ++action) {
        auto* panel = new app::LongHoldViewController("LongHoldViewController", at(59.5, 10.5));
        ASSERT_TRUE(root.presentViewController(panel, false));
        if (action == 0)
            panel->showWeather();
        else if (action == 1)
            panel->navigateTo();
        else
            panel->newRoute();
        // Gives a dismissal time to finish on the manual clock before the root is asked what it
        // presents.
        platform->scheduler().advance(1000);
        EXPECT_EQ(root.presentedViewController(), nullptr) << action;
        EXPECT_FALSE(names().contains("kNotificationLongHold")) << action;
    }
    // The listener refers to the local list heard, so it must be gone before the test returns. It
    // was added under four names and is removed under each of them.
    app::NotificationManager::getInstance().removeListener(this, app::kNotificationRouteNavigateTo);
    app::NotificationManager::getInstance().removeListener(this, app::kNotificationRouteNew);
    app::NotificationManager::getInstance().removeListener(this, app::kNotificationShowWeather);
    app::NotificationManager::getInstance().removeListener(this, app::kNotificationLongHold);
}

} // namespace
