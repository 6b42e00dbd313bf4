// Navigation, logs and the GPS trace on the map view. Every position update rebuilds the
// navigated route's icons, line 201 and the whole trace line 202: cleared, then sent again.
#include "map/MapViewController.h"

#include "foundation/NotificationManager.h"
#include "location/LocationManager.h"
#include "store/Records.h"

namespace app {

namespace {

// Turns notifications into lines and icons on the map. A navigate post picks a route or a single
// target from the app model, and later position updates redraw whichever the model still holds,
// using the start index kept from that post. A shown log goes on the same line id as the navigated
// course, so the two replace each other there, while the trace has its own id and its own switch.
// The listeners must be registered before any of this runs.
constexpr int kRouteLine = 201;
constexpr int kTraceLine = 202;

// The integer value of a user information entry; 0 when it is absent.
int intValue(const platform::Notification& notification, const char* key)
{
    // Text that is no number also gives 0, so callers can't tell it or a missing entry from a real
    // 0.
    return notification.userInfo ? notification.userInfo->value(key).toInt() : 0;
}

Location devicePosition()
{
    return LocationManager::getInstance().currentLocation();
}

} // namespace

void MapViewController::navigateToMapPoi(const platform::Notification& notification)
{
    AppModel& model = AppModel::getAppModel();
    if (notification.object.typeId() == qMetaTypeId<platform::LocationFix>()) {
        // The model's target is the one navigated, whatever the post carried.
        if (const Location target = model.navigationLocation.get())
            navigateTo(*target);
        return;
    }
    const std::shared_ptr<RouteVO> route = model.navigationRoute.get();
    if (!route)
        return;
    m_currentStartIndex = intValue(notification, "index");
    // Leaves region framing: in mode 2 updateOfflineMap would go on writing the visible box into
    // the edited region.
    m_mapMode = 0;
    removeVector(kRouteLine);
    removePoisOfType("PoiTypeNavPoint");
    removePoisOfType("PoiTypeSplitPoint");
    const Location boat = devicePosition();
    addRoute(route, m_currentStartIndex, boat);
    // Only the presence of "first" counts, not its value.
    if (boat && notification.userInfo && notification.userInfo->contains("first") && m_responder)
        m_responder->setLocationMode(2);
}

void MapViewController::navigateTo(const platform::LocationFix& target)
{
    removeRoute();
    addNavigationPOIAt({target.latitude, target.longitude}, 1);
    // Without a position only the target's icon is placed; the line follows with the first update
    // that has one.
    if (const Location boat = devicePosition())
        addVector(kRouteLine, {boat, target});
}

void MapViewController::updateNavigation()
{
    // Comes before the position check, so the trace is refreshed even when there is no current
    // fix.
    addTrace();
    const Location boat = devicePosition();
    if (!boat)
        return;
    AppModel& model = AppModel::getAppModel();
    if (const std::shared_ptr<RouteVO> route = model.navigationRoute.get())
        addRoute(route, m_currentStartIndex, boat);
    else if (const Location target = model.navigationLocation.get())
        navigateTo(*target);
}

void MapViewController::showLog(const platform::Notification& notification)
{
    removeVector(kRouteLine);
    const auto log = notification.object.value<std::shared_ptr<LogVO>>();
    if (!log)
        return;
    const int endIndex = intValue(notification, "endIndex");
    std::vector<Location> locations;
    const NavigationPoints points = log->logPoints();
    for (std::size_t k = 0; k < points.size(); ++k) {
        locations.push_back(points[k]->getLocation());
        // Tested after the point is added, so the end is inclusive: endIndex 3 draws points 0 to
        // 3, and an index past the end draws the whole log.
        if (static_cast<int>(k) == endIndex)
            break;
    }
    addVector(kRouteLine, locations);
}

void MapViewController::addTrace()
{
    const LocationManager& source = LocationManager::getInstance();
    if (!source.traceOn()) {
        removeVector(kTraceLine);
        return;
    }
    const std::vector<platform::LocationFix>& trace = source.traceArray();
    if (trace.size() < 2)
        return;
    removeVector(kTraceLine);
    addFixes(kTraceLine, trace);
}

void MapViewController::listenForNavigationAndLongHold()
{
    // The callbacks capture the bare this pointer, so they must not be called once the view is
    // gone.
    auto& bus = NotificationManager::getInstance();
    bus.addListener(this, [this](const platform::Notification& n) { navigateToMapPoi(n); },
                    kNotificationRouteNavigateToMapPoint);
    bus.addListener(this, [this](const platform::Notification&) { updateNavigation(); }, kNotificationLocationUpdated);
    bus.addListener(this, [this](const platform::Notification& n) { showLog(n); }, kNotificationLogShowMap);
    bus.addListener(this, [this](const platform::Notification&) { addTrace(); }, kNotificationTraceSwitched);
    bus.addListener(this, [this](const platform::Notification& n) { longHoldNotification(n); }, kNotificationLongHold);
}

} // namespace app
