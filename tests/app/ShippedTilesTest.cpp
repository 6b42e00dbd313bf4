// The shipped settings' map: the world tiles the project cuts itself, read from the folder the
// run command cuts them into (build/world-tiles under the folder the program runs in).
#include "AppRun.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using apptest::AppRun;
using apptest::runApp;

// The permissions guide answered (it covers the map), the map drawn once it has loaded.
const char* const kScript = R"(clock +330
tap warning.nextButton
clock +300
tap location.nextButton
location status 4
clock +300
tap notifications.nextButton
push-answer granted
clock +300
idle
screenshot map.png
)";

// The share of the picture's pixels that are not the engine's clear colour (black).
double mapShare(const QImage& image)
{
    int map = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            map += qGray(image.pixel(x, y)) > 12;
    return double(map) / (image.width() * image.height());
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
        QFile script(folder.filePath("map.txt"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(kScript);
        script.close();

        const AppRun run =
            runApp({"--headless", "--scale", "2", "--home", home.path(), "--script", script.fileName()},
                   QProcessEnvironment::systemEnvironment(), folder.path());
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        const QImage screen(folder.filePath("map.png"));
        ASSERT_EQ(screen.size(), QSize(640, 960));
        const double share = mapShare(screen);
        EXPECT_GE(share, c.least);
        EXPECT_LE(share, c.most);
    }
}

} // namespace
