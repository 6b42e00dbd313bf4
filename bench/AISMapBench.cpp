// AIS ships on the map: 2,222 ships drawn by the map screen (both icon commands built on its
// drawing queue, then run on the main thread through the engine's icon layer) against a plain
// loop on the main thread that dead-reckons the same ships, writes the same two texts with
// jsoncpp and runs them the same way. Prints the ratio, and beside it the main thread's time
// per drawing on each side.
#include "OffscreenApp.h"
#include "Ratio.h"

#include "AppPlatform.h"
#include "boating/MapViewControllerWithAIS.h"
#include "foundation/NotificationManager.h"
#include "map/EngineEntryPoints.h"
#include "map/GridalInterface.h"

#include <QApplication>
#include <QTemporaryDir>

#include <json/json.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kShips = 2222;
constexpr double kRadius = 6371000.0;

std::vector<app::AISShip> ships(double now)
{
    std::vector<app::AISShip> list;
    for (int i = 0; i < kShips; ++i) {
        app::AISShip ship;
        ship.mmsi = QString::number(257000000 + i);
        ship.location.latitude = 59.5 + (i % 50) * 0.02;
        ship.location.longitude = 10.0 + (i / 50) * 0.03;
        ship.location.course = (i * 37) % 360;
        ship.location.speed = i % 3 ? (i % 17) * 0.7 : 0;
        ship.location.timestamp = now - (i % 120);
        ship.navigationalStatus = i % 3 ? 0 : 5;
        ship.shipTypeCategory = 3 + i % 6;
        ship.shipTypeCategoryDetail = i % 10;
        list.push_back(ship);
    }
    return list;
}

// The baseline's own dead reckoning: along the great circle from the report to the date.
void reckon(const app::AISShip& ship, double at, double& latitude, double& longitude)
{
    const double seconds = at - ship.location.timestamp.value_or(at);
    const double delta = ship.location.speed * seconds / kRadius;
    const double theta = ship.location.course * M_PI / 180;
    const double phi1 = ship.location.latitude * M_PI / 180, lambda1 = ship.location.longitude * M_PI / 180;
    const double phi2 = std::asin(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta));
    const double lambda2 = lambda1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1),
                                                std::cos(delta) - std::sin(phi1) * std::sin(phi2));
    latitude = phi2 * 180 / M_PI;
    longitude = lambda2 * 180 / M_PI;
}

std::pair<std::string, std::string> plainTexts(const std::vector<app::AISShip>& list, double now)
{
    Json::Value icons(Json::arrayValue), glides(Json::arrayValue);
    for (const app::AISShip& ship : list) {
        const bool still = ship.navigationalStatus == 5;
        Json::Value icon(Json::objectValue);
        icon["group"] = "AISShips";
        double latitude = 0, longitude = 0;
        reckon(ship, now, latitude, longitude);
        icon["latitude"] = latitude;
        icon["longitude"] = longitude;
        icon["id"] = ship.mmsi.toInt();
        icon["data"] = ship.mmsi.toStdString();
        icon["state"] = app::MapViewControllerWithAIS::AIS_spriteNumberFromShip(ship);
        icon["time"] = 0;
        icon["rotation"] = still ? 0.0 : 360.0 - ship.location.course;
        icons.append(icon);
        if (ship.location.speed > 0) {
            reckon(ship, now + 30, latitude, longitude);
            icon["latitude"] = latitude;
            icon["longitude"] = longitude;
            icon["time"] = 30000;
            icon["linear-animation"] = true;
            glides.append(icon);
        }
    }
    Json::Value first, second;
    first["executeOnLayer"]["id"] = 10;
    first["executeOnLayer"]["query"]["addIconsRemoveNotUpdated"] = icons;
    second["executeOnLayer"]["id"] = 10;
    second["executeOnLayer"]["query"]["addIcons"] = glides;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return {Json::writeString(writer, first), Json::writeString(writer, second)};
}

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv)
{
    OffscreenApp offscreenApp(argc, argv);
    app::AppPlatform& platform = offscreenApp.platform();
    app::GlContext* context = app::GridalInterface::initMapEngine();
    if (!context) {
        std::fprintf(stderr, "bench_ais_map: no GL context\n");
        return 1;
    }
    app::MapViewControllerWithAIS map(context);
    map.resize(offscreenApp.options().screenPoints);
    map.loadViewIfNeeded();
    if (!map.setComposite(platform.bundle().pathForResource("talvo@2x", "json")))
        return 1;
    // On, so that drawings reach the engine; its one poll fails on the closed port and the
    // manual clock never brings another.
    app::NotificationManager::getInstance().notifyListeners(app::kNotificationAISSwitched, {}, QVariantMap{{"isOn", true}});
    const double now = platform.scheduler().now();
    const std::vector<app::AISShip> list = ships(now);
    const int composite = map.compositeID();
    std::vector<double> engineMain, baselineMain;

    benchratio::header("AIS ships on the map");
    const benchratio::Result result = benchratio::compare(
        "2222 ships drawn, ships per second", kShips,
        [&] {
            map.AIS_drawShips(list, true);
            map.AISOperationQueue().waitUntilAllOperationsAreFinished();
            const double start = seconds();
            platform.scheduler().runPending();
            engineMain.push_back(seconds() - start);
        },
        [&] {
            const double start = seconds();
            const auto [first, second] = plainTexts(list, now);
            std::string answer;
            app::engine().execute(composite, first, answer, true);
            app::engine().execute(composite, second, answer, true);
            baselineMain.push_back(seconds() - start);
        },
        benchratio::Timing::Wall);
    std::printf("  main thread per drawing: %.2f ms (map screen) / %.2f ms (plain loop)\n",
                benchratio::median(engineMain) * 1000, benchratio::median(baselineMain) * 1000);
    return result.ratio > 0 ? 0 : 1;
}
