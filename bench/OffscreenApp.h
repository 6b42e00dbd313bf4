// The application's platform as the app benchmarks start it: Qt's offscreen platform, a home
// folder of its own that goes with it, the bundle beside the build and the manual clock.
#pragma once
#include "AppPlatform.h"

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

class OffscreenApp {
public:
    // A phone by default; a desktop window is 1280 x 800 points at one pixel a point.
    OffscreenApp(int& argc, char** argv, QSize screenPoints = {320, 480}, int scale = 2)
        : m_application(offscreen(argc), argv)
    {
        m_options.screenPoints = screenPoints;
        m_options.scale = scale;
        m_options.home = m_home.path();
        m_options.bundle = GRIDAL_APP_BUNDLE_DIR;
        m_options.clock = platform::Scheduler::ClockMode::Manual;
        m_platform = std::make_unique<app::AppPlatform>(m_options);
    }

    const app::AppOptions& options() const { return m_options; }
    app::AppPlatform& platform() { return *m_platform; }

private:
    // The platform is chosen before the application is made.
    static int& offscreen(int& argc)
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }

    QApplication m_application;
    QTemporaryDir m_home;
    app::AppOptions m_options;
    std::unique_ptr<app::AppPlatform> m_platform;
};
