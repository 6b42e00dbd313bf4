// The chart tile source as the engine's I/O threads meet it: tiles painted from a shoreline
// file, kept in a cache folder that stays within its size (the oldest tiles out first), the
// pre-painted pyramid's tile taken as it is, and paths that name no tile refused.
#include "map/ChartTileSource.h"
#include "map/ChartPicture.h"

#include "AppFixture.h"
#include "Orvex/CallbackExecutors.h"

#include "chart/ShoreFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The shoreline file of these parts written as FOLDER/shoreline.bin; the error, empty when written.
std::string writeShore(const QTemporaryDir& folder, const std::vector<chart::ShorePart>& parts)
{
    QByteArray bytes;
    QString error;
    if (!chart::extractShore(parts, bytes, error))
        return error.toStdString();
    QFile shore(folder.filePath("shoreline.bin"));
    if (!shore.open(QIODevice::WriteOnly) || shore.write(bytes) != bytes.size())
        return "cannot write " + shore.fileName().toStdString();
    return std::string();
}

TEST(ChartTileSource, PaintsKeepsWithinItsSizeAndRefusesWhatIsNoTile)
{
    QTemporaryDir folder;
    ASSERT_EQ("", writeShore(folder, {{'l', {-180, 180, -90, 90}}, {'i', {-180, 180, -90, 90}},
                                       {'h', {10, 12, 58, 60}}, {'f', {10.5, 11.5, 58.5, 59.5}}}));
    // A pre-painted tile, to be answered as it is.
    ASSERT_TRUE(QDir().mkpath(folder.filePath("warm/chart/3/4")));
    QImage marked(256, 256, QImage::Format_RGB32);
    marked.fill(qRgb(1, 2, 3));
    ASSERT_TRUE(marked.save(folder.filePath("warm/chart/3/4/2.png")));
    QFile mark(folder.filePath("warm/painted-from-shoreline-file"));
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    mark.close();

    app::ChartTileSource::Setup setup;
    setup.cacheFolder = folder.filePath("cache");
    setup.shoreFile = folder.filePath("shoreline.bin");
    setup.warmFolder = folder.filePath("warm");
    setup.maxBytes = 60000;
    app::ChartTileSource source(setup);

    // Hvaler's level-14 tiles, a row of them from four threads at once, as the engine asks.
    std::vector<QString> paths;
    for (int x = 8688; x < 8704; ++x)
        paths.push_back(QString("chart/14/%1/4840.png").arg(x));
    std::vector<QByteArray> answers(paths.size());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = size_t(t); i < paths.size(); i += 4) {
                QString e;
                answers[i] = source.tile(paths[i], e);
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        EXPECT_EQ(QImage::fromData(answers[i]).size(), QSize(256, 256));
    }
    // Then one more, later than all of them: it stays, and the cache keeps within its size.
    QString e;
    const QByteArray last = source.tile("lines/14/8690/4841.png", e);
    ASSERT_FALSE(last.isEmpty()) << e.toStdString();
    EXPECT_TRUE(QFile::exists(folder.filePath("cache/lines/14/8690/4841.png")));
    qint64 onDisk = 0;
    int kept = 0;
    for (const QString& p : paths)
        if (QFile::exists(folder.filePath("cache/" + p))) {
            onDisk += QFile(folder.filePath("cache/" + p)).size();
            ++kept;
        }
    onDisk += last.size();
    EXPECT_LE(onDisk, setup.maxBytes);
    EXPECT_EQ(source.cachedBytes(), onDisk);
    EXPECT_LT(kept, int(paths.size())) << "the sizes chosen must make the cache trim";

    // The pre-painted tile as it is, not painted again nor kept twice.
    const QImage warm = QImage::fromData(source.tile("chart/3/4/2.png", e));
    EXPECT_EQ(warm.pixel(10, 10), qRgb(1, 2, 3));
    EXPECT_FALSE(QFile::exists(folder.filePath("cache/chart/3/4/2.png")));

    for (const char* bad : {"../shoreline.bin", "chart/14/8690/../../../shoreline.bin", "chart/17/0/0.png",
                            "chart/2/4/0.png", "chart/2/0/4.png", "sea/2/0/0.png", "chart/2/0/0.jpg", "chart/2/0/0.png/x",
                            "chart/-1/0/0.png", ""}) {
        SCOPED_TRACE(bad);
        QString why;
        EXPECT_TRUE(source.tile(bad, why).isEmpty());
        EXPECT_TRUE(why.startsWith("no chart tile")) << why.toStdString();
    }
}

TEST(ChartTileSource, TheFinestLevelWaitingPaintsFirst)
{
    // One turn, taken; tiles of mixed levels come to wait for it, as the engine hands out the
    // coarse ones first.
    app::PaintTurns turns(1);
    turns.enter(5);
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    const std::vector<int> levels = {7, 9, 13, 7, 11, 13};
    for (int level : levels) {
        threads.emplace_back([&, level] {
            turns.enter(level);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                order.push_back(level);
            }
            turns.leave();
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (turns.waiting() < levels.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(turns.waiting(), levels.size());
    turns.leave();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{13, 13, 11, 9, 7, 7}));
    EXPECT_EQ(turns.waiting(), 0u);
}

TEST(ChartTileSource, APyramidWithoutTheMarkOfTheShorelineFileIsNotTaken)
{
    // An older pyramid (7/67/37 painted as water west of 9 E): painted again from the file.
    QTemporaryDir folder;
    ASSERT_EQ("", writeShore(folder, {{'l', {-180, 180, -90, 90}}, {'i', {-180, 180, -90, 90}}, {'h', {8, 12, 58, 61}}}));
    ASSERT_TRUE(QDir().mkpath(folder.filePath("warm/chart/7/67")));
    QImage water(256, 256, QImage::Format_RGB32);
    water.fill(qRgb(0xc6, 0xe1, 0xf4));
    ASSERT_TRUE(water.save(folder.filePath("warm/chart/7/67/37.png")));
    app::ChartTileSource::Setup setup;
    setup.cacheFolder = folder.filePath("cache");
    setup.shoreFile = folder.filePath("shoreline.bin");
    setup.warmFolder = folder.filePath("warm");
    app::ChartTileSource source(setup);
    QString error;
    const QImage tile = QImage::fromData(source.tile("chart/7/67/37.png", error));
    ASSERT_EQ(tile.size(), QSize(256, 256)) << error.toStdString();
    // Inland Norway at 8.6 E, 59.9 N (the tile's west, a little below its top) is land.
    const QRgb inland = tile.pixel(10, 40);
    EXPECT_GT(qRed(inland), qBlue(inland) + 40);
}

TEST(ChartTileSource, WithoutItsShorelineFileItAnswersNothing)
{
    QTemporaryDir folder;
    app::ChartTileSource::Setup setup;
    setup.cacheFolder = folder.filePath("cache");
    setup.shoreFile = folder.filePath("missing.bin");
    app::ChartTileSource source(setup);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    const std::string url = (folder.filePath("cache") + "/chart/5/16/9.png").toStdString();
    EXPECT_FALSE(source.loadData(url, 1, data, size));
    QString why;
    EXPECT_TRUE(source.tile("chart/5/16/9.png", why).isEmpty());
    EXPECT_TRUE(why.contains("cannot read the shoreline file")) << why.toStdString();
}

// The application's chart source takes its cache size from the settings' "CACHE_MEGABYTES":
// a cache that earlier runs filled past it is cut, oldest first, to nine tenths of that many
// megabytes when the next tile is kept.
class ChartCacheSetting : public apptest::AppFixture {};

TEST_F(ChartCacheSetting, TheCacheKeepsToTheMegabytesTheSettingsName)
{
    QTemporaryDir folder;
    ASSERT_EQ("", writeShore(folder, {{'l', {-180, 180, -90, 90}}, {'i', {-180, 180, -90, 90}},
                                       {'h', {10, 12, 58, 60}}, {'f', {10.5, 11.5, 58.5, 59.5}}}));
    setBundle("2.1", "production",
              QVariantMap{{"CHART_TILES", QVariantMap{{"CACHE_MEGABYTES", "2"},
                                                      {"SHORELINE", folder.filePath("shoreline.bin")}}}});
    start();
    // Three megabytes that earlier runs kept: 24 tiles of 128 KiB, a minute apart.
    constexpr qint64 kFiller = 128 * 1024;
    const QDateTime first = QDateTime::currentDateTime().addDays(-1);
    std::vector<QString> kept;
    for (int i = 0; i < 24; ++i) {
        const QString path = app::chartCacheFolder() + QString("/chart/5/%1/9.png").arg(i);
        apptest::writeFile(path, QByteArray(kFiller, 'x'));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(first.addSecs(60 * i), QFileDevice::FileModificationTime));
        kept.push_back(path);
    }

    app::addChartTileSource();
    app::ChartTileSource* source = nullptr;
    for (Orvex::IDataSource* added : Orvex::getDataSources())
        if (auto* chart = dynamic_cast<app::ChartTileSource*>(added))
            source = chart;
    ASSERT_NE(source, nullptr);
    app::configureChartTileSource();
    QString error;
    const QByteArray tile = source->tile("chart/14/8690/4840.png", error);
    ASSERT_FALSE(tile.isEmpty()) << error.toStdString();

    const qint64 limit = 2 << 20, goal = limit * 9 / 10;
    const QString painted = app::chartCacheFolder() + "/chart/14/8690/4840.png";
    EXPECT_TRUE(QFile::exists(painted)) << "the newest tile stays";
    qint64 onDisk = QFile::exists(painted) ? tile.size() : 0;
    int left = 0;
    for (const QString& path : kept)
        if (QFile::exists(path)) {
            onDisk += kFiller;
            ++left;
        }
    EXPECT_EQ(source->cachedBytes(), onDisk);
    EXPECT_LE(onDisk, goal);
    EXPECT_GT(onDisk, goal - kFiller) << "no more cut than the setting asks";
    // The newest stay: what is left is the last of them.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(QFile::exists(kept[i]), i >= 24 - left) << i;
}

} // namespace

namespace {

// A box across the 180 degree meridian (its west edge east of its east edge) is shown with the
// tiles on both sides of it and outlined in the middle; it had no picture at all.
TEST(ChartPicture, ABoxAcrossTheMeridianShowsTheTilesOnBothSides)
{
    QTemporaryDir pyramid;
    constexpr int kLevel = 6, kLast = (1 << kLevel) - 1;
    // The level's two columns beside the meridian, red west of it and blue east of it, on the
    // rows around 17 degrees south.
    for (const auto& [column, colour] : {std::pair{kLast, QColor(Qt::red)}, std::pair{0, QColor(Qt::blue)}})
        for (int row = 33; row <= 37; ++row) {
            QImage tile(256, 256, QImage::Format_RGB32);
            tile.fill(colour);
            ASSERT_TRUE(QDir().mkpath(pyramid.filePath(QString("%1/%2").arg(kLevel).arg(column))));
            ASSERT_TRUE(tile.save(pyramid.filePath(QString("%1/%2/%3.png").arg(kLevel).arg(column).arg(row))));
        }
    const QImage picture = app::chartPictureOfBox(pyramid.path() + "/%l/%x/%y.png", -17.5, 179.0, -16.0, -179.0,
                                                  QSize(280, 170), kLevel);
    ASSERT_FALSE(picture.isNull());
    // The meridian in the middle: 2 degrees of a level-6 world of 16,384 pixels is 91 pixels.
    EXPECT_EQ(picture.pixelColor(140 - 30, 85), QColor(Qt::red));
    EXPECT_EQ(picture.pixelColor(140 + 30, 85), QColor(Qt::blue));
    // The box's east edge outlined in the mark's red over the blue, a half box east of the middle.
    const int half = int(std::round(2.0 / 360 * 16384 / 2));
    auto marked = [&](int x) {
        for (int dx = -3; dx <= 3; ++dx) {
            const QColor seen = picture.pixelColor(x + dx, 85);
            if (seen.red() > 150 && seen.green() < 60 && seen.blue() < 90)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(marked(140 + half)) << "the east edge outlined";
}

} // namespace
