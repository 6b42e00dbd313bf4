// The map in the application's window, under fifty widgets: a frame of the project's own world
// tiles drawn by the engine and shown in the window with the widgets over it (the window
// painted through), against the engine drawing the same map alone and finishing, as the
// render tool does. Prints the ratio (goal: at most 1.1 in frame time, a ratio of at least
// 0.91 here).
//
// On an X display (DISPLAY set, e.g. under xvfb-run) the path is the direct one where Qt gives
// an OpenGL ES context: the engine draws into a texture a GL widget shows. Without a display
// it is the read-back path on the offscreen platform. The path measured is printed.
#include "Ratio.h"

#include "AppPlatform.h"
#include "map/DirectGlContext.h"
#include "map/EngineEntryPoints.h"
#include "map/GridalInterface.h"
#include "map/MapViewController.h"
#include "ui/GlFrameView.h"
#include "ui/ViewController.h"

#include <GLES2/gl2.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <cstdio>

namespace {

// Frames until the engine has loaded what it asked for and wants no more of them.
void settle(app::MapViewController& map, app::AppPlatform& platform)
{
    QElapsedTimer waited, quiet;
    waited.start();
    quiet.start();
    while (waited.elapsed() < 20000 && quiet.elapsed() < 500) {
        QCoreApplication::processEvents();
        platform.scheduler().runPending();
        if (map.needsRedraw()) {
            map.tick();
            quiet.restart();
        } else {
            QThread::msleep(2);
        }
    }
}

// The share of the frame's pixels that differ from its first pixel (the clear colour before
// tiles cover it).
double drawnShare(const QImage& frame)
{
    if (frame.isNull())
        return 0;
    const QRgb clear = frame.pixel(0, 0);
    qsizetype drawn = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            drawn += frame.pixel(x, y) != clear;
    return static_cast<double>(drawn) / (static_cast<double>(frame.width()) * frame.height());
}

// Counts the paint events of the widget it watches.
class PaintCounter : public QObject {
public:
    PaintCounter(int& count, QObject* parent) : QObject(parent), m_count(count) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        m_count += event->type() == QEvent::Paint;
        return false;
    }

private:
    int& m_count;
};

} // namespace

int main(int argc, char** argv)
{
    const bool onDisplay = !qEnvironmentVariableIsEmpty("DISPLAY");
    if (onDisplay)
        app::requestSharedGlesContexts();
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (onDisplay && app::sharedGlesContextAvailable())
        app::GridalInterface::setContextFactory([](int clientVersion) { return app::makeDirectGlContext(clientVersion); });

    // The project's own tiles: the world picture cut into levels 0 to 3, read from disk.
    QTemporaryDir home, tiles;
    if (QProcess::execute(GRIDAL_WORLD_TILES_PATH, {"--image", "/usr/share/xplanet/images/earth.jpg", "--out",
                                                    tiles.path(), "--levels", "3"}) != 0) {
        std::fprintf(stderr, "bench_app_window: cannot make the world tiles\n");
        return 1;
    }
    app::AppOptions options;
    options.home = home.path();
    options.bundle = GRIDAL_APP_BUNDLE_DIR;
    options.clock = platform::Scheduler::ClockMode::Manual;
    app::AppPlatform platform(options);
    app::GlContext* context = app::GridalInterface::initMapEngine();
    if (!context) {
        std::fprintf(stderr, "bench_app_window: no GL context\n");
        return 1;
    }
    benchratio::header("the map in the application's window");
    {
        app::ui::Window window;
        window.resize(options.screenPoints);
        window.setRootViewController(new app::ui::ViewController);
        QWidget* root = window.rootViewController()->view();
        auto* map = new app::MapViewController(context, root);
        map->setShowsFrames(true);
        map->resize(options.screenPoints);
        if (!map->setComposite(platform.bundle().pathForResource("talvo@2x", "json")))
            return 1;
        map->setMapType(3);
        map->setUrl(tiles.filePath("%l/%x/%y.png"), QStringLiteral(""), 1, 1);
        map->reloadTiles(1);
        map->setPosition(58, 20, 0, 3, 0, false);
        for (int i = 0; i < 50; ++i) {
            auto* label = new QLabel(QString("widget %1").arg(i), root);
            label->setGeometry((i % 5) * 64, (i / 5) * 48, 60, 20);
        }
        window.makeKeyAndVisible();
        QElapsedTimer shown;
        shown.start();
        while (window.windowHandle() && !window.windowHandle()->isExposed() && shown.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        settle(*map, platform);
        std::printf("path: %s; tiles cover %.0f%% of the frame\n",
                    map->glSurface() ? "direct (the engine's texture in an OpenGL ES widget)"
                                     : "read-back (the engine's pbuffer painted as an image)",
                    100.0 * drawnShare(map->readFrame()));

        // Every frame measured must reach the window. Qt lets an immediate repaint of a window
        // holding a GL widget compose at most once per screen refresh (the rest wait for the
        // event loop), so each frame's own update request is delivered instead, as the event
        // loop would: the widget showing the frame repainted, the window composed and swapped.
        // The GL widget reports each composition; the read-back path repaints the map view
        // itself, counted by its paint events.
        int framesShown = 0;
        if (map->glSurface())
            QObject::connect(map->glSurface(), &QOpenGLWidget::frameSwapped, [&] { ++framesShown; });
        else
            map->installEventFilter(new PaintCounter(framesShown, map));
        constexpr int kFrames = 30;
        constexpr int kRounds = 16; // the warm-up and the repetitions of the window side
        const int id = map->compositeID();
        benchratio::compare(
            "map frame in the window, 50 widgets over it", kFrames,
            [&] {
                for (int i = 0; i < kFrames; ++i) {
                    map->render(id);
                    map->tick();
                    QCoreApplication::sendPostedEvents(&window, QEvent::UpdateRequest);
                }
            },
            [&] {
                for (int i = 0; i < kFrames; ++i) {
                    context->beginFrame();
                    app::engine().render(id);
                    glFinish();
                }
            },
            benchratio::Timing::Wall, kRounds - 1);
        std::printf("frames shown in the window: %d of %d measured\n", framesShown, kFrames * kRounds);
        if (framesShown != kFrames * kRounds) {
            std::fprintf(stderr, "bench_app_window: not every frame reached the window\n");
            return 1;
        }
    }
    return 0;
}
