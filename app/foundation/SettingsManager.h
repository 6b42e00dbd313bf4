// The application's one source of configuration: the application settings (endpoints,
// keys, switches and lists read by key) from memory, the saved copy of the last run or the
// bundle; the local settings of the build; and the small persistent per-user flags kept in
// the user defaults. Readers never fail: a missing value reads as the empty text.
#pragma once
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

namespace app {

class SettingsManager : public QObject {
    Q_OBJECT
public:
    // The singleton, made on first use (then `setDefaultValues`).
    static SettingsManager& getInstance();
    // Drops the singleton, so the next `getInstance` starts afresh (a new home, a test).
    static void resetInstance();

    SettingsManager();

    void setDefaultValues();
    void refreshSettings();
    void loadSettings();
    void useLocalSettings();
    void registerUpdateTime();
    void clearSettingsCache();

    QVariant getSettingsValue(const QString& key);
    QVariant getSettingsValue(const QString& key, const std::optional<QVariantMap>& settingsObject);
    QVariant getLocalSettingsValue(const QString& key);
    void setLocalEnvironmentToProduction();

    // The copy in the home keeps only what differs from the running bundle's settings
    // ({"changedFromBundle": {...}}, dictionaries compared key by key), so that every address
    // and path the user left alone follows the bundle the program runs with.
    void saveSettingsLocally(const QVariantMap& settings);
    // The running bundle's settings with the copy's changes over them. An older copy holds a
    // whole snapshot of the bundle it was first written from: its values that differ count as
    // changes, but for addresses and paths (the snapshot's bundle's own, which that bundle's
    // placeholders tied to where it ran), which come from the running bundle.
    std::optional<QVariantMap> getLocallySavedSettings();
    QString savedSettingsPath() const;

    static QString getApiIdentifer(int api);
    static QString getApiTypeIdentifer(int type);
    QString getSearchURLFor(int api, int type);
    float getBannerRatio();
    QVariant getCategories() { return getSettingsValue("CATEGORIES"); }

    // A format text of the settings (named `name` in the log) filled with the arguments by
    // the checked substitution; the empty text, with an ERROR line, when they do not fit.
    QString formatSettingsValue(const QString& name, const QString& format, const QVariantList& arguments);

    // Logs once a run, at WARNING, that the service of this setting has no address, so its
    // requests are not made; its pages say so with `kErrorServiceNotConfigured`.
    void noteServiceNotConfigured(const QString& key);

    std::optional<QVariantMap> appSettings() const;
    void setAppSettings(std::optional<QVariantMap> settings);
    // Seconds since 1970 of the last delivery; none until then.
    std::optional<double> lastUpdated() const { return m_lastUpdated; }

    // Persistent per-user flags.
    static void persistent_initialize();
    static void persistent_update();
    static qint64 persistent_appRunNumber();
    static QDateTime persistent_lastAppRunDate();
    static QString persistent_lastAppRunVersion(); // null when never written
    static QString persistent_lastAppRunBuild();
    static bool persistent_isIdleTimerEnabled();
    static void persistent_setIdleTimerEnabled(bool enabled);
    static bool persistent_didShowLocationDialog();
    static void persistent_setDidShowLocationDialog(bool shown);
    static bool persistent_didShowPushNotificationsDialog();
    static void persistent_setDidShowPushNotificationsDialog(bool shown);
    static bool persistent_showLaunchWarning();
    static void persistent_setShowLaunchWarning(bool show);
    static bool persistent_showGPSWarning();
    static void persistent_setShowGPSWarning(bool show);
    // The map the user left: its type (1 to 4; 0 when none was chosen), the AIS switch, and
    // the main map's centre and zoom level (none before the first save).
    static int persistent_mapType();
    static void persistent_setMapType(int mapType);
    static bool persistent_isAISOn();
    static void persistent_setAISOn(bool on);
    struct MapPosition {
        double latitude = 0, longitude = 0;
        int zoomLevel = 0;
    };
    static std::optional<MapPosition> persistent_mapPosition();
    static void persistent_setMapPosition(const MapPosition& position);
    static bool persistent_didShowTutorialNamed(const QString& name);
    static void persistent_setDidShowTutorialNamed(const QString& name);

    static QString appVersion();
    static QString appBuild();

private:
    QVariant readLoadedValue(const QVariantMap& settings, const QString& key);
    const std::optional<QVariantMap>& localSettings();
    void post(const char* name);

    mutable std::mutex m_settingsMutex;
    std::optional<QVariantMap> m_appSettings;
    std::optional<QVariantMap> m_localSettings;
    bool m_localSettingsRead = false;
    std::optional<double> m_lastUpdated;
    // Set while a read runs the load itself: reads from listeners of that load's post get
    // the empty text instead of loading (and posting) again without end.
    bool m_loadingForRead = false;
    // Keys already reported missing or without an address: each is said once a run.
    QSet<QString> m_missingKeysSaid, m_unconfiguredSaid;
};

// The error code a request reports when its service has no address in the settings.
constexpr int kErrorServiceNotConfigured = -3000;

} // namespace app
