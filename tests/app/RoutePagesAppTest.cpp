// gridal-app making a route from the route list: three points, the first moved to the end,
// navigation started; the stored file then holds the route first with its points in that
// order, and opening the new, empty route moved no camera.
#include "AppRun.h"
#include "support/QtPrinters.h"
#include "AppPlatform.h"
#include "store/CoreDataManager.h"

#include <cmath>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(RoutePagesApp, ARouteMadeFromTheListIsStoredInItsNewOrder)
{
    QTemporaryDir home;
    const apptest::AppRun run =
        apptest::runApp({"--headless", "--trace-engine", "--home", home.path(), "--script",
                         apptest::example("route-page.txt")},
                        QProcessEnvironment::systemEnvironment(), home.path());
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_TRUE(run.output.contains("routes added Route 1")) << run.output;
    EXPECT_TRUE(run.output.contains("navigation on rows 3: 1 59°12.000N")) << run.output;
    // The empty route's page asked the map to fit it: nothing to fit, so no camera move
    // between opening the page and its first point.
    const int opened = run.output.indexOf("routes 0"), firstPoint = run.output.indexOf("route-page ");
    ASSERT_GT(opened, 0);
    ASSERT_GT(firstPoint, opened);
    EXPECT_FALSE(run.output.mid(opened, firstPoint - opened).contains("setDisplayBoundingBox")) << run.output;

    // The store service of the next start reads the file.
    app::AppOptions options;
    options.home = home.path();
    options.bundle = GRIDAL_APP_BUNDLE_DIR;
    options.clock = platform::Scheduler::ClockMode::Manual;
    app::AppPlatform platform(options);
    app::CoreDataManager::resetInstance();
    const auto routes = app::CoreDataManager::getInstance().getAllRouteRecords();
    ASSERT_FALSE(routes.empty());
    EXPECT_EQ(routes.front()->routeName(), "Route 1");
    std::vector<double> latitudes;
    for (const auto& point : routes.front()->navPoints())
        latitudes.push_back(std::round(*point->latitude() * 10) / 10);
    EXPECT_EQ(latitudes, (std::vector<double>{59.2, 59.3, 59.1}));
    app::CoreDataManager::resetInstance();
}

} // namespace
