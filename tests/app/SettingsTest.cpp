// The settings: sources and the saved copy, refresh timing, readers that never fail, the
// search URL, format texts and the persistent flags.
#include "AppFixture.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationNames.h"
#include "support/QtPrinters.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using apptest::AppFixture;
using app::SettingsManager;

class Settings : public AppFixture {
protected:
    // What the copy of version 2.1 keeps as the user's changes.
    QJsonObject savedChanges() const
    {
        const QJsonObject copy = QJsonDocument::fromJson(apptest::readFile(savedCopy("2.1"))).object();
        EXPECT_EQ(copy.keys(), QStringList{"changedFromBundle"});
        return copy.value("changedFromBundle").toObject();
    }
};

TEST_F(Settings, ARefreshInsideFiveMinutesOnlyRepeatsTheNotification)
{
    app::TVLog::getInstance().setActiveLogLevel(app::kLogInfo);
    settings().refreshSettings();
    platform->scheduler().advance(4 * 60 * 1000 + 59 * 1000);
    settings().refreshSettings();
    EXPECT_EQ(posts, QStringList({app::kNotificationSettingsLoading, app::kNotificationSettingsReceived,
                                  app::kNotificationSettingsReceived}));
    EXPECT_FALSE(console.contains("INFO: SettingsManager: Settings using cached data from last session"));

    // Six minutes on, the settings load again, from memory.
    posts.clear();
    platform->scheduler().advance(2 * 60 * 1000);
    settings().refreshSettings();
    EXPECT_EQ(posts, QStringList({app::kNotificationSettingsLoading, app::kNotificationSettingsReceived}));
    EXPECT_TRUE(console.contains("INFO: SettingsManager: Settings using cached data from last session")) << console.join('\n');
    EXPECT_EQ(settings().getSettingsValue("FROM").toString(), "bundle");
}

TEST_F(Settings, TheSavedCopyIsUsedInProductionAndAlwaysWritten)
{
    // First start: no copy, the bundle's settings, written as the copy, owner-only.
    settings().refreshSettings();
    EXPECT_EQ(settings().getSettingsValue("FROM").toString(), "bundle");
    ASSERT_TRUE(QFileInfo::exists(savedCopy("2.1")));
    EXPECT_EQ(QFileInfo(savedCopy("2.1")).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);

    // Production reads a valid copy.
    apptest::writeFile(savedCopy("2.1"), R"({"FROM": "copy"})");
    start();
    settings().refreshSettings();
    EXPECT_EQ(settings().getSettingsValue("FROM").toString(), "copy");

    // A corrupt copy is replaced from the bundle: nothing changed.
    apptest::writeFile(savedCopy("2.1"), "{\"FROM\": ");
    start();
    settings().refreshSettings();
    EXPECT_EQ(settings().getSettingsValue("FROM").toString(), "bundle");
    EXPECT_EQ(savedChanges(), QJsonObject());

    // Another environment never reads the copy but still writes it.
    apptest::writeFile(savedCopy("2.1"), R"({"FROM": "copy"})");
    setBundle("2.1", "development", QVariantMap{{"FROM", "bundle"}});
    start();
    settings().refreshSettings();
    EXPECT_EQ(settings().getSettingsValue("FROM").toString(), "bundle");
    EXPECT_EQ(savedChanges(), QJsonObject());

    // A new version starts from its own bundle and keeps its own copy beside the old one.
    setBundle("2.2", "production", QVariantMap{{"FROM", "bundle 2.2"}});
    start();
    settings().refreshSettings();
    EXPECT_EQ(settings().getSettingsValue("FROM").toString(), "bundle 2.2");
    EXPECT_TRUE(QFileInfo::exists(savedCopy("2.1")));
    EXPECT_TRUE(QFileInfo::exists(savedCopy("2.2")));
}

// The copy in the home keeps the user's changes only: the addresses and paths the user left
// alone follow the bundle the program runs with, wherever it was installed or moved.
TEST_F(Settings, TheCopyKeepsOnlyTheUsersChangesAndTheRestFollowsTheRunningBundle)
{
    const auto bundleSettings = [](const QString& shoreline, const QString& weather) {
        return QVariantMap{{"FROM", "bundle"},
                           {"CHART_TILES", QVariantMap{{"SHORELINE", shoreline}, {"CACHE_MEGABYTES", "256"}}},
                           {"WEATHER", QVariantMap{{"URL", weather}, {"PARAMS", "?lat=%@&lon=%@"}}},
                           {"ONLINE_MAP_URL", "http://127.0.0.1:8701/map"}};
    };
    const QString checkout = "%{BUNDLE}/../../build/chart-data/shoreline.bin";
    const QString installed = "%{BUNDLE}/../chart-data/shoreline.bin";
    const auto read = [&](const char* dictionary, const char* key) {
        return settings().getSettingsValue(dictionary).toMap().value(key).toString();
    };

    // First run from the checkout: the copy holds nothing.
    setBundle("2.1", "production", bundleSettings(checkout, "http://127.0.0.1:4000/weather"));
    start();
    settings().refreshSettings();
    EXPECT_EQ(savedChanges(), QJsonObject());
    // The user changes one value in the copy.
    apptest::writeFile(savedCopy("2.1"), R"({"changedFromBundle": {"CHART_TILES": {"CACHE_MEGABYTES": "64"}}})");

    // Installed, with another bundle naming other services: its paths and addresses, the
    // user's change kept, and the copy still only that change.
    setBundle("2.1", "production", bundleSettings(installed, "http://127.0.0.1:5000/weather"));
    start();
    settings().refreshSettings();
    EXPECT_EQ(read("CHART_TILES", "SHORELINE"), installed);
    EXPECT_EQ(read("CHART_TILES", "CACHE_MEGABYTES"), "64");
    EXPECT_EQ(read("WEATHER", "URL"), "http://127.0.0.1:5000/weather");
    EXPECT_EQ(savedChanges(), QJsonObject({{"CHART_TILES", QJsonObject{{"CACHE_MEGABYTES", "64"}}}}));

    // An older copy, a whole snapshot of the checkout's bundle with a value of the user's: the
    // snapshot's paths and addresses give way to the running bundle's, the other value stays,
    // and the copy is written again with that change alone.
    QJsonObject snapshot = QJsonObject::fromVariantMap(bundleSettings(checkout, "http://127.0.0.1:4000/weather"));
    snapshot["FROM"] = "the user's";
    apptest::writeFile(savedCopy("2.1"), QJsonDocument(snapshot).toJson());
    start();
    settings().refreshSettings();
    EXPECT_EQ(read("CHART_TILES", "SHORELINE"), installed);
    EXPECT_EQ(read("WEATHER", "URL"), "http://127.0.0.1:5000/weather");
    EXPECT_EQ(settings().getSettingsValue("ONLINE_MAP_URL").toString(), "http://127.0.0.1:8701/map");
    EXPECT_EQ(settings().getSettingsValue("FROM").toString(), "the user's");
    EXPECT_EQ(savedChanges(), QJsonObject({{"FROM", "the user's"}}));
}

TEST_F(Settings, AKeyOnlyInTheBundleIsReadFromItWithAConsoleLine)
{
    setBundle("2.1", "production", QVariantMap{{"FROM", "bundle"}, {"ONLY_IN_BUNDLE", "yes"}});
    settings().setAppSettings(QVariantMap{{"FROM", "memory"}});
    // Said once, however often the key is read (each search reads its keys again).
    EXPECT_EQ(settings().getSettingsValue("ONLY_IN_BUNDLE").toString(), "yes");
    EXPECT_EQ(settings().getSettingsValue("ONLY_IN_BUNDLE").toString(), "yes");
    EXPECT_EQ(console, QStringList{"Setting not found: ONLY_IN_BUNDLE"});
    const QVariant nowhere = settings().getSettingsValue("NOWHERE");
    EXPECT_EQ(nowhere.metaType().id(), QMetaType::QString);
    EXPECT_EQ(nowhere.toString(), "");
    EXPECT_EQ(settings().getSettingsValue("X", std::nullopt).toString(), "");
    EXPECT_EQ(settings().getSettingsValue("X", QVariantMap{{"X", 3}}).toInt(), 3);
}

TEST_F(Settings, WithoutAnySourceReadsGiveTheEmptyTextAndEndEvenWithListenersThatRead)
{
    setBundle("2.1", "production", QVariant());
    start();
    QStringList heard;
    platform->notifications().addObserver(&heard, app::kNotificationSettingsReceived, [&](const platform::Notification&) {
        heard << settings().getSettingsValue("SEARCH_API_BASE").toString();
    });
    settings().refreshSettings();
    EXPECT_EQ(settings().getSettingsValue("SEARCH_API_BASE").toString(), "");
    EXPECT_FALSE(settings().appSettings().has_value());
    // The refresh's post, and one more from each of the two reads that loaded.
    EXPECT_EQ(posts.count(app::kNotificationSettingsReceived), 3);
    EXPECT_EQ(heard, QStringList({"", "", ""}));
    EXPECT_FALSE(QFileInfo::exists(savedCopy("2.1")));
    platform->notifications().removeObserver(&heard);
}

TEST_F(Settings, SearchURLs)
{
    settings().setAppSettings(QVariantMap{
        {"SEARCH_API_BASE", "https://base"},
        {"SEARCH_API_COMPANY", QVariantMap{{"BASIC", QVariantMap{{"URL", "path"}, {"VERSION", "v3"}}},
                                           {"FULL", QVariantMap{{"URL", "full"}}}}},
        {"SEARCH_API_PERSON", "not a dictionary"},
        {"SEARCH_API_PROFILES", QVariantMap{{"production", QVariantMap{{"SEARCH_API_KEY", "k"}, {"SEARCH_API_HOST", "h"}}}}},
    });
    const std::tuple<int, int, QString> cases[] = {
        {0, 0, "https://base/path?version=v3&key=k&profile=h&country=NO"},
        {0, 1, "https://base/full?key=k&profile=h&country=NO"},
        {0, 2, ""},
        {1, 0, ""},
        {4, 0, ""},
        {0, 9, ""},
        {-1, 0, ""},
    };
    for (const auto& [api, type, url] : cases)
        EXPECT_EQ(settings().getSearchURLFor(api, type), url) << api << "/" << type;
}

TEST_F(Settings, BannerRatioFollowsTheFilter)
{
    settings().setAppSettings(QVariantMap{{"EMEDIATE_BANNER_AD",
                                           QVariantMap{{"BANNER_PERSON", QVariantMap{{"BANNER_WIDTH", "320"}, {"BANNER_HEIGHT", "50"}}},
                                                       {"BANNER_COMPANY", QVariantMap{{"BANNER_WIDTH", 300}, {"BANNER_HEIGHT", 0}}}}}});
    auto& model = app::AppModel::getAppModel();
    const std::pair<int, float> cases[] = {{111, 6.4f}, {110, 1.0f}, {112, 1.0f}};
    for (const auto& [state, ratio] : cases) {
        model.filterState = state;
        EXPECT_FLOAT_EQ(settings().getBannerRatio(), ratio) << state;
    }
    model.filterState = 0;
}

TEST_F(Settings, FormatTextsFromSettingsAreFilledOnlyWhenTheyFit)
{
    const QString good = settings().formatSettingsValue("REVERSEGEOCODE_API", "https://geo/?lat=%f&lon=%.3f&q=%@",
                                                        {59.5, 10.25, QString("x y")});
    EXPECT_EQ(good, "https://geo/?lat=59.500000&lon=10.250&q=x y");
    app::TVLog::getInstance().setup();
    EXPECT_EQ(settings().formatSettingsValue("STATIC_MAP_URL", "https://map/%s%s%n", {QString("a")}), "");
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console.first().startsWith("ERROR: SettingsManager: the setting 'STATIC_MAP_URL' does not fit"));
}

TEST_F(Settings, PersistentFlagsOnAFreshHome)
{
    EXPECT_EQ(SettingsManager::persistent_appRunNumber(), 0);
    SettingsManager::persistent_initialize();
    EXPECT_EQ(SettingsManager::persistent_appRunNumber(), 1);
    EXPECT_TRUE(SettingsManager::persistent_isIdleTimerEnabled());
    EXPECT_TRUE(SettingsManager::persistent_showLaunchWarning());
    EXPECT_TRUE(SettingsManager::persistent_showGPSWarning());
    EXPECT_FALSE(SettingsManager::persistent_didShowLocationDialog());
    EXPECT_FALSE(SettingsManager::persistent_didShowPushNotificationsDialog());
    EXPECT_FALSE(SettingsManager::persistent_didShowTutorialNamed("RouteNew"));
    EXPECT_TRUE(SettingsManager::persistent_lastAppRunVersion().isNull());

    SettingsManager::persistent_setIdleTimerEnabled(false);
    SettingsManager::persistent_setDidShowTutorialNamed("RouteNew");
    platform->scheduler().advance(1500);
    SettingsManager::persistent_update();
    EXPECT_EQ(platform->defaults().object("kPersistentSettingTutorialRouteNew"), QVariant(true));

    // Flags and the run date survive a new start; the date is kept in seconds since 2001.
    start();
    EXPECT_FALSE(SettingsManager::persistent_isIdleTimerEnabled());
    EXPECT_TRUE(SettingsManager::persistent_didShowTutorialNamed("RouteNew"));
    EXPECT_DOUBLE_EQ(platform->defaults().object("kPersistentSettingLastAppRunDate").toDouble(),
                     platform::Scheduler::kManualStartDate + 1.5 - 978307200.0);
    EXPECT_EQ(SettingsManager::persistent_lastAppRunDate().toMSecsSinceEpoch(),
              static_cast<qint64>(platform::Scheduler::kManualStartDate * 1000) + 1500);
    EXPECT_EQ(SettingsManager::persistent_lastAppRunVersion(), "2.1");
    EXPECT_EQ(SettingsManager::persistent_lastAppRunBuild(), "77");
    SettingsManager::persistent_initialize();
    EXPECT_EQ(SettingsManager::persistent_appRunNumber(), 2);
}

} // namespace
