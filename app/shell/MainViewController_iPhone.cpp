// The phone's root screen: the map full-screen, the home menu presented over it, the
// instrument strip, the navigation panel rising above the strip, the long-press panel from the
// top, and the AIS search embedded over everything.
#include "shell/MainViewController.h"

#include "AppPlatform.h"
#include "boating/AISButton.h"
#include "boating/InstrumentsBaseViewController.h"
#include "boating/NavigationViewController.h"
#include "boating/WeatherViewController.h"
#include "controls/Buttons.h"
#include "controls/Callout.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "foundation/NotificationNames.h"
#include "look/Talvo.h"
#include "map/LongHoldViewController.h"
#include "map/MapController.h"
#include "shell/HomeViewController.h"
#include "shell/SplitViewController.h"
#include "ui/Animation.h"
#include "ui/NavigationController.h"

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// Both times are in seconds. kHideTime serves only the end of navigation; the long-press panel
// slides away at kShowTime, the same pace as it arrives.
constexpr float kShowTime = 0.25f;
constexpr float kHideTime = 0.18f;

// A default-constructed QVariant is invalid, and a typed one can still hold a null. Both count as
// no object: showNavigationView then lowers its panel, and showRoute skips the route step.
bool present(const QVariant& object)
{
    return object.isValid() && !object.isNull();
}

} // namespace

MainViewController_iPhone::MainViewController_iPhone(QObject* parent) : MainViewControllerBase(parent)
{
    setObjectName("MainViewController_iPhone");
}

MainViewController_iPhone::~MainViewController_iPhone() = default;

std::vector<const PanelConstraint*> MainViewController_iPhone::panelConstraints() const
{
    // These are the offsets that layoutPanels turns into panel positions, so the list and that
    // method have to stay in step.
    return {&instrumentsBottom, &navigationBottom, &longHoldTop};
}

void MainViewController_iPhone::loadView()
{
    MainViewControllerBase::loadView();
    QWidget* root = view();
    // A default QSize is -1 by -1 and so invalid, which selects 320 by 480. A size of 0 by 0
    // counts as valid in Qt and would be used as it is.
    const QSize size = preferredContentSize().isValid() ? preferredContentSize() : QSize(320, 480);
    root->resize(size);

    // Back to front: the map, the navigation panel behind the strip, the strip, the buttons,
    // the long-press panel.
    m_mapView = makePanel(root, "mapView");
    m_mapView->resize(size); // the map's first window is the screen's
    // makeMapController is an optional hook: when set, it supplies the map controller instead of
    // the plain one. Whichever is used gets its identifier and size before it is embedded.
    m_mapController = makeMapController ? makeMapController() : new MapController;
    m_mapController->setSplitIdentifier(1);
    m_mapController->setPreferredContentSize(size);
    embed(m_mapController, m_mapView);

    m_navigationView = makePanel(root, "navigationView", true);
    embed(new NavigationViewController, m_navigationView);
    m_instrumentsView = makePanel(root, "instrumentsView", true);
    embed(new InstrumentsViewController_iPhone, m_instrumentsView);
    m_topSeparator = makePanel(root, "topSeparator");

    makeCommonViews(root);
    // Both names point to one widget, so hiding, moving or renaming it through either member
    // affects the other.
    m_clearSearchButton = m_clearButton;
    m_clearSearchButton->setObjectName("clearSearchButton");

    m_longHoldView = makePanel(root, "longHoldView", true);
    auto* longHold = new LongHoldViewController;
    // The controller is built in code, so the call that loading a nib would make is made by hand,
    // before its view is embedded.
    longHold->awakeFromNib();
    embed(longHold, m_longHoldView);
    m_longHoldViewController = longHold;
    // One close control on the panel: the root's, shown while the panel is in view. The
    // panel's own keeps its room in the panel's layout, where the root's stands.
    if (QWidget* own = longHold->closeButton()) {
        QSizePolicy policy = own->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        own->setSizePolicy(policy);
        own->hide();
    }
    // The button is a child of the root, not of the panel, because layoutPanels stretches each
    // child widget of the panel to the panel's full size. Its position therefore has to be updated
    // there along with the panel's.
    m_closeLongHoldButton = new controls::Button(root);
    m_closeLongHoldButton->setObjectName("closeLongHoldButton");
    // The panel's way back: Escape closes it while it shows.
    m_closeLongHoldButton->setProperty(ui::kStandsForBackProperty, true);
    m_closeLongHoldButton->setTitle(QString(QChar(0x2715)));
    m_closeLongHoldButton->hide();

    connect(m_homeButton, &controls::Control::touchUpInside, this, [this] { didPressHomeButton(); });
    connect(m_expandButton, &controls::Control::touchUpInside, this, [this] { didPressExpand(); });
    connect(m_AISButton, &controls::Control::touchUpInside, this, [this] { didPressAISButton(); });
    connect(m_AISSearchButton, &controls::Control::touchUpInside, this, [this] { didPressAISSearchButton(); });
    connect(m_closeLongHoldButton, &controls::Control::touchUpInside, this, [this] { closeLongHold(); });
}

void MainViewController_iPhone::viewDidLoad()
{
    MainViewControllerBase::viewDidLoad();
    listen(kNotificationInstrumentsToggle, [this](const platform::Notification& n) { instrumentsToggle(n.object); });
    listen(kNotificationRouteNavigateTo, [this](const platform::Notification& n) { showNavigationView(n.object); });
    listen(kNotificationRouteStopNavigation, [this](const platform::Notification&) { hideNavigationView(); });
    // Both notifications share one handler, which tells them apart only by what they carry: a
    // route with a navPoint is opened in the menu, and anything less just presents the menu.
    for (const char* name : {kNotificationRouteShowPointInList, kNotificationRouteNew})
        listen(name, [this](const platform::Notification& n) { showRoute(n); });
    listen(kNotificationLongHold, [this](const platform::Notification& n) { showLongHoldView(n); });
    listen(kNotificationShowWeather, [this](const platform::Notification& n) { showWeather(n); });
    listen(kNotificationAISSwitched, [this](const platform::Notification& n) { mirrorAISSwitch(n); });
    listen(kNotificationMapPOIPressed, [this](const platform::Notification&) { showHomeWithNotification(); });

    m_homeNavigationViewController = new HomeNavigationViewController(nullptr, this);
    // presentHome presents this one instance each time, so it must survive its dismissal.
    // Otherwise the member would be left pointing to a deleted controller.
    m_homeNavigationViewController->setKeptAfterDismissal(true);
    m_homeNavigationViewController->pushViewController(new HomeViewController, false);
    m_homeNavigationViewController->view()->setObjectName("home.menu");
    m_expandButton->setTintColor(tlv_darkColor());
    m_clearSearchButton->hide();
}

void MainViewController_iPhone::layoutPanels()
{
    // loadView makes this panel after the other panels, so while it is null there is not yet a
    // full set to lay out.
    if (!m_longHoldView)
        return;
    const QSize size = view()->size();
    const int w = size.width(), h = size.height();
    m_mapView->setGeometry(0, 0, w, h);
    m_mapController->view()->setGeometry(m_mapView->rect());
    // A negative offset pushes the strip down. At 0 it sits on the bottom edge; at -kStripHeight
    // the sum gives stripTop = h, just out of view. The navigation panel is placed from stripTop,
    // so it moves with the strip.
    const int stripTop = int(std::lround(h - kStripHeight - instrumentsBottom.presented));
    m_instrumentsView->setGeometry(0, stripTop, w, int(kStripHeight));
    m_topSeparator->setGeometry(0, stripTop, w, 1);
    // The navigation panel rests behind the strip and rises above it while navigating.
    m_navigationView->setGeometry(0, int(std::lround(stripTop - kNavigationHeight - navigationBottom.presented)), w,
                                  int(kNavigationHeight));
    // The inset reaches up to the higher of the two panels. With navigationBottom at
    // -kNavigationHeight the panel's top equals stripTop and the inset is the strip's height; at 0
    // it grows by kNavigationHeight.
    m_mapController->setControlsBottomInset(h - std::min(stripTop, m_navigationView->y()));
    // The offset measures how far the panel has come down: 0 puts it at y = -kLongHoldHeight,
    // wholly above the screen, and kLongHoldHeight puts it at y = 0.
    m_longHoldView->setGeometry(0, int(std::lround(longHoldTop.presented - kLongHoldHeight)), w, int(kLongHoldHeight));
    // Embedded views are direct children of their panels and are made to fill them here. The map
    // is not in this list because its view was sized above.
    for (QWidget* panelView : {m_instrumentsView, m_navigationView, m_longHoldView})
        for (QObject* child : panelView->children())
            if (auto* widget = qobject_cast<QWidget*>(child))
                widget->setGeometry(panelView->rect());
    m_homeButton->setGeometry(10, 20, 44, 44);
    m_clearSearchButton->setGeometry(64, 20, 44, 44);
    // The right-hand controls are placed from the width. For w = 320 the AIS button starts at x =
    // 250, the search button at 250 - 10 - 44 = 196 and the callout at 70.
    m_AISButton->setGeometry(w - 10 - 60, 20, 60, 44);
    m_AISSearchButton->setGeometry(m_AISButton->x() - 10 - 44, 20, 44, 44);
    m_AISDialog->setGeometry(w - 10 - 240, 70, 240, 64);
    m_expandButton->setGeometry(w - 8 - 36, stripTop + 8, 36, 36);
    m_closeLongHoldButton->setGeometry(w - 8 - 36, m_longHoldView->y() + 8, 36, 36);
    // Each raise puts a widget above the earlier ones, so the list's order is the stacking order.
    // The long-press panel covers the buttons, and its close button must come after it to stay
    // reachable.
    for (QWidget* top : std::initializer_list<QWidget*>{m_homeButton, m_clearSearchButton, m_AISSearchButton,
                                                         m_AISButton, m_AISDialog, m_expandButton, m_longHoldView,
                                                         m_closeLongHoldButton})
        top->raise();
    // The search page goes above all of those controls, and the launch screen, while there is one,
    // goes above the page. Checking isViewLoaded first keeps a layout pass from creating the
    // page's view.
    if (m_AISSearchViewController && m_AISSearchViewController->isViewLoaded()) {
        m_AISSearchViewController->view()->setGeometry(view()->rect());
        m_AISSearchViewController->view()->raise();
    }
    if (launchScreen())
        launchScreen()->raise();
}

// ---- Presentations

void MainViewController_iPhone::dismissPresented()
{
    if (presentedViewController())
        dismissViewControllerAnimated(true);
}

void MainViewController_iPhone::presentHome()
{
    // A second press, or a notification arriving while the menu is already up, must not present
    // the same controller again.
    if (presentedViewController() != m_homeNavigationViewController)
        presentViewController(m_homeNavigationViewController, true);
}

void MainViewController_iPhone::didPressHomeButton()
{
    presentHome();
}

void MainViewController_iPhone::showRoute(const platform::Notification& note)
{
    const QVariant route = note.object;
    const QVariant point = note.userInfo.value_or(QVariantMap()).value("navPoint");
    // The route is handed over before the menu is presented, so the menu comes up with it already
    // requested.
    if (present(route) && present(point))
        m_homeNavigationViewController->showRouteAndNavPoint(route, point);
    presentHome();
}

void MainViewController_iPhone::instrumentsToggle(const QVariant& object)
{
    if (object.toBool()) {
        // The full-screen instruments, as the storyboard's segue shows them.
        presentViewController(new FullInstrumentsViewController_iPhone, true);
        return;
    }
    // This dismisses whatever is presented, not just the full-screen instruments.
    dismissPresented();
}

void MainViewController_iPhone::didPressExpand()
{
    // The press goes out as a notification carrying true and comes back through instrumentsToggle,
    // so the button and other senders share one path.
    NotificationManager::getInstance().notifyListeners(kNotificationInstrumentsToggle, true);
}

void MainViewController_iPhone::showWeather(const platform::Notification& note)
{
    auto* weather = new WeatherViewController;
    const QVariant location = note.userInfo.value_or(QVariantMap()).value("location");
    if (location.canConvert<platform::LocationFix>())
        weather->weatherLocation = location.value<platform::LocationFix>();
    auto* stack = new ui::NavigationController(weather);
    // A refused presentation leaves the stack in this method's hands, so it is deleted here, and
    // no forecast refresh is started for a page that never appears.
    if (!presentViewController(stack, true)) {
        delete stack;
        return;
    }
    weather->refreshForecast();
}

// ---- Navigation and long press

void MainViewController_iPhone::showNavigationView(const QVariant& object)
{
    // With an object, anything presented is dismissed so that the rising panel can be seen.
    // Without one the panel only sinks, and the model's navigation state is left alone, unlike in
    // hideNavigationView.
    if (present(object)) {
        dismissPresented();
        setConstraintAnimated(navigationBottom, 0, kShowTime, 0);
    } else {
        setConstraintAnimated(navigationBottom, -kNavigationHeight, kShowTime, 0);
    }
}

void MainViewController_iPhone::hideNavigationView()
{
    AppModel& model = AppModel::getAppModel();
    // Stopping clears both the location and the route from the model, so neither remains as a
    // navigation target once the panel is gone.
    model.navigationLocation.set(std::nullopt);
    model.navigationRoute.set(nullptr);
    setConstraintAnimated(navigationBottom, -kNavigationHeight, kHideTime, 0);
}

void MainViewController_iPhone::showLongHoldView(const platform::Notification& note)
{
    // The presence of userInfo decides, not its content: an empty map still opens the panel, and a
    // notification without one closes it.
    if (note.userInfo) {
        m_closeLongHoldButton->show();
        dismissPresented();
        setConstraintAnimated(longHoldTop, kLongHoldHeight, kShowTime, 0);
    } else {
        m_closeLongHoldButton->hide();
        setConstraintAnimated(longHoldTop, 0, kShowTime, 0);
    }
}

void MainViewController_iPhone::closeLongHold()
{
    // No userInfo is passed, so the notification returns to showLongHoldView as a request to
    // close, and other listeners hear of it too.
    postFromSelf(kNotificationLongHold);
}

// ---- AIS

void MainViewController_iPhone::didPressAISButton()
{
    // The button's selected state is what gets toggled: if it is selected, on becomes false, and
    // that same value goes to the disclaimer check and the switch.
    const bool on = !m_AISButton->isSelected();
    m_AISButton->setSelected(on);
    checkForDisclaimerPopupWithState(on);
    switchAIS(on);
}

void MainViewController_iPhone::showAISSearchViewController()
{
    // The member is cleared only when the closing animation ends, so a request made while the old
    // page is still fading out is ignored.
    if (m_AISSearchViewController)
        return;
    auto* page = new AISSearchViewController(this);
    m_AISSearchViewController = page;
    page->setDelegate(this);
    addChildViewController(page);
    QWidget* pageView = page->view();
    pageView->setParent(view());
    pageView->setGeometry(view()->rect());
    page->viewWillAppear(true);
    pageView->show();
    // The member is already set and the view loaded, so this pass also raises the page above the
    // buttons.
    layoutPanels();
    ui::setAlpha(pageView, 0);
    const int ms = kAISSearchMs;
    fadeTo(pageView, 1, ms, ui::Curve::EaseInOut);
    for (QWidget* hidden : std::initializer_list<QWidget*>{m_AISButton, m_AISSearchButton, m_AISDialog, m_homeButton,
                                                            m_expandButton})
        fadeTo(hidden, 0, ms, ui::Curve::EaseInOut);
    // The animation's end may come after either object is destroyed. A QPointer turns null in that
    // case, where a captured raw pointer would dangle.
    QPointer<AISSearchViewController> guard(page);
    QPointer<MainViewController_iPhone> self(this);
    // The strip slides out while the page fades in. The fades take milliseconds and this call
    // seconds; dividing by a float keeps the fraction, since 250 / 1000 in integers would be 0.
    setConstraintsAnimated({&instrumentsBottom}, {-kStripHeight}, kAISSearchMs / 1000.0f, 0, [self, guard] {
        if (self && guard)
            guard->didMoveToParentViewController(self);
    });
}

void MainViewController_iPhone::removeAISSearchViewController()
{
    AISSearchViewController* page = m_AISSearchViewController;
    if (!page)
        return;
    // Leaving the parent takes two steps: the page is told now, and it is detached only after the
    // fade, so it stays in place while still visible.
    page->willMoveToParentViewController(nullptr);
    const int ms = kAISSearchMs;
    fadeTo(page->view(), 0, ms, ui::Curve::EaseInOut);
    // The callout stays invisible until its next show.
    for (QWidget* shown : std::initializer_list<QWidget*>{m_AISButton, m_AISSearchButton, m_homeButton, m_expandButton})
        fadeTo(shown, 1, ms, ui::Curve::EaseInOut);
    QPointer<AISSearchViewController> guard(page);
    QPointer<MainViewController_iPhone> self(this);
    setConstraintsAnimated({&instrumentsBottom}, {0}, kAISSearchMs / 1000.0f, 0, [self, guard] {
        if (!guard)
            return;
        guard->viewWillDisappear(true);
        guard->view()->hide();
        guard->removeFromParentViewController();
        // deleteLater leaves the page alive until control returns to the event loop. A plain
        // delete would null guard before the comparison below, which makes sure that only this
        // page's entry is cleared.
        guard->deleteLater();
        if (self && self->m_AISSearchViewController == guard)
            self->m_AISSearchViewController = nullptr;
    });
}

void MainViewController_iPhone::AISSearchViewControllerDidBeginEditing(AISSearchViewController* page)
{
    // The background is optional, so it is tested first. Editing shows it, and choosing a ship
    // hides it again.
    if (page->backgroundView)
        page->backgroundView->show();
}

void MainViewController_iPhone::AISSearchViewControllerDidSelectShip(AISSearchViewController* page, const AISShip& ship)
{
    MainViewControllerBase::AISSearchViewControllerDidSelectShip(page, ship);
    if (page->backgroundView)
        page->backgroundView->hide();
}

void MainViewController_iPhone::AISSearchViewControllerDidPressCancel(AISSearchViewController*)
{
    removeAISSearchViewController();
}

} // namespace app
