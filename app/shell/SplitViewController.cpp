// The map area's split screen, the right-side panel and the home menu's stack.
#include "shell/SplitViewController.h"

#include "AppPlatform.h"
#include "boating/RoutePages.h"
#include "boating/WeatherViewController.h"
#include "foundation/NotificationManager.h"
#include "foundation/NotificationNames.h"
#include "look/Talvo.h"
#include "map/MapController.h"

#include <QEvent>
#include <QPalette>

#include <algorithm>

namespace app {

// ---- Split screen

SplitViewController::SplitViewController(QObject* parent) : ui::ViewController(parent)
{
    // The handler captures this, so the listener must be gone before the object is; the destructor
    // removes it under the same name.
    NotificationManager::getInstance().addListener(
        this,
        [this](const platform::Notification& note) {
            // An object that isn't a number becomes target 0, which only lays the maps out again.
            // A note without userInfo, or without "isOn", reads as off.
            bool ok = false;
            const int target = note.object.toInt(&ok);
            splitToggle(ok ? target : 0, note.userInfo.value_or(QVariantMap()).value("isOn").toBool());
        },
        kNotificationSplitToggle);
}

SplitViewController::~SplitViewController()
{
    NotificationManager::getInstance().removeListener(this, kNotificationSplitToggle);
}

// Makes a map, owned by this controller through its parent, and puts its view inside the area's
// view. The caller still has to add it to m_viewControllers and call layout(), which gives the map
// its share of the width.
MapController* SplitViewController::newMap(unsigned identifier)
{
    MapController* map = makeMapController ? makeMapController() : new MapController;
    map->setParent(this);
    map->setSplitIdentifier(identifier);
    // The map view starts at the area's size, so its first window is the right one.
    map->setPreferredContentSize(view()->size());
    map->view()->setParent(view());
    // Giving a widget a new parent hides it, so it has to be shown again.
    map->view()->show();
    return map;
}

void SplitViewController::loadView()
{
    ui::ViewController::loadView();
    if (preferredContentSize().isValid())
        view()->resize(preferredContentSize());
    // The filter lets placeViews() follow each resize of the area; it can go on only once the base
    // class has made the view.
    view()->installEventFilter(this);
}

void SplitViewController::viewDidLoad()
{
    m_mapController1 = newMap(1);
    m_viewControllers = {m_mapController1};
    layout();
}

void SplitViewController::splitToggle(int target, bool isOn)
{
    // Asking for the state the split is already in does nothing, so a repeated "on" makes no third
    // map and a repeated "off" never reaches the null second map.
    if (target == 2 && isOn == (m_mapController2 != nullptr))
        return;
    if (target == 2 && isOn) {
        m_mapController2 = newMap(2);
        m_viewControllers.push_back(m_mapController2);
    } else if (target == 2) {
        // The map leaves the list before it is deleted, because layout() and placeViews()
        // dereference every entry. Detaching its view takes it off the area at once, while
        // deleteLater() keeps the object alive until the event loop runs again.
        m_viewControllers.erase(std::remove(m_viewControllers.begin(), m_viewControllers.end(), m_mapController2),
                                m_viewControllers.end());
        m_mapController2->view()->setParent(nullptr);
        m_mapController2->deleteLater();
        m_mapController2 = nullptr;
    }
    layout();
}

// Numbers the maps from left to right and then places them: a single map gets {0, 1}, two get {0,
// 2} and {1, 2}. To be called after each change to the list, or the maps keep shares worked out
// for the old count.
void SplitViewController::layout()
{
    ++m_layoutRuns;
    const int count = static_cast<int>(m_viewControllers.size());
    for (int index = 0; index < count; ++index)
        m_viewControllers[static_cast<std::size_t>(index)]->constraints = MapController::Constraints{index, count};
    placeViews();
}

void SplitViewController::placeViews()
{
    if (!isViewLoaded())
        return;
    const QSize size = view()->size();
    for (MapController* map : m_viewControllers) {
        if (!map->constraints)
            continue;
        const int count = std::max(1, map->constraints->count);
        // Each right edge uses the same formula as the next map's left edge, so rounding leaves no
        // gap or overlap. With a width of 1001 and two maps, the first spans 0 to 500 and the
        // second 500 to 1001, one pixel wider.
        const int left = size.width() * map->constraints->index / count;
        const int right = size.width() * (map->constraints->index + 1) / count;
        map->view()->setGeometry(left, 0, right - left, size.height());
    }
}

bool SplitViewController::eventFilter(QObject* watched, QEvent* event)
{
    // A resize changes only the geometry, not the shares, so it skips layout() and layoutRuns()
    // doesn't grow.
    if (isViewLoaded() && watched == view() && event->type() == QEvent::Resize)
        placeViews();
    return ui::ViewController::eventFilter(watched, event);
}

// ---- Right-side panel

RightSideViewController::RightSideViewController(QObject* parent) : ui::ViewController(parent)
{
    // The panel lives as long as the root.
    NotificationManager::getInstance().addListener(
        this, [this](const platform::Notification& note) { changeView(note.object); }, kNotificationRightSideChange);
}

RightSideViewController::~RightSideViewController()
{
    NotificationManager::getInstance().removeListener(this, kNotificationRightSideChange);
}

// An object that doesn't convert to a number, or a number other than 1 or 2, leaves the panel as
// it is.
void RightSideViewController::changeView(const QVariant& object)
{
    bool ok = false;
    const int choice = object.toInt(&ok);
    if (!ok)
        return;
    if (choice == 1)
        showSearch();
    else if (choice == 2)
        showInstruments();
}

void RightSideViewController::showSearch()
{
    // Both views are guarded pointers that may be unset or already destroyed, so each is tested
    // separately.
    if (instrumentsView) {
        instrumentsView->lower();
        instrumentsView->hide();
    }
    if (searchView)
        searchView->show();
}

void RightSideViewController::showInstruments()
{
    if (searchView) {
        searchView->lower();
        searchView->hide();
    }
    if (instrumentsView)
        instrumentsView->show();
}

// ---- Home menu stack

HomeNavigationViewController::HomeNavigationViewController(ViewController* root, QObject* parent)
    : ui::NavigationController(root, parent)
{
}

HomeNavigationViewController::~HomeNavigationViewController()
{
    // The listener exists only if viewDidLoad() registered it, which it doesn't on the phone.
    if (m_listening)
        NotificationManager::getInstance().removeListener(this, kNotificationRouteShowPointInList);
}

void HomeNavigationViewController::viewDidLoad()
{
    ui::NavigationController::viewDidLoad();
    setNavigationBarHidden(true, false);
    QPalette palette = view()->palette();
    palette.setColor(QPalette::Window, tlv_nativeAppColor());
    view()->setPalette(palette);
    // A child widget doesn't paint its palette's window colour unless it fills its own background.
    view()->setAutoFillBackground(true);
    // On the phone the root screen forwards route points itself.
    const bool phone = !AppPlatform::exists() || AppPlatform::current().device().isPhone();
    if (!phone && !m_listening) {
        NotificationManager::getInstance().addListener(
            this,
            [this](const platform::Notification& note) {
                showRoute(note.object, note.userInfo.value_or(QVariantMap()).value("navPoint"));
            },
            kNotificationRouteShowPointInList);
        m_listening = true;
    }
}

// Both values are needed: a note lacking the route or "navPoint" is dropped and the stack stays
// untouched.
void HomeNavigationViewController::showRoute(const QVariant& route, const QVariant& navPoint)
{
    if (route.isValid() && !route.isNull() && navPoint.isValid() && !navPoint.isNull())
        showRouteAndNavPoint(route, navPoint);
}

void HomeNavigationViewController::showRouteAndNavPoint(const QVariant& route, const QVariant& navPoint)
{
    // A route page already on top is updated in place, so repeated notes don't pile up pages.
    // Otherwise the stack is rebuilt as root, list, route, and going back from the route leads to
    // the list.
    if (auto* page = dynamic_cast<RouteViewController*>(topViewController())) {
        page->setRoute(route);
        page->setNavPoint(navPoint);
        return;
    }
    popToRootViewControllerAnimated(false);
    pushViewController(new RouteListViewController("RouteListViewController"), false);
    auto* page = new RouteViewController("RouteViewController");
    page->setRoute(route);
    page->setNavPoint(navPoint);
    pushViewController(page, false);
}

void HomeNavigationViewController::showWeatherAtLocation(const platform::LocationFix& location)
{
    // Works like the route case, but the weather page sits directly on the root. In both branches
    // the location is set before the forecast is refreshed.
    if (auto* page = dynamic_cast<WeatherViewController*>(topViewController())) {
        page->weatherLocation = location;
        page->refreshForecast();
        return;
    }
    popToRootViewControllerAnimated(false);
    auto* page = new WeatherViewController;
    page->weatherLocation = location;
    page->refreshForecast();
    pushViewController(page, false);
}

void HomeNavigationViewController::pushViewController(ViewController* controller, bool animated)
{
    // Shown before the page loads, so that the page finds the bar and takes a close button.
    if (!viewControllers().empty())
        setNavigationBarHidden(false, false);
    ui::NavigationController::pushViewController(controller, animated);
}

ui::ViewController* HomeNavigationViewController::popViewControllerAnimated(bool animated)
{
    // An animated pop leaves the page in the stack until the move ends.
    const bool toRoot = viewControllers().size() == 2;
    ViewController* popped = ui::NavigationController::popViewControllerAnimated(animated);
    // Popping from two pages to one hides the bar; from three to two it stays, as a deeper page is
    // still on top.
    if (toRoot)
        setNavigationBarHidden(true, true);
    return popped;
}

std::vector<ui::ViewController*> HomeNavigationViewController::popToRootViewControllerAnimated(bool animated)
{
    auto popped = ui::NavigationController::popToRootViewControllerAnimated(animated);
    // Hides the bar whatever the depth was. When a page is pushed straight afterwards, as the
    // route and weather entry points do, pushViewController() shows it again.
    setNavigationBarHidden(true, true);
    return popped;
}

} // namespace app
