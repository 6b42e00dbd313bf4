// gridal-app opening the weather page against loopback weather and geocoder servers: the
// days and the place name, and after scrolling the second day's header pinned on top.
#include "AppRun.h"
#include "platform/bundle/PropertyList.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

std::string point(const std::string& when)
{
    return "<time from='" + when + "' to='" + when + "'><location><temperature value='12.5'/>"
           "<windSpeed mps='3' beaufort='2'/><windDirection deg='180' name='S'/></location></time>";
}

// First-row-of-header-colour search down a column of the picture.
int firstHeaderRow(const QImage& image, int x)
{
    const QColor header(0x1f, 0x4e, 0x79);
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - header.red()) < 12 && std::abs(c.green() - header.green()) < 12 &&
            std::abs(c.blue() - header.blue()) < 12)
            return y;
    }
    return -1;
}

// A forecast of two days and the place's name on loopback servers, and a bundle that asks them.
struct WeatherServices {
    WeatherServices()
    {
        EXPECT_TRUE(server.start());
        std::string answer = "<weatherdata><product>";
        for (const char* when : {"2025-06-01T10:00:00Z", "2025-06-01T11:00:00Z", "2025-06-01T12:00:00Z"})
            answer += point(when);
        for (const char* when : {"2025-06-02T06:00:00Z", "2025-06-02T07:00:00Z", "2025-06-02T08:00:00Z",
                                 "2025-06-02T09:00:00Z", "2025-06-02T10:00:00Z"})
            answer += point(when);
        answer += "</product></weatherdata>";
        testsupport::LoopbackHttpServer::Reply weather;
        weather.body = answer;
        server.setReply("/weather", weather);
        testsupport::LoopbackHttpServer::Reply place;
        place.body = R"({"geocodeResult": {"features": [{"geoAreas": [{"areaName": "Skjærhalden", "areaType": "STREET"},
            {"areaName": "Hvaler", "areaType": "MUNICIPALITY"}], "routePoint": {"coordinates": [11.01, 59.021]}}]}})";
        server.setReply("/reverse", place);
        EXPECT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()));
        EXPECT_TRUE(apptest::setServiceAddresses(bundle.path(), QString::fromStdString(server.url("/weather")),
                                                 QString::fromStdString(server.url("/reverse"))));
    }
    ~WeatherServices() { server.stop(); }

    testsupport::LoopbackHttpServer server;
    QTemporaryDir home, bundle;
};

TEST(WeatherApp, ThePageShowsTwoDaysThePlaceAndAPinnedHeader)
{
    WeatherServices services;
    const QTemporaryDir& home = services.home;
    const QTemporaryDir& bundle = services.bundle;
    const apptest::AppRun run = apptest::runApp({"--headless", "--home", home.path(), "--bundle", bundle.path(),
                                                 "--script", apptest::example("weather.txt")},
                                                QProcessEnvironment::systemEnvironment(), home.path());
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_TRUE(run.output.contains("weather days 2 place Skjærhalden, Hvaler")) << run.output;

    // Before scrolling the first day's header tops the list; scrolled 450 points, past the
    // second header's own place (340 to 380), that header stands in the same row, over the
    // cells that would be there otherwise.
    const QImage top(home.filePath("weather-top.png")), scrolled(home.filePath("weather-scrolled.png"));
    ASSERT_FALSE(top.isNull());
    ASSERT_FALSE(scrolled.isNull());
    const int x = top.width() / 2;
    const int listTop = firstHeaderRow(top, x);
    ASSERT_GT(listTop, 0);
    EXPECT_EQ(firstHeaderRow(scrolled, x), listTop);
    // The header is 40 points high (80 pixels at this scale): its bottom row too.
    EXPECT_EQ(scrolled.pixelColor(x, listTop + 78), top.pixelColor(x, listTop + 78));
}

// As a boater opens it: the home menu's Weather row tapped with the boat's fix known, on the
// phone (a page pushed in the menu) and the tablet (the menu beside the map). The page asks for
// the boat's place and shows its days and name.
TEST(WeatherApp, ThePageTappedInTheHomeMenuShowsTheForecastForTheBoat)
{
    for (const char* device : {"phone", "pad"}) {
        SCOPED_TRACE(device);
        WeatherServices services;
        QFile script(services.home.filePath("tapped.txt"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("clock +330\ntap-if warning.nextButton\nclock +300\ntap-if location.nextButton\n"
                     "location status 4\nclock +300\ntap-if notifications.nextButton\npush-answer granted\n"
                     "clock +300\nlocation start\nfix 59.02 11.0 0 0\nclock +400\nidle\n"
                     "tap homeButton\nclock +400\ntap home.row.1.2\nclock +600\nidle\nweather wait\n");
        script.close();
        const apptest::AppRun run = apptest::runApp({"--headless", "--device", device, "--home", services.home.filePath("home"),
                                                     "--bundle", services.bundle.path(), "--script", script.fileName()},
                                                    QProcessEnvironment::systemEnvironment(), services.home.path());
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        EXPECT_TRUE(run.output.contains("weather days 2 place Skjærhalden, Hvaler")) << run.output;
        EXPECT_TRUE(run.output.contains("/weather?lat=59.020000&lon=11.000000")) << run.output;
    }
}

} // namespace
