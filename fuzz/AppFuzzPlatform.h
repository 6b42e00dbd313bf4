// The running application platform the application's fuzz targets read through (the records'
// country forms, the clock's "today"): made once, over a fresh home, on the manual clock.
#pragma once
#include "AppPlatform.h"

#include <QCoreApplication>
#include <QTemporaryDir>

inline void startAppFuzzPlatform(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    static QTemporaryDir home;
    app::AppOptions options;
    options.home = home.path();
    options.bundle = GRIDAL_APP_BUNDLE_DIR;
    options.clock = platform::Scheduler::ClockMode::Manual;
    static app::AppPlatform platform(options);
}
