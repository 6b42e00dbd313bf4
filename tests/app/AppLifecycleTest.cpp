// gridal-app's life from start to end: it ends cleanly while its services still wait for
// servers that never answer (the address look-up and the forecast of the weather page, a
// search with its suggestions and an offline region's download), and a restart finds the map
// as the user left it. Two suites, which CTest runs apart: the end, and the restarts.
#include "AppRun.h"
#include "HarbourTiles.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

// Script lines that frame region 1 at the harbour on level 16 and switch its download on.
const char* const kFrameRegionAndSwitchItOn = "maptype 1\n"
                                              "position 59.9 10.75 16\n"
                                              "tick\n"
                                              "idle\n"
                                              "store new region\n"
                                              "offline edit 1\n"
                                              "tick\n"
                                              "idle\n"
                                              "offline edit none\n"
                                              "offline on 1\n";


using apptest::AppRun;

QString writeScript(const QTemporaryDir& folder, const char* name, const QByteArray& text)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return file.fileName();
}

TEST(AppEnd, EndsCleanlyWithALookUpAForecastASearchAndADownloadInFlight)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::LoopbackHttpServer::Reply never;
    never.stall = true;
    for (const char* path : {"/weather", "/geocode", "/search/mobile/full", "/mobile/suggest"})
        server.setReply(path, never);
    // The region's download is in flight at the end: its tiles come slowly.
    apptest::serveHarbour(server, QColor(40, 120, 200), 0, 1500);

    QTemporaryDir home, bundle, work;
    ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()));
    ASSERT_TRUE(apptest::editSettings(bundle.path(), [&](QVariantMap& settings) {
        settings["WEATHER"] = QVariantMap{{"URL", QString::fromStdString(server.url("/weather"))},
                                          {"PARAMS", "?lat=%@&lon=%@"}};
        settings["REVERSEGEOCODE_API"] = QString::fromStdString(server.url("/geocode")) + "?x=%@&y=%@&accuracy=%d";
        settings["SEARCH_API_BASE"] = QString::fromStdString(server.url("/search"));
        QVariantMap backend = settings.value("MOBILE_BACKEND").toMap();
        backend["URL"] = QString::fromStdString(server.url("/mobile/"));
        settings["MOBILE_BACKEND"] = backend;
        settings["MAP_TILE_URLS"] = apptest::harbourTileUrls(server);
    }));
    const QString script = writeScript(work, "exit.txt",
                                       QByteArray(apptest::kAnswerTheGuide) + kFrameRegionAndSwitchItOn +
                                       // A long press looks the place up and asks for its forecast.
                                       "location start\n"
                                       "fix 59.9 10.75 0 0\n"
                                       "long-hold panel\n"
                                       "mouse press 160 430\n"
                                       "clock +600\n"
                                       "mouse release 160 430\n"
                                       "clock +1000\n"
                                       "search open\n"
                                       "search type mar\n"
                                       "search return\n"
                                       "offline status\n");
    ASSERT_FALSE(script.isEmpty());

    const apptest::AppRun run =
        apptest::runApp({"--headless", "--device", "phone", "--home", home.path(), "--bundle", bundle.path(), "--script", script},
                        QProcessEnvironment::systemEnvironment(), work.path());
    server.stop();
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_TRUE(run.output.contains("offline queue 1 current 1")) << run.output;
    EXPECT_TRUE(QRegularExpression("\nt=\\d+ end\n").match(run.output).hasMatch()) << run.output;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error"})
        EXPECT_FALSE(run.errors.contains(report)) << run.errors;
}

TEST(AppRestart, ARestartShowsTheMapTypeTheAISSwitchAndThePlaceTheUserLeft)
{
    QTemporaryDir home, work;
    const QStringList options{"--headless", "--device", "phone", "--home", home.path(), "--script"};
    const QString first = writeScript(work, "first.txt",
                                      QByteArray(apptest::kAnswerTheGuide) +
                                      "position 58.25 8.5 12\n"
                                      "tick\n"
                                      "idle\n"
                                      "tap AISButton\n"
                                      "clock +100\n"
                                      "alert-press 0\n"
                                      "clock +800\n"
                                      "home open\n"
                                      "clock +300\n"
                                      "home maptype 2\n"
                                      "clock +400\n");
    const AppRun before = apptest::runApp(options + QStringList{first});
    ASSERT_EQ(before.status, 0) << before.output << before.errors;

    const QString second = writeScript(work, "second.txt",
                                       "clock +400\n"
                                       "tick\n"
                                       "idle\n"
                                       "root print\n"
                                       "home open\n"
                                       "clock +300\n"
                                       "home print\n");
    const AppRun after = apptest::runApp(QStringList{"--trace-engine"} + options + QStringList{second});
    ASSERT_EQ(after.status, 0) << after.output << after.errors;
    EXPECT_TRUE(after.output.contains("AISButton=shown,selected")) << after.output;
    // Item 2 of the picker is the aerial map.
    EXPECT_TRUE(after.output.contains("home maptype item=2 ")) << after.output;
    // The new run's camera stands at the place left, on its zoom level: the map's own answer to
    // where it stands, asked after each jump (the last is after the restoring one).
    static const QRegularExpression placed(
        R"(engine answer true \{"latitude":([-0-9.e]+),"lod":(\d+),"longitude":([-0-9.e]+))");
    QRegularExpressionMatch camera;
    for (QRegularExpressionMatchIterator answers = placed.globalMatch(after.output); answers.hasNext();)
        camera = answers.next();
    ASSERT_TRUE(camera.hasMatch()) << after.output;
    EXPECT_EQ(camera.captured(2), "12");
    EXPECT_NEAR(camera.captured(1).toDouble(), 58.25, 1e-3);
    EXPECT_NEAR(camera.captured(3).toDouble(), 8.5, 1e-3);
    // The map also tells where its camera came to rest after that jump, without a touch.
    static const QRegularExpression reported(R"(engine callback \d+ (\{"action":"cameraPositionChange".*)\n)");
    QRegularExpressionMatch report;
    for (QRegularExpressionMatchIterator reports = reported.globalMatch(after.output); reports.hasNext();)
        report = reports.next();
    ASSERT_TRUE(report.hasMatch()) << after.output;
    const QJsonObject told = QJsonDocument::fromJson(report.captured(1).toUtf8()).object().value("options").toObject();
    EXPECT_EQ(told.value("z").toInt(), 12) << after.output;
    EXPECT_NEAR(told.value("latitude").toDouble(), 58.25, 1e-3) << after.output;
    EXPECT_NEAR(told.value("longitude").toDouble(), 8.5, 1e-3) << after.output;
}

// The files under a folder, by path below it, with their sizes.
std::map<QString, qint64> filesUnder(const QString& folder)
{
    std::map<QString, qint64> files;
    QDirIterator found(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (found.hasNext()) {
        found.next();
        files[QDir(folder).relativeFilePath(found.filePath())] = found.fileInfo().size();
    }
    return files;
}

TEST(AppRestart, AHalfDownloadedRegionFinishesAfterARestartWithoutATouchAndCountsItsFilesOnDisk)
{
    QTemporaryDir home, bundle, work;
    ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()));
    const QStringList options{"--headless", "--home", home.path(), "--bundle", bundle.path(), "--script"};
    // One server for both runs: the region's tile addresses stay the same.
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(apptest::editSettings(bundle.path(), [&](QVariantMap& settings) {
        settings["MAP_TILE_URLS"] = apptest::harbourTileUrls(server);
    }));
    const QString cache = home.filePath("Documents/permanentCache");

    // The program ends with the region half-way: its deeper levels are slow to come.
    apptest::serveHarbour(server, QColor(40, 120, 200), 12, 1500);
    const QString first = writeScript(work, "first.txt",
                                      QByteArray(kFrameRegionAndSwitchItOn) +
                                          "await kNotificationOfflineDownloadProgress\n");
    const AppRun stopped = apptest::runApp(options + QStringList{first}, QProcessEnvironment::systemEnvironment(), work.path());
    ASSERT_EQ(stopped.status, 0) << stopped.output << stopped.errors;
    const std::map<QString, qint64> before = filesUnder(cache);
    ASSERT_FALSE(before.empty());

    // Started again, it finishes by itself and fetches only what was missing.
    apptest::serveHarbour(server, QColor(40, 120, 200));
    const std::size_t earlier = server.requests().size();
    const QString second = writeScript(work, "second.txt",
                                       "tick\n"
                                       "idle\n"
                                       "offline wait\n"
                                       "offline status\n"
                                       "offline size 1\n"
                                       "offline status\n");
    const AppRun run = apptest::runApp(options + QStringList{second}, QProcessEnvironment::systemEnvironment(), work.path());
    server.stop();
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    static const QRegularExpression done(R"(offline region 1 mapId=(\d+) isOn=true estimatedTileCount=\d+ )"
                                         R"(totalTileCount=(\d+) currentTileCount=(\d+) totalSize=(\d+) queueIndex=\S+ downloaded=yes)");
    QRegularExpressionMatchIterator statuses = done.globalMatch(run.output);
    int seen = 0;
    const std::map<QString, qint64> after = filesUnder(cache);
    while (statuses.hasNext()) {
        const QRegularExpressionMatch status = statuses.next();
        ++seen;
        EXPECT_EQ(status.captured(2), status.captured(3));
        // The size is what the region's folder holds, the earlier run's files with the new.
        qint64 bytes = 0;
        for (const auto& [path, size] : filesUnder(cache + "/" + status.captured(1)))
            if (!path.endsWith(".cache")) // the engine's index
                bytes += size;
        EXPECT_EQ(status.captured(4).toLongLong(), bytes) << run.output;
    }
    EXPECT_EQ(seen, 2) << run.output;
    for (const auto& [path, size] : before)
        EXPECT_TRUE(after.count(path)) << path.toStdString();
    const std::vector<testsupport::LoopbackHttpServer::Received> requests = server.requests();
    for (std::size_t k = earlier; k < requests.size(); ++k) {
        const QString path = QString::fromStdString(requests[k].path).section('/', 2); // level/x/y.png
        for (const auto& [kept, size] : before)
            EXPECT_FALSE(kept.endsWith(path)) << "fetched again: " << path.toStdString();
    }
}

} // namespace
