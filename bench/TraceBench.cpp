// The GPS trace redrawn on a position update as the map view does it (line 202 cleared, then
// every recorded location sent again) at 1,000, 10,000 and 100,000 locations, on the real
// engine's lines layer, against plain code writing the same two commands from the recorded
// fixes and sending them through the same entry point.
#include "OffscreenApp.h"
#include "Ratio.h"

#include "AppPlatform.h"
#include "location/LocationManager.h"
#include "map/GridalInterface.h"
#include "map/MapViewController.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A number as the map view's JSON writer puts it: 17 significant digits, a fraction always.
void appendNumber(std::string& text, double value)
{
    char digits[32];
    const int length = std::snprintf(digits, sizeof digits, "%.17g", value);
    text.append(digits, static_cast<std::size_t>(length));
    if (std::string_view(digits, static_cast<std::size_t>(length)).find_first_of(".e") == std::string_view::npos)
        text += ".0";
}

// The same two commands as the map view's redraw, written by hand.
void plainRedraw(int composite, const std::vector<platform::LocationFix>& trace)
{
    app::GridalInterface::execute(
        composite,
        QString("{\"executeOnLayer\":{\"id\":5,\"query\":{\"clearPoints\":{\"id\":202}},\"stop-at-first-success\":true}}"));
    std::string text = "{\"executeOnLayer\":{\"query\":{\"addPoints\":{\"id\":202,\"points\":[";
    text.reserve(text.size() + trace.size() * 64);
    for (std::size_t k = 0; k < trace.size(); ++k) {
        text += k ? ",{\"x\":" : "{\"x\":";
        appendNumber(text, trace[k].longitude);
        text += ",\"y\":";
        appendNumber(text, trace[k].latitude);
        text += ",\"z\":10}";
    }
    text += "]}}}}";
    app::GridalInterface::execute(composite, QString::fromStdString(text));
}

} // namespace

int main(int argc, char** argv)
{
    OffscreenApp offscreenApp(argc, argv);
    app::AppPlatform& platform = offscreenApp.platform();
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
        app::MapViewController map(context);
        map.resize(offscreenApp.options().screenPoints);
        map.loadViewIfNeeded();
        if (!map.setComposite(platform.bundle().pathForResource("talvo@2x", "json")))
            return 1;
        const benchratio::Result result = benchratio::compare(
            QString("%1 locations, map view's redraw / plain commands, locations per second")
                .arg(trace.size())
                .toStdString(),
            static_cast<double>(trace.size()), [&] { map.addTrace(); },
            [&] { plainRedraw(map.compositeID(), trace); },
            benchratio::Timing::ThreadCpu, count >= 100000 ? 7 : 15);
        ok = ok && result.ratio > 0;
    }
    return ok ? 0 : 1;
}
