// Chart tiles painted on demand, two figures against their goals:
//
// 1. The slowest tile at each level from 5 to 16 at the densest coasts (the Stockholm, Turku,
//    Finnish and Aland archipelagos, the Norwegian skerries, Lofoten, the Dalmatian islands),
//    painted and encoded as PNG on one core, the shoreline's bins already read (neighbouring
//    tiles share them). Every look of the 7 x 7 tiles around each place and of the children of
//    the level above's slowest tiles is timed once; the slowest are timed again (median of five),
//    and also painted by a painter of their own, the first tile on bins never read. The painter,
//    which cuts each ring and line to the tile and thins it to a fraction of a pixel, against the
//    same tile painted from every point of the bins' whole rings and lines handed to QPainter as
//    they are and encoded by Qt's own PNG writer, which a careful first version does. Goal: at
//    most 50 ms a tile.
// 2. The first complete 1280x800 chart at a harbour never visited at levels 9, 10, 11, 13 and 15 (a
//    fresh cache; the tiles painted on the engine's 4 loading threads) against the same at a
//    harbour whose tiles were painted beforehand, as `make app` paints the home waters. Goal: at
//    most 2 s.
//
// The whole world's shoreline is read through GMT first (about a minute).
#include "Ratio.h"

#include "AppPlatform.h"
#include "chart/ChartPainter.h"
#include "chart/ChartPng.h"
#include "map/ChartTileSource.h"
#include "map/GridalInterface.h"
#include "map/MapViewController.h"
#include "Orvex/Orvex.h"
#include "ui/ViewController.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QThread>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

namespace {

struct Place {
    const char* name;
    double latitude, longitude;
};

// Qt's own PNG writer, the baseline's.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QPoint tileOf(const Place& place, int level)
{
    const QPointF unit = chart::unitMercator(place.longitude, place.latitude);
    return QPoint(int(unit.x() * (1 << level)), int(unit.y() * (1 << level)));
}

// The baseline painter: the chart look with every point of every ring and line of the bins given
// to QPainter whole (its own clipping does the rest), one path a pen, colours and pens as the
// chart's at the level.
QImage paintWhole(const chart::ProjectedShore& shore, int level, const QRect& pixels)
{
    const double world = 256.0 * std::ldexp(1.0, level);
    const QTransform toBlock(world, 0, 0, world, -pixels.x(), -pixels.y());
    const int highestClass = level >= 7 ? 255 : 1;
    QPainterPath land, shorelines, lakes, rivers, borders;
    land.setFillRule(Qt::OddEvenFill);
    for (const auto& bin : shore) {
        for (const chart::Shape& ring : bin->rings)
            land.addPolygon(toBlock.map(ring.points));
        for (const chart::Shape& s : bin->shorelines)
            shorelines.addPolygon(toBlock.map(s.points));
        for (const chart::Shape& s : bin->lakeShores)
            lakes.addPolygon(toBlock.map(s.points));
        for (const chart::Shape& s : bin->rivers)
            if (s.lineClass <= highestClass)
                rivers.addPolygon(toBlock.map(s.points));
        for (const chart::Shape& s : bin->borders)
            if (s.lineClass <= highestClass)
                borders.addPolygon(toBlock.map(s.points));
    }
    QImage image(pixels.size(), QImage::Format_RGB32);
    image.fill(QColor(0xc6, 0xe1, 0xf4));
    QPainter painter(&image);
    auto pen = [](QColor c, double w, Qt::PenStyle s = Qt::SolidLine) { return QPen(c, w, s, Qt::RoundCap, Qt::RoundJoin); };
    const double shoreWidth = level <= 4 ? 0.6 : level <= 8 ? 0.9 : 1.3;
    const QPen ink = pen(QColor(0x35, 0x35, 0x35), shoreWidth), river = pen(QColor(0x6a, 0x9c, 0xcf, 150), 0.8);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (level >= 9)
        painter.strokePath(shorelines, pen(QColor(0x99, 0xc4, 0xe8), 2.0 * (level - 7)));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(land, QColor(0xf3, 0xe2, 0xb8));
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (level >= 6)
        painter.strokePath(rivers, river);
    painter.strokePath(borders, pen(QColor(0x8e, 0x6e, 0x98, 150), level <= 4 ? 0.6 : 1.0, Qt::DashLine));
    painter.strokePath(lakes, level >= 8 ? ink : river);
    painter.strokePath(shorelines, ink);
    return image;
}

// The bins a tile shows, decoded and projected, as the painter gathers them.
chart::ProjectedShore binsOf(const chart::ShoreFile& shore, int level, const QRect& pixels)
{
    const chart::Region r = chart::paintedRegion(level, pixels);
    const char resolution = chart::resolutionForLevel(level);
    const double size = chart::binSize(resolution);
    chart::ProjectedShore bins;
    for (double s = std::floor(r.south / size) * size; s < r.north; s += size)
        for (double w = std::floor(r.west / size) * size; w < r.east; w += size) {
            chart::Bin bin;
            bin.box = {w, w + size, s, s + size};
            QString error;
            if (shore.bin(resolution, chart::binNumber(bin.box, size), bin, error))
                bins.push_back(std::make_shared<const chart::ProjectedBin>(chart::project(bin)));
        }
    return bins;
}

// The chart's land is warm, its water blue, its ink dark.
int groundOf(QRgb pixel)
{
    if (qGray(pixel) >= 120 && qRed(pixel) - qBlue(pixel) > 40)
        return 0;
    if (qGray(pixel) >= 120 && qBlue(pixel) - qRed(pixel) > 20)
        return 1;
    return 2;
}

// The share of pixels both paint as the same ground: land, water or the shore's ink.
double share(const QImage& a, const QImage& b)
{
    qsizetype same = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            same += groundOf(a.pixel(x, y)) == groundOf(b.pixel(x, y));
    return double(same) / (double(a.width()) * a.height());
}

// The tiles a 1280x800 view at the level needs around the place, and their ancestors the engine
// asks for too, each as (level, x, y).
std::vector<std::array<int, 3>> viewTiles(const Place& place, int level)
{
    std::vector<std::array<int, 3>> tiles;
    for (int l = std::max(0, level - 3); l <= level + 1; ++l) {
        const QPoint middle = tileOf(place, l);
        const int last = (1 << l) - 1;
        for (int y = std::max(0, middle.y() - 3); y <= std::min(last, middle.y() + 3); ++y)
            for (int x = std::max(0, middle.x() - 4); x <= std::min(last, middle.x() + 4); ++x)
                tiles.push_back({l, x, y});
    }
    return tiles;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir home, data;
    // `--shore FILE`: a shoreline file `make app` wrote (build/chart-data/shoreline.bin) in place
    // of reading GMT again; `--tiles-only`, `--harbours-only`: the first figure alone, the second.
    const QStringList arguments = application.arguments();
    const qsizetype shoreArgument = arguments.indexOf("--shore");
    const bool tilesOnly = arguments.contains("--tiles-only"), harboursOnly = arguments.contains("--harbours-only");
    QString shorePath = shoreArgument > 0 ? arguments.value(shoreArgument + 1) : QString();
    QString error;
    if (shorePath.isEmpty()) {
        std::printf("reading the whole world's shoreline through GMT (about a minute)...\n");
        std::fflush(stdout);
        QByteArray bytes;
        const chart::Region world{-180, 180, -90, 90};
        if (!chart::extractShore({{'l', world}, {'i', world}, {'h', world}, {'f', world}}, bytes, error)) {
            std::fprintf(stderr, "bench_chart_tiles: %s\n", qPrintable(error));
            return 1;
        }
        shorePath = data.filePath("shoreline.bin");
        QFile shoreFile(shorePath);
        if (!shoreFile.open(QIODevice::WriteOnly) || shoreFile.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "bench_chart_tiles: cannot write %s\n", qPrintable(shorePath));
            return 1;
        }
    }
    auto shore = std::make_shared<chart::ShoreFile>();
    if (!shore->open(shorePath, error)) {
        std::fprintf(stderr, "bench_chart_tiles: %s\n", qPrintable(error));
        return 1;
    }

    // 1. The slowest tile at each level at the densest coasts, one core.
    benchratio::header("the slowest chart tile of the densest coasts at each level, painted and encoded, one core");
    const Place dense[] = {{"Stockholm archipelago", 59.40, 18.75}, {"Turku archipelago", 60.40, 21.40},
                           {"Finnish archipelago", 60.20, 21.80},   {"Aland", 60.10, 20.30},
                           {"Norwegian skerries", 60.39, 5.10},     {"Lofoten", 68.20, 14.50},
                           {"Dalmatian islands", 43.50, 16.40},     {"Kornati", 43.85, 15.30}};
    const chart::Look looks[] = {chart::Look::Chart, chart::Look::Standard, chart::Look::Lines};
    constexpr int kScanRadius = 3;  // 7 x 7 tiles around each place
    constexpr size_t kRetimed = 4;  // the slowest tiles of the scan timed again, and whose children are scanned
    constexpr int kRepetitions = 5; // each timed again this many times; the median counts
    struct Tile {
        QPoint xy;
        const Place* place;
    };
    struct Sample {
        double seconds;
        size_t tile;
        chart::Look look;
    };
    auto tileRect = [](const QPoint& xy) { return QRect(xy.x() * 256, xy.y() * 256, 256, 256); };
    auto tileName = [](int level, const QPoint& xy) { return QString("%1/%2/%3").arg(level).arg(xy.x()).arg(xy.y()); };
    double worstOfAll = 0, worstFirst = 0;
    QString worstName, worstFirstName;
    std::vector<Tile> slowestBefore; // the previous level's slowest tiles
    for (int level = 5; level <= 16 && !harboursOnly; ++level) {
        chart::ChartPainter painter(shore, 1024);
        std::vector<Tile> tiles;
        std::set<std::pair<int, int>> taken;
        auto add = [&](const QPoint& xy, const Place* place) {
            const int last = (1 << level) - 1;
            if (xy.x() < 0 || xy.y() < 0 || xy.x() > last || xy.y() > last || !taken.insert({xy.x(), xy.y()}).second)
                return;
            tiles.push_back({xy, place});
        };
        for (const Place& place : dense) {
            const QPoint middle = tileOf(place, level);
            for (int dy = -kScanRadius; dy <= kScanRadius; ++dy)
                for (int dx = -kScanRadius; dx <= kScanRadius; ++dx)
                    add(middle + QPoint(dx, dy), &place);
        }
        for (const Tile& parent : slowestBefore)
            for (int k = 0; k < 4; ++k)
                add(parent.xy * 2 + QPoint(k % 2, k / 2), parent.place);
        // Every look of every tile timed once with its bins read.
        std::vector<Sample> samples;
        for (size_t i = 0; i < tiles.size(); ++i) {
            const QRect rect = tileRect(tiles[i].xy);
            if (painter.paint(chart::Look::Chart, level, rect, error).isNull()) {
                std::fprintf(stderr, "bench_chart_tiles: %s\n", qPrintable(error));
                return 1;
            }
            for (chart::Look look : looks) {
                const double start = benchratio::now(benchratio::Timing::ThreadCpu);
                chart::encodePng(painter.paint(look, level, rect, error));
                samples.push_back({benchratio::now(benchratio::Timing::ThreadCpu) - start, i, look});
            }
        }
        std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.seconds > b.seconds; });
        // The slowest of the scan timed again; a single time can be one the machine's load stretched.
        std::vector<size_t> slowestTiles;
        double slowest = -1, slowestScan = samples.front().seconds;
        size_t slowestTile = 0;
        chart::Look slowestLook = chart::Look::Chart;
        for (size_t k = 0; k < samples.size() && k < 3 * kRetimed; ++k) {
            const Sample& sample = samples[k];
            if (std::find(slowestTiles.begin(), slowestTiles.end(), sample.tile) == slowestTiles.end() &&
                slowestTiles.size() < kRetimed)
                slowestTiles.push_back(sample.tile);
            std::vector<double> times;
            for (int r = 0; r < kRepetitions; ++r) {
                const double start = benchratio::now(benchratio::Timing::ThreadCpu);
                chart::encodePng(painter.paint(sample.look, level, tileRect(tiles[sample.tile].xy), error));
                times.push_back(benchratio::now(benchratio::Timing::ThreadCpu) - start);
            }
            const double typical = benchratio::median(times);
            if (typical > slowest) {
                slowest = typical;
                slowestTile = sample.tile;
                slowestLook = sample.look;
            }
        }
        // The first tile on bins never read: each of the slowest tiles by a painter of its own,
        // its bins decoded and projected, then painted and encoded.
        double first = -1;
        size_t firstTile = 0;
        for (size_t i : slowestTiles) {
            std::vector<double> times;
            for (int r = 0; r < kRepetitions; ++r) {
                chart::ChartPainter fresh(shore, 64);
                const double start = benchratio::now(benchratio::Timing::ThreadCpu);
                chart::encodePng(fresh.paint(chart::Look::Chart, level, tileRect(tiles[i].xy), error));
                times.push_back(benchratio::now(benchratio::Timing::ThreadCpu) - start);
            }
            if (benchratio::median(times) > first) {
                first = benchratio::median(times);
                firstTile = i;
            }
        }
        slowestBefore.clear();
        for (size_t i : slowestTiles)
            slowestBefore.push_back(tiles[i]);

        // That tile, timed against the baseline (the chart look, which both paint).
        const QRect rect = tileRect(tiles[slowestTile].xy);
        const chart::ProjectedShore bins = binsOf(*shore, level, rect);
        QString paintError;
        const QImage ours = painter.paint(chart::Look::Chart, level, rect, paintError);
        const double same = share(ours, paintWhole(bins, level, rect));
        if (ours.isNull() || same < 0.95) {
            std::fprintf(stderr, "bench_chart_tiles: the two painters disagree at level %d (%.1f%% of pixels)\n", level,
                         100.0 * same);
            return 1;
        }
        const QString name = tileName(level, tiles[slowestTile].xy);
        qsizetype kept = 0;
        const benchratio::Result result = benchratio::compare(
            QString("level %1 tile %2").arg(level).arg(name).toStdString(), 1.0,
            [&] { kept += chart::encodePng(painter.paint(chart::Look::Chart, level, rect, paintError)).size(); },
            [&] { kept += png(paintWhole(bins, level, rect)).size(); }, benchratio::Timing::ThreadCpu, 7);
        const double chartMs = 1000.0 / result.engineRate;
        if (std::max(chartMs, 1000.0 * slowest) > worstOfAll) {
            worstOfAll = std::max(chartMs, 1000.0 * slowest);
            worstName = name + " (" + tiles[slowestTile].place->name + ")";
        }
        if (1000.0 * first > worstFirst) {
            worstFirst = 1000.0 * first;
            worstFirstName = tileName(level, tiles[firstTile].xy) + " (" + tiles[firstTile].place->name + ")";
        }
        std::printf("    %zu tiles scanned; %s, %s look slowest at %.1f ms (median of %d; %.1f ms once in the scan); "
                    "the chart look %.1f ms, from every point %.1f ms; %.1f%% of pixels alike; the first tile on "
                    "bins never read %.1f ms (%s) (goal: at most 50 ms)\n",
                    tiles.size(), tiles[slowestTile].place->name, chart::lookName(slowestLook), 1000.0 * slowest,
                    kRepetitions, 1000.0 * slowestScan, chartMs, 1000.0 / result.baselineRate, 100.0 * same,
                    1000.0 * first, qPrintable(tileName(level, tiles[firstTile].xy)));
        std::fflush(stdout);
    }
    if (!harboursOnly)
        std::printf("  the slowest tile of all: %.1f ms, %s; the slowest first tile on bins never read: %.1f ms, %s "
                    "(goal: at most 50 ms)\n",
                    worstOfAll, qPrintable(worstName), worstFirst, qPrintable(worstFirstName));

    if (tilesOnly)
        return 0;

    // 2. The first complete map at a harbour never visited, against one painted beforehand.
    app::AppOptions options;
    options.home = home.path();
    options.bundle = GRIDAL_APP_BUNDLE_DIR;
    options.clock = platform::Scheduler::ClockMode::Manual;
    options.screenPoints = QSize(1280, 800);
    options.scale = 1;
    app::AppPlatform platform(options);
    const QString warm = data.filePath("warm");
    app::ChartTileSource::Setup setup;
    setup.cacheFolder = app::chartCacheFolder();
    setup.shoreFile = shorePath;
    setup.warmFolder = warm;
    setup.threads = 4;
    QDir().mkpath(warm);
    QFile mark(warm + "/painted-from-shoreline-file");
    mark.open(QIODevice::WriteOnly);
    mark.close();
    Orvex::addDataSource(new app::ChartTileSource(setup));
    app::GlContext* context = app::GridalInterface::initMapEngine();
    if (!context) {
        std::fprintf(stderr, "bench_chart_tiles: no GL context\n");
        return 1;
    }
    std::atomic<bool> activeIo{false};
    app::GridalInterface::setCallbackTap([&](int, const QString& json) {
        const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
        if (object.contains("active-io"))
            activeIo = object.value("active-io").toBool();
    });
    app::ui::Window window;
    window.resize(options.screenPoints);
    window.setRootViewController(new app::ui::ViewController);
    auto* map = new app::MapViewController(context, window.rootViewController()->view());
    map->resize(options.screenPoints);
    if (!map->setComposite(platform.bundle().pathForResource("talvo", "json")))
        return 1;
    map->setMapType(1);
    map->setUrl(app::chartCacheFolder() + "/chart/%l/%x/%y.png", QString(""), 3, 0);
    map->reloadTiles(3);
    window.makeKeyAndVisible();

    // Harbours never visited, six a level, apart enough that no view shares a tile with another's
    // view or with the coarser tiles under it, nor with the tiles painted beforehand; the busiest
    // coasts at the levels where a tile holds most.
    const std::vector<std::vector<Place>> unvisited = {
        {{"Turku", 60.30, 22.00}, {"Vaasa", 63.10, 21.60}, {"Bergen", 60.39, 5.32},
         {"Split", 43.51, 16.44}, {"Auckland", -36.84, 174.80}, {"Portland (Maine)", 43.66, -70.25}},
        {{"Mariehamn", 60.10, 19.94}, {"Rorvik", 64.86, 11.24}, {"Floro", 61.60, 5.03},
         {"Zadar", 44.12, 15.23}, {"Oban", 56.41, -5.47}, {"Nanaimo", 49.17, -123.94}},
        {{"Stockholm", 59.33, 18.07}, {"Gothenburg", 57.70, 11.95}, {"Alesund", 62.47, 6.15},
         {"Mali Losinj", 44.53, 14.47}, {"Vancouver", 49.28, -123.12}, {"Brest", 48.39, -4.49}},
        {{"Sandhamn", 59.29, 18.91}, {"Helsinki", 60.16, 24.95}, {"Stavanger", 58.97, 5.73},
         {"Sibenik", 43.73, 15.89}, {"Halifax", 44.65, -63.57}, {"Cherbourg", 49.64, -1.62}},
        {{"Nynashamn", 58.90, 17.95}, {"Hanko", 59.82, 22.97}, {"Kristiansand", 58.14, 8.00},
         {"Hvar", 43.17, 16.44}, {"Seattle", 47.60, -122.34}, {"La Rochelle", 46.16, -1.15}},
    };
    const std::vector<Place> painted = {{"Oslo", 59.90, 10.75},      {"Copenhagen", 55.68, 12.57},
                                        {"Reykjavik", 64.15, -21.94}, {"Lisbon", 38.70, -9.15},
                                        {"Sydney", -33.86, 151.21},  {"Cape Town", -33.91, 18.42}};
    const int levels[] = {9, 10, 11, 13, 15};
    {
        std::printf("painting the tiles of the other harbours beforehand...\n");
        std::fflush(stdout);
        chart::ChartPainter painter(shore, 256);
        for (int level : levels)
            for (const Place& place : painted)
                for (const auto& [l, x, y] : viewTiles(place, level)) {
                    const QString file = QString("%1/chart/%2/%3/%4.png").arg(warm).arg(l).arg(x).arg(y);
                    if (QFile::exists(file))
                        continue;
                    QDir().mkpath(QFileInfo(file).path());
                    QFile out(file);
                    if (!out.open(QIODevice::WriteOnly) || out.write(chart::encodePng(painter.paintTile(chart::Look::Chart, l, x, y, error))) <= 0) {
                        std::fprintf(stderr, "bench_chart_tiles: cannot paint %s: %s\n", qPrintable(file), qPrintable(error));
                        return 1;
                    }
                }
    }
    // Until the engine has drawn all it asked for and loads nothing more.
    auto complete = [&](const Place& place, int level) {
        map->setPosition(place.latitude, place.longitude, 0, level, 0, false);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            QCoreApplication::processEvents();
            platform.scheduler().runPending();
            if (map->needsRedraw())
                map->tick();
            else if (!activeIo)
                break;
            else
                QThread::msleep(1);
        }
        return waited.elapsed() / 1000.0;
    };
    complete({"start", 59.9, 10.75}, 13);
    benchratio::header("the first complete 1280x800 chart at a harbour, 4 loading threads");
    for (size_t i = 0; i < std::size(levels); ++i) {
        const int level = levels[i];
        size_t nextUnvisited = 0, nextPainted = 0;
        // Each harbour once: the warm-up round and five repetitions.
        double slowest = 0;
        const char* slowestName = "";
        const benchratio::Result first = benchratio::compare(
            "level " + std::to_string(level) + ": never visited / painted before", 1.0,
            [&] {
                const Place& place = unvisited[i][nextUnvisited++ % unvisited[i].size()];
                const double seconds = complete(place, level);
                if (seconds > slowest) {
                    slowest = seconds;
                    slowestName = place.name;
                }
            },
            [&] { complete(painted[nextPainted++ % painted.size()], level); }, benchratio::Timing::Wall, 5);
        std::printf("    level %d: first complete chart at a harbour never visited %.2f s, the slowest %.2f s (%s) "
                    "(goal: at most 2 s); painted before %.2f s\n",
                    level, 1.0 / first.engineRate, slowest, slowestName, 1.0 / first.baselineRate);
        std::fflush(stdout);
    }
    return 0;
}
