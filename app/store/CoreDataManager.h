// The application's door to its stored records: creates routes, logs, offline regions and
// points with numbered default names, lists, saves and deletes them. Every change is saved at
// once. The store is "DataModel.sqlite" in the documents folder, opened on first use.
#pragma once
#include "store/Records.h"

#include <memory>
#include <optional>
#include <vector>

namespace app {

class CoreDataManager {
public:
    static CoreDataManager& getInstance();
    // Drops the singleton and closes its store (a new home, tests).
    static void resetInstance();

    // The open store; none while it cannot be opened (each call tries again).
    platform::store::Store* managedObjectContext();

    // NO, with "CoreDataManager: Error - couldn't save routeVO: <reason>" on the console, when
    // the store cannot be written; the changes stay to be written by the next save.
    bool saveModel();
    bool deleteObject(const std::shared_ptr<platform::store::Object>& record);

    // Each none when saving failed.
    std::shared_ptr<RouteVO> newRoute();
    std::shared_ptr<LogVO> newLog();
    std::shared_ptr<OfflineMapVO> newOfflineMap();
    std::shared_ptr<NavigationPointVO> newNavigationPoint();

    // Highest index first.
    std::vector<std::shared_ptr<RouteVO>> getAllRouteRecords();
    // In store order.
    std::vector<std::shared_ptr<LogVO>> getAllLogRecords();
    std::vector<std::shared_ptr<OfflineMapVO>> getAllOfflineMapRecords();
    // The records of one of the four entities; none for any other name or without a store.
    std::optional<std::vector<std::shared_ptr<platform::store::Object>>> getAllRecordsOfEntity(const QString& entity);

private:
    template <typename T>
    std::vector<std::shared_ptr<T>> all(const QString& entity);
    // The localised base text followed by the first number no record's name holds.
    QString defaultName(const char* baseKey, const QStringList& names);
    template <typename T>
    std::shared_ptr<T> insertAndSave(const QString& entity, const std::function<void(T&)>& fill);

    std::unique_ptr<platform::store::Store> m_store;
    QString m_openError;
};

} // namespace app
