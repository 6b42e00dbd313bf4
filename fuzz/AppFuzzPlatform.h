// The running application platform the application's fuzz targets read through (the records'
// country forms, the clock's "today"): made once, over a fresh home, on the manual clock.
#pragma once
#include "AppPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

inline void startAppFuzzPlatform(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    // In memory when /dev/shm is there: the application writes its files durably (synced to the
    // disk), which on a busy disk costs more than all the rest of an input.
    static QTemporaryDir home(QDir("/dev/shm").exists() ? QString("/dev/shm/gridal-fuzz-home-XXXXXX")
                                                        : QDir::temp().filePath("gridal-fuzz-home-XXXXXX"));
    app::AppOptions options;
    options.home = home.path();
    options.bundle = GRIDAL_APP_BUNDLE_DIR;
    options.clock = platform::Scheduler::ClockMode::Manual;
    static app::AppPlatform platform(options);
}
