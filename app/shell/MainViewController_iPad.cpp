// The tablet's root screen: the home menu panel from the left, the right-side panel, the
// instrument strip along the bottom, the navigation panel above it, the AIS button with its
// search popover and hint callout, and the long-press popover, all around the map area.
#include "shell/MainViewController.h"

#include "AppPlatform.h"
#include "boating/AISButton.h"
#include "boating/AISManagerState.h"
#include "boating/InstrumentsBaseViewController.h"
#include "boating/NavigationViewController.h"
#include "controls/Buttons.h"
#include "controls/Callout.h"
#include "controls/Popover.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "foundation/NotificationNames.h"
#include "look/Talvo.h"
#include "map/LongHoldViewController.h"
#include "map/MapController.h"
#include "shell/HomeViewController.h"
#include "shell/SplitViewController.h"
#include "ui/Animation.h"

#include <QPalette>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// Adding 0.5 before the cast rounds to the nearest millisecond for durations that aren't negative.
// A float may lie just under its decimal value: 0.29f times 1000 is 289.99999, which the cast
// alone would cut to 289. kShowTime gives 250 and kHideTime 180.
constexpr int ms(float seconds)
{
    return static_cast<int>(double(seconds) * 1000 + 0.5);
}

bool isPortrait(platform::Device::Orientation orientation)
{
    return orientation == platform::Device::Orientation::Portrait ||
           orientation == platform::Device::Orientation::PortraitUpsideDown;
}

// Notifications carry the route or place as their object; both an invalid variant and a null one
// count as none.
bool present(const QVariant& object)
{
    return object.isValid() && !object.isNull();
}

} // namespace

MainViewController_iPad::MainViewController_iPad(QObject* parent) : MainViewControllerBase(parent)
{
    setObjectName("MainViewController_iPad");
}

// The rotation is the one animation kept outside m_fades, so it is stopped here and not by the
// base class. Its callbacks hold a QPointer to this controller.
MainViewController_iPad::~MainViewController_iPad()
{
    if (m_rotationAnimation && AppPlatform::exists())
        ui::cancelAnimation(m_rotationAnimation);
}

std::vector<const PanelConstraint*> MainViewController_iPad::panelConstraints() const
{
    return {&homeViewLeading,   &rightSideTrailing, &weatherTopInstrumentsAlign,       &instrumentsBottom,
            &instrumentsHeight, &navigationBottom,  &clearButtonToHomeButtonConstraint};
}

// Creation order is stacking order here: a widget made later lies above its earlier siblings.
// Moving a block changes what covers what, for example the navigation panel, which has to stay
// hidden behind the strip until it rises.
void MainViewController_iPad::loadView()
{
    MainViewControllerBase::loadView();
    QWidget* root = view();
    const QSize size = preferredContentSize().isValid() ? preferredContentSize() : QSize(768, 1024);
    root->resize(size);

    // Back to front: the map area, the navigation panel under the strip, the strip, the
    // weather area, the side panels, the buttons.
    m_mapView = makePanel(root, "mapView");
    m_mapView->resize(size); // the map's first window is the screen's
    auto* split = new SplitViewController;
    // Handed over before embed, which asks for the split's view. A factory set on the root after
    // its own view has loaded doesn't reach the split.
    split->makeMapController = makeMapController;
    split->setPreferredContentSize(size);
    embed(split, m_mapView);
    split->view()->setObjectName("split");
    m_split = split;

    m_navigationView = makePanel(root, "navigationView", true);
    embed(new NavigationViewController, m_navigationView);
    m_navigationShadow = makePanel(root, "navigationShadow");
    m_navigationShadow->setAutoFillBackground(true);
    QPalette shadow = m_navigationShadow->palette();
    shadow.setColor(QPalette::Window, QColor(0, 0, 0, 60));
    m_navigationShadow->setPalette(shadow);
    ui::setAlpha(m_navigationShadow, 0);

    m_instrumentsView = makePanel(root, "instrumentsView", true);
    embed(new InstrumentsViewController, m_instrumentsView);
    m_weatherView = makePanel(root, "weatherView");

    m_rightSideView = makePanel(root, "rightSideView", true);
    auto* rightSide = new RightSideViewController;
    embed(rightSide, m_rightSideView);
    // The large instruments are a child of the right-side controller and not of the root, so
    // embed, which adds children to this controller, can't be used; the same steps are done by
    // hand in the same order. instrumentsView is set before showInstruments is called.
    auto* large = new SplitInstrumentsViewController;
    rightSide->addChildViewController(large);
    large->view()->setParent(rightSide->view());
    large->view()->setGeometry(rightSide->view()->rect());
    large->didMoveToParentViewController(rightSide);
    rightSide->instrumentsView = large->view();
    // Remembered because layoutPanels resizes just the direct children of a panel, and this view
    // sits one level deeper.
    m_rightSideContent = large->view();
    rightSide->showInstruments();

    auto* home = new controls::LayerView(root);
    home->setObjectName("homeView");
    m_homeView = home;
    m_homeViewController = new HomeNavigationViewController(new HomeViewController);
    embed(m_homeViewController, m_homeView);
    m_homeViewController->view()->setObjectName("home.menu");

    makeCommonViews(root);
    // The base class owns the wiring of this button and the tablet works with the same widget
    // under a second name, so hiding either pointer's button hides both.
    m_clearResultsButton = m_clearButton;
    m_clearResultsButton->setObjectName("clearResultsButton");
    m_collapseButtonRight = new controls::TVUIExpandedHitAreaButton(root);
    m_collapseButtonRight->setObjectName("collapseButtonRight");
    m_collapseButtonRight->setTitle(QString(QChar(0x2304)));
    m_collapseButtonRight->setExpandSize(10);
    ui::setAlpha(m_collapseButtonRight, 0);

    connect(m_homeButton, &controls::Control::touchUpInside, this, [this] { buttonPressed(); });
    connect(m_expandButton, &controls::Control::touchUpInside, this, [this] { didPressExpandButton(); });
    connect(m_collapseButtonRight, &controls::Control::touchUpInside, this, [this] { didPressRightCollapseButton(); });
    connect(m_AISButton, &controls::Control::touchUpInside, this, [this] { didPressAISButton(); });
    connect(m_AISSearchButton, &controls::Control::touchUpInside, this, [this] { didPressAISSearchButton(); });

    listen(kNotificationInstrumentsToggle, [this](const platform::Notification& n) { toggleInstruments(n.object); });
    listen(kNotificationRouteNavigateTo, [this](const platform::Notification& n) { showNavigationView(n.object); });
    listen(kNotificationRouteStopNavigation, [this](const platform::Notification&) { stopNavigation(); });
    for (const char* name : {kNotificationRouteShowPointInList, kNotificationRouteNew, kNotificationMapPOIPressed})
        listen(name, [this](const platform::Notification&) { showHome(); });
    listen(kNotificationHideHome, [this](const platform::Notification&) { hideHomeWithNotification(); });
    listen(kNotificationShowWeather, [this](const platform::Notification& n) { showWeather(n); });
    // When another poster switched AIS, the kept search page is let go as well, so the next press
    // of the search button builds a fresh one.
    listen(kNotificationAISSwitched, [this](const platform::Notification& n) {
        if (mirrorAISSwitch(n))
            m_AISSearchViewController = nullptr;
    });
    listen(kNotificationRouteEditMode, [this](const platform::Notification& n) {
        routeEditMode(n.userInfo.value_or(QVariantMap()).value("editOn").toBool());
    });
    listen(kNotificationOfflineMapEditMode, [this](const platform::Notification& n) {
        routeEditMode(n.userInfo.value_or(QVariantMap()).value("editing").toBool());
    });
    listen(kNotificationLongHold, [this](const platform::Notification& n) { showLongHoldView(n); });
}

// The base class comes first: it fills the callout's text and lays the panels out. At a device
// scale of 2 the border below is 0.5 wide. The map area's size is published at the end so the
// model has it before the first panel move.
void MainViewController_iPad::viewDidLoad()
{
    MainViewControllerBase::viewDidLoad();
    m_expandButton->setTintColor(tlv_darkColor());
    m_collapseButtonRight->setTintColor(tlv_darkColor());
    // A hairline: one device pixel.
    static_cast<controls::LayerView*>(m_homeView)
        ->setBorder(tlv_thinSeparatorColor(), 1.0 / AppPlatform::current().device().scale());
    m_clearResultsButton->hide();
    setHomeButtonVisible(true);
    AppModel::getAppModel().setDeviceSize(framesFor(false).map.size());
}

// ---- Layout

MainViewController_iPad::Frames MainViewController_iPad::framesFor(bool presented) const
{
    auto value = [presented](const PanelConstraint& c) { return presented ? c.presented : c.constant; };
    const QSize size = isViewLoaded() ? const_cast<MainViewController_iPad*>(this)->view()->size() : QSize();
    const double w = size.width(), h = size.height();
    Frames frames;
    const double homeX = value(homeViewLeading);
    const double rightX = w - kRightSideWidth - value(rightSideTrailing);
    frames.home = QRect(int(std::lround(homeX)), 0, int(kHomeWidth), int(h));
    frames.rightSide = QRect(int(std::lround(rightX)), 0, int(kRightSideWidth), int(h));
    // The map area fills what the two side panels leave.
    const int left = int(std::lround(std::clamp(homeX + kHomeWidth, 0.0, w)));
    // The lower bound is the left edge, so the map's width can't turn negative when both side
    // panels ask for more room than the view has.
    const int right = int(std::lround(std::clamp(rightX, double(left), w)));
    frames.map = QRect(left, 0, right - left, int(h));
    const double stripHeight = value(instrumentsHeight);
    // In a 1024 high view the strip starts at 1024 - 130 = 894. With instrumentsBottom at -130 it
    // starts at 1024, just below the view. The navigation panel is measured from here, so it lies
    // at 894 while resting and at 774 with navigationBottom at -120.
    const double stripTop = h - stripHeight - value(instrumentsBottom);
    frames.instruments = QRect(left, int(std::lround(stripTop)), right - left, int(std::lround(stripHeight)));
    // The navigation panel rests behind the strip and rises above it while navigating.
    frames.navigation = QRect(left, int(std::lround(stripTop + value(navigationBottom))), right - left,
                              int(kNavigationHeight));
    frames.weather = QRect(left, int(std::lround(stripTop + value(weatherTopInstrumentsAlign))), right - left, 0);
    return frames;
}

void MainViewController_iPad::layoutPanels()
{
    // Layout can be asked for before loadView has made the panels, for instance by a panel move,
    // and then there is nothing to place.
    if (!m_homeView)
        return;
    const Frames frames = framesFor(true);
    m_homeView->setGeometry(frames.home);
    m_rightSideView->setGeometry(frames.rightSide);
    m_mapView->setGeometry(frames.map);
    m_instrumentsView->setGeometry(frames.instruments);
    m_navigationView->setGeometry(frames.navigation);
    m_navigationShadow->setGeometry(frames.navigation.x(), frames.navigation.y() - 4, frames.navigation.width(), 4);
    m_weatherView->setGeometry(frames.weather);
    if (m_split) {
        // How much of the map's lower edge the strip and the navigation panel hide, so each map
        // can lift its controls above them. In a 1024 high view that is 130 with the strip alone,
        // 250 while navigating and 0 with the strip slid out. QRect's bottom is the last row
        // inside, hence the + 1.
        const int covered = frames.map.bottom() + 1 - std::min(frames.instruments.y(), frames.navigation.y());
        for (MapController* map : m_split->viewControllers())
            map->setControlsBottomInset(covered);
    }
    // Embedded views don't follow their panel by themselves, so they are stretched here on every
    // step. Child windows are skipped because their geometry is not relative to the panel.
    for (QWidget* panelView : {m_homeView, m_rightSideView, m_mapView, m_instrumentsView, m_navigationView})
        for (QObject* child : panelView->children())
            if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isWindow() == false)
                widget->setGeometry(panelView->rect());
    if (m_rightSideContent)
        m_rightSideContent->setGeometry(m_rightSideView->rect());
    const QRect map = frames.map;
    m_homeButton->setGeometry(map.x() + 10, 20, 44, 44);
    // With the home button shown, the clear button starts 10 beyond its right edge, at 64 from the
    // map's left. With the constraint off it takes the home button's own place, at 10.
    const int clearX = clearButtonToHomeButtonConstraint.active
                           ? m_homeButton->geometry().right() + 1 + int(clearButtonToHomeButtonConstraint.constant)
                           : map.x() + 10;
    m_clearResultsButton->setGeometry(clearX, 20, 44, 44);
    // These hang from the map's right edge and move with it as the right-side panel slides. For a
    // map 768 wide the AIS button starts at 698, the search button at 644 and the callout at 518.
    m_AISButton->setGeometry(map.right() + 1 - 10 - 60, 20, 60, 44);
    m_AISSearchButton->setGeometry(m_AISButton->x() - 10 - 44, 20, 44, 44);
    m_AISDialog->setGeometry(map.right() + 1 - 10 - 240, 70, 240, 64);
    m_expandButton->setGeometry(frames.instruments.right() + 1 - 8 - 36, frames.instruments.y() + 8, 36, 36);
    m_collapseButtonRight->setGeometry(frames.rightSide.x() + 8, 8, 36, 36);
    // Raised on each layout so that no panel covers them, and the launch screen after them so it
    // stays above everything while it exists.
    for (QWidget* top : std::initializer_list<QWidget*>{m_homeButton, m_clearResultsButton, m_AISSearchButton,
                                                         m_AISButton, m_AISDialog, m_expandButton, m_collapseButtonRight})
        top->raise();
    if (launchScreen())
        launchScreen()->raise();
}

// Both values come from the final constants, so the map area's new size is published once per move
// and not for every step of the animation.
void MainViewController_iPad::constraintsDidChange()
{
    ui::setStatusBarHidden(prefersStatusBarHidden());
    AppModel::getAppModel().setDeviceSize(framesFor(false).map.size());
}

// True as soon as a part of the menu is due on screen: -320 + 320 is 0 and keeps the bar, while a
// constant of 0 gives 320 and hides it. The status bar thus changes when the move begins.
bool MainViewController_iPad::prefersStatusBarHidden() const
{
    return homeViewLeading.constant + kHomeWidth > 0;
}

// Switching the constraint along with the button is what lets the clear button slide into the
// freed place; the layout call makes it visible without waiting for an animation.
void MainViewController_iPad::setHomeButtonVisible(bool visible)
{
    m_homeButton->setHidden(!visible);
    clearButtonToHomeButtonConstraint.active = visible;
    layoutPanels();
}

void MainViewController_iPad::animateAlphas(const std::vector<std::pair<QWidget*, double>>& alphas, int durationMs)
{
    for (const auto& [widget, to] : alphas)
        fadeTo(widget, to, durationMs);
}

// Cancels a turn still under way and goes on from the angle it had reached. The cancelled turn
// reports false and so leaves the angle and the new id alone. An id of 0 means nothing is running,
// and the final angle is set directly.
void MainViewController_iPad::animateExpandRotation(double to, int durationMs)
{
    if (m_rotationAnimation)
        ui::cancelAnimation(m_rotationAnimation);
    const double from = m_expandRotation;
    QPointer<MainViewController_iPad> self(this);
    m_rotationAnimation = ui::animate(
        durationMs, ui::Curve::EaseOut,
        [self, from, to](double progress) {
            if (self)
                self->m_expandRotation = from + (to - from) * progress;
        },
        [self, to](bool finished) {
            if (self && finished) {
                self->m_expandRotation = to;
                self->m_rotationAnimation = 0;
            }
        });
    if (m_rotationAnimation == 0)
        m_expandRotation = to;
}

// ---- Panels

void MainViewController_iPad::showHome()
{
    // The menu brings its own way out, so the button goes. The right side is sent away in the same
    // move, since the two side panels are not meant to be out together.
    setHomeButtonVisible(false);
    setConstraintsAnimated({&rightSideTrailing, &homeViewLeading, &weatherTopInstrumentsAlign},
                           {-kRightSideWidth, 0, 0}, kShowTime, 0);
    animateAlphas({{m_expandButton, 1}, {m_collapseButtonRight, 0}}, ms(kShowTime));
}

// Puts both side panels away. The menu returns to its root page in the completion, so its current
// page stays in view while it slides out. The stack is held by a QPointer because the completion
// may come after the menu is gone.
void MainViewController_iPad::hideAll()
{
    setHomeButtonVisible(true);
    QPointer<HomeNavigationViewController> stack(m_homeViewController);
    setConstraintsAnimated({&rightSideTrailing, &homeViewLeading, &weatherTopInstrumentsAlign},
                           {-kRightSideWidth, -kHomeWidth, 0}, kShowTime, 0, [stack] {
                               if (stack)
                                   stack->popToRootViewControllerAnimated(false);
                           });
    checkForSplit();
}

// Reads the final constant, so a menu already on its way out counts as closed and the key is left
// to others. At 0 the menu is out, or on its way, and the key is used up.
bool MainViewController_iPad::closeOnEscape()
{
    if (homeViewLeading.constant < 0)
        return false;
    hideAll();
    return true;
}

void MainViewController_iPad::hideHomeWithNotification()
{
    hideAll();
}

void MainViewController_iPad::showRightSide()
{
    setConstraintsAnimated({&rightSideTrailing, &homeViewLeading, &weatherTopInstrumentsAlign},
                           {0, -kHomeWidth, 0}, kShowTime, 0);
}

void MainViewController_iPad::showBottomInstruments(bool show)
{
    if (show) {
        // The height goes back to 130 along with the slide, so a strip left at 200 by the large
        // instruments returns at its normal size.
        setConstraintAnimated(instrumentsHeight, kInstrumentsHeight, kShowTime, 0);
        setConstraintAnimated(instrumentsBottom, 0, kShowTime, 0);
    } else {
        setConstraintAnimated(instrumentsBottom, -kInstrumentsHeight, kHideTime, 0);
    }
}

// The showing branch first clears away the right-hand layout, and showInstrumentsRight does the
// same with this one. The two call each other with false alone, and neither false branch calls
// across, so they can't recurse without end.
void MainViewController_iPad::showInstrumentsBottom(bool show)
{
    auto& bus = NotificationManager::getInstance();
    if (show) {
        showInstrumentsRight(false);
        setConstraintAnimated(instrumentsHeight, kInstrumentsExpandedHeight, kShowTime, 0);
        setConstraintAnimated(instrumentsBottom, 0, kShowTime, 0);
        bus.notifyListeners(kNotificationSelectInstrumentNib, 2);
        animateExpandRotation(M_PI, ms(kShowTime));
        return;
    }
    bus.notifyListeners(kNotificationSelectInstrumentNib, 1);
    // While instrumentsFullOn is set, the large instruments are merely changing place, and the
    // strip must not be brought back on the way.
    if (!AppModel::getAppModel().instrumentsFullOn)
        showBottomInstruments(true);
    // Starts a second move of the height when the strip was just brought back. The later one owns
    // the constraint, so the height shrinks over 0.18 s and not 0.25 s.
    setConstraintAnimated(instrumentsHeight, kInstrumentsHeight, kHideTime, 0);
    animateExpandRotation(0, ms(kHideTime));
}

void MainViewController_iPad::showInstrumentsRight(bool show)
{
    if (show) {
        // Brings the height back to 130 first; showBottomInstruments(false) then moves the strip
        // down by just that much, which takes it fully off the view.
        showInstrumentsBottom(false);
        NotificationManager::getInstance().notifyListeners(kNotificationRightSideChange, 2);
        showBottomInstruments(false);
        showRightSide();
        checkForSplit();
        animateAlphas({{m_expandButton, 0}, {m_collapseButtonRight, 1}}, ms(kShowTime));
        return;
    }
    if (!AppModel::getAppModel().instrumentsFullOn)
        showBottomInstruments(true);
    hideAll();
    animateAlphas({{m_expandButton, 1}, {m_collapseButtonRight, 0}}, ms(kHideTime));
}

// The model is updated before the panels move because both helpers read instrumentsFullOn to
// decide whether the strip comes back. The object may be a bool or a number: 0 reads as off and 1
// as on. The device's orientation picks the bottom or the right side.
void MainViewController_iPad::toggleInstruments(const QVariant& object)
{
    const bool on = object.toBool();
    AppModel::getAppModel().instrumentsFullOn = on;
    if (on)
        setHomeButtonVisible(true);
    if (isPortrait(AppPlatform::current().device().orientation()))
        showInstrumentsBottom(on);
    else
        showInstrumentsRight(on);
}

// Uses the orientation being turned to, not the device's current one. Just the large instruments
// have a different place in portrait and landscape, so with them off there is nothing to move.
void MainViewController_iPad::willRotateToInterfaceOrientation(platform::Device::Orientation orientation)
{
    if (!AppModel::getAppModel().instrumentsFullOn)
        return;
    if (isPortrait(orientation))
        showInstrumentsBottom(true);
    else
        showInstrumentsRight(true);
}

// With an object the menu goes away and the navigation panel rises 120 above the strip; without
// one the panel sinks back and the menu comes out. The right side isn't part of either move and
// stays as it is.
void MainViewController_iPad::showNavigationView(const QVariant& object)
{
    const bool navigating = present(object);
    if (navigating) {
        setHomeButtonVisible(true);
        QPointer<HomeNavigationViewController> stack(m_homeViewController);
        setConstraintsAnimated({&homeViewLeading, &weatherTopInstrumentsAlign, &navigationBottom},
                               {-kHomeWidth, 0, -kNavigationHeight}, kShowTime, 0, [stack] {
                                   if (stack)
                                       stack->popToRootViewControllerAnimated(false);
                               });
        checkForSplit();
    } else {
        setConstraintsAnimated({&homeViewLeading, &weatherTopInstrumentsAlign, &navigationBottom}, {0, 0, 0}, kShowTime,
                               0);
    }
    animateAlphas({{m_navigationShadow, navigating ? 1.0 : 0.0}}, ms(kShowTime));
}

// The model's target is cleared before the panel sinks. homeViewLeading is left out of the move on
// purpose of neither showing nor hiding the menu: it stays as the user has it.
void MainViewController_iPad::stopNavigation()
{
    AppModel& model = AppModel::getAppModel();
    model.navigationLocation.set(std::nullopt);
    model.navigationRoute.set(nullptr);
    setConstraintsAnimated({&rightSideTrailing, &weatherTopInstrumentsAlign, &navigationBottom},
                           {-kRightSideWidth, 0, 0}, kShowTime, 0);
    animateAlphas({{m_navigationShadow, 0}}, ms(kShowTime));
}

// A split type of 1 needs nothing. For others the split is switched on before the second map is
// given its type, so that map is there to receive it. Types 2 and 4 are passed on as they are; a
// type of 3 is sent as 1.
void MainViewController_iPad::checkForSplit()
{
    const unsigned splitType = AppModel::getAppModel().splitType;
    if (splitType == 1)
        return;
    auto& bus = NotificationManager::getInstance();
    bus.notifyListeners(kNotificationSplitToggle, 2, QVariantMap{{"isOn", true}});
    postFromSelf(kNotificationMapTypeChanged,
                 QVariantMap{{"mapId", 2}, {"mapType", splitType == 2 || splitType == 4 ? int(splitType) : 1}});
}

void MainViewController_iPad::showWeather(const platform::Notification& note)
{
    showHome();
    const QVariant location = note.userInfo.value_or(QVariantMap()).value("location");
    // Without a usable location the menu still opens, on whatever page it has.
    if (location.canConvert<platform::LocationFix>())
        m_homeViewController->showWeatherAtLocation(location.value<platform::LocationFix>());
}

void MainViewController_iPad::showLongHoldView(const platform::Notification& note)
{
    // Without user information the post only resets the long-press listeners: nothing to show.
    if (!note.userInfo)
        return;
    const QVariantMap info = *note.userInfo;
    const QVariant location = info.value("location");
    const platform::LocationFix at =
        location.canConvert<platform::LocationFix>() ? location.value<platform::LocationFix>() : platform::LocationFix{};
    auto* longHold = new LongHoldViewController("LongHoldViewController", at);
    longHold->setPreferredContentSize(QSize(320, 200));
    longHold->setPresentationController(controls::TVUIPopoverPresentationManager::sharedInstance()
                                            .presentationControllerForPresentedViewController(longHold, this, nullptr));
    // A refused presentation leaves the new controller without an owner, so it is deleted here.
    // The popover is asked for after presenting, once it is known that the controller stays.
    if (!presentViewController(longHold, true)) {
        delete longHold;
        return;
    }
    auto* source = qobject_cast<QWidget*>(info.value("view").value<QObject*>());
    if (auto* popover = controls::tlv_popoverPresentationController(longHold)) {
        const QPoint at = info.value("screenPoint").toPointF().toPoint();
        // The screen point is used inside the source view as a 1 by 1 rectangle for the popover to
        // point at. A post that names no view falls back to the map area.
        popover->setSourceView(source ? source : m_mapView);
        popover->setSourceRect(QRect(at, QSize(1, 1)));
    }
}

void MainViewController_iPad::routeEditMode(bool editing)
{
    m_AISButton->setHidden(editing);
    // Posted with an empty object and not through postFromSelf, so this controller's own AIS
    // listener takes it as foreign and turns its buttons off as well. Leaving edit mode just shows
    // the button again and posts nothing.
    if (editing)
        NotificationManager::getInstance().notifyListeners(kNotificationAISSwitched, QVariant(),
                                                           QVariantMap{{"isOn", false}});
}

// ---- Actions

void MainViewController_iPad::buttonPressed()
{
    if (m_homeButton->isSelected()) {
        hideAll();
        return;
    }
    // instrumentsFullOn may still be set at this point, in which case the first call leaves the
    // strip where it is; the second brings it back regardless. The flag is cleared after that, and
    // showHome sends the right side away.
    showInstrumentsBottom(false);
    showBottomInstruments(true);
    AppModel::getAppModel().instrumentsFullOn = false;
    showHome();
    NotificationManager::getInstance().notifyListeners(kNotificationSplitToggle, 2, QVariantMap{{"isOn", false}});
}

void MainViewController_iPad::didPressExpandButton()
{
    toggleInstruments(AppModel::getAppModel().instrumentsFullOn ? 0 : 1);
}

void MainViewController_iPad::didPressRightCollapseButton()
{
    toggleInstruments(false);
}

// The button is flipped first and the new state passed on to the rest. Letting go of the search
// page makes the next search start on a new one. switchAIS posts as this controller, so its own
// listener ignores the post.
void MainViewController_iPad::didPressAISButton()
{
    const bool on = !m_AISButton->isSelected();
    m_AISButton->setSelected(on);
    checkForDisclaimerPopupWithState(on);
    m_AISSearchViewController = nullptr;
    switchAIS(on);
}

void MainViewController_iPad::didPressAISSearchButton()
{
    // The page is kept between presses, so a search can be reopened as it was until AIS is
    // switched; it also survives a refused presentation. The presentation controller is asked for
    // anew each time.
    if (!m_AISSearchViewController) {
        m_AISSearchViewController = new AISSearchViewController(this);
        m_AISSearchViewController->setPreferredContentSize(QSize(340, 640));
        m_AISSearchViewController->setDelegate(this);
    }
    AISSearchViewController* page = m_AISSearchViewController;
    page->setPresentationController(controls::TVUIPopoverPresentationManager::sharedInstance()
                                        .presentationControllerForPresentedViewController(page, this, nullptr));
    if (!presentViewController(page, true))
        return;
    if (auto* popover = controls::tlv_popoverPresentationController(page)) {
        popover->setSourceView(m_AISSearchButton);
        // Two units wider on each side, so the popover's arrow stands a little off the 44 by 44
        // button.
        popover->setSourceRect(m_AISSearchButton->rect().adjusted(-2, -2, 2, 2));
    }
}

void MainViewController_iPad::AISSearchViewControllerDidPressCancel(AISSearchViewController*)
{
    if (presentedViewController())
        dismissViewControllerAnimated(true);
}

void MainViewController_iPad::AISSearchViewControllerDidSelectShip(AISSearchViewController* page, const AISShip& ship)
{
    // The ship is posted before the popover is dismissed, so the map hears of it while the page
    // that holds the selection is still presented.
    MainViewControllerBase::AISSearchViewControllerDidSelectShip(page, ship);
    if (presentedViewController())
        dismissViewControllerAnimated(true);
}

} // namespace app
