// The route page, its rows and the rows' circle.
#include "boating/RouteViewController.h"

#include "AppPlatform.h"
#include "boating/LocationActions.h"
#include "boating/WeatherViewController.h"
#include "controls/Buttons.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "look/Talvo.h"
#include "map/MapController.h"
#include "shell/TLVAlertManager.h"
#include "store/CoreDataManager.h"
#include "ui/Animation.h"
#include "ui/Gestures.h"
#include "ui/NavigationController.h"
#include "utils/Utils.h"

#include <QDoubleSpinBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// The route's name in the bar: as wide as the bar leaves it (at most 300 points), its face
// made smaller, down to 10 points, until a long name fits the width it has.
class RouteNameField : public QLineEdit {
public:
    // The fit depends on the text and on the width, so it is redone from both textChanged and
    // resizeEvent.
    RouteNameField()
    {
        setFixedHeight(22);
        setMaximumWidth(300);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(this, &QLineEdit::textChanged, this, [this] { fitText(); });
    }
    QSize sizeHint() const override { return {300, 22}; }
    QSize minimumSizeHint() const override { return {60, 22}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLineEdit::resizeEvent(event);
        fitText();
    }

private:
    // Searches downward from the starting size in half-point steps. With a starting size of 13, a
    // text 330 wide at that size and a room of 300, it tries 12.5 and 12 (about 305) and stops at
    // 11.5 (about 292), if widths scale with the size. At 10 points it stops even when the text is
    // still too wide.
    void fitText()
    {
        QFont face = font();
        // The starting size is taken once, at the first fit. Starting from the current, perhaps
        // already reduced, face would keep a short name small after a long one.
        if (m_size <= 0)
            m_size = face.pointSizeF();
        const double room = contentsRect().width() - 4 - textMargins().left() - textMargins().right();
        double size = m_size;
        face.setPointSizeF(size);
        while (size > 10 && QFontMetricsF(face).horizontalAdvance(text()) > room) {
            size -= 0.5;
            face.setPointSizeF(size);
        }
        // Setting the font just when it differs avoids needless font changes and layout work on
        // each keystroke.
        if (face != font())
            setFont(face);
    }

    // Zero until the first fit has stored the starting size.
    double m_size = 0;
};

QString localized(const QString& key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

QLabel* label(QWidget* parent, const QString& name, const QRect& frame, const QString& text = {})
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(frame);
    return l;
}

controls::Button* button(QWidget* parent, const QString& name, const QString& title)
{
    auto* b = new controls::Button(parent);
    b->setObjectName(name);
    b->setTitle(title);
    b->setMinimumSize(64, 32);
    return b;
}

// Turns a missing point into a missing location, so callers can pass a null point on without a
// check of their own.
std::optional<platform::LocationFix> locationOf(const std::shared_ptr<NavigationPointVO>& point)
{
    if (!point)
        return std::nullopt;
    return point->getLocation();
}

// Every point's row of a route shows the same two coordinate texts the rest of the app uses.
QString coordinateText(const QVariantMap& texts, const char* key)
{
    return texts.value(key).toString();
}

} // namespace

// The circle.

void RouteTableViewCellCircle::setRadius(double radius)
{
    m_radius = radius;
    redraw();
}

void RouteTableViewCellCircle::setColor(const std::optional<QColor>& color)
{
    m_color = color;
    redraw();
}

void RouteTableViewCellCircle::redraw()
{
    // Draws once both the radius and the colour are known, so the two setters may be called in
    // either order.
    if (m_radius > 0 && m_color)
        setImage(tlv_circleImageWithRadius(m_radius, *m_color, true));
}

// The row.

// Forwards the weather service's answer to the row while the row exists (the service holds
// its listener weakly, and the row may be gone before the answer).
class RouteTableViewCell::Listener : public WeatherManagerDelegate {
public:
    explicit Listener(RouteTableViewCell& cell) : m_cell(&cell) {}
    void forecastFetchedSuccessfully(std::shared_ptr<WeatherLocationForecastVO> forecast) override
    {
        // The guarded pointer becomes null when the row is destroyed, so a late answer ends here.
        if (m_cell)
            m_cell->forecastFetchedSuccessfully(forecast);
    }

private:
    QPointer<RouteTableViewCell> m_cell;
};

// The row owns its listener through a shared pointer, which keeps it alive for as long as the row
// lives. The subviews are children of the row and go with it. The expanded part is built here but
// stays hidden until showExpandedView asks for it.
RouteTableViewCell::RouteTableViewCell(QWidget* parent)
    : QWidget(parent), m_listener(std::make_shared<Listener>(*this))
{
    setObjectName("routeCell");
    resize(320, kHeight);
    listNrLabel = label(this, "listNrLabel", {8, 18, 30, 24});
    listNrLabel->setAlignment(Qt::AlignCenter);
    latitudeLabel = label(this, "latitudeLabel", {46, 8, 110, 20});
    longitudeLabel = label(this, "longitudeLabel", {46, 32, 110, 20});
    headingLabel = label(this, "headingLabel", {160, 8, 70, 20}, localized("heading"));
    headingValue = label(this, "headingValue", {160, 32, 70, 20});
    distanceLabel = label(this, "distanceLabel", {236, 8, 80, 20}, localized("distance"));
    distanceValue = label(this, "distanceValue", {236, 32, 80, 20});
    expandedView = new QWidget(this);
    expandedView->setObjectName("expandedView");
    // The expanded part lies directly below the normal row height, so it comes into view when the
    // table gives the row kExpandedHeight.
    expandedView->setGeometry(0, kHeight, 320, kExpandedHeight - kHeight);
    weatherContainer = new QWidget(expandedView);
    weatherContainer->setObjectName("weatherContainer");
    weatherContainer->setGeometry(0, 0, 320, 100);
    spinner = label(weatherContainer, "spinner", {150, 40, 20, 20}, QString::fromUtf8("\u2026"));
    navigateToButton = button(expandedView, "navigateToButton", localized("navigate_to"));
    navigateToButton->setGeometry(80, 100, 160, 30);
    connect(navigateToButton, &controls::Control::touchUpInside, this, [this] { navigateTo(); });
    ui::setAlpha(expandedView, 0);
    expandedView->hide();
}

RouteTableViewCell::~RouteTableViewCell() = default;

void RouteTableViewCell::setEditingLayout(bool editing)
{
    m_editingLayout = editing;
    layOutLeg();
}

void RouteTableViewCell::resizeEvent(QResizeEvent*)
{
    layOutLeg();
}

// Places the coordinates, heading and distance for both layouts, and runs again on a resize
// because the editing layout depends on the row's width. At a width of 320 the value column starts
// at 320 - 120 - 4 - 72 = 124, the coordinates get 124 - 4 - 46 = 74, and the values end at 196, 4
// short of the table's controls.
void RouteTableViewCell::layOutLeg()
{
    headingLabel->setHidden(m_editingLayout);
    distanceLabel->setHidden(m_editingLayout);
    // Against the controls while editing, so that they stand apart from the coordinates.
    const Qt::Alignment along = (m_editingLayout ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    headingValue->setAlignment(along);
    distanceValue->setAlignment(along);
    if (!m_editingLayout) {
        latitudeLabel->setGeometry(46, 8, 110, 20);
        longitudeLabel->setGeometry(46, 32, 110, 20);
        headingValue->setGeometry(160, 32, 70, 20);
        distanceValue->setGeometry(236, 32, 80, 20);
        return;
    }
    // The table's move handle and Delete take the right 120 points (ui::TableView).
    constexpr int kEditControls = 120, kColumn = 72, kGap = 4;
    // The lower bound of 50 keeps the column to the right of the coordinates' left edge on a very
    // narrow row, so their width cannot turn negative.
    const int column = std::max(46 + kGap, width() - kEditControls - kGap - kColumn);
    latitudeLabel->setGeometry(46, 8, column - kGap - 46, 20);
    longitudeLabel->setGeometry(46, 32, column - kGap - 46, 20);
    headingValue->setGeometry(column, 8, kColumn, 20);
    distanceValue->setGeometry(column, 32, kColumn, 20);
}

void RouteTableViewCell::navigateTo()
{
    // The row does not start navigation itself. It hands its point to the delegate, which is the
    // page when cellForRowAtIndexPath built the row.
    if (delegate)
        delegate->navigateTo(navPoint, route);
}

// Opens or closes the lower part of the row. Opening shows the spinner over a transparent weather
// view and requests the forecast; forecastFetchedSuccessfully then swaps the two. navPoint must be
// set before this is called, as the request is made for its location.
void RouteTableViewCell::showExpandedView(bool show)
{
    if (!show) {
        ui::setAlpha(expandedView, 0);
        expandedView->hide();
        return;
    }
    expandedView->show();
    ui::setAlpha(expandedView, 1);
    // The weather view is made at the first opening, so rows that stay closed do not pay for it.
    // It has to exist before the request goes out, because an answer that finds no weather view is
    // dropped.
    if (!m_weatherView) {
        m_weatherView = new WeatherCollectionViewCell(weatherContainer);
        m_weatherView->setObjectName("routeWeatherView");
        m_weatherView->setGeometry(weatherContainer->rect());
        ui::addGestureRecognizer(m_weatherView, std::make_unique<ui::TapGestureRecognizer>(
                                                    [this](ui::GestureRecognizer&) { showFullWeather(); }));
        // The spinner was created earlier than the weather view and would otherwise lie beneath
        // it.
        spinner->raise();
    }
    m_weatherView->show();
    ui::setAlpha(m_weatherView, 0);
    spinner->show();
    refreshForecast();
}

void RouteTableViewCell::refreshForecast()
{
    // The request carries the listener and not the row, so the service holds no direct reference
    // to a widget that a table reload may destroy.
    WeatherManager::getInstance().requestWeatherForecastWithDelegate(m_listener, locationOf(navPoint));
}

void RouteTableViewCell::forecastFetchedSuccessfully(const std::shared_ptr<WeatherLocationForecastVO>& forecast)
{
    // Takes the first group of the first list, and the first of its details for the period. If the
    // forecast, its lists or the details are missing or empty, the default values stay and are
    // shown, so the spinner still goes away after an empty answer.
    WeatherDetail point, period;
    if (forecast && forecast->forecastList && !forecast->forecastList->empty() &&
        !forecast->forecastList->front().empty()) {
        const WeatherGroup& group = forecast->forecastList->front().front();
        point = group.info;
        if (!group.details.empty())
            period = group.details.front();
    }
    if (!m_weatherView)
        return;
    m_weatherView->populateWithMainVO(point, period);
    spinner->hide();
    ui::animateAlpha(m_weatherView, 1, kWeatherFadeMs, ui::Curve::EaseInOut);
}

void RouteTableViewCell::showFullWeather()
{
    auto* page = new WeatherViewController;
    page->weatherLocation = locationOf(navPoint);
    page->refreshForecast();
    // Without a delegate there is no one to show the page, so it is deleted here.
    if (!delegate) {
        delete page;
        return;
    }
    delegate->pushViewController(page);
    const QVariantMap texts = Utils::coordinateStrings(page->weatherLocation);
    page->setTitle(QString("%1, %2").arg(coordinateText(texts, "latitude"), coordinateText(texts, "longitude")));
}

// The page.

RouteViewController::RouteViewController(const QString& nibName, QObject* parent)
    : AbstractMenuViewController(parent), nibName(nibName)
{
    // The bus listeners are in place from construction on, before there is a view. The methods
    // they reach therefore check their widgets for null.
    awakeFromNib();
}

// Both listeners are registered under this object and a notification name, and the destructor
// removes them by the same pair. Whoever posts the stop notification reaches stopNavigation here,
// which itself posts other notifications, so the stop does not call itself again.
void RouteViewController::awakeFromNib()
{
    m_expandedCell.reset();
    setTitle(localized("routeTitle"));
    auto& bus = NotificationManager::getInstance();
    bus.addListener(this, [this](const platform::Notification&) { updateRoute(); }, kNotificationRouteChanged);
    bus.addListener(this, [this](const platform::Notification&) { stopNavigation(); },
                    kNotificationRouteStopNavigation);
}

void RouteViewController::willMoveToParentViewController(ViewController* parent)
{
    // A null parent means that the page is being taken out of its container, which is the moment
    // to drop a new route that got no points.
    if (!parent)
        forgetIfLeftEmpty();
}

void RouteViewController::forgetIfLeftEmpty()
{
    if (!discardIfLeftEmpty || !m_route || !AppPlatform::exists())
        return;
    // The flag is cleared before the deletion, so the route is deleted once even though both
    // leaving the container and the destructor come through here.
    discardIfLeftEmpty = false;
    if (m_route->navPoints().empty())
        CoreDataManager::getInstance().deleteObject(m_route);
}

// Settles the route first, then cuts the ties that could call back into the page, and at the end
// tells the listeners that editing is over.
RouteViewController::~RouteViewController()
{
    forgetIfLeftEmpty();
    // The scheduled scroll captures this page and must not run after it is gone. A timer that has
    // fired has already set its number to 0.
    if (m_scrollTimer && AppPlatform::exists())
        AppPlatform::current().scheduler().cancel(m_scrollTimer);
    auto& bus = NotificationManager::getInstance();
    bus.removeListener(this, kNotificationRouteChanged);
    bus.removeListener(this, kNotificationRouteStopNavigation);
    if (m_routeTableView)
        m_routeTableView->setEditing(false);
    postEditMode(false);
    // With nothing being navigated, the show-on-map notification goes out without a route, as this
    // page no longer has one to show. A running navigation is left alone.
    if (!AppModel::getAppModel().navigationRoute.get())
        bus.notifyListeners(kNotificationRouteShowOnMap);
    // The title field is the page's, lent to the bar.
    delete m_routeNameField;
}

void RouteViewController::setRoute(const std::shared_ptr<RouteVO>& route)
{
    // The route is stored before stopNavigation, which posts m_route to the map at its end. In the
    // other order the map would be given the previous route. The stop also runs when nothing is
    // navigated, since null differs from the new route.
    m_route = route;
    if (AppModel::getAppModel().navigationRoute.get() != route)
        stopNavigation();
    // A page on screen given another route (the shell reuses the page on top) shows it.
    if (isViewLoaded()) {
        // The expanded row is a row number of the old route and would open an unrelated point of
        // the new one.
        m_expandedCell.reset();
        reloadRows();
        setValues();
        showRouteOnMap(true);
    }
}

void RouteViewController::setNavPoint(const std::shared_ptr<NavigationPointVO>& point)
{
    // Before the view is loaded the point is just remembered, and viewDidLoad schedules the scroll
    // to it.
    m_selectedNavPoint = point;
    if (isViewLoaded())
        scrollToRect();
}

// Builds the values, the actions, the table and the name field, and fills them at the end with
// reloadData and setValues. A route, a selected point or an editing state set before the view was
// loaded is picked up here.
void RouteViewController::viewDidLoad()
{
    AbstractMenuViewController::viewDidLoad();
    QWidget* root = view();
    root->setObjectName("routePage");
    // A page of its own colour, as on the phone: over a tablet's yellow menu panel the action
    // colour of its buttons would not stand out.
    QPalette page = root->palette();
    page.setColor(QPalette::Window, Qt::white);
    root->setPalette(page);
    root->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Speed, time and distance.
    auto* values = new QWidget(root);
    values->setObjectName("routeValues");
    auto* valuesRow = new QHBoxLayout(values);
    m_speedLine = new QWidget(values);
    m_speedLine->setObjectName("speedLine");
    auto* speedRow = new QHBoxLayout(m_speedLine);
    speedRow->setContentsMargins(0, 0, 0, 0);
    m_speedValue = label(m_speedLine, "speedValue", {});
    speedRow->addWidget(m_speedValue);
    // A tap on the speed puts the stepper in its place, and OK puts the speed line back.
    ui::addGestureRecognizer(m_speedValue, std::make_unique<ui::TapGestureRecognizer>(
                                               [this](ui::GestureRecognizer&) { showStepper(); }));
    m_stepperContainer = new QWidget(values);
    m_stepperContainer->setObjectName("stepperContainer");
    auto* stepperRow = new QHBoxLayout(m_stepperContainer);
    stepperRow->setContentsMargins(0, 0, 0, 0);
    m_stepper = new QDoubleSpinBox(m_stepperContainer);
    m_stepper->setObjectName("stepper");
    // The range starts at one step, so a speed of zero cannot be typed or stepped.
    m_stepper->setRange(kSpeedStep, 60);
    m_stepper->setDecimals(1);
    // The default is set before valueChanged is connected further down, so it does not count as a
    // speed chosen by the user.
    m_stepper->setValue(kDefaultSpeed);
    m_stepper->setSingleStep(kSpeedStep);
    stepperRow->addWidget(m_stepper);
    auto* stepperOkButton = button(m_stepperContainer, "stepperOk", "OK");
    stepperRow->addWidget(stepperOkButton);
    connect(stepperOkButton, &controls::Control::touchUpInside, this, [this] { stepperOk(); });
    m_stepperContainer->hide();
    m_etaValue = label(values, "etaValue", {});
    m_distanceValue = label(values, "distanceValue", {});
    valuesRow->addWidget(m_speedLine);
    valuesRow->addWidget(m_stepperContainer);
    valuesRow->addWidget(m_etaValue);
    valuesRow->addWidget(m_distanceValue);
    column->addWidget(values);

    // Editing and navigation.
    auto* actions = new QWidget(root);
    actions->setObjectName("routeActions");
    auto* actionsRow = new QHBoxLayout(actions);
    m_circleEditButton = new controls::TVUICircleWithLabelButton(actions);
    m_circleEditButton->setObjectName("circleEditButton");
    m_circleEditButton->setAutoSelect(true);
    // Says what a press does: start editing, or (selected) end it.
    m_circleEditButton->setIcon(QString::fromUtf8("\u270E"));
    m_circleEditButton->setSelectedIcon(QString::fromUtf8("\u2713"));
    m_circleEditButton->setLocalizedTextKey("route_button_edit");
    m_circleEditButton->setLocalizedSelectedTextKey("route_button_edit_done");
    actionsRow->addWidget(m_circleEditButton);
    connect(m_circleEditButton, &controls::Control::touchUpInside, this, [this] { didPressEditButton(); });
    auto* reverseButton = button(actions, "reverseButton", QString::fromUtf8("\u21C5"));
    connect(reverseButton, &controls::Control::touchUpInside, this, [this] { didPressReverseButton(); });
    actionsRow->addWidget(reverseButton);
    auto* deleteButton = button(actions, "deleteButton", localized("route_button_delete"));
    connect(deleteButton, &controls::Control::touchUpInside, this, [this] { didPressDeleteButton(); });
    actionsRow->addWidget(deleteButton);
    m_startStopButton = button(actions, "startStopButton", {});
    connect(m_startStopButton, &controls::Control::touchUpInside, this, [this] { startStopClicked(); });
    actionsRow->addWidget(m_startStopButton);
    column->addWidget(actions);

    m_routeTableView = new ui::TableView(root);
    m_routeTableView->setObjectName("routeTableView");
    m_routeTableView->setDataSource(this);
    m_routeTableView->setDelegate(this);
    column->addWidget(m_routeTableView, 1);
    // Typed or stepped: the user's own speed from then on.
    connect(m_stepper, &QDoubleSpinBox::valueChanged, this, [this](double) {
        if (!m_settingStepper)
            stepperChanged();
    });

    // The scroll to the chosen point is delayed instead of done while the view is still being
    // built. Zeroing the number in the callback tells the destructor that nothing is left to
    // cancel.
    if (m_selectedNavPoint)
        m_scrollTimer = AppPlatform::current().scheduler().callAfter(kScrollToPointMs, [this] {
            m_scrollTimer = 0;
            scrollToRect();
        });
    showRouteOnMap(true);
    // The two titles are still empty here. This call sets the selected state, and setValues at the
    // end of the method loads the titles and applies the matching one.
    setStartStopSelected(AppModel::getAppModel().navigationRoute.get() != nullptr);

    m_routeNameField = new RouteNameField;
    m_routeNameField->setObjectName("routeNameField");
    m_routeNameField->setAlignment(Qt::AlignCenter);
    m_routeNameField->setFrame(false);
    connect(m_routeNameField, &QLineEdit::returnPressed, this, [this] { textFieldShouldReturn(); });
    // The name is stored from editingFinished, which QLineEdit emits on Return as well as when the
    // field loses focus, so a name is also kept when the user taps elsewhere.
    connect(m_routeNameField, &QLineEdit::editingFinished, this, [this] { textFieldDidEndEditing(); });
    // The bar shows the field without owning it for good: the destructor deletes it. The bar is
    // refreshed at once because the title view was set after the page's other setup.
    navigationItem().titleView = m_routeNameField;
    if (auto* stack = navigationController())
        stack->updateNavigationBar();
    // Editing may have been switched on before the button existed, so the button takes over the
    // state now.
    m_circleEditButton->setSelected(m_editing);
    m_routeTableView->reloadData();
    setValues();
}

// Values.

double RouteViewController::speed() const
{
    // The user's own speed comes first, then a positive stored boat speed, then the stepper's
    // value. With 8 stored and the stepper untouched the result is 8; after the user steps to 6.5
    // it is 6.5; a stored 0 is ignored.
    double speed = m_stepper ? m_stepper->value() : kDefaultSpeed;
    if (!m_manualSpeed && AppPlatform::exists()) {
        const auto& defaults = AppPlatform::current().defaults();
        if (defaults.contains("boatSpeed")) {
            const double boat = static_cast<float>(defaults.doubleValue("boatSpeed"));
            if (boat > 0)
                speed = boat;
        }
    }
    return speed;
}

// Refreshes the texts outside the table from the route and the speed. It runs after any change to
// either, and works before the view is loaded because each widget is checked first.
void RouteViewController::setValues()
{
    m_startTitle = localized("start").toUpper();
    m_stopTitle = localized("stop").toUpper();
    // Applying the state the button already has makes it take the titles loaded just above.
    if (m_startStopButton)
        setStartStopSelected(m_startStopButton->isSelected());
    showNameUnderlined();
    const double knots = speed();
    if (m_etaValue)
        m_etaValue->setText(m_route ? m_route->timeStringWithSpeed(static_cast<float>(knots)) : QString("-"));
    if (m_speedValue)
        m_speedValue->setText(QLocale().toString(knots, 'f', 1) + " " + localized("knots").toUpper());
    if (m_distanceValue)
        // The unit's text brings its own blank (" nm").
        m_distanceValue->setText(QLocale().toString(m_route ? m_route->totalDistance() : 0.0, 'f', 1) +
                                 localized("nautical_miles"));
    if (m_stepper) {
        // Setting the stepper emits valueChanged when the value differs. Without the flag this
        // would be taken for the user's input, mark the speed as manual and enter setValues again.
        m_settingStepper = true;
        m_stepper->setValue(knots);
        m_settingStepper = false;
    }
}

void RouteViewController::updateRoute()
{
    // Comes from the route-changed notification. Rows and totals both depend on the points, so
    // both are refreshed.
    reloadRows();
    setValues();
}

void RouteViewController::showStepper()
{
    if (!m_speedLine)
        return;
    m_speedLine->hide();
    m_stepperContainer->show();
}

void RouteViewController::stepperOk()
{
    if (!m_speedLine)
        return;
    m_stepperContainer->hide();
    m_speedLine->show();
}

void RouteViewController::stepperChanged()
{
    // From here on the stored boat speed is ignored on this page. The flag is set before
    // setValues, which asks speed() for the new figure.
    m_manualSpeed = true;
    setValues();
}

// Navigation.

void RouteViewController::startStopClicked()
{
    // The selected state of the button stands for a running navigation, so it decides what a press
    // does.
    if (m_startStopButton && m_startStopButton->isSelected())
        stopNavigation();
    else
        startNavigation();
}

void RouteViewController::startNavigation()
{
    if (!m_route)
        return;
    const NavigationPoints points = m_route->navPoints();
    // A route without points has no target, so the button stays on its start title.
    if (points.empty())
        return;
    navigateTo(points.front(), m_route);
}

// The point may come from the start button or from a row. The route passed along is not used: the
// page navigates its own m_route.
void RouteViewController::navigateTo(const std::shared_ptr<NavigationPointVO>& point, const std::shared_ptr<RouteVO>&)
{
    if (!m_route)
        return;
    LocationActions::navigateTo(point, m_route);
    setStartStopSelected(true);
}

// Ends navigation for the model, the button and the listeners. It is called directly and through
// the stop notification, and may run when nothing is being navigated.
void RouteViewController::stopNavigation()
{
    // The model is cleared before the notifications go out, so listeners that look at it find no
    // navigated route.
    AppModel::getAppModel().navigationRoute.set(nullptr);
    setStartStopSelected(false);
    auto& bus = NotificationManager::getInstance();
    bus.notifyListeners(kNotificationRouteNavigateTo);
    // Puts the page's route back on the map without zooming, which leaves the user's view of the
    // map as it is.
    showRouteOnMap();
}

void RouteViewController::pushViewController(ui::ViewController* controller)
{
    // Takes over the controller: it is either pushed or deleted, so a caller that hands one in
    // must not delete it.
    if (auto* stack = navigationController())
        stack->pushViewController(controller, true);
    else
        delete controller;
}

void RouteViewController::setStartStopSelected(bool selected)
{
    if (!m_startStopButton)
        return;
    // State and title change together here, so the title cannot disagree with what a press does.
    m_startStopButton->setSelected(selected);
    m_startStopButton->setTitle(selected ? m_stopTitle : m_startTitle);
}

void RouteViewController::showRouteOnMap(bool zoomTo)
{
    // The zoom request travels in the user info. When no zoom is wanted there is no user info at
    // all, instead of a false value.
    NotificationManager::getInstance().notifyListeners(
        kNotificationRouteShowOnMap, QVariant::fromValue(m_route),
        zoomTo ? std::optional<QVariantMap>(QVariantMap{{"zoomTo", true}}) : std::nullopt);
}

void RouteViewController::postEditMode(bool on)
{
    NotificationManager::getInstance().notifyListeners(kNotificationRouteEditMode, QVariant::fromValue(m_route),
                                                       QVariantMap{{"editOn", on}});
}

// Editing.

void RouteViewController::didPressEditButton()
{
    // The button selects itself on a press, as set up in viewDidLoad, so its state at this point
    // is already the wanted editing state and is not inverted.
    setEditing(m_circleEditButton && m_circleEditButton->isSelected(), true);
}

// Tells whether the page lives in a stack shown over another controller. In that case editing
// takes place on a map pushed on top of this page; otherwise it is done in the page's own table.
bool RouteViewController::isInPresentedStack() const
{
    const ui::NavigationController* stack = navigationController();
    return stack && stack->presentingViewController();
}

// Sets the state and the button, then takes one of the two ways of editing. The second argument is
// unused.
void RouteViewController::setEditing(bool editing, bool)
{
    m_editing = editing;
    if (m_circleEditButton)
        m_circleEditButton->setSelected(editing);
    if (isInPresentedStack()) {
        if (!editing) {
            // The map page lies over this page.
            if (m_mapPage)
                navigationController()->popViewControllerAnimated(true);
            m_mapPage = nullptr;
            return;
        }
        // The presented case ends here: the map does the editing, and this page's table is not
        // switched to edit mode.
        showMap();
        return;
    }
    editRoutes();
}

// Pushes a map in edit mode for this route, with Done as its way back. Done leads through
// didPressCloseMapBarButtonItem to setEditing(false), which pops the map. The caller must have
// checked that the page is in a stack, as navigationController() is used here without a test.
void RouteViewController::showMap()
{
    auto* map = new MapController;
    map->setSplitIdentifier(2);
    map->setTitle(localized("planRoute"));
    auto done = std::make_shared<ui::BarButtonItem>();
    done->title = "Done"; // the system Done item
    done->objectName = "routeMap.done";
    done->standsForBack = true;
    // The action is held by the map's bar item, so it refers to this page through a guarded
    // pointer and does nothing once the page is gone.
    QPointer<RouteViewController> self(this);
    done->action = [self] {
        if (self)
            self->didPressCloseMapBarButtonItem();
    };
    map->showModalEditMode(QVariant::fromValue(m_route));
    m_mapPage = map;
    navigationController()->pushViewController(map, true);
    // The page sets its own bar items as it loads: Done is made the one way back after.
    map->navigationItem().rightBarButtonItems = {done};
    map->navigationItem().leftBarButtonItem.reset();
    map->navigationItem().hidesBackButton = true;
    navigationController()->updateNavigationBar();
    // Editing and navigating exclude each other; editRoutes stops the navigation in the same way.
    stopNavigation();
}

void RouteViewController::didPressCloseMapBarButtonItem()
{
    setEditing(false, true);
}

// Switches the table, the rows already on screen, the button and the listeners to the new state.
void RouteViewController::editRoutes()
{
    if (m_editing) {
        stopNavigation();
        // Selecting the expanded row a second time collapses it. An open row would make
        // commitDeleteForRowAtIndexPath refuse deletions.
        if (m_expandedCell)
            selectRow(*m_expandedCell);
    }
    if (m_routeTableView) {
        m_routeTableView->setEditing(m_editing);
        // Cells built later ask the table whether it is editing, but those already there have to
        // be told. The cast gives null for a row without such a cell, and that row is skipped.
        for (int row = 0; row < numberOfRowsInSection(m_routeTableView, 0); ++row)
            if (auto* cell = qobject_cast<RouteTableViewCell*>(m_routeTableView->cellForRowAtIndexPath({0, row})))
                cell->setEditingLayout(m_editing);
    }
    // While editing in place, the button's Done is the page's way back (Escape presses it).
    if (m_circleEditButton)
        m_circleEditButton->setProperty(ui::kStandsForBackProperty, m_editing);
    postEditMode(m_editing);
}

void RouteViewController::flipRoute()
{
    if (!m_route)
        return;
    // The points are reversed in a local list and then set as a whole, so A, B, C becomes C, B, A
    // in a single change to the route.
    NavigationPoints points = m_route->navPoints();
    std::reverse(points.begin(), points.end());
    m_route->setNavPoints(points);
    pointsEdited();
}

// The common end of reversing, moving and deleting points. Rows are reloaded as a whole because
// numbers, headings and distances depend on the neighbouring points: after a deletion the next
// row's leg starts elsewhere.
void RouteViewController::pointsEdited()
{
    saveModel();
    reloadRows();
    showRouteOnMap();
    setValues();
}

// Asks before deleting. The alert may outlive the page, so its action holds a guarded pointer, and
// if no controller can present the alert it is deleted here.
void RouteViewController::didPressDeleteButton()
{
    auto* alert = new TLVAlertController(localized("route_delete_alert_title"), std::nullopt,
                                         TLVAlertController::Style::Alert);
    QPointer<RouteViewController> self(this);
    alert->addAction({localized("route_button_delete"), AlertAction::Style::Destructive, [self] {
                          if (self)
                              self->deleteRoute();
                      }});
    alert->addAction({localized("cancel"), AlertAction::Style::Cancel, {}});
    ui::ViewController* top = TLVAlertManager::presentingViewController();
    if (!top || !top->presentViewController(alert, true))
        delete alert;
}

void RouteViewController::deleteRoute()
{
    if (!m_route)
        return;
    // The route being navigated goes through the usual stop first, so the model and the
    // panel let go of it.
    if (AppModel::getAppModel().navigationRoute.get() == m_route)
        NotificationManager::getInstance().notifyListeners(kNotificationRouteStopNavigation);
    // The removal is a pending change until saveModel writes it. Leaving the page comes last, when
    // nothing here needs the route any more.
    if (auto* store = CoreDataManager::getInstance().managedObjectContext())
        store->remove(m_route);
    saveModel();
    if (auto* stack = navigationController())
        stack->popViewControllerAnimated(true);
}

void RouteViewController::textFieldShouldReturn()
{
    // Giving up the focus ends the editing; the name itself is stored in textFieldDidEndEditing.
    if (m_routeNameField)
        m_routeNameField->clearFocus();
}

void RouteViewController::textFieldDidEndEditing()
{
    if (!m_routeNameField || !m_route)
        return;
    const QString text = m_routeNameField->text();
    // An empty text is not stored. showNameUnderlined then puts the route's present name back into
    // the field.
    if (!text.isEmpty())
        m_route->setRouteName(text);
    showNameUnderlined();
    saveModel();
}

// Shows the stored name. A changed text makes the field fit its face again through textChanged.
void RouteViewController::showNameUnderlined()
{
    if (!m_routeNameField)
        return;
    QFont font = m_routeNameField->font();
    font.setUnderline(true);
    m_routeNameField->setFont(font);
    m_routeNameField->setText(m_route ? m_route->routeName() : QString());
}

// Writes pending changes and does nothing when there are none, so it can be called freely, for
// instance after each end of a name edit. A failed save is logged and not reported to the caller.
void RouteViewController::saveModel()
{
    auto* store = CoreDataManager::getInstance().managedObjectContext();
    if (!store || !store->hasChanges())
        return;
    QString error;
    if (!store->save(&error))
        appLog("RouteViewController: couldn't save the route: " + error, kLogError);
}

// Table.

void RouteViewController::reloadRows()
{
    if (m_routeTableView)
        m_routeTableView->reloadData();
}

int RouteViewController::numberOfRowsInSection(ui::TableView*, int)
{
    // A page without a route has an empty table.
    return m_route ? static_cast<int>(m_route->navPoints().size()) : 0;
}

QWidget* RouteViewController::viewForHeaderInSection(ui::TableView*, int)
{
    auto* line = new QWidget;
    line->setObjectName("routeSeparator");
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, tlv_thinSeparatorColor());
    line->setPalette(colours);
    return line;
}

int RouteViewController::heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    // An empty m_expandedCell equals no row, so all rows then have the normal height.
    return m_expandedCell == path.row ? RouteTableViewCell::kExpandedHeight : RouteTableViewCell::kHeight;
}

// Builds a row with the leg that leads to its point. The figures are computed when the cell is
// built, so a change of the points needs a reload to show.
QWidget* RouteViewController::cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    auto* cell = new RouteTableViewCell;
    const NavigationPoints points = m_route ? m_route->navPoints() : NavigationPoints();
    // A row beyond the points gets a blank cell, since the table expects a widget back.
    if (path.row < 0 || path.row >= static_cast<int>(points.size()))
        return cell;
    const auto& point = points[static_cast<size_t>(path.row)];
    // The first leg starts at the boat's current location, later ones at the point before. With no
    // current location the first row shows dashes for heading and distance.
    const std::optional<platform::LocationFix> from =
        path.row == 0 ? LocationManager::getInstance().currentLocation() : locationOf(points[static_cast<size_t>(path.row) - 1]);
    cell->listNrLabel->setText(QString::number(path.row + 1));
    const QVariantMap texts = Utils::coordinateStrings(locationOf(point));
    cell->latitudeLabel->setText(coordinateText(texts, "latitude"));
    cell->longitudeLabel->setText(coordinateText(texts, "longitude"));
    cell->navPoint = point;
    cell->route = m_route;
    cell->delegate = this;
    cell->currentSection = path.section;
    if (from) {
        const platform::LocationFix to = point->getLocation();
        const double metres = Utils::distanceBetweenLocations({*from, to});
        // A nautical mile is 1852 metres, so a leg of 9260 metres reads 5.0nm. A heading of 7
        // degrees is padded to 007, and a negative whole-degree result is shown as 000.
        cell->distanceValue->setText(QLocale().toString(metres / 1852, 'f', 1) + "nm");
        // Three figures, as the instruments write a course; a leg of no length has none.
        cell->headingValue->setText(
            metres > 0 ? QString("%1°").arg(std::max(0, Utils::wholeDegrees(Utils::getAngleBetween(*from, to))), 3, 10,
                                             QChar('0'))
                       : QString("-"));
    } else {
        cell->distanceValue->setText("-");
        cell->headingValue->setText("-");
    }
    // This comes after navPoint and delegate are set, because an expanded row requests the
    // forecast for its point straight away.
    cell->showExpandedView(m_expandedCell == path.row);
    // A cell made during editing starts in the editing layout, so a reload does not bring back the
    // normal one.
    cell->setEditingLayout(m_routeTableView && m_routeTableView->isEditing());
    return cell;
}

// Keeps at most one row open. With row 2 open, selecting 4 closes 2 and opens 4, and selecting 4
// again closes it. The reload makes the table ask for heights and cells anew.
void RouteViewController::selectRow(int row)
{
    if (m_expandedCell == row)
        m_expandedCell.reset();
    else
        m_expandedCell = row;
    reloadRows();
    // Scrolling follows the reload, when the row has its new height. Row 4 is entry 5 of the
    // model.
    if (m_expandedCell && m_routeTableView)
        // The header is the table's first entry.
        m_routeTableView->scrollTo(m_routeTableView->model()->index(*m_expandedCell + 1, 0));
}

void RouteViewController::commitDeleteForRowAtIndexPath(ui::TableView*, const ui::IndexPath& path)
{
    // Nothing is deleted while a row is open: m_expandedCell is a row number, and after a deletion
    // above it the number would stand for a different point.
    if (!m_route || m_expandedCell)
        return;
    const NavigationPoints points = m_route->navPoints();
    if (path.row < 0 || path.row >= static_cast<int>(points.size()))
        return;
    m_route->removeNavPointsObject(points[static_cast<size_t>(path.row)]);
    pointsEdited();
}

void RouteViewController::moveRowAtIndexPath(ui::TableView*, const ui::IndexPath& from, const ui::IndexPath& to)
{
    if (!m_route)
        return;
    NavigationPoints points = m_route->navPoints();
    const int count = static_cast<int>(points.size());
    // Dropping a row on its own place changes nothing, so it ends here without a save.
    if (from.row < 0 || from.row >= count || to.row < 0 || to.row >= count || from.row == to.row)
        return;
    // The point is copied out before the erase. The target is its final position: moving row 0 to
    // 2 in A, B, C, D leaves B, C, D after the erase and gives B, C, A, D. The last row is valid
    // too, as it then equals the shortened size and the insert appends.
    const auto moved = points[static_cast<size_t>(from.row)];
    points.erase(points.begin() + from.row);
    points.insert(points.begin() + to.row, moved);
    m_route->setNavPoints(points);
    pointsEdited();
}

// Brings the selected point to the top of the table. It is reached from the delayed timer and from
// setNavPoint, and does nothing if the table, the route or the point is missing.
void RouteViewController::scrollToRect()
{
    if (!m_routeTableView || !m_route || !m_selectedNavPoint)
        return;
    const NavigationPoints points = m_route->navPoints();
    // The search compares pointers, so it finds this very point object and not another with the
    // same coordinates. A point that is not in the route leaves the table where it is.
    const auto found = std::find(points.begin(), points.end(), m_selectedNavPoint);
    if (found == points.end())
        return;
    const int row = static_cast<int>(found - points.begin());
    // The header takes entry 0, so the point at position 3 is entry 4.
    m_routeTableView->scrollTo(m_routeTableView->model()->index(row + 1, 0), QAbstractItemView::PositionAtTop);
}

} // namespace app
