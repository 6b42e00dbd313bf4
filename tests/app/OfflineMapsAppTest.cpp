// The offline example through gridal-app against a loopback tile server, and the region drawn
// from its permanent cache after a restart with the server stopped and the tile cache gone.
#include "AppFixture.h"
#include "AppRun.h"
#include "HarbourTiles.h"
#include "support/LoopbackHttpServer.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>

#include <cmath>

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

} // namespace
