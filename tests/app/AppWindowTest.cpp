// gridal-app's window on a real X display (an Xvfb of the test's own): the path the map takes
// to the screen, and the screen it gives against the offscreen one. Three suites, which CTest
// runs apart: the paths, a restart after a pan, and the window's screens.
#include "AppRun.h"
#include "XvfbServer.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using apptest::AppRun;
using apptest::example;
using apptest::stop;
using apptest::Xvfb;

struct WindowRun {
    QByteArray output;
    QByteArray errors;
};

// The script run in a window on the display, started now and collected by finish(), so the
// runs of a test overlap. Without --headless the window stays open after the script: it is
// closed once the screenshot line has come.
class WindowProcess {
public:
    // The direct path is taken on this machine's software rasteriser too unless the program is
    // left its own choice (which is the read-back path where only software draws).
    WindowProcess(const QString& display, const QStringList& arguments, const QString& folder,
                  const char* glIntegration, bool programsOwnPath = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_XCB_GL_INTEGRATION");
        environment.remove("GRIDAL_DIRECT_GL");
        if (!programsOwnPath)
            environment.insert("GRIDAL_DIRECT_GL", "1");
        if (glIntegration)
            environment.insert("QT_XCB_GL_INTEGRATION", glIntegration);
        environment.insert("DISPLAY", display);
        // Qt says on standard error which of its X GL integrations it started.
        environment.insert("QT_LOGGING_RULES", "qt.qpa.gl=true");
        m_app.setProcessEnvironment(environment);
        m_app.setWorkingDirectory(folder);
        m_app.start(GRIDAL_APP_PATH, arguments);
    }
    ~WindowProcess() { stop(m_app); }

    WindowRun finish()
    {
        WindowRun run;
        while (!run.output.contains("screenshot window.png") && m_app.waitForReadyRead(60000))
            run.output += m_app.readAllStandardOutput();
        stop(m_app);
        run.output += m_app.readAllStandardOutput();
        run.errors = m_app.readAllStandardError();
        return run;
    }

private:
    QProcess m_app;
};

WindowRun runInWindow(const QString& display, const QStringList& arguments, const QString& folder,
                      const char* glIntegration)
{
    return WindowProcess(display, arguments, folder, glIntegration).finish();
}

// The script run offscreen (--headless), started now and collected by finish().
class HeadlessProcess {
public:
    HeadlessProcess(const QStringList& arguments, const QString& folder)
    {
        m_app.setWorkingDirectory(folder);
        m_app.start(GRIDAL_APP_PATH, arguments);
    }
    ~HeadlessProcess() { stop(m_app); }

    // The exit status (-1 when it did not end by itself) and both outputs.
    AppRun finish()
    {
        AppRun run;
        if (m_app.waitForFinished(120000) && m_app.exitStatus() == QProcess::NormalExit)
            run.status = m_app.exitCode();
        stop(m_app);
        run.output = QString::fromUtf8(m_app.readAllStandardOutput());
        run.errors = QString::fromUtf8(m_app.readAllStandardError());
        return run;
    }

private:
    QProcess m_app;
};

// Pixels whose channels differ by more than 8.
qsizetype differingPixels(const QImage& a, const QImage& b)
{
    qsizetype differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            differing += std::abs(p.red() - q.red()) > 8 || std::abs(p.green() - q.green()) > 8 ||
                         std::abs(p.blue() - q.blue()) > 8;
        }
    return differing;
}

// The route line's yellow pixels: the map's own content, which a frame not shown would lose.
qsizetype linePixels(const QImage& image)
{
    qsizetype line = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            line += p.red() > 200 && p.green() > 150 && p.blue() < 100;
        }
    return line;
}

const char* const direct = "gridal-app: the map is drawn straight into an OpenGL ES 2.0 widget of the window";
const char* const readBack = "gridal-app: the map is drawn into the engine's EGL pbuffer and shown from a read-back image";
// The direct path given up once the window's GL widget turns out not to share the engine's
// textures.
const char* const notSharing = "the window's GL widget does not share the engine's textures";

TEST(AppWindowPaths, OnADisplayTheMapTakesTheDirectPathWhereGlesIsGivenAndShowsWhatTheOffscreenWindowShows)
{
    Xvfb server;
    Xvfb serverWithoutGlx({"-extension", "GLX"});
    if (server.display().isEmpty() || serverWithoutGlx.display().isEmpty())
        GTEST_SKIP() << "no Xvfb to open a window on";
    const char* glx = "Xcb GLX gl-integration successfully initialized";
    const char* egl = "Xcb EGL gl-integration successfully initialized";
    struct Case {
        const char* scale;
        const char* glIntegration; // null: the program's own choice (Qt's GLX integration)
        bool withoutGlx;           // on a server without the GLX extension
        bool programsOwnPath;      // not asked to take the direct path on a software rasteriser
        const char* path;
        const char* started;       // Qt's line for the integration it started; null: none
        const char* why;
    };
    const Case cases[] = {
        {"2", nullptr, false, false, direct, glx,
         "Mesa's OpenGL ES through GLX; the screenshot holds the engine's frame at full size"},
        // The widget's own pixels: the GL widget's picture of the engine's texture, which holds
        // the map only where its context shares the engine's textures.
        {"1", nullptr, false, false, direct, glx,
         "Mesa's OpenGL ES through GLX; the screenshot takes the map widget as it is"},
        {"2", "xcb_egl", false, false, direct, egl, "the EGL integration where the environment names it"},
        {"2", nullptr, true, false, direct, egl, "a server without GLX: Qt falls back to its EGL integration"},
        {"2", "none", false, false, readBack, nullptr, "a display without GL contexts: the read-back path"},
        {"2", nullptr, false, true, readBack, nullptr,
         "only a software rasteriser draws here: the read-back path, the window a raster one"},
    };
    // Every run is started before any is read: the program's start under the sanitizers and
    // the script's real-time steps through the permissions guide are most of each run's time,
    // and they overlap. The offscreen screen depends on the scale alone: one run per scale.
    const auto arguments = [](const char* scale) {
        // The phone's root in both, at its own size: a display would otherwise fit the window
        // to the screen.
        return QStringList{"--scale", scale, "--device", "phone", "--size", "320x480", "--script", example("window.txt")};
    };
    std::map<std::string, QTemporaryDir> offscreen;
    std::map<std::string, std::unique_ptr<HeadlessProcess>> headless;
    for (const Case& c : cases)
        if (!headless.count(c.scale))
            headless[c.scale] = std::make_unique<HeadlessProcess>(
                QStringList{"--headless", "--home", offscreen[c.scale].path()} + arguments(c.scale),
                offscreen[c.scale].path());
    std::vector<QTemporaryDir> windowed(std::size(cases));
    std::vector<std::unique_ptr<WindowProcess>> shownRuns;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        shownRuns.push_back(std::make_unique<WindowProcess>(
            (cases[i].withoutGlx ? serverWithoutGlx : server).display(),
            QStringList{"--home", windowed[i].path()} + arguments(cases[i].scale), windowed[i].path(),
            cases[i].glIntegration, cases[i].programsOwnPath));
    std::map<std::string, AppRun> references;
    for (auto& [scale, run] : headless)
        references[scale] = run->finish();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ": " << c.why);
        const AppRun& reference = references[c.scale];
        ASSERT_EQ(reference.status, 0) << reference.output << reference.errors;
        const WindowRun shown = shownRuns[i]->finish();
        ASSERT_TRUE(shown.output.contains("screenshot window.png")) << shown.output.toStdString() << shown.errors.toStdString();
        EXPECT_EQ(shown.errors.count(c.path), 1) << shown.errors.toStdString();
        // The window's own GL widget shares them: the frames reach it without a read-back.
        EXPECT_FALSE(shown.errors.contains(notSharing)) << shown.errors.toStdString();
        // Left its own choice, the program makes Qt's GL share context only where a render node
        // exists; on Xvfb the context is a software one all the same and the map is read back.
        if (!c.programsOwnPath) {
            for (const char* integration : {glx, egl})
                EXPECT_EQ(shown.errors.contains(integration), c.started == integration) << shown.errors.toStdString();
        }

        const QImage expected(offscreen[c.scale].filePath("window.png"));
        const QImage screen(windowed[i].filePath("window.png"));
        ASSERT_EQ(screen.size(), expected.size());
        ASSERT_EQ(screen.width(), 320 * QByteArray(c.scale).toInt());
        const qsizetype line = linePixels(expected);
        EXPECT_GT(line, 300) << "the route line on the map";
        EXPECT_LT(differingPixels(screen, expected), line / 10);
    }
}

// On both paths the window is drawn by: the one the program takes here by itself (read back,
// only software draws) and the direct one. A restart in the window shows the place the drag left.
TEST(AppWindowRestart, OnADisplayAScreenshotAfterAPanShowsTheMapMovedAndARestartShowsItThere)
{
    Xvfb server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "no Xvfb to open a window on";
    for (const bool programsOwnPath : {true, false}) {
        SCOPED_TRACE(programsOwnPath ? "the program's own path" : "the direct path");
        QTemporaryDir windowed;
        // The window example's map with its line, a picture, a drag across the map by the mouse,
        // and a picture again.
        QFile script(windowed.filePath("pan.txt"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("clock +330\ntap warning.nextButton\nclock +300\ntap location.nextButton\nlocation status 4\n"
                     "clock +300\ntap notifications.nextButton\npush-answer granted\nclock +300\nidle\n"
                     "line 201 60.04 10.62 59.99 10.88\nidle\nscreenshot before.png\n"
                     "mouse press 100 300\nmouse move 120 290\nmouse move 140 280\nmouse move 160 270\n"
                     "mouse release 160 270\nclock +300\nscreenshot window.png\n");
        script.close();
        const QStringList arguments{"--home", windowed.path(), "--scale", "1", "--device", "phone", "--size", "320x480"};
        const WindowRun shown = WindowProcess(server.display(), arguments + QStringList{"--script", script.fileName()},
                                              windowed.path(), nullptr, programsOwnPath)
                                    .finish();
        ASSERT_TRUE(shown.output.contains("screenshot window.png")) << shown.output.toStdString() << shown.errors.toStdString();
        EXPECT_EQ(shown.errors.count(programsOwnPath ? readBack : direct), 1) << shown.errors.toStdString();
        const QImage before(windowed.filePath("before.png")), after(windowed.filePath("window.png"));
        ASSERT_EQ(before.size(), after.size());
        const qsizetype line = linePixels(before);
        EXPECT_GT(line, 100) << "the route line on the map";
        EXPECT_GT(linePixels(after), line / 2) << "the line still on the map, moved";
        EXPECT_GT(differingPixels(before, after), line) << "the screenshot after the pan shows the map as it was";

        // The window was ended as a session's end does (SIGTERM) and started again on the same
        // home: the safety warning answered again, the map where the drag left it.
        QFile again(windowed.filePath("again.txt"));
        ASSERT_TRUE(again.open(QIODevice::WriteOnly));
        again.write("clock +330\ntap-if warning.nextButton\nclock +300\nidle\nline 201 60.04 10.62 59.99 10.88\nidle\nclock +300\nscreenshot restarted.png\n"
                    "screenshot window.png\n");
        again.close();
        QFile::remove(windowed.filePath("window.png"));
        const WindowRun restarted = WindowProcess(server.display(), arguments + QStringList{"--script", again.fileName()},
                                                  windowed.path(), nullptr, programsOwnPath)
                                        .finish();
        ASSERT_TRUE(restarted.output.contains("screenshot window.png"))
            << restarted.output.toStdString() << restarted.errors.toStdString();
        EXPECT_TRUE(shown.output.contains(" end\n")) << "the first window did not end as closed: "
                                                    << shown.output.toStdString();
        const QImage shownAgain(windowed.filePath("restarted.png"));
        ASSERT_EQ(shownAgain.size(), after.size());
        EXPECT_LT(differingPixels(shownAgain, after), differingPixels(shownAgain, before))
            << "the restarted window shows the map where it was before the drag";
    }
}

TEST(AppWindowScreens, OnADisplayTheMapPushedOverTheFirstDrawsTheRoutePlannedOnIt)
{
    Xvfb server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "no Xvfb to open a window on";
    QTemporaryDir windowed;
    // The phone's route planning journey in a window: the route page's map, pushed over the
    // first, draws through its own target of the shared GL context.
    QFile journey(example("journey-plan-route.txt"));
    ASSERT_TRUE(journey.open(QIODevice::ReadOnly));
    QFile script(windowed.filePath("plan.txt"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(journey.readAll() + "screenshot window.png\n");
    script.close();
    const WindowRun shown = runInWindow(server.display(),
                                        {"--home", windowed.path(), "--scale", "2", "--device", "phone", "--size",
                                         "320x480", "--script", script.fileName()},
                                        windowed.path(), nullptr);
    ASSERT_TRUE(shown.output.contains("screenshot window.png")) << shown.output.toStdString() << shown.errors.toStdString();
    EXPECT_EQ(shown.errors.count(direct), 1) << shown.errors.toStdString();
    EXPECT_FALSE(shown.output.contains(" error ")) << shown.output.toStdString();
    const QImage planned(windowed.filePath("plan-route.png")), edited(windowed.filePath("plan-route-edited.png"));
    EXPECT_GT(linePixels(planned), 300) << "the route line on the pushed map";
    EXPECT_GT(linePixels(edited), 300);
    EXPECT_GT(differingPixels(planned, edited), 100) << "the edits are not on the pushed map";
}

// A display that is gone, refuses the program or lacks the screen named: its own words and
// exit 1, not Qt's abort.
TEST(AppWindowPaths, ADisplayThatCannotBeOpenedEndsTheProgramWithItsOwnMessage)
{
    QTemporaryDir folder;
    // The server takes only clients with this cookie; the program is given none.
    const QString cookies = folder.filePath("cookies"), none = folder.filePath("none");
    QProcess xauth;
    xauth.start("xauth", {"-f", cookies, "add", ":0", "MIT-MAGIC-COOKIE-1", "0123456789abcdef0123456789abcdef"});
    QFile(none).open(QIODevice::WriteOnly);
    auto locked = std::make_unique<Xvfb>(QStringList{"-auth", cookies});
    if (!xauth.waitForFinished(30000) || locked->display().isEmpty())
        GTEST_SKIP() << "no Xvfb or xauth to refuse a client";
    // A server of one screen that takes anyone, asked for its second screen.
    Xvfb open;
    ASSERT_FALSE(open.display().isEmpty());
    const QString noSuchScreen = open.display() + ".1";
    // A number no server holds: far above the lowest free one that the parallel tests' servers
    // take (a number freed here could be taken by another test's server at once).
    QString gone;
    for (int number = 40000; gone.isEmpty(); ++number)
        if (!QFile::exists(QString("/tmp/.X%1-lock").arg(number)) &&
            !QFile::exists(QString("/tmp/.X11-unix/X%1").arg(number)))
            gone = ":" + QString::number(number);
    for (const QString& display : {locked->display(), gone, noSuchScreen}) {
        SCOPED_TRACE(display.toStdString());
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("WAYLAND_DISPLAY");
        environment.insert("DISPLAY", display);
        environment.insert("XAUTHORITY", none);
        app.setProcessEnvironment(environment);
        app.start(GRIDAL_APP_PATH, {"--home", folder.filePath("home"), "--script", example("window.txt")});
        ASSERT_TRUE(app.waitForFinished(120000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 1);
        const QString errors = QString::fromUtf8(app.readAllStandardError());
        EXPECT_TRUE(errors.contains("gridal-app: cannot open the display " + display)) << errors.toStdString();
        if (display == noSuchScreen) {
            EXPECT_TRUE(errors.contains("the server has no screen 1\n")) << errors.toStdString();
        }
        EXPECT_FALSE(errors.contains("Reinstalling")) << errors.toStdString();
    }
}

// The tests' display takes a program that connects while the last other one leaves (as the
// runs of one test overlap): a server that reset itself then would drop it half-connected.
TEST(AppWindowPaths, TheTestsDisplayTakesAClientThatComesAsTheLastOneLeaves)
{
    Xvfb server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "no Xvfb";
    const QByteArray name = server.display().toLatin1();
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            for (int round = 0; round < 250; ++round) {
                // No cookie (the server asks none): libXau's lookup of one is not for threads.
                xcb_auth_info_t noCookie{};
                xcb_connection_t* connection =
                    xcb_connect_to_display_with_auth_info(name.constData(), &noCookie, nullptr);
                if (xcb_connection_has_error(connection))
                    ++refused;
                xcb_disconnect(connection);
            }
        });
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(refused.load(), 0) << "of 1000 connections";
}

// A window has no system dialogs: the guide's own Allow is the user's answer, to the location
// and to notifications alike. Answered once, no page but the safety warning (its box left
// unticked) comes back at the next start.
TEST(AppWindowScreens, TheGuideAnsweredByItsButtonsInAWindowMovesOnAndStaysAnswered)
{
    Xvfb server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "no Xvfb to open a window on";
    const QStringList forms[] = {{"--device", "phone", "--size", "320x480"}, {"--device", "pad", "--size", "1000x700"}};
    const auto write = [](const QString& path, const char* text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) > 0;
    };
    std::vector<QTemporaryDir> homes(std::size(forms));
    const auto start = [&](std::size_t i, const char* name) {
        return std::make_unique<WindowProcess>(
            server.display(),
            QStringList{"--home", homes[i].path(), "--scale", "1"} + forms[i] +
                QStringList{"--script", homes[i].filePath(name)},
            homes[i].path(), nullptr);
    };
    std::vector<std::unique_ptr<WindowProcess>> first, second;
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        ASSERT_TRUE(write(homes[i].filePath("guide.txt"), "clock +330\ntap warning.nextButton\nclock +400\nidle\n"
                                                          "tap location.nextButton\nclock +400\nidle\n"
                                                          "tap notifications.nextButton\nclock +400\nidle\n"
                                                          "screenshot window.png\n"));
        ASSERT_TRUE(write(homes[i].filePath("again.txt"),
                          "clock +330\ntap warning.nextButton\nclock +400\nidle\ndump\nscreenshot window.png\n"));
        first.push_back(start(i, "guide.txt"));
    }
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        SCOPED_TRACE(forms[i].join(' ').toStdString());
        const WindowRun answered = first[i]->finish();
        ASSERT_TRUE(answered.output.contains("screenshot window.png"))
            << answered.output.toStdString() << answered.errors.toStdString();
        EXPECT_FALSE(answered.output.contains(" error ")) << answered.output.toStdString();
        EXPECT_TRUE(answered.output.contains("post PermissionsMoveToNext object=PermissionsNotificationsController"))
            << "Allow left the notifications page standing: " << answered.output.toStdString();
        second.push_back(start(i, "again.txt"));
    }
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        SCOPED_TRACE(forms[i].join(' ').toStdString());
        const WindowRun restarted = second[i]->finish();
        ASSERT_TRUE(restarted.output.contains("screenshot window.png"))
            << restarted.output.toStdString() << restarted.errors.toStdString();
        EXPECT_FALSE(restarted.output.contains(" error ")) << restarted.output.toStdString();
        const QString dump = QString::fromUtf8(restarted.output.mid(restarted.output.lastIndexOf("dump Window")));
        // (The guide itself may still be fading out over the map.)
        for (const char* page : {"name=location.", "name=notifications.", "name=gps."})
            EXPECT_FALSE(dump.contains(page)) << page << " came back: " << dump.toStdString();
    }
}

TEST(AppWindowScreens, OnADisplayTheWindowFillsTheScreensFreeAreaWithTheTabletsRoot)
{
    Xvfb server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "no Xvfb to open a window on";
    QTemporaryDir windowed;
    const WindowRun shown = runInWindow(server.display(),
                                        {"--home", windowed.path(), "--scale", "1", "--script", example("desktop.txt")},
                                        windowed.path(), nullptr);
    ASSERT_TRUE(shown.output.contains("screenshot window.png")) << shown.output.toStdString() << shown.errors.toStdString();
    // The 1024x768 screen less the room a title bar and frame take.
    EXPECT_TRUE(shown.output.contains("start pad scale 1 1008x728 points")) << shown.output.toStdString();
    // The whole application's window, its map view made before the window: the direct path.
    EXPECT_EQ(shown.errors.count(direct), 1) << shown.errors.toStdString();
    EXPECT_FALSE(shown.errors.contains(notSharing)) << shown.errors.toStdString();
    EXPECT_EQ(QImage(windowed.filePath("window.png")).size(), QSize(1008, 728));
    // The tablet's panels around the map: its instrument strip and home button.
    EXPECT_TRUE(shown.output.contains("name=instrumentsView")) << shown.output.toStdString();
    EXPECT_TRUE(shown.output.contains("name=homeButton")) << shown.output.toStdString();
}

TEST(AppWindowScreens, TheWindowTakesTheScreensScaleAndStaysWithinItsFreeArea)
{
    // A 1x screen of 1024x768: no --scale draws at 1; a tablet's 768x1024 asked for is bounded
    // to the free area with a word on standard error, so the instruments stay on screen.
    Xvfb server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "no Xvfb to open a window on";
    QTemporaryDir home;
    const WindowRun shown = runInWindow(server.display(),
                                        {"--home", home.path(), "--device", "pad", "--size", "768x1024", "--script",
                                         example("desktop.txt")},
                                        home.path(), nullptr);
    ASSERT_TRUE(shown.output.contains("screenshot window.png")) << shown.output.toStdString() << shown.errors.toStdString();
    EXPECT_TRUE(shown.output.contains("start pad scale 1 768x728 points")) << shown.output.toStdString();
    EXPECT_TRUE(shown.errors.contains("gridal-app: --size 768x1024 does not fit the screen's free area of 1008x728 points; "
                                      "the window is 768x728"))
        << shown.errors.toStdString();
    const QImage screen(home.filePath("window.png"));
    EXPECT_EQ(screen.size(), QSize(768, 728));
}

} // namespace
