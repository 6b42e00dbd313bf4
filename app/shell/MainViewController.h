// The root screens: the tablet's (panels around the map) and the phone's (the map full-screen,
// the menu presented over it). They own no map logic: they listen on the bus, move their
// panels by animating layout constants and post what changed.
#pragma once
#include "boating/AISSearchViewController.h"
#include "shell/LaunchImageViewController.h"
#include "ui/Animation.h"

#include "platform/device/Device.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/scheduler/Scheduler.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <vector>

namespace app {

namespace controls {
class Button;
class TVUIExpandedHitAreaButton;
class TVUILabelCalloutView;
} // namespace controls
class AISButton;
class HomeNavigationViewController;
class LongHoldViewController;
class MapController;
class SplitViewController;

// A layout constant of a panel. `constant` is the value the layout ends at (read at once after
// an animated change, as the layout engine does); `presented` is the value on screen while an
// animation moves towards it. `active` switches the constant off altogether.
struct PanelConstraint {
    QString name;
    double constant = 0;
    double presented = 0;
    bool active = true;
    std::uint64_t animation = 0; // the animation that owns `presented`; 0 none

    explicit PanelConstraint(QString n = {}, double value = 0)
        : name(std::move(n)), constant(value), presented(value)
    {
    }
};

// What both roots share: the AIS switch with its disclaimer and hint callout, the AIS update
// bar, the clear-results button, the listeners, and the animation of layout constants.
class MainViewControllerBase : public LaunchImageViewController, public AISSearchViewControllerDelegate {
    Q_OBJECT
public:
    explicit MainViewControllerBase(QObject* parent = nullptr);
    ~MainViewControllerBase() override;

    // How the map area makes its maps (gridal-app makes its own kind); a plain controller when
    // unset.
    std::function<MapController*()> makeMapController;

    AISButton* aisButton() const { return m_AISButton; }
    controls::Button* AISSearchButton() const { return m_AISSearchButton; }
    controls::TVUILabelCalloutView* AISDialog() const { return m_AISDialog; }
    controls::Button* homeButton() const { return m_homeButton; }
    controls::TVUIExpandedHitAreaButton* expandButton() const { return m_expandButton; }
    QWidget* mapView() const { return m_mapView; }

    // Every layout constant of the screen, in a fixed order (for dumps).
    virtual std::vector<const PanelConstraint*> panelConstraints() const = 0;
    // The first map controller among the children (whose status bar style the root takes).
    MapController* childViewControllerForStatusBarStyle() const;

    // Lays the view out if needed, then moves each constraint to the value at the same index
    // (pairs up to the shorter list) with the ease-out curve, laying out each step; the
    // completion runs when the move ends. Seconds as the single-precision values the callers
    // give.
    void setConstraintsAnimated(const std::vector<PanelConstraint*>& constraints, const std::vector<double>& values,
                                float animationTime, float delay, std::function<void()> completion = {});
    void setConstraintAnimated(PanelConstraint& constraint, double value, float animationTime, float delay)
    {
        setConstraintsAnimated({&constraint}, {value}, animationTime, delay);
    }

    // The disclaimer the first time (then the callout once it is dismissed), else the callout.
    void checkForDisclaimerPopupWithState(bool on);
    // YES: in over 0.4 s, out over 0.4 s after 5.0 s; NO: gone at once.
    void showAISDialogWithState(bool on);
    void didUpdateAIS(const platform::Notification& note);
    void searchCompleted();
    void clearSearchWithNotification();
    void didPressClearResultsButton();

    // The AIS search delegate; the tablet and the phone show it differently.
    void AISSearchViewControllerDidBeginEditing(AISSearchViewController*) override {}
    void AISSearchViewControllerDidSelectShip(AISSearchViewController* page, const AISShip& ship) override;

    static constexpr int kAISDialogInMs = 400;
    static constexpr int kAISDialogShownMs = 5000;
    static constexpr int kAISDialogOutMs = 400;
    static constexpr double kAISDialogValue = 20;

protected:
    void viewDidLoad() override;
    // Places the views from the constraints' presented values.
    virtual void layoutPanels() = 0;
    // After each move has started, and when the view changes size: the tablet publishes the
    // map area's size.
    virtual void constraintsDidChange() {}
    // The widgets both roots have, made in their views, with the listeners of the AIS update
    // and the search results.
    void makeCommonViews(QWidget* view);
    // A named panel in `parent`; an opaque one hides what lies behind it (the navigation panel
    // resting behind the instrument strip).
    static QWidget* makePanel(QWidget* parent, const char* name, bool opaque = false);
    // The widget's alpha animated to `to`; a fade of the same widget still running stops first
    // (its completion hears false), as a new animation of a property replaces the old one.
    void fadeTo(QWidget* widget, double to, int durationMs, ui::Curve curve = ui::Curve::EaseOut,
                std::function<void(bool)> completion = {});
    // A child controller whose view fills `into`.
    void embed(ui::ViewController* child, QWidget* into);
    // A listener kept until the controller goes.
    void listen(const char* name, std::function<void(const platform::Notification&)> handler);
    // Posts with this controller as object.
    void postFromSelf(const char* name, std::optional<QVariantMap> userInfo = std::nullopt);
    bool postedBySelf(const platform::Notification& note) const;
    // The AIS button's state changed: the search button follows, the shared state is set, the
    // switch is posted and counted.
    void switchAIS(bool on);
    // The AIS state posted by someone else mirrored on the buttons.
    bool mirrorAISSwitch(const platform::Notification& note);

    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget* m_mapView = nullptr;
    AISButton* m_AISButton = nullptr;
    controls::Button* m_AISSearchButton = nullptr;
    controls::TVUILabelCalloutView* m_AISDialog = nullptr;
    controls::Button* m_homeButton = nullptr;
    controls::TVUIExpandedHitAreaButton* m_expandButton = nullptr;
    // The clear-results button (the phone names it the clear-search button).
    controls::Button* m_clearButton = nullptr;

private:
    void cancelAISDialog();
    // The callout under the AIS button says that the service is unreachable, how old the ships
    // shown are and when it tries again; gone at the next answer.
    void showAISFailure(const QVariantMap& update);
    QString m_AISHint;
    bool m_AISFailureShown = false;

    std::vector<QString> m_listening;
    platform::Scheduler::TimerId m_dialogWait = 0;
    std::map<QWidget*, platform::Scheduler::TimerId> m_fades;
    std::uint64_t m_animations = 0;
};

// The tablet's root screen.
class MainViewController_iPad : public MainViewControllerBase {
    Q_OBJECT
public:
    explicit MainViewController_iPad(QObject* parent = nullptr);
    ~MainViewController_iPad() override;

    static constexpr double kHomeWidth = 320;
    static constexpr double kRightSideWidth = 250;
    static constexpr double kInstrumentsHeight = 130;
    static constexpr double kInstrumentsExpandedHeight = 200;
    static constexpr double kNavigationHeight = 120;
    static constexpr float kShowTime = 0.25f;
    static constexpr float kHideTime = 0.18f;

    PanelConstraint homeViewLeading{"homeViewLeading", -kHomeWidth};
    PanelConstraint rightSideTrailing{"rightSideTrailing", -kRightSideWidth};
    PanelConstraint weatherTopInstrumentsAlign{"weatherTopInstrumentsAlign", 0};
    PanelConstraint instrumentsBottom{"instrumentsBottom", 0};
    PanelConstraint instrumentsHeight{"instrumentsHeight", kInstrumentsHeight};
    PanelConstraint navigationBottom{"navigationBottom", 0};
    PanelConstraint clearButtonToHomeButtonConstraint{"clearButtonToHomeButtonConstraint", 10};

    std::vector<const PanelConstraint*> panelConstraints() const override;

    QWidget* homeView() const { return m_homeView; }
    QWidget* rightSideView() const { return m_rightSideView; }
    QWidget* weatherView() const { return m_weatherView; }
    QWidget* instrumentsView() const { return m_instrumentsView; }
    QWidget* navigationView() const { return m_navigationView; }
    QWidget* navigationShadow() const { return m_navigationShadow; }
    controls::Button* clearResultsButton() const { return m_clearResultsButton; }
    controls::TVUIExpandedHitAreaButton* collapseButtonRight() const { return m_collapseButtonRight; }
    HomeNavigationViewController* homeViewController() const { return m_homeViewController; }
    AISSearchViewController* aisSearchViewController() const { return m_AISSearchViewController; }
    // The expand button's turn in radians (pi while the large instruments fill the bottom).
    double expandButtonRotation() const { return m_expandRotation; }
    bool prefersStatusBarHidden() const override;

    // The home menu panel, when it is out, goes as its button would put it away.
    bool closeOnEscape() override;

    // Panels.
    void showHome();
    void hideAll();
    void showRightSide();
    void hideHomeWithNotification();
    void showBottomInstruments(bool show);
    void showInstrumentsBottom(bool show);
    void showInstrumentsRight(bool show);
    void toggleInstruments(const QVariant& object);
    void willRotateToInterfaceOrientation(platform::Device::Orientation orientation);
    void showNavigationView(const QVariant& object);
    void stopNavigation();
    void checkForSplit();
    void showWeather(const platform::Notification& note);
    void showLongHoldView(const platform::Notification& note);
    void routeEditMode(bool editing);

    // Actions.
    void buttonPressed();
    void didPressExpandButton();
    void didPressRightCollapseButton();
    void didPressAISButton();
    void didPressAISSearchButton();

    void AISSearchViewControllerDidPressCancel(AISSearchViewController* page) override;
    void AISSearchViewControllerDidSelectShip(AISSearchViewController* page, const AISShip& ship) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void layoutPanels() override;
    void constraintsDidChange() override;

private:
    void setHomeButtonVisible(bool visible);
    // The map area and the panels for the given constants.
    struct Frames {
        QRect home, rightSide, map, instruments, navigation, weather;
    };
    Frames framesFor(bool presented) const;
    void animateAlphas(const std::vector<std::pair<QWidget*, double>>& alphas, int ms);
    void animateExpandRotation(double to, int ms);

    QPointer<SplitViewController> m_split;
    QWidget* m_homeView = nullptr;
    QWidget* m_rightSideView = nullptr;
    QWidget* m_weatherView = nullptr;
    QWidget* m_instrumentsView = nullptr;
    QWidget* m_navigationView = nullptr;
    QWidget* m_navigationShadow = nullptr;
    QPointer<QWidget> m_rightSideContent;
    controls::Button* m_clearResultsButton = nullptr;
    controls::TVUIExpandedHitAreaButton* m_collapseButtonRight = nullptr;
    HomeNavigationViewController* m_homeViewController = nullptr;
    QPointer<AISSearchViewController> m_AISSearchViewController;
    double m_expandRotation = 0;
    platform::Scheduler::TimerId m_rotationAnimation = 0;
};

// The phone's root screen.
class MainViewController_iPhone : public MainViewControllerBase {
    Q_OBJECT
public:
    explicit MainViewController_iPhone(QObject* parent = nullptr);
    ~MainViewController_iPhone() override;

    static constexpr double kStripHeight = 90;
    static constexpr double kNavigationHeight = 90;
    static constexpr double kLongHoldHeight = 200;
    static constexpr int kAISSearchMs = 200;

    PanelConstraint instrumentsBottom{"instrumentsBottom", 0};
    PanelConstraint navigationBottom{"navigationBottom", -kNavigationHeight};
    PanelConstraint longHoldTop{"longHoldTop", 0};

    std::vector<const PanelConstraint*> panelConstraints() const override;

    HomeNavigationViewController* homeNavigationViewController() const { return m_homeNavigationViewController; }
    controls::Button* clearSearchButton() const { return m_clearSearchButton; }
    controls::Button* closeLongHoldButton() const { return m_closeLongHoldButton; }
    QWidget* navigationView() const { return m_navigationView; }
    QWidget* longHoldView() const { return m_longHoldView; }
    QWidget* instrumentsView() const { return m_instrumentsView; }
    LongHoldViewController* longHoldViewController() const { return m_longHoldViewController; }
    AISSearchViewController* aisSearchViewController() const { return m_AISSearchViewController; }
    MapController* mapController() const { return m_mapController; }

    void didPressHomeButton();
    void didPressClearSearchButton();
    void didPressExpand();
    void didPressAISButton();
    void didPressAISSearchButton() { showAISSearchViewController(); }
    void closeLongHold();

    void instrumentsToggle(const QVariant& object);
    void showNavigationView(const QVariant& object);
    void hideNavigationView();
    void showRoute(const platform::Notification& note);
    void showLongHoldView(const platform::Notification& note);
    void showWeather(const platform::Notification& note);
    void showHomeWithNotification() { presentHome(); }
    void showAISSearchViewController();
    void removeAISSearchViewController();

    void AISSearchViewControllerDidBeginEditing(AISSearchViewController* page) override;
    void AISSearchViewControllerDidSelectShip(AISSearchViewController* page, const AISShip& ship) override;
    void AISSearchViewControllerDidPressCancel(AISSearchViewController* page) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void layoutPanels() override;

private:
    void presentHome();
    void dismissPresented();

    HomeNavigationViewController* m_homeNavigationViewController = nullptr;
    controls::Button* m_clearSearchButton = nullptr;
    controls::Button* m_closeLongHoldButton = nullptr;
    QWidget* m_navigationView = nullptr;
    QWidget* m_longHoldView = nullptr;
    QWidget* m_instrumentsView = nullptr;
    QWidget* m_topSeparator = nullptr;
    LongHoldViewController* m_longHoldViewController = nullptr;
    MapController* m_mapController = nullptr;
    QPointer<AISSearchViewController> m_AISSearchViewController;
};

} // namespace app
