// The shipped settings' map in the window's example (as `make app` runs it): the chart tiles the
// project paints itself, found in the build folder beside the bundle whatever folder the program
// is started from, and a line on standard error naming the folder and the command when they are
// missing.
#include "AppRun.h"
#include "support/QtPrinters.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using apptest::AppRun;
using apptest::runApp;

struct Shares {
    double map = 0;   // not the engine's clear colour (black)
    double chart = 0; // the chart's land (warm) or water (blue)
};

// The shares of the pixels below the window example's alert (device rows 600 to 899, only the
// map there).
Shares shares(const QImage& image)
{
    int map = 0, chart = 0, all = 0;
    for (int y = 600; y < 900; ++y) {
        for (int x = 0; x < image.width(); ++x, ++all) {
            const QRgb p = image.pixel(x, y);
            map += qGray(p) > 12;
            chart += qGray(p) > 150 && (qRed(p) - qBlue(p) > 40 || qBlue(p) - qRed(p) > 20);
        }
    }
    return {double(map) / all, double(chart) / all};
}

TEST(ShippedTiles, TheShippedSettingsFindTheChartBesideTheBundleFromAnyFolder)
{
    struct Case {
        bool made;
        double leastMap, mostMap, leastChart;
        const char* what;
    };
    const Case cases[] = {
        {true, 0.95, 1.0, 0.85, "the chart fills the map"},
        {false, 0.0, 0.05, 0.0, "without the tiles the map is the clear colour, and the log says why"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An installation: the bundle and, beside it, the build folder the tiles are made in.
        QTemporaryDir installed, elsewhere, home;
        const QString bundle = installed.filePath("app/bundle");
        ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle));
        if (c.made) {
            // The example's view (Oslo at level 10) and a level either side.
            ASSERT_EQ(QProcess::execute(GRIDAL_CHART_TILES_PATH,
                                        {"--out", installed.filePath("build/chart-tiles"), "--world-levels", "none",
                                         "--area", "59.5/60.2/10.0/11.5", "--area-levels", "9-11", "--threads", "2"}),
                      0);
        }
        const AppRun run = runApp({"--headless", "--scale", "2", "--home", home.path(), "--bundle", bundle, "--script",
                                   apptest::example("window.txt")},
                                  QProcessEnvironment::systemEnvironment(), elsewhere.path());
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        const QImage screen(elsewhere.filePath("window.png"));
        ASSERT_EQ(screen.size(), QSize(640, 960));
        const Shares seen = shares(screen);
        EXPECT_GE(seen.map, c.leastMap);
        EXPECT_LE(seen.map, c.mostMap);
        EXPECT_GE(seen.chart, c.leastChart);
        const QString missing = "Map tiles folder " + installed.filePath("build/chart-tiles/chart") +
                                " is missing: make the tiles with `make tiles`";
        EXPECT_EQ(run.errors.contains(missing), !c.made) << run.errors;
    }
}

} // namespace
