// gridal-app as a boater meets it before the first fix and at its end: the weather asked for
// from the home menu with no position, offscreen and in a window on a display of the test's
// own; the window ended by a signal while the AIS warning is up, and closed while its script
// still runs.
#include "AppRun.h"
#include "XCapture.h"
#include "XvfbServer.h"

#include "support/QtPrinters.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The text of the first visible widget of that name in the last dump; "(none)" without one.
QString shown(const QString& output, const QString& name)
{
    const QString dump = output.mid(output.lastIndexOf(" dump Window "));
    const auto match =
        QRegularExpression(" name=" + QRegularExpression::escape(name) + " [^\\n]*hidden=no(?: text=\"([^\"]*)\")?").match(dump);
    return match.hasMatch() ? match.captured(1) : QString("(none)");
}

// Asks every window shown on `display` that takes the request to close, as a window manager's
// close button does (the WM_DELETE_WINDOW message), or, with `destroy`, destroys it from this
// other client, as a window manager's kill or xdotool's windowclose does; how many it reached.
int closeWindows(const QString& display, bool destroy = false)
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.toLatin1().constData(), &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return 0;
    }
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return found;
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS"), deleteWindow = atom("WM_DELETE_WINDOW");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    int asked = 0;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screens.data->root), nullptr);
    const xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
    for (int i = 0; tree && i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        if (!viewable)
            continue;
        if (destroy) {
            xcb_destroy_window(connection, children[i]);
            ++asked;
            continue;
        }
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = children[i];
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, 0, children[i], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        ++asked;
    }
    free(tree);
    // A round trip before leaving: the server has then run the sends. A client that leaves
    // straight after flushing may find its last requests dropped with its connection (on a
    // loaded machine the server reads them together with the end).
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return asked;
}

// Before the first fix the home menu's Weather asks the service nothing (no forecast for 0, 0)
// and the page says what it lacks; the same offscreen and in a window.
TEST(BoaterWindow, WeatherBeforeTheFirstFixAsksNothingAndSaysSo)
{
    apptest::Xvfb server;
    const QString journey = QString(apptest::kAnswerTheGuide) +
                            "tap homeButton\nclock +400\ntap home.row.1.2\nclock +600\nidle\ndump\nscreenshot weather.png\n";
    std::vector<QString> displays{QString()};
    if (!server.display().isEmpty())
        displays.push_back(server.display());
    for (const QString& display : displays) {
        SCOPED_TRACE(display.isEmpty() ? "offscreen" : "window");
        apptest::Program app(display, journey);
        ASSERT_TRUE(app.waitFor("screenshot weather.png", 120000)) << app.output().toStdString() << app.errors().toStdString();
        EXPECT_FALSE(app.output().contains("WeatherManager requests")) << app.output().toStdString();
        EXPECT_EQ(shown(app.output(), "messageLabel"), "The forecast needs a position: the GPS has no fix yet.")
            << app.output().right(4000).toStdString();
        EXPECT_EQ(shown(app.output(), "geoNameLabel"), "-");
        EXPECT_EQ(shown(app.output(), "spinner"), "(none)");
        EXPECT_FALSE(QImage(app.file("weather.png")).isNull());
    }
}

// The man-overboard button with the shipped settings, which set up no static map service:
// the page shows the spot on the chart's own tiles or says that no map service is set up,
// never that the service failed to answer.
TEST(BoaterWindow, ManOverboardSaysWhatIsMissingForItsMap)
{
    apptest::Program app(QString(), QString(apptest::kAnswerTheGuide) +
                               "fix 59.5 10.25 90 3\ntap homeButton\nclock +400\ntap home.manOverboard\nclock +600\n"
                               "idle\ndump\nscreenshot mob.png\n");
    ASSERT_TRUE(app.waitFor("screenshot mob.png", 120000)) << app.output().toStdString() << app.errors().toStdString();
    const QString dump = app.output().mid(app.output().lastIndexOf(" dump Window "));
    const QString map = dump.split('\n').filter(" name=mapImageView ").value(0);
    ASSERT_FALSE(map.isEmpty()) << dump.toStdString();
    if (map.contains("text=\"")) {
        EXPECT_TRUE(map.endsWith("text=\"No map of this spot: no map service is set up in this app's settings and "
                                 "the chart has no tiles here\""))
            << map.toStdString();
    }
    EXPECT_FALSE(QImage(app.file("mob.png")).isNull());
}

// The man-overboard button clicked through the X server's pointer at the home waters, with
// the shipped settings (no static map service) and the home waters' pyramid painted: the X
// server shows the page's map area filled with that chart and the spot marked; the log has
// no error about the static map's template.
TEST(BoaterWindow, ManOverboardAtHomeShowsThePrePaintedChartOnTheDisplay)
{
    apptest::Xvfb server;
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (server.display().isEmpty() || xdotool.isEmpty())
        GTEST_SKIP() << "no Xvfb or xdotool (scripts/install-deps.sh installs both)";
    QTemporaryDir bundle, pyramid;
    ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()));
    ASSERT_TRUE(apptest::editSettings(bundle.path(), [&](QVariantMap& settings) {
        QVariantMap chartTiles = settings.value("CHART_TILES").toMap();
        chartTiles["WARM_TILES"] = pyramid.path();
        settings["CHART_TILES"] = chartTiles;
    }));
    // The pyramid's tiles around the spot, one colour no other part of the page has.
    const QRgb chart = qRgb(212, 190, 120);
    const double latitude = 59.861, longitude = 10.615;
    for (int level = 10; level <= 14; ++level) {
        const int n = 1 << level;
        const double phi = latitude * M_PI / 180;
        const int x = int((longitude + 180) / 360 * n);
        const int y = int((1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / M_PI) / 2 * n);
        QImage tile(256, 256, QImage::Format_RGB32);
        tile.fill(chart);
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                const QString path = pyramid.filePath(QString("chart/%1/%2/%3.png").arg(level).arg(x + dx).arg(y + dy));
                QDir().mkpath(QFileInfo(path).absolutePath());
                ASSERT_TRUE(tile.save(path));
            }
    }
    QFile mark(pyramid.filePath("painted-from-shoreline-file"));
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    mark.close();

    apptest::Program app(server.display(),
                         QString(apptest::kAnswerTheGuide) + "fix 59.861 10.615 90 3\ntap homeButton\nclock +400\nidle\n"
                                                             "dump\nscreenshot menu.png\n",
                         {"--bundle", bundle.path()});
    ASSERT_TRUE(app.waitFor("screenshot menu.png", 120000)) << app.output().toStdString() << app.errors().toStdString();
    const QPoint button = apptest::centreInWindow(app.output(), "home.manOverboard");
    ASSERT_GE(button.y(), 0) << app.output().toStdString();
    const QString clicked = apptest::clickAt(server.display(), button.x(), button.y());
    ASSERT_TRUE(clicked.isEmpty()) << clicked.toStdString();

    // The page's map area (the top 150 points under the bar) in the chart's colour, as the X
    // server holds it.
    const auto chartPixels = [chart](const QImage& image) {
        int count = 0;
        for (int y = 0; y < std::min(image.height(), 250); ++y)
            for (int x = 0; x < std::min(image.width(), 320); ++x)
                count += image.pixel(x, y) == chart;
        return count;
    };
    const int enough = 320 * 150 * 3 / 4;
    QImage shown = apptest::captureDisplay(server.display());
    QElapsedTimer waited;
    waited.start();
    while (chartPixels(shown) < enough && waited.elapsed() < 60000) {
        app.waitFor("\n(never)", 200);
        shown = apptest::captureDisplay(server.display());
    }
    if (const QByteArray keep = qgetenv("GRIDAL_TEST_KEEP_CAPTURE"); !keep.isEmpty())
        shown.save(QString::fromLocal8Bit(keep));
    EXPECT_GE(chartPixels(shown), enough) << "the chart is not on the man-overboard page";
    EXPECT_FALSE(app.output().contains("does not fit") || app.errors().contains("does not fit"))
        << app.output().toStdString();
}

// Fiji at level 9 in the window, the map's middle just east of the 180 degree meridian, then
// dragged by the pointer further across it: a pre-painted pyramid of one colour on each side of
// the meridian fills the whole map each time, where the world's edge once left half the map
// black, and the drag brings the east side's colour to the middle.
TEST(BoaterWindowMap, TheMapGoesOnAcrossTheAntimeridianAsItIsDragged)
{
    apptest::Xvfb server;
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (server.display().isEmpty() || xdotool.isEmpty())
        GTEST_SKIP() << "no Xvfb or xdotool (scripts/install-deps.sh installs both)";
    QTemporaryDir bundle, pyramid;
    ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()));
    ASSERT_TRUE(apptest::editSettings(bundle.path(), [&](QVariantMap& settings) {
        QVariantMap chartTiles = settings.value("CHART_TILES").toMap();
        chartTiles["WARM_TILES"] = pyramid.path();
        chartTiles["SHORELINE"] = QString(); // the pyramid alone
        settings["CHART_TILES"] = chartTiles;
    }));
    const QRgb west = qRgb(212, 190, 120), east = qRgb(120, 190, 212);
    const int level = 9, n = 1 << level;
    const double phi = -16.80 * M_PI / 180;
    const int row = int((1 - std::log(std::tan(phi) + 1 / std::cos(phi)) / M_PI) / 2 * n);
    QImage tile(256, 256, QImage::Format_RGB32);
    // Columns 505 to 511 west of the meridian and 0 to 6 east of it, and the same ground at the
    // next level, which the map asks for too: a tile it lacks would be said over the map.
    for (int finer = 1; finer <= 2; finer *= 2)
        for (int dx = -7 * finer; dx < 7 * finer; ++dx)
            for (int dy = -4 * finer; dy < 5 * finer; ++dy) {
                tile.fill(dx < 0 ? west : east);
                const QString path = pyramid.filePath(QString("chart/%1/%2/%3.png")
                                                          .arg(level + finer - 1)
                                                          .arg((dx + n * finer) % (n * finer))
                                                          .arg(row * finer + dy));
                QDir().mkpath(QFileInfo(path).absolutePath());
                ASSERT_TRUE(tile.save(path));
            }
    QFile mark(pyramid.filePath("painted-from-shoreline-file"));
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    mark.close();

    apptest::Program app(server.display(),
                         QString(apptest::kAnswerTheGuide) + "maptype 1\nposition -16.80 179.99 9\nidle\ndump\nscreenshot fiji.png\n",
                         {"--bundle", bundle.path()});
    ASSERT_TRUE(app.waitFor("screenshot fiji.png", 120000)) << app.output().toStdString() << app.errors().toStdString();
    const QPoint middle = apptest::centreInWindow(app.output(), "map");
    ASSERT_GE(middle.y(), 250) << app.output().toStdString();
    // A box of 280 x 300 pixels about the map's middle: the corner buttons and the scale bar
    // lie outside it.
    const auto share = [&](const QImage& image, std::initializer_list<QRgb> colours) {
        int count = 0, all = 0;
        for (int y = middle.y() - 150; y < middle.y() + 150; ++y)
            for (int x = middle.x() - 140; x < middle.x() + 140; ++x, ++all)
                count += image.valid(x, y) && std::count(colours.begin(), colours.end(), image.pixel(x, y)) > 0;
        return double(count) / all;
    };
    const auto chartShare = [&](const QImage& image) { return share(image, {west, east}); };
    // The display once it shows what is waited for (a busy machine may show the drag's first
    // steps a while), or after a minute.
    const auto settled = [&](const std::function<bool(const QImage&)>& arrived) {
        QImage shown = apptest::captureDisplay(server.display());
        QElapsedTimer waited;
        waited.start();
        while (!arrived(shown) && waited.elapsed() < 60000) {
            app.waitFor("\n(never)", 200);
            shown = apptest::captureDisplay(server.display());
        }
        return shown;
    };
    const QImage before = settled([&](const QImage& image) { return chartShare(image) >= 0.95; });
    EXPECT_GE(chartShare(before), 0.95) << "half the map is missing at the meridian";
    // The meridian lies 3.6 pixels right of the middle.
    EXPECT_NEAR(share(before, {east}), 0.49, 0.05);

    // Dragged 240 pixels to the left in steps: the view's middle moves 0.66 degrees further east.
    QStringList drag = {"mousemove", QString::number(middle.x() + 120), QString::number(middle.y()), "mousedown", "1"};
    for (int step = 1; step <= 10; ++step)
        drag << "mousemove" << QString::number(middle.x() + 120 - 24 * step) << QString::number(middle.y()) << "sleep" << "0.02";
    drag << "mouseup" << "1";
    const QString moved = apptest::xdotool(server.display(), drag);
    ASSERT_TRUE(moved.isEmpty()) << moved.toStdString();
    const QImage dragged =
        settled([&](const QImage& image) { return chartShare(image) >= 0.95 && share(image, {east}) >= 0.95; });
    if (const QByteArray keep = qgetenv("GRIDAL_TEST_KEEP_CAPTURE"); !keep.isEmpty())
        dragged.save(QString::fromLocal8Bit(keep));
    EXPECT_GE(chartShare(dragged), 0.95) << "the map is missing after the drag across the meridian";
    // The meridian has gone 240 pixels left, out of the box.
    EXPECT_GE(share(dragged, {east}), 0.95);
}

// SHARE on the instrument strip, clicked through the X server's pointer with the shipped
// settings (no map link or store address is named): the position reaches the desktop's
// clipboard, where another client pastes it, and a note says so.
TEST(BoaterWindowMap, ShareCopiesThePositionToTheDesktopsClipboard)
{
    apptest::Xvfb server;
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (server.display().isEmpty() || xdotool.isEmpty())
        GTEST_SKIP() << "no Xvfb or xdotool (scripts/install-deps.sh installs both)";
    apptest::Program app(server.display(),
                         QString(apptest::kAnswerTheGuide) + "fix 59.861 10.615 90 3\nclock +1000\n"
                                                             "fix 59.861 10.6152 90 3\nidle\ndump\nscreenshot strip.png\n");
    ASSERT_TRUE(app.waitFor("screenshot strip.png", 120000)) << app.output().toStdString() << app.errors().toStdString();
    const QPoint button = apptest::centreInWindow(app.output(), "shareButton");
    ASSERT_GE(button.y(), 0) << app.output().toStdString();
    const QString clicked = apptest::clickAt(server.display(), button.x(), button.y());
    ASSERT_TRUE(clicked.isEmpty()) << clicked.toStdString();
    ASSERT_TRUE(app.waitFor(R"("recorder":"shareSheet")", 60000)) << app.output().toStdString();
    // What the strip showed, as the paste gets it.
    const QString pasted = apptest::clipboardText(server.display());
    EXPECT_EQ(pasted, QString::fromUtf8("I am here:\nLatitude: 59°51.660N, Longitude: 10°36.912E")) << pasted.toStdString();
    if (const QByteArray keep = qgetenv("GRIDAL_TEST_KEEP_CAPTURE"); !keep.isEmpty())
        apptest::captureDisplay(server.display()).save(QString::fromLocal8Bit(keep));
    EXPECT_FALSE(app.output().contains("does not fit") || app.errors().contains("does not fit"))
        << app.output().toStdString();
}

// On a screen of scale 2 (Qt's own scaling, as a high-resolution desktop has it) the map hears
// the pointer at its own pixel: a wheel notch with the pointer on an odd pixel and one on the
// next pixel down and to the right zoom about points a pixel apart each way (the map's pixels
// count from its bottom). Qt hands widgets whole points, which made the two one point.
TEST(BoaterWindowMap, AtScaleTwoTheWheelZoomsAboutThePointersOwnPixel)
{
    apptest::Xvfb server({"-screen", "0", "800x1200x24"});
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (server.display().isEmpty() || xdotool.isEmpty())
        GTEST_SKIP() << "no Xvfb or xdotool (scripts/install-deps.sh installs both)";
    apptest::Program app(server.display(), QString(apptest::kAnswerTheGuide) + "idle\ndump\nscreenshot ready.png\n",
                         {"--scale", "2", "--trace-engine"}, {"QT_SCALE_FACTOR=2"});
    ASSERT_TRUE(app.waitFor("screenshot ready.png", 120000)) << app.output().toStdString() << app.errors().toStdString();
    // The map's middle in points; the display has two pixels a point.
    const QPoint middle = apptest::centreInWindow(app.output(), "map");
    ASSERT_GE(middle.y(), 0) << app.output().toStdString();
    const QRegularExpression pinch(R"(engine input \d+ type 4 (-?[\d.]+) (-?[\d.]+) )");
    const auto pinchAt = [&](int x, int y, const char* button) -> QPointF {
        const qsizetype seen = app.output().count(pinch);
        const QString moved = apptest::xdotool(server.display(), {"mousemove", QString::number(x), QString::number(y),
                                                                 "click", button});
        EXPECT_TRUE(moved.isEmpty()) << moved.toStdString();
        EXPECT_TRUE(app.waitForMore(pinch, seen, 60000)) << "no pinch";
        QRegularExpressionMatchIterator all = pinch.globalMatch(app.output());
        QRegularExpressionMatch last;
        while (all.hasNext())
            last = all.next();
        return last.hasMatch() ? QPointF(last.captured(1).toDouble(), last.captured(2).toDouble()) : QPointF(-1e9, -1e9);
    };
    const int x = 2 * middle.x() + 41, y = 2 * middle.y() + 21; // odd pixels
    const QPointF odd = pinchAt(x, y, "4");
    const QPointF even = pinchAt(x + 1, y + 1, "5");
    EXPECT_EQ(QPointF(odd.x() + 1, odd.y() - 1), even) << "odd pixel " << odd.x() << "," << odd.y() << ", the next "
                                                       << even.x() << "," << even.y();
}

// The first SIGTERM ends the window's program while the AIS warning (a dialog) is up; the
// program ends as when closed: its end is said.
TEST(BoaterWindow, ATermSignalEndsItWhileTheAISWarningIsUp)
{
    apptest::Xvfb server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "no Xvfb to open a window on";
    apptest::Program app(server.display(), QString(apptest::kAnswerTheGuide) + "tap AISButton\nclock +600\ndump\nscreenshot ais.png\n");
    ASSERT_TRUE(app.waitFor("screenshot ais.png", 120000)) << app.output().toStdString() << app.errors().toStdString();
    ASSERT_TRUE(app.output().contains("class=Dialog") || app.output().contains(" dump QDialog") ||
                app.output().contains("Dialog name="))
        << "no alert up\n" << app.output().right(4000).toStdString();
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForEnd(30000), 0) << app.output().right(2000).toStdString();
    EXPECT_TRUE(app.output().contains(" end\n")) << app.output().right(2000).toStdString();
}

// The window closed while its script waits (two minutes of the wall clock), or destroyed by
// another client: the script stops there and the program ends.
void endTheWindowWhileItsScriptRuns(bool destroy)
{
    apptest::Xvfb server;
    if (server.display().isEmpty())
        GTEST_SKIP() << "no Xvfb to open a window on";
    apptest::Program app(server.display(), "clock +330\ntap warning.nextButton\nclock +300\nscreenshot open.png\nclock +120000\n");
    ASSERT_TRUE(app.waitFor("screenshot open.png", 120000)) << app.output().toStdString() << app.errors().toStdString();
    ASSERT_GE(closeWindows(server.display(), destroy), 1);
    EXPECT_EQ(app.waitForEnd(120000), 0) << "the program had not ended 120 s after its window went\n"
                                         << app.output().right(2000).toStdString();
    EXPECT_TRUE(app.output().contains("stopped at line 5: the program is ending\n")) << app.output().right(2000).toStdString();
    EXPECT_TRUE(app.output().contains(" end\n"));
}

TEST(BoaterWindow, ClosingTheWindowEndsTheScriptStillRunning)
{
    endTheWindowWhileItsScriptRuns(false);
}

// A suite of its own, so that it runs beside the others.
TEST(BoaterWindowDestroyed, AWindowDestroyedByAnotherClientEndsTheScriptStillRunning)
{
    endTheWindowWhileItsScriptRuns(true);
}

} // namespace
