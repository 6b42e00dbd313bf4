// What AIS ships cost a map that is otherwise still, drawn as the desktop window draws it: a
// 1280 x 800 map at one pixel a point over picture tiles, ticked 60 times a second, drawing
// only the frames the engine asks for, each read back and painted into its widget. 60 s of
// simulated time on the manual clock with six ships under way at 10 to 25 kn on a level-15 map
// (a poll answered every 20 s with the ships' true positions, each drawing a 30 s glide),
// against the same window with AIS off. Prints the ratio of the CPU time (AIS off / AIS on,
// 1.0 is free), the share of one core the window takes with AIS on and the share AIS adds, and
// the frames drawn per second beside those due for the fastest ship alone and for six ships
// each asking for its own.
#include "OffscreenApp.h"
#include "ShipVoyage.h"
#include "Ratio.h"

#include "AppPlatform.h"
#include "boating/MapViewControllerWithAIS.h"
#include "foundation/NotificationManager.h"
#include "map/EngineEntryPoints.h"
#include "map/GridalInterface.h"
#include "Threading/Clock.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSimulatedMs = 60000;
constexpr int kPollMs = 20000;
constexpr double kLatitude = 59.9, kLongitude = 10.75;

// The real engine, its frames counted.
class CountingEngine : public app::EngineEntryPoints {
public:
    bool render(int id) override
    {
        ++frames;
        return EngineEntryPoints::render(id);
    }
    long frames = 0;
};

app::AppPlatform* g_platform = nullptr;
// The engine's clock follows the manual one, so its animations run in simulated time.
int64_t simulatedNowMs()
{
    return static_cast<int64_t>(g_platform->scheduler().now() * 1000.0);
}

using bench::Track;

// Where a ship is after `seconds` on its course from the view's centre.
void positionAt(const Track& track, double seconds, double& latitude, double& longitude)
{
    bench::positionAt(kLatitude, kLongitude, track, seconds, latitude, longitude);
}

std::vector<app::AISShip> answer(const std::vector<Track>& tracks, double seconds, double now)
{
    std::vector<app::AISShip> ships;
    for (const Track& track : tracks) {
        app::AISShip ship;
        ship.mmsi = QString::number(track.mmsi);
        positionAt(track, seconds, ship.location.latitude, ship.location.longitude);
        ship.location.course = track.course;
        ship.location.speed = track.knots * 1852.0 / 3600.0;
        ship.location.timestamp = now;
        ship.shipTypeCategory = 3;
        ship.shipTypeCategoryDetail = 7;
        ships.push_back(ship);
    }
    return ships;
}

} // namespace

int main(int argc, char** argv)
{
    OffscreenApp offscreenApp(argc, argv, {1280, 800}, 1);
    app::AppPlatform& platform = offscreenApp.platform();
    g_platform = &platform;
    Threading::setTimeSource(&simulatedNowMs);
    CountingEngine engine;
    app::setEngine(&engine);
    app::GlContext* context = app::GridalInterface::initMapEngine();
    if (!context) {
        std::fprintf(stderr, "bench_ais_animation: no GL context\n");
        return 1;
    }
    app::MapViewControllerWithAIS map(context);
    map.resize(offscreenApp.options().screenPoints);
    map.loadViewIfNeeded();
    if (!map.setComposite(platform.bundle().pathForResource("talvo@2x", "json")))
        return 1;
    // A window shows every frame: read back and painted into the widget.
    map.setShowsFrames(true);
    // Something under the ships to draw with each frame: the world picture cut into levels 0-3.
    QTemporaryDir tiles;
    if (QProcess::execute(GRIDAL_WORLD_TILES_PATH, {"--image", "/usr/share/xplanet/images/earth.jpg", "--out",
                                                    tiles.path(), "--levels", "3"}) != 0) {
        std::fprintf(stderr, "bench_ais_animation: cannot make the world tiles\n");
        return 1;
    }
    map.setMapType(3);
    map.setUrl(tiles.filePath("%l/%x/%y.png"), QStringLiteral(""), 1, 1);
    map.reloadTiles(1);
    map.show();
    map.setPosition(kLatitude, kLongitude, -1, 15, 0, false);
    map.startDisplayLink();
    // The display link's ticks, each followed by the paint events a window would get.
    const auto advance = [&](int ms) {
        for (int step = 0; step < ms; step += 16) {
            platform.scheduler().advance(std::min(16, ms - step));
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    advance(2000); // the map settles

    const std::vector<Track> tracks = {{257000001, 10, 45},  {257000002, 15, 180}, {257000003, 20, 290},
                                       {257000004, 12, 0},   {257000005, 18, 120}, {257000006, 25, 240}};
    const auto switchAIS = [&](bool on) {
        app::NotificationManager::getInstance().notifyListeners(app::kNotificationAISSwitched, {},
                                                               QVariantMap{{"isOn", on}});
        // The answers come from the simulation, not a service.
        if (on)
            map.aisManager()->abort();
        platform.scheduler().runPending();
    };
    long framesOn = 0, framesOff = 0;
    const auto run = [&](bool ais, long& frames) {
        switchAIS(ais);
        const long before = engine.frames;
        for (int ms = 0; ms < kSimulatedMs; ms += kPollMs) {
            if (ais) {
                map.AISManagerDidFetchShips(map.aisManager(), answer(tracks, ms / 1000.0, platform.scheduler().now()));
                map.AISOperationQueue().waitUntilAllOperationsAreFinished();
                platform.scheduler().runPending();
            }
            advance(kPollMs);
        }
        frames = engine.frames - before;
        switchAIS(false);
        advance(1000);
    };

    benchratio::header("AIS ships gliding on a still map, 60 s simulated");
    const benchratio::Result result = benchratio::compare(
        "six ships, simulated seconds per CPU second", kSimulatedMs / 1000.0, [&] { run(true, framesOn); },
        [&] { run(false, framesOff); }, benchratio::Timing::ProcessCpu, 7);
    // Ships that do not glide would make the figure meaningless.
    if (framesOn < kSimulatedMs / 1000) {
        std::fprintf(stderr, "bench_ais_animation: the ships did not glide (%ld frames in 60 s)\n", framesOn);
        return 1;
    }
    std::printf("  frames drawn per second: %.2f with AIS on / %.2f with AIS off\n", framesOn * 1000.0 / kSimulatedMs,
                framesOff * 1000.0 / kSimulatedMs);
    // A frame is due when an icon has moved half a device pixel (a point at level 15 is 1/256 of
    // a 2^15-th of the equator, shrunk by the latitude): one frame serving every ship comes at
    // the fastest ship's rate, each ship asking for its own frames at the sum of their rates.
    const double halfPixelMetres = 0.5 / offscreenApp.options().scale * 40075016.686 *
                                   std::cos(kLatitude * M_PI / 180) / (256.0 * (1 << 15));
    double fastest = 0, sum = 0;
    for (const Track& track : tracks) {
        const double perSecond = track.knots * 1852.0 / 3600.0 / halfPixelMetres;
        fastest = std::max(fastest, perSecond);
        sum += perSecond;
    }
    std::printf("  frames due per second: %.2f for the fastest ship alone, %.2f if each ship drew its own\n", fastest,
                sum);
    // CPU seconds per simulated second: the share of one core (goal: at most 10 % with AIS on).
    std::printf("  share of one core: %.1f %% with AIS on, of which AIS adds %.1f %%\n",
                result.engineRate > 0 ? 100.0 / result.engineRate : 0.0, 100.0 * result.overheadPerItem);
    map.stopDisplayLink();
    app::setEngine(nullptr);
    Threading::setTimeSource(nullptr);
    return result.ratio > 0 ? 0 : 1;
}
