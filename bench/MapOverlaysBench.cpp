// One camera callback's work on the map screen during a pan, on the real engine: the map
// view's two corner questions, the course vector rebuilt (about 25 commands) and the lock
// button's check, against the same engine commands sent as prebuilt texts through the bare
// entry point. Prints the ratio and the time per frame on each side beside the 16.7 ms budget.
#include "Ratio.h"

#include "AppPlatform.h"
#include "boating/MapViewControllerWithAIS.h"
#include "location/LocationManager.h"
#include "map/EngineEntryPoints.h"
#include "map/GridalInterface.h"
#include "map/MapController.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 60;

// The real entry points, with the queries of one callback noted for the baseline.
class NotingEngine : public app::EngineEntryPoints {
public:
    bool execute(int id, const std::string& query, std::string& answer, bool stopAtFirstSuccess) override
    {
        if (noting)
            noted.push_back({query, stopAtFirstSuccess});
        return EngineEntryPoints::execute(id, query, answer, stopAtFirstSuccess);
    }
    bool noting = false;
    std::vector<std::pair<std::string, bool>> noted;
};

// A map controller whose map view draws with the bench's own context.
class BenchMapController : public app::MapController {
public:
    explicit BenchMapController(app::GlContext* context) : m_context(context) {}

protected:
    app::MapViewController* makeMapView(app::GlContext*) override { return new app::MapViewControllerWithAIS(m_context); }

private:
    app::GlContext* m_context;
};

QString cameraText(int frame)
{
    return QString(R"({"action":"cameraPositionChange","options":{"z":13,"zoom":2.5,"rotation":0,)"
                   R"("latitude":%1,"longitude":%2}})")
        .arg(59.88 + frame * 1e-5, 0, 'f', 6)
        .arg(10.70 + frame * 2e-5, 0, 'f', 6);
}

} // namespace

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
    NotingEngine engine;
    app::setEngine(&engine);
    app::GlContext* context = app::GridalInterface::initMapEngine();
    if (!context) {
        std::fprintf(stderr, "bench_map_overlays: no GL context\n");
        return 1;
    }
    int status = 1;
    {
        BenchMapController controller(context);
        controller.view()->resize(options.screenPoints);
        controller.view()->show();
        app::MapViewController& map = *controller.mapViewController();
        map.tick();

        // The boat under way, fixed at the centre.
        app::LocationManager::getInstance();
        platform.location().startUpdatingLocation();
        platform::LocationFix fix;
        fix.latitude = 59.88;
        fix.longitude = 10.70;
        fix.course = 60;
        fix.speed = 2.572;
        platform.location().setFix(fix);
        platform.location().setFix(fix);

        std::vector<QString> texts;
        for (int frame = 0; frame < kFrames; ++frame)
            texts.push_back(cameraText(frame));
        // The first report changes the zoom level (a second drawing of the vector); a pan keeps it.
        map.jsonCallback(map.compositeID(), texts.back());
        engine.noting = true;
        map.jsonCallback(map.compositeID(), texts.front());
        engine.noting = false;
        const auto commands = engine.noted;
        const int composite = map.compositeID();

        benchratio::header("Camera callback on the map screen");
        std::vector<double> callbackTimes, bareTimes;
        const benchratio::Result result = benchratio::compare(
            "camera callbacks, frames per second", kFrames,
            [&] {
                const double start = benchratio::now(benchratio::Timing::ThreadCpu);
                for (const QString& text : texts)
                    map.jsonCallback(composite, text);
                callbackTimes.push_back(benchratio::now(benchratio::Timing::ThreadCpu) - start);
            },
            [&] {
                const double start = benchratio::now(benchratio::Timing::ThreadCpu);
                std::string answer;
                for (int frame = 0; frame < kFrames; ++frame)
                    for (const auto& [query, stop] : commands)
                        engine.EngineEntryPoints::execute(composite, query, answer, stop);
                bareTimes.push_back(benchratio::now(benchratio::Timing::ThreadCpu) - start);
            });
        std::printf("  %zu engine commands per callback; per frame: %.3f ms (callback) / %.3f ms (bare commands), "
                    "budget 16.7 ms\n",
                    commands.size(), benchratio::median(callbackTimes) / kFrames * 1000,
                    benchratio::median(bareTimes) / kFrames * 1000);
        status = result.ratio > 0 ? 0 : 1;
    }
    app::setEngine(nullptr);
    return status;
}
