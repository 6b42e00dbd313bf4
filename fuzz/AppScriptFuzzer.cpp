// gridal-app's script: the input checked as the program checks a script before anything runs,
// every line's directive found and its arguments read by that directive's own check, over the
// program's whole set of directives and a platform on a fresh home (nothing runs).
#include "AppScript.h"

#include <QApplication>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

tools::AppScript* g_script = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(*argc, *argv);
    static QTemporaryDir home;
    app::AppOptions options;
    options.home = home.path();
    options.bundle = GRIDAL_APP_BUNDLE_DIR;
    options.clock = platform::Scheduler::ClockMode::Manual;
    static app::AppPlatform platform(options);
    static tools::AppScript script(platform);
    g_script = &script;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_script || size > (1u << 16))
        return 0;
    QString error;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (!g_script->load(text, "/nonexistent-fuzz-folder", &error) && error.isEmpty())
        __builtin_trap();
    return 0;
}
