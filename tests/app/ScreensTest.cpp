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
#include "shell/MainViewController.h"
#include "shell/SplitViewController.h"
#include "store/CoreDataManager.h"
#include "ui/NavigationController.h"
#include "ui/Screenshot.h"
#include "ui/WidgetDump.h"

#include <QApplication>
#include <QPainter>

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
        reset();
        app::GridalInterface::reset();
        AppFixture::TearDown();
    }
    static void reset() { apptest::resetRootState(); }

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

TEST_P(Screens, SearchPage)
{
    root();
    check("search", onPage(presentInStack(new app::SearchViewController)));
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

// An offline region's details while it downloads: the switch on, progress and queue texts.
TEST_P(Screens, OfflineRegionDownloading)
{
    root();
    platform->device().setFreeBytes(qint64(1) << 40);
    auto region = app::CoreDataManager::getInstance().newOfflineMap();
    region->setName(QString("Outer Oslofjord and the Hvaler islands"));
    region->setIsOn(true);
    region->setCount("estimatedTileCount", 4200);
    region->setCount("totalTileCount", 4200);
    region->setCount("currentTileCount", 1300);
    region->setBox("minLatitude", 59.0);
    region->setBox("maxLatitude", 59.3);
    region->setBox("minLongitude", 10.7);
    region->setBox("maxLongitude", 11.1);
    auto* list = new app::OfflineMapsViewController;
    app::ui::NavigationController* stack = presentInStack(list);
    list->showDetails(region, false);
    check("offline-region", onPage(stack));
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

TEST_P(Screens, PermissionsGuide)
{
    root(true);
    check("permissions", onPage(presented()));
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

INSTANTIATE_TEST_SUITE_P(Forms, Screens, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

} // namespace
