// The tile version manager against a loopback version service: what is stored, when the
// change is announced, the settings path, and versions that may not go into a URL.
#include "AppFixture.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationNames.h"
#include "map/MapVersionManager.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"

#include <QNetworkAccessManager>
#include <QTest>

namespace {

using app::MapVersionManager;
using testsupport::LoopbackHttpServer;

const char* const kTypes[] = {"map", "aerial", "hybrid", "nautical"};

class MapVersions : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE(server.start());
    }
    void TearDown() override
    {
        MapVersionManager::resetInstance();
        // Idle client connections would hold the server's stop until they time out.
        platform::net::UrlConnection::networkAccess().clearConnectionCache();
        server.stop();
        AppFixture::TearDown();
    }

    // The tile settings with every default "1"; the service asked when `override` is "NO".
    void useSettings(const QString& override, bool withService = true)
    {
        QVariantMap tiles{{"VERSION_URL", withService ? QString::fromStdString(server.url("/version/%@")) + "?key=k" : QString()},
                          {"DEFAULT_MAP_VERSION", "1"},
                          {"DEFAULT_AERIAL_VERSION", "1"},
                          {"DEFAULT_HYBRID_VERSION", "1"},
                          {"DEFAULT_NAUTICAL_VERSION", "1"}};
        if (!override.isNull())
            tiles["OVERRIDE_MAP_SERVICE_VERSION"] = override;
        setBundle("2.1", "production", QVariantMap{{"MAP_TILE_URLS", tiles}});
        start();
        settings().refreshSettings();
        posts.clear();
    }
    void answer(const char* type, const std::string& version, bool stall = false)
    {
        LoopbackHttpServer::Reply reply{200, "{\"tileVersion\":\"" + version + "\"}"};
        reply.stall = stall;
        server.setReply(std::string("/version/") + type, reply);
    }
    void waitForCompletions(int count)
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return MapVersionManager::getInstance().numberOfChecksCompleted() >= count; }, 20000));
    }
    QStringList storedVersions()
    {
        QStringList stored;
        for (const char* type : kTypes)
            stored << platform->defaults().object(type).toString();
        return stored;
    }

    LoopbackHttpServer server;
};

TEST_F(MapVersions, UnchangedOrUnusableAnswersStoreAndPostNothing)
{
    useSettings("NO");
    answer("map", "1");
    answer("aerial", "1");
    answer("hybrid", "../tiles?x=1"); // would change the tile URL's meaning
    answer("nautical", "1");
    MapVersionManager& manager = MapVersionManager::getInstance();
    EXPECT_EQ(&MapVersionManager::getInstance(), &manager);
    waitForCompletions(4);
    EXPECT_EQ(server.requestCount(), 4u) << "one set of requests, however often the manager is asked for";
    EXPECT_EQ(manager.numberOfChecks(), 4);
    EXPECT_EQ(storedVersions(), QStringList({"", "", "", ""}));
    EXPECT_EQ(manager.hybridVersionNumber(), "1");
    EXPECT_FALSE(posts.contains(app::kNotificationMapVersionReceived));
    EXPECT_EQ(console.filter("WARNING: MapVersionManager").size(), 1) << console.join('\n');
    // The requests: one per type, the type filled into the service URL.
    QStringList paths;
    for (const auto& request : server.requests())
        paths << QString::fromStdString(request.path + "?" + request.query);
    paths.sort();
    EXPECT_EQ(paths, QStringList({"/version/aerial?key=k", "/version/hybrid?key=k", "/version/map?key=k",
                                  "/version/nautical?key=k"}));
    EXPECT_EQ(app::AppModel::getAppModel().lastTileCheck, 1) << "the manual clock starts on 1 June";
}

// A new version is stored at once and announced when the last request is back, whether that
// one answers or fails.
class NewVersion : public MapVersions {
protected:
    void run(bool lastFails)
    {
        useSettings("NO");
        answer("map", "2");
        answer("aerial", "1");
        answer("hybrid", "1");
        answer("nautical", "1", true);
        MapVersionManager& manager = MapVersionManager::getInstance();
        waitForCompletions(3);
        EXPECT_EQ(storedVersions(), QStringList({"2", "", "", ""}));
        EXPECT_EQ(manager.mapVersionNumber(), "2");
        EXPECT_TRUE(posts.isEmpty()) << posts.join(' ');
        if (lastFails)
            platform->scheduler().advance(30000); // the nautical request times out
        else
            server.releaseStalled();
        waitForCompletions(4);
        EXPECT_EQ(posts, QStringList({app::kNotificationMapVersionReceived}));
        server.releaseStalled();
    }
};

TEST_F(NewVersion, IsAnnouncedAfterTheLastAnswer)
{
    run(false);
}

TEST_F(NewVersion, IsAnnouncedAfterALastFailureToo)
{
    run(true);
    EXPECT_EQ(console.filter("ERROR: MapVersionManager: Connection failed: ").size(), 1) << console.join('\n');
}

TEST_F(MapVersions, WithoutTheServiceTheSettingsDefaultsReplaceStoredVersions)
{
    // A fresh installation takes the defaults and announces nothing.
    useSettings("YES");
    EXPECT_EQ(MapVersionManager::getInstance().nauticalVersionNumber(), "1");
    EXPECT_TRUE(posts.isEmpty());
    MapVersionManager::resetInstance();

    // A stored hybrid version other than the default is replaced during creation.
    platform->defaults().setObject("hybrid", QString("5"));
    EXPECT_EQ(MapVersionManager::getInstance().hybridVersionNumber(), "1");
    EXPECT_EQ(storedVersions(), QStringList({"", "", "1", ""}));
    EXPECT_EQ(posts, QStringList({app::kNotificationMapVersionReceived}));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(MapVersions, AskedForButWithoutAnAddressTheDefaultsStandAndTheLogSaysSoOnce)
{
    platform->defaults().setObject("map", QString("5"));
    useSettings("NO", false);
    MapVersionManager& manager = MapVersionManager::getInstance();
    manager.requestNewestVersions();
    EXPECT_EQ(manager.mapVersionNumber(), "1");
    EXPECT_EQ(manager.numberOfChecks(), 0);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(console.filter("no address for the service of 'VERSION_URL'").size(), 1) << console.join('\n').toStdString();
}

} // namespace
