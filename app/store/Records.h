// The stored records of the application: routes with their waypoints, recorded logs with
// their track points, and offline map regions. Each is an object of the object store with
// typed accessors over its optional fields; a field that holds nothing reads as none.
#pragma once
#include "platform/location/LocationManager.h"
#include "platform/store/ObjectStore.h"

#include <QDateTime>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace app {

class RouteVO;
class LogVO;

// A typed view of one optional field.
class RecordBase : public platform::store::Object {
protected:
    std::optional<double> real(const char* name) const;
    std::optional<qint64> integer(const char* name) const;
    QString text(const char* name) const; // null when empty
    void set(const char* name, const std::optional<double>& value) { setValue(name, value ? QVariant(*value) : QVariant()); }
    void set(const char* name, const std::optional<qint64>& value) { setValue(name, value ? QVariant(*value) : QVariant()); }
    void set(const char* name, const QString& value) { setValue(name, value.isNull() ? QVariant() : QVariant(value)); }
};

class NavigationPointVO : public RecordBase {
public:
    // Degrees, kept in full double precision.
    std::optional<double> latitude() const { return real("latitude"); }
    void setLatitude(std::optional<double> value);
    std::optional<double> longitude() const { return real("longitude"); }
    void setLongitude(std::optional<double> value);
    // Whole seconds since 1 January 2001 UTC of a recorded track point.
    std::optional<qint64> timestamp() const { return integer("timestamp"); }
    void setTimestamp(std::optional<qint64> value)
    {
        set("timestamp", value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt);
    }

    std::shared_ptr<RouteVO> parentRoute() const;
    std::shared_ptr<LogVO> parentLog() const;
    platform::LocationFix getLocation() const;
};

using NavigationPoints = std::vector<std::shared_ptr<NavigationPointVO>>;

class RouteVO : public RecordBase {
public:
    std::optional<qint64> index() const { return integer("index"); }
    void setIndex(std::optional<qint64> value) { set("index", value); }
    QString routeName() const { return text("routeName"); }
    void setRouteName(const QString& value) { set("routeName", value); }
    QString from() const { return text("from"); }
    void setFrom(const QString& value) { set("from", value); }
    QString to() const { return text("to"); }
    void setTo(const QString& value) { set("to", value); }

    NavigationPoints navPoints() const;
    // A new point of the store service (inserted and saved at once) with the location's
    // coordinates (0, 0 without one) at the end, or at `index` (the points from there on move
    // one place back; an index past the end appends). The points are replaced as a whole, so
    // observers see one change. None, the route unchanged, when the store cannot make a point.
    std::shared_ptr<NavigationPointVO> addLocation(const std::optional<platform::LocationFix>& location);
    std::shared_ptr<NavigationPointVO> addLocation(const std::optional<platform::LocationFix>& location, int index);
    // Degrees in full double precision (the store's column is a double): a point reads back
    // where it was put.
    std::shared_ptr<NavigationPointVO> addLatLon(double latitude, double longitude, int index);
    void addNavPointsObject(const std::shared_ptr<NavigationPointVO>& point);
    // A point that is not in the route changes nothing and tells no observer.
    void removeNavPointsObject(const std::shared_ptr<NavigationPointVO>& point);
    // The ordered points replaced as a whole (a new order of the same points, say); observers
    // see one replacement.
    void setNavPoints(const NavigationPoints& points) { replaceNavPoints(points); }

    // Who hears changes of the points: a replacement of the whole list, or a removal at an
    // index, each told before (`prior`) and after it happens.
    struct NavPointsChange {
        enum Kind { Replacement, Removal } kind;
        bool prior;
        int index; // removal: the position taken out; -1 for a replacement
    };
    using NavPointsObserver = std::function<void(const NavPointsChange&)>;
    int addNavPointsObserver(NavPointsObserver observer);
    void removeNavPointsObserver(int id);

    // The smallest latitude and longitude of the points (999, 999 without points), the largest
    // (0, 0 without points).
    platform::LocationFix getMinLocation() const;
    platform::LocationFix getMaxLocation() const;

    // Distances in nautical miles, in single precision over the stored coordinates.
    static float distanceToPoint(const NavigationPointVO& point, const platform::LocationFix& location);
    float totalDistance() const;
    float totalDistanceFromLocation(const platform::LocationFix& location) const;
    // From the location to the point and on through the later points; 0 for a point that is
    // not in the route.
    float totalDistanceFromPoint(const std::shared_ptr<NavigationPointVO>& point,
                                 const platform::LocationFix& location) const;
    // The sailing time of the whole route: "%dt %dmin", "%dd %dt %dmin" from a day; "-" when
    // the speed (knots) is not above 0.
    QString timeStringWithSpeed(float knots) const;
    // The arrival time text from the location through the point and the rest of the route.
    QString etaDateWithSpeed(float knots, const platform::LocationFix& location,
                             const std::shared_ptr<NavigationPointVO>& point) const;

private:
    void replaceNavPoints(const NavigationPoints& points);
    void tell(const NavPointsChange& change);

    std::map<int, NavPointsObserver> m_observers;
    int m_nextObserver = 1;
};

class LogVO : public RecordBase {
public:
    QString logName() const { return text("logName"); }
    void setLogName(const QString& value) { set("logName", value); }
    NavigationPoints logPoints() const;
    // A new track point at the end of the log, inserted into the log's store (written by the
    // next save), its time the fix's in whole seconds; none when the log is no longer in a store.
    std::shared_ptr<NavigationPointVO> addLocation(const std::optional<platform::LocationFix>& location);
    void addLogPointsObject(const std::shared_ptr<NavigationPointVO>& point);
    // The times of the first and last point; none without points.
    std::optional<QDateTime> startTime() const;
    std::optional<QDateTime> endTime() const;
};

class OfflineMapVO : public RecordBase {
public:
    std::optional<bool> isOn() const;
    void setIsOn(std::optional<bool> value) { setValue("isOn", value ? QVariant(*value) : QVariant()); }
    QString name() const { return text("name"); }
    void setName(const QString& value) { set("name", value); }
    // Float degrees; "" in the names of the integer fields below.
    std::optional<double> box(const char* field) const { return real(field); }
    void setBox(const char* field, std::optional<double> value);
    std::optional<qint64> count(const char* field) const { return integer(field); }
    void setCount(const char* field, std::optional<qint64> value) { set(field, value); }
    std::optional<qint64> mapId() const { return integer("mapId"); }

    // The region's permanent-cache id: `mapId`, or when it has none the hash of the record's
    // URI, which then becomes its `mapId` (not saved).
    qint64 getId();
    // The next id of the counter in the user defaults (1 at first). The counter moves on and
    // is written out before the store is saved, so a stop between the two never gives an id
    // twice.
    void newId();
    // The record's URI: "x-coredata://DataModel/OfflineMapVO/p<row>".
    QString uriRepresentation() const;
    // The preview picture: "<Documents>/p<row>.jpg".
    QString imagePath() const;
    // A failure is ignored.
    void removeImage() const;
    // At least one tile, and every tile expected.
    bool isMapDownloaded() const;
    // Switched on and not complete: waits for download.
    bool waitsForDownload() const;
    // Tiles the last download gave up, and the localisation key of why ("" when none failed).
    qint64 failedTileCount() const { return count("failedTileCount").value_or(0); }
    QString failureReason() const { return text("failureReason"); }
    void setFailure(qint64 failed, const QString& reasonKey);
};

// The platform's reference date, 1 January 2001 UTC, in seconds since 1970.
inline constexpr double kReferenceDate = 978307200.0;

// The entities and relations of "DataModel.sqlite".
platform::store::Model dataModel();

} // namespace app

// A route travels as the object of the route notifications.
Q_DECLARE_METATYPE(std::shared_ptr<app::RouteVO>)
// A region travels as the object of the offline notifications.
Q_DECLARE_METATYPE(std::shared_ptr<app::OfflineMapVO>)
Q_DECLARE_METATYPE(std::shared_ptr<app::NavigationPointVO>)
Q_DECLARE_METATYPE(std::shared_ptr<app::LogVO>)
