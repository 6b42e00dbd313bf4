// The offline example through gridal-app against a loopback tile server, and the region drawn
// from its permanent cache after a restart with the server stopped and the tile cache gone.
#include "AppFixture.h"
#include "AppRun.h"
#include "HarbourTiles.h"
#include "support/LoopbackHttpServer.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>

#include <array>
#include <cmath>
#include <set>
#include <vector>

namespace {

using apptest::AppRun;
using apptest::example;
using apptest::runApp;

const QColor kSea(40, 120, 200);

TEST(OfflineMapsApp, ExampleDownloadsARegionThatIsDrawnFromItsCacheAfterARestart)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    apptest::serveHarbour(server, kSea);
    QTemporaryDir home, bundle, work;
    apptest::copyShippedBundle(GRIDAL_APP_BUNDLE_DIR, bundle.path());
    apptest::writeFile(bundle.filePath("AppSettings.plist"),
                       platform::writePropertyList(QVariantMap{{"MAP_TILE_URLS", apptest::harbourTileUrls(server)}}));

    const QStringList options{"--headless", "--trace-engine", "--home", home.path(), "--bundle", bundle.path(),
                              "--script"};
    const AppRun run = runApp(options + QStringList{example("offline.txt")}, QProcessEnvironment::systemEnvironment(),
                              work.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    const QString& out = run.output;
    // The framed region is estimated, listed and registered on the nautical chart's service.
    const QRegularExpression estimate(
        R"re(engine query 0 \{"executeOnLayer":\{"id":-1,"query":\{"estimatePermanentCaching":\{"bbmax":\{"x":[-0-9.e]+,"y":[-0-9.e]+\},"bbmin":\{"x":[-0-9.e]+,"y":[-0-9.e]+\},"id":1,"max-lod":16,"min-lod":3,"service":3\}\},"stop-at-first-success":true\}\})re");
    EXPECT_TRUE(estimate.match(out).hasMatch()) << out.toStdString();
    EXPECT_TRUE(out.contains(R"("getPermanentCacheList":{"bbmax")")) << out.toStdString();
    EXPECT_TRUE(out.contains(R"("max-in-flight-query":20)")) << out.toStdString();
    EXPECT_TRUE(out.contains(R"(engine query 0 {"executeOnLayer":{"query":{"registerPermanentCache":)")) << out.toStdString();
    for (const char* posted : {"post kNotificationOfflineMapUpdated object=region 1",
                               "post kNotificationOfflineDownloadProgress object=region 1",
                               "post kNotificationOfflineFinishedDownload object=nil", "offline idle"})
        EXPECT_TRUE(out.contains(posted)) << posted << "\n" << out.toStdString();
    const QRegularExpression done(R"(offline region 1 mapId=1 isOn=true estimatedTileCount=(\d+) totalTileCount=(\d+) )"
                                  R"(currentTileCount=(\d+) totalSize=(\d+) queueIndex=0 downloaded=yes)");
    const QRegularExpressionMatch status = done.match(out);
    ASSERT_TRUE(status.hasMatch()) << out.toStdString();
    EXPECT_GT(status.captured(1).toLongLong(), 10);
    EXPECT_EQ(status.captured(2), status.captured(3));
    EXPECT_TRUE(out.contains("offline queue none current none")) << out.toStdString();
    EXPECT_TRUE(QDir(home.filePath("Documents/permanentCache")).exists());

    // No server and no tile cache: the chart comes from the region's permanent cache.
    server.stop();
    ASSERT_TRUE(QDir(home.filePath("Library/Caches/orvex")).removeRecursively());
    const AppRun again = runApp(options + QStringList{example("offline-restart.txt")},
                                QProcessEnvironment::systemEnvironment(), work.path());
    ASSERT_EQ(again.status, 0) << again.output.toStdString() << again.errors.toStdString();
    // The finished region does not wait: the queue stays empty and nothing is listed.
    EXPECT_TRUE(again.output.contains("offline queue none current none")) << again.output.toStdString();
    EXPECT_FALSE(again.output.contains("getPermanentCacheList")) << again.output.toStdString();
    const QImage map(work.filePath("offline-restart.png"));
    ASSERT_FALSE(map.isNull());
    for (const QPoint& at : {QPoint(map.width() / 2, map.height() / 2), QPoint(20, 20),
                             QPoint(map.width() - 20, map.height() - 20)}) {
        const QColor seen = map.pixelColor(at);
        EXPECT_LE(std::abs(seen.red() - kSea.red()) + std::abs(seen.green() - kSea.green()) +
                      std::abs(seen.blue() - kSea.blue()),
                  24)
            << at.x() << "," << at.y() << " " << seen.name().toStdString();
    }
}

// A region framed where the view lies across the 180 degree meridian (at Fiji) is kept with its
// west edge east of its east edge, framed again across it, counted and downloaded the short
// way: the tiles of its columns on both sides, each once. The long way round it was billions of
// tiles, "Too big", and its framing zoomed out to the whole world.
TEST(OfflineMapsApp, ARegionAcrossTheMeridianIsFramedCountedAndFetchedTheShortWay)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::LoopbackHttpServer::Reply tile(200, apptest::solidPng(kSea), {{"Content-Type", "image/png"}});
    server.setRepliesUnder("/nautical/", {tile});
    QTemporaryDir home, bundle, work;
    apptest::copyShippedBundle(GRIDAL_APP_BUNDLE_DIR, bundle.path());
    apptest::writeFile(bundle.filePath("AppSettings.plist"),
                       platform::writePropertyList(QVariantMap{{"MAP_TILE_URLS", apptest::harbourTileUrls(server)}}));
    const QString script = work.filePath("meridian.txt");
    apptest::writeFile(script, "maptype 1\nposition -16.80 179.999 14\ntick\nidle\nstore new region\noffline edit 1\n"
                               "tick\nidle\noffline edit none\noffline edit 1\ntick\nidle\noffline edit none\n"
                               "offline on 1\noffline wait\noffline status\n");
    const AppRun run = runApp({"--headless", "--trace-engine", "--home", home.path(), "--bundle", bundle.path(),
                               "--script", script},
                              QProcessEnvironment::systemEnvironment(), work.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    const QString& out = run.output;

    // Each framing and estimate, with the box the application keeps.
    const QRegularExpression framing(R"("setDisplayBoundingBox":\{"aabb-max-latitude":([-0-9.e]+),"aabb-max-longitude":([-0-9.e]+),"aabb-min-latitude":([-0-9.e]+),"aabb-min-longitude":([-0-9.e]+))");
    const QRegularExpression estimate(R"re("estimatePermanentCaching":\{"bbmax":\{"x":([-0-9.e]+),"y":([-0-9.e]+)\},"bbmin":\{"x":([-0-9.e]+),"y":([-0-9.e]+)\}.*\n.*engine answer true \{"tile-count":(\d+)\})re");
    std::vector<std::array<double, 4>> framed; // west, east, south, north
    for (auto it = framing.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        framed.push_back({m.captured(4).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                          m.captured(1).toDouble()});
    }
    ASSERT_EQ(framed.size(), 2u) << out.toStdString();
    std::vector<std::pair<std::array<double, 4>, qint64>> estimates;
    for (auto it = estimate.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        estimates.push_back({{m.captured(3).toDouble(), m.captured(1).toDouble(), m.captured(4).toDouble(),
                              m.captured(2).toDouble()},
                             m.captured(5).toLongLong()});
    }
    ASSERT_GE(estimates.size(), 2u) << out.toStdString();
    const std::array<double, 4> box = estimates.back().first;
    EXPECT_GT(box[0], 179.9) << "kept across the meridian";
    EXPECT_LT(box[1], -179.9);
    // Framed again, the view stays on the region: the box it keeps is the one it was framed on.
    for (const auto& [shown, count] : estimates) {
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(shown[size_t(i)], box[size_t(i)], 1e-4) << i;
    }
    EXPECT_NEAR(framed.back()[0], box[0], 1e-4);
    EXPECT_NEAR(framed.back()[1], box[1], 1e-4);

    // The region's tiles at levels 3 to 16, worked out here with the slippy map formula: the
    // columns from the west edge on past 180 degrees to the east edge.
    std::set<QString> expected;
    for (int level = 3; level <= 16; ++level) {
        const int n = 1 << level;
        auto column = [&](double longitude) { return int(std::floor((longitude + 180) / 360 * n)); };
        auto row = [&](double latitude) {
            const double phi = latitude * M_PI / 180;
            return int(std::floor((1 - std::asinh(std::tan(phi)) / M_PI) / 2 * n));
        };
        for (int x = column(box[0]); x <= column(box[1] + 360); ++x)
            for (int y = row(box[3]); y <= row(box[2]); ++y)
                expected.insert(QString("/nautical/%1/%2/%3.png").arg(level).arg(x % n).arg(y));
    }
    EXPECT_EQ(estimates.back().second, qint64(expected.size()));
    EXPECT_LT(expected.size(), 2000u);

    // Downloaded: every tile of both sides fetched, and nothing away from them (the map's own
    // tiles around the view come from the same server).
    const QRegularExpression done(R"(offline region 1 mapId=1 isOn=true estimatedTileCount=(\d+) totalTileCount=(\d+) )"
                                  R"(currentTileCount=(\d+) totalSize=(\d+) queueIndex=0 downloaded=yes)");
    const QRegularExpressionMatch status = done.match(out);
    ASSERT_TRUE(status.hasMatch()) << out.toStdString();
    EXPECT_EQ(status.captured(2).toLongLong(), qint64(expected.size()));
    EXPECT_EQ(status.captured(3), status.captured(2));
    std::set<QString> fetched;
    for (const auto& request : server.requests()) {
        const QString path = QString::fromStdString(request.path);
        fetched.insert(path);
        const QStringList parts = path.split('/'); // "", layer, level, x, y.png
        ASSERT_EQ(parts.size(), 5) << request.path;
        const int n = 1 << parts[2].toInt(), x = parts[3].toInt();
        const int fromEdge = std::min(x, n - 1 - x); // columns from the meridian
        EXPECT_LE(fromEdge, 8) << request.path;
    }
    for (const QString& path : expected)
        EXPECT_TRUE(fetched.count(path)) << path.toStdString();
}

} // namespace
