// gridal-app as its users run it: headless scripts in, one line per event out. Three suites,
// which CTest runs as tests of their own: its runs (command lines, scripts, settings, stored
// records), its screen (the engine's frames, alerts, screenshots) and the real engine's map
// layers (tile servers, icons, route editing).
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "AppRun.h"
#include "platform/bundle/PropertyList.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using apptest::AppRun;
using apptest::example;
using apptest::runApp;

// The lines of a start through the application delegate on a fresh phone, before the script
// runs: the launch steps with what each hands to the services, the settings' environment
// line and delivery as the log level shows them, and the guide's first page.
QString launchLines(const QString& environment, const QString& settingsDelivery)
{
    return "t=0 start phone scale 2 320x480 points\n"
           "t=0 launch 1 run counter\n"
           "t=0 launch 2 map engine\n"
           "t=0 launch 3 network activity indicator\n"
           "t=0 record {\"enabled\":true,\"event\":\"automaticIndicatorEnabled\",\"recorder\":\"activityIndicator\"}\n"
           "t=0 launch 4 settings\n" +
           environment +
           "t=0 launch 5 analytics lifecycle\n"
           "t=0 record {\"event\":\"collectLifecycleData\",\"recorder\":\"analytics\"}\n"
           "t=0 launch 6 idle timer\n"
           "t=0 launch 7 initialize application\n" +
           settingsDelivery +
           "t=0 launch 8 push client\n"
           "t=0 record {\"appId\":\"00000000-0000-0000-0000-000000000000\",\"autoPrompt\":false,\"event\":\"start\","
           "\"launchOptions\":{},\"openedHandler\":false,\"recorder\":\"push\"}\n"
           "t=0 launch 9 run recorded\n"
           "t=0 record {\"data\":{\"screen.section\":\"permissions\"},\"event\":\"trackState\",\"recorder\":\"analytics\","
           "\"state\":\"gridal > permissions > warning\"}\n";
}

// The dump lines without the permissions guide and the launch pictures (with their
// children), which a fresh home shows over the screen.
QStringList withoutGuide(const QStringList& lines)
{
    QStringList kept;
    int skipDepth = -1;
    for (const QString& line : lines) {
        const QString dumped = line.section(" dump ", 1);
        if (!line.contains(" dump ")) {
            kept << line;
            continue;
        }
        const int depth = int(dumped.size() - dumped.trimmed().size());
        if (skipDepth >= 0 && depth > skipDepth)
            continue;
        skipDepth = -1;
        if (dumped.contains("name=permissions ") || dumped.contains("name=launchScreen ")) {
            skipDepth = depth;
            continue;
        }
        kept << line;
    }
    return kept;
}

TEST(GridalAppRuns, GroundScriptShowsTimesDefaultsAndTrackFixes)
{
    QTemporaryDir home;
    const QStringList arguments{"--headless", "--home", home.path(), "--script", example("ground.txt")};
    const AppRun first = runApp(arguments);
    ASSERT_EQ(first.status, 0) << first.output.toStdString() << first.errors.toStdString();
    const QString fixes = "t=0 location 59.905000 10.740000 course 180 speed 2.5 accuracy 5\n"
                          "t=1000 location 59.900000 10.741000 course 175 speed 3 accuracy 8\n"
                          "t=1500 location 58.500000 9.250000 course 270 speed 0.5 accuracy 5\n"
                          "t=2000 location 59.895000 10.742500 course 170 speed 3.5 accuracy 5\n"
                          "t=2500 end\n";
    const QString start = launchLines("", "t=0 post kNotificationSettingsLoading object=SettingsManager userInfo=nil\n"
                                          "t=0 post kNotificationSettingsReceived object=SettingsManager userInfo=nil\n");
    EXPECT_EQ(first.output, start + "t=0 default kGroundFlag absent\n"
                            "t=0 default kGroundFlag {\"type\":\"bool\",\"value\":true}\n"
                            "t=0 default kGroundSpeed {\"type\":\"real\",\"value\":1}\n" +
                                fixes);
    // The second run over the same home finds the flag, still a boolean.
    const AppRun second = runApp(arguments);
    ASSERT_EQ(second.status, 0) << second.errors.toStdString();
    EXPECT_TRUE(second.output.startsWith(start + "t=0 default kGroundFlag {\"type\":\"bool\",\"value\":true}\n"))
        << second.output.toStdString();
    EXPECT_TRUE(second.output.endsWith(fixes));
}

TEST(GridalAppRuns, SettingsScriptShowsAFirstStartAndASecondReadingTheCopy)
{
    QTemporaryDir home;
    const QStringList arguments{"--headless", "--log-level", "1", "--home", home.path(), "--script", example("settings.txt")};
    const AppRun first = runApp(arguments);
    ASSERT_EQ(first.status, 0) << first.errors.toStdString();
    const QString settingsStart = launchLines("t=0 console INFO: Running environment 'production'\n",
                                              "t=0 console DEBUG: SettingsManager.loadSettings\n"
                                              "t=0 post kNotificationSettingsLoading object=SettingsManager userInfo=nil\n"
                                              "t=0 console DEBUG: SettingsManager.useLocalSettings\n"
                                              "t=0 console DEBUG: Settings collected from locally saved file...\n"
                                              "t=0 console DEBUG: Settings saved locally...\n"
                                              "t=0 post kNotificationSettingsReceived object=SettingsManager userInfo=nil\n"
                                              "t=0 console INFO: Settings loaded completely\n") +
                                  "t=0 setting SEARCH_API_BASE \"\"\n";
    const QString rest = "t=0 console Setting not found: NOT_A_SETTING\n"
                         "t=0 setting NOT_A_SETTING \"\"\n"
                         "t=0 post kNotificationMapMoved object=nil userInfo={\"compositeId\":0}\n"
                         "t=0 post kNotificationFilter object=nil userInfo=nil\n"
                         "t=0 end\n";
    EXPECT_EQ(first.output, settingsStart + "t=0 setting APP_LONG_NAME \"Gridal\"\n" + rest);

    // The copy written by the first start holds no change; one written into it is what the
    // second start reads over the bundle.
    QFile copy(home.filePath("Documents/settings/Settings_1.0.dox"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QByteArray text = copy.readAll();
    copy.close();
    EXPECT_EQ(copy.permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QJsonDocument::fromJson(text).object(), QJsonObject({{"changedFromBundle", QJsonObject()}})) << text.toStdString();
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(R"({"changedFromBundle": {"APP_LONG_NAME": "Gridal from the copy"}})");
    copy.close();
    const AppRun second = runApp(arguments);
    ASSERT_EQ(second.status, 0) << second.errors.toStdString();
    EXPECT_EQ(second.output, settingsStart + "t=0 setting APP_LONG_NAME \"Gridal from the copy\"\n" + rest);
}

TEST(GridalAppScreen, MapViewScriptStartsTheEngineAndDrawsOnlyWhenAsked)
{
    QTemporaryDir home;
    const AppRun run = runApp({"--headless", "--trace-engine", "--home", home.path(), "--script", example("map-view.txt")});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);
    // The configuration, as the engine got it.
    const QString initialize = "t=0 engine initialize ";
    // Its launch step comes second, after the run counter.
    ASSERT_EQ(lines.value(2), "t=0 launch 2 map engine") << run.output;
    ASSERT_TRUE(lines.value(3).startsWith(initialize)) << run.output;
    const QJsonObject config = QJsonDocument::fromJson(lines[3].mid(initialize.size()).toUtf8()).object();
    EXPECT_EQ(config.value("cachePath").toString(), home.filePath("Library/Caches/orvex/"));
    EXPECT_EQ(config.value("diskSources").toArray().first().toString(), QString(GRIDAL_APP_BUNDLE_DIR));
    EXPECT_TRUE(lines[3].contains("\"minGLVersion\":2.0")) << lines[3];
    // The scale-2 description file runs on the first composite, whose window is 640x960.
    QFile description(QString(GRIDAL_APP_BUNDLE_DIR) + "/talvo@2x.json");
    ASSERT_TRUE(description.open(QIODevice::ReadOnly));
    const QString queryLine = "t=0 engine query 0 ";
    qsizetype query = 0;
    while (query < lines.size() && !lines[query].startsWith(queryLine))
        ++query;
    ASSERT_LT(query, lines.size()) << run.output;
    EXPECT_EQ(QJsonDocument::fromJson(lines[query].mid(queryLine.size()).toUtf8()),
              QJsonDocument::fromJson(description.readAll()));
    EXPECT_EQ(lines.value(query + 1), "t=0 engine answer true []");
    EXPECT_EQ(lines.value(query + 2), "t=0 engine window 0 0 0 640x960");
    // The first tick draws the new composite; after the loading, ticks draw nothing.
    EXPECT_EQ(lines.filter(" frame ").size(), 1) << run.output;
    EXPECT_TRUE(lines.contains("t=0 frame 1 composite 0"));
    EXPECT_TRUE(lines.contains("t=0 engine callback 0 {\"active-io\":false}"));
    EXPECT_EQ(lines.mid(lines.size() - 2), QStringList({"t=0 end", "t=0 engine destroyComposite 0"}));
}

// A page over the map (the home menu's weather, with the boat's fix) leaves a map a request it
// cannot draw yet (on the tablet): "idle" counts what the maps drew, not what they were asked,
// and returns at once instead of waiting out its half minute, which the give-up line would say.
TEST(GridalAppScreen, IdleUnderAFullScreenPageReturnsWithoutGivingUp)
{
    for (const char* device : {"phone", "pad"}) {
        SCOPED_TRACE(device);
        QTemporaryDir home;
        QFile script(home.filePath("idle.txt"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("clock +330\ntap-if warning.nextButton\nclock +300\ntap-if location.nextButton\n"
                     "location status 4\nclock +300\ntap-if notifications.nextButton\npush-answer granted\n"
                     "clock +300\nlocation start\nfix 59.02 11.0 0 0\nclock +400\nidle\n"
                     "tap homeButton\nclock +400\ntap home.row.1.2\nclock +600\nidle\nclock +100\nidle\n");
        script.close();
        const AppRun run = runApp({"--headless", "--device", device, "--home", home.filePath("home"), "--script",
                                   script.fileName()});
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        EXPECT_TRUE(run.output.contains("\"action\":\"lead.nn_mn_weather\"")) << "no weather page: " << run.output;
        EXPECT_FALSE(run.output.contains("gave up")) << run.output;
    }
}

TEST(GridalAppRuns, BadCommandLinesAndScriptsExitWithTwoBeforeAnythingRuns)
{
    QTemporaryDir home;
    const auto script = [&](const char* name, const QByteArray& text) {
        QFile file(home.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(text);
        return file.fileName();
    };
    const QStringList bad[] = {
        {"--frobnicate"},
        {"--device", "watch"},
        {"--scale", "4"},
        {"--log-level", "7"},
        {"--size", "12"},
        {"--script", home.filePath("missing.txt")},
        {"--bundle", home.filePath("no-bundle")},
        {"--script", script("a.txt", "default k true\nfly away\n")},
        {"--script", script("b.txt", "clock 100\n")},
        {"--script", script("c.txt", "default k {not json\n")},
        {"--script", script("d.txt", "fix 1 2 3\n")},
        {"--script", script("f.txt", "post kNotificationFilter [1]\n")},
        {"--script", script("g.txt", "setting\n")},
        {"--script", script("h.txt", "alert {\"buttons\": [1]}\n")},
        {"--script", script("i.txt", "drag map 10\n")},
        {"--script", script("j.txt", "alert-press -1\n")},
    };
    for (QStringList arguments : bad) {
        arguments << "--headless" << "--home" << home.path();
        const AppRun run = runApp(arguments);
        EXPECT_EQ(run.status, 2) << arguments.join(' ').toStdString();
        EXPECT_FALSE(run.output.contains("default k")) << "nothing ran";
    }
    // The message, one line, names what was wrong: the option itself with a pointer to the
    // options, or the path that cannot be used.
    QFile plainFile(home.filePath("a-file"));
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    const QString underFile = home.filePath("a-file/home");
    const struct {
        QStringList arguments;
        QString says;
    } named[] = {
        {{"--headless", "--bogus"}, "unknown option --bogus (see --help)"},
        {{"--bogus", "--headless"}, "unknown option --bogus (see --help)"},
        {{"--headless", "--script"}, "missing value for --script (see --help)"},
        {{"--headless", "--scale", "5"}, "--scale is 1, 2 or 3 (see --help)"},
        {{"--headless", "--script", home.filePath("missing.txt")}, "cannot read the script " + home.filePath("missing.txt")},
        {{"--headless", "--script", home.path()}, "cannot read the script " + home.path()},
        {{"--headless", "--bundle", home.filePath("no-bundle")},
         "the bundle folder " + home.filePath("no-bundle") + " does not exist"},
        {{"--headless", "--home", underFile}, "cannot create or write the home folder " + underFile},
    };
    for (const auto& c : named) {
        const AppRun run = runApp(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.errors.contains("gridal-app: " + c.says + "\n")) << run.errors.toStdString();
        EXPECT_FALSE(run.errors.contains("usage")) << run.errors.toStdString();
    }
    // Without --headless a window needs a display: a clear error, not Qt's abort.
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        noDisplay.remove(name);
    const AppRun windowed = runApp({"--home", home.path()}, noDisplay);
    EXPECT_EQ(windowed.status, 1);
    EXPECT_TRUE(windowed.errors.contains("no display")) << windowed.errors;

    // A directive that fails at run time stops the script with status 1.
    const AppRun failed =
        runApp({"--headless", "--home", home.path(), "--script", script("e.txt", "track missing.txt\nclock +5\n")});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.output.contains("error line 1: track failed")) << failed.output.toStdString();
    EXPECT_FALSE(failed.output.contains("t=5"));
    // Input to a widget that is not on screen, or a press with no alert shown, fails likewise.
    for (const char* text : {"tap nowhere\n", "alert-press 0\n"}) {
        const AppRun missing = runApp({"--headless", "--home", home.path(), "--script", script("k.txt", text)});
        EXPECT_EQ(missing.status, 1) << text;
        EXPECT_TRUE(missing.output.contains("error line 1")) << missing.output.toStdString();
    }
}

// A start without a script is the user's: its output is the leveled log (warnings by default),
// with no event lines (launch steps, frames, notifications, analytics records); a trace or a
// script brings them back, and the Info level the drawing path's note.
TEST(GridalAppRuns, WithoutAScriptOnlyTheLogSpeaks)
{
    QTemporaryDir home;
    const QString eventLine = R"((^|\n)t=\d+ )";
    const AppRun plain = runApp({"--headless", "--home", home.path()});
    EXPECT_EQ(plain.status, 0) << plain.errors.toStdString();
    EXPECT_FALSE(plain.output.contains(QRegularExpression(eventLine))) << plain.output.toStdString();
    EXPECT_FALSE(plain.output.contains("record ")) << plain.output.toStdString();
    EXPECT_FALSE(plain.errors.contains("the map is drawn")) << plain.errors.toStdString();

    // Nothing asked for, nothing said: neither the application's log nor the engine's.
    const AppRun silent = runApp({"--headless", "--log-level", "6", "--home", home.path()});
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.output, "") << silent.output.toStdString();

    const AppRun informed = runApp({"--headless", "--log-level", "2", "--home", home.path()});
    EXPECT_EQ(informed.status, 0);
    EXPECT_FALSE(informed.output.contains(QRegularExpression(eventLine))) << informed.output.toStdString();
    EXPECT_TRUE(informed.errors.contains("gridal-app: the map is drawn")) << informed.errors.toStdString();

    const AppRun traced = runApp({"--headless", "--trace-engine", "--home", home.path()});
    EXPECT_EQ(traced.status, 0);
    EXPECT_TRUE(traced.output.contains("t=0 start ")) << traced.output.toStdString();
    EXPECT_TRUE(traced.output.contains("engine initialize ")) << traced.output.toStdString();
    EXPECT_TRUE(traced.output.contains("t=0 launch 1 ")) << traced.output.toStdString();
}

TEST(GridalAppScreen, AlertScriptShowsTheAlertAndReportsTheSecondButton)
{
    QTemporaryDir home;
    const AppRun run = runApp({"--headless", "--home", home.path(), "--script", example("alert.txt")});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const QStringList lines = withoutGuide(run.output.split('\n', Qt::SkipEmptyParts));
    // The dump at 300 ms lists the window with the map area, its map controller's view and the
    // map (with its hidden route editing hint), then the alert's dialog centred on it with its
    // title, message and three actions.
    const QStringList shown = lines.filter(QRegularExpression("^t=300 dump"));
    ASSERT_GE(shown.size(), 10) << run.output;
    EXPECT_EQ(shown[0], "t=300 dump Window name=window frame=(0,0,320,480) alpha=1 hidden=no");
    EXPECT_TRUE(shown[2].startsWith("t=300 dump     QWidget name=split frame=(0,0,320,480)")) << shown[2];
    EXPECT_TRUE(shown[3].startsWith("t=300 dump       QWidget name=mapController frame=(0,0,320,480)")) << shown[3];
    EXPECT_TRUE(shown[4].startsWith("t=300 dump         MapViewControllerWithAIS name=map frame=(0,0,320,480)"));
    EXPECT_TRUE(shown[5].contains("name=editRouteLabel") && shown[5].contains("hidden=yes")) << shown[5];
    const int dialog = static_cast<int>(shown.indexOf(QRegularExpression("^t=300 dump QDialog name=alert frame=\\(25,.*")));
    ASSERT_GE(dialog, 0) << run.output;
    ASSERT_EQ(shown.size(), dialog + 6) << run.output;
    EXPECT_TRUE(shown[dialog + 1].endsWith("text=\"Anchor alarm\"")) << shown[dialog + 1];
    EXPECT_TRUE(shown[dialog + 2].endsWith("text=\"The boat has left its circle.\""));
    EXPECT_TRUE(shown[dialog + 3].contains("name=alert.action.1") && shown[dialog + 3].endsWith("text=\"Show boat\""));
    EXPECT_TRUE(shown[dialog + 4].contains("name=alert.action.2") && shown[dialog + 4].endsWith("text=\"Silence\""));
    EXPECT_TRUE(shown[dialog + 5].contains("name=alert.action.0") && shown[dialog + 5].endsWith("text=\"Cancel\""));
    // The press on the second button is heard once the alert has gone, which the last dump shows.
    EXPECT_TRUE(lines.contains("t=600 alert completion 2")) << run.output;
    EXPECT_EQ(lines.filter("completion").size(), 1);
    // The window, the root, the map area, the map controller's view with the map (and its
    // hint), the lock badge, the scale bar (with its two labels), the compass (with its image),
    // both buttons (shadow, button, image) and the callout.
    EXPECT_EQ(lines.filter(QRegularExpression("^t=600 dump")).size(), 19);
}

TEST(GridalAppScreen, WindowScriptWritesTheMapAndTheAlertAsAScreenshot)
{
    QTemporaryDir home;
    const AppRun run = runApp({"--headless", "--home", home.path(), "--script", example("window.txt")},
                              QProcessEnvironment::systemEnvironment(), home.path());
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_TRUE(run.output.contains("t=1530 screenshot window.png 640x960\n")) << run.output;
    EXPECT_EQ(run.errors.count("shown from a read-back image"), 1) << "the display path, printed once";
    QImage screen(home.filePath("window.png"));
    ASSERT_EQ(screen.size(), QSize(640, 960));
    // The dump placed the alert at (25,190) 270x100 points, its title label at (16,16) 238x20
    // inside it; the engine's map (no tiles to draw: its clear colour) is all around, with the
    // yellow route line and the pin above the alert.
    const QRegularExpression alertLine("dump QDialog name=alert frame=\\((\\d+),(\\d+),(\\d+),(\\d+)\\)");
    const QRegularExpressionMatch alert = alertLine.match(run.output);
    ASSERT_TRUE(alert.hasMatch()) << run.output;
    const QRect frame(alert.captured(1).toInt(), alert.captured(2).toInt(), alert.captured(3).toInt(), alert.captured(4).toInt());
    const QColor dialog = screen.pixelColor(frame.x() * 2 + 4, frame.y() * 2 + 4);
    const QColor map = screen.pixelColor(10, 10);
    EXPECT_NE(dialog, map);
    EXPECT_EQ(screen.pixelColor(frame.right() * 2 - 4, frame.bottom() * 2 - 4), dialog);
    EXPECT_EQ(screen.pixelColor(frame.x() * 2 - 2, frame.center().y() * 2), map);
    EXPECT_EQ(screen.pixelColor(639, 959), map);
    int text = 0;
    for (int y = (frame.y() + 16) * 2; y < (frame.y() + 36) * 2; ++y)
        for (int x = (frame.x() + 16) * 2; x < (frame.x() + 254) * 2; ++x)
            text += screen.pixelColor(x, y).lightness() < 100;
    EXPECT_GT(text, 100) << "the title's dark text";
    int route = 0;
    for (int y = 0; y < frame.y() * 2; ++y)
        for (int x = 0; x < 640; ++x) {
            const QColor pixel = screen.pixelColor(x, y);
            route += pixel.red() > 200 && pixel.green() > 150 && pixel.blue() < 100;
        }
    EXPECT_GT(route, 300) << "the route line drawn by the engine";
}

// The real engine's map layers fetch their tiles from the settings' URLs with the versions.
TEST(GridalAppMapLayers, MapTypesScriptPointsTheRealMapLayersAtTheTileServer)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    // The shipped bundle, with the tile URLs on this test's server.
    QTemporaryDir home, bundle;
    ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()));
    QVariantMap tiles{{"DEFAULT_MAP_VERSION", "m7"}, {"DEFAULT_AERIAL_VERSION", "a7"},
                      {"DEFAULT_HYBRID_VERSION", "h7"}, {"DEFAULT_NAUTICAL_VERSION", "n7"}};
    for (const char* layer : {"NORMAL", "AERIAL", "NAUTICAL", "HYBRID"})
        tiles[QString(layer) + "_MAP_RETINA"] =
            QString::fromStdString(server.url("/")) + QString(layer).toLower() + "/%l/%x/%y.png?v=";
    QFile settings(bundle.filePath("AppSettings.plist"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write(platform::writePropertyList(QVariantMap{{"MAP_TILE_URLS", tiles}}));
    settings.close();

    const AppRun run = runApp({"--headless", "--trace-engine", "--home", home.path(), "--bundle", bundle.path(),
                               "--script", example("map-types.txt")});
    server.stop();
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    // The layers' commands (the camera's questions on its moves aside).
    const QStringList queries = run.output.split('\n').filter(
        QRegularExpression(R"re(^t=0 engine query 0 \{.*"(configure|reloadTiles|setLayerVisible)")re"));
    const auto configured = [&](int layer, const QString& name, const QString& version) {
        return QString(R"(t=0 engine query 0 {"executeOnLayer":{"execute-on-hidden":true,"id":%1,"query":{"configure":{"id":%1,"servers":)"
                       R"([{"urls":["%2%3/%l/%x/%y.png?v=%4"]}]}},"stop-at-first-success":true}})")
            .arg(layer)
            .arg(QString::fromStdString(server.url("/")), name, version);
    };
    const auto reloaded = [](int layer) {
        return QString(R"(t=0 engine query 0 {"executeOnLayer":{"execute-on-hidden":true,"id":%1,"query":{"reloadTiles":null},)"
                       R"("stop-at-first-success":true}})")
            .arg(layer);
    };
    const QStringList layersSetUp{configured(1, "normal", "m7"),   configured(2, "aerial", "a7"),
                                  configured(4, "hybrid", "h7"),   configured(3, "nautical", "n7"),
                                  reloaded(2),                     reloaded(1),
                                  reloaded(3)};
    const auto shown = [](int layer, bool visible) {
        return QString(R"(t=0 engine query 0 {"setLayerVisible":{"id":%1,"visible":%2}})")
            .arg(layer)
            .arg(visible ? "true" : "false");
    };
    // Start-up: every layer, then the nautical chart (the map controller asks for it once
    // more); the script: hybrid, then a new version.
    EXPECT_EQ(queries,
              layersSetUp + QStringList({shown(1, false), shown(3, true), shown(2, false), shown(4, false),
                                         shown(1, false), shown(3, true), shown(2, false), shown(4, false),
                                         shown(1, false), shown(3, false), shown(2, false), shown(2, true),
                                         shown(4, true)}) +
                  layersSetUp)
        << run.output;
    // Every layer, shown or hidden, took its new servers and its reload: the engine answered
    // each of those commands with success.
    const QStringList lines = run.output.split('\n');
    const QRegularExpression layerCommand(R"re(^t=0 engine query 0 \{.*"(configure|reloadTiles)")re");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(layerCommand)) {
            EXPECT_TRUE(lines.value(i + 1).startsWith("t=0 engine answer true")) << lines[i] << " -> " << lines.value(i + 1);
        }
    }
    // The engine fetched the chart's tiles first, then the aerial and hybrid ones, with their versions.
    QStringList fetched;
    for (const auto& request : server.requests())
        fetched << QString::fromStdString(request.path).section('/', 1, 1) + "?" +
                       QString::fromStdString(request.query);
    fetched.removeDuplicates();
    ASSERT_EQ(fetched.size(), 3) << fetched.join(' ').toStdString();
    EXPECT_EQ(fetched.takeFirst(), "nautical?v=n7");
    fetched.sort();
    EXPECT_EQ(fetched, QStringList({"aerial?v=a7", "hybrid?v=h7"}));
}

// Icons and a line reach the real engine's layers; a tap on a pin becomes a press.
TEST(GridalAppMapLayers, IconsScriptPlacesIconsAndALineAndTurnsATapIntoAPress)
{
    QTemporaryDir home;
    const AppRun run =
        runApp({"--headless", "--trace-engine", "--home", home.path(), "--script", example("icons.txt")});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const QStringList lines = run.output.split('\n');
    for (const char* command :
         {R"("addIcon":{"data":"place-1")", R"("addIcon":{"data":"SEPARATOR_1")", R"("addPoints")"}) {
        const qsizetype at = lines.indexOf(
            QRegularExpression(".*engine query 0 .*" + QRegularExpression::escape(command) + ".*"));
        ASSERT_GE(at, 0) << command;
        EXPECT_EQ(lines.value(at + 1), "t=0 engine answer true []") << command;
    }
    EXPECT_TRUE(lines.contains("t=0 poi place-1 at 160 240")) << run.output;
    EXPECT_TRUE(lines.contains("t=0 engine input 0 type 1 320 490 320 490 0"));
    // The engine picks the pin and the map view makes a press of it.
    const QStringList clicked = lines.filter(QRegularExpression(R"(^t=0 engine callback 0 \{"action":"poiClicked")"));
    ASSERT_EQ(clicked.size(), 1) << run.output;
    EXPECT_TRUE(clicked[0].contains(R"("data":"place-1")")) << clicked[0];
    EXPECT_EQ(lines.filter(QRegularExpression("^t=0 press ")),
              QStringList({"t=0 press place-1 group PoiTypePlace at 59.900002 10.750000"}));
}

} // namespace

namespace {

TEST(GridalAppRuns, StoredRecordsSurviveASecondRun)
{
    QTemporaryDir home;
    const AppRun first = runApp({"--headless", "--home", home.path(), "--script", example("store.txt")});
    ASSERT_EQ(first.status, 0) << first.output.toStdString() << first.errors.toStdString();
    const AppRun second = runApp({"--headless", "--home", home.path(), "--script", example("store-list.txt")});
    ASSERT_EQ(second.status, 0) << second.output.toStdString() << second.errors.toStdString();
    QStringList lines;
    for (const QString& line : second.output.split('\n'))
        if (line.contains(" store "))
            lines << line;
    EXPECT_EQ(lines, QStringList({
                         "t=0 store route id=2 name=\"Route 2\" index=2 points=1 58.10000,9.90000",
                         "t=0 store route id=1 name=\"Route 1\" index=1 points=2 59.85000,10.70000 59.80000,10.60000",
                         "t=0 store log id=1 name=\"Log 1\" points=2 59.90000,10.74000 59.91000,10.75000",
                         "t=0 store region id=1 name=\"Offline map 1\" mapId=7 box=0,0,0,0",
                         "t=0 store new route id=3 name=\"Route 3\" index=3 points=0",
                     }))
        << second.output.toStdString();
}

} // namespace

namespace {

// A route edited on the real engine with the mouse: a tap on a split point inserts a point
// that the engine's answer selects, and a drag drops it on the trash target.
TEST(GridalAppMapLayers, RouteEditScriptInsertsAtASplitPointAndDropsThePointOnTheTrash)
{
    QTemporaryDir home;
    const AppRun run =
        runApp({"--headless", "--trace-engine", "--home", home.path(), "--script", example("route-edit.txt")});
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();
    // Without the clock's time: the tap is told from a double tap a moment after the release.
    QStringList lines = run.output.split('\n');
    lines.replaceInStrings(QRegularExpression("^t=\\d+ "), "");
    EXPECT_EQ(lines.filter(QRegularExpression("^route 1 ")),
              QStringList({"route 1 points=3 59.90000,10.70000 59.92000,10.75000 59.90000,10.80000 stored points=3",
                           "route 1 points=4 59.90000,10.70000 59.92000,10.75000 59.91000,10.77500 59.90000,10.80000 "
                           "stored points=4",
                           "route 1 points=3 59.90000,10.70000 59.92000,10.75000 59.90000,10.80000 stored points=3"}))
        << run.output.toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression("^press ")),
              QStringList({"press kSplitPointPrefix2 group PoiTypeSplitPoint at 59.910000 10.775000",
                           "press kNavPointPrefix3 group PoiTypeNavPoint at 59.910000 10.775000",
                           "press kNavPointPrefix3 group PoiTypeNavPoint at 59.910000 10.775000"}));
    EXPECT_EQ(lines.filter("post kNotificationRouteChanged").size(), 2);
    // The drag moves the point's icon and not the map.
    EXPECT_FALSE(lines.filter(R"("setObjectParameters":{"group":"PoiTypeNavPoint")").isEmpty());
    const qsizetype drag = lines.indexOf(QRegularExpression("^mouse move at 160 300"));
    ASSERT_GE(drag, 0);
    EXPECT_TRUE(lines.mid(drag).filter(QRegularExpression("engine input 0 type 3 ")).isEmpty());
}

} // namespace
