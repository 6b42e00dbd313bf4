// Routes on the map view and their editing, the view's touches and gestures as engine input
// events, and views attached to icons: over the recording engine, driven by synthetic input.
#include "AppFixture.h"
#include "RecordingEngine.h"
#include "foundation/NotificationManager.h"
#include "map/AttachmentViews.h"
#include "map/GridalInterface.h"
#include "map/MapViewController.h"
#include "search/CompanyRecords.h"
#include "search/PersonRecords.h"
#include "search/PlaceRecords.h"
#include "store/CoreDataManager.h"
#include "support/QtPrinters.h"
#include "ui/SyntheticInput.h"

#include <QApplication>
#include <QMouseEvent>

#include <json/json.h>

#include <cmath>

namespace {

using apptest::RecordingEngine;
using app::MapViewController;

// The reader is made on the heap by a temporary builder and outlives it, so the unique_ptr has to
// free it. The end pointer is one past the last character, and the null last argument means that
// no error text is collected.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, nullptr);
    return value;
}

// Keeps the delegate calls the tests look at as short texts, in the order they came. The engine's
// callback and the two drawing callbacks stay empty, so drawing a frame adds no notes and a test
// can compare the whole list.
struct Responder : app::GridalViewDelegate {
    void jsonCallback(int, const QString&) override {}
    void onTap(int, const QPointF& at) override { notes << QString("tap %1 %2").arg(at.x()).arg(at.y()); }
    void mapViewControllerDidRender(MapViewController*) override {}
    void mapViewControllerDidFinishDrawRect(MapViewController*) override {}
    void mapViewControllerWillChangeZoom(MapViewController*) override { notes << "will zoom"; }
    void setLocationMode(int mode) override { notes << QString("location mode %1").arg(mode); }
    QStringList notes;
};

class MapEditing : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes up first because makeView uses its bundle folder and its start().
        // If an ASSERT in makeView fails, GoogleTest skips the test body, so no test runs on a
        // half-made view.
        AppFixture::SetUp();
        makeView();
    }
    void TearDown() override
    {
        // The view goes first, while the store, the grid interface and the base fixture are all
        // still there for its destructor. The singletons are then reset so that routes and icons
        // of one test do not reach the next.
        view.reset();
        app::CoreDataManager::resetInstance();
        app::GridalInterface::reset();
        AppFixture::TearDown();
    }
    // A 320x480-point view on composite 0, shown, at the fixture's scale.
    void makeView()
    {
        view.reset();
        start();
        apptest::writeFile(bundle.filePath("map.json"), "{}");
        apptest::writeFile(bundle.filePath("garbage.svg"), apptest::readFile(QString(GRIDAL_APP_BUNDLE_DIR) + "/garbage.svg"));
        view = std::make_unique<MapViewController>(nullptr);
        view->resize(320, 480);
        view->loadViewIfNeeded();
        view->show();
        // ASSERT_TRUE returns from the function it stands in, which is why makeView has to return
        // void.
        ASSERT_TRUE(view->setComposite(bundle.filePath("map.json")));
        view->setResponder(&responder);
        // Loading and showing the view may already have sent calls and posts. Both lists are
        // emptied here so that a test starts with nothing but its own traffic.
        engine.calls.clear();
        posts.clear();
    }
    // The commands sent since the last call, as {name: parameters} (the layer wrapper dropped).
    std::vector<Json::Value> commands()
    {
        // Reading leaves engine.calls as it is: a second read gives the same commands again. Tests
        // therefore clear the list themselves before the step they want to watch, unlike with
        // inputs(), which empties it.
        std::vector<Json::Value> found;
        for (const QString& call : engine.calls) {
            if (!call.startsWith("execute 0 "))
                continue;
            // "execute 0 " is 10 characters long, so mid(10) starts at the JSON. The section call
            // then cuts off a trailing " (stop" note, which would not parse. A call without that
            // note is kept whole.
            Json::Value query = parse(call.mid(10).section(" (stop", 0, 0).toStdString());
            found.push_back(query.isMember("executeOnLayer") ? query["executeOnLayer"]["query"] : query);
        }
        return found;
    }
    // "name id-text" (the icon's "data", the line's "id") of every command since the last call.
    QStringList sent()
    {
        QStringList texts;
        for (const Json::Value& command : commands()) {
            // A command is an object whose key is its name, so the first member name is taken.
            // This needs at least one member, since front() on an empty list is undefined.
            const std::string name = command.getMemberNames().front();
            const Json::Value& p = command[name];
            QString what = QString::fromStdString(name);
            // The order of these checks matters, because an icon has both a "data" and a "group".
            // An added icon reads "addIcon kNavPointPrefix4", while a removal that has just a
            // group reads "removeIcons PoiTypeNavPoint", and the route's line reads "clearPoints
            // 201".
            if (p.isMember("data"))
                what += " " + QString::fromStdString(p["data"].asString());
            else if (p.isMember("group"))
                what += " " + QString::fromStdString(p["group"].asString());
            else if (p.isMember("id"))
                what += " " + QString::number(p["id"].asInt());
            texts << what;
        }
        return texts;
    }
    // The engine input events since the last call: "type x0 y0 x1 y1 value".
    QStringList inputs()
    {
        // The prefix "input 0 " is 8 characters, so "input 0 7 0 0 0 0 0" becomes "7 0 0 0 0 0".
        // Clearing drops the recorded commands as well, so read commands() or sent() before this
        // when a test needs both.
        QStringList events;
        for (const QString& call : engine.calls)
            if (call.startsWith("input 0 "))
                events << call.mid(8);
        engine.calls.clear();
        return events;
    }
    // Every position question answered with the position, every other command succeeding.
    void groundAt(double latitude, double longitude)
    {
        // The two numbers are captured by value because the engine keeps the function after this
        // method has returned. It stays in force until a test sets another, so a new groundAt
        // moves the ground for all later questions.
        engine.onExecute = [latitude, longitude](const std::string& query, std::string& answer) {
            answer = query.find("getPositionForScreenCoordinate") != std::string::npos
                         ? QString(R"({"latitude":%1,"longitude":%2})").arg(latitude).arg(longitude).toStdString()
                         : "[]";
            return true;
        };
    }
    // Coordinates are narrowed to float here, so a test that compares a stored value exactly must
    // narrow its own number too. The route is saved at once, so stored() can find it after a
    // restart of the store. An empty list gives a saved route without points.
    std::shared_ptr<app::RouteVO> route(const std::vector<std::pair<double, double>>& points)
    {
        auto made = app::CoreDataManager::getInstance().newRoute();
        for (const auto& [latitude, longitude] : points)
            made->addLatLon(static_cast<float>(latitude), static_cast<float>(longitude), 1000);
        app::CoreDataManager::getInstance().saveModel();
        return made;
    }
    // The stored points of the first route after a new start of the store, and every point.
    std::pair<QStringList, int> stored()
    {
        // Dropping the store first makes the answer come from what was saved, so a change that was
        // made but not saved shows up as missing. Tests that go on editing afterwards fetch the
        // route again from the new store and hand that one to the view.
        app::CoreDataManager::resetInstance();
        QStringList points;
        auto& manager = app::CoreDataManager::getInstance();
        // The route read is the last one in the list, which is the test's own route where it made
        // just one. The count beside it covers the points of all routes, so a point that was taken
        // off its route but kept as a record is noticed.
        const auto routes = manager.getAllRouteRecords();
        if (!routes.empty())
            for (const auto& point : routes.back()->navPoints())
                points << QString("%1,%2").arg(*point->latitude()).arg(*point->longitude());
        return {points, static_cast<int>(manager.getAllRecordsOfEntity("NavigationPointVO")->size())};
    }
    void press(const QString& id, const QString& group, double latitude = 0, double longitude = 0)
    {
        // Plays the engine's report that an icon was hit, without any touch on the view. The first
        // arg call fills %1 and %2 together, and the next two fill the lowest places left, %3 and
        // then %4.
        view->jsonCallback(0, QString(R"({"action":"poiClicked","layer-id":7,"options":{"data":"%1","group":"%2",)"
                                      R"("latitude":%3,"longitude":%4}})")
                                  .arg(id, group)
                                  .arg(latitude)
                                  .arg(longitude));
    }
    void mouse(QEvent::Type type, const QPointF& at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Follows Qt's rules for the two button arguments. A move names no button as its cause but
        // has the left one held, and a release names the left button but has none held any more.
        // sendEvent delivers at once, so the event can live on the stack.
        QMouseEvent event(type, at, view->mapTo(view->window(), at), view->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, modifiers);
        QApplication::sendEvent(view.get(), &event);
    }

    RecordingEngine engine;
    Responder responder;
    // Declared after the engine and the responder, so it is destroyed before them. The view holds
    // a pointer to the responder.
    std::unique_ptr<MapViewController> view;
};

TEST_F(MapEditing, RoutesShowNumberedPointsAndTheLineFromTheirStart)
{
    struct Case {
        int points;
        int start;
        bool leading;
        QStringList icons;
        int linePoints; // 0: no line
    };
    // In the last case the route has 5 points and starts at index 2, so icons 3, 4 and 5 are shown
    // with their numbers in the whole route. The line has 4 points: the leading position and those
    // three. A single point has nothing to be joined to, so no line is expected.
    const Case cases[] = {
        {1, 0, false, {"kNavPointPrefix1"}, 0},
        {2, 0, false, {"kNavPointPrefix1", "kNavPointPrefix2"}, 2},
        {5, 2, true, {"kNavPointPrefix3", "kNavPointPrefix4", "kNavPointPrefix5"}, 4},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<double, double>> points;
        for (int i = 0; i < c.points; ++i)
            points.push_back({59.0 + i, 10.0 + i});
        platform::LocationFix leading;
        leading.latitude = 58.5;
        leading.longitude = 9.5;
        view->addRoute(route(points), c.start, c.leading ? app::Location(leading) : std::nullopt);
        QStringList icons;
        // Stays null when no addPoints command comes, which is how the one-point case recognises
        // that no line was drawn.
        Json::Value line;
        for (const Json::Value& command : commands()) {
            if (command.isMember("addIcon")) {
                icons << QString::fromStdString(command["addIcon"]["data"].asString());
                EXPECT_EQ(command["addIcon"]["group"].asString(), "PoiTypeNavPoint");
                // "kNavPointPrefix" has 15 characters, so mid(15) leaves the number:
                // "kNavPointPrefix3" must be labelled "3".
                EXPECT_EQ(command["addIcon"]["texts"][0]["text"].asString(), icons.back().mid(15).toStdString());
            }
            if (command.isMember("addPoints"))
                line = command["addPoints"];
        }
        // Done before the checks, because the one-point case leaves the loop body early and the
        // next case must not find its commands.
        engine.calls.clear();
        SCOPED_TRACE(c.points);
        EXPECT_EQ(icons, c.icons);
        if (c.linePoints == 0) {
            EXPECT_TRUE(line.isNull());
            continue;
        }
        EXPECT_EQ(line["id"].asInt(), 201);
        ASSERT_EQ(static_cast<int>(line["points"].size()), c.linePoints);
        // The y of a line point is its latitude. With a leading position the line begins there, at
        // 58.5, and otherwise at the route's first point, 59.0.
        EXPECT_EQ(line["points"][0]["y"].asDouble(), c.leading ? 58.5 : 59.0);
    }
}

TEST_F(MapEditing, RouteNotificationsShowHideEditAndZoom)
{
    auto& bus = app::NotificationManager::getInstance();
    ASSERT_TRUE(view->editRouteLabel());
    const auto three = route({{59, 10}, {59.1, 10.1}, {59.2, 10.2}});
    bus.notifyListeners(app::kNotificationRouteShowOnMap, QVariant::fromValue(three), QVariantMap{{"zoomTo", true}});
    QStringList commandsSent = sent();
    EXPECT_EQ(commandsSent.filter("addIcon").size(), 3);
    EXPECT_EQ(commandsSent.filter("setDisplayBoundingBox").size(), 1);
    EXPECT_TRUE(commandsSent.filter("PoiTypeSplitPoint").isEmpty()) << "no split points outside editing";

    // A show notification without a route is expected to do the same as a removal or the end of
    // navigation. The lists are compared whole, so the icons must go first, then the line, and
    // nothing else may be sent.
    for (const char* name : {app::kNotificationRouteShowOnMap, app::kNotificationRouteRemoveFromMap,
                             app::kNotificationRouteStopNavigation}) {
        engine.calls.clear();
        bus.notifyListeners(name);
        EXPECT_EQ(sent(), (QStringList{"removeIcons PoiTypeNavPoint", "clearPoints 201"})) << name;
    }

    // Editing: split points between neighbours, halfway in the Mercator plane.
    engine.calls.clear();
    bus.notifyListeners(app::kNotificationRouteEditMode, QVariant::fromValue(three), QVariantMap{{"editOn", true}});
    EXPECT_EQ(view->mapMode(), 1);
    EXPECT_TRUE(view->editRouteLabel()->isVisible());
    // value(0) gives an empty text when there is no such note, so the check fails cleanly where an
    // index would go out of range.
    EXPECT_EQ(responder.notes.filter("location mode").value(0), "location mode 1");
    QStringList splits;
    for (const Json::Value& command : commands())
        if (command.isMember("addIcon") && command["addIcon"]["group"] == "PoiTypeSplitPoint") {
            splits << QString::fromStdString(command["addIcon"]["data"].asString());
            // The text was appended just above, so size 1 means the first split, between 10 and
            // 10.1. Longitude is linear in Mercator, which gives 10.05. Latitude is stretched more
            // towards the pole, so halfway in the plane lies a little north of the plain mean of
            // 59.05.
            EXPECT_NEAR(command["addIcon"]["longitude"].asDouble(), splits.size() == 1 ? 10.05 : 10.15, 1e-5);
            EXPECT_GT(command["addIcon"]["latitude"].asDouble(), splits.size() == 1 ? 59.05 : 59.15);
        }
    EXPECT_EQ(splits, (QStringList{"kSplitPointPrefix1", "kSplitPointPrefix2"}));
    EXPECT_TRUE(view->splitPoisAdded());
    // A leg across the 180 degree meridian is split halfway the short way, not near 0 degrees.
    engine.calls.clear();
    // On the short way -179.8 counts as 180.2, and half of 179.7 + 180.2 is 179.95. The plain mean
    // of the two numbers would be -0.05, on the other side of the world.
    view->setEditRoute(route({{-16.9, 179.7}, {-16.7, -179.8}}), true);
    int acrossSplits = 0;
    for (const Json::Value& command : commands())
        if (command.isMember("addIcon") && command["addIcon"]["group"] == "PoiTypeSplitPoint") {
            ++acrossSplits;
            EXPECT_NEAR(command["addIcon"]["longitude"].asDouble(), 179.95, 1e-5);
        }
    EXPECT_EQ(acrossSplits, 1);
    // The three-point route is put back because the steps below count three icons after editing
    // ends.
    view->setEditRoute(three, true);

    // Leaving takes the split points off and leaves the route shown.
    engine.calls.clear();
    bus.notifyListeners(app::kNotificationRouteEditMode, QVariant::fromValue(three), QVariantMap{{"editOn", false}});
    commandsSent = sent();
    EXPECT_TRUE(commandsSent.contains("removeIcons PoiTypeSplitPoint"));
    EXPECT_EQ(commandsSent.filter("addIcon").size(), 3);
    EXPECT_EQ(view->mapMode(), 0);
    EXPECT_FALSE(view->editRouteLabel()->isVisible());
    EXPECT_FALSE(view->editingRoute());

    // A route without points only frees the map.
    responder.notes.clear();
    engine.calls.clear();
    // There is nothing to build a bounding box from, so no command may go to the engine even
    // though a zoom was asked for. The change of location mode is still expected.
    view->zoomToRoute(route({}), true);
    EXPECT_EQ(responder.notes, QStringList{"location mode 1"});
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(MapEditing, ASplitPointTapInsertsAndSavesAndTheNewPointDragsOntoTheTrash)
{
    view->setEditRoute(route({{59, 10}, {59.1, 10.1}, {59.2, 10.2}}), true);
    engine.calls.clear();
    // Split point 2 lies between the second and third points, so the new point goes in at index 2
    // and the old third one moves to index 3. Icon names count from 1 and navPoints() from 0.
    press("kSplitPointPrefix2", "PoiTypeSplitPoint", 59.15, 10.15);
    EXPECT_EQ(posts.filter(app::kNotificationRouteChanged).size(), 1);
    const auto points = view->editingRoute()->navPoints();
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(view->currentNavPoint(), points[2]) << "inserted before the old third point, ready to drag";
    EXPECT_TRUE(sent().contains("addIcon kNavPointPrefix4")) << "the old third point is number 4";
    EXPECT_EQ(stored().first.size(), 4) << "the insert is saved";

    // A drag moves the point with the finger (not the map), shows the trash, drops it there.
    view->setEditRoute(app::CoreDataManager::getInstance().getAllRouteRecords().back(), true);
    // A hit on the icon makes its point the current one, and the drag that follows then moves that
    // point. The name ends in 3, so it is the point inserted above at index 2.
    press("kNavPointPrefix3", "PoiTypeNavPoint");
    groundAt(59.5, 10.5);
    posts.clear();
    QPointF from(160, 240);
    mouse(QEvent::MouseButtonPress, from);
    // Five moves of 24 points up bring the pointer from y 240 to y 120, which is where the trash
    // must be lying. The checks before the release look at the drag while it is still going on.
    for (int i = 1; i <= 5; ++i)
        mouse(QEvent::MouseMove, from + QPointF(0, -24.0 * i));
    ASSERT_TRUE(view->garbageView());
    EXPECT_TRUE(view->garbageView()->geometry().contains(QPoint(160, 120)));
    // The ground function answers 59.5 for any screen position, so this shows that the point took
    // its place from the engine. value_or makes a missing latitude fail the comparison.
    EXPECT_EQ(view->editingRoute()->navPoints()[2]->latitude().value_or(0), static_cast<float>(59.5));
    mouse(QEvent::MouseButtonRelease, from + QPointF(0, -120));
    EXPECT_FALSE(view->garbageView());
    EXPECT_FALSE(view->currentNavPoint());
    EXPECT_EQ(posts.filter(app::kNotificationRouteChanged).size(), 1);
    const QStringList events = inputs();
    EXPECT_TRUE(events.filter(QRegularExpression("^3 ")).isEmpty()) << "the map does not pan: " << events.join("; ");
    const auto [left, storedPoints] = stored();
    EXPECT_EQ(left, (QStringList{"59,10", "59.1,10.1", "59.2,10.2"}));
    EXPECT_EQ(storedPoints, 3) << "the dropped point's record is gone too";
}

TEST_F(MapEditing, ADropAwayFromTheTrashKeepsThePointAndEmptyMapTapsAppendOnlyWithoutAPan)
{
    view->setEditRoute(route({{59, 10}, {59.1, 10.1}}), true);
    groundAt(60, 11);
    press("kNavPointPrefix1", "PoiTypeNavPoint");
    // The first point is current, so the drag moves it to the ground position, 60,11. The drop is
    // not on the trash, so the point stays and its new place is saved.
    app::ui::sendDrag(view.get(), 60, 60);
    EXPECT_EQ(stored().first, (QStringList{"60,11", "59.1,10.1"}));

    // A tap on empty map appends the ground under it; a pan followed by the engine's
    // "nothing hit" for its touch-down appends nothing.
    view->setEditRoute(app::CoreDataManager::getInstance().getAllRouteRecords().back(), true);
    groundAt(61, 12);
    posts.clear();
    app::ui::sendDrag(view.get(), 40, 0);
    // The engine's answer is played by hand because the recording engine does not send one itself.
    // The drag has ended by now, so the view must remember that the touch was a pan.
    view->jsonCallback(0, R"({"action":"noCollision"})");
    EXPECT_EQ(view->editingRoute()->navPoints().size(), 2u);
    app::ui::sendTap(view.get(), QPointF(100, 100));
    // A single tap counts once the time for a second one has run out. The scheduler is moved by
    // the test, so no real time passes, and the engine's answer must come after this step.
    platform->scheduler().advance(app::ui::TapGestureRecognizer::kBetweenTapsMs); // no second tap
    view->jsonCallback(0, R"({"action":"noCollision"})");
    // The posts were cleared before the pan, so one post covers both gestures: the tap changed the
    // route and the pan did not.
    EXPECT_EQ(posts.filter(app::kNotificationRouteChanged).size(), 1);
    EXPECT_EQ(stored().first, (QStringList{"60,11", "59.1,10.1", "61,12"}));

    // Outside editing taps on icons and on empty map change nothing.
    view->setEditRoute(app::CoreDataManager::getInstance().getAllRouteRecords().back(), false);
    app::ui::sendTap(view.get(), QPointF(100, 100));
    platform->scheduler().advance(app::ui::TapGestureRecognizer::kBetweenTapsMs);
    view->jsonCallback(0, R"({"action":"noCollision"})");
    press("kSplitPointPrefix1", "PoiTypeSplitPoint", 1, 1);
    EXPECT_EQ(stored().first.size(), 3);
}

TEST_F(MapEditing, TheMouseOnTheMapPansZoomsAndTapsTheEngine)
{
    // 10 points right and 5 down at scale 2; the touch's own began and ended around it.
    app::ui::sendDrag(view.get(), 10, 5);
    // The drag ends at (170, 245) in points. The engine counts pixels from the bottom: 170 * 2 =
    // 340 and (480 - 245) * 2 = 470. The movement is given as old minus new place, so 10 right and
    // 5 down become -20 and 10. One closing 7 belongs to the pan and the other to the touch.
    EXPECT_EQ(inputs(), (QStringList{"8 0 0 0 0 0", "3 340 470 -20 10 0", "7 0 0 0 0 0", "7 0 0 0 0 0"}));
    EXPECT_TRUE(responder.notes.contains("location mode 1"));

    // A tap at (10, 20) in a view 480 high, once no second tap has followed it; in the edit
    // modes the touch-down also taps.
    responder.notes.clear();
    app::ui::sendTap(view.get(), QPointF(10, 20));
    // Only the touch itself has been sent so far. The tap at (20, 920), where 920 is (480 - 20) *
    // 2, must wait until a double tap is ruled out.
    EXPECT_EQ(inputs(), (QStringList{"8 0 0 0 0 0", "7 0 0 0 0 0"}));
    platform->scheduler().advance(app::ui::TapGestureRecognizer::kBetweenTapsMs);
    EXPECT_EQ(inputs(), (QStringList{"1 20 920 20 920 0"}));
    EXPECT_EQ(responder.notes, QStringList{"tap 20 920"});
    EXPECT_EQ(view->lastTapPoint(), QPointF(20, 920));
    view->setMapMode(2);
    app::ui::sendTap(view.get(), QPointF(10, 20));
    // Only the first two events are compared, since the point here is that the tap comes straight
    // after the touch-down and before any waiting. The clock is then run on so that no tap is left
    // pending when the mode goes back to 0.
    EXPECT_EQ(inputs().mid(0, 2), (QStringList{"8 0 0 0 0 0", "1 20 920 20 920 0"}));
    platform->scheduler().advance(app::ui::TapGestureRecognizer::kBetweenTapsMs);
    view->setMapMode(0);

    // Two quick taps zoom (a double tap) and send no single tap: also when the second press
    // comes as Qt gives a double click to a widget, as a double-click event alone.
    for (const QEvent::Type secondPress : {QEvent::MouseButtonPress, QEvent::MouseButtonDblClick}) {
        SCOPED_TRACE(secondPress == QEvent::MouseButtonPress ? "two presses" : "a press and a double click");
        // Called for its clearing alone: it drops what the previous step or the previous round of
        // the loop left behind.
        inputs();
        mouse(QEvent::MouseButtonPress, QPointF(10, 20));
        mouse(QEvent::MouseButtonRelease, QPointF(10, 20));
        platform->scheduler().advance(100);
        mouse(secondPress, QPointF(10, 20));
        mouse(QEvent::MouseButtonRelease, QPointF(10, 20));
        // Long enough for a single tap that was held back wrongly to come out, so its absence in
        // the next check means something.
        platform->scheduler().advance(1000);
        const QStringList events = inputs();
        EXPECT_EQ(events.filter(QRegularExpression("^[12] ")), (QStringList{"2 20 920 20 920 0"}));
        // Each press is a touch begun and ended, so the engine stops a glide at the second one.
        EXPECT_EQ(events.filter(QRegularExpression("^8 ")).size(), 2) << events.join("; ").toStdString();
    }

    // A finger held past the long press and lifted sends no tap.
    QMouseEvent hold(QEvent::MouseButtonPress, QPointF(10, 20), QPointF(10, 20), view->mapToGlobal(QPointF(10, 20)),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &hold);
    // The clock runs on while the button is still down, so the long press is reached without any
    // movement. The second wait, after the release, gives a late tap the chance to show itself.
    platform->scheduler().advance(600);
    QMouseEvent lift(QEvent::MouseButtonRelease, QPointF(10, 20), QPointF(10, 20), view->mapToGlobal(QPointF(10, 20)),
                     Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &lift);
    platform->scheduler().advance(1000);
    EXPECT_TRUE(inputs().filter(QRegularExpression("^[12] ")).isEmpty());

    // The wheel is a pinch about the pointer, one step per notch.
    QWheelEvent wheel(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &wheel);
    const QStringList zoom = inputs();
    ASSERT_EQ(zoom.size(), 2);
    EXPECT_EQ(zoom[0], "4 200 760 200 760 1.1");
    EXPECT_EQ(zoom[1], "7 0 0 0 0 0");
}

// The right button turns the map as a hand turns a chart on the table: by the angle the
// pointer sweeps about the view's middle, where the map turns, whatever the drag's size, sense
// or turns; the drag's end ends the gesture. A busy machine merges the pointer's motion: the
// drag may come as one move, or none, before the release, which still turns the whole angle.
TEST_F(MapEditing, ARightDragTurnsTheMapByTheAngleThePointerSweepsAboutTheMiddle)
{
    const QPointF middle(160, 240);
    // A sweep of 450 must add up to 450 and not to 90, and -200 must not come out as 160, so the
    // angle has to be carried on past the half turn. The cases with few moves keep to 90 degrees
    // or less, because two positions alone cannot tell which way a larger turn went.
    struct Case {
        double from, sweep, radius; // degrees, clockwise on the screen (y down); points
        int moves;                  // motion events before the release (-1: one every 5 degrees)
    } const cases[] = {{-90, 90, 100, -1}, {0, -60, 40, -1}, {45, 450, 150, -1}, {180, -200, 140, -1},
                       {-90, 90, 100, 1},  {-90, 90, 100, 0}, {0, -60, 40, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " by " << c.sweep << " at " << c.radius << ", "
                                        << c.moves << " moves");
        // The screen's y grows downwards, so growing degrees run clockwise and -90 is straight
        // above the middle: with radius 100 that is (160, 140).
        const auto at = [&](double degrees) {
            return middle + c.radius * QPointF(std::cos(degrees * M_PI / 180), std::sin(degrees * M_PI / 180));
        };
        const auto right = [&](QEvent::Type type, const QPointF& point) {
            QMouseEvent event(type, point, view->mapTo(view->window(), point), view->mapToGlobal(point),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::RightButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::RightButton, Qt::NoModifier);
            QApplication::sendEvent(view.get(), &event);
        };
        inputs();
        right(QEvent::MouseButtonPress, at(c.from));
        // One move every 5 degrees makes 18 moves for a sweep of 90, the last of them at the end
        // of the sweep. With one merged move the steps divide by 2: from -90 the move goes to -45,
        // and the release at 0 has to bring the other 45.
        const int steps = c.moves < 0 ? static_cast<int>(std::abs(c.sweep) / 5) : c.moves;
        // Merged moves stop short of the end: the rest of the way comes with the release.
        for (int i = 1; i <= steps; ++i)
            right(QEvent::MouseMove, at(c.from + c.sweep * i / (c.moves < 0 ? steps : steps + 1)));
        right(QEvent::MouseButtonRelease, at(c.from + c.sweep));
        const QStringList events = inputs();
        double turned = 0;
        // The value is the sixth field, index 5, and holds the turn since the last event in
        // radians. The sum is therefore the whole turn, with clockwise positive as in the cases.
        for (const QString& e : events.filter(QRegularExpression("^5 ")))
            turned += e.section(' ', 5, 5).toDouble();
        EXPECT_NEAR(turned * 180 / M_PI, c.sweep, 1.0) << events.join("; ").toStdString();
        EXPECT_TRUE(events.filter(QRegularExpression("^[34] ")).isEmpty()) << "no pan or pinch: " << events.join("; ").toStdString();
        EXPECT_EQ(events.last(), "7 0 0 0 0 0");
    }
}

TEST_F(MapEditing, PinchesAndRotationsSendOnlyTheChangeSinceTheLastStep)
{
    // Scales combine by multiplying and angles by adding, so both totals are kept and a caller
    // reads the one that fits its gesture. With no matching event they are 1 and 0, which is why
    // the count is returned as well.
    auto product = [](const QStringList& events, const QString& type) {
        double value = 1, sum = 0;
        int count = 0;
        for (const QString& e : events)
            if (e.startsWith(type + " ")) {
                value *= e.section(' ', 5, 5).toDouble();
                sum += e.section(' ', 5, 5).toDouble();
                ++count;
            }
        return std::make_tuple(value, sum, count);
    };
    app::ui::sendPinch(view.get(), 2);
    QStringList events = inputs();
    auto [scale, unused, pinches] = product(events, "4");
    EXPECT_GT(pinches, 1);
    // Sending the scale since the start would overshoot: steps of 1.25 and 2 would multiply to
    // 2.5, while the changes 1.25 and 1.6 multiply to 2.
    EXPECT_NEAR(scale, 2, 1e-5) << "each step's scale, then back to 1: " << events.join("; ");
    EXPECT_TRUE(responder.notes.contains("will zoom"));

    app::ui::sendRotation(view.get(), 0.5);
    events = inputs();
    auto [unusedProduct, turned, rotations] = product(events, "5");
    EXPECT_GT(rotations, 0);
    EXPECT_NEAR(turned, 0.5, 1e-5) << "the began step sends nothing but is carried on: " << events.join("; ");

    // In mode 2 the same gesture must leave the map unturned. A rotation that was passed on would
    // also send a closing 7 of its own beside the touch's.
    view->setMapMode(2);
    app::ui::sendRotation(view.get(), 0.5);
    events = inputs();
    EXPECT_EQ(std::get<2>(product(events, "5")), 0);
    EXPECT_EQ(events.filter(QRegularExpression("^7 ")).size(), 1) << "only the touch's own end: " << events.join("; ");
}

TEST_F(MapEditing, TrackingModeHoldsTwoFingerPansAndPansAroundPinchesOff)
{
    view->setTrackingModeOn(true);
    // Shift with the button: two fingers moving together.
    mouse(QEvent::MouseButtonPress, {160, 240}, Qt::ShiftModifier);
    for (int i = 1; i <= 4; ++i)
        mouse(QEvent::MouseMove, QPointF(160 + 10 * i, 240), Qt::ShiftModifier);
    mouse(QEvent::MouseButtonRelease, {200, 240}, Qt::ShiftModifier);
    EXPECT_TRUE(inputs().filter(QRegularExpression("^3 ")).isEmpty());

    app::ui::sendPinch(view.get(), 1.5);
    const QStringList pinch = inputs().filter(QRegularExpression("^4 "));
    ASSERT_FALSE(pinch.isEmpty());
    // The centre (160, 240) becomes 320 and (480 - 240) * 2 = 480, and it stands twice because
    // start and end are the same place.
    EXPECT_TRUE(pinch[0].startsWith("4 320 480 320 480 ")) << "about the view's centre";
    EXPECT_TRUE(view->panLock());
    app::ui::sendDrag(view.get(), 30, 0);
    EXPECT_TRUE(inputs().filter(QRegularExpression("^3 ")).isEmpty());
    // The lock must still hold after 499 ms and be gone one millisecond later. The same drag that
    // was held off above then pans again, so it was the lock that stopped it and not tracking mode
    // as such.
    platform->scheduler().advance(499);
    EXPECT_TRUE(view->panLock());
    platform->scheduler().advance(1);
    EXPECT_FALSE(view->panLock());
    app::ui::sendDrag(view.get(), 30, 0);
    EXPECT_FALSE(inputs().filter(QRegularExpression("^3 ")).isEmpty());
}

TEST_F(MapEditing, RecognisersRunTogetherOnlyInTheirPairsAndOnlyOnTheMap)
{
    using namespace app::ui;
    // The view takes over the recogniser through the unique_ptr, and the pointer returned is just
    // borrowed for the cases below.
    auto* longPress = addGestureRecognizer(view.get(), std::make_unique<LongPressGestureRecognizer>(nullptr));
    GestureRecognizer *pan = nullptr, *rotation = view->rotationGesture(), *pinch = nullptr, *doubleTap = nullptr,
                      *tap = nullptr;
    // The recognisers are found by their type. The two tap recognisers share one type and are told
    // apart by the number of taps they need.
    for (GestureRecognizer* r : gestureRecognizers(view.get())) {
        if (dynamic_cast<PanGestureRecognizer*>(r))
            pan = r;
        else if (dynamic_cast<PinchGestureRecognizer*>(r))
            pinch = r;
        else if (auto* t = dynamic_cast<TapGestureRecognizer*>(r))
            (t->numberOfTapsRequired() == 2 ? doubleTap : tap) = r;
    }
    ASSERT_TRUE(pan && pinch && doubleTap && tap);
    struct Case {
        GestureRecognizer* first;
        GestureRecognizer* second;
        int mapMode;
        bool together;
    };
    // The answer depends on the order of the pair: pan may run with rotation when pan is asked
    // first, but not the other way round. It can also depend on the map mode, as long press and
    // pan are refused in mode 0 and allowed in mode 1.
    const Case cases[] = {
        {tap, doubleTap, 0, false},   {doubleTap, tap, 1, false}, {rotation, pan, 0, false},
        {pan, rotation, 0, true},     {pinch, rotation, 0, true}, {tap, pan, 0, true},
        {longPress, pan, 0, false},   {longPress, pan, 1, true},  {longPress, pinch, 2, false},
        {pinch, longPress, 0, true},
    };
    for (const Case& c : cases) {
        view->setMapMode(c.mapMode);
        // The index of the failing case is printed by pointer subtraction, which works because c
        // is a reference into the array. A copy would break it.
        EXPECT_EQ(view->shouldRecognizeSimultaneouslyWith(c.first, c.second), c.together)
            << &c - cases;
    }
    view->setMapMode(0);

    // A tap on a view over the map is that view's own.
    auto* tag = new app::PoiImageAttachmentView(QRect(0, 0, 40, 40), QString("7"));
    engine.onExecute = [](const std::string&, std::string& answer) {
        answer = R"({"x":100,"y":100})";
        return true;
    };
    view->addAttachmentViewToPoi(tag, "place-1");
    // Attaching the view may have left calls behind, and the check below needs an empty list.
    inputs();
    app::ui::sendTap(view.get(), QRectF(tag->geometry()).center());
    EXPECT_TRUE(inputs().isEmpty());
}

TEST_F(MapEditing, AttachedViewsFollowTheirIconsAfterEveryFrame)
{
    view->tick();
    EXPECT_TRUE(sent().filter("getIconScreenCoordinate").isEmpty()) << "no views, no questions";

    auto* onMap = new app::PoiImageAttachmentView(QRect(0, 0, 38, 40), QString("3"));
    auto* offMap = new app::PoiAttachmentView(QRect(0, 0, 120, 30), QImage(), "Harbour", false);
    offMap->setSpecial(true);
    // Just the icon of "pin-1" is known, so one attached view has a place on the map and the other
    // has none. Returning false stands for a question the engine could not answer.
    engine.onExecute = [](const std::string& query, std::string& answer) {
        if (query.find(std::to_string(app::iconIdForText("pin-1"))) == std::string::npos)
            return false; // no layer knows the icon
        answer = R"({"x":200,"y":300})";
        return true;
    };
    view->addAttachmentViewToPoi(onMap, "pin-1");
    view->addAttachmentViewToPoi(offMap, "tag-1");
    EXPECT_EQ(onMap->offset(), QPointF(19, 34));
    // The engine answers in pixels, so 200, 300 at scale 2 is (100, 150) in points. The offset is
    // the anchor inside the view, so the top left corner is that place less the offset: (81, 116).
    EXPECT_EQ(onMap->geometry().topLeft(), QPoint(100 - 19, 150 - 34)) << "the anchor on the icon, in points";
    // A view whose icon is not found is moved so that its anchor lies far outside the map. It
    // stays attached.
    EXPECT_EQ(offMap->geometry().topLeft() + offMap->offset(), QPointF(-999, -999));
    EXPECT_EQ(onMap->parentWidget(), view.get());
    engine.calls.clear();
    view->render(0);
    view->tick();
    // Two questions, one for each view: the one without a place is asked about again too, so it
    // can appear once its icon does.
    EXPECT_EQ(sent().filter("getIconScreenCoordinate").size(), 2);

    view->removeAllAttachments(false);
    ASSERT_EQ(view->attachments().size(), 1u);
    EXPECT_EQ(view->attachments()[0].data(), offMap) << "the special one stays";
    view->removeAllAttachments(true);
    EXPECT_TRUE(view->attachments().empty());
}

TEST_F(MapEditing, SelectedPinsTakeTheirRecordsKindOfPicture)
{
    const app::FullCompany company;
    const app::BasePerson person;
    const app::MapLocation place;
    const std::pair<const app::BaseValueObject*, const char*> cases[] = {
        {&company, "pin_company_selected"}, {&person, "pin_person_selected"}, {&place, "pin_place_selected"}};
    for (const auto& [record, name] : cases) {
        // The record is passed as a pointer to the common base class, so the picture has to be
        // chosen by what the object really is.
        const app::PoiImageAttachmentView pin(QRect(0, 0, 38, 40), record);
        EXPECT_EQ(pin.imageName(), name);
    }
}

TEST_F(MapEditing, AttachmentAnchorsFollowTheScreenScaleAndTagsGrowToTheirNames)
{
    for (const auto& [screenScale, anchor] : {std::pair{1, QPointF(19, 24)}, {2, QPointF(19, 34)}, {3, QPointF(19, 34)}}) {
        // The scale is set before start() so that the restarted fixture uses it when the pin is
        // made. The anchor's height differs at scale 1 and is the same at 2 and 3.
        scale = screenScale;
        start();
        EXPECT_EQ(app::PoiImageAttachmentView(QRect(0, 0, 38, 40), QString("1")).offset(), anchor) << screenScale;
    }

    QImage icon(24, 24, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    app::PoiAttachmentView still(QRect(0, 0, 200, 30), icon, "Quay", false);
    EXPECT_EQ(still.outlinePath(), still.endPath());
    const double shortName = still.nameLabel()->width();
    EXPECT_GT(shortName, 0);
    // A new name must widen the label and also move the outline to the new end shape, without any
    // animation in a tag made with false.
    still.setPoitext("A much longer harbour name");
    EXPECT_GT(still.nameLabel()->width(), shortName + 20);
    EXPECT_EQ(still.outlinePath(), still.endPath());
    EXPECT_GT(still.endPath().boundingRect().right(), still.nameLabel()->width() + 20);

    app::PoiAttachmentView growing(QRect(0, 0, 200, 30), icon, "Quay", true);
    // A tag made with true starts at the narrow shape, so the right edges are compared before the
    // clock moves. After 300 ms it must have reached exactly the end shape.
    EXPECT_EQ(growing.outlinePath().boundingRect().right(), growing.startPath().boundingRect().right());
    platform->scheduler().advance(300);
    EXPECT_EQ(growing.outlinePath(), growing.endPath());
    EXPECT_EQ(growing.nameLabel()->height(), 30 - 6);
}

} // namespace
