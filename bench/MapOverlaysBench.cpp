// One camera callback's work on the map screen during a pan, on the real engine: the map
// view's two corner questions, the course vector rebuilt (about 25 commands) and the lock
// button's check, against plain code doing the same per callback: the camera text read, the
// course-vector marks worked out from the same fix, the same command texts written with jsoncpp
// and sent through the bare entry point, the answers read. The run fails unless both sides send
// the same texts. Prints the ratio and the time per frame on each side beside the 16.7 ms budget.
#include "OffscreenApp.h"
#include "Ratio.h"

#include "AppPlatform.h"
#include "boating/MapViewControllerWithAIS.h"
#include "location/LocationManager.h"
#include "map/EngineEntryPoints.h"
#include "map/GridalInterface.h"
#include "map/MapController.h"

#include <QApplication>
#include <QTemporaryDir>

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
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

// What the map screen works from that does not change during the pan.
struct Scene {
    double latitude = 0, longitude = 0, course = 0, speed = 0; // the boat's fix
    int scale = 1;                                              // engine pixels per point
    double width = 0, height = 0;                               // the map view, points
    int mapType = 1;
};

using Command = std::pair<std::string, bool>;

// The plain side: one camera callback's commands written and sent, the answers read. When
// `record` is set, the texts are kept for the comparison with the map screen's.
class PlainCallback {
public:
    PlainCallback(app::EngineEntryPoints& engine, int composite, const Scene& scene)
        : m_engine(engine), m_composite(composite), m_scene(scene)
    {
        m_writer["indentation"] = "";
    }

    void operator()(const QString& cameraText, std::vector<Command>* record = nullptr)
    {
        m_record = record;
        m_reader.reset(Json::CharReaderBuilder().newCharReader());
        const QByteArray bytes = cameraText.toUtf8();
        Json::Value callback;
        if (!m_reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &callback, nullptr) ||
            !callback.isObject() || !callback["options"].isObject())
            return;
        const Json::Value& options = callback["options"];
        const int level = static_cast<int>(options["z"].asDouble());
        const int rotation = static_cast<int>(options["rotation"].asDouble());
        courseVector(level, rotation);
        lockButtonCheck();
        corners();
    }

private:
    static constexpr double kEarthRadius = 6378137, kMile = 1852;

    static int iconId(const std::string& name)
    {
        std::uint32_t hash = 2166136261u;
        for (const char byte : name) {
            hash ^= static_cast<unsigned char>(byte);
            hash *= 16777619u;
        }
        return static_cast<int>(static_cast<std::int32_t>(hash));
    }

    struct Mark {
        double latitude, longitude;
    };

    // The screen's source rounds its marks to single precision, but GCC 12 at -O3 drops that
    // step there, so the Release texts carry the double values: the plain side writes those, and
    // the comparison of the texts fails the run should the two ever part.
    static Mark markAhead(double latitude, double longitude, float sine, float cosine, float stretch, double metres)
    {
        const double ahead = stretch * metres;
        const double dLatitude = (2 * std::atan(std::exp(ahead * cosine / kEarthRadius)) - M_PI / 2) * 180 / M_PI / stretch;
        const double dLongitude = ahead * sine / kEarthRadius * 180 / M_PI;
        return {latitude + dLatitude, longitude + dLongitude};
    }

    static Json::Value onLayer(int layer, const char* command, Json::Value parameters)
    {
        Json::Value query;
        query["executeOnLayer"]["id"] = layer;
        query["executeOnLayer"]["stop-at-first-success"] = true;
        query["executeOnLayer"]["query"][command] = std::move(parameters);
        return query;
    }

    void send(const Json::Value& query)
    {
        const std::string text = Json::writeString(m_writer, query);
        if (m_record)
            m_record->push_back({text, false});
        m_answer.clear();
        m_engine.EngineEntryPoints::execute(m_composite, text, m_answer, false);
    }

    Json::Value askPosition(const char* command, Json::Value parameters)
    {
        send(onLayer(-1, command, std::move(parameters)));
        Json::Value value;
        if (m_answer.empty() || !m_reader->parse(m_answer.data(), m_answer.data() + m_answer.size(), &value, nullptr))
            return {};
        if (value.isArray() && value.size() == 1)
            value = Json::Value(value[0u]);
        return value.isObject() ? value : Json::Value(Json::objectValue);
    }

    // The line ahead of the boat with a mark at half a mile and at each mile to ten, each
    // labelled with its distance and the minutes to it at the boat's speed.
    void courseVector(int level, int rotation)
    {
        Json::Value clear;
        clear["id"] = 200;
        send(onLayer(5, "clearPoints", clear));
        Json::Value group;
        group["group"] = "PoiTypeSeparator";
        send(onLayer(-1, "removeIcons", group));
        if (!(m_scene.speed > 0))
            return; // no vector for a boat at rest

        // An unknown course (-1) draws the vector north-east.
        const float course = m_scene.course == -1 ? 45.0f : static_cast<float>(m_scene.course);
        const int angle = static_cast<int>(std::fabs((360.0f - static_cast<float>(rotation)) - course));
        const bool across = (angle >= 81 && angle <= 99) || (angle >= 261 && angle <= 279);
        const char* alignments[2] = {across ? "hcenter,top" : "right,vcenter", across ? "hcenter,bottom" : "left,vcenter"};
        const double shade = m_scene.mapType == 2 || m_scene.mapType == 4 ? 1.0 : 0.33;
        const float milesPerMinute = static_cast<float>(m_scene.speed) * 60 / static_cast<float>(kMile);
        const float stretch = 1 / std::cos(static_cast<float>(m_scene.latitude * M_PI / 180));
        const float radians = course * static_cast<float>(M_PI) / 180;
        const float sine = std::sin(radians), cosine = std::cos(radians);

        double endLatitude = 0, endLongitude = 0;
        for (int n = 0; n <= 10; ++n) {
            const double miles = n == 0 ? 0.5 : n;
            const Mark mark = markAhead(m_scene.latitude, m_scene.longitude, sine, cosine, stretch, n == 0 ? 926 : n * kMile);
            endLatitude = mark.latitude;
            endLongitude = mark.longitude;
            char name[32], distance[32], minutes[32];
            if (n == 0) {
                std::snprintf(name, sizeof name, "SEPARATOR_z14");
                std::snprintf(distance, sizeof distance, " %.1f nm", miles);
            } else {
                std::snprintf(name, sizeof name, "SEPARATOR_%d", n);
                std::snprintf(distance, sizeof distance, " %d nm", n);
            }
            std::snprintf(minutes, sizeof minutes, "%.0f min", miles / milesPerMinute);
            const int id = iconId(name);

            Json::Value icon;
            icon["group"] = "PoiTypeSeparator";
            icon["id"] = id;
            icon["data"] = name;
            icon["longitude"] = endLongitude;
            icon["latitude"] = endLatitude;
            const char* texts[2] = {distance, minutes};
            for (int i = 0; i < 2; ++i) {
                Json::Value& entry = icon["texts"][i];
                entry["text-id"] = i;
                entry["text"] = texts[i];
                entry["text-size"] = static_cast<int>(15.0 * m_scene.scale);
                entry["text-alignment"] = alignments[i];
                entry["text-r"] = shade;
                entry["text-g"] = shade;
                entry["text-b"] = shade;
                entry["text-a"] = 1;
                entry["text-shadow-a"] = 0;
            }
            Json::Value add;
            add["executeOnLayer"]["query"]["addIcon"] = std::move(icon);
            send(add);

            Json::Value visible;
            visible["group"] = "PoiTypeSeparator";
            visible["id"] = id;
            visible["visible"] = n == 0 ? level > 12 : n == 10 || level > 10;
            send(onLayer(6, "setObjectParameters", visible));
        }

        Json::Value line;
        line["id"] = 200;
        const double ends[2][2] = {{m_scene.longitude, m_scene.latitude}, {endLongitude, endLatitude}};
        for (int i = 0; i < 2; ++i) {
            Json::Value& point = line["points"][i];
            point["x"] = ends[i][0];
            point["y"] = ends[i][1];
            point["z"] = 10;
        }
        Json::Value add;
        add["executeOnLayer"]["query"]["addPoints"] = std::move(line);
        send(add);
    }

    // The lock button shows while the boat is on screen, 20 points inside the edges.
    void lockButtonCheck()
    {
        Json::Value position;
        position["latitude"] = m_scene.latitude;
        position["longitude"] = m_scene.longitude;
        position["height"] = 0.0;
        const Json::Value answer = askPosition("getScreenCoordinateForPosition", position);
        const double x = answer["x"].isNumeric() ? answer["x"].asDouble() / m_scene.scale : -999;
        const double y = answer["y"].isNumeric() ? answer["y"].asDouble() / m_scene.scale : -999;
        m_lockShown = x >= 20 && y >= 20 && x <= m_scene.width - 20 && y <= m_scene.height - 20;
    }

    // The coordinates under both corners, 50 points inside the view (engine pixels count up).
    void corners()
    {
        const double s = m_scene.scale;
        const double points[2][2] = {{s * 50, s * (m_scene.height - 50)}, {s * (m_scene.width - 50), s * 50}};
        for (int i = 0; i < 2; ++i) {
            Json::Value pixel;
            pixel["x"] = points[i][0];
            pixel["y"] = points[i][1];
            const Json::Value answer = askPosition("getPositionForScreenCoordinate", pixel);
            m_corners[i][0] = answer["latitude"].isNumeric() ? answer["latitude"].asDouble() : 0;
            m_corners[i][1] = answer["longitude"].isNumeric() ? answer["longitude"].asDouble() : 0;
        }
    }

    app::EngineEntryPoints& m_engine;
    int m_composite;
    Scene m_scene;
    Json::StreamWriterBuilder m_writer;
    std::unique_ptr<Json::CharReader> m_reader;
    std::vector<Command>* m_record = nullptr;
    std::string m_answer;
    bool m_lockShown = false;
    double m_corners[2][2] = {};
};

} // namespace

int main(int argc, char** argv)
{
    OffscreenApp offscreenApp(argc, argv);
    app::AppPlatform& platform = offscreenApp.platform();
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
        controller.view()->resize(offscreenApp.options().screenPoints);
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

        const auto boat = app::LocationManager::getInstance().currentLocation();
        if (!boat) {
            std::fprintf(stderr, "bench_map_overlays: no boat fix\n");
            return 1;
        }
        Scene scene;
        scene.latitude = boat->latitude;
        scene.longitude = boat->longitude;
        scene.course = boat->course;
        scene.speed = boat->speed;
        scene.scale = map.contentScaleFactor();
        scene.width = map.width();
        scene.height = map.height();
        scene.mapType = map.mapType();
        PlainCallback plain(engine, composite, scene);
        std::vector<Command> written;
        plain(texts.front(), &written);
        if (written != commands) {
            std::fprintf(stderr, "bench_map_overlays: the plain side sends %zu commands, the map screen %zu\n",
                         written.size(), commands.size());
            for (size_t i = 0; i < std::max(written.size(), commands.size()); ++i) {
                const Command none{"(none)", false};
                const Command& a = i < written.size() ? written[i] : none;
                const Command& b = i < commands.size() ? commands[i] : none;
                if (a != b) {
                    std::fprintf(stderr, "  first difference at %zu:\n  plain  %d %s\n  screen %d %s\n", i, a.second,
                                 a.first.c_str(), b.second, b.first.c_str());
                    break;
                }
            }
            return 1;
        }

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
                for (const QString& text : texts)
                    plain(text);
                bareTimes.push_back(benchratio::now(benchratio::Timing::ThreadCpu) - start);
            });
        std::printf("  %zu engine commands per callback; per frame: %.3f ms (callback) / %.3f ms (plain code), "
                    "budget 16.7 ms\n",
                    commands.size(), benchratio::median(callbackTimes) / kFrames * 1000,
                    benchratio::median(bareTimes) / kFrames * 1000);
        status = result.ratio > 0 ? 0 : 1;
    }
    app::setEngine(nullptr);
    return status;
}
