// Every screen of the application through the screen check, in three forms: a phone (320x480
// points at scale 2), a tablet (768x1024 at scale 2) and the desktop window (the tablet's root
// in a landscape window). The screens run over the recording engine on the manual clock with
// the shipped bundle; with SCREEN_SHOTS set to a folder each screen is also saved there.
#include "AppFixture.h"
#include "RecordingEngine.h"
#include "RootState.h"
#include "ScreenCheck.h"
#include "boating/AISManagerState.h"
#include "boating/InstrumentsBaseViewController.h"
#include "boating/AISSearchViewController.h"
#include "boating/AISShip.h"
#include "boating/MapViewControllerWithAIS.h"
#include "boating/AISMapDialogView.h"
#include "boating/AISMapFullDialogViewController.h"
#include "boating/ManOverboardViewController.h"
#include "boating/RouteListViewController.h"
#include "boating/RouteViewController.h"
#include "boating/WeatherViewController.h"
#include "map/LongHoldViewController.h"
#include "map/MapController.h"
#include "map/OfflineMapDetailViewController.h"
#include "search/GeoCoderManager.h"
#include "search/MobileBackendManager.h"
#include "boating/WeatherManager.h"
#include "controls/Callout.h"
#include "SearchAnswers.h"
#include "shell/FullscreenImageViewController.h"
#include "support/LoopbackHttpServer.h"
#include "utils/Utils.h"
#include "map/OfflineMapsViewController.h"
#include "shell/BasicWebViewController.h"
#include "shell/HomeViewController.h"
#include "shell/MenuTableCell.h"
#include "shell/TutorialPageController.h"
#include "search/SearchViewController.h"
#include "shell/TLVAlertManager.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "location/LocationManager.h"
#include "map/GridalInterface.h"
#include "shell/LaunchImageViewController.h"
#include "shell/PermissionsPageViewController.h"
#include "shell/MainViewController.h"
#include "shell/SplitViewController.h"
#include "store/CoreDataManager.h"
#include "ui/Animation.h"
#include "ui/NavigationController.h"
#include "ui/Screenshot.h"
#include "ui/WidgetDump.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <cstdlib>

namespace {

using Idiom = platform::Device::Idiom;

struct Form {
    const char* name;
    Idiom idiom;
    QSize points;
};

const Form kForms[] = {
    {"phone", Idiom::Phone, QSize(320, 480)},
    {"tablet", Idiom::Pad, QSize(768, 1024)},
    {"desktop", Idiom::Pad, QSize(1280, 760)},
};

class Screens : public apptest::AppFixture, public ::testing::WithParamInterface<Form> {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE(server.start());
        // The shipped bundle (its texts, pictures and settings) in place of the fixture's own.
        QDir(bundle.path()).removeRecursively();
        QDir().mkpath(bundle.path());
        apptest::copyShippedBundle(GRIDAL_APP_BUNDLE_DIR, bundle.path());
        // No service answers: the weather and place requests fail at once on the loopback.
        const QString settingsPath = bundle.filePath("AppSettings.plist");
        QVariantMap settings = platform::readPropertyList(apptest::readFile(settingsPath)).toMap();
        settings["WEATHER"] = QVariantMap{{"URL", "http://127.0.0.1:9/weather"}, {"PARAMS", "?lat=%@&lon=%@"}};
        settings["REVERSEGEOCODE_API"] = "http://127.0.0.1:9/place?x=%@&y=%@&accuracy=%d";
        apptest::writeFile(settingsPath, platform::writePropertyList(settings));
        reset();
    }
    void TearDown() override
    {
        settle();
        window.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.stop();
        reset();
        app::GridalInterface::reset();
        AppFixture::TearDown();
    }
    // The shared state a screen leaves, and the services' managers, which keep their settings.
    static void reset()
    {
        apptest::resetRootState();
        apptest::resetSearchModel();
        app::MobileBackendManager::resetInstance();
        app::WeatherManager::resetInstance();
        app::GeoCoderManager::resetInstance();
    }

    // Settings of the shipped bundle changed before the root starts.
    void changeSettings(const QVariantMap& changes)
    {
        const QString settingsPath = bundle.filePath("AppSettings.plist");
        QVariantMap settings = platform::readPropertyList(apptest::readFile(settingsPath)).toMap();
        for (auto it = changes.begin(); it != changes.end(); ++it)
            settings[it.key()] = it.value();
        apptest::writeFile(settingsPath, platform::writePropertyList(settings));
    }
    // The weather and place services on the loopback server: a forecast of two days by the hour
    // and a municipality for every point.
    void serveWeatherAndPlaces()
    {
        std::string times;
        for (int hour = 0; hour < 30; ++hour) {
            const QDateTime from = QDateTime(QDate(2026, 6, 1), QTime(6, 0), QTimeZone::utc()).addSecs(3600 * hour);
            const std::string at = from.toString("yyyy-MM-dd'T'HH:mm:ss'Z'").toStdString();
            const std::string before = from.addSecs(-3600).toString("yyyy-MM-dd'T'HH:mm:ss'Z'").toStdString();
            const int wind = hour % 8;
            times += "<time datatype='forecast' from='" + at + "' to='" + at + "'><location>" +
                     "<temperature unit='celsius' value='" + std::to_string(12 + hour % 7) + ".4'/>" +
                     "<windDirection deg='" + std::to_string(hour * 37 % 360) + "' name='SW'/>" +
                     "<windSpeed mps='" + std::to_string(2 + wind * 2) + ".3' beaufort='" + std::to_string(wind + 1) +
                     "'/></location></time>";
            times += "<time datatype='forecast' from='" + before + "' to='" + at + "'><location>" +
                     "<precipitation unit='mm' value='" + std::string(hour % 5 ? "0" : "1.2") + "'/>" +
                     "<symbol number='" + std::to_string(1 + hour % 9) + "'/></location></time>";
        }
        server.setReply("/weather", {200, "<weatherdata><product class='pointData'>" + times + "</product></weatherdata>"});
        server.setReply("/reverse", {200, R"({"geocodeResult": {"features": [{"geoAreas": [{"areaName": "Hvaler",
            "areaType": "MUNICIPALITY"}], "routePoint": {"coordinates": [10.7, 59.9]}}]}})"});
        changeSettings({{"WEATHER", QVariantMap{{"URL", QString::fromStdString(server.url("/weather"))},
                                                {"PARAMS", "?lat=%@&lon=%@"}}},
                        {"REVERSEGEOCODE_API", QString::fromStdString(server.url("/reverse")) + "?x=%@&y=%@&accuracy=%d"}});
    }
    // Waits, the main queue turning, until `ready` holds (answers from the loopback server).
    bool waitFor(const std::function<bool()>& ready)
    {
        return QTest::qWaitFor(
            [&] {
                settle();
                return ready();
            },
            20000);
    }
    // The home menu as the root shows it: presented on a phone, a side panel on a tablet.
    app::HomeViewController* openHome(app::MainViewControllerBase& r)
    {
        if (auto* pad = dynamic_cast<app::MainViewController_iPad*>(&r))
            pad->showHome();
        else
            dynamic_cast<app::MainViewController_iPhone&>(r).didPressHomeButton();
        settle(400);
        return window->findChild<app::HomeViewController*>();
    }

    // The form's root on its window, the permissions guide put away, the boat at 59.9 N
    // 10.75 E making 6 m/s on a course of 015.
    app::MainViewControllerBase& root(bool keepGuide = false)
    {
        const Form form = GetParam();
        start(form.idiom);
        app::MainViewControllerBase* made = nullptr;
        if (form.idiom == Idiom::Pad)
            made = new app::MainViewController_iPad;
        else
            made = new app::MainViewController_iPhone;
        made->setPreferredContentSize(form.points);
        window = std::make_unique<app::ui::Window>();
        window->resize(form.points);
        window->setRootViewController(made);
        window->makeKeyAndVisible();
        settle();
        if (keepGuide)
            return *made;
        if (made->presentedViewController())
            made->dismissViewControllerAnimated(false);
        settle(400);
        platform->location().setAuthorizationStatus(4);
        app::LocationManager::getInstance().start();
        platform::LocationFix fix{59.9, 10.75, 5, 6, 15};
        platform->location().setFix(fix);
        settle(100);
        return *made;
    }
    void settle(int ms = 0)
    {
        platform->scheduler().runPending();
        if (ms > 0)
            platform->scheduler().advance(ms);
        platform->scheduler().runPending();
        QApplication::processEvents();
    }
    void post(const char* name, const QVariant& object = {}, std::optional<QVariantMap> info = std::nullopt)
    {
        app::NotificationManager::getInstance().notifyListeners(name, object, std::move(info));
        settle(400);
    }
    app::ui::ViewController* presented() const
    {
        app::ui::ViewController* shown = window->rootViewController();
        while (shown->presentedViewController())
            shown = shown->presentedViewController();
        return shown == window->rootViewController() ? nullptr : shown;
    }

    // The check over what the window shows; the screen saved under `name` when asked for.
    void check(const QString& name, apptest::ScreenCheckOptions options = {})
    {
        settle(400);
        const QString shots = qEnvironmentVariable("SCREEN_SHOTS");
        const QString shot = QString("%1-%2").arg(name, GetParam().name);
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            app::ui::renderScreen(2).save(QDir(shots).filePath(shot + ".png"));
        }
        QStringList faults = apptest::checkScreen(window.get(), options);
        // Windows over the key window (alert dialogs) are checked as screens of their own,
        // and must lie within it.
        for (QWidget* other : app::ui::windowsInOrder()) {
            if (other == window.get())
                continue;
            faults << apptest::checkScreen(other);
            if (!window->geometry().contains(other->geometry()))
                faults << QString("window %1 lies partly outside the screen").arg(other->objectName());
        }
        EXPECT_TRUE(faults.isEmpty()) << shot.toStdString() << ":\n  " << faults.join("\n  ").toStdString();
    }
    // The check's options for a screen with `page` presented over the map.
    static apptest::ScreenCheckOptions onPage(app::ui::ViewController* page)
    {
        apptest::ScreenCheckOptions options;
        if (page)
            options.pages << page->view();
        return options;
    }
    // The page in a stack of its own presented over the root, as the menus open pages.
    app::ui::NavigationController* presentInStack(app::ui::ViewController* page)
    {
        auto* stack = new app::ui::NavigationController(page);
        EXPECT_TRUE(window->rootViewController()->presentViewController(stack, false));
        settle(400);
        return stack;
    }

    apptest::RecordingEngine engine;
    testsupport::LoopbackHttpServer server;
    std::unique_ptr<app::ui::Window> window;
};

TEST_P(Screens, RootWithTheInstrumentStrip)
{
    root();
    check("root");
    // The boat's 6 m/s and 015 read in the strip, each figure under its caption.
    app::InstrumentsBaseViewController* strip = nullptr;
    for (auto* panel : window->findChildren<app::InstrumentsBaseViewController*>())
        if (!strip && panel->speedLabel && panel->speedLabel->isVisibleTo(window.get()))
            strip = panel;
    ASSERT_NE(strip, nullptr);
    const bool phone = GetParam().idiom == Idiom::Phone;
    const struct {
        QLabel* figure;
        const char* shown;
        const char* caption;
        const char* captionText;
    } figures[] = {
        {strip->speedLabel, "11.7", phone ? "speedTitleLabel" : "speedCaption", "SPEED (KN)"},
        {strip->headingLabel, "015°", phone ? "headingTitleLabel" : "headingCaption", "COURSE"},
    };
    for (const auto& f : figures) {
        ASSERT_NE(f.figure, nullptr) << f.shown;
        EXPECT_EQ(f.figure->property("plainText").toString(), QString::fromUtf8(f.shown));
        EXPECT_TRUE(f.figure->isVisibleTo(window.get())) << f.shown;
        auto* caption = f.figure->parentWidget()->findChild<QLabel*>(f.caption);
        ASSERT_NE(caption, nullptr) << f.caption;
        EXPECT_TRUE(caption->isVisibleTo(window.get())) << f.caption;
        EXPECT_EQ(caption->text(), f.captionText);
        // Above the figure, in its column.
        EXPECT_LT(caption->geometry().bottom(), f.figure->geometry().top()) << f.caption;
        EXPECT_LT(std::abs(caption->geometry().left() - f.figure->geometry().left()), f.figure->width() / 2) << f.caption;
    }
    // The map's own controls stand above the strip, where they can be seen and pressed.
    QWidget* stripView = window->findChild<QWidget*>("instrumentsView");
    ASSERT_NE(stripView, nullptr);
    const int stripTop = stripView->mapTo(window.get(), QPoint(0, 0)).y();
    for (const char* name : {"locationButton", "lockButton", "mapScaleView"}) {
        auto* control = window->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_LE(control->mapTo(window.get(), QPoint(0, control->height())).y(), stripTop) << name;
    }
}

TEST_P(Screens, FullInstruments)
{
    root();
    post(app::kNotificationInstrumentsToggle, true);
    check("instruments", onPage(presented()));
}

TEST_P(Screens, ManOverboard)
{
    app::MainViewControllerBase& r = root();
    auto* stack = new app::ui::NavigationController(new app::ManOverboardViewController);
    ASSERT_TRUE(r.presentViewController(stack, false));
    check("man-overboard", onPage(stack));
}

TEST_P(Screens, Weather)
{
    root();
    post(app::kNotificationShowWeather, QVariant(),
         QVariantMap{{"location", QVariant::fromValue(platform::LocationFix{59.9, 10.7})}});
    check("weather", onPage(presented()));
}

// The weather page with a forecast that came: the hours in a list on a phone, in the strip of
// hour columns under turned day headers on a tablet and the desktop.
TEST_P(Screens, WeatherWithAForecast)
{
    serveWeatherAndPlaces();
    root();
    post(app::kNotificationShowWeather, QVariant(),
         QVariantMap{{"location", QVariant::fromValue(platform::LocationFix{59.9, 10.7})}});
    auto* page = window->findChild<app::WeatherViewController*>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFor([&] { return page->foreCast() && page->geoNameLabel()->text() == "Hvaler"; }));
    EXPECT_GE(page->view()->findChildren<QWidget*>("weatherCell").size(), 3);
    check("weather-forecast", onPage(presented()));
}

TEST_P(Screens, SearchPage)
{
    root();
    check("search", onPage(presentInStack(new app::SearchViewController)));
}

// The search page after a search: result rows with names, addresses, numbers and distances, the
// counts on the filter buttons and the description line.
TEST_P(Screens, SearchPageWithResults)
{
    const struct {
        const char* name;
        const char* street;
        const char* area;
        const char* number;
        double latitude, longitude;
    } hits[] = {
        {"Marina Nord", "Bryggen 1", "Oslo", "22 33 44 10", 59.91, 10.74},
        {"Hvaler Gjestehavn og Båtservice med Drivstoff og Verksted", "Skjærhalden brygge 12", "Hvaler",
         "69 37 90 00", 59.02, 11.03},
        {"Fjordens Båtutleie", "Strandpromenaden 104", "Drøbak", "", 59.66, 10.63},
        {"Kystlaget", "Kaia", "Son", "64 95 80 12", 59.52, 10.68},
        {"Bunkers Øst", "Havnegata 7", "Fredrikstad", "69 30 12 12", 59.21, 10.94},
        {"Sjøsenteret", "Fjordveien 2", "Horten", "33 02 44 44", 59.41, 10.49},
    };
    std::string features;
    int i = 0;
    for (const auto& hit : hits) {
        const std::string number = *hit.number ? std::string(R"(, "phoneNumbers": [")") + hit.number + "\"]"
                                               : std::string(R"(, "links": [{"type": "HOMEPAGE", "label": "Homepage", "href": "https://rent.example"}])");
        features += (i ? "," : "") + std::string(R"({"type": "Feature", "id": "c)") + std::to_string(i) +
                    R"(", "companyName": ")" + hit.name + R"(", "addresses": [{"streetName": ")" + hit.street +
                    R"(", "postCode": "1680", "postArea": ")" + hit.area + R"("}], "geometry": {"type": "Point",
                    "coordinates": [)" + std::to_string(hit.longitude) + ", " + std::to_string(hit.latitude) + "]}" +
                    number + "}";
        ++i;
    }
    server.setReply("/search/mobile/full",
                    {200, R"({"displ": {"index": "yp"}, "apiMetaData": {"searchWord": "marina", "numberOfYellowHits": 6,
                          "numberOfWhiteHits": 12, "numberOfGeoHits": 3}, "search": {"yp": {"features": [)" +
                              features + R"(], "hits": 6, "totalHits": 6, "offset": 0, "pageSize": 6}}})"});
    QVariantMap backend = platform::readPropertyList(apptest::readFile(bundle.filePath("AppSettings.plist")))
                              .toMap().value("MOBILE_BACKEND").toMap();
    backend["URL"] = QString::fromStdString(server.url("/mobile/"));
    changeSettings({{"MOBILE_BACKEND", backend},
                    {"SEARCH_API_BASE", QString("127.0.0.1:%1/search").arg(server.port())},
                    {"SEARCH_API_PROTOCOL", "http"}});
    root();
    auto* page = new app::SearchViewController;
    app::ui::NavigationController* stack = presentInStack(page);
    page->searchBar->setText("marina");
    page->textFieldShouldReturn();
    ASSERT_TRUE(waitFor([&] { return page->searchResults.size() == std::size(hits); }));
    apptest::ScreenCheckOptions options = onPage(stack);
    options.elidable = QStringList{"nameLabel"};
    check("search-results", options);
}

TEST_P(Screens, RouteListAndANewRouteInEditing)
{
    root();
    auto* list = new app::RouteListViewController;
    app::ui::NavigationController* stack = presentInStack(list);
    check("routes", onPage(stack));
    list->addRoute();
    check("route-editing", onPage(presented()));
    // The tutorial's next page, then the sheet put away: the editing map with its hint.
    if (auto* tutorial = dynamic_cast<app::TutorialPageController*>(presented()); tutorial && tutorial->displayedController()) {
        tutorial->tutorialVideoControllerDidPressOKButton(tutorial->displayedController());
        settle(1000);
        EXPECT_EQ(tutorial->displayedControllerIndex(), 1);
        check("route-tutorial-last", onPage(presented()));
    }
    if (app::ui::ViewController* sheet = presented(); sheet && sheet->presentingViewController() != window->rootViewController())
        sheet->dismissViewControllerAnimated(false);
    check("route-map", onPage(presented()));
}

TEST_P(Screens, OfflineMaps)
{
    root();
    check("offline-maps", onPage(presentInStack(new app::OfflineMapsViewController)));
}

TEST_P(Screens, Alert)
{
    root();
    app::TLVAlertManager::showMessage(QString("The boat has left its circle."), QString("Anchor alarm"),
                                      QString("OK"));
    check("alert");
}

TEST_P(Screens, NavigationPanel)
{
    root();
    post(app::kNotificationRouteNavigateTo, QVariant::fromValue(platform::LocationFix{59.95, 10.7}));
    check("navigation");
}

TEST_P(Screens, ShipSearch)
{
    app::MainViewControllerBase& r = root();
    if (auto* pad = dynamic_cast<app::MainViewController_iPad*>(&r))
        pad->didPressAISSearchButton();
    else
        dynamic_cast<app::MainViewController_iPhone&>(r).didPressAISSearchButton();
    check("ship-search");
}

// A ship with a long name and destination chosen on the map: its callout stays on the screen.
TEST_P(Screens, ShipCallout)
{
    root();
    engine.onExecute = [](const std::string& query, std::string& answer) {
        if (query.find("getIconScreenCoordinate") == std::string::npos)
            return false;
        answer = R"({"x":400,"y":600})";
        return true;
    };
    auto* map = window->findChild<app::MapViewControllerWithAIS*>();
    ASSERT_NE(map, nullptr);
    app::AISShip ship;
    ship.mmsi = "257123456";
    ship.name = QString("THE VERY LONG NAME OF A SHIP THAT NEVER ENDS IN ANY CALLOUT");
    ship.destination = QString("A HARBOUR FAR AWAY BEYOND EVERY SEA ON EARTH");
    map->AIS_addDialogToShip(ship);
    apptest::ScreenCheckOptions options;
    options.elidable = QStringList{"aisDialog.name", "aisDialog.sub"};
    check("ship-callout", options);
}

// The ship's callout expanded into its details: a page of its own on a phone, a panel beside
// the ship on a tablet.
TEST_P(Screens, ShipDetails)
{
    root();
    engine.onExecute = [](const std::string& query, std::string& answer) {
        if (query.find("getIconScreenCoordinate") == std::string::npos)
            return false;
        answer = R"({"x":300,"y":400})";
        return true;
    };
    auto* map = window->findChild<app::MapViewControllerWithAIS*>();
    ASSERT_NE(map, nullptr);
    app::AISShip ship;
    ship.mmsi = "257123456";
    ship.name = QString("NORDIC STAR");
    ship.destination = QString("OSLO");
    ship.callsign = QString("LABC7");
    ship.imo = QString("9123456");
    ship.eta = QString("06-02 14:30");
    ship.shipTypeCode = 70;
    ship.shipTypeCategory = 7;
    ship.draught = 62;
    ship.location.latitude = 59.91;
    ship.location.longitude = 10.76;
    ship.location.speed = 6.2;
    ship.location.course = 15;
    ship.location.timestamp = 1748736000;
    ship.heading = 14;
    ship.size = {18, 120};
    map->AIS_addDialogToShip(ship);
    settle(400);
    auto* callout = qobject_cast<app::AISMapDialogView*>(map->AISDialogView());
    ASSERT_NE(callout, nullptr);
    map->AISMapDialogViewDidPressExpandDetails(callout);
    check("ship-details", onPage(presented()));
}

// A route of four points open on its page (the list pushed first, as the menu opens it).
TEST_P(Screens, RoutePageWithPoints)
{
    root();
    app::ui::NavigationController* stack = presentInStack(new app::RouteListViewController);
    auto route = app::CoreDataManager::getInstance().newRoute();
    ASSERT_TRUE(route);
    route->setRouteName(QString("Around the islands of the outer fjord"));
    for (const platform::LocationFix& point : {platform::LocationFix{59.90, 10.70}, platform::LocationFix{59.85, 10.62},
                                               platform::LocationFix{59.80, 10.58}, platform::LocationFix{59.72, 10.55}})
        route->addLocation(point);
    auto* page = new app::RouteViewController("RouteViewController");
    page->setRoute(route);
    stack->pushViewController(page, false);
    check("route-page", onPage(stack));
}

// The same route edited in place on a tablet's or the desktop's menu panel: the table's move
// handles and Delete buttons beside the legs' courses and distances, never over them.
TEST_P(Screens, RoutePageEditingInPlace)
{
    auto* pad = dynamic_cast<app::MainViewController_iPad*>(&root());
    if (!pad)
        GTEST_SKIP() << "a phone edits its routes on a map page of their own";
    pad->showHome();
    settle(400);
    app::ui::NavigationController* stack = pad->homeViewController();
    ASSERT_NE(stack, nullptr);
    stack->pushViewController(new app::RouteListViewController, false);
    auto route = app::CoreDataManager::getInstance().newRoute();
    ASSERT_TRUE(route);
    for (const platform::LocationFix& point : {platform::LocationFix{59.90, 10.70}, platform::LocationFix{59.85, 10.62},
                                               platform::LocationFix{58.80, 10.58}, platform::LocationFix{57.72, 11.55}})
        route->addLocation(point);
    auto* page = new app::RouteViewController("RouteViewController");
    page->setRoute(route);
    stack->pushViewController(page, false);
    settle(400);
    page->setEditing(true, false);
    ASSERT_TRUE(page->routeTableView()->isEditing());
    check("route-page-editing");
}

// The home menu scrolled to the boat profile with every value filled in.
TEST_P(Screens, BoatProfile)
{
    app::MainViewControllerBase& r = root();
    if (auto* pad = dynamic_cast<app::MainViewController_iPad*>(&r))
        pad->showHome();
    else
        dynamic_cast<app::MainViewController_iPhone&>(r).didPressHomeButton();
    settle(400);
    auto* home = window->findChild<app::HomeViewController*>();
    ASSERT_NE(home, nullptr);
    app::MenuTableCell* cell = home->boatCell();
    ASSERT_NE(cell, nullptr);
    // Scrolled only when it is not in sight, so that no row stands half out at the top.
    if (!home->tableView->viewport()->rect().contains(cell->geometry()))
        home->tableView->scrollTo(home->tableView->indexAt(cell->geometry().center()), QAbstractItemView::PositionAtTop);
    check("boat-profile", onPage(presented()));
}

// A web page whose server does not answer, in a stack of its own.
TEST_P(Screens, WebPage)
{
    root();
    check("web-page", onPage(presentInStack(new app::BasicWebViewController(QUrl("http://127.0.0.1:9/terms.html")))));
}

// An offline region of the outer Oslofjord, switched on, with `stored` of its 4200 tiles, on a
// device with room to spare.
auto hvalerRegion(int stored)
{
    app::AppPlatform::current().device().setFreeBytes(qint64(1) << 40);
    auto region = app::CoreDataManager::getInstance().newOfflineMap();
    region->setName(QString("Outer Oslofjord and the Hvaler islands"));
    region->setIsOn(true);
    region->setCount("estimatedTileCount", 4200);
    region->setCount("totalTileCount", 4200);
    region->setCount("currentTileCount", stored);
    region->setBox("minLatitude", 59.0);
    region->setBox("maxLatitude", 59.3);
    region->setBox("minLongitude", 10.7);
    region->setBox("maxLongitude", 11.1);
    return region;
}

// An offline region's details while it downloads: the switch on, progress and queue texts.
TEST_P(Screens, OfflineRegionDownloading)
{
    root();
    auto region = hvalerRegion(1300);
    auto* list = new app::OfflineMapsViewController;
    app::ui::NavigationController* stack = presentInStack(list);
    list->showDetails(region, false);
    check("offline-region", onPage(stack));
}

// A region whose download gave tiles up: the reason on its row and on its details, with the
// retry button.
TEST_P(Screens, OfflineRegionFailed)
{
    root();
    auto region = hvalerRegion(3969);
    region->setFailure(231, "offlineFailureNotAPicture");
    auto* list = new app::OfflineMapsViewController;
    app::ui::NavigationController* stack = presentInStack(list);
    // A long name is cut with an ellipsis in its row; the details show it whole.
    apptest::ScreenCheckOptions listed = onPage(stack);
    listed.elidable = QStringList{"nameLabel"};
    check("offline-failed-list", listed);
    list->showDetails(region, false);
    check("offline-failed-region", onPage(stack));
}

// The hint callout under the AIS button as AIS comes on.
TEST_P(Screens, AISHintCallout)
{
    app::MainViewControllerBase& r = root();
    platform->defaults().setObject("AISPopupShown", true);
    r.checkForDisclaimerPopupWithState(true);
    settle(300);
    check("ais-hint");
}

// A long press on the map: a panel sliding down on a phone, a popover at the point on a tablet,
// with the place, its distance and direction and the forecast there.
TEST_P(Screens, LongPressPanel)
{
    serveWeatherAndPlaces();
    app::MainViewControllerBase& r = root();
    post(app::kNotificationLongHold, QVariant(),
         QVariantMap{{"location", QVariant::fromValue(platform::LocationFix{59.95, 10.7})},
                     {"screenPoint", QPointF(200, 300)},
                     {"view", QVariant::fromValue(static_cast<QObject*>(r.mapView()))}});
    const bool phone = GetParam().idiom == Idiom::Phone;
    auto* panel = phone ? dynamic_cast<app::MainViewController_iPhone&>(r).longHoldViewController()
                        : dynamic_cast<app::LongHoldViewController*>(presented());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitFor([&] {
        return panel->geoAndDistanceLabel()->text().startsWith("Hvaler") && !panel->weatherView()->isHidden();
    }));
    check("long-press", onPage(phone ? nullptr : presented()));
}

// The boat's picture opened large from the home menu: a page of the menu on a phone, an overlay
// over the whole root on a tablet, whose button to choose another stands below the picture, be
// the picture wider or taller than the screen.
TEST_P(Screens, FullscreenImage)
{
    app::MainViewControllerBase& r = root();
    app::HomeViewController* home = openHome(r);
    ASSERT_NE(home, nullptr);
    const struct {
        const char* name;
        QSize size;
    } pictures[] = {{"fullscreen-image", QSize(600, 400)}, {"fullscreen-image-tall", QSize(400, 600)}};
    for (const auto& p : pictures) {
        // A sail over a hull on the sea, filling the picture.
        QImage picture(p.size, QImage::Format_RGB32);
        picture.fill(QColor(40, 90, 140));
        const int w = p.size.width(), h = p.size.height();
        QPainter painter(&picture);
        painter.setBrush(Qt::white);
        painter.drawPolygon(QPolygon({QPoint(w / 2, h / 10), QPoint(w / 2, h * 3 / 4), QPoint(w / 5, h * 3 / 4)}));
        painter.setBrush(QColor(120, 60, 30));
        painter.drawRect(w / 8, h * 3 / 4 + 10, w * 3 / 4, h / 8);
        painter.end();
        QDir().mkpath(QFileInfo(app::FileUtils::pathToBoatImage()).absolutePath());
        ASSERT_TRUE(picture.save(app::FileUtils::pathToBoatImage(), "PNG"));
        home->showFullscreenImage(picture, {});
        settle(600);
        apptest::ScreenCheckOptions options;
        if (home->fullscreenView)
            options.pages << home->fullscreenView;
        else
            options = onPage(presented());
        check(p.name, options);
        // Put away: the overlay fades out, the phone's page goes back to the menu.
        if (home->fullscreenView)
            home->closeFullscreenImage();
        else
            home->navigationController()->popViewControllerAnimated(false);
        settle(600);
        ASSERT_FALSE(home->fullscreenView) << p.name;
    }
}

// A new offline region framed on the map, then a stored region's area edited: on a phone the
// map screen pushed over the detail, on a tablet the detail in editing beside the root's map.
TEST_P(Screens, OfflineRegionAreaAndEditing)
{
    app::MainViewControllerBase& r = root();
    platform->device().setFreeBytes(qint64(1) << 40);
    const bool phone = GetParam().idiom == Idiom::Phone;
    app::HomeViewController* home = openHome(r);
    ASSERT_NE(home, nullptr);
    // The menu's stack is a page over the map on a phone, a panel beside it on a tablet.
    app::ui::ViewController* menu = phone ? presented() : nullptr;
    home->buttonRowClicked(3);
    settle(600);
    auto* list = dynamic_cast<app::OfflineMapsViewController*>(home->navigationController()->topViewController());
    ASSERT_NE(list, nullptr);
    list->didPressNewOfflineMap();
    settle(1000);
    check("offline-area", onPage(menu));

    auto region = app::CoreDataManager::getInstance().newOfflineMap();
    region->setName(QString("Outer Oslofjord and the Hvaler islands"));
    region->setIsOn(true);
    for (const char* count : {"estimatedTileCount", "totalTileCount", "currentTileCount"})
        region->setCount(count, 4200);
    region->setBox("minLatitude", 59.0);
    region->setBox("maxLatitude", 59.3);
    region->setBox("minLongitude", 10.7);
    region->setBox("maxLongitude", 11.1);
    while (home->navigationController()->topViewController() != list)
        home->navigationController()->popViewControllerAnimated(false);
    settle(400);
    app::OfflineMapDetailViewController* detail = list->showDetails(region, false);
    ASSERT_NE(detail, nullptr);
    settle(400);
    detail->editOfflineMap();
    settle(400);
    // Asked first whether the region is to be downloaded again.
    auto* alert = dynamic_cast<app::TLVAlertController*>(presented());
    ASSERT_NE(alert, nullptr);
    check("offline-edit-ask", onPage(menu));
    ASSERT_TRUE(alert->pressAction(1));
    settle(1000);
    EXPECT_TRUE(phone ? detail->mapScreen() != nullptr : detail->editOn);
    check("offline-region-editing", onPage(menu));
}

TEST_P(Screens, PermissionsGuide)
{
    root(true);
    check("permissions", onPage(presented()));
}

// The weather page opened over the permissions guide of a first start (as a script opens a
// page over whatever is on top): the guide under it does not show through or take clicks.
TEST_P(Screens, WeatherOverThePermissionsGuide)
{
    root(true);
    app::ui::ViewController* guide = presented();
    ASSERT_NE(dynamic_cast<app::PermissionsPageViewController*>(guide), nullptr);
    auto* page = new app::WeatherViewController;
    page->weatherLocation = platform::LocationFix{59.9, 10.7};
    auto* stack = new app::ui::NavigationController(page);
    ASSERT_TRUE(guide->presentViewController(stack, true));
    page->refreshForecast();
    check("weather-over-guide", onPage(stack));
}

TEST_P(Screens, HomeMenu)
{
    app::MainViewControllerBase& r = root();
    if (auto* pad = dynamic_cast<app::MainViewController_iPad*>(&r))
        pad->showHome();
    else
        dynamic_cast<app::MainViewController_iPhone&>(r).didPressHomeButton();
    check("home", onPage(presented()));
}

// The desktop window follows a resize: the panels and the map take the new size.
TEST_P(Screens, RootAfterAResize)
{
    if (std::string(GetParam().name) != "desktop")
        GTEST_SKIP() << "only the desktop window is resized";
    root();
    for (const QSize size : {QSize(900, 640), QSize(1440, 860)}) {
        window->resize(size);
        check(QString("resized-%1x%2").arg(size.width()).arg(size.height()));
    }
}

// The lock button pressed round its three modes with the instrument strip shown: each time the
// callout beside the button names the new mode, above the strip.
TEST_P(Screens, LockCallout)
{
    root();
    auto* map = window->findChild<app::MapController*>();
    ASSERT_NE(map, nullptr);
    // The boat and its icon in the middle of the map, where the lock button shows.
    const double half = map->mapViewController()->contentScaleFactor() / 2.0;
    const QSize size = map->view()->size();
    engine.onExecute = [=](const std::string& query, std::string& answer) {
        if (query.find("getScreenCoordinateForPosition") == std::string::npos &&
            query.find("getIconScreenCoordinate") == std::string::npos)
            return false;
        answer = QString(R"({"x":%1,"y":%2})").arg(size.width() * half).arg(size.height() * half).toStdString();
        return true;
    };
    map->updateButtonsVisibility();
    ASSERT_EQ(app::ui::alpha(map->lockButton()), 1);
    ASSERT_EQ(map->locationMode(), app::MapController::kModeFixed);
    QWidget* strip = window->findChild<QWidget*>("instrumentsView");
    ASSERT_NE(strip, nullptr);
    const struct {
        const char* shot;
        const char* text;
    } presses[] = {{"lock-course", "Course up"}, {"lock-free", "Free map"}, {"lock-fixed", "Boat fixed"}};
    for (const auto& press : presses) {
        map->didPressLockButton();
        map->mapViewControllerDidRender(map->mapViewController());
        check(press.shot);
        QWidget* callout = map->lockCallout();
        EXPECT_TRUE(callout->isVisibleTo(window.get())) << press.shot;
        EXPECT_EQ(app::ui::alpha(callout), 1) << press.shot;
        EXPECT_EQ(map->lockCallout()->titleLabel()->text(), press.text);
        EXPECT_LE(callout->mapTo(window.get(), QPoint(0, callout->height())).y(), strip->mapTo(window.get(), QPoint(0, 0)).y())
            << press.shot;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Screens, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

} // namespace
