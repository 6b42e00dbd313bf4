// gridal-app as its users run it: headless scripts in, one line per event out.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

struct AppRun {
    int status = -1;
    QString output; // standard output only: Qt's own notes go to standard error
    QString errors;
};

AppRun runApp(const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(GRIDAL_APP_PATH, arguments);
    AppRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The application's event lines only: the engine logs its own start on the same output.
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n');
    for (const QString& line : lines)
        if (line.startsWith("t="))
            run.output += line + "\n";
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString example(const char* name)
{
    return QString(GRIDAL_EXAMPLES_DIR) + "/app/" + name;
}

TEST(GridalApp, GroundScriptShowsTimesDefaultsAndTrackFixes)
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
    const QString start = "t=0 start phone scale 2 320x480 points\n"
                          "t=0 post kNotificationSettingsLoading object=SettingsManager userInfo=nil\n"
                          "t=0 post kNotificationSettingsReceived object=SettingsManager userInfo=nil\n";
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

TEST(GridalApp, SettingsScriptShowsAFirstStartAndASecondReadingTheCopy)
{
    QTemporaryDir home;
    const QStringList arguments{"--headless", "--log-level", "1", "--home", home.path(), "--script", example("settings.txt")};
    const AppRun first = runApp(arguments);
    ASSERT_EQ(first.status, 0) << first.errors.toStdString();
    const QString settingsStart = "t=0 start phone scale 2 320x480 points\n"
                                  "t=0 console INFO: Running environment 'production'\n"
                                  "t=0 console DEBUG: SettingsManager.loadSettings\n"
                                  "t=0 post kNotificationSettingsLoading object=SettingsManager userInfo=nil\n"
                                  "t=0 console DEBUG: SettingsManager.useLocalSettings\n"
                                  "t=0 console DEBUG: Settings collected from locally saved file...\n"
                                  "t=0 console DEBUG: Settings saved locally...\n"
                                  "t=0 post kNotificationSettingsReceived object=SettingsManager userInfo=nil\n"
                                  "t=0 setting SEARCH_API_BASE \"http://127.0.0.1:8700/search\"\n";
    const QString rest = "t=0 console FANT IKKE SETTINGSVALUE: NOT_A_SETTING\n"
                         "t=0 setting NOT_A_SETTING \"\"\n"
                         "t=0 post kNotificationMapMoved object=nil userInfo={\"compositeId\":0}\n"
                         "t=0 post kNotificationFilter object=nil userInfo=nil\n"
                         "t=0 end\n";
    EXPECT_EQ(first.output, settingsStart + "t=0 setting APP_LONG_NAME \"Gridal\"\n" + rest);

    // The copy written by the first start is what the second one reads.
    QFile copy(home.filePath("Documents/settings/Settings_1.0.dox"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    QByteArray text = copy.readAll();
    copy.close();
    EXPECT_EQ(copy.permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    ASSERT_TRUE(text.contains("\"Gridal\""));
    text.replace("\"Gridal\"", "\"Gridal from the copy\"");
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(text);
    copy.close();
    const AppRun second = runApp(arguments);
    ASSERT_EQ(second.status, 0) << second.errors.toStdString();
    EXPECT_EQ(second.output, settingsStart + "t=0 setting APP_LONG_NAME \"Gridal from the copy\"\n" + rest);
}

TEST(GridalApp, MapViewScriptStartsTheEngineAndDrawsOnlyWhenAsked)
{
    QTemporaryDir home;
    const AppRun run = runApp({"--headless", "--trace-engine", "--home", home.path(), "--script", example("map-view.txt")});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);
    // The configuration, as the engine got it.
    const QString initialize = "t=0 engine initialize ";
    ASSERT_TRUE(lines.value(1).startsWith(initialize)) << run.output;
    const QJsonObject config = QJsonDocument::fromJson(lines[1].mid(initialize.size()).toUtf8()).object();
    EXPECT_EQ(config.value("cachePath").toString(), home.filePath("Library/Caches/orvex/"));
    EXPECT_EQ(config.value("diskSources").toArray().first().toString(), QString(GRIDAL_APP_BUNDLE_DIR));
    EXPECT_TRUE(lines[1].contains("\"minGLVersion\":2.0")) << lines[1];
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

TEST(GridalApp, BadCommandLinesAndScriptsExitWithTwoBeforeAnythingRuns)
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
    };
    for (QStringList arguments : bad) {
        arguments << "--headless" << "--home" << home.path();
        const AppRun run = runApp(arguments);
        EXPECT_EQ(run.status, 2) << arguments.join(' ').toStdString();
        EXPECT_FALSE(run.output.contains("default k")) << "nothing ran";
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
}

} // namespace

namespace {

TEST(GridalApp, StoredRecordsSurviveASecondRun)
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
