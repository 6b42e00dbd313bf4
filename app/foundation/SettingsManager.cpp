// Settings sources, the saved copy, readers, the search URL and the persistent flags.
#include "foundation/SettingsManager.h"

#include "AppPlatform.h"
#include "foundation/AppModel.h"
#include "foundation/CheckedFormat.h"
#include "foundation/NotificationManager.h"
#include "foundation/TVLog.h"
#include "platform/files/Files.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace app {

namespace {

// Seconds between 1970 and the platform reference date, 1 January 2001.
constexpr double kReferenceDate = 978307200.0;

// The singleton's holder, a function-local static and so independent of the order in which other
// sources' statics start. It is returned by reference so that getInstance can fill it and
// resetInstance can empty it.
std::unique_ptr<SettingsManager>& instance()
{
    static std::unique_ptr<SettingsManager> manager;
    return manager;
}

platform::Defaults& defaults()
{
    return AppPlatform::current().defaults();
}

// The stored object is looked at first because a plain truth value could not tell "never set" from
// "set to false". With a fallback of true, a missing key gives true and a stored false stays
// false.
bool flag(const char* key, bool fallback)
{
    const QVariant value = defaults().object(key);
    return value.isValid() ? defaults().boolValue(key) : fallback;
}

void setFlag(const char* key, bool on)
{
    defaults().setObject(key, on);
}

// A property list that is missing or no dictionary becomes an empty map here; useLocalSettings
// reads the list itself because it must tell the two cases apart.
QVariantMap bundleAppSettings()
{
    return AppPlatform::current().bundle().propertyList("AppSettings").toMap();
}

// An exact type test, with no conversion: a missing value, a text or a list gives false, so
// callers can use it before toMap().
bool isDictionary(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QVariantMap;
}

// The key of the copy's changes; a copy without it is an older whole snapshot.
const char* const kChangesKey = "changedFromBundle";

// Compared as JSON values: the bundle's property list and the copy's JSON give a number or a
// truth value different types.
bool sameValue(const QVariant& a, const QVariant& b)
{
    return QJsonValue::fromVariant(a) == QJsonValue::fromVariant(b);
}

// A service address or a file path: a snapshot's value of the bundle it was written from.
bool isAddressOrPath(const QVariant& value)
{
    // Texts only, so a number, a truth value or a list in a snapshot still counts as a change. The
    // "%{" mark counts anywhere in the text, the other marks only at its start.
    if (value.metaType().id() != QMetaType::QString)
        return false;
    const QString text = value.toString();
    return text.startsWith("http://", Qt::CaseInsensitive) || text.startsWith("https://", Qt::CaseInsensitive) ||
           text.startsWith('/') || text.contains("%{");
}

// The values of `settings` that differ from `bundle`; with `snapshot`, not its addresses and
// paths that the bundle also names.
QVariantMap changesFrom(const QVariantMap& bundle, const QVariantMap& settings, bool snapshot)
{
    // Dictionaries are compared key by key, anything else as a whole. With the bundle {A:1,
    // B:{X:1, Y:2}} and the settings {A:1, B:{X:1, Y:3}, C:5} the result is {B:{Y:3}, C:5}. A key
    // that only the bundle has leaves no trace, so a removal cannot be recorded.
    QVariantMap changes;
    for (auto it = settings.begin(); it != settings.end(); ++it) {
        const QVariant shipped = bundle.value(it.key());
        if (isDictionary(it.value()) && isDictionary(shipped)) {
            const QVariantMap inner = changesFrom(shipped.toMap(), it.value().toMap(), snapshot);
            if (!inner.isEmpty())
                changes.insert(it.key(), inner);
        } else if (snapshot && shipped.isValid() && isAddressOrPath(it.value())) {
            // The bundle's own address stays in force; one under a key the bundle lacks falls to
            // the next branch and is kept.
            continue;
        } else if (!shipped.isValid() || !sameValue(it.value(), shipped)) {
            changes.insert(it.key(), it.value());
        }
    }
    return changes;
}

// The inverse of changesFrom: {B:{Y:3}, C:5} laid over {A:1, B:{X:1, Y:2}} gives {A:1, B:{X:1,
// Y:3}, C:5}. Only where both sides hold a dictionary are they merged; otherwise the change
// replaces the bundle's value whole, lists included.
QVariantMap overlaid(QVariantMap bundle, const QVariantMap& changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        const QVariant shipped = bundle.value(it.key());
        bundle.insert(it.key(), isDictionary(it.value()) && isDictionary(shipped)
                                    ? QVariant(overlaid(shipped.toMap(), it.value().toMap()))
                                    : it.value());
    }
    return bundle;
}

} // namespace

// The lock lets only one caller create the manager. The constructor runs while it is held and the
// mutex is not recursive, so nothing the constructor calls may come back to getInstance.
SettingsManager& SettingsManager::getInstance()
{
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!instance())
        instance() = std::make_unique<SettingsManager>();
    return *instance();
}

// References handed out by getInstance are dangling after this; the next getInstance builds a new
// manager that starts without loaded settings.
void SettingsManager::resetInstance()
{
    instance().reset();
}

SettingsManager::SettingsManager()
{
    setDefaultValues();
}

// The value and its "read" flag go together, so the lookup in the log line already reads the
// bundle again. An environment set by setLocalEnvironmentToProduction is lost here; the loaded
// application settings stay.
void SettingsManager::setDefaultValues()
{
    m_localSettings.reset();
    m_localSettingsRead = false;
    appLog(QString("Running environment '%1'").arg(getLocalSettingsValue("SETTINGS_API_ENVIRONMENT").toString()),
           kLogInfo);
}

// The manager travels as a QObject*, so a listener has to take it out of the variant as that type.
void SettingsManager::post(const char* name)
{
    NotificationManager::getInstance().notifyListeners(name, QVariant::fromValue<QObject*>(this));
}

void SettingsManager::refreshSettings()
{
    if (m_lastUpdated) {
        // Whole seconds, so a clock set back also counts as recent.
        const qint64 seconds = static_cast<qint64>(AppPlatform::current().scheduler().now() - *m_lastUpdated);
        // Integer division: 299 seconds give 4 and count as recent, 300 give 5 and lead to a load.
        // The recent case still posts, so a caller waiting for the notification gets it either
        // way.
        if (seconds / 60 < 5) {
            post(kNotificationSettingsReceived);
            return;
        }
    }
    loadSettings();
}

void SettingsManager::loadSettings()
{
    appLog("SettingsManager.loadSettings", kLogDebug);
    post(kNotificationSettingsLoading);
    useLocalSettings();
}

// Takes the first source that has settings: those in memory, then the saved copy, then the bundle.
// Settings in memory are not read again, so a real reload needs clearSettingsCache first. If no
// source has a dictionary the settings stay absent, yet the notification and the update time
// follow all the same.
void SettingsManager::useLocalSettings()
{
    if (appSettings()) {
        appLog("SettingsManager: Settings using cached data from last session", kLogInfo);
    } else {
        appLog("SettingsManager.useLocalSettings", kLogDebug);
        clearSettingsCache();
        if (auto saved = getLocallySavedSettings()) {
            setAppSettings(saved);
            // Writing the copy straight back turns an older whole snapshot into the form that
            // holds changes only.
            saveSettingsLocally(*saved);
        } else {
            const QVariant bundled = AppPlatform::current().bundle().propertyList("AppSettings");
            if (isDictionary(bundled)) {
                setAppSettings(bundled.toMap());
                saveSettingsLocally(bundled.toMap());
            }
        }
    }
    post(kNotificationSettingsReceived);
    registerUpdateTime();
}

void SettingsManager::registerUpdateTime()
{
    m_lastUpdated = AppPlatform::current().scheduler().now();
}

// The time has to go with the settings: if it stayed, refreshSettings would take the emptied
// settings for recent and announce them without loading.
void SettingsManager::clearSettingsCache()
{
    setAppSettings(std::nullopt);
    m_lastUpdated.reset();
}

// Returns a copy made under the lock, so the caller can go on reading it while setAppSettings puts
// another one in place.
std::optional<QVariantMap> SettingsManager::appSettings() const
{
    const std::lock_guard<std::mutex> lock(m_settingsMutex);
    return m_appSettings;
}

void SettingsManager::setAppSettings(std::optional<QVariantMap> settings)
{
    const std::lock_guard<std::mutex> lock(m_settingsMutex);
    m_appSettings = std::move(settings);
}

// Looks in the loaded settings, then in the bundle, then settles for an empty text, so the result
// is a valid variant in every case. A key's absence is reported once per manager, however often it
// is read.
QVariant SettingsManager::readLoadedValue(const QVariantMap& settings, const QString& key)
{
    QVariant value = settings.value(key);
    if (!value.isValid()) {
        if (!m_missingKeysSaid.contains(key)) {
            m_missingKeysSaid.insert(key);
            consoleLine("Setting not found: " + key, kLogWarning);
        }
        value = bundleAppSettings().value(key);
    }
    return value.isValid() ? value : QVariant(QString(""));
}

// Only reports, once for each key; whether a service has an address is for the caller to decide.
void SettingsManager::noteServiceNotConfigured(const QString& key)
{
    if (m_unconfiguredSaid.contains(key))
        return;
    m_unconfiguredSaid.insert(key);
    appLog(QString("SettingsManager: no address for the service of '%1' in the settings; its requests are not made")
               .arg(key),
           kLogWarning);
}

// Loads the settings on the first read if nobody has loaded them yet, then looks again. A caller
// cannot tell a missing setting from an empty text.
QVariant SettingsManager::getSettingsValue(const QString& key)
{
    if (const auto settings = appSettings())
        return readLoadedValue(*settings, key);
    if (m_loadingForRead)
        return QString("");
    appLog(QString("SettingsManager: Settings value for '%1' was not found, no settings Dictionary exists...").arg(key),
           kLogWarning);
    // useLocalSettings posts a notification, and a listener may read a setting in answer. If no
    // source had settings, that inner read would start another load, and so on without end; with
    // the flag set it gets an empty text instead.
    m_loadingForRead = true;
    useLocalSettings();
    m_loadingForRead = false;
    if (const auto settings = appSettings())
        return readLoadedValue(*settings, key);
    return QString("");
}

// Reads the given dictionary only: unlike the overload above, it neither starts a load nor falls
// back on the bundle.
QVariant SettingsManager::getSettingsValue(const QString& key, const std::optional<QVariantMap>& settingsObject)
{
    if (!settingsObject) {
        appLog("SettingsManager: Settings values was not found, no settings Dictionary exists...", kLogError);
        return QString("");
    }
    const QVariant value = settingsObject->value(key);
    return value.isValid() ? value : QVariant(QString(""));
}

const std::optional<QVariantMap>& SettingsManager::localSettings()
{
    if (!m_localSettingsRead) {
        const QVariant local = AppPlatform::current().bundle().propertyList("LocalSettings");
        if (isDictionary(local))
            m_localSettings = local.toMap();
        // Only a successful read is remembered; as long as the bundle gives no dictionary, each
        // call tries again.
        m_localSettingsRead = m_localSettings.has_value();
    }
    return m_localSettings;
}

QVariant SettingsManager::getLocalSettingsValue(const QString& key)
{
    const auto& local = localSettings();
    const QVariant value = local ? local->value(key) : QVariant();
    return value.isValid() ? value : QVariant(QString(""));
}

// Changes the copy in memory, not the bundle. The call to localSettings both fills that copy and
// proves it is there before it is used. Since getLocallySavedSettings reads the saved copy only in
// production, this has to come before the settings are loaded to have an effect on them.
void SettingsManager::setLocalEnvironmentToProduction()
{
    if (!localSettings())
        return;
    m_localSettings->insert("SETTINGS_API_ENVIRONMENT", QString("production"));
}

// The version is part of the name, so each version of the application has its own copy: version
// 5.2 uses "Settings_5.2.dox".
QString SettingsManager::savedSettingsPath() const
{
    return AppPlatform::current().files().documents() +
           QString("/settings/%1_%2.%3").arg("Settings", appVersion(), "dox");
}

void SettingsManager::saveSettingsLocally(const QVariantMap& settings)
{
    appLog("Settings saved locally...", kLogDebug);
    // Only the differences from the current bundle are written, under one key that marks the
    // format. Saving the bundle's own values therefore writes an empty dictionary under that key.
    const QVariantMap changes{{kChangesKey, changesFrom(bundleAppSettings(), settings, false)}};
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(changes)).toJson(QJsonDocument::Indented);
    // The result is not looked at, since mkdir also returns false for a directory that exists
    // already. It makes one level only, so the documents directory must be there.
    QDir().mkdir(AppPlatform::current().files().documents() + "/settings");
    // The copy holds the search and suggestion keys: owner-only from creation, replaced whole.
    QString error;
    if (!platform::writeFileAtomically(savedSettingsPath(), text, 0600, &error))
        appLog("SettingsManager: the settings could not be saved: " + error, kLogError);
}

// Gives nothing outside production, and nothing for a file that is missing, unreadable, damaged or
// not a JSON object; useLocalSettings then takes the bundle.
std::optional<QVariantMap> SettingsManager::getLocallySavedSettings()
{
    if (getLocalSettingsValue("SETTINGS_API_ENVIRONMENT").toString() != "production")
        return std::nullopt;
    appLog("Settings collected from locally saved file...", kLogDebug);
    QFile file(savedSettingsPath());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QVariantMap bundle = bundleAppSettings();
    const QJsonObject copy = document.object();
    // The marker must be the only key and hold an object; anything else is taken for a whole
    // snapshot.
    if (copy.size() == 1 && copy.value(kChangesKey).isObject())
        return overlaid(bundle, copy.value(kChangesKey).toObject().toVariantMap());
    // A snapshot is first reduced to its changes. If it holds an old address and a limit of 50
    // where the bundle has a new address and 20, the result has the new address and 50.
    return overlaid(bundle, changesFrom(bundle, copy.toVariantMap(), true));
}

// The position in the table is the number callers pass, and the text is also a key of the
// settings, so the order may not change. The bound in the test has to follow the table's length.
QString SettingsManager::getApiIdentifer(int api)
{
    static const char* const names[] = {"SEARCH_API_COMPANY", "SEARCH_API_PERSON", "SEARCH_API_MAP",
                                        "SEARCH_API_MOBILEBACKEND"};
    return api >= 0 && api < 4 ? QString(names[api]) : QString("");
}

// Works like getApiIdentifer, with the key inside that API's dictionary: 0 gives "BASIC", 6 gives
// "SUGGEST", and -1 or 9 gives an empty text.
QString SettingsManager::getApiTypeIdentifer(int type)
{
    static const char* const names[] = {"BASIC", "FULL", "PROXIMITY", "MOBILE_BASIC", "MOBILE_FULL",
                                        "INFOPAGE", "SUGGEST", "OFFERADS", "ZEL"};
    return type >= 0 && type < 9 ? QString(names[type]) : QString("");
}

// An empty result means that the settings have no entry for this pair. With base B, URL "find",
// version 2, key K, host H and country 1 the result is
// "B/find?version=2&key=K&profile=H&country=1".
QString SettingsManager::getSearchURLFor(int api, int type)
{
    const QString apiName = getApiIdentifer(api);
    const QString typeName = getApiTypeIdentifer(type);
    if (apiName.isEmpty() || typeName.isEmpty())
        return QString("");
    QString url = getSettingsValue("SEARCH_API_BASE").toString();
    const QVariant apiEntry = getSettingsValue(apiName);
    const QVariant typeEntry = isDictionary(apiEntry) ? apiEntry.toMap().value(typeName) : QVariant();
    // One test covers an unknown API, an unknown type and an entry of the wrong kind, since each
    // leaves a variant that is no dictionary.
    if (!isDictionary(typeEntry))
        return QString("");
    const QVariantMap typeSettings = typeEntry.toMap();
    url += "/" + typeSettings.value("URL").toString();
    // Without a version the key is the first parameter.
    const bool versioned = typeSettings.contains("VERSION");
    if (versioned)
        url += "?version=" + typeSettings.value("VERSION").toString();
    const QString environment = getLocalSettingsValue("SETTINGS_API_ENVIRONMENT").toString();
    // The environment's name picks the profile. Each toMap turns a missing level into an empty
    // map, so without a profile the parameters are still there, with empty values.
    const QVariantMap profile = getSettingsValue("SEARCH_API_PROFILES").toMap().value(environment).toMap();
    url += QString(versioned ? "&" : "?") + "key=" + profile.value("SEARCH_API_KEY").toString() +
           "&profile=" + profile.value("SEARCH_API_HOST").toString() +
           "&country=" + getLocalSettingsValue("COUNTRY_ID").toString();
    return url;
}

// Width over height, so 320 by 50 gives 6.4. Every case without a usable size gives 1, including a
// filter state other than persons or companies, and the result is never zero or negative.
float SettingsManager::getBannerRatio()
{
    const QVariant banner = getSettingsValue("EMEDIATE_BANNER_AD");
    if (!isDictionary(banner))
        return 1.0f;
    const int state = AppModel::getAppModel().filterState;
    const char* which = state == kFilterPersons ? "BANNER_PERSON" : state == kFilterCompanies ? "BANNER_COMPANY" : nullptr;
    if (!which)
        return 1.0f;
    const QVariantMap size = banner.toMap().value(which).toMap();
    const float width = size.value("BANNER_WIDTH").toFloat();
    const float height = size.value("BANNER_HEIGHT").toFloat();
    // A missing or zero height has no ratio.
    return height > 0 && width > 0 ? width / height : 1.0f;
}

// The name serves only the log line; a format that does not fit its arguments gives an empty text
// in place of a half-filled one.
QString SettingsManager::formatSettingsValue(const QString& name, const QString& format, const QVariantList& arguments)
{
    QString error;
    if (const auto text = checkedFormat(format, arguments, &error))
        return *text;
    appLog(QString("SettingsManager: the setting '%1' does not fit its arguments: %2").arg(name, error), kLogError);
    return QString("");
}

// Persistent flags.

void SettingsManager::persistent_initialize()
{
    // Every call adds one, so call it once per run; from then on the number includes the current
    // run.
    defaults().setObject("kPersistentSettingAppRunNumber", persistent_appRunNumber() + 1);
}

// Until this is called, the three "last run" readers still answer for the run before, so read them
// first. The date is kept as seconds since 2001: 978307260 is stored as 60.
void SettingsManager::persistent_update()
{
    defaults().setObject("kPersistentSettingLastAppRunDate", AppPlatform::current().scheduler().now() - kReferenceDate);
    defaults().setObject("kPersistentSettingLastAppRunVersion", appVersion());
    defaults().setObject("kPersistentSettingLastAppRunBuild", appBuild());
}

qint64 SettingsManager::persistent_appRunNumber()
{
    return defaults().integerValue("kPersistentSettingAppRunNumber");
}

// Adds the 2001 offset back and goes to milliseconds: a stored 60 gives one minute past midnight
// UTC on 1 January 2001.
QDateTime SettingsManager::persistent_lastAppRunDate()
{
    const double since2001 = defaults().doubleValue("kPersistentSettingLastAppRunDate");
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((kReferenceDate + since2001) * 1000.0), Qt::UTC);
}

QString SettingsManager::persistent_lastAppRunVersion()
{
    return defaults().object("kPersistentSettingLastAppRunVersion").toString(); // null when absent
}

QString SettingsManager::persistent_lastAppRunBuild()
{
    return defaults().object("kPersistentSettingLastAppRunBuild").toString();
}

bool SettingsManager::persistent_isIdleTimerEnabled() { return flag("kPersistentSettingIdleTimerEnabled", true); }
void SettingsManager::persistent_setIdleTimerEnabled(bool on) { setFlag("kPersistentSettingIdleTimerEnabled", on); }
// The "did show" flags fall back to false and the "show warning" ones to true, so on a first run
// nothing counts as shown and no warning as switched off.
bool SettingsManager::persistent_didShowLocationDialog() { return flag("kPersistentSettingDidShowLocationDialog", false); }
void SettingsManager::persistent_setDidShowLocationDialog(bool on) { setFlag("kPersistentSettingDidShowLocationDialog", on); }
bool SettingsManager::persistent_didShowPushNotificationsDialog()
{
    return flag("kPersistentSettingDidShowPushNotificationsDialog", false);
}
void SettingsManager::persistent_setDidShowPushNotificationsDialog(bool on)
{
    setFlag("kPersistentSettingDidShowPushNotificationsDialog", on);
}
bool SettingsManager::persistent_showLaunchWarning() { return flag("kPersistentSettingShowLaunchWarning", true); }
void SettingsManager::persistent_setShowLaunchWarning(bool on) { setFlag("kPersistentSettingShowLaunchWarning", on); }
int SettingsManager::persistent_mapType()
{
    const qint64 type = defaults().integerValue("kPersistentSettingMapType");
    // The setter stores any number as it comes, and the check is made here: 1 to 4 pass, while 7
    // or -1 reads back as 0.
    return type >= 1 && type <= 4 ? static_cast<int>(type) : 0;
}
void SettingsManager::persistent_setMapType(int mapType) { defaults().setObject("kPersistentSettingMapType", mapType); }
bool SettingsManager::persistent_isAISOn() { return flag("kPersistentSettingAISOn", false); }
void SettingsManager::persistent_setAISOn(bool on) { setFlag("kPersistentSettingAISOn", on); }

std::optional<SettingsManager::MapPosition> SettingsManager::persistent_mapPosition()
{
    const QVariantMap stored = defaults().object("kPersistentSettingMapPosition").toMap();
    bool ok[3] = {false, false, false};
    // Each conversion reports separately, so a missing key or a text that is no number fails the
    // test below, and an absent entry gives no position. The limits are written as a negated "<="
    // so that NaN, which fails every comparison, is refused too.
    MapPosition position{stored.value("latitude").toDouble(&ok[0]), stored.value("longitude").toDouble(&ok[1]),
                         stored.value("zoomLevel").toInt(&ok[2])};
    // A hand-edited or damaged value is ignored rather than sending the map off the world.
    if (!ok[0] || !ok[1] || !ok[2] || !(std::abs(position.latitude) <= 90) || !(std::abs(position.longitude) <= 180) ||
        position.zoomLevel < 0 || position.zoomLevel > 24)
        return std::nullopt;
    return position;
}

// Stored without a check; a position outside the limits is turned down when it is read. The three
// keys must stay the same as in the reader.
void SettingsManager::persistent_setMapPosition(const MapPosition& position)
{
    defaults().setObject("kPersistentSettingMapPosition", QVariantMap{{"latitude", position.latitude},
                                                                     {"longitude", position.longitude},
                                                                     {"zoomLevel", position.zoomLevel}});
}

bool SettingsManager::persistent_showGPSWarning() { return flag("kPersistentSettingShowGPSWarning", true); }
void SettingsManager::persistent_setShowGPSWarning(bool on) { setFlag("kPersistentSettingShowGPSWarning", on); }

// The name becomes part of the key, so each tutorial has its own flag and renaming one makes it
// count as not shown.
bool SettingsManager::persistent_didShowTutorialNamed(const QString& name)
{
    return flag(("kPersistentSettingTutorial" + name).toUtf8().constData(), false);
}

void SettingsManager::persistent_setDidShowTutorialNamed(const QString& name)
{
    setFlag(("kPersistentSettingTutorial" + name).toUtf8().constData(), true);
}

// Also part of the saved settings' file name, so a changed version means a different copy.
QString SettingsManager::appVersion()
{
    return AppPlatform::current().bundle().objectForInfoDictionaryKey("CFBundleShortVersionString").toString();
}

QString SettingsManager::appBuild()
{
    return AppPlatform::current().bundle().objectForInfoDictionaryKey("CFBundleVersion").toString();
}

} // namespace app
