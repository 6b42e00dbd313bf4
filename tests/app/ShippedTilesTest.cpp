// The shipped settings' map in the window's example (as `make app` runs it): the world tiles the
// project cuts itself, read from the folder the run command cuts them into (build/world-tiles
// under the folder the program runs in).
#include "AppRun.h"
#include "support/QtPrinters.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using apptest::AppRun;
using apptest::runApp;

// The share of the pixels below the window example's alert (device rows 600 to 899, only the
// map there) that are not the engine's clear colour (black).
double mapShare(const QImage& image)
{
    int map = 0, all = 0;
    for (int y = 600; y < 900; ++y)
        for (int x = 0; x < image.width(); ++x, ++all)
            map += qGray(image.pixel(x, y)) > 12;
    return double(map) / all;
}

TEST(ShippedTiles, TheShippedSettingsShowTheWorldTilesCutByTheRunCommand)
{
    struct Case {
        bool cut;
        double least, most;
        const char* what;
    };
    const Case cases[] = {
        {true, 0.95, 1.0, "the tiles fill the map"},
        {false, 0.0, 0.05, "without the tiles the map is the clear colour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder, home;
        if (c.cut) {
            ASSERT_EQ(QProcess::execute(GRIDAL_WORLD_TILES_PATH, {"--image", "/usr/share/xplanet/images/earth.jpg",
                                                                  "--out", folder.filePath("build/world-tiles"),
                                                                  "--levels", "3"}),
                      0);
        }
        const AppRun run =
            runApp({"--headless", "--scale", "2", "--home", home.path(), "--script", apptest::example("window.txt")},
                   QProcessEnvironment::systemEnvironment(), folder.path());
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        const QImage screen(folder.filePath("window.png"));
        ASSERT_EQ(screen.size(), QSize(640, 960));
        const double share = mapShare(screen);
        EXPECT_GE(share, c.least);
        EXPECT_LE(share, c.most);
    }
}

} // namespace
