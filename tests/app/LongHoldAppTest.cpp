// gridal-app running the long-press example on a phone against loopback geocoder and weather
// servers: the pin, the lift of the map, the panel's label and line 201 from the boat.
#include "AppRun.h"
#include "platform/bundle/PropertyList.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A forecast of one point and its period, in the weather service's XML.
std::string forecast(const char* point, const char* periodFrom, const char* periodTo)
{
    return std::string("<weatherdata><product><time from='") + point + "' to='" + point +
           "'><location><temperature value='12.5'/><windSpeed mps='3' beaufort='2'/></location></time>"
           "<time from='" + periodFrom + "' to='" + periodTo +
           "'><location><precipitation unit='mm' value='0.2'/><symbol number='3'/></location></time>"
           "</product></weatherdata>";
}

// A loopback weather service and geocoder with these answers, and a bundle whose settings name them.
class Services {
public:
    Services(const std::string& weather, const std::string& place)
    {
        EXPECT_TRUE(m_server.start());
        m_server.setReply("/weather", testsupport::LoopbackHttpServer::Reply(200, weather));
        m_server.setReply("/reverse", testsupport::LoopbackHttpServer::Reply(200, place));
        EXPECT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, m_bundle.path()));
        EXPECT_TRUE(apptest::setServiceAddresses(m_bundle.path(), QString::fromStdString(m_server.url("/weather")),
                                                 QString::fromStdString(m_server.url("/reverse"))));
    }
    ~Services() { m_server.stop(); }
    QString bundle() const { return m_bundle.path(); }

private:
    testsupport::LoopbackHttpServer m_server;
    QTemporaryDir m_bundle;
};

TEST(LongHoldApp, APressNearTheBottomLiftsTheMapAndNavigatesToThePoint)
{
    const Services services(forecast("2025-06-01T10:00:00Z", "2025-06-01T09:00:00Z", "2025-06-01T10:00:00Z"),
                            R"({"geocodeResult": {"features": [{"geoAreas": [{"areaName": "Hvaler", "areaType": "MUNICIPALITY"}],
        "routePoint": {"coordinates": [10.95, 59.0]}}]}})");
    QTemporaryDir home;
    const apptest::AppRun run = apptest::runApp({"--headless", "--device", "phone", "--trace-engine", "--home", home.path(),
                                                 "--bundle", services.bundle(), "--script", apptest::example("long-press.txt")},
                                                QProcessEnvironment::systemEnvironment(), home.path());
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const QString& out = run.output;
    // The pin at the pressed point, then the map moved over a second at the current level.
    const qsizetype pin = out.indexOf(QRegularExpression(R"("addIcon":\{[^}]*"data":"Longhold")"));
    ASSERT_GE(pin, 0) << out;
    EXPECT_TRUE(out.mid(pin, 400).contains(R"("group":"PoiTypeNormal")")) << out.mid(pin, 400);
    const QRegularExpression lift(R"("setPosition":\{[^}]*"time":1000)");
    EXPECT_GT(out.indexOf(lift), pin) << out;
    EXPECT_TRUE(out.indexOf(lift) >= 0 && out.mid(out.indexOf(lift), 300).contains(R"("use-jump-animation":false)"));
    // The panel's label: the place, the distance and direction from the boat, the coordinates.
    EXPECT_TRUE(out.contains(QRegularExpression(R"(long-hold label Hvaler \| \S+ \S+  -  59°\S+N, 10°\S+E)"))) << out;
    EXPECT_TRUE(out.contains(QRegularExpression(R"(dump +QLabel name=longHold\.label .*text="Hvaler)"))) << out;
    // Navigation to the point: line 201 from the boat's position to it, again on the next fix.
    const QRegularExpression line(R"("addPoints":\{"id":201,"points":\[\{"x":10\.9[45]\d*,"y":59\.020\d*,)");
    const QRegularExpression nextLine(R"("addPoints":\{"id":201,"points":\[\{"x":10\.9[45]\d*,"y":59\.021\d*,)");
    const qsizetype navigate = out.indexOf("post kNotificationRouteNavigateToMapPoint");
    ASSERT_GE(navigate, 0) << out;
    EXPECT_GT(out.indexOf(line, navigate), navigate) << out.mid(navigate);
    EXPECT_GT(out.indexOf(nextLine, navigate), navigate) << out.mid(navigate);
}

// With the shipped settings, which name no address or weather service, the panel says that none
// is set up, not that a look-up failed.
TEST(LongHoldApp, ServicesThatAreNotSetUpAreSaidSo)
{
    QTemporaryDir home, bundle;
    ASSERT_TRUE(apptest::copyFolder(GRIDAL_APP_BUNDLE_DIR, bundle.path()));
    QFile script(home.filePath("press.txt"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QByteArray(apptest::kAnswerTheGuide) +
                 "idle\nlong-hold panel\nmouse press 160 300\nclock +600\nmouse release 160 300\nlong-hold wait\ndump\n");
    script.close();
    const apptest::AppRun run = apptest::runApp(
        {"--headless", "--device", "phone", "--home", home.path(), "--bundle", bundle.path(), "--script", script.fileName()},
        QProcessEnvironment::systemEnvironment(), home.path());
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_TRUE(run.output.contains(QRegularExpression(R"(long-hold label No address service is set up \| 59°)")))
        << run.output;
    EXPECT_TRUE(run.output.contains(
        QRegularExpression(R"(name=longHold\.forecastFailed .*hidden=no text="No weather service is set up")")))
        << run.output;
    EXPECT_FALSE(run.output.contains("could not be fetched")) << run.output;
}

// The panel's forecast says "here now" only within the hour of its point: a six-hour period of
// rain and symbol that runs on does not make the midnight forecast the weather at half past one.
TEST(LongHoldApp, TheForecastIsHereNowOnlyWithinItsPointsHour)
{
    // The script's clock starts at 2025-06-01 00:00 UTC.
    const Services services(forecast("2025-06-01T00:00:00Z", "2025-06-01T00:00:00Z", "2025-06-01T06:00:00Z"), "");
    const struct {
        const char* clock;
        bool now;
    } cases[] = {{"+1800000", true}, {"+5400000", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        QTemporaryDir home;
        QFile script(home.filePath("press.txt"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QByteArray(apptest::kAnswerTheGuide) + "idle\nlong-hold panel\nclock " + c.clock +
                     "\nmouse press 160 300\nclock +600\nmouse release 160 300\nlong-hold wait\nclock +1000\n"
                     "idle\ndump\n");
        script.close();
        const apptest::AppRun run =
            apptest::runApp({"--headless", "--device", "phone", "--home", home.path(), "--bundle", services.bundle(),
                             "--script", script.fileName()},
                            QProcessEnvironment::systemEnvironment(), home.path());
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        const QRegularExpression hereNow(R"re(name=weatherHereNow .*hidden=no text="([^"]*)")re");
        const QRegularExpressionMatch shown = hereNow.match(run.output);
        ASSERT_TRUE(shown.hasMatch()) << run.output;
        EXPECT_EQ(shown.captured(1).startsWith("WEATHER HERE NOW:"), c.now) << shown.captured(1);
    }
}

} // namespace
