// The containers between the root screens and their pages: the map area holding one map or
// two side by side, the tablet's right-side panel, and the home menu's navigation stack.
#pragma once
#include "ui/NavigationController.h"
#include "ui/ViewController.h"

#include <QPointer>
#include <QVariant>

#include <vector>

namespace platform {
struct LocationFix;
}

namespace app {

class MapController;
class InstrumentsViewController;

// The map area: the first map always, the second while the screen is split, in equal widths
// with the first on the left. The maps' views are its view's children; the maps are not
// child controllers.
class SplitViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit SplitViewController(QObject* parent = nullptr);
    ~SplitViewController() override;

    MapController* mapController1() const { return m_mapController1; }
    MapController* mapController2() const { return m_mapController2; }
    const std::vector<MapController*>& viewControllers() const { return m_viewControllers; }
    // Not used.
    InstrumentsViewController* instrumentsBig = nullptr;

    // The split notification: `target` 2 with `isOn` adds or removes the second map; any
    // other target only lays the maps out again.
    void splitToggle(int target, bool isOn);
    void layout();
    int layoutRuns() const { return m_layoutRuns; }

    // Makes the maps; gridal-app makes its own kind.
    std::function<MapController*()> makeMapController;

protected:
    void loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MapController* newMap(unsigned identifier);
    void placeViews();

    MapController* m_mapController1 = nullptr;
    MapController* m_mapController2 = nullptr;
    std::vector<MapController*> m_viewControllers;
    int m_layoutRuns = 0;
};

// The tablet's right-side panel: the search view or the instruments view, switched by
// "kNotificationRightSideChange" (1 search, 2 instruments).
class RightSideViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit RightSideViewController(QObject* parent = nullptr);
    ~RightSideViewController() override;

    QPointer<QWidget> searchView;
    QPointer<QWidget> instrumentsView;

    void changeView(const QVariant& object);
    void showSearch();
    void showInstruments();
};

// The home menu's stack: the bar is hidden at the root and shown on deeper pages. Entry points
// open a route at a point (with the route list under it) or the weather page.
class HomeNavigationViewController : public ui::NavigationController {
    Q_OBJECT
public:
    // On every idiom but the phone it opens route points posted on the bus itself.
    explicit HomeNavigationViewController(ViewController* root = nullptr, QObject* parent = nullptr);
    ~HomeNavigationViewController() override;
    bool prefersStatusBarHidden() const override { return true; }

    void showRoute(const QVariant& route, const QVariant& navPoint);
    void showRouteAndNavPoint(const QVariant& route, const QVariant& navPoint);
    void showWeatherAtLocation(const platform::LocationFix& location);

    void pushViewController(ViewController* controller, bool animated) override;
    ViewController* popViewControllerAnimated(bool animated) override;
    std::vector<ViewController*> popToRootViewControllerAnimated(bool animated) override;

protected:
    void viewDidLoad() override;

private:
    bool m_listening = false;
};

} // namespace app
