// The stored records.
#include "store/Records.h"

#include "AppPlatform.h"
#include "store/CoreDataManager.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdint>

namespace app {

using platform::store::Type;

namespace {

NavigationPoints points(const platform::store::Object& owner, const char* relation)
{
    NavigationPoints list;
    for (const auto& object : owner.toMany(relation))
        if (auto point = std::dynamic_pointer_cast<NavigationPointVO>(object))
            list.push_back(std::move(point));
    return list;
}

std::shared_ptr<NavigationPointVO> newPoint(platform::store::Object& owner, const char* relation, float latitude,
                                            float longitude, int index)
{
    if (!owner.store() || owner.isDeleted())
        return nullptr;
    auto point = std::dynamic_pointer_cast<NavigationPointVO>(owner.store()->insert("NavigationPointVO"));
    if (!point)
        return nullptr;
    point->setLatitude(latitude);
    point->setLongitude(longitude);
    owner.insertChild(relation, point, index);
    return point;
}

platform::LocationFix locationAt(double latitude, double longitude)
{
    platform::LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    return fix;
}

} // namespace

std::optional<double> RecordBase::real(const char* name) const
{
    const QVariant v = value(name);
    return v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

std::optional<qint64> RecordBase::integer(const char* name) const
{
    const QVariant v = value(name);
    return v.isValid() ? std::optional<qint64>(v.toLongLong()) : std::nullopt;
}

QString RecordBase::text(const char* name) const
{
    return value(name).toString();
}

void NavigationPointVO::setLatitude(std::optional<double> value)
{
    set("latitude", value ? std::optional<double>(static_cast<float>(*value)) : std::nullopt);
}

void NavigationPointVO::setLongitude(std::optional<double> value)
{
    set("longitude", value ? std::optional<double>(static_cast<float>(*value)) : std::nullopt);
}

std::shared_ptr<RouteVO> NavigationPointVO::parentRoute() const
{
    return std::dynamic_pointer_cast<RouteVO>(toOne("parentRoute"));
}

std::shared_ptr<LogVO> NavigationPointVO::parentLog() const
{
    return std::dynamic_pointer_cast<LogVO>(toOne("parentLog"));
}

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

std::shared_ptr<NavigationPointVO> RouteVO::addLocation(const std::optional<platform::LocationFix>& location, int index)
{
    return addLatLon(location ? static_cast<float>(location->latitude) : 0.0f,
                     location ? static_cast<float>(location->longitude) : 0.0f, index);
}

std::shared_ptr<NavigationPointVO> RouteVO::addLatLon(float latitude, float longitude, int index)
{
    return newPoint(*this, "navPoints", latitude, longitude, index);
}

void RouteVO::removeNavPointsObject(const std::shared_ptr<NavigationPointVO>& point)
{
    removeChild("navPoints", point);
}

platform::LocationFix RouteVO::getMinLocation() const
{
    double latitude = 999, longitude = 999;
    for (const auto& point : navPoints()) {
        latitude = std::min(latitude, point->latitude().value_or(0));
        longitude = std::min(longitude, point->longitude().value_or(0));
    }
    return locationAt(latitude, longitude);
}

platform::LocationFix RouteVO::getMaxLocation() const
{
    double latitude = -999, longitude = -999;
    for (const auto& point : navPoints()) {
        latitude = std::max(latitude, point->latitude().value_or(0));
        longitude = std::max(longitude, point->longitude().value_or(0));
    }
    return locationAt(latitude, longitude);
}

NavigationPoints LogVO::logPoints() const
{
    return points(*this, "logPoints");
}

std::shared_ptr<NavigationPointVO> LogVO::addLocation(const std::optional<platform::LocationFix>& location)
{
    auto point = newPoint(*this, "logPoints", location ? static_cast<float>(location->latitude) : 0.0f,
                          location ? static_cast<float>(location->longitude) : 0.0f, -1);
    if (point && location)
        point->setTimestamp(location->timestamp);
    return point;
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
    for (const char byte : uriRepresentation().toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    const qint64 id = static_cast<qint64>(hash & 0x7fffffffffffffffull);
    set("mapId", std::optional<qint64>(id));
    return id;
}

void OfflineMapVO::newId()
{
    auto& defaults = AppPlatform::current().defaults();
    const QVariant counter = defaults.object("kOfflineMapIdCounter");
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

bool OfflineMapVO::isMapDownloaded() const
{
    const qint64 current = count("currentTileCount").value_or(0);
    return current >= 1 && current == count("totalTileCount").value_or(0);
}

bool OfflineMapVO::waitsForDownload() const
{
    const qint64 total = count("totalTileCount").value_or(0);
    return isOn().value_or(false) && (total == 0 || count("currentTileCount").value_or(0) < total);
}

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
          {"mapId", Type::Integer}},
         [] { return std::make_shared<OfflineMapVO>(); }},
    };
    // A route's or a log's points go with it.
    model.relations = {{"RouteVO", "navPoints", "NavigationPointVO", "parentRoute", true},
                       {"LogVO", "logPoints", "NavigationPointVO", "parentLog", true}};
    return model;
}

} // namespace app
