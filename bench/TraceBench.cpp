// The GPS trace redrawn on a position update as the map view does it (line 202 cleared, then
// every recorded location sent again) against sending the same locations once, at 1,000,
// 10,000 and 100,000 locations, on the real engine's lines layer. The ratio is what the full
// redraw costs on each update next to drawing the trace a single time.
#include "Ratio.h"

#include "AppPlatform.h"
#include "location/LocationManager.h"
#include "map/GridalInterface.h"
#include "map/MapViewController.h"

#include <QApplication>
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
        std::fprintf(stderr, "bench_trace: no GL context\n");
        return 1;
    }
    // The trace is recorded before the map view listens, so filling it draws nothing.
    platform.location().setAuthorizationStatus(4);
    app::LocationManager& source = app::LocationManager::getInstance();
    source.start();
    source.setTraceOn(true);
    auto record = [&](std::size_t count) {
        while (source.traceArray().size() < count) {
            platform::LocationFix fix;
            const auto k = static_cast<double>(source.traceArray().size());
            fix.latitude = 59.0 + k * 1e-5;
            fix.longitude = 10.0 + k * 1e-5;
            fix.speed = 2;
            platform.scheduler().advance(1000);
            platform.location().setFix(fix);
        }
    };

    benchratio::header("GPS trace redrawn on each position update");
    bool ok = true;
    for (const std::size_t count : {1000u, 10000u, 100000u}) {
        record(count);
        const std::vector<platform::LocationFix>& trace = source.traceArray();
        const std::vector<app::Location> points(trace.begin(), trace.end());
        app::MapViewController map(context);
        map.resize(options.screenPoints);
        map.loadViewIfNeeded();
        if (!map.setComposite(platform.bundle().pathForResource("talvo@2x", "json")))
            return 1;
        // The baseline's sends pile up on the line until the next redraw clears it.
        const benchratio::Result result = benchratio::compare(
            QString("%1 locations, per update (redraw) / once (send), locations per second")
                .arg(trace.size())
                .toStdString(),
            static_cast<double>(trace.size()), [&] { map.addTrace(); }, [&] { map.addVector(202, points); },
            benchratio::Timing::ThreadCpu, count >= 100000 ? 7 : 15);
        ok = ok && result.ratio > 0;
    }
    return ok ? 0 : 1;
}
