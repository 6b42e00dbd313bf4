// The map at the world's top and bottom edges through gridal-app on the real engine, its tiles a
// solid sea from a loopback server: at level 3 near the poles the view stops at the Mercator
// map's edge (85.05 degrees) in every form, so no pixel is the engine's clear colour; where the
// view is taller than the world (level 0, and level 3 on a phone) it holds the whole world and
// the bands beyond are the map's grey; and "position LAT LON 0" goes to level 0. Each form is a
// suite of its own, so the three run beside each other.
#include "AppRun.h"
#include "HarbourTiles.h"
#include "AppFixture.h"

#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

const QColor kSea(40, 120, 200);
constexpr double kHalfWorld = 20037508.342789244;
constexpr double kEarthRadius = 6378137.0;

// The resolution (metres a device pixel) the map's level L is set to: 256-pixel tiles, less the
// thousandth of a metre the camera takes off so the level is its own.
double zoomOfLevel(int level) { return 2.0 * kHalfWorld / 256.0 / double(1 << level) - 0.001; }

double latitudeOf(double y) { return std::atan(std::sinh(y / kEarthRadius)) * 180.0 / M_PI; }

double mercatorY(double latitude)
{
    return kEarthRadius * std::log(std::tan(M_PI / 4.0 + latitude * M_PI / 360.0));
}

struct Form {
    QStringList options;
    int scale; // device pixels a point
};

struct Shares {
    double clear = 0; // the engine's clear colour (black)
    double sea = 0;
    double grey = 0; // the map's background beyond the world
};

Shares sharesOf(const QImage& picture)
{
    Shares s;
    const double all = double(picture.width()) * picture.height();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor p = picture.pixelColor(x, y);
            const auto near = [&p](int r, int g, int b) {
                return std::abs(p.red() - r) + std::abs(p.green() - g) + std::abs(p.blue() - b) < 30;
            };
            s.clear += near(0, 0, 0) ? 1 : 0;
            s.sea += near(kSea.red(), kSea.green(), kSea.blue()) ? 1 : 0;
            s.grey += near(221, 221, 221) ? 1 : 0;
        }
    return {s.clear / all, s.sea / all, s.grey / all};
}

void checkForm(const Form& form)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::LoopbackHttpServer::Reply tile;
    tile.body = apptest::solidPng(kSea);
    tile.headers.push_back({"Content-Type", "image/png"});
    for (const char* layer : {"/normal/", "/aerial/", "/nautical/", "/hybrid/"})
        server.setRepliesUnder(layer, {tile});
    QTemporaryDir home, bundle, work;
    apptest::copyShippedBundle(GRIDAL_APP_BUNDLE_DIR, bundle.path());
    ASSERT_TRUE(apptest::editSettings(bundle.path(), [&](QVariantMap& settings) {
        QVariantMap urls = apptest::harbourTileUrls(server);
        // At scale 1 the map reads the templates without "_RETINA".
        for (const char* layer : {"NORMAL", "AERIAL", "NAUTICAL", "HYBRID"})
            urls[QString(layer) + "_MAP"] = urls[QString(layer) + "_MAP_RETINA"];
        settings["MAP_TILE_URLS"] = urls;
    }));
    // Level 3 far north (Bering Strait), at the Ross Sea, the Chatham Islands and the North
    // Cape; then the whole world at level 0.
    const struct {
        double latitude, longitude;
        int level;
    } places[] = {{78, -170, 3}, {-77.5, 175, 3}, {-44, -176.5, 3}, {71, 25.8, 3}, {45, 10, 0}};
    QString script = "clock +330\ntap warning.nextButton\nclock +300\ntap-if location.nextButton\nlocation status 4\n"
                     "clock +300\ntap-if gps.nextButton\nclock +300\ntap-if notifications.nextButton\n"
                     "push-answer granted\nclock +300\nidle\n";
    for (size_t i = 0; i < std::size(places); ++i)
        script += QString("position %1 %2 %3\nidle\ncamera\nmapshot %4/edge%5.png\n")
                      .arg(places[i].latitude)
                      .arg(places[i].longitude)
                      .arg(places[i].level)
                      .arg(work.path())
                      .arg(i);
    apptest::writeFile(work.filePath("edge.txt"), script.toUtf8());
    const apptest::AppRun run = apptest::runApp(QStringList{"--headless", "--home", home.path(), "--bundle",
                                                            bundle.path()} +
                                                    form.options + QStringList{"--script", work.filePath("edge.txt")},
                                                QProcessEnvironment::systemEnvironment(), work.path());
    server.stop();
    ASSERT_EQ(run.status, 0) << run.output.toStdString() << run.errors.toStdString();

    const QRegularExpression cameraLine(R"(camera (-?[\d.]+) (-?[\d.]+) zoom ([\d.e+]+))");
    QList<QRegularExpressionMatch> cameras;
    for (auto it = cameraLine.globalMatch(run.output); it.hasNext();)
        cameras << it.next();
    ASSERT_EQ(cameras.size(), int(std::size(places))) << run.output.toStdString();
    for (size_t i = 0; i < std::size(places); ++i) {
        SCOPED_TRACE(QString("%1 %2 level %3").arg(places[i].latitude).arg(places[i].longitude).arg(places[i].level).toStdString());
        const QImage shot(work.filePath(QString("edge%1.png").arg(i)));
        ASSERT_FALSE(shot.isNull());
        const double zoom = cameras[int(i)].captured(3).toDouble();
        const double latitude = cameras[int(i)].captured(1).toDouble();
        // Printed to seven digits.
        EXPECT_NEAR(zoomOfLevel(places[i].level), zoom, zoom * 1e-6) << "the level asked for";
        // Where the view (half the map's height in device pixels at that zoom) reaches past the
        // edge, it stops there; a view taller than the world holds it whole.
        const double reach = shot.height() * form.scale / 2.0 * zoom;
        const double asked = mercatorY(places[i].latitude);
        double held = std::max(-kHalfWorld + reach, std::min(kHalfWorld - reach, asked));
        if (reach >= kHalfWorld)
            held = std::max(kHalfWorld - reach, std::min(reach - kHalfWorld, asked));
        EXPECT_NEAR(latitudeOf(held), latitude, 1e-4);

        const Shares s = sharesOf(shot);
        EXPECT_EQ(0.0, s.clear) << "the clear colour shows";
        EXPECT_GT(s.sea + s.grey, 0.995) << "sea " << s.sea << " grey " << s.grey;
        // The bands beyond the world: the view's height past the world's, shared above and below.
        const double beyond = std::max(0.0, 1.0 - 2.0 * kHalfWorld / (2.0 * reach));
        EXPECT_NEAR(beyond, s.grey, 0.01);
    }
}

TEST(MapWorldEdgeDesktop, TheViewStopsAtTheWorldsEdgeAndLevelZeroShowsAllOfIt)
{
    checkForm({{"--device", "pad", "--size", "1280x760", "--scale", "1"}, 1});
}

TEST(MapWorldEdgeTablet, TheViewStopsAtTheWorldsEdgeAndLevelZeroShowsAllOfIt)
{
    checkForm({{"--device", "pad", "--size", "1024x768", "--scale", "2"}, 2});
}

TEST(MapWorldEdgePhone, TheViewStopsAtTheWorldsEdgeAndLevelZeroShowsAllOfIt)
{
    checkForm({{"--device", "phone", "--size", "390x844", "--scale", "3"}, 3});
}

} // namespace
