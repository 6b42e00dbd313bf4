// Every service the application waits on, against one loopback server that answers each request
// as told: a good answer, a gzip bomb, a body over the cap, an endless body, a drip, silence, a
// redirect to itself, an unknown coding, a cut or damaged gzip body, a declared length of 2 GB.
// Each service must end each hostile answer as a failure its screen says, and within its
// whole-answer limit on the application's clock.
#include "AppFixture.h"
#include "SearchAnswers.h"
#include "boating/AISManager.h"
#include "boating/WeatherManager.h"
#include "foundation/NotificationManager.h"
#include "foundation/NotificationNames.h"
#include "foundation/TVLog.h"
#include "foundation/XMLCommunicator.h"
#include "location/LocationManager.h"
#include "search/GeoCoderManager.h"
#include "search/MobileBackendManager.h"
#include "search/SearchSuggestConnector.h"
#include "support/CompressedBlobs.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "utils/Utils.h"

#include <QFile>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>

namespace {

using testsupport::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;

const char kWeather[] = R"(<?xml version="1.0" encoding="utf-8"?>
<weatherdata><product class="pointData">
<time datatype="forecast" from="2026-06-01T12:00:00Z" to="2026-06-01T12:00:00Z"><location><temperature value="4"/></location></time>
<time datatype="forecast" from="2026-06-01T11:00:00Z" to="2026-06-01T12:00:00Z"><location><symbol number="3" id="PartlyCloud"/></location></time>
</product></weatherdata>)";

const char kShips[] = R"({"type":"FeatureCollection","features":[{"type":"Feature",
    "geometry":{"type":"Point","coordinates":[10.5,59.9]},
    "properties":{"mmsi":257000001,"name":"SHIP","sog":0,"time":"2025-06-01T00:00:00.000Z"}}]})";

// What a listener heard: "" while waiting, then "ok" or "failed" (the first report counts).
struct Heard {
    QString outcome;
    void set(const QString& what)
    {
        if (outcome.isEmpty())
            outcome = what;
    }
};

struct GeoListener : app::GeoCoderManagerDelegate {
    void receivedGeoCode(std::shared_ptr<app::ReverseGeocodeLocation>, int error) override
    {
        heard.set(error == 1 ? "failed" : "ok");
    }
    Heard heard;
};

struct WeatherListener : app::WeatherManagerDelegate {
    void forecastFetchedFailedWithError(const platform::net::UrlError&) override { heard.set("failed"); }
    void forecastFetchedSuccessfully(std::shared_ptr<app::WeatherLocationForecastVO>) override { heard.set("ok"); }
    Heard heard;
};

struct AISListener : app::AISManagerDelegate {
    void AISManagerDidFetchShips(app::AISManager*, const std::vector<app::AISShip>& ships) override
    {
        heard.set(ships.size() == 1 ? "ok" : QString("ships %1").arg(ships.size()));
    }
    void AISManagerDidFailWithError(app::AISManager*, const app::AISError&) override { heard.set("failed"); }
    Heard heard;
};

struct SuggestListener : app::SearchSuggestConnectorDelegate {
    void searchSuggestForSearchWord(const QString&, const QStringList& results) override
    {
        heard.set(results == QStringList{"marina"} ? "ok" : "odd: " + results.join(','));
    }
    void searchSuggestFailed(const QString&) override { heard.set("failed"); }
    Heard heard;
};

platform::LocationFix position(double latitude, double longitude)
{
    platform::LocationFix fix;
    fix.latitude = latitude;
    fix.longitude = longitude;
    return fix;
}

class HostileAnswers : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE(server.start());
        resetManagers();
        const QString base = QString::fromStdString(server.url("/"));
        settings().setAppSettings(QVariantMap{
            {"REVERSEGEOCODE_API", base + "reverse?x=%@&y=%@&accuracy=%d"},
            {"WEATHER", QVariantMap{{"URL", base + "forecast"}, {"PARAMS", "?lat=%@&lon=%@"}}},
            {"AISServiceBaseURL", base + "ais/"},
            {"AISServiceAPIKey", "12345678-aaaa-bbbb-cccc-1234567890ab"},
            {"MOBILE_BACKEND", QVariantMap{{"URL", base + "mobile/"},
                                           {"SUGGEST", "suggest"},
                                           {"PROFILE", "boating"},
                                           {"KEY", "k3y"},
                                           {"COUNTRY_CODE", "NO"}}},
            {"SEARCH_API_BASE", QString("127.0.0.1:%1/search").arg(server.port())},
            {"SEARCH_API_PROTOCOL", "http"},
            {"SEARCH_API_MOBILEBACKEND", QVariantMap{{"FULL", QVariantMap{{"URL", "mobile/full"}}}}},
            {"SEARCH_API_PROFILES",
             QVariantMap{{"production", QVariantMap{{"SEARCH_API_KEY", "s"}, {"SEARCH_API_HOST", "h"}}}}},
        });
        app::NotificationManager::defaultCenter().addObserver(this, QString(), [this](const platform::Notification& n) {
            if (n.name == app::kNotificationSearchCompleted)
                searchHeard.set("ok");
            else if (n.name == app::kNotificationSearchFailed)
                searchHeard.set("failed");
        });
    }
    void TearDown() override
    {
        app::NotificationManager::defaultCenter().removeObserver(this);
        ais.reset();
        suggestions.reset();
        resetManagers();
        server.releaseStalled();
        server.stop();
        AppFixture::TearDown();
    }
    static void resetManagers()
    {
        app::GeoCoderManager::resetInstance();
        app::WeatherManager::resetInstance();
        app::MobileBackendManager::resetInstance();
        app::LocationManager::resetInstance();
        apptest::resetSearchModel();
    }

    LoopbackHttpServer server;
    Heard searchHeard;
    std::unique_ptr<app::AISManager> ais;
    std::unique_ptr<app::SearchSuggestConnector> suggestions;
};

// One service as the screens use it: where it asks, what a good answer is, how it is asked,
// what it reported, and its whole-answer limit.
struct Service {
    const char* name;
    std::string path;
    std::string goodBody;
    std::string goodType;
    std::function<void()> ask;
    std::function<QString()> outcome;
    double limitSeconds;
};

struct Kind {
    const char* name;
    std::function<Reply(const Service&, const std::string& url)> reply;
    const char* expected;
};

// A body the test server sends as it is (a type it does not compress again).
Reply raw(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {})
{
    headers.push_back({"Content-Type", "application/octet-stream"});
    return Reply(status, std::move(body), std::move(headers));
}

const std::string& bombBody()
{
    // 64 MiB of spaces, more than any service takes, in well under a megabyte.
    static const std::string body = testsupport::deflateCoded(std::string(64 << 20, ' '));
    return body;
}

std::vector<Kind> hostileKinds()
{
    return {
        {"good", [](const Service& s, const std::string&) { return Reply(200, s.goodBody, {{"Content-Type", s.goodType}}); },
         "ok"},
        {"gzip bomb",
         [](const Service&, const std::string&) {
             Reply r = raw(200, bombBody() + std::string(64, '\0'), {{"Content-Encoding", "gzip"}});
             // The connection stays open after the bomb: only the cap can end it early.
             r.stallAfterBytes = static_cast<int64_t>(bombBody().size());
             return r;
         },
         "failed"},
        {"over the cap",
         [](const Service&, const std::string&) {
             Reply r = raw(200, {});
             r.generatedBytes = 64LL << 20;
             return r;
         },
         "failed"},
        {"endless chunked body",
         [](const Service&, const std::string&) {
             Reply r = raw(200, {});
             r.generatedBytes = 40LL << 30;
             r.chunked = true;
             return r;
         },
         "failed"},
        {"a byte at a time",
         [](const Service&, const std::string&) {
             return Reply::drip(1 << 20, 50, {{"Content-Type", "application/octet-stream"}});
         },
         "failed"},
        {"accepts and never answers",
         [](const Service&, const std::string&) {
             Reply r;
             r.stall = true;
             return r;
         },
         "failed"},
        {"302 to itself", [](const Service&, const std::string& url) { return raw(302, {}, {{"Location", url}}); },
         "failed"},
        {"unknown coding br",
         [](const Service& s, const std::string&) { return raw(200, s.goodBody, {{"Content-Encoding", "br"}}); },
         "failed"},
        {"cut gzip",
         [](const Service& s, const std::string&) {
             const std::string coded = testsupport::deflateCoded(s.goodBody);
             return raw(200, coded.substr(0, coded.size() / 2), {{"Content-Encoding", "gzip"}});
         },
         "failed"},
        {"damaged gzip",
         [](const Service& s, const std::string&) {
             std::string coded = testsupport::deflateCoded(s.goodBody);
             for (size_t i = coded.size() / 3; i < coded.size() - 8; i += 7)
                 coded[i] = static_cast<char>(coded[i] ^ 0x5a);
             return raw(200, coded, {{"Content-Encoding", "gzip"}});
         },
         "failed"},
        {"declared length of 2 GB",
         [](const Service&, const std::string&) {
             Reply r = raw(200, {});
             r.generatedBytes = 2LL << 30;
             return r;
         },
         "failed"},
    };
}

TEST_F(HostileAnswers, EveryServiceEndsEveryHostileAnswerWithItsFailureWithinItsLimit)
{
    auto geo = std::make_shared<GeoListener>();
    auto weather = std::make_shared<WeatherListener>();
    AISListener aisListener;
    SuggestListener suggestListener;
    // The man-overboard page's map picture: fetched into a file the page shows once it is told;
    // a failure is a line of the log, the page keeps saying what it has, and no file is left.
    QObject mapPage;
    const QString mapFile = home.filePath("staticmap.png");
    Heard staticMapHeard;
    app::NotificationManager::defaultCenter().addObserver(&mapPage, app::kNotificationImageLoaded,
                                                          [&](const platform::Notification& n) {
                                                              if (n.object.value<QPointer<QObject>>() == &mapPage)
                                                                  staticMapHeard.set("ok");
                                                          });
    app::setConsoleSink([&](const QString& line) {
        if (line.startsWith("error in downloading"))
            staticMapHeard.set("failed");
    });
    const std::vector<Service> services{
        {"search", "/search/mobile/full",
         R"({"displ": {"index": "yp", "zoom": 12}, "search": {"yp": )" + apptest::companyPage(2, 0) +
             R"(}, "apiMetaData": {"searchWord": "marina", "numberOfWhiteHits": 3}})",
         "application/json",
         [] { app::MobileBackendManager::getInstance().searchFor("marina"); },
         [this] { return searchHeard.outcome; }, platform::net::kAnswerTimeLimitSeconds},
        {"suggestions", "/mobile/suggest", R"({"suggestions": [{"text": "marina"}]})", "application/json",
         [&] {
             suggestions = std::make_unique<app::SearchSuggestConnector>();
             suggestions->setDelegate(&suggestListener);
             suggestions->suggestForSearchWord("mar");
         },
         [&] { return suggestListener.heard.outcome; }, platform::net::kAnswerTimeLimitSeconds},
        {"reverse geocoding", "/reverse", R"({"geocodeResult": {"features": [{"name": "Quay"}]}})", "application/json",
         [&] {
             app::GeoCoderManager::getInstance().searchForGeoCodingForLocation(position(59.9, 10.7), 25000, geo);
         },
         [&] { return geo->heard.outcome; }, platform::net::kAnswerTimeLimitSeconds},
        {"weather", "/forecast", kWeather, "text/xml",
         [&] {
             app::WeatherManager::getInstance().requestWeatherForecastWithDelegate(weather, position(59.9, 10.7));
         },
         [&] { return weather->heard.outcome; }, app::XMLCommunicator::kTotalTimeLimit},
        {"AIS", "/ais/sql", kShips, "application/json",
         [&] {
             ais = std::make_unique<app::AISManager>();
             ais->setDelegate(&aisListener);
             ais->bbox = {{59.5, 10.25}, {60, 11}};
             ais->fetchNewInformation();
         },
         [&] { return aisListener.heard.outcome; }, app::AISManager::kPollTimeLimitSeconds},
        {"static map", "/staticmap", "\x89PNG picture", "image/png",
         [&] {
             QFile::remove(mapFile);
             app::Utils::startAsyncDownload(QString::fromStdString(server.url("/staticmap")), mapFile,
                                            QVariant::fromValue(QPointer<QObject>(&mapPage)));
         },
         [&] { return staticMapHeard.outcome; }, app::Utils::kDownloadTimeLimitSeconds},
    };
    for (const Service& service : services) {
        for (const Kind& kind : hostileKinds()) {
            SCOPED_TRACE(std::string(service.name) + ", " + kind.name);
            // Each case on the same server: a fresh reply, fresh listeners and managers.
            resetManagers();
            ais.reset();
            suggestions.reset();
            geo = std::make_shared<GeoListener>();
            weather = std::make_shared<WeatherListener>();
            aisListener = AISListener();
            suggestListener = SuggestListener();
            searchHeard = Heard();
            staticMapHeard = Heard();
            // Stalled replies stay stalled (a release is for good): the server has threads to spare.
            const size_t before = server.requestCount();
            server.setReply(service.path, kind.reply(service, server.url(service.path)));
            service.ask();
            ASSERT_TRUE(server.waitForRequests(before + 1, 20000));
            // What ends by itself (a cap, a bad coding, a loop) ends on the wall clock; what only
            // time ends must end by the service's limit on the application's clock.
            (void)QTest::qWaitFor([&] { return !service.outcome().isEmpty(); }, 1500);
            double waited = 0;
            if (service.outcome().isEmpty()) {
                platform->scheduler().advance(static_cast<std::int64_t>(service.limitSeconds * 1000));
                waited = service.limitSeconds;
                (void)QTest::qWaitFor([&] { return !service.outcome().isEmpty(); }, 20000);
            }
            EXPECT_EQ(service.outcome(), kind.expected);
            EXPECT_LE(waited, service.limitSeconds);
            if (std::string(service.name) == "static map") {
                EXPECT_EQ(QFile::exists(mapFile), service.outcome() == "ok") << "a failed picture left a file";
            }
        }
    }
    app::setConsoleSink(nullptr);
    app::NotificationManager::defaultCenter().removeObserver(&mapPage);
}

} // namespace
