// Every service the application fetches from, against one loopback server that answers each
// request as told: a good answer, a gzip bomb, a body over the cap, an endless body, a drip,
// silence, a redirect to itself, an unknown coding, a cut or damaged gzip body, a declared length
// of 2 GB. Each service must end each hostile answer as a failure its screen says, within its
// whole-answer limit, and keep nothing of it. (The engine's view tiles meet the same list in the
// engine's own tests.)
#include "AppFixture.h"
#include "SearchAnswers.h"
#include "boating/AISManager.h"
#include "boating/WeatherManager.h"
#include "foundation/NotificationManager.h"
#include "foundation/NotificationNames.h"
#include "foundation/TVLog.h"
#include "foundation/XMLCommunicator.h"
#include "PngTile.h"
#include "location/LocationManager.h"
#include "map/TLVDownloadManager.h"
#include "store/Records.h"
#include "search/GeoCoderManager.h"
#include "search/MobileBackendManager.h"
#include "search/SearchSuggestConnector.h"
#include "support/HostileReplies.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "utils/Utils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>
#include <mutex>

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
// what it reported, and its whole-answer limit: on the application's clock, or on the wall
// clock for the transfers that time themselves (the offline tiles).
struct Service {
    const char* name;
    std::string path;
    std::string goodBody;
    std::string goodType;
    std::function<void()> ask;
    std::function<QString()> outcome;
    double limitSeconds;
    bool onTheWallClock = false;
};

// The offline download of one region of one tile, as the map's queue runs it: "ok" once the tile
// is stored, "failed" once the region ends without it (after its retry rounds).
struct OfflineListener : app::TLVDownloadManagerProtocol {
    void dowloadManagerFetchProgress(app::TLVDownloadManager*, const void*, const std::string&) override {}
    void dowloadManagerFetchError(app::TLVDownloadManager*, const platform::net::DownloadError&,
                                  const std::string&) override
    {
    }
    std::optional<std::string> downloadManagerGetMoreData(app::TLVDownloadManager*,
                                                          const std::optional<std::string>& part) override
    {
        // No next part; the files still failing after the last round are given up.
        return part ? std::nullopt : std::optional<std::string>("{\"permanent-cache-files\":[]}");
    }
    std::string downloadManagerGetDesiredDownloadPath(app::TLVDownloadManager*) override { return folder; }
    void downloadManagerFinishedDownloading(app::TLVDownloadManager* manager) override
    {
        set(manager->currentTileDownloaded() == 1 && manager->currentTileDropped() == 0 ? "ok" : "failed");
    }
    void downloadManagerFailedWithError(app::TLVDownloadManager*, const platform::net::DownloadError&) override
    {
        set("failed");
    }
    // The manager's threads report; the test's reads.
    void set(const QString& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        heard.set(what);
    }
    QString outcome()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heard.outcome;
    }
    std::string folder;
    std::mutex mutex;
    Heard heard;
};

// Seconds the offline tile may take as a whole in each of its rounds.
constexpr long kOfflineTileSeconds = 2;

TEST_F(HostileAnswers, EveryServiceEndsEveryHostileAnswerWithItsFailureWithinItsLimit)
{
    auto geo = std::make_shared<GeoListener>();
    auto offline = std::make_shared<OfflineListener>();
    std::shared_ptr<app::TLVDownloadManager> offlineManager;
    const QString offlineFolder = home.filePath("offline");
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
        {"offline tiles", "/tiles/7/1/1.png", apptest::pngTile("7/1/1", 300), "image/png",
         [&] {
             QDir(offlineFolder).removeRecursively();
             offline->folder = offlineFolder.toStdString();
             offlineManager = app::TLVDownloadManager::create(home.filePath("transfers").toStdString(),
                                                              {kOfflineTileSeconds, 1, 1});
             offlineManager->setDelegate(offline);
             offlineManager->setCurrentOfflineMap(std::make_shared<app::OfflineMapVO>());
             offlineManager->downloadFromJSONString("{\"permanent-cache-files\":[{\"url\":\"" +
                                                    server.url("/tiles/7/1/1.png") + "\",\"path\":\"7/1/1\"}]}");
         },
         [&] { return offline->outcome(); },
         // Each of its rounds (the first and the retries) may take the tile's whole limit.
         double((app::TLVDownloadManager::kMaxRetryRounds + 1) * kOfflineTileSeconds), true},
    };
    for (const Service& service : services) {
        for (const testsupport::HostileReply& kind : testsupport::hostileReplies()) {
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
            offlineManager.reset();
            offline = std::make_shared<OfflineListener>();
            // Stalled replies stay stalled (a release is for good): the server has threads to spare.
            const size_t before = server.requestCount();
            server.setReply(service.path, kind.reply(service.goodBody, service.goodType, server.url(service.path)));
            service.ask();
            ASSERT_TRUE(server.waitForRequests(before + 1, 20000));
            // What ends by itself (a cap, a bad coding, a loop) ends on the wall clock; what only
            // time ends must end by the service's limit on the application's clock.
            QElapsedTimer wall;
            wall.start();
            (void)QTest::qWaitFor([&] { return !service.outcome().isEmpty(); }, 1500);
            double waited = 0;
            if (service.onTheWallClock) {
                (void)QTest::qWaitFor([&] { return !service.outcome().isEmpty(); },
                                      static_cast<int>(service.limitSeconds * 1000) + 20000);
                // A little room for the machine to get round to what has ended.
                waited = std::max(0.0, wall.elapsed() / 1000.0 - 2);
            } else if (service.outcome().isEmpty()) {
                platform->scheduler().advance(static_cast<std::int64_t>(service.limitSeconds * 1000));
                waited = service.limitSeconds;
                (void)QTest::qWaitFor([&] { return !service.outcome().isEmpty(); }, 20000);
            }
            EXPECT_EQ(service.outcome(), kind.fails ? "failed" : "ok");
            EXPECT_LE(waited, service.limitSeconds);
            if (std::string(service.name) == "static map") {
                EXPECT_EQ(QFile::exists(mapFile), service.outcome() == "ok") << "a failed picture left a file";
            }
            if (std::string(service.name) == "offline tiles") {
                const QStringList stored = QDir(offlineFolder + "/7/1").entryList(QDir::Files);
                EXPECT_EQ(stored, service.outcome() == "ok" ? QStringList{"1"} : QStringList{}) << "a failed tile was stored";
            }
        }
    }
    app::setConsoleSink(nullptr);
    app::NotificationManager::defaultCenter().removeObserver(&mapPage);
}

} // namespace
