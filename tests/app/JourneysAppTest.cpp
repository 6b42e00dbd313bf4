// A boater's journeys through gridal-app, each step a tap, click or drag sent to the window's
// widgets: what the store holds afterwards, what the screen shows (its pixels and its texts)
// and what a restart on the same home brings back. Suites of about half a minute each, so
// that they run side by side.
#include "AppFixture.h"
#include "AppRun.h"
#include "HarbourTiles.h"
#include "LoopbackReply.h"
#include "XCapture.h"
#include "XvfbServer.h"
#include "AppPlatform.h"
#include "store/CoreDataManager.h"
#include "store/Records.h"
#include "support/GpsFake.h"

#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

const QColor kSea(40, 120, 200);
const QColor kLand(70, 150, 60); // the aerial map's tiles

// A home and a bundle whose map tiles come from a loopback server, kept over several runs.
class Journey {
public:
    // `aisSample`: the AIS service's answer, served on the same server; none: no AIS service.
    explicit Journey(const std::string& aisSample = {})
    {
        EXPECT_TRUE(m_server.start());
        apptest::serveHarbour(m_server, kSea);
        apptest::serveHarbour(m_server, kLand, 20, 0, "aerial");
        if (!aisSample.empty())
            m_server.setReply("/ais/sql", apptest::reply(aisSample));
        apptest::copyShippedBundle(GRIDAL_APP_BUNDLE_DIR, m_bundle.path());
        EXPECT_TRUE(apptest::editSettings(m_bundle.path(), [&](QVariantMap& settings) {
            if (!aisSample.empty())
                settings["AISServiceBaseURL"] = QString::fromStdString(m_server.url("/ais/"));
            // Screens of scale 1 (the desktop window) take the tiles without the retina key.
            QVariantMap tiles = apptest::harbourTileUrls(m_server);
            for (const QString& key : tiles.keys())
                if (key.endsWith("_RETINA"))
                    tiles[key.chopped(7)] = tiles[key];
            settings["MAP_TILE_URLS"] = tiles;
        }));
    }
    ~Journey() { m_server.stop(); }

    // The script (an example's name, or lines written here) run on the phone.
    apptest::AppRun run(const QString& script, const QStringList& device = {"--device", "phone"})
    {
        return apptest::runApp(QStringList{"--headless"} + options(script, device), QProcessEnvironment::systemEnvironment(),
                               m_work.path());
    }

    // The program's options for the script on this home and bundle, without the display.
    QStringList options(const QString& script, const QStringList& device)
    {
        QString path = apptest::example(script.toUtf8().constData());
        if (script.contains('\n')) {
            path = m_work.filePath("script.txt");
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(script.toUtf8());
        }
        return QStringList{"--home", m_home.path(), "--bundle", m_bundle.path()} + device + QStringList{"--script", path};
    }
    QString work() const { return m_work.path(); }

    QString workFile(const char* name) const { return m_work.filePath(name); }
    QImage shot(const char* name) const { return QImage(m_work.filePath(name)); }

    // The platform of a next start on this home and bundle, for reading what it finds.
    app::AppOptions nextStart() const
    {
        app::AppOptions options;
        options.home = m_home.path();
        options.bundle = m_bundle.path();
        options.clock = platform::Scheduler::ClockMode::Manual;
        return options;
    }

    // The routes of the store as the next start reads them: each point's latitude and longitude.
    std::vector<std::vector<std::pair<double, double>>> storedRoutes() const
    {
        app::AppPlatform platform(nextStart());
        app::CoreDataManager::resetInstance();
        std::vector<std::vector<std::pair<double, double>>> routes;
        for (const auto& route : app::CoreDataManager::getInstance().getAllRouteRecords()) {
            routes.emplace_back();
            for (const auto& point : route->navPoints()) {
                EXPECT_EQ(point->parentRoute(), route) << "a point without its route";
                EXPECT_TRUE(point->latitude() && point->longitude()) << "a point without its place";
                routes.back().push_back({point->latitude().value_or(-999), point->longitude().value_or(-999)});
            }
        }
        app::CoreDataManager::resetInstance();
        return routes;
    }

    // A user default as the next start reads it.
    QVariant storedDefault(const QString& key) const
    {
        app::AppPlatform platform(nextStart());
        return platform.defaults().object(key);
    }

    size_t aisRequests() { return m_server.requestCount("/ais/sql"); }
    // The tile server gone: what the map shows next comes from the device.
    void stopServer() { m_server.stop(); }
    QString home() const { return m_home.path(); }

private:
    testsupport::LoopbackHttpServer m_server;
    QTemporaryDir m_home, m_bundle, m_work;
};

// The run ended well and its script met no error (a widget missing, a wait in vain).
testing::AssertionResult ranWell(const apptest::AppRun& run)
{
    const QRegularExpression scriptError("^t=\\d+ error ", QRegularExpression::MultilineOption);
    if (run.status == 0 && !run.output.contains(scriptError))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "status " << run.status << "\n"
                                       << run.output.toStdString() << run.errors.toStdString();
}

// The texts of the visible widgets of that name in the last dump, in screen order.
QStringList texts(const QString& output, const QString& name)
{
    const qsizetype last = output.lastIndexOf(QRegularExpression(" dump Window "));
    QStringList found;
    const QRegularExpression line(" name=" + QRegularExpression::escape(name) + " .*hidden=no text=\"([^\"]*)\"");
    for (const QString& text : output.mid(last).split('\n'))
        if (const auto match = line.match(text); match.hasMatch())
            found << match.captured(1);
    return found;
}

// The top of the first visible widget of that name in the dump; -1 when there is none.
int frameTop(const QString& dump, const QString& name)
{
    const QRegularExpression line(" name=" + QRegularExpression::escape(name) + " frame=\\((-?\\d+),(-?\\d+),");
    const QRegularExpressionMatch match = line.match(dump);
    return match.hasMatch() ? match.captured(2).toInt() : -1;
}

// Degrees and decimal minutes as the screens write them: "59°44.722N".
QString degreesMinutes(double value, char positive, char negative)
{
    const double minutes = std::round(std::abs(value) * 60 * 1000) / 1000;
    const int degrees = static_cast<int>(minutes / 60);
    return QString("%1°%2%3")
        .arg(degrees)
        .arg(minutes - degrees * 60, 6, 'f', 3, QChar('0'))
        .arg(QChar(value < 0 ? negative : positive));
}

// Great-circle distance (nautical miles) and initial bearing (degrees) on a sphere.
std::pair<double, double> leg(std::pair<double, double> from, std::pair<double, double> to)
{
    const double r = M_PI / 180, earthNm = 6371.0088 / 1.852;
    const double p1 = from.first * r, p2 = to.first * r, dl = (to.second - from.second) * r;
    const double h = std::pow(std::sin((p2 - p1) / 2), 2) + std::cos(p1) * std::cos(p2) * std::pow(std::sin(dl / 2), 2);
    const double distance = 2 * earthNm * std::asin(std::sqrt(h));
    const double bearing = std::atan2(std::sin(dl) * std::cos(p2),
                                      std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl)) / r;
    return {distance, std::fmod(bearing + 360, 360)};
}

bool near(const QColor& pixel, const QColor& colour, int tolerance = 30)
{
    return std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
               std::abs(pixel.blue() - colour.blue()) < tolerance;
}

// Where the map stands in the window, and the screen's scale: map points to picture pixels.
struct MapPlace {
    QPoint origin;
    int scale;
    QPoint pixel(int x, int y) const { return (origin + QPoint(x, y)) * scale; }
};

// Pixels of the route line (yellow with a dark edge) in the rectangle of map points.
int linePixels(const QImage& shot, const MapPlace& map, const QRect& points)
{
    int count = 0;
    const QRect pixels(map.pixel(points.left(), points.top()), map.pixel(points.right(), points.bottom()));
    for (int y = pixels.top(); y < pixels.bottom(); ++y)
        for (int x = pixels.left(); x < pixels.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            count += c.red() > 200 && c.green() > 170 && c.blue() < 120;
        }
    return count;
}

// A restart shows the safety warning again (and the tablet its GPS page); the pages answered
// before are skipped.
const QString kRestartGuide = "clock +330\n"
                              "tap warning.nextButton\n"
                              "clock +300\n"
                              "tap-if location.nextButton\n"
                              "clock +300\n"
                              "tap-if gps.nextButton\n"
                              "clock +300\n"
                              "tap-if notifications.nextButton\n"
                              "clock +300\n"
                              "idle\n";
// Then the home menu's Routes.
const QString kOpenRouteList = kRestartGuide + "tap homeButton\n"
                                              "clock +400\n"
                                              "tap home.row.1.1\n"
                                              "clock +400\n"
                                              "idle\n";

// The parts of a run's output from each dump on: the widgets on screen at that moment.
QStringList dumps(const QString& output)
{
    QStringList parts = output.split(QRegularExpression(" dump Window "));
    parts.removeFirst();
    return parts;
}

// A fresh home's guide answered, whatever pages the form shows.
const QString kAnswerAnyGuide = "clock +330\n"
                                "tap warning.nextButton\n"
                                "clock +300\n"
                                "tap-if location.nextButton\n"
                                "location status 4\n"
                                "clock +300\n"
                                "tap-if gps.nextButton\n"
                                "clock +300\n"
                                "tap-if notifications.nextButton\n"
                                "push-answer granted\n"
                                "clock +300\n"
                                "idle\n";

// Four points clicked on the map, one inserted at a split point, the second dragged, the third
// dropped on the trash, and the editing ended; then the checks and a restart.
void planRoute(const QStringList& device, const char* script, const MapPlace& map)
{
    Journey journey;
    const apptest::AppRun run = journey.run(script, device);
    ASSERT_TRUE(ranWell(run));
    // Four appended, one inserted at a split point, one moved, one deleted: each edit announced.
    EXPECT_EQ(run.output.count("post kNotificationRouteChanged"), 7) << run.output.toStdString();

    // The map draws the chart, and the route line over it.
    const QImage planned = journey.shot("plan-route.png");
    ASSERT_FALSE(planned.isNull());
    EXPECT_TRUE(near(planned.pixelColor(map.pixel(280, 376)), kSea)) << "the map shows no chart";
    EXPECT_TRUE(near(planned.pixelColor(map.pixel(30, 76)), kSea)) << "the map shows no chart";
    EXPECT_GT(linePixels(planned, map, QRect(80, 120, 170, 210)), 100 * map.scale) << "no route line between the clicks";
    // After the edits the line no longer reaches the deleted third point's place.
    const QImage edited = journey.shot("plan-route-edited.png");
    EXPECT_GT(linePixels(planned, map, QRect(155, 220, 10, 10)), 0);
    EXPECT_EQ(linePixels(edited, map, QRect(155, 220, 10, 10)), 0);

    // The store as the next start reads it: four points with their places and their route.
    const auto routes = journey.storedRoutes();
    ASSERT_EQ(routes.size(), 1u);
    const auto& points = routes.front();
    ASSERT_EQ(points.size(), 4u);

    // The route page lists the four points with the three legs between them.
    EXPECT_EQ(texts(run.output, "routeNameField"), QStringList{"Route 1"});
    // The instrument strip's position and the page's total distance go by the same names:
    // the rows' are the last four.
    const auto rows = [&](const char* name) {
        const QStringList all = texts(run.output, name);
        return all.mid(std::max<qsizetype>(0, all.size() - 4));
    };
    const QStringList latitudes = rows("latitudeLabel"), longitudes = rows("longitudeLabel");
    const QStringList courses = rows("headingValue"), rowDistances = rows("distanceValue");
    ASSERT_EQ(latitudes.size(), 4) << run.output.toStdString();
    ASSERT_EQ(courses.size(), 4);
    ASSERT_EQ(rowDistances.size(), 4);
    EXPECT_EQ(courses[0], "-");
    EXPECT_EQ(rowDistances[0], "-");
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(latitudes[i], degreesMinutes(points[i].first, 'N', 'S'));
        EXPECT_EQ(longitudes[i], degreesMinutes(points[i].second, 'E', 'W'));
        if (i == 0)
            continue;
        const auto [nm, bearing] = leg(points[i - 1], points[i]);
        EXPECT_NEAR(rowDistances[i].chopped(2).toDouble(), nm, 0.051) << rowDistances[i].toStdString();
        double shown = courses[i].chopped(1).toDouble();
        EXPECT_LE(std::abs(std::remainder(shown - bearing, 360.0)), 0.51) << courses[i].toStdString();
    }

    // On the desktop the page's edit button, while editing, says that it ends it, and once
    // pressed that it starts it again.
    if (map.scale == 1) {
        const QStringList shown = dumps(run.output);
        ASSERT_EQ(shown.size(), 2);
        EXPECT_EQ(texts(" dump Window " + shown[0], "circle.text"), QStringList{"Done"});
        EXPECT_EQ(texts(run.output, "circle.text"), QStringList{"Edit"});
    }

    // The first map draws on after the pushed one has gone.
    const QImage after = journey.shot("map-after-planning.png");
    EXPECT_TRUE(near(after.pixelColor(map.pixel(40, 106)), kSea)) << "the first map no longer draws";

    // A restart: the route list holds the route. The guide pages answered before are skipped
    // without a word.
    const apptest::AppRun again = journey.run(kOpenRouteList + "dump\n", device);
    ASSERT_TRUE(ranWell(again));
    EXPECT_EQ(texts(again.output, "routeName"), QStringList{"Route 1"}) << again.output.toStdString();
}

TEST(RouteJourneys, ARoutePlannedByClicksOnTheMapIsKeptWithItsLegs)
{
    struct Form {
        const char* name;
        QStringList device;
        const char* script;
        MapPlace map;
    };
    const Form forms[] = {
        // The map pushed over the first, under the 44-point bar.
        {"phone", {"--device", "phone"}, "journey-plan-route.txt", {{0, 44}, 2}},
        // The first map itself, right of the 320-point route page.
        {"desktop window", {"--device", "pad", "--size", "1280x760", "--scale", "1"}, "journey-plan-route-desktop.txt",
         {{320, 0}, 1}},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        planRoute(form.device, form.script, form.map);
    }
}

TEST(RouteJourneys, ALongPressRouteKeepsTheBoatsFixAndThePressedPlace)
{
    struct Form {
        const char* name;
        QStringList device;
        double east; // the press at (200, 200) lies east (1) or west (-1) of the map's middle
        QString setUp;
    };
    // The desktop's wide map starts at the harbour, where the tests serve its tiles.
    const Form forms[] = {
        {"phone", {"--device", "phone"}, 1, ""},
        {"desktop window", {"--device", "pad", "--size", "1280x760", "--scale", "1"}, -1, "position 59.9 10.75 12\n"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        Journey journey;
        QFile script(apptest::example("journey-long-press.txt"));
        ASSERT_TRUE(script.open(QIODevice::ReadOnly));
        const apptest::AppRun run = journey.run(form.setUp + QString::fromUtf8(script.readAll()), form.device);
        ASSERT_TRUE(ranWell(run));
        const auto routes = journey.storedRoutes();
        ASSERT_EQ(routes.size(), 1u);
        ASSERT_EQ(routes.front().size(), 2u);
        const auto boat = routes.front()[0], pressed = routes.front()[1];
        EXPECT_NEAR(boat.first, 59.9, 1e-9);
        EXPECT_NEAR(boat.second, 10.75, 1e-9);
        // Pressed above the middle of the map, where the boat stands, and to its side.
        EXPECT_GT(pressed.first, 59.9);
        EXPECT_GT((pressed.second - 10.75) * form.east, 0);
        EXPECT_LT(leg(boat, pressed).first, 3.0);
        // The route page lists both (its rows are the last, after the instruments' position).
        const QStringList pointLatitudes{degreesMinutes(boat.first, 'N', 'S'), degreesMinutes(pressed.first, 'N', 'S')};
        const auto rows = [](const QString& output) {
            const QStringList all = texts(output, "latitudeLabel");
            return all.mid(std::max<qsizetype>(0, all.size() - 2));
        };
        EXPECT_EQ(rows(run.output), pointLatitudes) << run.output.toStdString();

        // A restart: the route's page, opened from the list, shows both points.
        const apptest::AppRun again =
            journey.run(form.setUp + kOpenRouteList + "tap routeListCell\nclock +600\nidle\ndump\n", form.device);
        ASSERT_TRUE(ranWell(again));
        EXPECT_EQ(rows(again.output), pointLatitudes) << again.output.toStdString();
    }
}

// A route is planned where the user looks: the phone's "Plan route" map opens where the main
// map stands (off Hvaler here, far from the map's default place over Oslo), so the point
// clicked in its middle lies there.
TEST(RouteJourneys, ThePlanMapOpensWhereTheMainMapStands)
{
    Journey journey;
    const apptest::AppRun run = journey.run(kAnswerAnyGuide + "position 59.05 10.95 13\nidle\n"
                                                              "tap homeButton\nclock +400\ntap home.row.1.1\nclock +400\n"
                                                              "tap addRouteButton\nclock +600\nidle\n"
                                                              "tap-if tutorial.button\nclock +400\n"
                                                              "tap-if tutorial.button\nclock +400\nidle\n"
                                                              "mouse press 160 218\nmouse release 160 218\n"
                                                              "clock +400\nidle\n"
                                                              "mouse press 240 138\nmouse release 240 138\n"
                                                              "clock +400\nidle\nscreenshot plan-here.png\n");
    ASSERT_TRUE(ranWell(run));
    const auto routes = journey.storedRoutes();
    ASSERT_EQ(routes.size(), 1u);
    ASSERT_EQ(routes.front().size(), 2u);
    EXPECT_LT(leg({59.05, 10.95}, routes.front()[0]).first, 0.5)
        << "the point clicked in the plan map's middle lies at " << routes.front()[0].first << " "
        << routes.front()[0].second;

    // Each point's pin carries its number (white figures over the pin standing above it); the
    // split point halfway between them is the green pin, not a route point's orange one.
    const QImage shot = journey.shot("plan-here.png");
    ASSERT_FALSE(shot.isNull());
    const MapPlace map{{0, 44}, 2};
    const auto count = [&](const QRect& points, const std::function<bool(const QColor&)>& is) {
        int found = 0;
        for (int y = map.pixel(0, points.top()).y(); y < map.pixel(0, points.bottom()).y(); ++y)
            for (int x = map.pixel(points.left(), 0).x(); x < map.pixel(points.right(), 0).x(); ++x)
                found += is(shot.pixelColor(x, y));
        return found;
    };
    const auto white = [](const QColor& c) { return c.red() > 230 && c.green() > 230 && c.blue() > 230; };
    const auto green = [](const QColor& c) { return c.green() > c.red() + 60 && c.green() > c.blue() + 30; };
    for (const QPoint& point : {QPoint(160, 218), QPoint(240, 138)})
        EXPECT_GT(count(QRect(point.x() - 15, point.y() - 30, 30, 40), white), 100) << "no number on the pin at " << point.x();
    EXPECT_GT(count(QRect(190, 148, 20, 30), green), 20) << "the split point looks like a route point";
    EXPECT_EQ(count(QRect(145, 188, 30, 40), green), 0);
}

// A long press's "New route" without a boat makes a route of the pressed point alone; the map
// frames it no closer than the chart's deepest level (256-point tiles at level 16: a 120-point
// scale bar spans over 100 m at 59.9 N), not at a scale of metres over one stretched pixel.
TEST(RouteJourneys, AOnePointRouteIsFramedNoCloserThanTheChartsDeepestLevel)
{
    const QStringList forms[] = {{"--device", "phone"}, {"--device", "pad", "--size", "1280x760", "--scale", "1"}};
    for (const QStringList& device : forms) {
        SCOPED_TRACE(device.join(' ').toStdString());
        Journey journey;
        const apptest::AppRun run = journey.run(kAnswerAnyGuide + "position 59.9 10.75 12\nidle\n"
                                                                  "mouse press 200 200\nclock +600\n"
                                                                  "mouse release 200 200\nclock +1000\nidle\n"
                                                                  "tap longHold.newRoute\nclock +1500\nidle\n"
                                                                  "clock +1500\nidle\ndump\n",
                                                device);
        ASSERT_TRUE(ranWell(run));
        const auto routes = journey.storedRoutes();
        ASSERT_EQ(routes.size(), 1u);
        EXPECT_EQ(routes.front().size(), 1u);
        const QStringList scale = texts(run.output, "mapScale.right");
        ASSERT_EQ(scale.size(), 1) << run.output.toStdString();
        const QRegularExpression figure("^([\\d.]+) (m|nm)$");
        const QRegularExpressionMatch match = figure.match(scale.front());
        ASSERT_TRUE(match.hasMatch()) << scale.front().toStdString();
        const double metres = match.captured(1).toDouble() * (match.captured(2) == "nm" ? 1852 : 1);
        EXPECT_GE(metres, 100) << scale.front().toStdString();
    }
}

// A long route opened on the desktop window is framed in the map's clear area: every point's
// pin between the top buttons and the buttons over the instrument strip (or over the navigation
// panel risen above it while the route is followed), the route still filling that area.
TEST(FramingJourneys, ALongRouteIsFramedClearOfTheStripAndThePanels)
{
    // 290 nm from Oslo down the Skagerrak to the Sound.
    const double points[][2] = {{59.90, 10.75}, {59.0, 10.6}, {58.3, 9.0}, {57.8, 10.6}, {57.0, 11.6}, {56.2, 12.3}};
    QString route = "store new route\n";
    for (const auto& p : points)
        route += QString("store point route 1 %1 %2\n").arg(p[0]).arg(p[1]);
    QString where;
    for (int k = 1; k <= int(std::size(points)); ++k)
        where += QString("poi kNavPointPrefix%1\n").arg(k);
    const struct {
        const char* name;
        QString open;
        const char* panel; // what covers the map's foot
    } cases[] = {
        {"from the list", "tap homeButton\nclock +400\ntap home.row.1.1\nclock +400\nidle\ntap routeListCell\n",
         "instrumentsView"},
        {"from the navigation panel", "fix 59.95 10.7 180 3\nnavigate 1 0\nclock +600\nidle\ntap navigationCell\n",
         "navigationView"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Journey journey;
        const apptest::AppRun run = journey.run(kAnswerAnyGuide + route + c.open + "clock +1200\nidle\n" + where + "dump\n",
                                                {"--device", "pad", "--size", "1904x1040", "--scale", "1"});
        ASSERT_TRUE(ranWell(run));
        const QString dump = dumps(run.output).value(0);
        const int coverTop = frameTop(dump, c.panel);
        const QRegularExpressionMatch map =
            QRegularExpression(" name=map frame=\\(-?\\d+,-?\\d+,(\\d+),(\\d+)\\)").match(dump);
        ASSERT_TRUE(map.hasMatch() && coverTop > 0) << dump.toStdString();
        // The lock and location buttons stand 20 points above the panel, 38 high.
        const double clearBottom = coverTop - 20 - 38, width = map.captured(1).toDouble();
        const QRegularExpression pin("poi kNavPointPrefix(\\d) at (\\S+) (\\S+)");
        double highest = 1e9, lowest = -1e9;
        int seen = 0;
        for (auto match = pin.globalMatch(run.output); match.hasNext(); ++seen) {
            const auto found = match.next();
            const double x = found.captured(2).toDouble(), y = found.captured(3).toDouble();
            EXPECT_GE(y, 95) << "point " << found.captured(1).toStdString() << " under the top buttons";
            EXPECT_LE(y, clearBottom) << "point " << found.captured(1).toStdString() << " under the " << c.panel;
            EXPECT_TRUE(x >= 21 && x <= width - 21) << "point " << found.captured(1).toStdString() << " at x " << x;
            highest = std::min(highest, y);
            lowest = std::max(lowest, y);
        }
        EXPECT_EQ(seen, int(std::size(points))) << run.output.toStdString();
        EXPECT_GT(lowest - highest, (clearBottom - 96) * 0.9) << "the route does not fill the clear area";
    }
}

TEST(MapJourneys, TheMapTypeChosenByATapIsShownAndKeptOverARestart)
{
    struct Form {
        const char* name;
        QStringList device;
        QPoint mapPixel; // in the map whether the home menu is open or not
    };
    const Form forms[] = {
        {"phone", {"--device", "phone"}, {320, 480}},
        {"desktop window", {"--device", "pad", "--size", "1280x760", "--scale", "1"}, {1000, 400}},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        Journey journey;
        const apptest::AppRun run = journey.run("journey-map-type.txt", form.device);
        ASSERT_TRUE(ranWell(run));
        EXPECT_TRUE(near(journey.shot("map-type-before.png").pixelColor(form.mapPixel), kSea));
        EXPECT_TRUE(near(journey.shot("map-type-aerial.png").pixelColor(form.mapPixel), kLand))
            << "the map does not show the aerial tiles";
        // The aerial map is type 2 of the store's four.
        EXPECT_EQ(journey.storedDefault("kPersistentSettingMapType").toInt(), 2);

        // Started at the harbour again (set-up), where the tiles are served.
        const apptest::AppRun again =
            journey.run("position 59.9 10.75 12\n" + kRestartGuide + "screenshot map-type-restart.png\n", form.device);
        ASSERT_TRUE(ranWell(again));
        EXPECT_TRUE(near(journey.shot("map-type-restart.png").pixelColor(form.mapPixel), kLand))
            << "the restarted map does not show the aerial tiles";
    }
}

// The README's mouse: the right button dragged sideways turns the map (a degree per point);
// Escape closes the page on top of the home menu, then the menu, one level per press.
TEST(MapJourneys, ARightDragTurnsTheMapAndEscapeClosesOneLevelPerPress)
{
    struct Form {
        const char* name;
        QStringList device;
        QPoint press; // on the map, in its points
    };
    const Form forms[] = {
        {"phone", {"--device", "phone"}, {160, 140}},
        {"desktop window", {"--device", "pad", "--size", "1280x760", "--scale", "1"}, {500, 200}},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        Journey journey;
        QString turn = QString("mouse right press %1 %2\n").arg(form.press.x()).arg(form.press.y());
        for (int dx : {10, 30, 50, 60})
            turn += QString("mouse right move %1 %2\n").arg(form.press.x() + dx).arg(form.press.y());
        turn += QString("mouse right release %1 %2\n").arg(form.press.x() + 60).arg(form.press.y());
        const apptest::AppRun run = journey.run(kAnswerAnyGuide + "dump\nmap-controller\n" + turn +
                                                    "clock +300\nidle\nmap-controller\n"
                                                    "tap homeButton\nclock +400\ntap home.row.1.1\nclock +400\nidle\n"
                                                    "dump\nkey escape\nclock +400\nidle\ndump\n"
                                                    "key escape\nclock +400\nidle\ndump\n",
                                                form.device);
        ASSERT_TRUE(ranWell(run));
        const QRegularExpression rotation("map-controller mode -?\\d image \\w+ tracking \\S+ \\S+ rotation (\\d+) ");
        QList<int> turns;
        for (auto match = rotation.globalMatch(run.output); match.hasNext();)
            turns << match.next().captured(1).toInt();
        ASSERT_EQ(turns.size(), 2) << run.output.toStdString();
        EXPECT_EQ(turns[0], 0);
        // The map turns by the angle the pointer swept about the map's middle.
        QStringList shown = dumps(run.output);
        ASSERT_EQ(shown.size(), 4);
        const QRegularExpressionMatch frame =
            QRegularExpression(" name=mapController frame=\\(-?\\d+,-?\\d+,(\\d+),(\\d+)\\)").match(shown.takeFirst());
        ASSERT_TRUE(frame.hasMatch());
        const QPointF middle(frame.captured(1).toDouble() / 2, frame.captured(2).toDouble() / 2);
        double swept = 0;
        QPointF last = form.press;
        for (int dx : {10, 30, 50, 60}) {
            const QPointF next = form.press + QPointF(dx, 0);
            const QPointF a = last - middle, b = next - middle;
            swept += std::atan2(a.x() * b.y() - a.y() * b.x(), a.x() * b.x() + a.y() * b.y()) * 180 / M_PI;
            last = next;
        }
        EXPECT_GT(std::abs(swept), 10);
        EXPECT_NEAR(turns[1] <= 180 ? turns[1] : 360 - turns[1], std::abs(swept), 1.5) << "the right drag did not turn the map";

        // The home menu's Routes page, then the menu, then neither.
        const auto onScreen = [](const QString& dump, const char* name) {
            return dump.contains(QRegularExpression(QString(" name=%1 frame=\\(\\d+,.*hidden=no").arg(name)));
        };
        // The phone's menu is presented over the map; the tablet's panel slides out to the left.
        const auto menuOpen = [&](const QString& dump) {
            return onScreen(dump, "home\\.row\\.1\\.1") && !dump.contains("name=homeView frame=(-");
        };
        EXPECT_TRUE(onScreen(shown[0], "addRouteButton"));
        EXPECT_FALSE(onScreen(shown[1], "addRouteButton")) << "the first Escape left the Routes page";
        EXPECT_TRUE(menuOpen(shown[1])) << "the first Escape closed the whole menu";
        EXPECT_FALSE(menuOpen(shown[2])) << "the second Escape left the home menu open";
    }
}

// One moored cargo ship north-east of the map's start.
const char* const kShip = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","geometry":{"type":"Point","coordinates":[10.8,59.93]},
  "properties":{"mmsi":257000001,"name":"NORDIC STAR","destination":"OSLO","navStatusCode":5,"sog":0,"cog":0,
                "shipTypeCode":70,"time":"2025-06-01T00:00:00.000Z"}}]})";

// Pixels of neither sea nor land tile: what the map draws over its tiles.
int drawnOverTiles(const QImage& shot, const QRect& pixels)
{
    int count = 0;
    for (int y = pixels.top(); y < pixels.bottom(); ++y)
        for (int x = pixels.left(); x < pixels.right(); ++x)
            count += !near(shot.pixelColor(x, y), kSea) && !near(shot.pixelColor(x, y), kLand);
    return count;
}

TEST(MapJourneys, AISByItsButtonAShipClickedItsPageOpenedAndClosed)
{
    struct Form {
        const char* name;
        QStringList device;
        QRect shipArea; // picture pixels
        QString setUp;  // before the journey's first step
    };
    // The desktop's wide map starts at the harbour, where the tests serve its tiles.
    const Form forms[] = {
        {"phone", {"--device", "phone"}, {0, 2 * 140, 640, 2 * 240}, ""},
        {"desktop window", {"--device", "pad", "--size", "1280x760", "--scale", "1"}, {300, 140, 700, 400},
         "position 59.9 10.75 12\n"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        Journey journey(kShip);
        QFile script(apptest::example("journey-ais.txt"));
        ASSERT_TRUE(script.open(QIODevice::ReadOnly));
        const apptest::AppRun run = journey.run(form.setUp + QString::fromUtf8(script.readAll()), form.device);
        ASSERT_TRUE(ranWell(run));
        EXPECT_GE(journey.aisRequests(), 1u);
        // The ship is drawn on the map (clear of the buttons, the hint callout and the strip).
        const QRect& map = form.shipArea;
        EXPECT_GT(drawnOverTiles(journey.shot("ais-on.png"), map), 20) << "no ship on the map";
        // The click shows its callout with its name.
        EXPECT_GT(drawnOverTiles(journey.shot("ais-callout.png"), map),
                  drawnOverTiles(journey.shot("ais-on.png"), map) + 1000)
            << "no callout over the ship";

        // The ship's page (the first dump): its name and its place, as the service gave it.
        const qsizetype closed = run.output.lastIndexOf(" dump Window ");
        const QString page = run.output.left(closed);
        EXPECT_EQ(texts(page, "nameLabel").value(0), "NORDIC STAR") << page.toStdString();
        EXPECT_TRUE(texts(page, "typeValueLabel").contains("Cargo"));
        const QString shown = page.mid(page.lastIndexOf(" dump Window "));
        EXPECT_TRUE(shown.contains("text=\"" + degreesMinutes(59.93, 'N', 'S') + "\"")) << shown.toStdString();
        EXPECT_TRUE(shown.contains("text=\"" + degreesMinutes(10.8, 'E', 'W') + "\"")) << shown.toStdString();
        // Closed: the page is gone, the map is back.
        EXPECT_FALSE(run.output.mid(closed).contains(
            QRegularExpression("name=AISMapFullDialogViewController frame=\\S+ alpha=1 hidden=no")))
            << run.output.mid(closed).toStdString();

        // AIS stays on over a restart: the map polls the service again and draws the ship.
        EXPECT_EQ(journey.storedDefault("kPersistentSettingAISOn").toBool(), true);
        const size_t before = journey.aisRequests();
        const apptest::AppRun again =
            journey.run(form.setUp + kRestartGuide + "clock +400\nidle\nscreenshot ais-restart.png\n", form.device);
        ASSERT_TRUE(ranWell(again));
        EXPECT_GT(journey.aisRequests(), before);
        EXPECT_GT(drawnOverTiles(journey.shot("ais-restart.png"), map), 20) << "no ship on the map after a restart";
    }
}

TEST(OfflineJourneys, AnOfflineRegionFramedOnThePhoneIsDownloadedAndDrawnWithoutTheServer)
{
    Journey journey;
    const apptest::AppRun run = journey.run("journey-offline.txt");
    ASSERT_TRUE(ranWell(run));
    // The pushed map draws the chart while the region is framed.
    const MapPlace pushed{{0, 44}, 2};
    EXPECT_TRUE(near(journey.shot("choose-region.png").pixelColor(pushed.pixel(160, 300)), kSea))
        << "the region's map shows no chart";
    EXPECT_TRUE(near(journey.shot("region-framed.png").pixelColor(pushed.pixel(160, 300)), kSea));
    // The framed region's estimate over the map (the first dump), then its page: switched on,
    // every tile downloaded.
    const qsizetype page = run.output.lastIndexOf(" dump Window ");
    const QString estimate = texts(run.output.left(page), "editRouteLabel").value(0);
    const QRegularExpressionMatch tiles = QRegularExpression("^(\\d+) tiles / ").match(estimate);
    ASSERT_TRUE(tiles.hasMatch()) << estimate.toStdString();
    const int count = tiles.captured(1).toInt();
    EXPECT_GT(count, 0);
    EXPECT_LT(count, 200) << "a small region after three levels in";
    EXPECT_EQ(texts(run.output, "sizeLabel"), QStringList{QString("%1 / %1 tiles").arg(count)}) << run.output.toStdString();
    const QString detail = run.output.mid(page);
    EXPECT_TRUE(detail.contains(QRegularExpression("name=switch.on frame=\\S+ alpha=1 ")));

    // The store: one region, switched on, framing the harbour, with all its tiles.
    {
        app::AppPlatform platform(journey.nextStart());
        app::CoreDataManager::resetInstance();
        const auto regions = app::CoreDataManager::getInstance().getAllOfflineMapRecords();
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_TRUE(regions.front()->isOn().value_or(false));
        app::CoreDataManager::resetInstance();
    }

    // Its tiles in the device's permanent cache, the one place they can come from next.
    int cached = 0;
    for (QDirIterator files(QDir(journey.home()).filePath("Documents/permanentCache"), QDir::Files,
                            QDirIterator::Subdirectories);
         files.hasNext(); files.next())
        ++cached;
    EXPECT_GE(cached, count);

    // A restart without the tile server: the region's page, its miniature tapped, and the first
    // map draws the region from the device.
    journey.stopServer();
    const apptest::AppRun again = journey.run(
        "clock +330\ntap warning.nextButton\nclock +300\nidle\ntap homeButton\nclock +400\ntap home.row.1.3\n"
        "clock +400\nidle\ntap offlineMaps.row.0\nclock +600\nidle\ntap imageView\nclock +600\nidle\n"
        "clock +1000\nidle\nscreenshot region-offline.png\n");
    ASSERT_TRUE(ranWell(again));
    const QImage offline = journey.shot("region-offline.png");
    const MapPlace first{{0, 0}, 2};
    EXPECT_TRUE(near(offline.pixelColor(first.pixel(160, 240)), kSea)) << "the region is not drawn from the device";
}

// The place kept for the next start is the main map's, whatever page's map was open over it:
// "Choose region" opened and cancelled (its map at a zoom of its own) leaves the start where
// the main map stood, run after run; and "Plan route" after it opens where the main map stands.
TEST(OfflineJourneys, ChoosingARegionLeavesTheMapKeptForTheNextStart)
{
    Journey journey;
    const QString chooseRegion = "tap homeButton\nclock +400\ntap home.row.1.3\nclock +400\nidle\n"
                                 "tap addButton\nclock +600\nidle\ncamera\ntap chooseRegion.cancel\nclock +600\nidle\n";
    const QRegularExpression camera("camera (\\S+) (\\S+) zoom (\\S+)");
    const auto cameras = [&](const QString& output) {
        QList<QRegularExpressionMatch> found;
        for (auto match = camera.globalMatch(output); match.hasNext();)
            found << match.next();
        return found;
    };
    const auto kept = [&] { return journey.storedDefault("kPersistentSettingMapPosition").toMap(); };
    // A tall phone: the region's map frames its box further out than the main map stands.
    const QStringList phone{"--device", "phone", "--size", "400x780"};

    // The region's map last: its camera is the last one the program heard before it ended.
    const apptest::AppRun first = journey.run(kAnswerAnyGuide + "position 59.9 10.75 10\nidle\ncamera\n" + chooseRegion +
                                              "key escape\nclock +600\nidle\n"
                                              "tap homeButton\nclock +400\ntap home.row.1.1\nclock +400\n"
                                              "tap addRouteButton\nclock +600\nidle\n"
                                              "tap-if tutorial.button\nclock +400\ntap-if tutorial.button\n"
                                              "clock +400\nidle\ncamera\nkey escape\nclock +600\nidle\n"
                                              "key escape\nclock +600\nidle\nkey escape\nclock +600\nidle\n" +
                                              chooseRegion,
                                              phone);
    ASSERT_TRUE(ranWell(first));
    const auto seen = cameras(first.output);
    ASSERT_EQ(seen.size(), 4) << first.output.toStdString();
    const QRegularExpressionMatch &main = seen[0], &region = seen[1], &plan = seen[2];
    // The region's map frames its box at a zoom of its own: a place the start must not take.
    EXPECT_GT(std::abs(region.captured(3).toDouble() / main.captured(3).toDouble() - 1), 0.2)
        << "the region's map stands as the main map does: nothing to tell them apart";
    // The route is planned where the main map stands, at its zoom.
    EXPECT_NEAR(plan.captured(1).toDouble(), main.captured(1).toDouble(), 1e-4);
    EXPECT_NEAR(plan.captured(2).toDouble(), main.captured(2).toDouble(), 1e-4);
    EXPECT_NEAR(plan.captured(3).toDouble() / main.captured(3).toDouble(), 1, 0.01) << "the plan map opened elsewhere";
    EXPECT_EQ(kept().value("zoomLevel").toInt(), 10) << "the start after a region's map moved out";
    EXPECT_NEAR(kept().value("latitude").toDouble(), 59.9, 1e-3);
    EXPECT_NEAR(kept().value("longitude").toDouble(), 10.75, 1e-3);

    // Started again: the main map where it was left; the region's map opened again changes
    // nothing for the start after.
    const apptest::AppRun again = journey.run(kRestartGuide + "camera\n" + chooseRegion, phone);
    ASSERT_TRUE(ranWell(again));
    const auto restarted = cameras(again.output);
    ASSERT_EQ(restarted.size(), 2) << again.output.toStdString();
    EXPECT_NEAR(restarted[0].captured(1).toDouble(), 59.9, 1e-3);
    EXPECT_NEAR(restarted[0].captured(2).toDouble(), 10.75, 1e-3);
    EXPECT_NEAR(restarted[0].captured(3).toDouble() / main.captured(3).toDouble(), 1, 0.01)
        << "the restart is not at the level the main map had";
    EXPECT_EQ(kept().value("zoomLevel").toInt(), 10);
}

// The phone's "Choose region" in a window, opened by a click of the X server's pointer once the
// window has gone still (its display link asleep), on the GL path that draws straight into the
// window: the X server shows the pushed map's chart (it stayed the page's black background).
TEST(OfflineJourneys, ThePhonesRegionMapOpenedByAClickInAWindowIsOnTheDisplay)
{
    apptest::Xvfb server;
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (server.display().isEmpty() || xdotool.isEmpty())
        GTEST_SKIP() << "no Xvfb or xdotool (scripts/install-deps.sh installs both)";
    Journey journey;
    // The guide answered and the offline maps' list opened; then the program waits in its window.
    const QString script = "clock +330\ntap warning.nextButton\nclock +300\ntap location.nextButton\n"
                           "location status 4\nclock +300\ntap notifications.nextButton\npush-answer granted\n"
                           "clock +300\nidle\ntap homeButton\nclock +400\ntap home.row.1.3\nclock +400\nidle\n"
                           "dump\nscreenshot window.png\n";
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("GRIDAL_DIRECT_GL", "1");
    environment.insert("DISPLAY", server.display());
    app.setProcessEnvironment(environment);
    app.setWorkingDirectory(journey.work());
    app.start(GRIDAL_APP_PATH, journey.options(script, {"--device", "phone", "--scale", "1"}));
    QString output;
    while (!output.contains("screenshot window.png") && app.waitForReadyRead(120000))
        output += QString::fromUtf8(app.readAllStandardOutput());
    ASSERT_TRUE(output.contains("screenshot window.png")) << output.toStdString() << app.readAllStandardError().toStdString();
    const QPoint add = apptest::centreInWindow(output, "addButton");
    ASSERT_GE(add.y(), 0) << output.toStdString();

    // Still: the display unchanged over ten looks 200 ms apart (the link sleeps after half a second).
    QImage shown = apptest::captureDisplay(server.display());
    ASSERT_FALSE(shown.isNull()) << "the display could not be read";
    for (int same = 0, look = 0; same < 10 && look < 600; ++look) {
        app.waitForReadyRead(200);
        output += QString::fromUtf8(app.readAllStandardOutput());
        const QImage now = apptest::captureDisplay(server.display());
        same = now == shown ? same + 1 : 0;
        shown = now;
    }
    QProcess click;
    click.setProcessEnvironment(environment);
    click.start(xdotool, {"mousemove", QString::number(add.x()), QString::number(add.y()), "click", "1"});
    ASSERT_TRUE(click.waitForFinished(30000) && click.exitCode() == 0) << click.readAllStandardError().toStdString();

    // The picker's map is 320 by about 390 points, nearly all sea; the list it covers has none.
    auto seaPixels = [](const QImage& image) {
        int sea = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sea += near(image.pixelColor(x, y), kSea);
        return sea;
    };
    const int enough = 320 * 390 / 2;
    for (int look = 0; look < 600 && seaPixels(shown) < enough && app.state() == QProcess::Running; ++look) {
        app.waitForReadyRead(100);
        output += QString::fromUtf8(app.readAllStandardOutput());
        shown = apptest::captureDisplay(server.display());
    }
    apptest::stop(app);
    if (const QByteArray keep = qgetenv("GRIDAL_TEST_KEEP_CAPTURE"); !keep.isEmpty())
        shown.save(QString::fromLocal8Bit(keep));
    EXPECT_GE(seaPixels(shown), enough) << "the region's map is not on the display";
}

// The route line's yellow in an X capture: where its middle lies, which way it runs (degrees,
// clockwise from the screen's x axis, modulo 180) and how long it is, from the pixels' moments.
struct Segment {
    int pixels = 0;
    QPointF middle;
    double angle = 0;
    double length = 0;
};

Segment yellowSegment(const QImage& shot, const QRect& within)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 170 && c.blue() < 120) {
                n += 1;
                sx += x;
                sy += y;
                sxx += double(x) * x;
                syy += double(y) * y;
                sxy += double(x) * y;
            }
        }
    Segment s;
    s.pixels = static_cast<int>(n);
    if (n < 10)
        return s;
    s.middle = QPointF(sx / n + 0.5, sy / n + 0.5); // pixel centres
    const double vx = sxx / n - (sx / n) * (sx / n), vy = syy / n - (sy / n) * (sy / n);
    const double cxy = sxy / n - (sx / n) * (sy / n);
    s.angle = 0.5 * std::atan2(2 * cxy, vx - vy) * 180 / M_PI;
    // The larger variance along a band of even width: length squared over 12.
    const double along = (vx + vy) / 2 + std::sqrt((vx - vy) * (vx - vy) / 4 + cxy * cxy);
    s.length = std::sqrt(12 * along);
    return s;
}

double distance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// gridal-app in a window on a display of its own, driven by the X server's pointer.
class WindowedJourney {
public:
    WindowedJourney(Journey& journey, const QStringList& arguments, const QString& screen)
        : m_server({"-screen", "0", screen}), m_xdotool(QStandardPaths::findExecutable("xdotool"))
    {
        if (m_server.display().isEmpty() || m_xdotool.isEmpty())
            return;
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.remove("QT_QPA_PLATFORM");
        m_environment.remove("WAYLAND_DISPLAY");
        m_environment.insert("GRIDAL_DIRECT_GL", "1");
        m_environment.insert("DISPLAY", m_server.display());
        m_app.setProcessEnvironment(m_environment);
        m_app.setWorkingDirectory(journey.work());
        m_app.start(GRIDAL_APP_PATH, arguments);
    }
    ~WindowedJourney() { apptest::stop(m_app); }
    bool usable() const { return !m_server.display().isEmpty() && !m_xdotool.isEmpty(); }

    bool waitFor(const QString& text, int ms = 180000)
    {
        return apptest::readUntil(m_app, m_output, [&] { return m_output.contains(text); }, ms);
    }
    // Reads the program's lines until `pattern` has come more than `before` times: the input
    // reached the engine, however busy the machine (a still display alone may only be late).
    bool waitForMore(const QRegularExpression& pattern, qsizetype before, int ms = 120000)
    {
        return apptest::readUntil(m_app, m_output, [&] { return m_output.count(pattern) > before; }, ms);
    }
    // Reads the program's lines until `pattern` comes after the line `after` last matched: the
    // end of what that input began, not of something begun before it.
    bool waitForAfter(const QRegularExpression& pattern, const QRegularExpression& after, int ms = 120000)
    {
        const qsizetype from = m_output.lastIndexOf(after);
        return apptest::readUntil(
            m_app, m_output, [&] { return from >= 0 && m_output.indexOf(pattern, from) >= 0; }, ms);
    }
    // The display once it has stopped changing: the same picture four looks in a row.
    QImage still()
    {
        QImage shown = apptest::captureDisplay(m_server.display());
        for (int same = 0, look = 0; same < 4 && look < 400; ++look) {
            m_app.waitForReadyRead(150);
            m_output += QString::fromUtf8(m_app.readAllStandardOutput());
            const QImage now = apptest::captureDisplay(m_server.display());
            same = now == shown ? same + 1 : 0;
            shown = now;
        }
        return shown;
    }
    // xdotool's commands, chained.
    bool xdotool(const QStringList& commands)
    {
        QProcess tool;
        tool.setProcessEnvironment(m_environment);
        tool.start(m_xdotool, commands);
        return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }
    bool click(const QPointF& at, int times = 1)
    {
        return xdotool({"mousemove", QString::number(qRound(at.x())), QString::number(qRound(at.y())), "click",
                        "--repeat", QString::number(times), "--delay", "90", "1"});
    }
    void end()
    {
        apptest::stop(m_app);
        m_output += QString::fromUtf8(m_app.readAllStandardOutput());
    }
    const QString& output() const { return m_output; }
    QString errors() { return QString::fromUtf8(m_app.readAllStandardError()); }

private:
    apptest::Xvfb m_server;
    QString m_xdotool;
    QProcessEnvironment m_environment;
    QProcess m_app;
    QString m_output;
};

// The mouse on the map in a window, as the X server delivers it, at scales 1 and 2 on the
// phone's and the desktop window's layouts: wheel notches zoom about the pointer (the route
// line under it stays there), a right-button drag along a quarter circle about the map's middle
// turns the map a quarter turn, and a double click (the second press a double-click event) zooms
// in on the point, which glides to the middle. On the phone's "Choose region" a double click
// reaches its map as a double tap, and Cancel leaves no region behind. A suite of its own: its
// windows take a couple of minutes on a busy machine.
TEST(MouseJourneys, TheMouseInAWindowZoomsAndTurnsTheMapAboutThePointer)
{
    struct Form {
        const char* name;
        QStringList device;
        const char* screen; // the Xvfb screen that holds the window
        bool offline;       // then the offline maps' list, a region begun and cancelled
    } const forms[] = {
        {"phone", {"--device", "phone", "--size", "400x780", "--scale", "1"}, "600x900x24", true},
        {"phone at scale 2", {"--device", "phone", "--size", "320x480", "--scale", "2"}, "600x700x24", false},
        {"desktop window", {"--device", "pad", "--size", "1000x700", "--scale", "1"}, "1100x800x24", false},
    };
    // A short east-west line 0.034 degrees east and 0.019 north of the map's middle, about 150
    // points out at this level: a zoom about a point 1.1 times as far out moves it by 1.5 a notch.
    const QString start = kAnswerAnyGuide + "position 59.9 10.75 12\nidle\nline 201 59.9189 10.7792 59.9189 10.7894\nidle\n";
    const QString toRegion = "dump\ntap homeButton\nclock +400\nidle\ndump\ntap home.row.1.3\nclock +400\nidle\ndump\n"
                             "tap addButton\nclock +600\nidle\ndump\n";
    // One window at a time: a double click is two clicks within the platform's interval as the
    // program handles them, which a machine busy with other windows could stretch.
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        Journey journey;
        WindowedJourney window(journey,
                               journey.options(start + "dump\nscreenshot ready.png\n", form.device) +
                                   QStringList{"--trace-engine"},
                               form.screen);
        if (!window.usable())
            GTEST_SKIP() << "no Xvfb or xdotool (scripts/install-deps.sh installs both)";
        ASSERT_TRUE(window.waitFor("screenshot ready.png")) << window.output().toStdString() << window.errors().toStdString();
        // The map's middle on the display (the window stands at its origin, a pixel a point:
        // the scale is the engine's pixels per point).
        const QPointF middle = QPointF(apptest::centreInWindow(window.output(), "map"));
        ASSERT_GE(middle.y(), 0) << window.output().toStdString();
        const QRect map(0, 0, static_cast<int>(middle.x() * 2), static_cast<int>(middle.y() * 2));

        const Segment before = yellowSegment(window.still(), map);
        ASSERT_GT(before.pixels, 40) << "no route line on the map";
        EXPECT_GT(distance(before.middle, middle), 60) << "the line lies too near the middle to tell";

        // The engine's input and callbacks as the trace prints them.
        const QRegularExpression pinch("engine input \\d+ type 4 "), ended("engine input \\d+ type 7 "),
            doubleTap("engine input \\d+ type 2 "), finished("engine callback \\d+ \\{\"action\":\"animationFinished\"");
        // Two wheel notches away from the user: pinches of 1.1 about the pointer.
        qsizetype seen = window.output().count(pinch);
        ASSERT_TRUE(window.xdotool({"mousemove", QString::number(qRound(before.middle.x())),
                                    QString::number(qRound(before.middle.y())), "click", "--repeat", "2", "--delay",
                                    "60", "4"}));
        ASSERT_TRUE(window.waitForMore(pinch, seen + 1)) << "the wheel sent no two pinches";
        Segment wheeled = yellowSegment(window.still(), map);
        // As with the turn and the zoom below: on a busy machine the picture can rest between two
        // of the pinch's frames long enough to look still, so look again (a bounded number of times).
        for (int look = 0; look < 20 && std::abs(wheeled.length / before.length - 1.21) > 0.05; ++look)
            wheeled = yellowSegment(window.still(), map);
        EXPECT_NEAR(wheeled.length / before.length, 1.21, 0.05) << "the wheel did not zoom two notches";
        EXPECT_LE(distance(wheeled.middle, before.middle), 1.0)
            << "the ground under the pointer moved from " << before.middle.x() << "," << before.middle.y() << " to "
            << wheeled.middle.x() << "," << wheeled.middle.y();

        // The right button along a quarter circle about the middle, clockwise, held still before
        // it is let go (a flick would glide on).
        const QPointF from = wheeled.middle - middle;
        const double radius = std::hypot(from.x(), from.y()), first = std::atan2(from.y(), from.x());
        QStringList drag{"mousemove", QString::number(qRound(wheeled.middle.x())), QString::number(qRound(wheeled.middle.y())),
                         "mousedown", "3"};
        for (int step = 1; step <= 18; ++step) {
            const double a = first + M_PI / 2 * step / 18;
            drag << "sleep" << "0.03" << "mousemove" << QString::number(qRound(middle.x() + radius * std::cos(a)))
                 << QString::number(qRound(middle.y() + radius * std::sin(a)));
        }
        drag << "sleep" << "0.4" << "mouseup" << "3";
        seen = window.output().count(ended);
        ASSERT_TRUE(window.xdotool(drag));
        ASSERT_TRUE(window.waitForMore(ended, seen + 1)) << "the drag's end did not reach the engine";
        const QPointF expected = middle + QPointF(-from.y(), from.x()); // a quarter turn clockwise
        const auto turnOf = [&](const Segment& seen) {
            double change = seen.angle - wheeled.angle;
            while (change <= 0)
                change += 180;
            return change;
        };
        Segment turned = yellowSegment(window.still(), map);
        // As with the zoom below: a busy machine may rest between two of the turn's frames long
        // enough for the picture to look still, so look again (a bounded number of times).
        for (int look = 0; look < 20 && (std::abs(turnOf(turned) - 90) > 1.0 || distance(turned.middle, expected) > 2.0);
             ++look)
            turned = yellowSegment(window.still(), map);
        const double change = turnOf(turned);
        EXPECT_NEAR(change, 90, 1.0) << "the line's direction";
        EXPECT_LE(distance(turned.middle, expected), 2.0)
            << "the line did not go round the middle with the pointer: " << turned.middle.x() << "," << turned.middle.y();

        // A double click on the line: five times closer, the line in the middle.
        seen = window.output().count(doubleTap);
        ASSERT_TRUE(window.click(turned.middle, 2));
        ASSERT_TRUE(window.waitForMore(doubleTap, seen))
            << "the double click was no double tap: "
            << window.output().mid(window.output().lastIndexOf("type 7")).right(2000).toStdString();
        // The zoom's own end (the turn's glide may finish after the click, on a busy machine).
        EXPECT_TRUE(window.waitForAfter(finished, doubleTap)) << "the double tap's zoom did not end";
        Segment zoomed = yellowSegment(window.still(), map);
        // The zoom's frames come as the engine asks for them: on a busy machine the picture can
        // rest between two of them long enough to look still, so look again (a bounded number of
        // times) until the zoom has arrived.
        for (int look = 0; look < 20 && (std::abs(zoomed.length / turned.length - 5) > 0.5 ||
                                         distance(zoomed.middle, middle) > 2.0);
             ++look)
            zoomed = yellowSegment(window.still(), map);
        EXPECT_NEAR(zoomed.length / turned.length, 5, 0.5) << "the double click did not zoom in";
        EXPECT_LE(distance(zoomed.middle, middle), 2.0) << zoomed.middle.x() << "," << zoomed.middle.y();

        if (!form.offline)
            continue;
        // Where the screens put their buttons, from the same steps offscreen.
        Journey offscreen;
        const apptest::AppRun places = offscreen.run(kAnswerAnyGuide + toRegion, form.device);
        ASSERT_TRUE(ranWell(places));
        const QStringList shown = dumps(places.output);
        ASSERT_EQ(shown.size(), 4);
        const auto place = [&](int dump, const char* name) {
            const QPoint at = apptest::centreInWindow(" dump Window " + shown[dump], name);
            EXPECT_GE(at.y(), 0) << name;
            return QPointF(at);
        };
        // Each screen's first callback or input marks that the click was taken.
        const QRegularExpression analytics("record \\{\"action\":");
        seen = window.output().count(analytics);
        ASSERT_TRUE(window.click(place(0, "homeButton")));
        window.waitForMore(analytics, seen, 5000);
        window.still();
        seen = window.output().count(analytics);
        ASSERT_TRUE(window.click(place(1, "home.row.1.3")));
        window.waitForMore(analytics, seen, 5000);
        const QImage list = window.still();
        const QRegularExpression framing("engine query \\d+ .*setDisplayBoundingBox");
        seen = window.output().count(framing);
        ASSERT_TRUE(window.click(place(2, "addButton")));
        EXPECT_TRUE(window.waitForMore(framing, seen)) << "no region's map framed";
        // A busy machine may rest between the page's frames long enough for the picture to look
        // still before the page has come: look again, a bounded number of times.
        const auto differing = [](const QImage& a, const QImage& b) {
            int count = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    count += !near(a.pixelColor(x, y), b.pixelColor(x, y), 24);
            return count;
        };
        QImage choosing = window.still();
        for (int look = 0; look < 20 && differing(choosing, list) <= 400 * 30; ++look)
            choosing = window.still();
        seen = window.output().count(doubleTap);
        ASSERT_TRUE(window.click(place(2, "addButton") - QPointF(0, 150), 2));
        EXPECT_TRUE(window.waitForMore(doubleTap, seen)) << "the double click on the region's map was no double tap";
        window.still();
        ASSERT_TRUE(window.click(place(3, "chooseRegion.cancel")));
        window.waitForMore(analytics, window.output().count(analytics), 5000);
        QImage cancelled = window.still();
        // Back on the list as it was before the region was begun: no row for it.
        for (int look = 0; look < 20 && differing(cancelled, list) >= 400 * 5; ++look)
            cancelled = window.still();
        EXPECT_GT(differing(choosing, list), 400 * 30) << "the region's map was not on the display";
        EXPECT_LT(differing(cancelled, list), 400 * 5) << "Cancel did not go back to the list as it was";
        window.end();
        app::AppPlatform platform(journey.nextStart());
        app::CoreDataManager::resetInstance();
        EXPECT_TRUE(app::CoreDataManager::getInstance().getAllOfflineMapRecords().empty()) << "Cancel made a region";
        app::CoreDataManager::resetInstance();
    }
}

// Escape on the tablet's layout closes what lies on top first, one level a press, doing what
// that level's own button does: the route tutorial's sheet over a new route's page, then the
// page's Done (editing ends), then its back (the empty route goes), the list's back, then the
// home menu; the AIS ship's panel beside the ship. Offscreen by the script's key, and in a window by the X
// server's own Escape key.
TEST(EscapeJourneys, EscapeClosesWhatLiesOnTopOneLevelAPressOnTheTablet)
{
    const QStringList device{"--device", "pad", "--size", "1000x700", "--scale", "1"};
    // Each press: the script's own key offscreen, the display's key in a window (the script
    // waits for what the press closes).
    const auto script = [](bool window) {
        const QString press = window ? QString() : QString("key escape\nclock +600\nidle\n");
        const auto escape = [&](const char* gone) {
            return press + QString("wait-for %1\nclock +600\nidle\ndump\n").arg(gone);
        };
        return kAnswerAnyGuide + "position 59.9 10.75 12\nidle\n"
                                 "tap homeButton\nclock +400\ntap home.row.1.1\nclock +400\nidle\n"
                                 "tap addRouteButton\nclock +600\nidle\ndump\n" +
               escape("tutorial gone") + escape("editRouteLabel gone") + escape("circleEditButton gone") +
               escape("addRouteButton gone") + escape("homeButton shown") +
               "tap AISButton\nclock +100\nalert-press 0\nclock +800\nais wait\nidle\n"
               "mouse press ship 257000001\nmouse release ship 257000001\nclock +400\nidle\nclock +400\nidle\n"
               "tap aisDialog.button\nclock +600\nidle\ndump\n" +
               escape("aisDetail.close gone");
    };
    const auto check = [](const QString& output) {
        const QStringList shown = dumps(output);
        ASSERT_EQ(shown.size(), 8) << output.right(3000).toStdString();
        const auto on = [&](int step, const char* name) {
            return shown[step].contains(
                QRegularExpression(QString(" name=%1 frame=\\(\\d+,\\S+ alpha=(?!0 )\\S+ hidden=no").arg(name)));
        };
        const auto menuOpen = [&](int step) { return !shown[step].contains("name=homeView frame=(-"); };
        const auto edit = [&](int step) { return texts(" dump Window " + shown[step], "circle.text"); };
        // The sheet over the new route's page, which edits the route.
        EXPECT_TRUE(on(0, "tutorial"));
        EXPECT_EQ(edit(0), QStringList{"Done"});
        // 1: the sheet has gone, the page under it still edits.
        EXPECT_FALSE(on(1, "tutorial")) << "the tutorial's sheet stayed";
        EXPECT_EQ(edit(1), QStringList{"Done"}) << "the first Escape ended the editing under the sheet";
        EXPECT_TRUE(on(1, "editRouteLabel"));
        // 2: the page's Done: editing has ended, the page stays.
        EXPECT_EQ(edit(2), QStringList{"Edit"}) << "the second Escape did not press Done";
        EXPECT_FALSE(on(2, "editRouteLabel"));
        // 3: back on the list, the menu open.
        EXPECT_FALSE(on(3, "circleEditButton"));
        EXPECT_TRUE(on(3, "addRouteButton"));
        EXPECT_TRUE(menuOpen(3)) << "the third Escape closed the menu";
        // 4: the home menu's first page; 5: the menu closed.
        EXPECT_FALSE(on(4, "addRouteButton"));
        EXPECT_TRUE(menuOpen(4)) << "the fourth Escape closed the menu";
        EXPECT_FALSE(menuOpen(5));
        // 6 and 7: the ship's panel, then closed; the menu stays closed.
        EXPECT_TRUE(on(6, "AISMapFullDialogViewController"));
        EXPECT_FALSE(on(7, "AISMapFullDialogViewController")) << "Escape left the ship's panel";
        EXPECT_FALSE(menuOpen(7));
    };

    // The ship reported a minute ago: the window's clock is the real one.
    const std::string ship =
        QString(kShip)
            .replace("2025-06-01T00:00:00.000Z",
                     QDateTime::currentDateTimeUtc().addSecs(-60).toString("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"))
            .toStdString();
    {
        SCOPED_TRACE("offscreen");
        Journey journey(ship);
        const apptest::AppRun run = journey.run(script(false), device);
        ASSERT_TRUE(ranWell(run));
        check(run.output);
        EXPECT_TRUE(journey.storedRoutes().empty()) << "the route left without a point was kept";
    }
    {
        SCOPED_TRACE("window");
        Journey journey(ship);
        WindowedJourney window(journey, journey.options(script(true) + "screenshot end.png\n", device), "1100x800x24");
        if (!window.usable())
            GTEST_SKIP() << "no Xvfb or xdotool (scripts/install-deps.sh installs both)";
        // Each Escape once the dump before it has come; the pointer on the window, where the
        // display's keys go without a window manager.
        const QRegularExpression dumped(" dump Window ");
        for (int press = 0; press < 6; ++press) {
            const int before = press < 5 ? press + 1 : 7;
            ASSERT_TRUE(window.waitForMore(dumped, before - 1, 180000))
                << "dump " << before << ": " << window.output().right(3000).toStdString() << window.errors().toStdString();
            ASSERT_TRUE(window.xdotool({"mousemove", "500", "690", "key", "Escape"}));
        }
        ASSERT_TRUE(window.waitFor("screenshot end.png")) << window.output().right(3000).toStdString()
                                                            << window.errors().toStdString();
        check(window.output());
        window.end();
        EXPECT_TRUE(journey.storedRoutes().empty()) << "the route left without a point was kept";
    }
}

TEST(ReceiverJourneys, ARouteFollowedWithTheReceiverSwitchesItsPointsAndArrives)
{
    using namespace testsupport;
    if (!GpsFake::installed())
        GTEST_SKIP() << "gpsfake (Debian package gpsd-clients) is not installed; scripts/install-deps.sh installs it";
    Journey journey;
    const apptest::AppRun planned = journey.run("journey-plan-route.txt");
    ASSERT_TRUE(ranWell(planned));
    const auto routes = journey.storedRoutes();
    ASSERT_EQ(routes.size(), 1u);
    const auto points = routes.front();
    ASSERT_EQ(points.size(), 4u);

    // The receiver has no fix at first (8 s at gpsfake's pace, while the script opens the
    // route and starts it); then the boat lies at the first point for 20 fixes, at the second
    // for 750 (15 s: a busy program's steps between reaching it and the dump there may stall
    // that long), at the third for 20 and at the last for 6000 (gpsd reports each once or
    // twice). Lying still (speed 0), the boat only ever reaches points: it never passes one by.
    // The reports handled between two awaits (a busy program's idle or dump) count for
    // neither, so the last stay lasts long enough (two minutes) that the final awaits never
    // outrun the replay however many went uncounted before; the script ends long before it.
    std::vector<NmeaRecord> records;
    int second = 0;
    for (int i = 0; i < 400; ++i)
        records.push_back({second++, 0, 0, 0, 0, false});
    const int fixes[] = {20, 750, 20, 6000};
    // Each stay lies on a whole thousandth of a minute of latitude (under 1 m from the point), so
    // the script can wait for the boat to be there by the latitude the instruments write.
    const auto onThousandth = [](double degrees) { return std::round(degrees * 60000) / 60000; };
    const auto latitudeText = [](double degrees) {
        const long long thousandths = std::llround(std::fabs(degrees) * 60000);
        return QString::asprintf("%lld°%06.3f%s", thousandths / 60000, (thousandths % 60000) / 1000.0,
                                 degrees < 0 ? "S" : "N");
    };
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < fixes[p]; ++i)
            records.push_back({second++, onThousandth(points[p].first), points[p].second, 0, 0});
    const QString log = journey.workFile("voyage.nmea");
    ASSERT_TRUE(writeLog(log, records));
    GpsFake gpsfake;
    const int port = freeLoopbackPort();
    ASSERT_TRUE(gpsfake.start(log, port));
    // The route's page from the list, its start button: the first point's page. The fixes come
    // as they come (every step of the script may take some); the headless clock stands while
    // they are awaited, and moves the strip's page turns on: at the first fix (the first
    // point), with the boat at the second, and past the third at the last, where a few more
    // reports end the route.
    // The waits at the second and the last point are for the boat being there (its latitude as
    // the instruments write it), not for a number of fixes: a busy program may not hear every
    // report gpsd sends.
    const apptest::AppRun run = journey.run(
        QString("activate\n") + kOpenRouteList +
            "tap routeListCell\nclock +600\nidle\ntap startStopButton\nclock +400\nidle\n"
            "await kNotificationLocationUpdated\nclock +400\n"
            "await kNotificationLocationUpdated latitudeString=" + latitudeText(onThousandth(points[1].first)) +
            "\nclock +400\ndump\n"
            "await kNotificationLocationUpdated latitudeString=" + latitudeText(onThousandth(points[3].first)) +
            "\nclock +400\nidle\nawait kNotificationLocationUpdated 20\nclock +400\nidle\ndump\n",
        {"--device", "phone", "--gpsd", QString("127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(ranWell(run));

    // The pages turned at the first, the second and the third point.
    const QStringList turns = run.output.split('\n').filter(" post kNotificationRouteNavigateToMapPoint ");
    QStringList indices;
    for (const QString& turn : turns)
        indices << QRegularExpression("\"index\":(\\d+)").match(turn).captured(1);
    EXPECT_EQ(indices, (QStringList{"0", "1", "2", "3"})) << run.output.toStdString();

    // At the second point: the panel steers for point 3 with the leg's course, and the distance
    // left is the last two legs'.
    const qsizetype arrived = run.output.lastIndexOf(" dump Window ");
    const QString atSecond = run.output.left(arrived);
    const auto [nm, bearing] = leg(points[1], points[2]);
    const double left23 = nm + leg(points[2], points[3]).first;
    const QStringList descriptions = texts(atSecond, "courseDescriptionLabel");
    const qsizetype page = descriptions.indexOf("TO WAYPOINT 3");
    ASSERT_GE(page, 0) << descriptions.join(", ").toStdString() << "\n"
                       << run.output.split('\n').filter(QRegularExpression("post kNotificationRoute|await|gpsd")).join('\n').toStdString();
    const QString course = texts(atSecond, "courseLabel").value(page);
    EXPECT_LE(std::abs(std::remainder(course.chopped(1).toDouble() - bearing, 360.0)), 0.51) << course.toStdString();
    const QString left = texts(atSecond, "distanceValue").value(0);
    EXPECT_NEAR(QRegularExpression("^[0-9.]+").match(left).captured().toDouble(), left23, 0.051) << left.toStdString();
    // The panel stands above the instrument strip while navigating.
    EXPECT_LT(frameTop(atSecond, "navigationView"), frameTop(atSecond, "instrumentsView"));

    // Arrived at the last point: navigation ends, its panel goes down behind the strip.
    EXPECT_EQ(run.output.count("post kNotificationRouteStopNavigation"), 1) << run.output.toStdString();
    const QString atEnd = run.output.mid(arrived);
    EXPECT_EQ(frameTop(atEnd, "navigationView"), frameTop(atEnd, "instrumentsView")) << atEnd.toStdString();
}

} // namespace
