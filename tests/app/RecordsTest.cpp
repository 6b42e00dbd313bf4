// The stored records: default names and route indexes, lists, points in order, the save that
// fails, entity names that are not ours, and regions with their ids.
#include "AppFixture.h"
#include "foundation/AppModel.h"
#include "store/CoreDataManager.h"
#include "support/QtPrinters.h"

#include <sqlite3.h>

namespace {

using apptest::AppFixture;

// Each test makes records through the CoreDataManager singleton, then calls reopen() to drop that
// manager and read the same store file with a new one, so the checks cover what was written and
// not just what was in memory. SetUp and TearDown drop the manager as well, so no test starts on
// another's store. routeNames() and coordinates() flatten records into plain lists that compare in
// one expectation.
class Records : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The base texts of the expected default names: "Route" gives "Route 1", "Area" gives
        // "Area 1".
        apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                           "\"newRouteName\" = \"Route\";\n\"newLogName\" = \"Log\";\n\"newOfflineName\" = \"Area\";\n");
        app::CoreDataManager::resetInstance();
    }
    void TearDown() override
    {
        // The manager goes while the fixture beneath it is still up. The two corners live in the
        // AppModel singleton and would otherwise carry over into the next test's regions.
        app::CoreDataManager::resetInstance();
        app::AppModel::getAppModel().topLeftLocation.set(std::nullopt);
        app::AppModel::getAppModel().bottomRightLocation.set(std::nullopt);
        AppFixture::TearDown();
    }
    app::CoreDataManager& manager() { return app::CoreDataManager::getInstance(); }
    // A new start of the application: the store is read again from its file.
    void reopen()
    {
        // Records held from before belong to the dropped manager, so tests fetch them again after
        // this call.
        app::CoreDataManager::resetInstance();
        start();
    }
    // Each route as name/index, such as "Route 2/4", in the manager's own order; a route without
    // an index shows -1.
    QStringList routeNames()
    {
        QStringList names;
        for (const auto& route : manager().getAllRouteRecords())
            names << QString("%1/%2").arg(route->routeName()).arg(route->index().value_or(-1));
        return names;
    }
};

// Both coordinates are dereferenced, so every point must have them set; a point added without a
// location passes, as it holds 0, 0.
std::vector<std::pair<float, float>> coordinates(const app::NavigationPoints& points)
{
    std::vector<std::pair<float, float>> list;
    for (const auto& point : points)
        list.emplace_back(static_cast<float>(*point->latitude()), static_cast<float>(*point->longitude()));
    return list;
}

TEST_F(Records, DefaultNamesTakeTheFirstFreeNumberAndIndexesTheHighestPlusOne)
{
    auto first = manager().newRoute();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->routeName(), "Route 1");
    EXPECT_EQ(first->index(), 1);

    auto second = manager().newRoute();
    auto third = manager().newRoute();
    // Names 1 and 3 are left, with indexes 1 and 3 (2 was deleted): the next is "Route 2",
    // index 4 (one above the highest, not the count).
    manager().deleteObject(second);
    auto fourth = manager().newRoute();
    EXPECT_EQ(fourth->routeName(), "Route 2");
    EXPECT_EQ(fourth->index(), 4);
    // A route renamed without the base text holds no number any more.
    first->setRouteName("Harbour tour");
    manager().saveModel();
    // The names now hold 2 and 3, so 1 is free again, while the index still climbs to 5, one above
    // the fourth route's 4.
    EXPECT_EQ(manager().newRoute()->routeName(), "Route 1");
    // Newest first, across a new start.
    reopen();
    EXPECT_EQ(routeNames(), QStringList({"Route 1/5", "Route 2/4", "Route 3/3", "Harbour tour/1"}));

    // Logs count apart from routes: four routes are stored, yet the first log is number 1.
    EXPECT_EQ(manager().newLog()->logName(), "Log 1");
    EXPECT_EQ(manager().newLog()->logName(), "Log 2");
    EXPECT_TRUE(manager().newNavigationPoint());
}

TEST_F(Records, RoutePointsKeepTheirOrderAcrossANewStart)
{
    auto route = manager().newRoute();
    platform::LocationFix fix;
    fix.latitude = 59.5;
    fix.longitude = 10.25;
    route->addLocation(fix);                        // [A]
    route->addLatLon(60, 11, 0);                    // [B A]
    auto middle = route->addLocation(std::nullopt, 1); // [B 0 A]: no location gives 0, 0
    route->addLatLon(61, 12, 99);                   // [B 0 A C]: past the end appends
    EXPECT_EQ(middle->parentRoute(), route);
    route->removeNavPointsObject(middle);           // [B A C]
    auto stranger = manager().newRoute()->addLatLon(1, 1, 0);
    route->removeNavPointsObject(stranger);         // not in the route: nothing changes
    ASSERT_TRUE(manager().saveModel());
    reopen();

    const auto routes = manager().getAllRouteRecords();
    ASSERT_EQ(routes.size(), 2u);
    // Newest first: the stranger's route was made second and comes at 0, so the route under test
    // is at 1.
    const auto& saved = routes[1];
    using P = std::pair<float, float>;
    EXPECT_EQ(coordinates(saved->navPoints()), (std::vector<P>{{60, 11}, {59.5f, 10.25f}, {61, 12}}));
    // Taken from latitudes 60, 59.5, 61 and longitudes 11, 10.25, 12; the removed point at 0, 0
    // would have pulled both minimums to 0.
    EXPECT_EQ(saved->getMinLocation().latitude, 59.5f);
    EXPECT_EQ(saved->getMinLocation().longitude, 10.25f);
    EXPECT_EQ(saved->getMaxLocation().latitude, 61);
    EXPECT_EQ(saved->getMaxLocation().longitude, 12);
    EXPECT_EQ(saved->navPoints()[0]->getLocation().latitude, 60);
    EXPECT_EQ(coordinates(routes[0]->navPoints()), (std::vector<P>{{1, 1}}));
    // A route without points.
    const auto empty = manager().newRoute()->getMinLocation();
    // No real latitude or longitude reaches 999, so an empty route can't be mistaken for a place.
    EXPECT_EQ(empty.latitude, 999);
    EXPECT_EQ(empty.longitude, 999);
}

TEST_F(Records, AFailedSaveIsReportedAndItsRecordIsNeverWritten)
{
    ASSERT_TRUE(manager().newRoute());
    // Without a busy timeout SQLite reports the lock at once instead of waiting for it to clear.
    manager().managedObjectContext()->setBusyTimeout(0);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(home.filePath("Documents/DataModel.sqlite").toUtf8().constData(), &other), SQLITE_OK);
    // A second connection holds the exclusive lock, so the save inside newRoute() can't write.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    console.clear();
    EXPECT_FALSE(manager().newRoute());
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console[0].startsWith("CoreDataManager: Error - couldn't save routeVO: ")) << console[0].toStdString();
    // The lock must go before newLog() below, whose own save has to succeed.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // The route reported as not made stays unmade: neither listed nor written by the next save.
    EXPECT_EQ(routeNames(), QStringList({"Route 1/1"}));
    // This save would also write the refused route if it were still pending in the context.
    ASSERT_TRUE(manager().newLog());
    reopen();
    EXPECT_EQ(routeNames(), QStringList({"Route 1/1"}));
}

TEST_F(Records, NamesTypedByUsersRoundTripAndOnlyTheFourEntitiesAreFetched)
{
    // The quotes and the semicolon would end or break a statement that had the name pasted into
    // its text.
    const QString name = "Bob's \"best\" '; DROP TABLE RouteVO; --";
    manager().newRoute()->setRouteName(name);
    ASSERT_TRUE(manager().saveModel());
    reopen();
    EXPECT_EQ(manager().getAllRouteRecords().at(0)->routeName(), name);
    // Only a route is stored, so for the other three an empty result still has to count as an
    // answer.
    for (const char* entity : {"RouteVO", "LogVO", "NavigationPointVO", "OfflineMapVO"})
        EXPECT_TRUE(manager().getAllRecordsOfEntity(entity)) << entity;
    // Names must match exactly: trailing SQL, SQLite's own schema table, another letter case and
    // an empty name are all refused.
    for (const char* entity : {"RouteVO; DROP TABLE RouteVO", "sqlite_master", "routevo", ""})
        EXPECT_FALSE(manager().getAllRecordsOfEntity(entity)) << entity;
}

TEST_F(Records, NewRegionsTakeTheVisibleBoxAndIdsThatAreNeverReused)
{
    platform::LocationFix topLeft, bottomRight;
    topLeft.latitude = 60.5;
    topLeft.longitude = 10.1;
    bottomRight.latitude = 59.25;
    bottomRight.longitude = 11.75;
    app::AppModel::getAppModel().topLeftLocation.set(topLeft);
    app::AppModel::getAppModel().bottomRightLocation.set(bottomRight);
    auto first = manager().newOfflineMap();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), "Area 1");
    EXPECT_EQ(first->box("maxLatitude"), 60.5);
    // 10.1 has no exact binary form and comes back rounded to float; 60.5, 59.25 and 11.75 are
    // exact and compare directly.
    EXPECT_EQ(first->box("minLongitude"), static_cast<float>(10.1));
    EXPECT_EQ(first->box("minLatitude"), 59.25);
    EXPECT_EQ(first->box("maxLongitude"), 11.75);
    EXPECT_EQ(first->count("totalTileCount"), 0);
    EXPECT_EQ(first->mapId(), 1);
    manager().deleteObject(first);
    app::AppModel::getAppModel().topLeftLocation.set(std::nullopt);
    reopen();
    auto second = manager().newOfflineMap();
    // The name's number is free again after the delete, but the id moves on to 2 although no
    // region was left to count from, even across the new start.
    EXPECT_EQ(second->name(), "Area 1");
    EXPECT_EQ(second->mapId(), 2);
    EXPECT_EQ(second->box("maxLatitude"), 0); // no corner
    EXPECT_EQ(manager().getAllOfflineMapRecords().size(), 1u);
}

} // namespace
