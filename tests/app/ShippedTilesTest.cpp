// The shipped settings' map in the window's example (as `make app` runs it): the chart painted on
// demand from the shoreline file found in the build folder beside the bundle whatever folder the
// program is started from, kept in the user's cache folder, and a line on standard error naming
// the file and the command when it is missing. (Each case is a suite of its own, so each runs
// beside the others and keeps within its time limit on a busy machine.)
#include "AppRun.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using apptest::AppRun;
using apptest::runApp;

// A script in `folder`: the window example's start (the permissions guide answered), then `rest`.
QString scriptAfterTheGuide(const QString& folder, const char* name, const QByteArray& rest)
{
    QFile window(apptest::example("window.txt"));
    if (!window.open(QIODevice::ReadOnly))
        return QString();
    QByteArray text;
    for (const QByteArray& line : window.readAll().split('\n')) {
        if (line.startsWith("# North"))
            break;
        text += line + '\n';
    }
    QFile script(QDir(folder).filePath(name));
    if (!script.open(QIODevice::WriteOnly) || script.write(text + rest) < 0)
        return QString();
    return script.fileName();
}

struct Shares {
    double map = 0;   // not the engine's clear colour (black)
    double chart = 0; // the chart's land (warm) or water (blue)
};

// The shares of the pixels below the window example's alert (device rows 600 to 899, only the
// map there), less those of the map's notice (`notice`, device pixels) when it shows.
Shares shares(const QImage& image, const QRect& notice = QRect())
{
    int map = 0, chart = 0, all = 0;
    for (int y = 600; y < 900; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (notice.contains(x, y))
                continue;
            ++all;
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
            // The shoreline of the example's view (Oslo at level 10); no tile painted before.
            ASSERT_EQ(QProcess::execute(GRIDAL_CHART_TILES_PATH, {"--write-shore", installed.filePath("build/chart-data/shoreline.bin"),
                                                                  "--area", "59.5/60.2/10.0/11.5"}),
                      0);
        }
        const AppRun run = runApp({"--headless", "--scale", "2", "--home", home.path(), "--bundle", bundle, "--script",
                                   apptest::example("window.txt")},
                                  QProcessEnvironment::systemEnvironment(), elsewhere.path());
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        const QImage screen(elsewhere.filePath("window.png"));
        ASSERT_EQ(screen.size(), QSize(640, 960));
        // The map's notice (its frame in the map's points, the map at the window's corner).
        const QRegularExpressionMatch notice =
            QRegularExpression(R"(name=map\.noDataLabel frame=\((\d+),(\d+),(\d+),(\d+)\) alpha=1 hidden=no)").match(run.output);
        const QRect noticeRect = notice.hasMatch() ? QRect(notice.captured(1).toInt() * 2, notice.captured(2).toInt() * 2,
                                                           notice.captured(3).toInt() * 2, notice.captured(4).toInt() * 2)
                                                   : QRect();
        const Shares seen = shares(screen, noticeRect);
        EXPECT_GE(seen.map, c.leastMap);
        EXPECT_LE(seen.map, c.mostMap);
        EXPECT_GE(seen.chart, c.leastChart);
        const QString missing = "Chart tiles cannot be painted: cannot read the shoreline file " +
                                installed.filePath("build/chart-data/shoreline.bin");
        EXPECT_EQ(run.errors.contains(missing), !c.made) << run.errors;
        EXPECT_TRUE(run.errors.contains("make it with `make app`") || c.made) << run.errors;
        // The map says so too, over what it can show.
        const bool said = run.output.contains(
            QRegularExpression(R"(name=map\.noDataLabel .*hidden=no text="The chart's shoreline file cannot be read")"));
        EXPECT_EQ(said, !c.made) << run.output;
        // What was painted is kept in the user's cache folder.
        const bool kept = QFile::exists(home.filePath("Library/Caches/chart-tiles/chart/10/542/297.png"));
        EXPECT_EQ(kept, c.made);
    }
}

// A tile pixel's centre in longitude and latitude, from the spherical Mercator's own inverse.
void pixelToLonLat(int level, int tileX, int tileY, double px, double py, double& lon, double& lat)
{
    const double pi = 3.14159265358979323846, world = 256.0 * std::pow(2.0, level);
    const double x = (tileX * 256.0 + px) / world, y = (tileY * 256.0 + py) / world;
    lon = x * 360.0 - 180.0;
    lat = std::atan(std::sinh(pi * (1.0 - 2.0 * y))) * 180.0 / pi;
}

TEST(ShippedTilesOnDemand, AHarbourNeverVisitedIsChartedOnDemandAsGmtHasIt)
{
    // The Stockholm archipelago at level 13 on a fresh home, with nothing painted before: the
    // map's tiles are painted on demand and each sampled pixel of them agrees with GMT's
    // full-resolution point-in-land test.
    QTemporaryDir installed, elsewhere, home;
    const QString bundle = installed.filePath("app/bundle");
    ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle));
    ASSERT_EQ(QProcess::execute(GRIDAL_CHART_TILES_PATH, {"--write-shore", installed.filePath("build/chart-data/shoreline.bin"),
                                                          "--area", "59.0/59.7/18.0/19.2"}),
              0);
    // The example's start, then the archipelago.
    const QString script = scriptAfterTheGuide(elsewhere.path(), "stockholm.txt",
                                               "position 59.35 18.6 13\nmaptype 1\nidle\nscreenshot stockholm.png\n");
    ASSERT_FALSE(script.isEmpty());
    const AppRun run = runApp({"--headless", "--scale", "1", "--size", "1280x800", "--home", home.path(), "--bundle", bundle, "--script",
                               script},
                              QProcessEnvironment::systemEnvironment(), elsewhere.path());
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const QImage screen(elsewhere.filePath("stockholm.png"));
    ASSERT_FALSE(screen.isNull());

    // Every painted level-13 tile, sampled on a grid.
    QByteArray points;
    std::vector<bool> land;
    QDirIterator tiles(home.filePath("Library/Caches/chart-tiles/chart/13"), {"*.png"}, QDir::Files,
                       QDirIterator::Subdirectories);
    int count = 0;
    while (tiles.hasNext()) {
        const QString path = tiles.next();
        const QImage tile(path);
        ASSERT_EQ(tile.size(), QSize(256, 256)) << path.toStdString();
        ++count;
        const int x = QFileInfo(QFileInfo(path).path()).fileName().toInt(), y = QFileInfo(path).baseName().toInt();
        for (int py = 8; py < 256; py += 16) {
            for (int px = 8; px < 256; px += 16) {
                const QRgb p = tile.pixel(px, py);
                double lon, lat;
                pixelToLonLat(13, x, y, px + 0.5, py + 0.5, lon, lat);
                points += QByteArray::number(lon, 'f', 9) + ' ' + QByteArray::number(lat, 'f', 9) + ' ' +
                          QByteArray::number(qulonglong(land.size())) + '\n';
                land.push_back(qRed(p) > qBlue(p)); // warm land, blue water; the dark ink counts as water
            }
        }
    }
    ASSERT_GE(count, 12) << "the map at 1280x800 shows at least 12 level-13 tiles";
    QTemporaryDir scratch;
    QProcess select;
    select.setWorkingDirectory(scratch.path());
    select.start("gmt", {"select", "-Rd", "-Df", "-Ns/k"});
    ASSERT_TRUE(select.waitForStarted());
    select.write(points);
    select.closeWriteChannel();
    ASSERT_TRUE(select.waitForFinished(120000));
    std::vector<bool> dry(land.size(), false);
    for (const QByteArray& line : select.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 3 && fields[2].toULongLong() < dry.size())
            dry[fields[2].toULongLong()] = true;
    }
    int agree = 0, dryCount = 0;
    for (size_t i = 0; i < land.size(); ++i) {
        agree += land[i] == dry[i];
        dryCount += dry[i];
    }
    EXPECT_GE(double(agree) / land.size(), 0.95) << agree << " of " << land.size();
    // Both grounds are there: an archipelago, not open sea or inland.
    EXPECT_GT(dryCount, int(land.size() / 10));
    EXPECT_LT(dryCount, int(land.size() * 9 / 10));
}

} // namespace

namespace {

TEST(ShippedTilesAerial, BeyondTheAerialPictureTheMapSaysSoAndHybridKeepsItsLines)
{
    // The aerial picture has levels 0-3 beside the bundle; Gothenburg at level 3, then at 13.
    QTemporaryDir installed, elsewhere, home;
    const QString bundle = installed.filePath("app/bundle");
    ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle));
    for (int level = 0; level <= 3; ++level)
        ASSERT_TRUE(QDir().mkpath(installed.filePath(QString("build/world-tiles/%1/0").arg(level))));
    ASSERT_EQ(QProcess::execute(GRIDAL_CHART_TILES_PATH, {"--write-shore", installed.filePath("build/chart-data/shoreline.bin"),
                                                          "--area", "57.5/57.9/11.6/12.3"}),
              0);
    const QString script = scriptAfterTheGuide(elsewhere.path(), "aerial.txt",
                                               "position 57.70 11.95 3\nmaptype 2\nidle\ndump\n"
                                               "position 57.70 11.95 13\nidle\ndump\n"
                                               "maptype 4\nidle\ndump\nscreenshot hybrid.png\n"
                                               "maptype 1\nidle\ndump\n");
    ASSERT_FALSE(script.isEmpty());
    const AppRun run = runApp({"--headless", "--scale", "1", "--size", "1280x800", "--home", home.path(), "--bundle", bundle,
                               "--script", script},
                              QProcessEnvironment::systemEnvironment(), elsewhere.path());
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    // Each dump's notice: shown over aerial and hybrid at 13, hidden on the chart; at level 3 the
    // picture's folders are empty here, so the map says its tiles fail rather than that it has none.
    QStringList notices;
    int dumps = 0;
    for (const QString& line : run.output.split('\n')) {
        if (line.contains(" dump Window name=window")) // a dump's first line
            ++dumps;
        if (line.contains("name=map.noDataLabel"))
            notices << QString("%1:%2").arg(dumps).arg(line.contains("hidden=yes") ? "hidden"
                                                       : line.contains("text=\"No aerial pictures at this scale\"")
                                                           ? "shown"
                                                       : line.contains("text=\"The map's tiles could not be loaded")
                                                           ? "tiles failed"
                                                           : "other");
    }
    EXPECT_EQ(notices, QStringList({"1:tiles failed", "2:shown", "3:shown", "4:hidden"})) << run.output;

    // Over the hybrid map the chart's shore lines are drawn (pale yellow), under the notice.
    const QImage hybrid(elsewhere.filePath("hybrid.png"));
    ASSERT_EQ(hybrid.size(), QSize(1280, 800));
    int lines = 0;
    for (int y = 120; y < 800; ++y)
        for (int x = 0; x < 1280; ++x) {
            const QRgb p = hybrid.pixel(x, y);
            lines += qRed(p) > 180 && qGreen(p) > 160 && qBlue(p) < 160;
        }
    EXPECT_GT(lines, 200);
    // The notice: light words on a dark ground at the top middle, below the corner buttons.
    int light = 0;
    for (int x = 480; x < 800; ++x)
        light += qGray(hybrid.pixel(x, 91)) > 200;
    EXPECT_GT(light, 10);
}

} // namespace

namespace {

// Web Mercator worked out here, on a sphere of this radius.
constexpr double kRadius = 6378137.0;

// Metres north of the equator.
double mercatorNorth(double latitude)
{
    const double pi = std::acos(-1.0);
    return kRadius * std::log(std::tan(pi / 4 + latitude * pi / 360));
}

// A place's point on a view of `size` whose middle is at (`viewLatitude`, `viewLongitude`),
// `metresPerPixel` apart.
QPointF mercatorPoint(double latitude, double longitude, double viewLatitude, double viewLongitude,
                      double metresPerPixel, QSize size)
{
    const double east = std::remainder(longitude - viewLongitude, 360.0) * std::acos(-1.0) / 180 * kRadius;
    return QPointF(size.width() / 2.0 + east / metresPerPixel,
                   size.height() / 2.0 - (mercatorNorth(latitude) - mercatorNorth(viewLatitude)) / metresPerPixel);
}

// The route line's yellow pixels within 6 of the line through `points` (screen points), and those
// elsewhere.
std::pair<int, int> routeInk(const QImage& map, const std::vector<QPointF>& points)
{
    int along = 0, elsewhere = 0;
    for (int y = 0; y < map.height(); ++y)
        for (int x = 0; x < map.width(); ++x) {
            const QRgb p = map.pixel(x, y);
            if (!(qRed(p) > 200 && qGreen(p) > 160 && qBlue(p) < 100))
                continue;
            double nearest = 1e9;
            for (size_t i = 1; i < points.size(); ++i) {
                const QPointF d = points[i] - points[i - 1], q = QPointF(x, y) - points[i - 1];
                const double t = std::clamp(QPointF::dotProduct(q, d) / QPointF::dotProduct(d, d), 0.0, 1.0);
                const QPointF off = q - t * d;
                nearest = std::min(nearest, std::hypot(off.x(), off.y()));
            }
            (nearest < 6 ? along : elsewhere) += 1;
        }
    return {along, elsewhere};
}

TEST(ShippedTilesAntimeridian, TheChartGoesOnAcrossTheAntimeridian)
{
    // Fiji at level 9, the view's middle just east and just west of the 180 degree meridian: the
    // tiles past the world's edge are the other side's, so no pixel of the map is the engine's
    // black, and Taveuni's land (179.9 E) shows left of the middle seen from either side.
    QTemporaryDir installed, elsewhere, home;
    const QString bundle = installed.filePath("app/bundle");
    ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle));
    ASSERT_EQ(QProcess::execute(GRIDAL_CHART_TILES_PATH, {"--write-shore", installed.filePath("build/chart-data/shoreline.bin"),
                                                          "--area", "-18/-16/178/180"}),
              0);
    const QString script = scriptAfterTheGuide(elsewhere.path(), "fiji.txt",
                                               "maptype 1\n"
                                               "position -16.80 179.99 9\nidle\nmapshot east.png\n"
                                               "position -16.80 -179.99 9\nidle\nmapshot west.png\n");
    ASSERT_FALSE(script.isEmpty());
    const AppRun run = runApp({"--headless", "--scale", "1", "--size", "1280x800", "--home", home.path(), "--bundle", bundle,
                               "--script", script},
                              QProcessEnvironment::systemEnvironment(), elsewhere.path());
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const QImage east(elsewhere.filePath("east.png")), west(elsewhere.filePath("west.png"));
    ASSERT_EQ(east.size(), QSize(1280, 800));
    ASSERT_EQ(west.size(), QSize(1280, 800));
    for (const QImage* map : {&east, &west}) {
        SCOPED_TRACE(map == &east ? "east" : "west");
        int black = 0, landLeft = 0, landRight = 0;
        for (int y = 0; y < map->height(); ++y)
            for (int x = 0; x < map->width(); ++x) {
                const QRgb p = map->pixel(x, y);
                black += qRed(p) < 20 && qGreen(p) < 20 && qBlue(p) < 20;
                const bool land = qRed(p) > 200 && qRed(p) - qBlue(p) > 40; // the chart's warm land
                (x < map->width() / 2 ? landLeft : landRight) += land;
            }
        // The shore's ink is dark, but the clear colour's black would fill half the map.
        EXPECT_LT(black, map->width() * map->height() / 200) << black;
        // Vanua Levu and Taveuni west of the meridian, the Lau islands east of it.
        EXPECT_GT(landLeft, 1000);
        EXPECT_GT(landRight, 500);
    }
    // The two views are one picture: the west view's middle lies 0.02 degrees (2,226 m, 7.3
    // pixels of 305.7 m) east of the east view's.
    const int shift = int(std::lround(0.02 / 360.0 * 2 * 20037508.342789244 / 305.748));
    int same = 0, all = 0;
    for (int y = 0; y < 800; y += 2)
        for (int x = 0; x + shift < 1280; x += 2, ++all) {
            const QRgb a = west.pixel(x, y), b = east.pixel(x + shift, y);
            same += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 40;
        }
    EXPECT_GT(double(same) / all, 0.97) << same << " of " << all;
}

TEST(ShippedTilesAntimeridian, ThePinsAndLinesAcrossTheAntimeridianShowBesideTheView)
{
    // A pin just east of the 180 degree meridian and a route line crossing it, seen from just
    // east and just west of it at level 9: each where the map puts its place, a few pixels off
    // the middle, and the line the short way across (not round the world).
    QTemporaryDir folder, home;
    const QString script = scriptAfterTheGuide(folder.path(), "objects.txt",
                                               "maptype 1\nposition -16.80 179.99 9\nidle\n"
                                               "icon PoiTypeNormal pin -16.75 -179.97\n"
                                               "line 201 -16.90 179.90 -16.70 -179.90\nidle\n"
                                               "poi pin\nmapshot east.png\n"
                                               "position -16.80 -179.99 9\nidle\npoi pin\nmapshot west.png\n");
    ASSERT_FALSE(script.isEmpty());
    const AppRun run = runApp({"--headless", "--scale", "1", "--size", "1280x800", "--home", home.path(), "--script", script},
                              QProcessEnvironment::systemEnvironment(), folder.path());
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    // Level 9: 256-pixel tiles.
    const double metresPerPixel = 2 * std::acos(-1.0) * kRadius / (256 << 9);
    const auto pixel = [&](double viewLongitude, double latitude, double longitude) {
        return mercatorPoint(latitude, longitude, -16.80, viewLongitude, metresPerPixel, QSize(1280, 800));
    };
    const QRegularExpression said("poi pin at (\\S+) (\\S+)");
    auto answers = said.globalMatch(run.output);
    for (const double view : {179.99, -179.99}) {
        SCOPED_TRACE(view);
        ASSERT_TRUE(answers.hasNext()) << run.output;
        const auto answer = answers.next();
        const QPointF pin = pixel(view, -16.75, -179.97);
        EXPECT_NEAR(answer.captured(1).toDouble(), pin.x(), 1.5);
        EXPECT_NEAR(answer.captured(2).toDouble(), pin.y(), 1.5);
        const QImage map(folder.filePath(view > 0 ? "east.png" : "west.png"));
        ASSERT_EQ(map.size(), QSize(1280, 800));
        // The route's yellow: along the segment between its ends, and nowhere else.
        const QPointF from = pixel(view, -16.90, 179.90), to = pixel(view, -16.70, -179.90);
        const auto [along, elsewhere] = routeInk(map, {from, to});
        EXPECT_GT(along, 0.8 * std::hypot(to.x() - from.x(), to.y() - from.y())) << along;
        EXPECT_LT(elsewhere, 20) << elsewhere;
    }
}

TEST(ShippedTilesAntimeridian, ARouteAcrossTheAntimeridianIsFramedTheShortWay)
{
    // A route from Taveuni across the 180 degree meridian shown with "zoom to" from a harbour
    // view far away: the map frames it the short way, its middle and scale those of its box
    // fitted into the view's inset (22 points a side, 96 above and below) as worked out here,
    // and draws the whole line there. The long way round it was framed as the whole world.
    QTemporaryDir folder, home;
    const QString script = scriptAfterTheGuide(folder.path(), "route.txt",
                                               "maptype 1\nposition 10 10 14\nidle\nstore new route\n"
                                               "store point route 1 -16.90 179.70\n"
                                               "store point route 1 -16.70 -179.80\n"
                                               "store point route 1 -16.60 -179.60\n"
                                               "route show 1 zoom\nidle\ncamera\nmapshot route.png\n");
    ASSERT_FALSE(script.isEmpty());
    const QSize size(1280, 800);
    const AppRun run = runApp({"--headless", "--scale", "1", "--size", "1280x800", "--home", home.path(), "--script", script},
                              QProcessEnvironment::systemEnvironment(), folder.path());
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const QRegularExpressionMatch camera = QRegularExpression("camera (\\S+) (\\S+) zoom (\\S+)").match(run.output);
    ASSERT_TRUE(camera.hasMatch()) << run.output;
    const double latitude = camera.captured(1).toDouble(), longitude = camera.captured(2).toDouble();
    const double zoom = camera.captured(3).toDouble();
    // The box 179.70 E to 179.60 W (0.70 degrees) by 16.90 S to 16.60 S in the 1236 x 608 inset.
    const double wide = 0.70 * std::acos(-1.0) / 180 * kRadius / (1280 - 44),
                 high = (mercatorNorth(-16.60) - mercatorNorth(-16.90)) / (800 - 192);
    EXPECT_NEAR(zoom, std::max(wide, high), 0.02 * std::max(wide, high));
    EXPECT_NEAR(std::remainder(longitude - (179.70 + 0.35), 360.0), 0.0, 0.01);
    EXPECT_LT(latitude, -16.6);
    EXPECT_GT(latitude, -16.9);
    std::vector<QPointF> points;
    for (const auto& [lat, lon] : {std::pair{-16.90, 179.70}, std::pair{-16.70, -179.80}, std::pair{-16.60, -179.60}})
        points.push_back(mercatorPoint(lat, lon, latitude, longitude, zoom, size));
    for (const QPointF& point : points)
        EXPECT_TRUE(QRectF(20, 90, 1240, 620).contains(point)) << point.x() << "," << point.y();
    const QImage map(folder.filePath("route.png"));
    ASSERT_EQ(map.size(), size);
    const auto [along, elsewhere] = routeInk(map, points);
    EXPECT_GT(along, 0.8 * (std::hypot(points[1].x() - points[0].x(), points[1].y() - points[0].y()) +
                            std::hypot(points[2].x() - points[1].x(), points[2].y() - points[1].y())))
        << along;
    EXPECT_LT(elsewhere, 20) << elsewhere;
}

} // namespace
