// gridal-app making a route from the route list: three points, the first moved to the end,
// navigation started; the stored file then holds the route first with its points in that
// order, and opening the new, empty route moved no camera.
#include "AppRun.h"
#include "support/QtPrinters.h"
#include "AppPlatform.h"
#include "store/CoreDataManager.h"

#include <cmath>
#include <vector>

#include <QFile>
#include <QRegularExpression>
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

struct Camera {
    double latitude = 0, longitude = 0, zoom = 0;
};

// The `camera` lines of a run, in order.
std::vector<Camera> cameras(const QString& output)
{
    std::vector<Camera> found;
    static const QRegularExpression line(" camera (\\S+) (\\S+) zoom (\\S+)\n");
    for (auto it = line.globalMatch(output); it.hasNext();) {
        const auto match = it.next();
        found.push_back({match.captured(1).toDouble(), match.captured(2).toDouble(), match.captured(3).toDouble()});
    }
    return found;
}

QString runScript(const QString& text)
{
    QTemporaryDir home;
    const QString file = home.filePath("script.txt");
    QFile script(file);
    if (!script.open(QIODevice::WriteOnly) || script.write(text.toUtf8()) < 0)
        return "no script";
    script.close();
    const apptest::AppRun run = apptest::runApp({"--headless", "--home", home.path(), "--script", file});
    return run.status == 0 ? run.output : "failed: " + run.output + run.errors;
}

// The map at level 12 and then pinched to a zoom between levels, as the user leaves it.
const QString kBetweenLevels = "clock +400\nposition 59.5 10.25 12\nidle\ncamera\n"
                               "input 4 400 300 400 300 1.4\ninput 7 0 0 0 0 0\nidle\ncamera\n";

// The second camera line is between levels: a whole level's zoom would hide a rounding.
void expectBetweenLevels(const std::vector<Camera>& seen)
{
    ASSERT_GE(seen.size(), 2u);
    ASSERT_GT(seen[1].zoom, 0);
    const double levels = std::log2(seen[0].zoom / seen[1].zoom);
    EXPECT_GT(std::abs(levels - std::round(levels)), 0.2) << seen[0].zoom << " " << seen[1].zoom;
}

// A route of one point, or of points a few metres apart, is shown in the middle at the user's
// zoom, not as close as the map goes; when its page closes the map looks where it did before,
// unless the user moved it meanwhile.
TEST(RoutePagesApp, AOnePointRouteKeepsTheZoomAndItsPageGivesTheViewBack)
{
    const struct {
        const char* name;
        const char* points;
        const char* meanwhile;
        bool givenBack;
    } cases[] = {{"untouched", "store point route 1 59.6 10.4\n", "", true},
                 {"two points 1.1 m apart", "store point route 1 59.6 10.39999\nstore point route 1 59.6 10.40001\n",
                  "", true},
                 {"dragged by the user", "store point route 1 59.6 10.4\n",
                  "mouse press 200 200\nmouse move 220 200\nmouse move 240 200\nmouse move 260 200\n"
                  "mouse release 260 200\nidle\n",
                  false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What the route page posts when it opens and when it goes.
        const QString output = runScript(kBetweenLevels + "store new route\n" + c.points +
                                         "route show 1 zoom\nclock +1500\nidle\ncamera\n" + c.meanwhile +
                                         "route hide\nidle\ncamera\n");
        const std::vector<Camera> seen = cameras(output);
        ASSERT_EQ(seen.size(), 4u) << output.toStdString();
        expectBetweenLevels(seen);
        const Camera before = seen[1], shown = seen[2], after = seen[3];
        EXPECT_NEAR(shown.latitude, 59.6, 1e-4);
        EXPECT_NEAR(shown.longitude, 10.4, 1e-4);
        EXPECT_NEAR(shown.zoom / before.zoom, 1, 1e-5);
        if (c.givenBack) {
            EXPECT_NEAR(after.latitude, before.latitude, 1e-6);
            EXPECT_NEAR(after.longitude, before.longitude, 1e-6);
            EXPECT_NEAR(after.zoom / before.zoom, 1, 1e-5);
        } else {
            EXPECT_GT(std::abs(after.longitude - before.longitude), 0.01) << "the drag is undone";
            EXPECT_NEAR(after.latitude, 59.6, 1e-3) << "the map is not where the user left it";
        }
    }
}

// A route is planned at the main map's exact zoom, not the whole level below it.
TEST(RoutePagesApp, ThePlanMapOpensAtTheMainMapsExactZoom)
{
    const QString output = runScript(kBetweenLevels + "routes\nroutes add\nclock +600\nidle\ncamera\n");
    const std::vector<Camera> seen = cameras(output);
    ASSERT_EQ(seen.size(), 3u) << output.toStdString();
    expectBetweenLevels(seen);
    EXPECT_TRUE(output.contains("routes added")) << output.toStdString();
    EXPECT_NEAR(seen[2].latitude, seen[1].latitude, 1e-6);
    EXPECT_NEAR(seen[2].longitude, seen[1].longitude, 1e-6);
    EXPECT_NEAR(seen[2].zoom / seen[1].zoom, 1, 1e-5);
}

} // namespace
