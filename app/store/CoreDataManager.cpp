// The stored records' manager.
#include "store/CoreDataManager.h"

#include "AppPlatform.h"
#include "foundation/AppModel.h"
#include "shell/AppDelegate.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "utils/Utils.h"

#include <algorithm>
#include <mutex>

namespace app {

namespace {

// Guards the creation and reset of the instance, not the work done through it.
std::mutex g_instanceMutex;
std::unique_ptr<CoreDataManager> g_instance;

// getAllRecordsOfEntity() refuses names outside this list, so a new entity has to be added here
// before it can be fetched.
const QStringList kEntities{"RouteVO", "NavigationPointVO", "LogVO", "OfflineMapVO"};

} // namespace

CoreDataManager& CoreDataManager::getInstance()
{
    const std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = std::make_unique<CoreDataManager>();
    return *g_instance;
}

// Destroys the manager and the store it opened itself; references from getInstance() are invalid
// afterwards, and the next call makes a new manager.
void CoreDataManager::resetInstance()
{
    const std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_instance.reset();
}

platform::store::Store* CoreDataManager::managedObjectContext()
{
    // The application delegate owns the store of a running application.
    if (AppDelegate* delegate = AppDelegate::current()) {
        platform::store::Store* store = delegate->managedObjectContext();
        // The delegate's error is copied along with its store, so saveModel() can report why there
        // is none.
        m_openError = delegate->storeError();
        return store;
    }
    // With no delegate the manager opens its own store on first use and keeps it. A failed open
    // leaves m_store null, so the next call tries again.
    if (!m_store && AppPlatform::exists()) {
        m_store = platform::store::Store::open(AppPlatform::current().files().documents() + "/DataModel.sqlite",
                                               dataModel(), &m_openError);
        if (m_store && !m_store->setAsideAs().isEmpty())
            consoleLine("CoreDataManager: the saved routes could not be read; the file was set aside as " +
                        m_store->setAsideAs() + " and an empty store was started",
                        kLogWarning);
    }
    return m_store.get();
}

// Saves the whole store, not one record, so other pending changes are written too. No store counts
// as a failure.
bool CoreDataManager::saveModel()
{
    QString error = m_openError;
    if (auto* store = managedObjectContext(); store && store->save(&error))
        return true;
    consoleLine("CoreDataManager: Error - couldn't save routeVO: " + error, kLogError);
    return false;
}

bool CoreDataManager::deleteObject(const std::shared_ptr<platform::store::Object>& record)
{
    // Without a store nothing is removed, and saveModel() then logs the error and returns false.
    if (auto* store = managedObjectContext())
        store->remove(record);
    return saveModel();
}

// Objects that are not of type T are skipped, and a missing store gives an empty list, so callers
// can't tell "no store" from "no records" here.
template <typename T>
std::vector<std::shared_ptr<T>> CoreDataManager::all(const QString& entity)
{
    std::vector<std::shared_ptr<T>> records;
    if (const auto objects = getAllRecordsOfEntity(entity))
        for (const auto& object : *objects)
            if (auto record = std::dynamic_pointer_cast<T>(object))
                records.push_back(std::move(record));
    return records;
}

std::optional<std::vector<std::shared_ptr<platform::store::Object>>> CoreDataManager::getAllRecordsOfEntity(
    const QString& entity)
{
    auto* store = managedObjectContext();
    // nullopt means no store or an unknown entity; a known entity goes on to the store's own
    // fetch.
    if (!store || !kEntities.contains(entity))
        return std::nullopt;
    return store->fetchAll(entity);
}

std::vector<std::shared_ptr<RouteVO>> CoreDataManager::getAllRouteRecords()
{
    auto routes = all<RouteVO>("RouteVO");
    std::stable_sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) {
        // Highest index first, which puts the newest route on top because newRoute() numbers
        // upwards. Routes without an index count as the lowest value and go last; the stable sort
        // keeps equal ones in fetched order.
        return a->index().value_or(LLONG_MIN) > b->index().value_or(LLONG_MIN);
    });
    return routes;
}

std::vector<std::shared_ptr<LogVO>> CoreDataManager::getAllLogRecords()
{
    return all<LogVO>("LogVO");
}

std::vector<std::shared_ptr<OfflineMapVO>> CoreDataManager::getAllOfflineMapRecords()
{
    return all<OfflineMapVO>("OfflineMapVO");
}

QString CoreDataManager::defaultName(const char* baseKey, const QStringList& names)
{
    const QString base = TXLocalizedString::getInstance().localizedStringForKey(baseKey);
    // The number follows the localised base after a space: a base of "Route" and the number 3 give
    // "Route 3".
    return QString("%1 %2").arg(base).arg(Utils::nextAvailableNumberOfString(base, names, 999));
}

// Inserts, fills and then saves, so the record's first save already has its values. Null comes
// back if there is no store, if the object is not a T, or if the save fails.
template <typename T>
std::shared_ptr<T> CoreDataManager::insertAndSave(const QString& entity, const std::function<void(T&)>& fill)
{
    auto* store = managedObjectContext();
    auto record = store ? std::dynamic_pointer_cast<T>(store->insert(entity)) : nullptr;
    if (record && fill)
        fill(*record);
    if (saveModel())
        return record;
    // The caller is told nothing was made: a later save must not write it after all.
    if (store && record)
        store->remove(record);
    return nullptr;
}

std::shared_ptr<RouteVO> CoreDataManager::newRoute()
{
    QStringList names;
    // Starting from 0 gives the first route index 1. Stored indexes 3, 7 and none give a highest
    // of 7, so the new route gets 8.
    qint64 highest = 0;
    for (const auto& route : all<RouteVO>("RouteVO")) {
        names << route->routeName();
        highest = std::max(highest, route->index().value_or(0));
    }
    const QString name = defaultName("newRouteName", names);
    // The name was chosen before the insert, so the new, still unnamed record is not among the
    // names compared.
    return insertAndSave<RouteVO>("RouteVO", [&](RouteVO& route) {
        route.setRouteName(name);
        route.setIndex(highest + 1);
    });
}

std::shared_ptr<LogVO> CoreDataManager::newLog()
{
    QStringList names;
    for (const auto& log : getAllLogRecords())
        names << log->logName();
    const QString name = defaultName("newLogName", names);
    return insertAndSave<LogVO>("LogVO", [&](LogVO& log) { log.setLogName(name); });
}

std::shared_ptr<OfflineMapVO> CoreDataManager::newOfflineMap()
{
    QStringList names;
    for (const auto& region : getAllOfflineMapRecords())
        names << region->name();
    const QString name = defaultName("newOfflineName", names);
    AppModel& model = AppModel::getAppModel();
    const Location topLeft = model.topLeftLocation.get();
    const Location bottomRight = model.bottomRightLocation.get();
    return insertAndSave<OfflineMapVO>("OfflineMapVO", [&](OfflineMapVO& region) {
        region.setName(name);
        // The top left corner supplies the northern and western limits, the bottom right one the
        // southern and eastern. A corner that isn't set leaves its two limits at 0.
        region.setBox("maxLatitude", topLeft ? topLeft->latitude : 0);
        region.setBox("minLongitude", topLeft ? topLeft->longitude : 0);
        region.setBox("minLatitude", bottomRight ? bottomRight->latitude : 0);
        region.setBox("maxLongitude", bottomRight ? bottomRight->longitude : 0);
        region.setCount("totalTileCount", 0);
        region.newId();
    });
}

std::shared_ptr<NavigationPointVO> CoreDataManager::newNavigationPoint()
{
    // No fill function is passed, so the point is saved just as the store creates it and the
    // caller sets its values afterwards.
    return insertAndSave<NavigationPointVO>("NavigationPointVO", nullptr);
}

} // namespace app
