// The navigation panel and its pages.
#include "boating/NavigationViewController.h"

#include "AppPlatform.h"
#include "controls/Control.h"
#include "foundation/NotificationManager.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "look/Talvo.h"
#include "ui/Gestures.h"
#include "utils/Utils.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

// In capitals, but for the nautical mile, written "nm" on every screen.
QString upper(const QString& text)
{
    return Utils::upperCasedKeepingNauticalMiles(text);
}

// One decimal in the locale's own form.
QString nauticalMilesText(double miles)
{
    return QLocale().toString(miles, 'f', 1) + "nm";
}

double now()
{
    return AppPlatform::current().scheduler().now();
}

std::optional<platform::LocationFix> currentFix()
{
    return LocationManager::getInstance().currentLocation();
}

// Compares the pointers, not the coordinates: a different point object at the same place is not
// found and gives -1.
int positionOf(const NavigationPoints& points, const std::shared_ptr<NavigationPointVO>& point)
{
    const auto it = std::find(points.begin(), points.end(), point);
    return it == points.end() ? -1 : static_cast<int>(it - points.begin());
}

QLabel* label(QWidget* parent, const char* name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}

void setBadgeColor(QLabel* badge, const QColor& color)
{
    QPalette palette = badge->palette();
    palette.setColor(QPalette::Window, color);
    badge->setPalette(palette);
    // A plain label does not paint its Window colour; without this the badge would stay
    // uncoloured.
    badge->setAutoFillBackground(true);
}

// The panel's own view: the captions' header on top, the strip under it.
class PanelView : public QWidget {
public:
    // Keeps a reference to its controller and reads the header height from it at each layout, so a
    // changed height takes effect at the next layoutPanel call.
    PanelView(NavigationViewController& owner) : m_owner(owner) { setObjectName("navigationPanel"); }
    void layoutPanel()
    {
        // A panel lower than its header gives the header all the height and the strip 0, so the
        // strip's height cannot turn negative.
        const int h = std::min(m_owner.headerHeight, height());
        if (m_owner.header)
            m_owner.header->setGeometry(0, 0, width(), h);
        if (m_owner.collectionView)
            m_owner.collectionView->setGeometry(0, h, width(), height() - h);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        layoutPanel();
    }

private:
    NavigationViewController& m_owner;
};

} // namespace

// Brings a difference of two directions into -180 to 180. fmod keeps the sign, so one correction
// is enough: 2 - 359 = -357 becomes 3, and 540 becomes 180.
double foldedDegrees(double difference)
{
    double d = std::fmod(difference, 360.0);
    if (d > 180)
        d -= 360;
    else if (d < -180)
        d += 360;
    return d;
}

// Returns the bearing to the target and the turn towards it, negative to port and positive to
// starboard. Bearing 5 on course 350 gives -345, folded to 15 to starboard; bearing 350 on course
// 10 gives 340, folded to 20 to port.
CourseToSteer courseToSteer(const platform::LocationFix& fix, const platform::LocationFix& target)
{
    // Both rounded to whole degrees: a bearing of 89.996 on course 090 is on course, not 1 off.
    const int bearing = std::max(0, Utils::wholeDegrees(Utils::getAngleBetween(fix, target)));
    const int course = Utils::wholeDegrees(fix.course);
    int a = bearing - course;
    // In whole degrees this means more than 180: 181 becomes -179, while exactly 180 stays a turn
    // to starboard.
    if (a >= 181)
        a -= 360;
    if (a < -180)
        a += 360;
    return {bearing, a};
}

// The page.

NavigationCollectionViewCell::NavigationCollectionViewCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("navigationCell");
    prevButton = new QPushButton("<", this);
    prevButton->setObjectName("prevButton");
    nextButton = new QPushButton(">", this);
    nextButton->setObjectName("nextButton");
    indexLabel = label(this, "indexLabel");
    indexLabel->setAlignment(Qt::AlignCenter);
    indexLabel->setMinimumWidth(28);
    courseLabel = label(this, "courseLabel");
    courseDescriptionLabel = label(this, "courseDescriptionLabel");
    offCourseLabel = label(this, "offCourseLabel");
    offCourseDescriptionLabel = label(this, "offCourseDescriptionLabel");
    courseLabel->setFont(tlv_appBoldFontWithSize(24));
    offCourseLabel->setFont(tlv_appBoldFontWithSize(24));
    courseDescriptionLabel->setFont(tlv_appNormalFontWithSize(11));
    offCourseDescriptionLabel->setFont(tlv_appNormalFontWithSize(11));
    // Each row as tall as its face's line: the figures are not cut to their tops.
    for (QLabel* text : {courseLabel, offCourseLabel, courseDescriptionLabel, offCourseDescriptionLabel})
        text->setMinimumHeight(static_cast<int>(std::ceil(QFontMetricsF(text->font()).height())));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setVerticalSpacing(0);
    // The buttons and the number span both rows; between them stand two columns, each with a
    // caption over its figure.
    grid->addWidget(prevButton, 0, 0, 2, 1);
    grid->addWidget(indexLabel, 0, 1, 2, 1);
    grid->addWidget(courseDescriptionLabel, 0, 2);
    grid->addWidget(courseLabel, 1, 2);
    grid->addWidget(offCourseDescriptionLabel, 0, 3);
    grid->addWidget(offCourseLabel, 1, 3);
    grid->addWidget(nextButton, 0, 4, 2, 1);
    // The small captions take the room their column has, not their text's width: on a narrow
    // phone their face shrinks to fit rather than the text being cut.
    for (QLabel* caption : {courseDescriptionLabel, offCourseDescriptionLabel}) {
        caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        caption->setMinimumWidth(0);
    }
    // Equal stretch shares the spare width between the two text columns, which matters because the
    // captions no longer ask for any.
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 1);

    connect(prevButton, &QPushButton::clicked, this, [this] { changePoint(prevButton); });
    connect(nextButton, &QPushButton::clicked, this, [this] { changePoint(nextButton); });
    // Each cell follows the fixes by itself, so its figures change without the strip being
    // reloaded. The callback holds this cell, so the destructor has to remove it.
    NotificationManager::getInstance().addListener(
        this, [this](const platform::Notification&) { locationUpdated(); }, kNotificationLocationUpdated);
    // The recognizer can report several states; acting on Ended alone makes one tap count once.
    ui::addGestureRecognizer(this, std::make_unique<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
                                 if (g.state() == ui::GestureState::Ended)
                                     cellTapped();
                             }));
}

NavigationCollectionViewCell::~NavigationCollectionViewCell()
{
    NotificationManager::getInstance().removeListener(this, kNotificationLocationUpdated);
}

// Ties the cell to a route point and drops any plain location, so that locationUpdated has a
// single target to follow. A point that is not in the route is shown as index 0.
void NavigationCollectionViewCell::setNavPoint(const std::shared_ptr<NavigationPointVO>& point,
                                               const std::shared_ptr<RouteVO>& inRoute)
{
    navPoint = point;
    route = inRoute;
    location.reset();
    const NavigationPoints points = route ? route->navPoints() : NavigationPoints{};
    index = std::max(0, positionOf(points, point));
    // The first page has no way back and the last none forward: of 3 points, index 2 shows the
    // previous button alone.
    prevButton->setVisible(index > 0);
    nextButton->setVisible(index + 1 < static_cast<int>(points.size()));
    indexLabel->setText(QString::number(index + 1));
    // Comes after the index is set, because the caption written there contains index + 1.
    if (point)
        setLocationValues(point->getLocation());
}

// The counterpart of setNavPoint for a single target outside a route: no neighbours to go to, and
// a dot in place of the number. Clearing navPoint also changes what a tap does, see cellTapped.
void NavigationCollectionViewCell::setNavigationLocation(const platform::LocationFix& target)
{
    route.reset();
    navPoint.reset();
    index = 0;
    location = target;
    prevButton->hide();
    nextButton->hide();
    indexLabel->setText(QString(QChar(0x22C5)));
    setLocationValues(target);
}

void NavigationCollectionViewCell::setLocationValues(const platform::LocationFix& target)
{
    // Without a fix the labels keep their present texts; the next location notification tries
    // again.
    const auto fix = currentFix();
    if (!fix)
        return;
    const CourseToSteer steer = courseToSteer(*fix, target);
    const int a = steer.deviation;
    // The sign chooses the words, so the figure below is written without it. A bearing of 40 on
    // course 55 gives -15: turn to port, 15°, with a yellow badge.
    offCourseDescriptionLabel->setText(upper(localized(a < 0 ? "turnToPort" : a > 0 ? "turnToStarboard" : "holdCourse")));
    courseDescriptionLabel->setText(upper(QString("%1 %2").arg(localized("toWaypoint")).arg(index + 1)));
    courseLabel->setText(QString("%1°").arg(steer.bearing));
    offCourseLabel->setText(QString("%1°").arg(std::abs(a)));
    fitCaptions();
    // Green up to 10 degrees off, yellow from 11 to 25, red from 26.
    const int off = std::abs(a);
    setBadgeColor(indexLabel, off < 11   ? tlv_navigateToGreenColor()
                              : off < 26 ? tlv_navigateToYellowColor()
                                         : tlv_navigateToRedColor());
}

// Starts from the full 11 point font each time, not from the label's present one, so an earlier
// shrinking does not carry over into the next fit.
void NavigationCollectionViewCell::fitCaptions()
{
    for (QLabel* caption : {courseDescriptionLabel, offCourseDescriptionLabel})
        controls::fitLabelFont(caption, tlv_appNormalFontWithSize(11), 0.6);
}

void NavigationCollectionViewCell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The room for the captions depends on the cell's width, so they are fitted again after a
    // resize and not just when their text changes.
    fitCaptions();
}

void NavigationCollectionViewCell::locationUpdated()
{
    if (navPoint)
        setLocationValues(navPoint->getLocation());
    else if (location)
        setLocationValues(*location);
}

// A cell without a route point stands for a single target, and a tap on it ends the navigation. On
// a route the tap asks for the point to be shown in the list instead.
void NavigationCollectionViewCell::cellTapped()
{
    auto& bus = NotificationManager::getInstance();
    if (!navPoint)
        bus.notifyListeners(kNotificationRouteStopNavigation);
    else
        bus.notifyListeners(kNotificationRouteShowPointInList, QVariant::fromValue(route),
                            QVariantMap{{"navPoint", QVariant::fromValue(navPoint)}});
}

// Only scrolls the strip. The point steered for changes later, when the end of the animation calls
// setNewPoint.
void NavigationCollectionViewCell::changePoint(QObject* sender)
{
    const int step = sender == nextButton ? 1 : sender == prevButton ? -1 : 0;
    if (step != 0 && collectionView)
        collectionView->scrollToItem(index + step, true);
}

// The panel.

NavigationViewController::NavigationViewController(QObject* parent) : ui::ViewController(parent)
{
    // The notifications may come before the panel's view exists: navigateTo loads it on demand,
    // and setValues returns while it is not loaded.
    auto& bus = NotificationManager::getInstance();
    bus.addListener(this, [this](const platform::Notification& n) { navigateTo(n); }, kNotificationRouteNavigateTo);
    bus.addListener(this, [this](const platform::Notification&) { locationUpdated(); }, kNotificationLocationUpdated);
}

NavigationViewController::~NavigationViewController()
{
    auto& bus = NotificationManager::getInstance();
    bus.removeListener(this, kNotificationRouteNavigateTo);
    bus.removeListener(this, kNotificationLocationUpdated);
}

void NavigationViewController::loadView()
{
    auto* panel = new PanelView(*this);
    header = new QWidget(panel);
    header->setObjectName("navigationHeader");
    etaLabel = label(header, "etaLabel");
    etaValue = label(header, "etaValue");
    distanceLabel = label(header, "distanceLabel");
    distanceValue = label(header, "distanceValue");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 0, 8, 0);
    for (QLabel* l : {etaLabel.data(), etaValue.data(), distanceLabel.data(), distanceValue.data()})
        row->addWidget(l);
    collectionView = new ui::PagedStripView(panel);
    setView(panel);
}

void NavigationViewController::viewDidLoad()
{
    etaLabel->setText(upper(QString("%1:").arg(localized("eta"))));
    distanceLabel->setText(upper(QString("%1:").arg(localized("distance"))));
    if (!AppPlatform::current().device().isPhone())
        headerHeight = 52;
    collectionView->numberOfItems = [this] { return numberOfItems(); };
    collectionView->cellForItem = [this](int i) { return cellForItem(i); };
    // Both ways a scroll can end, by animation or by running out after a swipe, lead to
    // setNewPoint, so the page at rest becomes the current point either way.
    collectionView->didEndScrollingAnimation = [this] { setNewPoint(); };
    collectionView->didEndDecelerating = [this] { setNewPoint(); };
    // The header height may just have changed without any resize event, so the layout is run by
    // hand. The cast holds because loadView sets a PanelView.
    static_cast<PanelView*>(view())->layoutPanel();
}

// A route decides before a single location; with neither the strip is empty.
int NavigationViewController::numberOfItems() const
{
    if (route)
        return static_cast<int>(route->navPoints().size());
    return location ? 1 : 0;
}

QWidget* NavigationViewController::cellForItem(int index)
{
    auto* cell = new NavigationCollectionViewCell;
    cell->collectionView = collectionView;
    if (route) {
        const NavigationPoints points = route->navPoints();
        // An index outside the route gives a blank cell rather than reading past the points.
        if (index >= 0 && index < static_cast<int>(points.size()))
            cell->setNavPoint(points[static_cast<std::size_t>(index)], route);
    } else if (location) {
        cell->setNavigationLocation(*location);
    }
    return cell;
}

// Starts afresh from what the notification carries: a route with one of its points, a single
// location, or neither. The old target is cleared first, so a notification that fits neither form
// leaves nothing to steer for.
void NavigationViewController::navigateTo(const platform::Notification& event)
{
    loadViewIfNeeded();
    route.reset();
    currentPoint.reset();
    location.reset();
    // Without a new stamp the first fix would count the time since the previous navigation as
    // spent on this one.
    lastTimeStamp = now();
    timeSpentHeadingToNextWaypoint = 0;
    // Allows stopNavigationOnce to post again for the new navigation.
    stopPosted = false;
    auto& bus = NotificationManager::getInstance();

    // A QVariant of another type gives a null pointer here, and the code goes on to the location
    // case.
    const auto newRoute = event.object.value<std::shared_ptr<RouteVO>>();
    const auto point = event.userInfo ? event.userInfo->value("navPoint").value<std::shared_ptr<NavigationPointVO>>()
                                      : nullptr;
    // A point that is not in the route gives no page to start at: the panel stays idle.
    const int d = newRoute && point ? positionOf(newRoute->navPoints(), point) : -1;
    if (d >= 0) {
        route = newRoute;
        currentPoint = point;
        collectionView->reloadData();
        // The pages must be loaded before one can be scrolled to. The jump is not animated, so the
        // point is announced and stored here rather than left to setNewPoint.
        collectionView->scrollToItem(d, false);
        bus.notifyListeners(kNotificationRouteNavigateToMapPoint, {}, QVariantMap{{"index", d}, {"first", true}});
        currentIndex = static_cast<unsigned>(d);
        setValues();
        return;
    }
    // An exact type test, so an object that could merely be converted to a location is not taken
    // for one.
    if (event.object.typeId() == qMetaTypeId<platform::LocationFix>()) {
        location = event.object.value<platform::LocationFix>();
        collectionView->reloadData();
        bus.notifyListeners(kNotificationRouteNavigateToMapPoint, QVariant::fromValue(*location));
        return;
    }
    // With neither route nor location this empties the strip of the former target's pages.
    collectionView->reloadData();
}

void NavigationViewController::setValues()
{
    const auto fix = currentFix();
    if (!fix || !isViewLoaded())
        return;
    // Any negative speed becomes -1 m/s before the conversion, so the time estimate gets one value
    // for all of them.
    const auto knots = static_cast<float>(Utils::mpsToKnots(fix->speed < 0 ? -1.0 : fix->speed));
    QString eta, distance;
    if (route) {
        eta = route->etaDateWithSpeed(knots, *fix, currentPoint);
        distance = nauticalMilesText(route->totalDistanceFromPoint(currentPoint, *fix));
    } else if (location) {
        const double d = Utils::getDistanceFrom(*fix, *location);
        // Metres to nautical miles at 1852 each: 9260 m is shown as 5.0nm.
        eta = Utils::etaString(d / 1852, knots);
        distance = nauticalMilesText(d / 1852);
    }
    etaValue->setText(upper(eta));
    distanceValue->setText(upper(distance));
}

// Refreshes the figures, then decides whether the current point is done. It is when the boat comes
// within the arrival distance, or when it has headed for the following point long enough; the
// strip then moves on, or the navigation stops at the last point.
void NavigationViewController::locationUpdated()
{
    setValues();
    const auto fix = currentFix();
    if (fix && route && collectionView) {
        // Read anew at every fix, so the index is checked against the points as they are now.
        const NavigationPoints points = route->navPoints();
        if (currentIndex < points.size()) {
            const auto& p = points[currentIndex];
            const double dist = Utils::getDistanceFrom(*fix, p->getLocation());
            const bool hasNext = currentIndex + 1 < points.size();
            if (dist <= kArrivalMetres) {
                if (hasNext)
                    collectionView->scrollToItem(static_cast<int>(currentIndex) + 1, true);
                else
                    stopNavigationOnce();
            } else if (hasNext && fix->speed > 1) {
                // Reached above 1 m/s with a following point; at lower speeds a course says little
                // about where the boat is heading.
                const double course = fix->course;
                const double b1 = bearingToLocation(*fix, p->getLocation());
                const double b2 = bearingToLocation(*fix, points[currentIndex + 1]->getLocation());
                // The seconds since the last update are added while the boat points away from this
                // point and towards the next, and taken off otherwise, down to 0. With fixes 2 s
                // apart, two that fit and one that does not leave 2 s, so a short swerve does not
                // skip a point.
                const double elapsed = now() - lastTimeStamp;
                // Differences folded at north: steering 359 for a point at 2 is on course.
                if (std::fabs(foldedDegrees(b1 - course)) > kOffBearingDegrees &&
                    std::fabs(foldedDegrees(b2 - course)) < kOffBearingDegrees)
                    timeSpentHeadingToNextWaypoint += elapsed;
                else
                    timeSpentHeadingToNextWaypoint = std::max(0.0, timeSpentHeadingToNextWaypoint - elapsed);
                // The counter is not cleared here: setNewPoint does that when the scroll ends on
                // another point.
                if (timeSpentHeadingToNextWaypoint > kPassBySeconds)
                    collectionView->scrollToItem(static_cast<int>(currentIndex) + 1, true);
            } else {
                // Slow or on the last point, the count starts again from 0 instead of running
                // down.
                timeSpentHeadingToNextWaypoint = 0;
            }
        }
    } else if (fix && location && Utils::getDistanceFrom(*fix, *location) <= kArrivalMetres) {
        stopNavigationOnce();
    }
    // Stamped at every update, even without a fix or route, so the next elapsed time covers one
    // interval and not a longer gap.
    lastTimeStamp = now();
}

void NavigationViewController::stopNavigationOnce()
{
    // Fixes keep coming near the end until the listeners have stopped the navigation.
    if (stopPosted)
        return;
    // Set before the listeners run, so an update arriving during the notification does not post a
    // second stop.
    stopPosted = true;
    NotificationManager::getInstance().notifyListeners(kNotificationRouteStopNavigation);
}

// Makes the page the strip has come to rest on the current point, tells the map, and recomputes
// arrival time and distance from it.
void NavigationViewController::setNewPoint()
{
    if (!collectionView || !route)
        return;
    const int w = collectionView->width();
    // A strip without width shows no page to take.
    if (w <= 0)
        return;
    const NavigationPoints points = route->navPoints();
    // Whole pages scrolled past: an offset of 640 in a strip 320 wide is page 2, and a partial 500
    // still counts as page 1.
    const int i = static_cast<int>(collectionView->contentOffset() / w);
    if (i < 0 || i >= static_cast<int>(points.size()))
        return;
    NotificationManager::getInstance().notifyListeners(kNotificationRouteNavigateToMapPoint, {},
                                                       QVariantMap{{"index", i}});
    // Seconds counted while heading past one point say nothing about the next: kept, they
    // would pass it by at the next fix, however far ahead it lies.
    if (static_cast<unsigned>(i) != currentIndex)
        timeSpentHeadingToNextWaypoint = 0;
    // Point and index change together: setValues works from the one, locationUpdated from the
    // other.
    currentPoint = points[static_cast<std::size_t>(i)];
    currentIndex = static_cast<unsigned>(i);
    setValues();
}

} // namespace app
