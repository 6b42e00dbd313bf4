// The route page and the route list over a real store, in a window: speed and times, the rows'
// legs, editing saved to the store, expansion with the forecast, navigation and its events,
// deletion of the navigated route, and the list's order, tutorial and failures.
#include "AppFixture.h"
#include "support/QtPrinters.h"
#include "RecordingEngine.h"
#include "boating/LocationActions.h"
#include "boating/RoutePages.h"
#include "boating/WeatherViewController.h"
#include "controls/Buttons.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "location/LocationManager.h"
#include "map/MapController.h"
#include "shell/TLVAlertManager.h"
#include "shell/TutorialPageController.h"
#include "store/CoreDataManager.h"
#include "ui/NavigationController.h"
#include "utils/Utils.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QPointer>
#include <QTest>
#include <QEvent>
#include <QLocale>

#include <sqlite3.h>

namespace {

using apptest::AppFixture;
using platform::LocationFix;

LocationFix at(double latitude, double longitude)
{
    LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    return fix;
}

class RoutePages : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                           "\"newRouteName\" = \"Route\";\n\"knots\" = \"knots\";\n\"nautical_miles\" = \" nm\";\n"
                           "\"start\" = \"Start\";\n\"stop\" = \"Stop\";\n\"route_button_delete\" = \"Delete\";\n"
                           "\"cancel\" = \"Cancel\";\n\"route_delete_alert_title\" = \"Delete route?\";\n");
        app::CoreDataManager::resetInstance();
        app::LocationManager::resetInstance();
        app::WeatherManager::resetInstance();
        platform->notifications().addObserver(&events, QString(),
                                              [this](const platform::Notification& n) { events.push_back(n); });
        window = std::make_unique<app::ui::Window>();
        window->resize(320, 568);
        window->setRootViewController(new app::ui::ViewController);
        window->makeKeyAndVisible();
    }
    void TearDown() override
    {
        window.reset();
        settle();
        platform->notifications().removeObserver(&events);
        app::CoreDataManager::resetInstance();
        app::LocationManager::resetInstance();
        app::WeatherManager::resetInstance();
        app::AppModel::getAppModel().navigationRoute.set(nullptr);
        app::AppModel::getAppModel().navigationLocation.set(std::nullopt);
        QLocale::setDefault(QLocale::c());
        AppFixture::TearDown();
    }

    app::CoreDataManager& store() { return app::CoreDataManager::getInstance(); }
    std::shared_ptr<app::RouteVO> routeOf(const std::vector<LocationFix>& points)
    {
        auto route = store().newRoute();
        for (const LocationFix& p : points)
            route->addLocation(p);
        return route;
    }
    // The stored route of that id as the next start reads it.
    std::shared_ptr<app::RouteVO> reopened(qint64 id)
    {
        app::CoreDataManager::resetInstance();
        for (const auto& route : store().getAllRouteRecords())
            if (route->id() == id)
                return route;
        return nullptr;
    }
    static std::vector<double> latitudes(const std::shared_ptr<app::RouteVO>& route)
    {
        std::vector<double> found;
        for (const auto& point : route->navPoints())
            found.push_back(std::round(*point->latitude()));
        return found;
    }

    // The page for the route, embedded in a stack in the window's root view (as on a tablet).
    app::RouteViewController* openPage(const std::shared_ptr<app::RouteVO>& route)
    {
        auto* page = new app::RouteViewController;
        page->setRoute(route);
        stack = new app::ui::NavigationController(new app::AbstractMenuViewController);
        window->rootViewController()->addChildViewController(stack);
        stack->view()->setParent(window->rootViewController()->view());
        stack->view()->setGeometry(0, 0, 320, 568);
        stack->view()->show();
        stack->pushViewController(page, false);
        return page;
    }
    // The list in a stack presented over the window (as on a phone).
    app::RouteListViewController* presentList()
    {
        auto* list = new app::RouteListViewController;
        stack = new app::ui::NavigationController(list);
        EXPECT_TRUE(window->rootViewController()->presentViewController(stack, false));
        return list;
    }
    app::RouteTableViewCell* row(app::RouteViewController* page, int r)
    {
        return dynamic_cast<app::RouteTableViewCell*>(page->routeTableView()->cellForRowAtIndexPath({0, r}));
    }
    // Each row's "number latitude distance course".
    QStringList rows(app::RouteViewController* page)
    {
        QStringList texts;
        for (int r = 0; r < page->numberOfRowsInSection(nullptr, 0); ++r)
            texts << QString("%1 %2 %3")
                         .arg(row(page, r)->listNrLabel->text(), row(page, r)->distanceValue->text(),
                              row(page, r)->headingValue->text());
        return texts;
    }
    std::vector<platform::Notification> named(const char* name) const
    {
        std::vector<platform::Notification> found;
        for (const auto& n : events)
            if (n.name == name)
                found.push_back(n);
        return found;
    }
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The map page of route editing talks to this engine.
    apptest::RecordingEngine engine;
    std::vector<platform::Notification> events;
    std::unique_ptr<app::ui::Window> window;
    // Held weakly: a page or key that closes the stack deletes it.
    QPointer<app::ui::NavigationController> stack;
};

// Values.

TEST_F(RoutePages, SpeedComesFromTheBoatUntilTheUserStepsIt)
{
    // 60 nm due north: 7 h 30 min at 8 knots, 9 h 14 min at 6.5.
    const struct {
        std::optional<double> boatSpeed;
        const char* speed;
        const char* time;
        double stepper;
    } cases[] = {{std::nullopt, "8.0 KNOTS", "7h 30min", 8}, {6.5, "6.5 KNOTS", "9h 14min", 6.5},
                 {0.0, "8.0 KNOTS", "7h 30min", 8}};
    for (const auto& c : cases) {
        if (c.boatSpeed)
            platform->defaults().setObject("boatSpeed", *c.boatSpeed);
        else
            platform->defaults().remove("boatSpeed");
        auto* page = openPage(routeOf({at(0, 0), at(1.0001, 0)}));
        SCOPED_TRACE(c.speed);
        EXPECT_EQ(page->speedValue()->text(), c.speed);
        EXPECT_EQ(page->etaValue()->text(), c.time);
        EXPECT_EQ(page->distanceValue()->text(), "60.0 nm");
        EXPECT_DOUBLE_EQ(page->stepper()->value(), c.stepper);
    }
    // One step up from the boat's 6.5: the user's 7.0 holds from then on.
    platform->defaults().setObject("boatSpeed", 6.5);
    auto* page = openPage(routeOf({at(0, 0)}));
    EXPECT_FALSE(page->stepperContainer()->isVisibleTo(page->view()));
    page->showStepper();
    EXPECT_TRUE(page->stepperContainer()->isVisibleTo(page->view()));
    EXPECT_FALSE(page->speedLine()->isVisibleTo(page->view()));
    page->stepper()->stepUp();
    EXPECT_TRUE(page->manualSpeed());
    EXPECT_EQ(page->speedValue()->text(), "7.0 KNOTS");
    page->updateRoute();
    EXPECT_EQ(page->speedValue()->text(), "7.0 KNOTS");
    EXPECT_DOUBLE_EQ(page->stepper()->value(), 7.0);
    page->stepperOk();
    EXPECT_TRUE(page->speedLine()->isVisibleTo(page->view()));
}

// Rows and editing.

TEST_F(RoutePages, RowsMeasureLegsFromThePreviousPointOrTheFix)
{
    const auto route = routeOf({at(0, 0), at(0, 1), at(1, 1)});
    auto* page = openPage(route);
    // No fix yet: the first row has no leg.
    // Courses in three figures, as the instruments write them.
    EXPECT_EQ(rows(page), (QStringList{"1 - -", "2 60.0nm 090°", "3 60.0nm 000°"}));
    EXPECT_EQ(row(page, 1)->latitudeLabel->text(), app::Utils::coordinateStrings(at(0, 1)).value("latitude"));
    // With a fix a degree south of the first point, the first leg starts at the boat.
    platform->location().setAuthorizationStatus(4);
    app::LocationManager::getInstance().start();
    platform->location().setFix(at(-1, 0));
    page->updateRoute();
    EXPECT_EQ(rows(page).value(0), "1 60.0nm 000°");

    // Deleting the second point renumbers, and the new second leg starts at the first point.
    page->setEditing(true, false);
    ASSERT_TRUE(page->routeTableView()->isEditing());
    page->commitDeleteForRowAtIndexPath(page->routeTableView(), {0, 1});
    // The leg's course, just under 45°, rounds to 45.
    EXPECT_EQ(rows(page), (QStringList{"1 60.0nm 000°", "2 84.9nm 045°"}));
    EXPECT_EQ(page->distanceValue()->text(), "84.9 nm");
    EXPECT_EQ(latitudes(reopened(route->id())), (std::vector<double>{0, 1}));

    // A leg of no length has no course.
    auto* same = openPage(routeOf({at(0, 0), at(0, 0)}));
    EXPECT_EQ(rows(same).value(1), "2 0.0nm -");
}

TEST_F(RoutePages, MovesReversalsAndNamesAreSaved)
{
    const auto route = routeOf({at(1, 0), at(2, 0), at(3, 0), at(4, 0)});
    route->setRouteName("Hvaler");
    auto* page = openPage(route);
    page->setEditing(true, false);
    // The first row dragged to the last place, as the table's handle ends the move.
    ASSERT_TRUE(page->routeTableView()->moveRow({0, 0}, {0, 3}));
    EXPECT_EQ(latitudes(route), (std::vector<double>{2, 3, 4, 1}));
    EXPECT_EQ(row(page, 3)->listNrLabel->text(), "4");
    EXPECT_EQ(row(page, 3)->latitudeLabel->text(), app::Utils::coordinateStrings(at(1, 0)).value("latitude"));
    page->flipRoute();
    EXPECT_EQ(latitudes(route), (std::vector<double>{1, 4, 3, 2}));

    page->routeNameField()->setText("");
    page->textFieldDidEndEditing();
    EXPECT_EQ(page->routeNameField()->text(), "Hvaler") << "an empty name keeps the old one";
    EXPECT_TRUE(page->routeNameField()->font().underline());
    page->routeNameField()->setText("Koster");
    page->textFieldDidEndEditing();
    const auto saved = reopened(route->id());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->routeName(), "Koster");
    EXPECT_EQ(latitudes(saved), (std::vector<double>{1, 4, 3, 2}));
    // Outside editing no row moves.
    page->setEditing(false, false);
    EXPECT_FALSE(page->routeTableView()->moveRow({0, 0}, {0, 1}));
}

TEST_F(RoutePages, ARowExpandsToTheForecastAndBlocksDeletion)
{
    auto* page = openPage(routeOf({at(59, 10), at(59.5, 10.5), at(60, 11)}));
    app::ui::TableView* table = page->routeTableView();
    const auto height = [&](int r) { return table->visualRect(table->model()->index(r + 1, 0)).height(); };
    EXPECT_EQ(height(0), 60);
    page->selectRow(1);
    EXPECT_EQ(page->expandedCell(), 1);
    EXPECT_EQ((std::vector<int>{height(0), height(1), height(2)}), (std::vector<int>{60, 190, 60}));
    EXPECT_TRUE(row(page, 1)->expandedView->isVisibleTo(row(page, 1)));
    EXPECT_FALSE(row(page, 0)->expandedView->isVisibleTo(row(page, 0)));
    // While a row is open, the table offers no delete button at all.
    EXPECT_FALSE(page->canEditRowAtIndexPath(table, {0, 0}));
    page->setEditing(true, false);
    EXPECT_EQ(page->expandedCell(), std::nullopt) << "editing closes the open row";
    page->setEditing(false, false);
    page->selectRow(2);
    page->selectRow(0);
    EXPECT_EQ(page->expandedCell(), 0) << "another row takes over";
    page->selectRow(0);
    EXPECT_EQ(page->expandedCell(), std::nullopt);
    EXPECT_EQ(height(0), 60);

    // The forecast's first group of its first day, and that group's first period.
    page->selectRow(1);
    app::RouteTableViewCell* cell = row(page, 1);
    ASSERT_TRUE(cell->weatherView());
    EXPECT_TRUE(cell->spinner->isVisibleTo(cell));
    const auto detail = [](float temperature) {
        auto d = std::make_shared<app::WeatherLocationForecastDetailVO>();
        d->temperature = temperature;
        d->hasTemperature = true;
        d->toDate = QDateTime(QDate(2026, 6, 1), QTime(12, 0));
        return d;
    };
    auto forecast = std::make_shared<app::WeatherLocationForecastVO>();
    forecast->forecastList = std::vector<app::WeatherDay>{
        {app::WeatherGroup{detail(14), {detail(1), detail(2)}}, app::WeatherGroup{detail(20), {}}},
        {app::WeatherGroup{detail(30), {}}}};
    cell->forecastFetchedSuccessfully(forecast);
    EXPECT_EQ(cell->weatherView()->tempValue->text(), "14");
    EXPECT_FALSE(cell->spinner->isVisibleTo(cell));
    // A forecast without days fills nothing and does not fail.
    forecast->forecastList = std::vector<app::WeatherDay>{};
    cell->forecastFetchedSuccessfully(forecast);

    // The full weather page for the point, titled with its coordinates.
    cell->showFullWeather();
    auto* weather = dynamic_cast<app::WeatherViewController*>(stack->topViewController());
    ASSERT_NE(weather, nullptr);
    const QVariantMap texts = app::Utils::coordinateStrings(at(59.5, 10.5));
    EXPECT_EQ(weather->title(), texts.value("latitude").toString() + ", " + texts.value("longitude").toString());
    EXPECT_EQ(weather->weatherLocation->latitude, 59.5);
}

TEST_F(RoutePages, TheRowCircleNeedsARadiusAndAColour)
{
    app::RouteTableViewCellCircle circle;
    circle.setRadius(6);
    EXPECT_TRUE(circle.image().isNull());
    circle.setColor(QColor(Qt::red));
    ASSERT_FALSE(circle.image().isNull());
    const QImage drawn = circle.image();
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), QColor(Qt::red));
    circle.setRadius(0);
    EXPECT_EQ(circle.image(), drawn) << "no radius: the last picture stays";
}

TEST_F(RoutePages, AnOpenPageGivenAnotherRouteShowsIt)
{
    auto* page = openPage(routeOf({at(1, 1)}));
    const auto other = routeOf({at(2, 2), at(3, 3)});
    page->selectRow(0);
    events.clear();
    page->setRoute(other);
    EXPECT_EQ(page->numberOfRowsInSection(nullptr, 0), 2);
    ASSERT_TRUE(row(page, 1));
    EXPECT_EQ(row(page, 1)->listNrLabel->text(), "2");
    EXPECT_EQ(page->expandedCell(), std::nullopt);
    ASSERT_FALSE(named(app::kNotificationRouteShowOnMap).empty());
    EXPECT_EQ(named(app::kNotificationRouteShowOnMap).back().object.value<std::shared_ptr<app::RouteVO>>(), other);
}

// Navigation.

TEST_F(RoutePages, NavigationStartsAtAPointAndEndsByButtonEditingOrAnotherRoute)
{
    const auto route = routeOf({at(1, 1), at(2, 2), at(3, 3)});
    auto* page = openPage(route);
    auto& model = app::AppModel::getAppModel();
    EXPECT_EQ(page->startStopButton()->titleLabel()->text(), "START");
    page->startStopClicked();
    EXPECT_EQ(model.navigationRoute.get(), route);
    ASSERT_FALSE(named(app::kNotificationRouteNavigateTo).empty());
    EXPECT_EQ(named(app::kNotificationRouteNavigateTo).back().userInfo->value("navPoint").value<std::shared_ptr<app::NavigationPointVO>>(),
              route->navPoints()[0]);
    EXPECT_EQ(page->startStopButton()->titleLabel()->text(), "STOP");
    // A row's own button: its own point.
    page->selectRow(2);
    row(page, 2)->navigateToButton->touchUpInside();
    EXPECT_EQ(named(app::kNotificationRouteNavigateTo).back().userInfo->value("navPoint").value<std::shared_ptr<app::NavigationPointVO>>(),
              route->navPoints()[2]);
    // The button again stops: no route, "navigate to" nothing, the route drawn plainly.
    events.clear();
    page->startStopClicked();
    EXPECT_EQ(model.navigationRoute.get(), nullptr);
    ASSERT_EQ(named(app::kNotificationRouteNavigateTo).size(), 1u);
    EXPECT_FALSE(named(app::kNotificationRouteNavigateTo)[0].object.isValid());
    EXPECT_EQ(named(app::kNotificationRouteShowOnMap).back().object.value<std::shared_ptr<app::RouteVO>>(), route);

    // Editing ends a navigation and tells the map.
    page->startNavigation();
    events.clear();
    page->setEditing(true, false);
    EXPECT_EQ(model.navigationRoute.get(), nullptr);
    EXPECT_FALSE(page->startStopButton()->isSelected());
    ASSERT_EQ(named(app::kNotificationRouteEditMode).size(), 1u);
    EXPECT_TRUE(named(app::kNotificationRouteEditMode)[0].userInfo->value("editOn").toBool());
    page->setEditing(false, false);

    // A stop from elsewhere reaches the page.
    page->startNavigation();
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationRouteStopNavigation);
    EXPECT_FALSE(page->startStopButton()->isSelected());

    // Another route opened ends the navigation; the same route keeps it.
    page->startNavigation();
    events.clear();
    page->setRoute(route);
    EXPECT_TRUE(named(app::kNotificationRouteNavigateTo).empty());
    page->setRoute(routeOf({at(5, 5)}));
    ASSERT_EQ(named(app::kNotificationRouteNavigateTo).size(), 1u);
    EXPECT_FALSE(named(app::kNotificationRouteNavigateTo)[0].object.isValid());
    EXPECT_EQ(model.navigationRoute.get(), nullptr);
}

TEST_F(RoutePages, LeavingThePageEndsEditingAndTakesAPlainRouteOffTheMap)
{
    for (const bool navigating : {false, true}) {
        const auto route = routeOf({at(1, 1)});
        auto* page = openPage(route);
        if (navigating)
            page->startNavigation();
        events.clear();
        stack->removeFromParentViewController();
        delete stack;
        settle();
        SCOPED_TRACE(navigating);
        ASSERT_EQ(named(app::kNotificationRouteEditMode).size(), 1u);
        EXPECT_FALSE(named(app::kNotificationRouteEditMode)[0].userInfo->value("editOn").toBool());
        const auto shown = named(app::kNotificationRouteShowOnMap);
        EXPECT_EQ(shown.size(), navigating ? 0u : 1u);
        if (!shown.empty()) {
            EXPECT_FALSE(shown[0].object.value<std::shared_ptr<app::RouteVO>>());
        }
        app::AppModel::getAppModel().navigationRoute.set(nullptr);
    }
}

TEST_F(RoutePages, DeletingTheNavigatedRouteStopsTheNavigationFirst)
{
    auto& model = app::AppModel::getAppModel();
    // From the page, through its alert's destructive action.
    const auto route = routeOf({at(1, 1)}), other = routeOf({at(2, 2)});
    auto* list = presentList();
    auto* page = list->openRoute(route, false);
    page->startNavigation();
    events.clear();
    page->didPressDeleteButton();
    auto* alert = dynamic_cast<app::TLVAlertController*>(stack->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle(), "Delete route?");
    EXPECT_EQ(alert->message(), std::nullopt);
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0].style, app::AlertAction::Style::Destructive);
    ASSERT_TRUE(alert->pressAction(0));
    platform->scheduler().advance(1000);
    settle();
    ASSERT_FALSE(named(app::kNotificationRouteStopNavigation).empty());
    EXPECT_EQ(model.navigationRoute.get(), nullptr);
    EXPECT_TRUE(route->isDeleted());
    EXPECT_EQ(stack->viewControllers().size(), 1u) << "the page goes";

    // From the list, by a swipe: back in view, the list holds what the store has left.
    ASSERT_EQ(list->routeList().size(), 1u);
    EXPECT_EQ(list->routeList()[0], other);
    app::LocationActions::navigateTo(other->navPoints()[0], other);
    events.clear();
    ASSERT_TRUE(list->routeListTableView()->swipeToDelete({0, 0}));
    list->commitDeleteForRowAtIndexPath(list->routeListTableView(), {0, 0});
    EXPECT_EQ(named(app::kNotificationRouteStopNavigation).size(), 1u);
    EXPECT_TRUE(list->routeList().empty());
    // Both gone from the file too.
    EXPECT_TRUE(reopened(route->id()) == nullptr);
    EXPECT_TRUE(store().getAllRouteRecords().empty());
}

// The list.

TEST_F(RoutePages, TheListShowsNewRoutesNewestFirstAndTheTutorialOnce)
{
    auto* list = presentList();
    EXPECT_TRUE(list->routeList().empty());
    EXPECT_EQ(list->routeListTableView()->model()->rowCount(), 0);
    for (int k = 0; k < 3; ++k) {
        list->addRoute();
        ASSERT_EQ(list->routeList().size(), static_cast<size_t>(k + 1));
        if (k == 1) {
            // Appended at the end until the list appears again.
            EXPECT_EQ(list->routeList()[0]->routeName(), "Route 1");
            EXPECT_EQ(list->routeList()[1]->routeName(), "Route 2");
        }
        // The new route opens in editing: on the phone's presented stack, the map page.
        auto* page = dynamic_cast<app::RouteViewController*>(stack->viewControllers().at(1));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->route(), list->routeList().back());
        EXPECT_TRUE(page->isEditing());
        EXPECT_TRUE(dynamic_cast<app::MapController*>(stack->topViewController()) != nullptr);
        // The tutorial comes with the first new route only.
        auto* tutorial = dynamic_cast<app::TutorialPageController*>(stack->presentedViewController());
        EXPECT_EQ(tutorial != nullptr, k == 0);
        if (tutorial) {
            ASSERT_EQ(tutorial->controllersConfiguration().size(), 2);
            EXPECT_EQ(tutorial->controllersConfiguration()[1].value("videoName"), "TutorialRouteDrag");
            stack->dismissViewControllerAnimated(false);
            // The map page's Done is its one way back, and ends the editing.
            const app::ui::NavigationItem& item = stack->topViewController()->navigationItem();
            ASSERT_EQ(item.rightBarButtonItems.size(), 1u);
            EXPECT_EQ(item.rightBarButtonItems[0]->objectName, "routeMap.done");
            EXPECT_TRUE(item.hidesBackButton);
            EXPECT_FALSE(item.leftBarButtonItem);
            item.rightBarButtonItems[0]->action();
            platform->scheduler().advance(1000);
            settle();
            EXPECT_EQ(stack->topViewController(), page);
            EXPECT_FALSE(page->isEditing());
        }
        // A point makes it a route the user keeps.
        page->route()->addLatLon(59.0f + static_cast<float>(k), 10.0f, 1000);
        stack->popToRootViewControllerAnimated(false);
        settle();
    }
    EXPECT_TRUE(app::SettingsManager::persistent_didShowTutorialNamed("RouteNew"));
    // Back in view: newest first.
    QStringList names;
    for (const auto& route : list->routeList())
        names << route->routeName();
    EXPECT_EQ(names, (QStringList{"Route 3", "Route 2", "Route 1"}));
    const QRect first = list->routeListTableView()->visualRect(list->routeListTableView()->model()->index(0, 0));
    EXPECT_EQ(first.height(), 50);
}

// A new route is the user's once it has a point: left without one (Escape, back, the menu or
// the window closed), it leaves no "Route 1" in the list or the store.
TEST_F(RoutePages, ANewRouteLeftWithoutAPointIsNotKept)
{
    app::SettingsManager::persistent_setDidShowTutorialNamed("RouteNew");
    const struct {
        const char* way;
        bool withPoint;
        std::function<void()> leave;
    } cases[] = {
        {"Escape twice, one level each", false,
         [this] {
             // The map page's own Done first: the route's page shows, out of editing, its route
             // still stored; then back to the list, the menu still up.
             QTest::keyClick(window.get(), Qt::Key_Escape);
             platform->scheduler().advance(1000);
             settle();
             ASSERT_TRUE(stack) << "the first Escape closed the whole menu";
             auto* page = dynamic_cast<app::RouteViewController*>(stack->topViewController());
             ASSERT_NE(page, nullptr) << "the first Escape went past the route's page";
             EXPECT_TRUE(page->view()->isVisible());
             EXPECT_FALSE(page->isEditing());
             EXPECT_EQ(store().getAllRouteRecords().size(), 1u);
             QTest::keyClick(window.get(), Qt::Key_Escape);
             platform->scheduler().advance(1000);
             settle();
             ASSERT_TRUE(stack) << "the second Escape closed the whole menu";
             EXPECT_EQ(stack->viewControllers().size(), 1u);
             EXPECT_TRUE(stack->topViewController()->view()->isVisible());
         }},
        {"the menu closed", false, [this] { window->rootViewController()->dismissViewControllerAnimated(false); }},
        {"the window closed", false, [this] { window.reset(); }},
        {"back with a point", true,
         [this] {
             auto* page = dynamic_cast<app::RouteViewController*>(stack->viewControllers().at(1));
             page->route()->addLatLon(59.5f, 10.5f, 1000);
             stack->popToRootViewControllerAnimated(false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        if (!window) {
            window = std::make_unique<app::ui::Window>();
            window->resize(320, 568);
            window->setRootViewController(new app::ui::ViewController);
            window->makeKeyAndVisible();
        }
        for (const auto& route : store().getAllRouteRecords())
            store().deleteObject(route);
        auto* list = presentList();
        list->addRoute();
        ASSERT_EQ(store().getAllRouteRecords().size(), 1u);
        c.leave();
        platform->scheduler().advance(1000);
        settle();
        EXPECT_EQ(store().getAllRouteRecords().size(), c.withPoint ? 1u : 0u);
        if (window)
            window->rootViewController()->dismissViewControllerAnimated(false);
        settle();
    }
}

TEST_F(RoutePages, OpeningTheNavigatedRouteKeepsItsNavigation)
{
    auto& model = app::AppModel::getAppModel();
    const auto navigated = routeOf({at(1, 1)}), other = routeOf({at(2, 2)});
    auto* list = presentList();
    app::LocationActions::navigateTo(navigated->navPoints()[0], navigated);
    list->openRoute(navigated, false);
    EXPECT_EQ(model.navigationRoute.get(), navigated);
    stack->popToRootViewControllerAnimated(false);
    events.clear();
    list->openRoute(other, false);
    EXPECT_EQ(model.navigationRoute.get(), nullptr);
    EXPECT_EQ(named(app::kNotificationRouteNavigateTo).size(), 1u);
}

TEST_F(RoutePages, StoreFailuresAreLoggedAndTheListFollowsTheStore)
{
    routeOf({at(1, 1)});
    auto* list = presentList();
    ASSERT_EQ(list->routeList().size(), 1u);
    // Another connection holds the file: neither a new route nor a deletion can be saved.
    store().managedObjectContext()->setBusyTimeout(0);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(home.filePath("Documents/DataModel.sqlite").toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    console.clear();
    list->addRoute();
    EXPECT_EQ(list->routeList().size(), 1u) << "nothing appended";
    EXPECT_EQ(stack->viewControllers().size(), 1u) << "nothing opened";
    EXPECT_FALSE(console.filter("RouteListViewController: no new route").isEmpty()) << console.join("\n").toStdString();
    console.clear();
    list->commitDeleteForRowAtIndexPath(list->routeListTableView(), {0, 0});
    EXPECT_FALSE(console.filter("couldn't save the deletion").isEmpty()) << console.join("\n").toStdString();
    // The list shows what the store holds after the failure.
    QStringList listed;
    for (const auto& route : list->routeList())
        listed << route->routeName();
    QStringList stored;
    for (const auto& route : store().getAllRouteRecords())
        stored << route->routeName();
    EXPECT_EQ(listed, stored);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

} // namespace
