// One route on the map view and its editing in place: numbered point icons, the route line,
// split points between neighbours, the trash target and the fitting of the map to a route.
#include "map/MapViewController.h"

#include "AppPlatform.h"
#include "foundation/NotificationManager.h"
#include "foundation/TXLocalizedString.h"
#include "map/MercatorHelpers.h"
#include "store/CoreDataManager.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace app {

namespace {

constexpr char kNavPointGroup[] = "PoiTypeNavPoint";
constexpr char kSplitPointGroup[] = "PoiTypeSplitPoint";
constexpr int kRouteLine = 201;

QString navPointId(int number)
{
    return QString("kNavPointPrefix%1").arg(number);
}

QString splitPointId(int index)
{
    return QString("kSplitPointPrefix%1").arg(index);
}

Location locationOf(const NavigationPointVO& point)
{
    return point.getLocation();
}

int indexOf(const NavigationPoints& points, const std::shared_ptr<NavigationPointVO>& point)
{
    const auto found = std::find(points.begin(), points.end(), point);
    return found == points.end() ? -1 : static_cast<int>(found - points.begin());
}

QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

} // namespace

void MapViewController::addRoute(const std::shared_ptr<RouteVO>& route, int startIndex, const Location& leadingLocation)
{
    removeRoute();
    if (!route)
        return;
    std::vector<Location> locations;
    if (leadingLocation)
        locations.push_back(leadingLocation);
    const NavigationPoints points = route->navPoints();
    for (int k = std::max(startIndex, 0); k < static_cast<int>(points.size()); ++k) {
        addNavigationPOI(points[static_cast<size_t>(k)], k + 1);
        locations.push_back(locationOf(*points[static_cast<size_t>(k)]));
    }
    if (locations.size() > 1)
        addVector(kRouteLine, locations);
    if (m_mapMode == 1)
        addSplitPois();
}

void MapViewController::removeRoute()
{
    removePoisOfType(kNavPointGroup);
    removeVector(kRouteLine);
}

void MapViewController::changeRoute()
{
    removeVector(kRouteLine);
    std::vector<Location> locations;
    if (m_editingRoute)
        for (const auto& point : m_editingRoute->navPoints())
            locations.push_back(locationOf(*point));
    addVector(kRouteLine, locations);
}

void MapViewController::addNavigationPOI(const std::shared_ptr<NavigationPointVO>& point, int number)
{
    const platform::LocationFix fix = point ? point->getLocation() : platform::LocationFix{};
    addNavigationPOIAt({fix.latitude, fix.longitude}, number);
}

void MapViewController::addNavigationPOIAt(const Coordinate& coordinate, int number)
{
    addTextPoiToCoordinate(coordinate, kNavPointGroup, navPointId(number), {QString::number(number)},
                           {"hcenter,vcenter"}, {18});
}

void MapViewController::addSplitPois()
{
    removePoisOfType(kSplitPointGroup);
    if (!m_editingRoute)
        return;
    const NavigationPoints points = m_editingRoute->navPoints();
    for (size_t k = 1; k < points.size(); ++k) {
        const platform::LocationFix a = points[k - 1]->getLocation(), b = points[k]->getLocation();
        // The pins' second sprite: a split point is not mistaken for a route point.
        addPoiToCoordinate(mercatorMidpoint({a.latitude, a.longitude}, {b.latitude, b.longitude}), kSplitPointGroup,
                           splitPointId(static_cast<int>(k)), 1);
    }
    if (!points.empty())
        m_splitPoisAdded = true;
}

void MapViewController::setEditRoute(const std::shared_ptr<RouteVO>& route, bool on)
{
    if (m_editRouteLabel) {
        if (on)
            m_editRouteLabel->setText(localized("edit_route_map_hint"));
        m_editRouteLabel->setVisible(on);
    }
    m_mapMode = on ? 1 : 0;
    if (on) {
        if (m_responder)
            m_responder->setLocationMode(1);
        m_editingRoute = route;
        zoomToRoute(route, false);
    } else {
        removePoisOfType(kSplitPointGroup);
        m_splitPoisAdded = false;
        m_editingRoute.reset();
        m_currentNavPoint.reset();
    }
    addRoute(route, 0, std::nullopt);
}

void MapViewController::poiClicked(const QString& idText, const QString& group, float latitude, float longitude)
{
    if (m_mapMode != 1 || !m_editingRoute)
        return;
    const NavigationPoints points = m_editingRoute->navPoints();
    if (group == kNavPointGroup) {
        for (size_t k = 0; k < points.size(); ++k)
            if (navPointId(static_cast<int>(k) + 1) == idText)
                m_currentNavPoint = points[k];
    } else if (group == kSplitPointGroup) {
        for (size_t k = 0; k < points.size(); ++k) {
            if (splitPointId(static_cast<int>(k)) != idText)
                continue;
            auto inserted = m_editingRoute->addLatLon(latitude, longitude, static_cast<int>(k));
            // Saved like every other edit, so the new point outlives the session.
            saveModel();
            postRouteChanged();
            addRoute(m_editingRoute, 0, std::nullopt);
            m_currentNavPoint = inserted;
            break;
        }
    }
}

void MapViewController::mapClicked()
{
    if (!m_editingRoute || m_lastTapPoint.x() == -1 || m_lastTapPoint.y() == -1 || m_panned)
        return;
    const Location tapped = getPositionForScreenCoordinate(m_lastTapPoint);
    // No ground under the tap: nothing to append (a point at 0, 0 would be made up).
    if (!tapped)
        return;
    m_editingRoute->addLocation(tapped);
    saveModel();
    addRoute(m_editingRoute, 0, std::nullopt);
    postRouteChanged();
}

void MapViewController::showNavPointGarbage(bool show)
{
    if (m_editRouteLabel)
        m_editRouteLabel->setText(localized(show ? "trashText" : "edit_route_map_hint"));
    if (!show) {
        delete m_garbageView;
        return;
    }
    if (m_garbageView)
        return;
    AppPlatform& platform = AppPlatform::current();
    const QImage image = platform.bundle().image("garbage", contentScaleFactor());
    const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
    const double y = platform.device().idiom() == platform::Device::Idiom::Pad ? 30 : 95;
    m_garbageView = new QLabel(this);
    m_garbageView->setObjectName("garbage");
    // An image on the map: touches on it still reach the map.
    m_garbageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_garbageView->setPixmap(QPixmap::fromImage(image));
    m_garbageView->setGeometry(QRectF(width() / 2.0 - size.width() / 2, y, size.width(), size.height()).toRect());
    m_garbageView->show();
}

void MapViewController::zoomToRoute(const std::shared_ptr<RouteVO>& route, bool animated)
{
    if (m_responder)
        m_responder->setLocationMode(1);
    if (!route || route->navPoints().empty())
        return;
    const platform::LocationFix low = route->getMinLocation(), high = route->getMaxLocation();
    // Its longitudes the short way round: a route across the 180 degree meridian is framed across it.
    std::vector<double> longitudes;
    for (const auto& point : route->navPoints())
        longitudes.push_back(static_cast<float>(point->longitude().value_or(0)));
    const auto [west, east] = longitudeSpan(longitudes);
    const CoordinateBox box{{std::min(low.latitude, high.latitude), west}, {std::max(low.latitude, high.latitude), east}};
    auto spanOf = [](const CoordinateBox& b) { return longitudeWidth(b.southWest.longitude, b.northEast.longitude); };
    // In the map's clear area: the screen's panels over its foot (the instrument strip, a risen
    // navigation panel) and the buttons above them are no place for the route's pins.
    const QRectF target = QRectF(rect()).adjusted(22, 96, -22, -std::max(96, m_coveredFoot));
    // A route that fits the view at the zoom the user chose (one spot, or points a few metres
    // apart) comes to the middle at that zoom, rather than as close as the map goes, over a
    // screen of plain water. The view's width in degrees comes from the camera's own zoom (map
    // units, Web Mercator metres, per pixel).
    bool fits = low.latitude == high.latitude && west == east;
    if (!fits) {
        if (const std::optional<CameraPlace> place = cameraPlace()) {
            constexpr double kHalfWorld = 20037508.342789244;
            const double shown = place->zoom * width() * contentScaleFactor() * 180.0 / kHalfWorld;
            const CoordinateBox needed = mercatorRegionFittingRect(box, QSizeF(size()), target);
            fits = spanOf(needed) <= shown;
        }
    }
    if (fits) {
        setPosition((box.southWest.latitude + box.northEast.latitude) / 2,
                    std::remainder(west + spanOf(box) / 2, 360.0), 0, -1, animated ? 1000 : 0, false);
        return;
    }
    CoordinateBox fitted = mercatorRegionFittingRect(regionWithMinimumSpan(box), QSizeF(size()), target);
    // A route of one point, or of points a few metres apart, is framed no closer than the
    // chart's deepest level (256-pixel tiles): closer, the screen is one stretched pixel of sea.
    const double widest = 360.0 * width() * contentScaleFactor() / (256.0 * double(1 << kChartDeepestLevel));
    const double span = spanOf(fitted);
    if (span > 0 && span < widest)
        fitted = mercatorScaledRegion(fitted, float(widest / span), float(widest / span));
    setDisplayBoundingBox(static_cast<float>(fitted.southWest.longitude), static_cast<float>(fitted.northEast.longitude),
                          static_cast<float>(fitted.southWest.latitude), static_cast<float>(fitted.northEast.latitude),
                          animated ? 1000 : 0, animated);
}

void MapViewController::saveModel()
{
    CoreDataManager::getInstance().saveModel();
}

void MapViewController::postRouteChanged()
{
    NotificationManager::getInstance().notifyListeners(kNotificationRouteChanged);
}

void MapViewController::dragNavPoint(ui::PanGestureRecognizer& gesture)
{
    m_panned = true;
    const std::shared_ptr<NavigationPointVO> point = m_currentNavPoint;
    const QString id = navPointId(indexOf(m_editingRoute->navPoints(), point) + 1);
    if (const Location under = getPositionForScreenCoordinate(getWindowLocationFromGesture(&gesture))) {
        point->setLatitude(static_cast<float>(under->latitude));
        point->setLongitude(static_cast<float>(under->longitude));
        setPoiPosition(id, kNavPointGroup, under);
    }
    changeRoute();
    if (m_splitPoisAdded) {
        removePoisOfType(kSplitPointGroup);
        m_splitPoisAdded = false;
    }
    showNavPointGarbage(true);
    if (gesture.state() != ui::GestureState::Ended)
        return;
    if (m_garbageView && m_garbageView->geometry().contains(gesture.locationInView().toPoint())) {
        m_editingRoute->removeNavPointsObject(point);
        // Out of the route is out of the store: a point no route holds would stay for good.
        if (auto* store = point->store())
            store->remove(point);
    } else {
        setPoiPosition(id, kNavPointGroup, point->getLocation());
    }
    showNavPointGarbage(false);
    saveModel();
    m_currentNavPoint.reset();
    addRoute(m_editingRoute, 0, std::nullopt);
    postRouteChanged();
}

} // namespace app
