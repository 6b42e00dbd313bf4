// The stored records.
#include "store/Records.h"

#include "AppPlatform.h"
#include "foundation/TVLog.h"
#include "store/CoreDataManager.h"
#include "utils/Utils.h"

#include <QTimeZone>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>

namespace app {

using platform::store::Type;

namespace {

// Follows a to-many relation and keeps its order. An object that is not a NavigationPointVO is
// skipped, so callers may dereference every entry of the list without a null check.
NavigationPoints points(const platform::store::Object& owner, const char* relation)
{
    NavigationPoints list;
    for (const auto& object : owner.toMany(relation))
        if (auto point = std::dynamic_pointer_cast<NavigationPointVO>(object))
            list.push_back(std::move(point));
    return list;
}

platform::LocationFix locationAt(double latitude, double longitude)
{
    platform::LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    return fix;
}

} // namespace

// Keeps "nothing stored" apart from a stored 0: an invalid variant gives none, and a field holding
// 0 gives 0.0. Callers that don't care about the difference add their own value_or.
std::optional<double> RecordBase::real(const char* name) const
{
    const QVariant v = value(name);
    return v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

// Also reads the point's timestamp, whose column is Real. setTimestamp only puts whole numbers
// there, so turning the double back into an integer loses nothing.
std::optional<qint64> RecordBase::integer(const char* name) const
{
    const QVariant v = value(name);
    return v.isValid() ? std::optional<qint64>(v.toLongLong()) : std::nullopt;
}

// An empty field gives a null QString, and the QString overload of set() turns a null string back
// into an empty field, so a text copied from one record to another stays unset.
QString RecordBase::text(const char* name) const
{
    return value(name).toString();
}

void NavigationPointVO::setLatitude(std::optional<double> value)
{
    set("latitude", value);
}

void NavigationPointVO::setLongitude(std::optional<double> value)
{
    set("longitude", value);
}

// None for a point that belongs to a log or to nothing, as the cast of a null pointer is null.
std::shared_ptr<RouteVO> NavigationPointVO::parentRoute() const
{
    return std::dynamic_pointer_cast<RouteVO>(toOne("parentRoute"));
}

std::shared_ptr<LogVO> NavigationPointVO::parentLog() const
{
    return std::dynamic_pointer_cast<LogVO>(toOne("parentLog"));
}

// A missing coordinate counts as 0, so a point without any reads as 0, 0 and still takes part in
// distances.
platform::LocationFix NavigationPointVO::getLocation() const
{
    return locationAt(latitude().value_or(0), longitude().value_or(0));
}

NavigationPoints RouteVO::navPoints() const
{
    return points(*this, "navPoints");
}

std::shared_ptr<NavigationPointVO> RouteVO::addLocation(const std::optional<platform::LocationFix>& location)
{
    return addLocation(location, -1);
}

// Without a location the point is still made, at 0, 0; only addLatLon decides whether a point can
// be made at all.
std::shared_ptr<NavigationPointVO> RouteVO::addLocation(const std::optional<platform::LocationFix>& location, int index)
{
    return addLatLon(location ? location->latitude : 0.0, location ? location->longitude : 0.0, index);
}

std::shared_ptr<NavigationPointVO> RouteVO::addLatLon(double latitude, double longitude, int index)
{
    // A route outside a store, or already deleted, cannot take children, so this is checked before
    // a new point is made.
    if (!store() || isDeleted())
        return nullptr;
    auto point = CoreDataManager::getInstance().newNavigationPoint();
    // The point comes from the manager's current store, which need not be this route's, for
    // instance when the route was fetched before resetInstance(). Points are linked only within
    // one store.
    if (!point || point->store() != store()) {
        // Nothing to insert: the route keeps its points.
        appLog(QString("RouteVO: no new point for route \"%1\"").arg(routeName()), kLogError);
        return nullptr;
    }
    // Coordinates and parent link are set after the save newNavigationPoint() makes, and no save
    // is called from here on; the caller has to see to it.
    point->setLatitude(latitude);
    point->setLongitude(longitude);
    NavigationPoints points = navPoints();
    // Any index outside the list means the end. With 3 points, 1 inserts before the second, while
    // 3, 7 and -1 all give 3, the append position, so the insert below never goes past end().
    const auto at = index < 0 || static_cast<std::size_t>(index) > points.size() ? points.size()
                                                                                : static_cast<std::size_t>(index);
    points.insert(points.begin() + static_cast<std::ptrdiff_t>(at), point);
    replaceNavPoints(points);
    return point;
}

// Appends by way of a whole replacement, so observers are told of a Replacement and not of a
// single insertion. A null point changes nothing and tells no one.
void RouteVO::addNavPointsObject(const std::shared_ptr<NavigationPointVO>& point)
{
    if (!point)
        return;
    NavigationPoints points = navPoints();
    points.push_back(point);
    replaceNavPoints(points);
}

// The one path by which points are added or reordered. Observers hear the prior call while the old
// list still stands and the second call once the new one is complete; in between the route is
// partly or wholly empty. The first loop walks a copy from navPoints(), so taking children out
// does not disturb it.
void RouteVO::replaceNavPoints(const NavigationPoints& points)
{
    tell({NavPointsChange::Replacement, true, -1});
    // Clearing and refilling keeps each point's parent link; a point already in the list is
    // taken out first, so it ends where the new list puts it.
    for (const auto& old : navPoints())
        removeChild("navPoints", old);
    // Each point goes to the end (-1), so the stored order becomes the order of the given list.
    for (const auto& point : points)
        insertChild("navPoints", point, -1);
    tell({NavPointsChange::Replacement, false, -1});
}

void RouteVO::removeNavPointsObject(const std::shared_ptr<NavigationPointVO>& point)
{
    const NavigationPoints points = navPoints();
    const auto it = std::find(points.begin(), points.end(), point);
    if (!point || it == points.end())
        return;
    // Taken before the removal, since the point has no position afterwards. Both calls carry the
    // same index: removing the third of five points tells 2 before and 2 after.
    const int index = static_cast<int>(it - points.begin());
    tell({NavPointsChange::Removal, true, index});
    removeChild("navPoints", point);
    tell({NavPointsChange::Removal, false, index});
}

// Ids count up from 1 and are not used again after a removal, so an old id cannot remove a later
// observer.
int RouteVO::addNavPointsObserver(NavPointsObserver observer)
{
    const int id = m_nextObserver++;
    m_observers[id] = std::move(observer);
    return id;
}

void RouteVO::removeNavPointsObserver(int id)
{
    m_observers.erase(id);
}

// Calls go out in order of id over a copy of the table. An observer that is removed by another
// during the round is therefore still called in this round, and one added during it first hears
// the next change.
void RouteVO::tell(const NavPointsChange& change)
{
    const auto observers = m_observers; // an observer may remove itself
    for (const auto& [id, observer] : observers)
        observer(change);
}

// Latitude and longitude are searched separately, so the corner need not be a point of the route:
// (10, 50) and (20, 40) give (10, 40). The start value of 999 lies above every real coordinate, so
// the first point always replaces it.
platform::LocationFix RouteVO::getMinLocation() const
{
    float latitude = 999, longitude = 999;
    for (const auto& point : navPoints()) {
        const auto lat = static_cast<float>(point->latitude().value_or(0));
        const auto lon = static_cast<float>(point->longitude().value_or(0));
        if (lat < latitude)
            latitude = lat;
        if (lon < longitude)
            longitude = lon;
    }
    return locationAt(latitude, longitude);
}

// The opposite corner, found the same way: (10, 50) and (20, 40) give (20, 50). The empty route is
// answered first, or the infinite start values would be returned.
platform::LocationFix RouteVO::getMaxLocation() const
{
    const NavigationPoints points = navPoints();
    if (points.empty())
        return locationAt(0, 0);
    // From the first point, so routes wholly south or west of 0 get their own corner.
    float latitude = -std::numeric_limits<float>::infinity(), longitude = latitude;
    for (const auto& point : points) {
        const auto lat = static_cast<float>(point->latitude().value_or(0));
        const auto lon = static_cast<float>(point->longitude().value_or(0));
        if (lat > latitude)
            latitude = lat;
        if (lon > longitude)
            longitude = lon;
    }
    return locationAt(latitude, longitude);
}

// Utils measures in metres and a nautical mile is 1852 of them, so 3704 m gives 2.
float RouteVO::distanceToPoint(const NavigationPointVO& point, const platform::LocationFix& location)
{
    return static_cast<float>(Utils::getDistanceFrom(location, point.getLocation())) / 1852.0f;
}

float RouteVO::totalDistance() const
{
    const NavigationPoints points = navPoints();
    float metres = 0;
    // Adds the leg that ends at each point, starting with the second. A route of no points or one
    // has no leg and gives 0.
    for (std::size_t i = 1; i < points.size(); ++i)
        metres += static_cast<float>(Utils::getDistanceFrom(points[i - 1]->getLocation(), points[i]->getLocation()));
    return metres / 1852.0f;
}

// The leg from the location to the first point plus the whole route. The check for an empty route
// protects front(), which has no meaning on an empty list.
float RouteVO::totalDistanceFromLocation(const platform::LocationFix& location) const
{
    const NavigationPoints points = navPoints();
    if (points.empty())
        return totalDistance();
    return totalDistance() + distanceToPoint(*points.front(), location);
}

float RouteVO::totalDistanceFromPoint(const std::shared_ptr<NavigationPointVO>& point,
                                      const platform::LocationFix& location) const
{
    // The path begins at the location, and the loop adds the given point and all after it. When
    // the point is not found, `from` is the end and the path keeps a single place, which has no
    // length.
    std::vector<platform::LocationFix> path{location};
    const NavigationPoints points = navPoints();
    const auto from = std::find(points.begin(), points.end(), point);
    for (auto it = from; it != points.end(); ++it)
        path.push_back((*it)->getLocation());
    return static_cast<float>(Utils::distanceBetweenLocations(path) / 1852.0);
}

QString RouteVO::timeStringWithSpeed(float knots) const
{
    // A speed of 0 or below has no sailing time.
    if (!(knots > 0))
        return "-";
    // Nautical miles divided by knots are hours: 30 miles at 4 knots are 7.5 hours, 27000 seconds,
    // shown as "7h 30min".
    const float hours = totalDistance() / knots;
    const float exact = hours * 60 * 60;
    // Converting a float that does not fit an int32 is undefined, so an endless or too long time
    // is turned away before the cast below.
    if (!std::isfinite(exact) || exact >= 2147483647.0f)
        return "-";
    const auto seconds = static_cast<std::int32_t>(exact);
    // Each remainder feeds the next unit and leftover seconds are dropped. 100000 seconds are 1
    // day with 13600 left, then 3 hours with 2800 left, then 46 minutes: "1d 3h 46min".
    const int days = seconds / 86400, hour = seconds % 86400 / 3600, minutes = seconds % 86400 % 3600 / 60;
    if (days != 0)
        return QString::asprintf("%dd %dh %dmin", days, hour, minutes);
    return QString::asprintf("%dh %dmin", hour, minutes);
}

QString RouteVO::etaDateWithSpeed(float knots, const platform::LocationFix& location,
                                  const std::shared_ptr<NavigationPointVO>& point) const
{
    return Utils::etaString(totalDistanceFromPoint(point, location), knots);
}

NavigationPoints LogVO::logPoints() const
{
    return points(*this, "logPoints");
}

// Unlike RouteVO::addLatLon this inserts straight into the log's own store, without
// newNavigationPoint() and its save, and appends without rebuilding the list.
std::shared_ptr<NavigationPointVO> LogVO::addLocation(const std::optional<platform::LocationFix>& location)
{
    if (!store() || isDeleted())
        return nullptr;
    auto point = std::dynamic_pointer_cast<NavigationPointVO>(store()->insert("NavigationPointVO"));
    if (!point)
        return nullptr;
    point->setLatitude(location ? location->latitude : 0.0);
    point->setLongitude(location ? location->longitude : 0.0);
    if (location) {
        // From seconds since 1970 to whole seconds since 2001, the fraction cut off: 978307260.9
        // gives 60.
        const double seconds = std::trunc(location->timestamp - kReferenceDate);
        // A time outside the int32 range, or one that is not a number, fails this test. The point
        // is then kept with its position but without a time.
        if (seconds >= std::numeric_limits<std::int32_t>::min() && seconds <= std::numeric_limits<std::int32_t>::max())
            point->setTimestamp(static_cast<qint64>(seconds));
    }
    addLogPointsObject(point);
    return point;
}

void LogVO::addLogPointsObject(const std::shared_ptr<NavigationPointVO>& point)
{
    if (point)
        insertChild("logPoints", point, -1);
}

namespace {

// The reverse of the conversion in LogVO::addLocation: a stored 60 becomes 00:01:00 on 1 January
// 2001 UTC.
std::optional<QDateTime> pointTime(const std::shared_ptr<NavigationPointVO>& point)
{
    const auto seconds = point->timestamp();
    if (!seconds)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(kReferenceDate) + *seconds, QTimeZone::utc());
}

} // namespace

// Looks at the first point only; when that one has no time the result is none, even if later
// points have one. endTime() does the same with the last.
std::optional<QDateTime> LogVO::startTime() const
{
    const NavigationPoints points = logPoints();
    return points.empty() ? std::nullopt : pointTime(points.front());
}

std::optional<QDateTime> LogVO::endTime() const
{
    const NavigationPoints points = logPoints();
    return points.empty() ? std::nullopt : pointTime(points.back());
}

std::optional<bool> OfflineMapVO::isOn() const
{
    const QVariant v = value("isOn");
    return v.isValid() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

void OfflineMapVO::setBox(const char* field, std::optional<double> value)
{
    set(field, value ? std::optional<double>(static_cast<float>(*value)) : std::nullopt);
}

qint64 OfflineMapVO::getId()
{
    if (const auto id = mapId())
        return *id;
    // FNV-1a of the URI: the same on every run.
    std::uint64_t hash = 14695981039346656037ull;
    // The byte is mixed in before the multiplication, as FNV-1a demands, and goes through unsigned
    // char so that one above 127 is not sign-extended. Changing these steps or the URI's form
    // would give other ids for records that have none stored yet.
    for (const char byte : uriRepresentation().toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    // Clears the top bit, so the id is not negative as a signed number.
    const qint64 id = static_cast<qint64>(hash & 0x7fffffffffffffffull);
    set("mapId", std::optional<qint64>(id));
    return id;
}

void OfflineMapVO::newId()
{
    auto& defaults = AppPlatform::current().defaults();
    const QVariant counter = defaults.object("kOfflineMapIdCounter");
    // Without a counter the first region gets 1 and the counter is set to 2, which the next region
    // gets.
    const qint64 id = counter.isValid() ? counter.toLongLong() : 1;
    set("mapId", std::optional<qint64>(id));
    // The defaults file is rewritten by every change: the counter is on disk before the save.
    defaults.setObject("kOfflineMapIdCounter", QVariant(id + 1));
    CoreDataManager::getInstance().saveModel();
}

QString OfflineMapVO::uriRepresentation() const
{
    return QString("x-coredata://DataModel/%1/p%2").arg(entityName()).arg(id());
}

QString OfflineMapVO::imagePath() const
{
    return QDir(AppPlatform::current().files().documents()).filePath(uriRepresentation().section('/', -1) + ".jpg");
}

void OfflineMapVO::removeImage() const
{
    QFile::remove(imagePath());
}

// Asking for at least one tile keeps a region whose counts are both still 0 or unset from passing
// as complete.
bool OfflineMapVO::isMapDownloaded() const
{
    const qint64 current = count("currentTileCount").value_or(0);
    return current >= 1 && current == count("totalTileCount").value_or(0);
}

// Count and reason are set or cleared together: with 0 failures both fields are emptied, so the
// reason of an earlier download does not linger.
void OfflineMapVO::setFailure(qint64 failed, const QString& reasonKey)
{
    setCount("failedTileCount", failed > 0 ? std::optional<qint64>(failed) : std::nullopt);
    set("failureReason", failed > 0 ? reasonKey : QString());
}

// A total of 0 means that no tile count is known yet, so a region just switched on waits too. With
// a total of 10, 4 tiles wait and 10 do not; a region whose switch was never set counts as off.
bool OfflineMapVO::waitsForDownload() const
{
    const qint64 total = count("totalTileCount").value_or(0);
    return isOn().value_or(false) && (total == 0 || count("currentTileCount").value_or(0) < total);
}

// The field and relation names here must match the strings the accessors use, as no compiler
// checks them. Each entity's factory makes its own record class, on which the dynamic casts in
// this code rely.
platform::store::Model dataModel()
{
    platform::store::Model model;
    model.version = 1;
    model.entities = {
        {"RouteVO",
         {{"index", Type::Integer}, {"routeName", Type::Text}, {"from", Type::Text}, {"to", Type::Text}},
         [] { return std::make_shared<RouteVO>(); }},
        {"NavigationPointVO",
         {{"latitude", Type::Real}, {"longitude", Type::Real}, {"timestamp", Type::Real}},
         [] { return std::make_shared<NavigationPointVO>(); }},
        {"LogVO", {{"logName", Type::Text}}, [] { return std::make_shared<LogVO>(); }},
        {"OfflineMapVO",
         {{"isOn", Type::Boolean},
          {"minLatitude", Type::Real},
          {"minLongitude", Type::Real},
          {"maxLatitude", Type::Real},
          {"maxLongitude", Type::Real},
          {"minZoom", Type::Integer},
          {"maxZoom", Type::Integer},
          {"name", Type::Text},
          {"estimatedTileCount", Type::Integer},
          {"totalTileCount", Type::Integer},
          {"currentTileCount", Type::Integer},
          {"totalSize", Type::Integer},
          {"queueIndex", Type::Integer},
          {"mapId", Type::Integer},
          // The tiles given up in the last download, and the key of the words saying why.
          {"failedTileCount", Type::Integer},
          {"failureReason", Type::Text}},
         [] { return std::make_shared<OfflineMapVO>(); }},
    };
    // A route's or a log's points go with it.
    model.relations = {{"RouteVO", "navPoints", "NavigationPointVO", "parentRoute", true},
                       {"LogVO", "logPoints", "NavigationPointVO", "parentLog", true}};
    return model;
}

} // namespace app
