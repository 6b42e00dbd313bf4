// Routes as they are sailed (distances, times, corners, inserting and removing points, the
// store failing), the location actions, the navigation panel deciding on every fix, the
// instrument panels' figures, and a navigation along a recorded track in the program.
#include "AppFixture.h"
#include "AppRun.h"
#include "boating/InstrumentsBaseViewController.h"
#include "boating/LocationActions.h"
#include "boating/NavigationViewController.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "location/LocationManager.h"
#include "look/Talvo.h"
#include "store/CoreDataManager.h"
#include "support/QtPrinters.h"
#include "ui/SyntheticInput.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <sqlite3.h>

#include <cmath>

namespace {

using apptest::AppFixture;
using apptest::writeFile;
using platform::LocationFix;

constexpr double kRadius = 6371000.0; // the sphere the application measures on
constexpr double kPi = 3.14159265358979323846;

// Course and speed default to -1, which the tests below use for unknown: the panel test passes -1
// as the course of a fix without one. The other fields keep the defaults of LocationFix.
LocationFix at(double latitude, double longitude, double course = -1, double speed = -1)
{
    LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    fix.course = course;
    fix.speed = speed;
    return fix;
}

// The point `metres` away from `from` on the initial bearing.
LocationFix destination(const LocationFix& from, double bearing, double metres)
{
    // Works in radians: d is the angle the distance covers on the sphere and b the bearing. One
    // nautical mile, 1852 m, is 0.00029069 rad or 0.016655 degrees, so from (0, 0) on bearing 90
    // the latitude stays 0 and the longitude becomes 0.016655.
    const double d = metres / kRadius, b = bearing * kPi / 180;
    const double p1 = from.latitude * kPi / 180, l1 = from.longitude * kPi / 180;
    const double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(b));
    const double l2 = l1 + std::atan2(std::sin(b) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
    // The result carries no course or speed, not even those of from; a caller that moves a boat
    // with it must set both again afterwards. The longitude is not wrapped at 180 degrees.
    return at(p2 * 180 / kPi, l2 * 180 / kPi);
}

// Gives each test newly built managers, known texts and a US locale, and records every
// notification posted in between. The tests act through the store, the location source or a direct
// post, then read the outcome from events and from the objects themselves.
class Navigation : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The expected figures are written with a decimal point and a comma between thousands, as
        // in "1,234". TearDown puts the C locale back, since the default locale belongs to the
        // whole process and would reach the tests that follow.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The texts are in lower or mixed case on purpose of the comparisons: the screens show
        // them in capitals, so "To waypoint" is expected as "TO WAYPOINT 1" and "share" as
        // "SHARE". A key renamed here changes what those tests read.
        writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                  "\"newRouteName\" = \"Route\";\n\"iAmHere\" = \"I am here\";\n\"my_location\" = \"My location\";\n"
                  "\"latitude\" = \"Lat\";\n\"longitude\" = \"Lon\";\n\"downloadApp\" = \"Get it\";\n"
                  "\"toWaypoint\" = \"To waypoint\";\n\"turnToPort\" = \"Turn to port\";\n"
                  "\"turnToStarboard\" = \"Turn to starboard\";\n\"holdCourse\" = \"Hold course\";\n\"eta\" = \"eta\";\n\"distance\" = \"distance\";\n"
                  "\"share\" = \"share\";\n\"reset_log\" = \"reset\";\n");
        // Both managers are single instances for the process. Dropping them here as well as in
        // TearDown makes the next getInstance() build new ones, with no route, log or trace of an
        // earlier test.
        app::CoreDataManager::resetInstance();
        app::LocationManager::resetInstance();
        // One observer collects posts of different names, and named() picks them apart later. The
        // address of events is the key under which TearDown removes it again.
        platform->notifications().addObserver(&events, QString(),
                                              [this](const platform::Notification& n) { events.push_back(n); });
    }
    void TearDown() override
    {
        // The callback holds a pointer to this fixture, so it has to be taken off before the
        // fixture goes, and while the platform it was registered with is still there.
        platform->notifications().removeObserver(&events);
        app::CoreDataManager::resetInstance();
        app::LocationManager::resetInstance();
        // The model is not rebuilt between tests as the managers are, so its route and location
        // are cleared by hand; otherwise the next test would start with a navigation already set,
        // and the route would be kept alive by it.
        app::AppModel::getAppModel().navigationRoute.set(nullptr);
        app::AppModel::getAppModel().navigationLocation.set(std::nullopt);
        QLocale::setDefault(QLocale::c());
        AppFixture::TearDown();
    }
    app::CoreDataManager& store() { return app::CoreDataManager::getInstance(); }
    // Points are appended in the order given, so navPoints()[i] is points[i]. An empty list gives
    // a route without points, which the corners test needs, and each call adds one more route to
    // the same store.
    std::shared_ptr<app::RouteVO> routeOf(const std::vector<LocationFix>& points)
    {
        auto route = store().newRoute();
        for (const LocationFix& p : points)
            route->addLocation(p);
        return route;
    }
    // The source on, so fixes reach the bus.
    void startLocation()
    {
        platform->location().setAuthorizationStatus(4);
        app::LocationManager::getInstance().start();
    }
    // A fix `ms` after the last one.
    void fixAfter(int ms, const LocationFix& fix)
    {
        // Time passes first and the fix comes last, so timers due in those ms run before the fix
        // is seen. What the fix itself starts, such as a scroll of the strip, waits for the next
        // advance; 0 ms delivers the fix at the current time.
        platform->scheduler().advance(ms);
        platform->location().setFix(fix);
    }
    std::vector<platform::Notification> named(const char* name) const
    {
        // Returns copies in the order posted, so a result stays valid when events is cleared or
        // grows.
        std::vector<platform::Notification> found;
        for (const auto& n : events)
            if (n.name == name)
                found.push_back(n);
        return found;
    }
    std::vector<platform::Notification> events;
};

// Routes.

TEST_F(Navigation, SailingTimesAndDistancesOfARoute)
{
    const LocationFix start = at(0, 0);
    // All points lie east along the equator, one line without corners, so the lengths of legs
    // simply add up: from nm(1) to nm(4) is 3 nm whichever points lie between.
    const auto nm = [&](double miles) { return destination(start, 90, miles * 1852); };
    struct Case {
        double miles;
        float knots;
        const char* time;
    };
    // Just over 25 and 200 nm, so the stored floats cannot round the minutes down.
    for (const Case& c : {Case{25.01, 8, "3h 7min"}, Case{200.01, 8, "1d 1h 0min"}, Case{25, 0, "-"},
                          Case{25, -3, "-"}}) {
        const auto route = routeOf({start, nm(c.miles)});
        EXPECT_NEAR(route->totalDistance(), c.miles, 1e-3);
        // Minutes are cut, not rounded: 25.01 nm at 8 knots is 3.126 h, or 3 h 7.6 min, and reads
        // 7min. 200.01 nm takes 25.001 h, which gains a day part: 1d 1h 0min. A speed of zero or
        // below has no time and gives a dash.
        EXPECT_EQ(route->timeStringWithSpeed(c.knots), c.time) << c.miles << " nm at " << c.knots;
    }
    // One point makes no leg, so the distance is exactly 0. With a valid speed that is a time of
    // zero, not the dash of a missing speed.
    const auto single = routeOf({nm(3)});
    EXPECT_EQ(single->totalDistance(), 0);
    EXPECT_EQ(single->timeStringWithSpeed(8), "0h 0min");

    // From a location: the way to the given point and on; a point of another route gives 0.
    const auto route = routeOf({nm(1), nm(2), nm(4)});
    const auto points = route->navPoints();
    // The sum is the way from the location to the given point plus the legs after it. To points[2]
    // it is 4 + 0; to points[0] it is 1 + 1 + 2, also 4; from nm(1) to points[1] it is 1 + 2.
    EXPECT_NEAR(route->totalDistanceFromPoint(points[2], start), 4, 1e-3);
    EXPECT_NEAR(route->totalDistanceFromPoint(points[0], start), 4, 1e-3);
    EXPECT_NEAR(route->totalDistanceFromPoint(points[1], nm(1)), 3, 1e-3);
    EXPECT_EQ(route->totalDistanceFromPoint(single->navPoints()[0], start), 0);
    EXPECT_NEAR(route->totalDistanceFromLocation(start), 4, 1e-3);
    EXPECT_NEAR(app::RouteVO::distanceToPoint(*points[1], start), 2, 1e-3);
    // Without a speed there is no arrival, so the same dash appears here as in
    // timeStringWithSpeed.
    EXPECT_EQ(route->etaDateWithSpeed(0, start, points[0]), "-");
    EXPECT_EQ(route->etaDateWithSpeed(8, start, points[0]).size(), 5); // "HH:mm" today
}

TEST_F(Navigation, CornersOfARoute)
{
    // Each pair is latitude, then longitude. The values have exact binary forms, 59.5 and 10.25
    // among them, so the comparisons below can ask for equality although the corners are floats.
    struct Case {
        std::vector<LocationFix> points;
        std::pair<float, float> max, min;
    };
    // The all-negative route catches a maximum that starts from 0 and would never come down to
    // -10. In the second, each axis is taken for itself: the corner 61, 12 joins the latitude of
    // one point with the longitude of another. Without points the starting values remain, with the
    // minimum above the maximum, so a caller must check for an empty route first.
    for (const Case& c : {Case{{at(-10, -5), at(-20, -8)}, {-10, -5}, {-20, -8}},
                          Case{{at(59.5, 10.25), at(61, 9), at(60, 12)}, {61, 12}, {59.5f, 9}},
                          Case{{}, {0, 0}, {999, 999}}}) {
        const auto route = routeOf(c.points);
        EXPECT_EQ(route->getMaxLocation().latitude, c.max.first);
        EXPECT_EQ(route->getMaxLocation().longitude, c.max.second);
        EXPECT_EQ(route->getMinLocation().latitude, c.min.first);
        EXPECT_EQ(route->getMinLocation().longitude, c.min.second);
    }
}

TEST_F(Navigation, PointsInsertedAndRemovedAreTold)
{
    const auto route = routeOf({at(1, 1), at(2, 2)});
    std::vector<std::tuple<int, bool, int>> told;
    // A change is told twice, with prior true before it and false after it. The index is that of
    // the point for a removal and -1 when the whole list is replaced.
    route->addNavPointsObserver([&](const app::RouteVO::NavPointsChange& c) { told.emplace_back(c.kind, c.prior, c.index); });
    const auto first = route->addLatLon(0, 0, 0);
    // The list holds three points by now, so index 3 is its size and the new point goes to the
    // end.
    const auto last = route->addLatLon(3, 3, 3);
    const auto points = route->navPoints();
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points.front(), first);
    EXPECT_EQ(points.back(), last);
    using C = app::RouteVO::NavPointsChange;
    // Each insertion is one replacement of the whole list.
    EXPECT_EQ(told, (std::vector<std::tuple<int, bool, int>>{
                        {C::Replacement, true, -1}, {C::Replacement, false, -1},
                        {C::Replacement, true, -1}, {C::Replacement, false, -1}}));
    told.clear();
    // A point of another route and a null pointer are both ignored, and observers hear nothing,
    // not even the notice that comes before a change.
    const auto stranger = routeOf({at(5, 5)})->navPoints()[0];
    route->removeNavPointsObject(stranger);
    route->removeNavPointsObject(nullptr);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(route->navPoints().size(), 4u);
    // After the insertion at the front, index 1 is the point made from at(1, 1). points is a copy
    // of the list, so it still holds that point once the route has let it go.
    route->removeNavPointsObject(points[1]);
    EXPECT_EQ(told, (std::vector<std::tuple<int, bool, int>>{{C::Removal, true, 1}, {C::Removal, false, 1}}));
    EXPECT_FALSE(points[1]->isDeleted()); // the point stays in the store
}

TEST_F(Navigation, APointTheStoreCannotMakeLeavesTheRouteAsItWas)
{
    const auto route = routeOf({at(1, 1)});
    // With no busy timeout a statement that meets a lock fails at once, instead of waiting for the
    // other connection to finish, which cannot happen while this test is the one waiting.
    store().managedObjectContext()->setBusyTimeout(0);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(home.filePath("Documents/DataModel.sqlite").toUtf8().constData(), &other), SQLITE_OK);
    // An exclusive transaction on a second connection to the same file keeps the store from
    // writing. That is a real failure of the database, with no need for a special hook in the
    // store.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Cleared after the set-up, so that the two ERROR lines counted at the end belong to the two
    // failing calls, one line for each.
    console.clear();
    // Both ways of adding are tried, at an index and at the end. Each must return null and leave
    // the list alone, so that the route never contains a point without a record behind it.
    EXPECT_FALSE(route->addLocation(at(2, 2), 0));
    EXPECT_FALSE(route->addLocation(at(2, 2)));
    // The lock is given up and the connection closed before the checks, so that neither reading
    // the points nor the teardown meets it.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_EQ(route->navPoints().size(), 1u);
    EXPECT_EQ(route->navPoints()[0]->latitude(), 1);
    EXPECT_TRUE(console.filter("ERROR").size() == 2) << console.join("\n").toStdString();
}

TEST_F(Navigation, StoredPointsKeepTheirFullCoordinatesAndLogsTheirTimes)
{
    // Single precision would move the point by up to half a metre.
    const auto route = routeOf({at(59.123456789, 10.987654321)});
    auto log = store().newLog();
    // A log without points has no start time, which is an empty optional and not a date of zero.
    EXPECT_EQ(log->startTime(), std::nullopt);
    LocationFix fix = at(59.5, 10.5);
    // The fractions show that stored times are cut to whole seconds since the reference date:
    // 1000.9 is kept as 1000, where rounding would give 1001. The second one, 2000.2, is kept as
    // 2000.
    fix.timestamp = app::kReferenceDate + 1000.9;
    log->addLocation(fix);
    fix.timestamp = app::kReferenceDate + 2000.2;
    log->addLocation(fix);
    ASSERT_TRUE(store().saveModel());
    // Dropping the store after the save makes the reads below come from the database file;
    // otherwise the objects still in memory would answer, with their values untouched by storage.
    app::CoreDataManager::resetInstance();
    const auto saved = store().getAllRouteRecords();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]->navPoints()[0]->latitude(), 59.123456789);
    EXPECT_EQ(saved[0]->navPoints()[0]->longitude(), 10.987654321);
    const auto logs = store().getAllLogRecords();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]->logPoints()[0]->timestamp(), 1000);
    // The reference date is 978307200 in Unix seconds, so the stored 1000 comes back as 978308200
    // and the 2000 as 978309200.
    EXPECT_EQ(logs[0]->startTime(), QDateTime::fromSecsSinceEpoch(978308200, QTimeZone::utc()));
    EXPECT_EQ(logs[0]->endTime(), QDateTime::fromSecsSinceEpoch(978309200, QTimeZone::utc()));
}

// Location actions.

TEST_F(Navigation, NavigatingToALocationReplacesTheRoute)
{
    const auto route = routeOf({at(1, 1), at(2, 2)});
    app::LocationActions::navigateTo(route->navPoints()[1], route);
    EXPECT_EQ(app::AppModel::getAppModel().navigationRoute.get(), route);
    // The two kinds of target exclude each other: going to a bare location must clear the route in
    // the model, or the earlier route would remain beside the new location.
    app::LocationActions::navigateTo(at(3, 4));
    auto& model = app::AppModel::getAppModel();
    EXPECT_EQ(model.navigationRoute.get(), nullptr);
    ASSERT_TRUE(model.navigationLocation.get());
    EXPECT_EQ(model.navigationLocation.get()->latitude, 3);
    const auto posted = named(app::kNotificationRouteNavigateTo);
    ASSERT_EQ(posted.size(), 2u);
    // A listener can tell the targets apart by the object of the post: a route, with the point to
    // start from in userInfo, or a fix, with no userInfo at all.
    EXPECT_EQ(posted[0].object.value<std::shared_ptr<app::RouteVO>>(), route);
    EXPECT_EQ(posted[0].userInfo->value("navPoint").value<std::shared_ptr<app::NavigationPointVO>>(),
              route->navPoints()[1]);
    EXPECT_EQ(posted[1].object.value<LocationFix>().longitude, 4);
    EXPECT_FALSE(posted[1].userInfo);
}

TEST_F(Navigation, SharedItemsFollowThePhotoAndTheMapLinkSetting)
{
    // The link takes seven arguments in a fixed order: latitude, longitude, map type, zoom,
    // latitude and longitude again, and a title. The setting must contain fitting conversions in
    // that order.
    settings().setAppSettings(QVariantMap{{"ONLINE_MAP_URL", "http://maps/?a=%f&b=%f&c=%@&z=%d&d=%f&e=%f&t=%@"},
                                          {"APPSTORE_URL", "http://store/app"}});
    const QString photo = home.filePath("boat.png");
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(photo));
    platform->defaults().setObject("boatImageUrl", photo);
    const LocationFix here = at(59.5, -10.25);

    auto items = app::LocationActions::shareItems(here);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 6);
    // The picture is known by its odd size of 4 by 3, which shows that the stored file was read.
    EXPECT_EQ(items->at(0).value<QImage>().size(), QSize(4, 3));
    EXPECT_EQ(items->at(1), "I am here");
    // Coordinates get six decimals and keep their sign here, and the blank of the title is escaped
    // as %20. The readable line after it uses degrees and minutes with a letter for the side:
    // -10.25 becomes 10°15.000W, as 0.25 degrees are 15 minutes.
    EXPECT_EQ(items->at(2), "http://maps/?a=59.500000&b=-10.250000&c=nautical&z=12&d=59.500000&e=-10.250000&t=My%20location");
    EXPECT_EQ(items->at(3), "Lat: 59°30.000N, Lon: 10°15.000W");
    EXPECT_EQ(items->at(4), "\nGet it");
    EXPECT_EQ(items->at(5), "http://store/app");

    // The setting still names the photo, but the file is gone. The picture is then left out and
    // the other items move up one place, so the position of an item in the list is not fixed.
    QFile::remove(photo);
    items = app::LocationActions::shareItems(here);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 5);
    EXPECT_EQ(items->at(0), "I am here");

    // A map link setting that does not take the arguments shares nothing.
    settings().setAppSettings(QVariantMap{{"ONLINE_MAP_URL", "http://maps/?a=%s%n"}});
    // The result is empty as a whole, not a list with the link missing, and shareLocation then
    // opens no sheet.
    EXPECT_FALSE(app::LocationActions::shareItems(here));
    app::LocationActions::shareLocation(here, nullptr, nullptr);
    EXPECT_TRUE(platform->recorders().shareSheet.entries().isEmpty());

    // No map link or store named (the shipped settings): the position alone, shared and put on
    // the clipboard a line each.
    settings().setAppSettings(QVariantMap{{"ONLINE_MAP_URL", ""}, {"APPSTORE_URL", ""}});
    items = app::LocationActions::shareItems(here);
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, (QVariantList{"I am here", "Lat: 59°30.000N, Lon: 10°15.000W"}));
    app::LocationActions::shareLocation(here, nullptr, nullptr);
    ASSERT_EQ(platform->recorders().shareSheet.entries().size(), 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "I am here\nLat: 59°30.000N, Lon: 10°15.000W");
}

TEST_F(Navigation, TurnByTurnOpensOnlyAnInstalledAppWithAFittingQuery)
{
    struct Case {
        QVariant setting;
        bool installed;
        const char* url; // nothing opened when null
    };
    // The address is the base and the filled-in parameters joined. The coordinates take six
    // decimals, and the blank in the name becomes %20.
    const QVariantMap good{{"TURN_BY_TURN_BASEURL", "navapp://go"}, {"TURN_BY_TURN_PARAMETERS", "?to=%f,%f&n=a b"}};
    // One conversion more than there are coordinates, and of a kind that takes a string. Filling
    // it in would read an argument that was not passed, so nothing may be opened.
    const QVariantMap stray{{"TURN_BY_TURN_BASEURL", "navapp://go"}, {"TURN_BY_TURN_PARAMETERS", "?to=%f,%f,%s"}};
    // Each refusal has one cause: the scheme of the base address is not installed, the setting is
    // a plain string instead of a map, or the parameters do not fit.
    for (const Case& c : {Case{good, true, "navapp://go?to=59.500000,10.250000&n=a%20b"}, Case{good, false, nullptr},
                          Case{"navapp://go", true, nullptr}, Case{stray, true, nullptr}}) {
        settings().setAppSettings(QVariantMap{{"TURN_BY_TURN", c.setting}});
        platform->device().setAppSchemes(c.installed ? QStringList{"navapp"} : QStringList{});
        // The recorder keeps the entries of the earlier cases, so each case compares with the
        // count before its own call.
        const auto before = platform->recorders().openURL.entries().size();
        app::LocationActions::openTurnByTurnApp(at(59.5, 10.25));
        const auto& opened = platform->recorders().openURL.entries();
        if (!c.url) {
            EXPECT_EQ(opened.size(), before) << c.setting.toString().toStdString();
            continue;
        }
        ASSERT_EQ(opened.size(), before + 1);
        EXPECT_EQ(opened.back().value("url").toString(), c.url);
    }
}

// The navigation panel.

class NavigationPanel : public Navigation {
protected:
    void SetUp() override
    {
        Navigation::SetUp();
        panel = std::make_unique<app::NavigationViewController>();
        // The strip needs a width before a navigation starts, since without one it takes no page,
        // as the last panel test shows. 320 points is also the narrow width at which the captions
        // are checked.
        panel->view()->resize(320, 120);
        panel->view()->show();
        startLocation();
    }
    void TearDown() override
    {
        // The panel goes first, while the managers and the platform it works with still exist; the
        // base teardown then resets them.
        panel.reset();
        Navigation::TearDown();
    }
    app::NavigationCollectionViewCell* page(int i) const
    {
        // The cast is unchecked, so i must be a page of the navigation now running. Pages are made
        // when it starts and differ in number from one target to the next.
        return static_cast<app::NavigationCollectionViewCell*>(panel->collectionView->cellAt(i));
    }
    // The "index" of each map point post since the last look.
    std::vector<int> mapPoints()
    {
        std::vector<int> indexes;
        for (const auto& n : events)
            if (n.name == app::kNotificationRouteNavigateToMapPoint && n.userInfo)
                indexes.push_back(n.userInfo->value("index").toInt());
        // Clears every event, not only the map points, so stops() also counts from the last call
        // of this function. A loop that needs both must read stops() first.
        events.clear();
        return indexes;
    }
    int stops() const { return static_cast<int>(named(app::kNotificationRouteStopNavigation).size()); }
    std::unique_ptr<app::NavigationViewController> panel;
};

TEST_F(NavigationPanel, AdvancesWithin100MetresAndStopsAtTheLastPoint)
{
    const LocationFix origin = at(0, 0);
    const auto route = routeOf({destination(origin, 90, 1000), destination(origin, 90, 2000), destination(origin, 90, 3000)});
    const auto points = route->navPoints();
    app::LocationActions::navigateTo(points[0], route);
    const auto start = named(app::kNotificationRouteNavigateToMapPoint);
    ASSERT_EQ(start.size(), 1u);
    // Only the post at the start carries "first"; those for later pages have the index alone.
    EXPECT_EQ(start[0].userInfo, (QVariantMap{{"index", 0}, {"first", true}}));
    // The first page has no way back and the last none forward. Visibility is asked relative to
    // the page, so the answer does not depend on which page is scrolled into view.
    EXPECT_FALSE(page(0)->prevButton->isVisibleTo(page(0)));
    EXPECT_TRUE(page(0)->nextButton->isVisibleTo(page(0)));
    EXPECT_FALSE(page(2)->nextButton->isVisibleTo(page(2)));
    mapPoints();

    // A spot the given metres west of point i, which is just before it for a boat sailing east
    // along this route.
    const auto near = [&](int i, double metres) { return destination(points[i]->getLocation(), 270, metres); };
    fixAfter(1000, near(0, 100.5)); // not yet
    // 500 ms outlast the strip's scroll. A fix inside the circle only starts the scroll;
    // currentIndex and the post change when it ends, so a check right after the fix would come too
    // soon.
    platform->scheduler().advance(500);
    EXPECT_TRUE(mapPoints().empty());
    fixAfter(500, near(0, 99.9999));
    platform->scheduler().advance(500);
    EXPECT_EQ(mapPoints(), std::vector<int>{1});
    EXPECT_EQ(panel->currentIndex, 1u);
    EXPECT_EQ(panel->currentPoint, points[1]);
    fixAfter(500, near(1, 50));
    platform->scheduler().advance(500);
    EXPECT_EQ(mapPoints(), std::vector<int>{2});
    EXPECT_EQ(stops(), 0);
    // The stop comes with the fix itself, as no page has to be scrolled, and therefore no time is
    // advanced before the check.
    fixAfter(500, near(2, 10));
    EXPECT_EQ(stops(), 1);
    // The distance reads from the boat through the rest of the route.
    EXPECT_EQ(panel->distanceValue->text(), "0.0nm");
    // Further fixes at the end do not stop it again; a new navigation may stop once more.
    fixAfter(1000, near(2, 5));
    fixAfter(1000, near(2, 1));
    EXPECT_EQ(stops(), 1);
    app::LocationActions::navigateTo(points[2], route);
    fixAfter(1000, near(2, 1));
    fixAfter(1000, near(2, 2));
    // mapPoints() is not called again after the second page, so the stops add up: one for the
    // first arrival, one for the navigation started anew, although each was followed by further
    // fixes within the circle.
    EXPECT_EQ(stops(), 2);
}

// A receiver of ten fixes a second: each fix inside the circle asks for the next page again,
// and the page still turns once the strip's scroll has run its time.
TEST_F(NavigationPanel, FixesFasterThanTheScrollStillTurnThePage)
{
    const LocationFix origin = at(0, 0);
    const auto route = routeOf({destination(origin, 90, 1000), destination(origin, 90, 2000)});
    app::LocationActions::navigateTo(route->navPoints()[0], route);
    mapPoints();
    // The fixes lie 50 to 41 m before the point and 100 ms apart, less than the scroll takes. Were
    // the scroll started again by each of them, it would not end during the loop. The next point
    // is about 950 m away, so one turn is all there may be.
    for (int i = 0; i < 10; ++i)
        fixAfter(100, destination(route->navPoints()[0]->getLocation(), 270, 50 - i));
    EXPECT_EQ(mapPoints(), std::vector<int>{1});
    EXPECT_EQ(panel->currentIndex, 1u);
}

TEST_F(NavigationPanel, PassingByFollowsTheTimeSpentHeadingForTheNextPoint)
{
    // toCurrent and toNext are the bearings from the boat to the two points. What counts is how
    // far the course is off each of them, measured the short way round across north.
    struct Case {
        double course, toCurrent, toNext, speed;
        int advanceAtSecond; // 0: never within 40 s
    };
    // Advancing needs the boat to be clearly off the current point, and nearer to the heading for
    // the next. A course of 90 is 30 degrees off 120 and 5 off 95, which counts; 10 degrees off
    // 100 does not. The time runs from the fix at second 1, so 30 seconds are full at second 31.
    const Case cases[] = {
        {90, 120, 95, 2, 31},
        {90, 120, 95, 1, 0},     // too slow: the timer starts again at every fix
        {90, 100, 95, 2, 0},     // still heading for the current point
        {350, 10, 355, 2, 31},   // 20 degrees off across north
        {359, 2, 350, 2, 0},     // steering straight for the point across north
    };
    for (const Case& c : cases) {
        // The boat stays at this spot for the whole case, 1000 m from the current point, so the
        // 100 m circle plays no part and only course and speed can turn the page.
        const LocationFix boat = at(0, 0, c.course, c.speed);
        const auto route = routeOf({destination(boat, c.toCurrent, 1000), destination(boat, c.toNext, 3000)});
        app::LocationActions::navigateTo(route->navPoints()[0], route);
        mapPoints();
        int advancedAt = 0;
        // Fixes a second apart; the page changes when the strip's scroll ends.
        for (int second = 1; second <= 40 && !advancedAt; ++second) {
            // The scroll time spent after the previous fix is taken off this wait, so the fixes
            // stay exactly 1000 ms apart. Without that the 30 seconds would be reached at an
            // earlier fix than the table says.
            fixAfter(second == 1 ? 1000 : 1000 - app::ui::PagedStripView::kScrollMs, boat);
            platform->scheduler().advance(app::ui::PagedStripView::kScrollMs);
            if (panel->currentIndex == 1)
                advancedAt = second;
        }
        EXPECT_EQ(advancedAt, c.advanceAtSecond) << c.course << " " << c.toCurrent << " " << c.speed;
    }
}

// A boat sailing a five-point route at 1 to 30 knots, passing 60 m beside each point (inside
// its circle), its receiver dropping every third fix. At gentle turns the panel may pass a point
// by before the circle (the boat heading for the next one), but it takes every point in turn:
// each page is left only near its point.
TEST_F(NavigationPanel, EveryPointIsTakenInTurnAtAnySpeed)
{
    const LocationFix origin = at(59.9, 10.7);
    // Legs turning 10, 60, 10 and 60 degrees.
    const double legs[][2] = {{80, 500}, {90, 450}, {150, 450}, {160, 400}, {100, 450}};
    std::vector<LocationFix> points;
    std::vector<LocationFix> aims; // 60 m to starboard of each point
    LocationFix from = origin;
    for (const auto& [bearing, metres] : legs) {
        points.push_back(destination(from, bearing, metres));
        // The right angle is taken from the leg that arrives at the point, not from the one that
        // leaves it.
        aims.push_back(destination(points.back(), bearing + 90, 60));
        from = points.back();
    }
    // The haversine formula on the same sphere as destination(). Dividing by 360 instead of 180
    // halves the longitude difference while turning it into radians.
    const auto metresBetween = [](const LocationFix& a, const LocationFix& b) {
        const double p1 = a.latitude * kPi / 180, p2 = b.latitude * kPi / 180;
        const double h = std::pow(std::sin((p2 - p1) / 2), 2) +
                         std::cos(p1) * std::cos(p2) * std::pow(std::sin((b.longitude - a.longitude) * kPi / 360), 2);
        return 2 * kRadius * std::asin(std::sqrt(h));
    };
    // The initial bearing of the great circle. atan2 gives -180 to 180, and adding 360 before the
    // remainder brings it to 0 up to 360: -10 becomes 350.
    const auto bearingBetween = [](const LocationFix& a, const LocationFix& b) {
        const double p1 = a.latitude * kPi / 180, p2 = b.latitude * kPi / 180, dl = (b.longitude - a.longitude) * kPi / 180;
        const double y = std::sin(dl) * std::cos(p2), x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
        return std::fmod(std::atan2(y, x) * 180 / kPi + 360, 360);
    };
    const int gapsMs[] = {1000, 1000, 2000};
    for (const double knots : {1.0, 2.0, 4.0, 6.0, 7.5, 12.0, 20.0, 30.0}) {
        SCOPED_TRACE(knots);
        const auto route = routeOf(points);
        app::LocationActions::navigateTo(route->navPoints()[0], route);
        mapPoints();
        bool stopped = false;
        LocationFix boat = origin;
        size_t aim = 0;
        std::vector<int> taken;
        // The limit only ends a run that never stops. The legs add up to 2250 m, which at 1 knot,
        // 0.514 m/s, takes some 4400 s or 3300 fixes, well below 10000.
        for (int fix = 0; fix < 10000 && !stopped; ++fix) {
            const int gap = gapsMs[fix % 3];
            // Steers for the spot beside the point until inside its circle, then for the next.
            if (aim + 1 < aims.size() && metresBetween(boat, points[aim]) < 75)
                ++aim;
            const double course = bearingBetween(boat, aims[aim]);
            // Knots times 1852 / 3600 are metres a second, times the gap in seconds. At 30 knots
            // the 2 s gap moves the boat 31 m, far less than the width of the circle, so no circle
            // is jumped over between two fixes.
            boat = destination(boat, course, knots * 1852 / 3600 * gap / 1000);
            // destination() returned a fix without these two, and the panel needs both to judge
            // whether the boat is heading for the next point.
            boat.course = course;
            boat.speed = knots * 1852 / 3600;
            // The wait before the fix and the scroll after it make up the gap together, so a page
            // asked for by this fix has turned by the time the posts are read.
            platform->scheduler().advance(gap - app::ui::PagedStripView::kScrollMs);
            platform->location().setFix(boat);
            platform->scheduler().advance(app::ui::PagedStripView::kScrollMs);
            // Read before mapPoints() below, which clears the stop along with everything else.
            stopped = stops() > 0;
            for (const int index : mapPoints()) {
                // The first page was posted at the start and cleared, so the posts must run 1, 2,
                // 3, 4 without a gap; the number already taken plus one is the index due.
                ASSERT_EQ(index, static_cast<int>(taken.size()) + 1) << "a point skipped";
                // The point left behind is near; a skipped one lies hundreds of metres ahead.
                EXPECT_LT(metresBetween(boat, points[static_cast<size_t>(index - 1)]), 250) << "left point " << index;
                taken.push_back(index);
            }
        }
        // Five points give four page turns. Reaching the fifth is told by the stop instead.
        EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4}));
        EXPECT_TRUE(stopped) << "the last point reached";
    }
}

TEST_F(NavigationPanel, CourseToSteerAndTheBadge)
{
    // bearing is where the target lies from the boat, and course is where the boat is going. The
    // texts follow from both, each rounded to whole degrees before they are subtracted.
    struct Case {
        double bearing, course;
        const char* courseText;
        const char* offText;
        const char* turn;
        QColor badge;
    };
    // The badge is green up to 10 degrees off, yellow from 11 to 25 and red from 26. The
    // difference goes the short way: 5 - 300 is -295, which is 65 to starboard, while 300 - 100 is
    // 200, which is 160 to port. At exactly 180 starboard is named. An unknown course goes in as
    // -1, so 100 gives 101.
    const Case cases[] = {
        {100.3, 90, "100°", "10°", "TURN TO STARBOARD", app::tlv_navigateToGreenColor()},
        {100.3, 89, "100°", "11°", "TURN TO STARBOARD", app::tlv_navigateToYellowColor()},
        {100.3, 75, "100°", "25°", "TURN TO STARBOARD", app::tlv_navigateToYellowColor()},
        {100.3, 74, "100°", "26°", "TURN TO STARBOARD", app::tlv_navigateToRedColor()},
        {100.3, 130, "100°", "30°", "TURN TO PORT", app::tlv_navigateToRedColor()},
        {100.3, 100.4, "100°", "0°", "HOLD COURSE", app::tlv_navigateToGreenColor()},
        // Rounded, not cut: a hair under 90 on course 090 is on course.
        {89.996, 90, "90°", "0°", "HOLD COURSE", app::tlv_navigateToGreenColor()},
        {89.6, 90.4, "90°", "0°", "HOLD COURSE", app::tlv_navigateToGreenColor()},
        {100.7, 100.4, "101°", "1°", "TURN TO STARBOARD", app::tlv_navigateToGreenColor()},
        {359.7, 0.2, "0°", "0°", "HOLD COURSE", app::tlv_navigateToGreenColor()},
        {5.3, 300, "5°", "65°", "TURN TO STARBOARD", app::tlv_navigateToRedColor()},
        {300.3, 100, "300°", "160°", "TURN TO PORT", app::tlv_navigateToRedColor()},
        {280.3, 100, "280°", "180°", "TURN TO STARBOARD", app::tlv_navigateToRedColor()},
        {100.3, -1, "100°", "101°", "TURN TO STARBOARD", app::tlv_navigateToRedColor()}, // unknown course
    };
    const LocationFix boat = at(10, 20);
    for (const Case& c : cases) {
        // Each case replaces the target of the one before with a single location, which makes a
        // strip of one page. At 5000 m the boat is far outside the circle, so the fix cannot end
        // the navigation.
        app::LocationActions::navigateTo(destination(boat, c.bearing, 5000));
        ASSERT_EQ(panel->collectionView->count(), 1);
        LocationFix fix = boat;
        fix.course = c.course;
        fixAfter(1000, fix);
        const auto* cell = page(0);
        // A single location shows a dot where the pages of a route show their number.
        EXPECT_EQ(cell->indexLabel->text(), QString(QChar(0x22C5)));
        EXPECT_EQ(cell->courseLabel->text(), QString::fromUtf8(c.courseText));
        EXPECT_EQ(cell->offCourseLabel->text(), QString::fromUtf8(c.offText)) << c.bearing << " " << c.course;
        EXPECT_EQ(cell->offCourseDescriptionLabel->text(), c.turn);
        EXPECT_EQ(cell->courseDescriptionLabel->text(), "TO WAYPOINT 1");
        EXPECT_EQ(cell->indexLabel->palette().color(QPalette::Window), c.badge) << c.bearing << " " << c.course;
        // On a phone's 320 points the captions shrink to fit rather than lose their ends.
        for (const QLabel* caption : {cell->offCourseDescriptionLabel, cell->courseDescriptionLabel}) {
            EXPECT_LE(QFontMetricsF(caption->font()).horizontalAdvance(caption->text()), caption->width())
                << caption->text().toStdString() << " cut at " << caption->width();
            EXPECT_GE(caption->font().pixelSize(), 7);
        }
    }
    // A tap on the single target's page stops the navigation.
    app::ui::sendTap(page(0));
    // Events are not cleared in this test, so the one stop also tells that neither the fixes nor
    // the change from target to target posted any.
    EXPECT_EQ(stops(), 1);
}

TEST_F(NavigationPanel, StartsThatCannotBeNavigatedLeaveThePanelIdle)
{
    const auto route = routeOf({at(1, 1), at(2, 2)});
    const auto other = routeOf({at(3, 3)});
    // Posted directly, as the panel itself has to refuse them: first a point that is not on the
    // route it came with, then a route without a point to start from.
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationRouteNavigateTo, QVariant::fromValue(route),
                                                            QVariantMap{{"navPoint", QVariant::fromValue(other->navPoints()[0])}});
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationRouteNavigateTo, QVariant::fromValue(route));
    EXPECT_EQ(panel->route, nullptr);
    EXPECT_EQ(panel->collectionView->count(), 0);
    EXPECT_TRUE(mapPoints().empty());
    // A strip without width takes no page.
    app::LocationActions::navigateTo(route->navPoints()[0], route);
    mapPoints();
    panel->collectionView->resize(0, 80);
    panel->setNewPoint();
    EXPECT_TRUE(mapPoints().empty());
    EXPECT_EQ(panel->currentIndex, 0u);
}

// The instrument panels.

TEST_F(Navigation, InstrumentFormattersFollowTheLocale)
{
    using Base = app::InstrumentsBaseViewController;
    // The formatter is held by reference, so one and the same object is asked under both locales.
    // It has to look up the default locale at each call, not keep the one it was made with.
    struct Case {
        app::NumberFormatter& formatter;
        double value;
        const char* english;
        const char* norwegian;
    };
    // Degrees are filled up to three digits, metres show a decimal only when there is one, and the
    // high formatter has none at all. 0.25 has an exact binary form, so it is a true tie and goes
    // to the even digit, 0.2.
    const Case cases[] = {
        {Base::decimalFormatter(), 7.46, "7.5", "7,5"},
        {Base::decimalFormatter(), 12, "12.0", "12,0"},
        {Base::decimalFormatter(), 0.25, "0.2", "0,2"}, // ties to even
        {Base::highDecimalFormatter(), 1234, "1,234", "1 234"},
        {Base::highDecimalFormatter(), 123.4, "123", "123"},
        {Base::degreesFormatter(), 45, "045°", "045°"},
        {Base::degreesFormatter(), 0, "000°", "000°"},
        {Base::metersFormatter(), 8, "8m", "8m"},
        {Base::metersFormatter(), 12.3, "12.3m", "12,3m"},
    };
    for (const Case& c : cases) {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        EXPECT_EQ(c.formatter.stringFromNumber(c.value), QString::fromUtf8(c.english));
        QLocale::setDefault(QLocale(QLocale::NorwegianBokmal, QLocale::Norway));
        // The table writes a plain blank between thousands, while the Norwegian locale uses a
        // no-break space, which is put in before comparing.
        EXPECT_EQ(c.formatter.stringFromNumber(c.value), QString::fromUtf8(c.norwegian).replace(' ', QChar(0xA0)));
    }
}

// Stands in for the figures of a location update. The casts make the variants hold floats, so the
// labels are formatted from single precision.
QVariantMap payload(double speed, double trip, int heading, const char* direction = "E")
{
    return {{"speed", static_cast<float>(speed)}, {"trip", static_cast<float>(trip)}, {"heading", heading},
            {"directionString", direction}, {"latitudeString", "59°30.000N"}, {"longitudeString", "10°15.000E"}};
}

TEST_F(Navigation, InstrumentsShowKnownFiguresAndADashForUnknownOnes)
{
    app::InstrumentsViewController_iPhone strip;
    // The labels exist only once the view is loaded, and they are used through plain pointers
    // below.
    strip.loadViewIfNeeded();
    const auto post = [](const QVariantMap& data) {
        app::NotificationManager::getInstance().notifyListeners(app::kNotificationLocationUpdated, {}, data);
    };
    // The figures are drawn as runs of different sizes, so their bare text is read from a
    // property; the latitude has one size and is read through text().
    const auto shown = [](QLabel* label) { return label->property("plainText").toString(); };
    struct Case {
        double speed, trip;
        int heading;
        const char *speedText, *tripText, *headingText;
    };
    // One decimal is shown below 100 and none from there on. The value decides before it is
    // rounded: 99.96 reads 100.0 and 100 reads 100. A heading of 0 is north and is shown, while -1
    // is unknown; a speed of -1.94 is -1 m/s in knots.
    const Case cases[] = {
        {99.96, 1234.4, 45, "100.0", "1,234", "045°"},
        {100, 0, 0, "100", "0.0", "000°"},
        {-1.94, -1, -1, "-", "0.0", "-"}, // unknown: never the last values (the trip is never unknown)
        {0, 7.46, 359, "0.0", "7.5", "359°"},
    };
    for (const Case& c : cases) {
        post(payload(c.speed, c.trip, c.heading));
        EXPECT_EQ(shown(strip.speedLabel), c.speedText) << c.speed;
        EXPECT_EQ(shown(strip.tripLabel), c.tripText) << c.trip;
        EXPECT_EQ(shown(strip.headingLabel), QString::fromUtf8(c.headingText)) << c.heading;
        EXPECT_EQ(strip.latitudeLabel->text(), "59°30.000N");
    }
    EXPECT_FALSE(strip.shareButton->isHidden());
    // The direction: the heading's number in clear, then the compass name.
    const auto direction = app::InstrumentsBaseViewController::attributedStringWithDirection("NNE", "022°", 90, 26);
    // The number loses its degree sign and is drawn fully transparent. It still takes up its
    // width, so the name begins behind it.
    ASSERT_EQ(direction.runs.size(), 2u);
    EXPECT_EQ(direction.runs[0].text, "022");
    EXPECT_EQ(direction.runs[0].color.alpha(), 0);
    EXPECT_EQ(direction.runs[1].text, " NNE");
    EXPECT_EQ(direction.runs[1].font.pixelSize(), 26);

    // A comma locale: the comma alone in the small size.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Posted again because the label keeps its text until the next update; the change of locale
    // alone does not redraw it.
    post(payload(7.5, 1, 10));
    const auto speed = app::InstrumentsBaseViewController::attributedStringWithDecimal("7,5", 30, 15);
    // The text is split around the separator into "7", "," and "5", with sizes 30, 15 and 30. "75"
    // has no separator and stays one run.
    ASSERT_EQ(speed.runs.size(), 3u);
    EXPECT_EQ(speed.runs[1].text, ",");
    EXPECT_EQ(speed.runs[1].font.pixelSize(), 15);
    EXPECT_EQ(speed.runs[2].font.pixelSize(), 30);
    EXPECT_EQ(shown(strip.speedLabel), "7,5");
    EXPECT_EQ(app::InstrumentsBaseViewController::attributedStringWithDecimal("75", 30, 15).runs.size(), 1u);
}

TEST_F(Navigation, PadInstrumentsKeepTheLastValuesAcrossLayouts)
{
    app::InstrumentsViewController pad;
    pad.loadViewIfNeeded();
    // The only update in this test. The labels checked after each change of layout must be filled
    // from values the controller has kept.
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationLocationUpdated, {},
                                                            payload(6.25, 12.5, 92));
    for (const int layout : {2, 7, 1}) {
        app::NotificationManager::getInstance().notifyListeners(app::kNotificationSelectInstrumentNib, layout);
        // Layouts 2 and 7 share one nib and 1 uses the other, so the loop covers a change of nib
        // in both directions as well as a repeat. The labels are fetched from pad each time, since
        // a pointer from an earlier layout may not outlive it.
        EXPECT_EQ(pad.nibName(), layout == 1 ? "InstrumentsViewController" : "InstrumentsViewController_iPadPortraitExpanded");
        // 6.25 is an exact tie and goes to the even digit, as in the formatter test.
        EXPECT_EQ(pad.speedLabel->property("plainText").toString(), "6.2");
        EXPECT_EQ(pad.tripLabel->property("plainText").toString(), "12.5");
        EXPECT_EQ(pad.latitudeLabel2->text(), "59°30.000N");
        EXPECT_EQ(pad.shareButton->text(), "SHARE");
        EXPECT_EQ(pad.resetButton->text(), "RESET");
    }
}

TEST_F(Navigation, SmallPhonesGetSmallerInstrumentFonts)
{
    // Height decides, as the first two screens share a width: 480 and 568 points get the smaller
    // fonts, 667 the full ones.
    for (const auto& [screen, reduced] : {std::pair{QSize(320, 480), true}, {QSize(320, 568), true}, {QSize(375, 667), false}}) {
        app::AppOptions options = platform->options();
        // The options are copied out before the platform goes. It is destroyed first because
        // assigning a new one directly would build that while the old still existed, and two would
        // be there at once.
        platform.reset();
        options.screenPoints = screen;
        platform = std::make_unique<app::AppPlatform>(options);
        app::InstrumentsViewController_iPhone strip;
        strip.loadViewIfNeeded();
        EXPECT_EQ(strip.speedLabel->font().pixelSize(), reduced ? 28 : 30) << screen.height();
        EXPECT_EQ(strip.speedTitleLabel->font().pixelSize(), reduced ? 11 : 12) << screen.height();
    }
}

TEST_F(Navigation, InstrumentActionsShareTheFixResetTheTripAndClose)
{
    settings().setAppSettings(
        QVariantMap{{"ONLINE_MAP_URL", "http://maps/%f/%f/%@/%d/%f/%f/%@"}, {"APPSTORE_URL", "http://store/app"}});
    app::FullInstrumentsViewController_iPhone full;
    full.loadViewIfNeeded();
    full.share(); // no fix yet
    EXPECT_TRUE(platform->recorders().shareSheet.entries().isEmpty());
    startLocation();
    // The fixes are 0.01 degrees of latitude apart, which is 0.6 nm. The trip begins at the
    // second, so it holds one leg, 0.6 nm and not 1.2, and clears the 0.5 asked for below.
    fixAfter(0, at(59.5, 10.25, 90, 2));
    fixAfter(1000, at(59.51, 10.25, 90, 2));
    fixAfter(1000, at(59.52, 10.25, 90, 2)); // the trip counts from the run's second fix
    full.share();
    ASSERT_EQ(platform->recorders().shareSheet.entries().size(), 1);
    // Five items, as no photo is set: the greeting, the map link, the position, the store text and
    // the store address.
    EXPECT_EQ(platform->recorders().shareSheet.entries()[0].value("items").toArray().size(), 5);
    const float trip = app::LocationManager::getInstance().currentInstrumentStrings().value("trip").toFloat();
    EXPECT_GT(trip, 0.5f);
    // The label is compared with the manager's own figure put through the same formatter, so this
    // checks that the page shows it and not how long the leg is.
    EXPECT_EQ(full.tripLabel->property("plainText").toString(),
              app::InstrumentsBaseViewController::decimalFormatter().stringFromNumber(trip));
    full.resetTrip();
    EXPECT_TRUE(app::LocationManager::getInstance().traceArray().empty());
    // A new page starts from the source's last figures.
    app::FullInstrumentsViewController_iPhone again;
    again.loadViewIfNeeded();
    // No fix arrives after this page is made, so it must fetch the figures while loading. 2 m/s
    // are 3.89 knots, shown as 3.9.
    EXPECT_EQ(again.speedLabel->property("plainText").toString(), "3.9");
    EXPECT_EQ(again.speedLabel->property("plainText"), full.speedLabel->property("plainText"));
    events.clear();
    full.fullscreen();
    const auto toggles = named(app::kNotificationInstrumentsToggle);
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0].object, QVariant(false));
}

} // namespace

namespace {

// The dumped text of the page lying at the strip's left edge, in each dump of the run.
QStringList visibleBadges(const QString& output)
{
    QStringList badges;
    // The dump lists a cell before its labels, so the flag set at a cell's line applies to the
    // labels that follow until the next cell. Several pages are in each dump, but only the
    // unhidden one at x = 0 counts. From text="2" the badge is 2, with the closing quote cut off.
    bool atEdge = false;
    for (const QString& line : output.split('\n')) {
        if (line.contains(" dump ") && line.contains("name=navigationCell "))
            atEdge = line.contains("frame=(0,") && !line.contains("hidden=yes");
        else if (atEdge && line.contains("name=indexLabel "))
            badges << line.section("text=\"", 1).chopped(1);
    }
    return badges;
}

// The program as its users run it: a stored route navigated along a recorded track.
TEST(NavigationProgram, FollowsARouteAlongARecordedTrack)
{
    QTemporaryDir home, scripts;
    // The script is copied so that a track of this test's own can lie beside it under the name
    // used there, without touching the shipped one.
    QFile::copy(apptest::example("navigation.txt"), scripts.filePath("navigation.txt"));
    // Slower than the shipped track: two fixes per point, the second one inside the circle.
    writeFile(scripts.filePath("navigation-track.txt"),
              "0 59.9 10.690 90 2.5\n1000 59.9 10.6995 90 2.5\n2000 59.9 10.705 90 2.5\n"
              "3000 59.9 10.7095 90 2.5\n4000 59.9 10.715 90 2.5\n5000 59.9 10.7195 90 2.5\n");
    const apptest::AppRun run =
        apptest::runApp({"--headless", "--home", home.path(), "--script", scripts.filePath("navigation.txt")});
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    const QString& out = run.output;
    // Keeps the navigation's own posts, four in all: the start, two page turns and the stop.
    const QStringList steps = out.split('\n').filter(QRegularExpression(
        "post (kNotificationRouteNavigateToMapPoint|kNotificationRouteStopNavigation) "));
    ASSERT_EQ(steps.size(), 4) << out.toStdString();
    EXPECT_TRUE(steps[0].endsWith("userInfo={\"first\":true,\"index\":0}")) << steps[0].toStdString();
    // The fix at 1000 ms enters the circle and the scroll takes 300 ms, so the post comes at 1300.
    // The stop below waits for no scroll and carries the time of its fix, 5000.
    EXPECT_TRUE(steps[1].startsWith("t=1300 ") && steps[1].endsWith("userInfo={\"index\":1}")) << steps[1].toStdString();
    EXPECT_TRUE(steps[2].startsWith("t=3300 ") && steps[2].endsWith("userInfo={\"index\":2}")) << steps[2].toStdString();
    EXPECT_TRUE(steps[3].startsWith("t=5000 post kNotificationRouteStopNavigation")) << steps[3].toStdString();
    // Badges count from 1 and indexes from 0, so index 1 shows as 2. The 3 appears twice because
    // the last page is still there in the dump after the stop.
    EXPECT_EQ(visibleBadges(out), (QStringList{"2", "3", "3"})) << out.toStdString();
    // The instruments show the last fix: 2.5 m/s is 4.9 knots; the trip as the source counts it.
    QString lastTrip;
    // Each match overwrites the one before, leaving the last trip posted, rounded to one decimal
    // as the label shows it.
    auto trips = QRegularExpression("\"trip\":([0-9.]+)").globalMatch(out);
    while (trips.hasNext())
        lastTrip = QString::number(trips.next().captured(1).toDouble(), 'f', 1);
    // Without a trip in the output the comparison below would look for an empty label, so the test
    // ends here instead.
    ASSERT_FALSE(lastTrip.isEmpty()) << out.toStdString();
    const QStringList last = out.split('\n').filter(QRegularExpression("^t=5300 dump"));
    // value(0) gives an empty string when the dump has no such label, so a missing line fails the
    // check and does not crash the test.
    EXPECT_TRUE(last.filter("name=speedLabel ").value(0).endsWith("text=\"4.9\"")) << out.toStdString();
    EXPECT_TRUE(last.filter("name=tripLabel ").value(0).endsWith("text=\"" + lastTrip + "\"")) << out.toStdString();
}

} // namespace

namespace {

// The shipped example with its own track: the same steps, at its own pace.
TEST(NavigationProgram, ShippedExampleEndsAtTheLastPoint)
{
    QTemporaryDir home;
    const apptest::AppRun run =
        apptest::runApp({"--headless", "--home", home.path(), "--script", apptest::example("navigation.txt")});
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    const QStringList steps = run.output.split('\n').filter(QRegularExpression(
        "post (kNotificationRouteNavigateToMapPoint|kNotificationRouteStopNavigation) "));
    ASSERT_EQ(steps.size(), 4) << run.output.toStdString();
    // The times of the two page turns are left open here, since they depend on the track; the test
    // above pins them for its own. Only their order and the time of the stop are fixed.
    EXPECT_TRUE(steps[1].endsWith("{\"index\":1}") && steps[2].endsWith("{\"index\":2}")) << run.output.toStdString();
    EXPECT_TRUE(steps[3].startsWith("t=5000 post kNotificationRouteStopNavigation"));
    EXPECT_EQ(visibleBadges(run.output), (QStringList{"2", "3", "3"}));
}

} // namespace
