// Chart tiles painted on demand, two figures against their goals:
//
// 1. One level-14 chart tile of a busy coast (Hvaler, the Stockholm archipelago) painted and
//    encoded as PNG on one core, the shoreline's bins already read (neighbouring tiles share
//    them): the painter, which cuts each ring and line to the tile before QPainter sees it,
//    against the same bins' whole rings and lines handed to QPainter as they are, which a
//    careful first version does. Goal: at most 50 ms a tile.
// 2. The first complete 1280x800 map at level 13 at a harbour never visited (a fresh cache; the
//    tiles painted on the engine's 4 loading threads) against the same at a harbour whose tiles
//    were painted beforehand, as `make app` paints the home waters. Goal: at most 2 s.
//
// The shoreline of the harbours is read through GMT first (a few seconds).
#include "Ratio.h"

#include "AppPlatform.h"
#include "chart/ChartPainter.h"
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

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Place {
    const char* name;
    double latitude, longitude;
};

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

// The baseline painter: the chart look with every ring and line of the bins given to QPainter
// whole (its own clipping does the rest), colours and pens as the chart's.
QImage paintWhole(const chart::ProjectedShore& shore, int level, const QRect& pixels)
{
    const double world = 256.0 * std::ldexp(1.0, level);
    const QTransform toBlock(world, 0, 0, world, -pixels.x(), -pixels.y());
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
            rivers.addPolygon(toBlock.map(s.points));
        for (const chart::Shape& s : bin->borders)
            borders.addPolygon(toBlock.map(s.points));
    }
    QImage image(pixels.size(), QImage::Format_RGB32);
    image.fill(QColor(0xc6, 0xe1, 0xf4));
    QPainter painter(&image);
    auto pen = [](QColor c, double w, Qt::PenStyle s = Qt::SolidLine) { return QPen(c, w, s, Qt::RoundCap, Qt::RoundJoin); };
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.strokePath(shorelines, pen(QColor(0x99, 0xc4, 0xe8), 2.0 * (level - 7)));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(land, QColor(0xf3, 0xe2, 0xb8));
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.strokePath(rivers, pen(QColor(0x6a, 0x9c, 0xcf, 150), 0.8));
    painter.strokePath(borders, pen(QColor(0x8e, 0x6e, 0x98, 150), 1.0, Qt::DashLine));
    painter.strokePath(lakes, pen(QColor(0x35, 0x35, 0x35), 1.3));
    painter.strokePath(shorelines, pen(QColor(0x35, 0x35, 0x35), 1.3));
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

double share(const QImage& a, const QImage& b)
{
    qsizetype same = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            same += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) < 48;
        }
    return double(same) / (double(a.width()) * a.height());
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir home, data;

    // The shoreline of the coasts below.
    std::printf("reading the shoreline of the harbours through GMT...\n");
    std::fflush(stdout);
    QByteArray bytes;
    QString error;
    const chart::Region world{-180, 180, -90, 90}, coasts{4.5, 19.5, 57.0, 61.0};
    if (!chart::extractShore({{'l', world}, {'i', world}, {'h', coasts}, {'f', coasts}}, bytes, error)) {
        std::fprintf(stderr, "bench_chart_tiles: %s\n", qPrintable(error));
        return 1;
    }
    const QString shorePath = data.filePath("shoreline.bin");
    QFile shoreFile(shorePath);
    if (!shoreFile.open(QIODevice::WriteOnly) || shoreFile.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "bench_chart_tiles: cannot write %s\n", qPrintable(shorePath));
        return 1;
    }
    shoreFile.close();
    auto shore = std::make_shared<chart::ShoreFile>();
    if (!shore->open(shorePath, error)) {
        std::fprintf(stderr, "bench_chart_tiles: %s\n", qPrintable(error));
        return 1;
    }

    // 1. Level-14 tiles of busy coasts, one core.
    benchratio::header("a level-14 chart tile painted and encoded, one core");
    const Place busy[] = {{"Hvaler", 59.04, 10.98}, {"Stockholm archipelago", 59.40, 18.75}};
    for (const Place& place : busy) {
        const QPoint corner = tileOf(place, 14) - QPoint(2, 2);
        std::vector<QRect> tiles;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                tiles.push_back(QRect((corner.x() + x) * 256, (corner.y() + y) * 256, 256, 256));
        chart::ChartPainter painter(shore);
        const chart::ProjectedShore bins = binsOf(*shore, 14, tiles.front().united(tiles.back()));
        // Both sides paint the same chart: checked once before timing.
        QString paintError;
        const QImage ours = painter.paint(chart::Look::Chart, 14, tiles[5], paintError);
        const double same = share(ours, paintWhole(bins, 14, tiles[5]));
        std::printf("  %s: %zu bins; the two tiles agree at %.1f%% of pixels\n", place.name, bins.size(), 100.0 * same);
        if (ours.isNull() || same < 0.97) {
            std::fprintf(stderr, "bench_chart_tiles: the two painters disagree\n");
            return 1;
        }
        qsizetype kept = 0;
        const benchratio::Result result = benchratio::compare(
            std::string(place.name) + ", 16 tiles", double(tiles.size()),
            [&] {
                for (const QRect& tile : tiles)
                    kept += png(painter.paint(chart::Look::Chart, 14, tile, paintError)).size();
            },
            [&] {
                for (const QRect& tile : tiles)
                    kept += png(paintWhole(bins, 14, tile)).size();
            },
            benchratio::Timing::ThreadCpu, 7);
        std::printf("  %s: %.1f ms a tile (goal: at most 50 ms)\n", place.name, 1000.0 / result.engineRate);
    }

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

    const Place unvisited[] = {{"Bergen", 60.39, 5.32},      {"Stavanger", 58.97, 5.73},  {"Kristiansand", 58.14, 8.00},
                               {"Arendal", 58.46, 8.77},     {"Gothenburg", 57.70, 11.95}, {"Marstrand", 57.89, 11.58}};
    const Place painted[] = {{"Stockholm", 59.35, 18.60},  {"Sandhamn", 59.29, 18.91}, {"Nynashamn", 58.90, 17.95},
                             {"Lysekil", 58.27, 11.43},    {"Stromstad", 58.94, 11.17}, {"Fredrikstad", 59.21, 10.95}};
    // The painted harbours' tiles at every level, as the pyramid of the home waters holds them.
    {
        std::printf("painting the tiles of the other harbours beforehand...\n");
        std::fflush(stdout);
        chart::ChartPainter painter(shore);
        for (const Place& place : painted) {
            for (int level = 0; level <= 13; ++level) {
                const QPoint middle = tileOf(place, level);
                const int last = (1 << level) - 1;
                for (int y = std::max(0, middle.y() - 3); y <= std::min(last, middle.y() + 3); ++y)
                    for (int x = std::max(0, middle.x() - 4); x <= std::min(last, middle.x() + 4); ++x) {
                        const QString file = QString("%1/chart/%2/%3/%4.png").arg(warm).arg(level).arg(x).arg(y);
                        if (QFile::exists(file))
                            continue;
                        QDir().mkpath(QFileInfo(file).path());
                        QFile out(file);
                        out.open(QIODevice::WriteOnly);
                        out.write(png(painter.paintTile(chart::Look::Chart, level, x, y, error)));
                    }
            }
        }
    }
    // Until the engine has drawn all it asked for and loads nothing more.
    auto complete = [&](const Place& place) {
        map->setPosition(place.latitude, place.longitude, 0, 13, 0, false);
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
    };
    complete({"start", 59.9, 10.75});
    size_t nextUnvisited = 0, nextPainted = 0;
    benchratio::header("the first complete 1280x800 map at level 13, 4 loading threads");
    const benchratio::Result first = benchratio::compare(
        "harbour never visited / painted before", 1.0, [&] { complete(unvisited[nextUnvisited++ % 6]); },
        [&] { complete(painted[nextPainted++ % 6]); }, benchratio::Timing::Wall, 5);
    std::printf("  first complete map at a harbour never visited: %.2f s (goal: at most 2 s); painted before: %.2f s\n",
                1.0 / first.engineRate, 1.0 / first.baselineRate);
    return 0;
}
