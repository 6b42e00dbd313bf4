// The offline maps screens' example through gridal-app on a tablet, against loopback tile and
// preview servers: a region made, framed, renamed and switched on, the list and the detail
// printed while it downloads and once it has finished, and the list's screenshot.
#include "AppFixture.h"
#include "AppRun.h"
#include "HarbourTiles.h"
#include "support/CompressedBlobs.h"

#include <QImage>
#include <QRegularExpression>

namespace {

using apptest::AppRun;
using apptest::example;
using apptest::runApp;

const QColor kSea(40, 120, 200);
const QColor kPreview(30, 200, 60);

TEST(OfflineScreensApp, ExampleFramesARegionAndShowsItsDownloadInTheListAndDetail)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    apptest::serveHarbour(server, kSea);
    testsupport::LoopbackHttpServer::Reply preview;
    preview.body = apptest::solidPng(kPreview, 64);
    preview.headers.push_back({"Content-Type", "image/png"});
    server.setReply("/static", preview);
    QTemporaryDir home, bundle, work;
    apptest::copyShippedBundle(GRIDAL_APP_BUNDLE_DIR, bundle.path());
    QVariantMap tiles = apptest::harbourTileUrls(server);
    tiles["STATIC_MAP_URL"] =
        QString::fromStdString(server.url("/static")) + "?bbox=%f,%f,%f,%f&width=%d&height=%d&ring=%@";
    apptest::writeFile(bundle.filePath("AppSettings.plist"),
                       platform::writePropertyList(QVariantMap{{"MAP_TILE_URLS", tiles}}));
    const QStringList options{"--headless", "--device", "pad", "--size", "768x1024", "--home", home.path(),
                              "--bundle", bundle.path(), "--script"};
    const AppRun run = runApp(options + QStringList{example("offline-screens.txt")},
                              QProcessEnvironment::systemEnvironment(), work.path());
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    const QString& out = run.output;
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    const QStringList prints = lines.filter(QRegularExpression(" offline-(maps|detail) "));

    // The new region is framed by the map beside the list, and its preview asked for its box.
    EXPECT_TRUE(out.contains(R"(post kNotificationOfflineMapEditMode object=region 1 userInfo={"editing":true})"))
        << out.toStdString();
    bool boxed = false;
    for (const auto& request : server.requests())
        boxed = boxed || QRegularExpression(R"(^bbox=10\.[0-9]+,59\.[0-9]+,10\.[0-9]+,59\.[0-9]+&width=\d+&height=\d+)"
                                            R"(&ring=10\.[0-9]+,59\.[0-9]+;)")
                             .match(QString::fromStdString(request.query))
                             .hasMatch();
    EXPECT_TRUE(boxed);

    // While framing: renamed, off, the preview shown, "use this region" offered.
    ASSERT_GE(prints.size(), 7) << out.toStdString();
    // The list reloaded on the estimate's post, before the renaming.
    EXPECT_TRUE(prints[0].endsWith(R"(offline-maps row 0 name="Offline map 1" status="Not available offline" image=yes)"))
        << prints[0].toStdString();
    EXPECT_TRUE(prints[1].contains(R"(offline-detail name="Harbour" switch=off )")) << prints[1].toStdString();
    EXPECT_TRUE(prints[1].contains("use-region=shown editing=yes preview=shown")) << prints[1].toStdString();
    // Switched on: queued or downloading, the map having left framing.
    EXPECT_TRUE(out.contains(R"(post kNotificationOfflineDownloadMap object=region 1 userInfo={"download":true})"));
    EXPECT_TRUE(out.contains(R"(post kNotificationOfflineMapEditMode object=nil userInfo={"editing":false})"));
    EXPECT_TRUE(QRegularExpression(R"re(offline-maps row 0 name="Harbour" status="(Queued|Downloading)")re")
                    .match(prints[2])
                    .hasMatch())
        << prints[2].toStdString();
    EXPECT_TRUE(prints[3].contains("switch=on")) << prints[3].toStdString();
    EXPECT_TRUE(prints[3].contains("use-region=hidden editing=no")) << prints[3].toStdString();
    // Finished: every tile there, the size on disk known.
    EXPECT_TRUE(prints[4].endsWith(R"(offline-maps row 0 name="Harbour" status="Available offline" image=yes)"))
        << prints[4].toStdString();
    const QRegularExpressionMatch counts =
        QRegularExpression(R"re(tiles="(\d+) / (\d+) tiles" progress=1 size="([^"]+)" hint=hidden)re").match(prints[5]);
    ASSERT_TRUE(counts.hasMatch()) << prints[5].toStdString();
    EXPECT_EQ(counts.captured(1), counts.captured(2));
    EXPECT_GT(counts.captured(1).toInt(), 10);
    EXPECT_NE(counts.captured(3), "-");
    EXPECT_TRUE(prints[5].contains(R"(queue="-")")) << prints[5].toStdString();
    // Switched off: the detail says the space its tiles took is freed, as the console does.
    EXPECT_TRUE(prints[6].endsWith(R"(offline-maps row 0 name="Harbour" status="Not available offline" image=yes)"))
        << prints[6].toStdString();
    EXPECT_TRUE(prints[7].contains(R"(switch=off)")) << prints[7].toStdString();
    EXPECT_TRUE(prints[7].contains("size=\"" + counts.captured(3) + " freed\"")) << prints[7].toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression("Offline region \\d+ removed from this device: [1-9]\\d* bytes freed")))
        << out.toStdString();
    // Back on the list alone.
    EXPECT_TRUE(prints[8].endsWith(R"(offline-maps row 0 name="Harbour" status="Not available offline" image=yes)"))
        << prints[8].toStdString();
    EXPECT_EQ(prints.size(), 9) << out.toStdString();

    // The screenshot shows the row with its preview in the panel at the left.
    const QImage screen(work.filePath("offline-screens.png"));
    ASSERT_FALSE(screen.isNull());
    const int scale = screen.width() / 768;
    int previewPixels = 0;
    for (int y = 0; y < 200 * scale; ++y)
        for (int x = 0; x < 320 * scale; ++x) {
            const QColor seen = screen.pixelColor(x, y);
            previewPixels += std::abs(seen.red() - kPreview.red()) + std::abs(seen.green() - kPreview.green()) +
                                 std::abs(seen.blue() - kPreview.blue()) <=
                             12;
        }
    EXPECT_GT(previewPixels, 500 * scale * scale);
}

// A region whose tiles come as cut gzip bodies, all of them or those of the deeper levels: the
// page open during its download shows the failure and Retry as soon as the region is given up or
// ends with tiles missing, as the list's row does, and the failure stays (never "Queued") while
// two more regions are made and fail after it.
TEST(OfflineScreensFailure, AFailedRegionShowsItsFailureOnItsOpenPageAndKeepsIt)
{
    for (const int cutFrom : {0, 16}) {
        SCOPED_TRACE(cutFrom ? "the deeper levels cut" : "every tile cut");
        testsupport::LoopbackHttpServer server;
        ASSERT_TRUE(server.start());
        apptest::serveHarbour(server, kSea);
        const std::string coded = testsupport::deflateCoded(apptest::solidPng(kSea));
        testsupport::LoopbackHttpServer::Reply cut(200, coded.substr(0, coded.size() / 2),
                                                   {{"Content-Encoding", "gzip"}, {"Content-Type", "image/png"}});
        apptest::serveHarbourReplies(server, cut, "nautical", 20, 0, cutFrom);
        QTemporaryDir home, bundle, work;
        apptest::copyShippedBundle(GRIDAL_APP_BUNDLE_DIR, bundle.path());
        apptest::writeFile(bundle.filePath("AppSettings.plist"),
                           platform::writePropertyList(QVariantMap{{"MAP_TILE_URLS", apptest::harbourTileUrls(server)}}));
        const QStringList options{"--headless", "--device", "pad", "--size", "768x1024", "--home", home.path(),
                                  "--bundle", bundle.path(), "--script"};
        const AppRun run = runApp(options + QStringList{example("offline-failure.txt")},
                                  QProcessEnvironment::systemEnvironment(), work.path());
        ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
        const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);
        const QStringList prints = lines.filter(QRegularExpression(" offline-(maps|detail) "));
        ASSERT_GE(prints.size(), 2) << run.output.toStdString();
        const QRegularExpression failed(R"re("(\d+) tiles failed: the server sent them cut or damaged")re");
        // The page open while the download ran says why it failed and offers Retry at once.
        const QString page = prints.filter(" offline-detail ").value(0);
        const QRegularExpressionMatch shown = failed.match(page);
        ASSERT_TRUE(shown.hasMatch()) << page.toStdString();
        EXPECT_GT(shown.captured(1).toInt(), 0);
        EXPECT_TRUE(page.endsWith("retry=shown")) << page.toStdString();
        // After two more regions failed, the first row still says its own failure.
        const QString firstRow = prints.filter(" offline-maps row 0 ").last();
        EXPECT_TRUE(firstRow.contains(R"(name="Harbour")")) << firstRow.toStdString();
        EXPECT_TRUE(failed.match(firstRow).hasMatch()) << firstRow.toStdString();
        EXPECT_EQ(prints.filter(QRegularExpression(R"(offline-maps row \d+ .*status="Queued")")).size(), 0)
            << prints.join('\n').toStdString();
    }
}

// A region whose server accepts and never answers is downloading from its start: its row and
// its page say "Downloading" while no tile has come yet, and only a region that waits its turn
// behind it says "Queued", its page giving its place in the queue.
TEST(OfflineScreensWaiting, TheRegionBeingFetchedIsDownloadingAndOnlyTheOneBehindItIsQueued)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    // The standard map on screen loads; the chart's tiles, which regions keep, never come.
    apptest::serveHarbour(server, kSea, 20, 0, "normal");
    testsupport::LoopbackHttpServer::Reply silent;
    silent.stall = true;
    server.setRepliesUnder("/nautical/", {silent});
    QTemporaryDir home, bundle, work;
    apptest::copyShippedBundle(GRIDAL_APP_BUNDLE_DIR, bundle.path());
    apptest::writeFile(bundle.filePath("AppSettings.plist"),
                       platform::writePropertyList(QVariantMap{{"MAP_TILE_URLS", apptest::harbourTileUrls(server)}}));
    const QByteArray script = "clock +400\nmaptype 3\nposition 59.9 10.75 16\ntick\nidle\n"
                              "offline-maps open\ntap addButton\nidle\noffline-maps rename Harbour\n"
                              "tap useRegionButton\nidle\noffline-maps print\n"
                              "tap menu.back\nclock +300\nidle\ntap addButton\nidle\noffline-maps rename Islands\n"
                              "tap useRegionButton\nidle\noffline-maps print\n";
    apptest::writeFile(work.filePath("waiting.txt"), script);
    const AppRun run = runApp({"--headless", "--device", "pad", "--size", "768x1024", "--home", home.path(), "--bundle",
                               bundle.path(), "--script", work.filePath("waiting.txt")},
                              QProcessEnvironment::systemEnvironment(), work.path());
    server.releaseStalled();
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    const QStringList prints =
        run.output.split('\n', Qt::SkipEmptyParts).filter(QRegularExpression(" offline-(maps|detail) "));
    ASSERT_EQ(prints.size(), 5) << run.output.toStdString();
    EXPECT_TRUE(prints[0].endsWith(R"(offline-maps row 0 name="Harbour" status="Downloading" image=no)"))
        << prints[0].toStdString();
    EXPECT_TRUE(prints[1].contains(R"(offline-detail name="Harbour" switch=on queue="Downloading" )"))
        << prints[1].toStdString();
    EXPECT_TRUE(prints[1].contains(R"( tiles="0 / )")) << prints[1].toStdString();
    EXPECT_TRUE(prints[2].endsWith(R"(offline-maps row 0 name="Harbour" status="Downloading" image=no)"))
        << prints[2].toStdString();
    EXPECT_TRUE(prints[3].endsWith(R"(offline-maps row 1 name="Islands" status="Queued" image=no)"))
        << prints[3].toStdString();
    EXPECT_TRUE(prints[4].contains(R"(offline-detail name="Islands" switch=on queue="1" )")) << prints[4].toStdString();
}

} // namespace
