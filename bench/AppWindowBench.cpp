// The map in the application's window, under fifty widgets: a frame drawn by the engine,
// read back from its drawable and shown with the widgets over it, against the engine drawing
// the same map alone (finished, as the render tool does). Prints the ratio (goal: at most 1.1).
#include "Ratio.h"

#include "AppPlatform.h"
#include "map/EngineEntryPoints.h"
#include "map/GridalInterface.h"
#include "map/MapViewController.h"
#include "ui/Screenshot.h"
#include "ui/ViewController.h"

#include <GLES2/gl2.h>

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir home;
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
        for (int i = 0; i < 50; ++i) {
            auto* label = new QLabel(QString("widget %1").arg(i), root);
            label->setGeometry((i % 5) * 64, (i / 5) * 48, 60, 20);
        }
        window.makeKeyAndVisible();
        constexpr int kFrames = 30;
        const int id = map->compositeID();
        benchratio::compare(
            "map frame in the window, 50 widgets over it", kFrames,
            [&] {
                for (int i = 0; i < kFrames; ++i) {
                    map->render(id);
                    map->tick();
                    app::ui::renderScreen(options.scale);
                }
            },
            [&] {
                for (int i = 0; i < kFrames; ++i) {
                    app::engine().render(id);
                    glFinish();
                }
            },
            benchratio::Timing::Wall);
    }
    return 0;
}
