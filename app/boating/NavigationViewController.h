// The panel over the map while the user navigates: a strip of pages, one per point of the
// navigated route (or one for a single target), each with the course to steer, how far the
// boat's course is off it and which way to turn; under them the arrival time and the distance
// left. On every fix it decides whether the current point is reached (100 m) or passed by
// (heading for the next point for more than 30 s), moves on, and ends at the last point.
#pragma once
#include "platform/notifications/NotificationCenter.h"
#include "store/Records.h"
#include "ui/PagedStripView.h"
#include "ui/ViewController.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <optional>

namespace app {

// One page of the strip.
class NavigationCollectionViewCell : public QWidget {
    Q_OBJECT
public:
    explicit NavigationCollectionViewCell(QWidget* parent = nullptr);
    ~NavigationCollectionViewCell() override;

    void setNavPoint(const std::shared_ptr<NavigationPointVO>& point, const std::shared_ptr<RouteVO>& route);
    void setNavigationLocation(const platform::LocationFix& location);
    // The course to the target from the current fix; nothing changes without a fix.
    void setLocationValues(const platform::LocationFix& target);
    void locationUpdated();
    void cellTapped();
    // +1 for the next button, -1 for the previous one, nothing for any other sender.
    void changePoint(QObject* sender);

    int index = 0;
    std::shared_ptr<NavigationPointVO> navPoint;
    std::shared_ptr<RouteVO> route;
    std::optional<platform::LocationFix> location;
    QPointer<ui::PagedStripView> collectionView;

    QPushButton* prevButton;
    QPushButton* nextButton;
    QLabel* indexLabel;
    QLabel* courseLabel;
    QLabel* courseDescriptionLabel;
    QLabel* offCourseLabel;
    QLabel* offCourseDescriptionLabel;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The captions' face shrunk until their texts fit their width.
    void fitCaptions();
};

// Steering figures of a fix toward a target: the bearing in whole degrees (0 .. 359), the
// deviation a (-180 .. 180) from the course (an unknown course counts as -1).
struct CourseToSteer {
    int bearing;
    int deviation;
};
CourseToSteer courseToSteer(const platform::LocationFix& fix, const platform::LocationFix& target);
// A difference of two directions folded into -180 .. 180 degrees.
double foldedDegrees(double difference);

class NavigationViewController : public ui::ViewController {
    Q_OBJECT
public:
    explicit NavigationViewController(QObject* parent = nullptr);
    ~NavigationViewController() override;

    void loadView() override;
    void viewDidLoad() override;

    void navigateTo(const platform::Notification& event);
    void setValues();
    void locationUpdated();
    void setNewPoint();
    void stopNavigationOnce();

    std::shared_ptr<RouteVO> route;
    std::shared_ptr<NavigationPointVO> currentPoint;
    unsigned currentIndex = 0;
    std::optional<platform::LocationFix> location;
    double lastTimeStamp = 0;                 // seconds since 1970 on the scheduler's clock
    double timeSpentHeadingToNextWaypoint = 0; // seconds
    bool stopPosted = false; // this navigation has posted its stop

    QPointer<ui::PagedStripView> collectionView;
    QPointer<QLabel> etaLabel, distanceLabel, etaValue, distanceValue;
    QPointer<QWidget> header;
    int headerHeight = 44;

    static constexpr double kArrivalMetres = 100;
    static constexpr double kPassBySeconds = 30;
    static constexpr double kOffBearingDegrees = 17;

private:
    int numberOfItems() const;
    QWidget* cellForItem(int index);
};

} // namespace app
