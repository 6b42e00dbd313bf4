// The route page: one route's name (edited in the title), total distance, sailing time at a
// chosen speed and one row per point with its leg and course; a row expands to the forecast at
// the point and a button that starts navigation there. The page edits the route, starts and
// stops navigation and keeps the map's drawing of the route in step through the bus.
#pragma once
#include "boating/WeatherManager.h"
#include "boating/WeatherViewController.h"
#include "controls/Control.h"
#include "controls/Buttons.h"
#include "platform/scheduler/Scheduler.h"
#include "shell/AbstractMenuViewController.h"
#include "store/Records.h"
#include "ui/ItemViews.h"

#include <QColor>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRect>
#include <QVariant>

#include <memory>
#include <optional>

namespace app {


class RouteTableViewCellDelegate {
public:
    virtual ~RouteTableViewCellDelegate() = default;
    virtual void navigateTo(const std::shared_ptr<NavigationPointVO>& point, const std::shared_ptr<RouteVO>& route) = 0;
    virtual void pushViewController(ui::ViewController* controller) = 0;
};

// A filled circle of a radius and a colour, drawn again whenever either changes.
class RouteTableViewCellCircle : public controls::ImageView {
    Q_OBJECT
public:
    explicit RouteTableViewCellCircle(QWidget* parent = nullptr) : ImageView({}, parent) {}
    double radius() const { return m_radius; }
    void setRadius(double radius);
    std::optional<QColor> color() const { return m_color; }
    void setColor(const std::optional<QColor>& color);

private:
    void redraw();
    double m_radius = 0;
    std::optional<QColor> m_color;
};

// One point of the route page: number, coordinates, leg and course, and the expanded part with
// the forecast at the point and the navigate button.
class RouteTableViewCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 60;
    static constexpr int kExpandedHeight = 190;
    static constexpr int kWeatherFadeMs = 200;

    explicit RouteTableViewCell(QWidget* parent = nullptr);
    ~RouteTableViewCell() override;

    std::shared_ptr<RouteVO> route;
    std::shared_ptr<NavigationPointVO> navPoint;
    RouteTableViewCellDelegate* delegate = nullptr; // not owned
    int currentSection = 0;

    QLabel *listNrLabel, *latitudeLabel, *longitudeLabel, *headingValue, *headingLabel, *distanceValue, *distanceLabel;
    controls::Button* navigateToButton;
    QWidget *expandedView, *weatherContainer;
    QLabel* spinner; // turning while the forecast is on its way
    WeatherCollectionViewCell* weatherView() const { return m_weatherView; }

    void navigateTo();
    void showExpandedView(bool show);
    void refreshForecast();
    void forecastFetchedSuccessfully(const std::shared_ptr<WeatherLocationForecastVO>& forecast);
    void showFullWeather();
    // While the table edits, its move handle and Delete take the row's right side: the leg's
    // course and distance then stand one over the other left of them, without their captions.
    void setEditingLayout(bool editing);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOutLeg();
    bool m_editingLayout = false;
    class Listener;
    std::shared_ptr<Listener> m_listener;
    QPointer<WeatherCollectionViewCell> m_weatherView;
};

class RouteViewController : public AbstractMenuViewController,
                            public ui::TableViewDataSource,
                            public ui::TableViewDelegate,
                            public RouteTableViewCellDelegate {
    Q_OBJECT
public:
    static constexpr double kDefaultSpeed = 8;
    static constexpr double kSpeedStep = 0.5;
    static constexpr int kScrollToPointMs = 250;

    explicit RouteViewController(const QString& nibName = "RouteViewController", QObject* parent = nullptr);
    ~RouteViewController() override;
    QString nibName;

    // Opening a route other than the navigated one ends that navigation; an open page shows the
    // new route at once.
    void setRoute(const std::shared_ptr<RouteVO>& route);
    // The object of a bus event or a shell call: anything but a route gives none.
    void setRoute(const QVariant& route) { setRoute(route.value<std::shared_ptr<RouteVO>>()); }
    std::shared_ptr<RouteVO> route() const { return m_route; }
    // Set by the list for a route it has just made: left without a single point (Escape, the
    // menu or the window closed), the route is taken out of the store as the page goes.
    bool discardIfLeftEmpty = false;
    void willMoveToParentViewController(ViewController* parent) override;
    // The point brought into view as the page opens (or at once, when it is open).
    void setNavPoint(const std::shared_ptr<NavigationPointVO>& point);
    void setNavPoint(const QVariant& point) { setNavPoint(point.value<std::shared_ptr<NavigationPointVO>>()); }
    std::shared_ptr<NavigationPointVO> navPoint() const { return m_selectedNavPoint; }

    // Values.
    void setValues();
    void updateRoute();
    void showStepper();
    void stepperOk();
    void stepperChanged();
    // The speed the values use: the stepper's, or the boat's cruising speed until the user
    // changes it here.
    double speed() const;

    // Navigation.
    void startStopClicked();
    void startNavigation();
    void navigateTo(const std::shared_ptr<NavigationPointVO>& point, const std::shared_ptr<RouteVO>& route) override;
    void stopNavigation();
    void pushViewController(ui::ViewController* controller) override;

    // Editing.
    void didPressEditButton();
    void setEditing(bool editing, bool animated);
    bool isEditing() const { return m_editing; }
    void showMap();
    void didPressCloseMapBarButtonItem();
    void editRoutes();
    void didPressReverseButton() { flipRoute(); }
    void flipRoute();
    void didPressDeleteButton();
    void deleteRoute();
    void textFieldShouldReturn();
    void textFieldDidEndEditing();
    void saveModel();

    // The row taps (selection), as the table tells them.
    void selectRow(int row);
    std::optional<int> expandedCell() const { return m_expandedCell; }
    void scrollToRect();

    // TableViewDataSource
    int numberOfRowsInSection(ui::TableView*, int) override;
    QWidget* cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    bool canEditRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return !m_expandedCell; }
    void commitDeleteForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    bool canMoveRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return true; }
    void moveRowAtIndexPath(ui::TableView*, const ui::IndexPath& from, const ui::IndexPath& to) override;
    // TableViewDelegate
    int heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override;
    QWidget* viewForHeaderInSection(ui::TableView*, int) override;
    int heightForHeaderInSection(ui::TableView*, int) override { return 1; }
    void didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& path) override { selectRow(path.row); }

    ui::TableView* routeTableView() const { return m_routeTableView; }
    QLineEdit* routeNameField() const { return m_routeNameField; }
    controls::TVUICircleWithLabelButton* circleEditButton() const { return m_circleEditButton; }
    QLabel* speedValue() const { return m_speedValue; }
    QLabel* etaValue() const { return m_etaValue; }
    QLabel* distanceValue() const { return m_distanceValue; }
    QWidget* speedLine() const { return m_speedLine; }
    QWidget* stepperContainer() const { return m_stepperContainer; }
    QDoubleSpinBox* stepper() const { return m_stepper; }
    controls::Button* startStopButton() const { return m_startStopButton; }
    bool manualSpeed() const { return m_manualSpeed; }

protected:
    void viewDidLoad() override;

private:
    void forgetIfLeftEmpty();
    void awakeFromNib();
    void setStartStopSelected(bool selected);
    void showRouteOnMap(bool zoomTo = false);
    void postEditMode(bool on);
    // The page lies in a stack presented modally (not embedded in the home panel).
    bool isInPresentedStack() const;
    void showNameUnderlined();
    // After the points changed here: saved, rows and values again, the map told.
    void pointsEdited();
    // The rows' widgets again, in the editing mode the table was in.
    void reloadRows();

    std::shared_ptr<RouteVO> m_route;
    std::shared_ptr<NavigationPointVO> m_selectedNavPoint;
    std::optional<int> m_expandedCell;
    QRect m_scrollToFrame;
    bool m_manualSpeed = false;
    bool m_editing = false;
    bool m_settingStepper = false; // the page itself moves the stepper: not the user's speed
    platform::Scheduler::TimerId m_scrollTimer = 0;
    QString m_startTitle, m_stopTitle;

    QPointer<ui::TableView> m_routeTableView;
    QPointer<QLineEdit> m_routeNameField;
    QPointer<controls::TVUICircleWithLabelButton> m_circleEditButton;
    QPointer<QLabel> m_speedValue, m_etaValue, m_distanceValue;
    QPointer<QWidget> m_speedLine, m_stepperContainer;
    QPointer<QDoubleSpinBox> m_stepper;
    QPointer<controls::Button> m_startStopButton;
    QPointer<ui::ViewController> m_mapPage;
};

} // namespace app
