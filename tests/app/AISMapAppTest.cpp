// gridal-app with AIS switched on over the real engine: a sample written by the test and
// served from loopback becomes the ships' icons, read back from the window's screenshots.
#include "AppFixture.h"
#include "AppRun.h"
#include "platform/bundle/PropertyList.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A moored ship in the middle of the map and one under way east at 10 knots north-west of
// it, both reported at the moment the headless clock starts.
const char* const kSample = R"({"type":"FeatureCollection","features":[
 {"type":"Feature","geometry":{"type":"Point","coordinates":[10.75,59.9]},
  "properties":{"mmsi":257000001,"name":"MOORED","navStatusCode":5,"sog":0,"cog":0,"shipTypeCode":37,
                "time":"2025-06-01T00:00:00.000Z"}},
 {"type":"Feature","geometry":{"type":"Point","coordinates":[10.7,59.92]},
  "properties":{"mmsi":257000002,"name":"UNDER WAY","navStatusCode":0,"sog":10,"cog":90,"shipTypeCode":37,
                "time":"2025-06-01T00:00:00.000Z"}}]})";

// The icons' "data" texts of the AIS layer's command NAME in a traced engine query line.
QStringList shipsIn(const QString& line, const QString& name)
{
    const QJsonObject onLayer =
        QJsonDocument::fromJson(line.section(' ', 4).toUtf8()).object().value("executeOnLayer").toObject();
    if (onLayer.value("id").toInt() != 10 || !onLayer.value("query").toObject().contains(name))
        return {"-"};
    QStringList ships;
    for (const QJsonValue& icon : onLayer.value("query").toObject().value(name).toArray())
        ships << icon.toObject().value("data").toString();
    return ships;
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 48 && std::abs(a.green() - b.green()) < 48 && std::abs(a.blue() - b.blue()) < 48;
}

// The shipped bundle copied into `bundle`, its AIS service on `server`, which answers every query
// with `collection` (GeoJSON).
bool serveShips(testsupport::LoopbackHttpServer& server, const QTemporaryDir& bundle, const std::string& collection)
{
    if (!server.start())
        return false;
    server.setReply("/ais/sql", {200, collection, {{"Content-Type", "application/json"}}});
    return apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()) &&
           apptest::editSettings(bundle.path(), [&server](QVariantMap& settings) {
               settings["AISServiceBaseURL"] = QString::fromStdString(server.url("/ais/"));
           });
}

TEST(AISMapApp, ServedShipsAreDrawnAtTheirPositionsAndRemovedWhenSwitchedOff)
{
    testsupport::LoopbackHttpServer server;
    QTemporaryDir home, bundle;
    ASSERT_TRUE(serveShips(server, bundle, kSample));

    const apptest::AppRun run =
        apptest::runApp({"--headless", "--trace-engine", "--home", home.path(), "--bundle", bundle.path(), "--script",
                         apptest::example("ais.txt")},
                        QProcessEnvironment::systemEnvironment(), home.path());
    server.stop();
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(server.requestCount(), 1u);
    const QStringList lines = run.output.split('\n', Qt::SkipEmptyParts);

    // The two commands, in order, carry the sample's ships: both now, the moving one gliding.
    const QStringList queries = lines.filter(QRegularExpression(R"(^t=\d+ engine query 0 \{"executeOnLayer":\{"id":10,)"));
    ASSERT_EQ(queries.size(), 3) << run.output;
    EXPECT_EQ(shipsIn(queries[0], "addIcons"), QStringList({"257000001", "257000002"}));
    EXPECT_EQ(shipsIn(queries[1], "addIcons"), QStringList({"257000002"}));
    EXPECT_TRUE(queries[2].contains(R"("query":{"removeIcons":null})")) << queries[2];
    const QStringList updates = lines.filter(" post kNotificationAISUpdate ");
    ASSERT_EQ(updates.size(), 1) << run.output;
    EXPECT_TRUE(updates[0].endsWith(R"(userInfo={"interval":20})")) << updates[0];

    // Each ship's sprite stands at its icon's point, in the colour of its kind (both are pleasure
    // craft: sprites 16 at rest and 17 under way of the bundle's ship strip, 20 pixels each);
    // after switching off, neither.
    auto where = [&](const char* mmsi) {
        const QStringList found = lines.filter(QString(" ais %1 at ").arg(mmsi));
        EXPECT_EQ(found.size(), 1) << run.output;
        const QStringList w = found.value(0).split(' ');
        return QPointF(w.value(4).toDouble(), w.value(5).toDouble());
    };
    const QPointF moored = where("257000001"), moving = where("257000002");
    EXPECT_NEAR(moored.x(), 160, 1);
    EXPECT_NEAR(moored.y(), 240, 1);
    EXPECT_LT(moving.x(), moored.x());
    EXPECT_LT(moving.y(), moored.y());
    const QImage on(home.filePath("ais-on.png")), off(home.filePath("ais-off.png"));
    ASSERT_EQ(on.size(), QSize(640, 960));
    ASSERT_EQ(off.size(), QSize(640, 960));
    const QImage strip(QString(GRIDAL_APP_BUNDLE_DIR) + "/ais_ships.png");
    ASSERT_EQ(strip.size(), QSize(1200, 20)); // 30 icons, then their stale copies
    const QColor atRest = strip.pixelColor(16 * 20 + 10, 10), underWay = strip.pixelColor(17 * 20 + 10, 10);
    ASSERT_EQ(atRest.alpha(), 255);
    ASSERT_EQ(underWay.alpha(), 255);
    auto pixel = [](const QImage& image, const QPointF& point) { return image.pixelColor((point * 2).toPoint()); };
    EXPECT_TRUE(near(pixel(on, moored), atRest)) << pixel(on, moored).name().toStdString();
    EXPECT_TRUE(near(pixel(on, moving), underWay)) << pixel(on, moving).name().toStdString();
    EXPECT_FALSE(near(pixel(off, moored), atRest)) << pixel(off, moored).name().toStdString();
    EXPECT_FALSE(near(pixel(off, moving), underWay)) << pixel(off, moving).name().toStdString();
}

// The AIS button pressed on the phone's map is remembered: the next start polls at once and
// shows the button selected, with nothing pressed.
TEST(AISMapApp, TheAISSwitchIsKeptAcrossARestart)
{
    testsupport::LoopbackHttpServer server;
    QTemporaryDir home, bundle, scripts;
    ASSERT_TRUE(serveShips(server, bundle, kSample));
    const QString first = scripts.filePath("first.txt"), second = scripts.filePath("second.txt");
    apptest::writeFile(first, "clock +330\ntap warning.nextButton\nclock +300\ntap location.nextButton\n"
                              "location status 4\nclock +300\ntap notifications.nextButton\npush-answer granted\n"
                              "clock +300\ntap AISButton\nais wait\nroot print\n");
    apptest::writeFile(second, "clock +300\nais wait\nroot print\n");
    auto run = [&](const QString& script) {
        return apptest::runApp({"--headless", "--device", "phone", "--home", home.path(), "--bundle", bundle.path(),
                                "--script", script},
                               QProcessEnvironment::systemEnvironment(), home.path());
    };
    const apptest::AppRun on = run(first);
    ASSERT_EQ(on.status, 0) << on.output << on.errors;
    EXPECT_TRUE(on.output.contains(" AISButton=shown,selected ")) << on.output;
    ASSERT_EQ(server.requestCount(), 1u);

    const apptest::AppRun again = run(second);
    server.stop();
    ASSERT_EQ(again.status, 0) << again.output << again.errors;
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_TRUE(again.output.contains(" AISButton=shown,selected ")) << again.output;
    EXPECT_EQ(again.output.count(" post kNotificationAISUpdate "), 1) << again.output;
}

// A ship under way glides between polls on the manual clock: each frame the engine asks for
// (half a device pixel of travel) moves its icon, at its speed over ground, so the next poll
// finds it where the glide had brought it. A moored ship beside it gives the map's scale.
TEST(AISMapApp, AShipUnderWayGlidesBetweenPolls)
{
    const double latitude = 59.9, moving = 10.75, moored = 10.76;
    const std::string sample = std::string(R"({"type":"FeatureCollection","features":[)") +
        R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" + std::to_string(moving) + "," +
        std::to_string(latitude) + R"(]},"properties":{"mmsi":257000002,"navStatusCode":0,"sog":15,"cog":90,)"
        R"("shipTypeCode":37,"time":"2025-06-01T00:00:00.000Z"}},)"
        R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" + std::to_string(moored) + "," +
        std::to_string(latitude) + R"(]},"properties":{"mmsi":257000001,"navStatusCode":5,"sog":0,"cog":0,)"
        R"("shipTypeCode":37,"time":"2025-06-01T00:00:00.000Z"}}]})";
    testsupport::LoopbackHttpServer server;
    QTemporaryDir home, bundle, scripts;
    ASSERT_TRUE(serveShips(server, bundle, sample));
    // Level 15 between the two ships; the first poll at once, the next 20 s later.
    QString script = "clock +330\ntap warning.nextButton\nclock +300\ntap location.nextButton\nlocation status 4\n"
                     "clock +300\ntap notifications.nextButton\npush-answer granted\nclock +300\ntick\nidle\n"
                     "position 59.9 10.755 15\nidle\nais on\nais wait\ntick 2\n";
    for (int step = 0; step < 4; ++step)
        script += "ais where 257000002\nais where 257000001\nclock +5000\ntick\n";
    script += "ais wait\ntick 2\nais where 257000002\n";
    apptest::writeFile(scripts.filePath("glide.txt"), script.toUtf8());
    const apptest::AppRun run =
        apptest::runApp({"--headless", "--engine-on-clock", "--home", home.path(), "--bundle", bundle.path(),
                         "--script", scripts.filePath("glide.txt")},
                        QProcessEnvironment::systemEnvironment(), home.path());
    server.stop();
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(server.requestCount(), 2u);
    std::vector<double> x;
    double scalePoint = 0;
    for (const QString& line : run.output.split('\n')) {
        const QStringList w = line.split(' ');
        if (w.size() == 6 && w[1] == "ais" && w[2] == "257000002")
            x.push_back(w[4].toDouble());
        else if (w.size() == 6 && w[1] == "ais" && w[2] == "257000001")
            scalePoint = w[4].toDouble();
    }
    ASSERT_EQ(x.size(), 5u) << run.output;
    // Metres per point from the moored ship 0.01 degrees east on the same parallel (a sphere
    // of the mean earth radius; the moving one has gone a few tens of metres from its start).
    const double metresApart = 0.01 * M_PI / 180 * 6371000 * std::cos(latitude * M_PI / 180);
    const double metresPerPoint = metresApart / (scalePoint - x[0]);
    const double knots = 15 * 1852.0 / 3600;
    for (int step = 1; step < 4; ++step) {
        const double travelled = (x[step] - x[step - 1]) * metresPerPoint;
        EXPECT_NEAR(travelled, knots * 5, knots * 5 * 0.05) << "5 s from step " << step - 1 << ": " << run.output;
    }
    // The poll 20 s after the first finds the ship where its glide had brought it.
    EXPECT_NEAR(x[4], x[3] + (x[3] - x[2]), 0.5) << run.output;
}

// Gliding ships redraw only the rectangles they cross: after many such frames the window shows
// what a whole frame of the same moment shows, with no trail and no stale ship left behind. The
// user switches AIS on and drags the chart first, by taps and mouse events on the widgets.
TEST(AISMapApp, GlidingShipsDrawnInPartsShowWhatAWholeFrameShows)
{
    std::string features;
    const double courses[3] = {90, 200, 315};
    for (int i = 0; i < 3; ++i) {
        features += std::string(i ? "," : "") + R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" +
                    std::to_string(10.745 + 0.005 * i) + "," + std::to_string(59.899 + 0.001 * i) +
                    R"(]},"properties":{"mmsi":25700000)" + std::to_string(i + 1) +
                    R"(,"navStatusCode":0,"sog":20,"cog":)" + std::to_string(courses[i]) +
                    R"(,"shipTypeCode":37,"time":"2025-06-01T00:00:00.000Z"}})";
    }
    testsupport::LoopbackHttpServer server;
    QTemporaryDir home, bundle, scripts;
    ASSERT_TRUE(serveShips(server, bundle, R"({"type":"FeatureCollection","features":[)" + features + "]}"));
    QString script = "clock +330\ntap warning.nextButton\nclock +300\ntap location.nextButton\nlocation status 4\n"
                     "clock +300\ntap-if gps.nextButton\nclock +300\ntap notifications.nextButton\n"
                     "push-answer granted\nclock +300\ntick\nidle\nposition 59.9 10.75 16\nidle\ntap AISButton\n"
                     "ais wait\ntick 2\nais where 257000001\n"
                     // The user drags the chart (whole frames while it moves), then it rests.
                     "mouse press 150 300\nmouse move 170 290\nmouse move 190 280\nmouse move 210 270\n"
                     "mouse release 210 270\ntick 2\nais where 257000001\n";
    // A frame every 2 s for 16 s (before the next poll): each moves the ships by more than
    // the margin drawn around each rectangle and the sprites' clear border.
    for (int step = 0; step < 8; ++step)
        script += "clock +2000\ntick\n";
    script += "screenshot " + home.filePath("parts.png") + "\n";
    // Turned and back: the map's target is made anew at each size, so the last frame is whole.
    script += "root rotate landscape\ntick 2\nroot rotate portrait\ntick 2\n";
    script += "screenshot " + home.filePath("whole.png") + "\n";
    apptest::writeFile(scripts.filePath("glide.txt"), script.toUtf8());
    const apptest::AppRun run =
        apptest::runApp({"--headless", "--engine-on-clock", "--device", "pad", "--home", home.path(), "--bundle",
                         bundle.path(), "--script", scripts.filePath("glide.txt")},
                        QProcessEnvironment::systemEnvironment(), home.path());
    server.stop();
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    // The drag moved the chart under the ship by the mouse's way, on the same clock.
    std::vector<QPointF> where;
    for (const QString& line : run.output.split('\n')) {
        const QStringList w = line.split(' ', Qt::SkipEmptyParts);
        if (w.size() == 6 && w[1] == "ais" && w[2] == "257000001")
            where.emplace_back(w[4].toDouble(), w[5].toDouble());
    }
    ASSERT_EQ(where.size(), 2u) << run.output;
    EXPECT_NEAR(where[1].x() - where[0].x(), 60, 2) << run.output;
    EXPECT_NEAR(where[1].y() - where[0].y(), -30, 2) << run.output;
    const QImage parts(home.filePath("parts.png")), whole(home.filePath("whole.png"));
    ASSERT_FALSE(parts.isNull()) << run.output;
    ASSERT_EQ(parts.size(), whole.size());
    int differing = 0;
    for (int y = 0; y < parts.height(); ++y)
        for (int x = 0; x < parts.width(); ++x)
            differing += parts.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0) << run.output;
}

} // namespace
