// The tile versions of the four map types and the version service.
#include "map/MapVersionManager.h"

#include "AppPlatform.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/TVLog.h"

#include <QDateTime>
#include <QRegularExpression>

#include <json/json.h>

#include <mutex>

namespace app {

namespace {

// Recursive: a listener of the post made during creation may ask for the manager again.
std::recursive_mutex g_instanceMutex;
// Null until the first getInstance() and again after resetInstance(), so a later getInstance()
// builds a new manager and asks for the versions again.
std::unique_ptr<MapVersionManager> g_instance;

} // namespace

// The order is part of the contract: the public setters below pick their entry by index, 0 for map
// to 3 for nautical. Each row ties a name to the members that hold its version and its
// communicator, so the loops in this class handle the types alike through pointers to members.
const MapVersionManager::Type MapVersionManager::kTypes[4] = {
    {"map", "DEFAULT_MAP_VERSION", &MapVersionManager::m_mapVersionNumber, &MapVersionManager::m_mapCon},
    {"aerial", "DEFAULT_AERIAL_VERSION", &MapVersionManager::m_aerialVersionNumber, &MapVersionManager::m_aerialCon},
    {"hybrid", "DEFAULT_HYBRID_VERSION", &MapVersionManager::m_hybridVersionNumber, &MapVersionManager::m_hybridCon},
    {"nautical", "DEFAULT_NAUTICAL_VERSION", &MapVersionManager::m_nauticalVersionNumber,
     &MapVersionManager::m_nauticalCon},
};

// The set-up order matters. Communicators must exist before a request dereferences them, and the
// default versions must be in place first because answers and settings are compared with them. The
// instance is assigned before its set-up runs, so a nested call from a listener gets this same
// object instead of creating a second one.
MapVersionManager& MapVersionManager::getInstance()
{
    const std::lock_guard<std::recursive_mutex> lock(g_instanceMutex);
    if (!g_instance) {
        g_instance = std::make_unique<MapVersionManager>();
        g_instance->allocateCommunicators();
        g_instance->setDefaultValues();
        g_instance->requestNewestVersions();
    }
    return *g_instance;
}

void MapVersionManager::resetInstance()
{
    // Declared outside the locked block, so the old manager is destroyed after the mutex has been
    // released.
    std::unique_ptr<MapVersionManager> gone;
    {
        const std::lock_guard<std::recursive_mutex> lock(g_instanceMutex);
        gone = std::move(g_instance);
    }
}

MapVersionManager::MapVersionManager() = default;

// Each communicator is detached before the members are destroyed, so it cannot call back into a
// manager that is going away. The pointers are null when allocateCommunicators() was never called,
// hence the check.
MapVersionManager::~MapVersionManager()
{
    for (const Type& type : kTypes)
        if (auto& communicator = this->*type.communicator)
            communicator->setDelegate(nullptr);
}

bool MapVersionManager::isAcceptableVersion(const QString& version)
{
    // The pattern is anchored at both ends and needs at least one character: "v1.2_3" passes,
    // while "" and "a/b" are refused.
    static const QRegularExpression pattern("^[A-Za-z0-9._-]+$");
    return pattern.match(version).hasMatch();
}

// Writes the user default and the member together, so the next run starts from the version now in
// use. It neither checks the text nor posts a notification; callers do what they need of both.
void MapVersionManager::store(const Type& type, const QString& version)
{
    AppPlatform::current().defaults().setObject(type.name, version);
    this->*type.version = version;
}

void MapVersionManager::setMapVersionNumber(const QString& version)
{
    store(kTypes[0], version);
}

void MapVersionManager::setAerialVersionNumber(const QString& version)
{
    store(kTypes[1], version);
}

void MapVersionManager::setHybridVersionNumber(const QString& version)
{
    store(kTypes[2], version);
}

void MapVersionManager::setNauticalVersionNumber(const QString& version)
{
    store(kTypes[3], version);
}

QVariantMap MapVersionManager::tileSettings() const
{
    // A setting that is absent or not a map becomes an empty map, so lookups in the result give
    // invalid values and the callers' fallbacks apply.
    return SettingsManager::getInstance().getSettingsValue("MAP_TILE_URLS").toMap();
}

void MapVersionManager::allocateCommunicators()
{
    for (const Type& type : kTypes) {
        // Calling this again replaces the communicators, which destroys the earlier ones.
        this->*type.communicator = std::make_unique<JSONCommunicator>();
        (this->*type.communicator)->setDelegate(this);
        // A version and a few addresses.
        (this->*type.communicator)->setMaxResponseBytes(kMaxAnswerBytes);
    }
}

void MapVersionManager::setDefaultValues()
{
    m_changesMade = false;
    const QVariantMap settings = tileSettings();
    for (const Type& type : kTypes) {
        const QVariant stored = AppPlatform::current().defaults().object(type.name);
        // A remembered value of another type or an empty string counts as not remembered, and the
        // settings' version is taken instead.
        const bool usable = stored.typeId() == QMetaType::QString && !stored.toString().isEmpty();
        // A missing setting stays nil, so the layer keeps its servers.
        const QVariant fallback = settings.value(type.settingsKey);
        // With neither a usable default nor a setting the version becomes a null string, which
        // getCurrentMapVersionFromAppSettings() recognises and leaves alone.
        this->*type.version = usable ? stored.toString() : (fallback.isValid() ? fallback.toString() : QString());
    }
}

void MapVersionManager::requestNewestVersions()
{
    m_changesMade = false;
    // The scheduler's clock is in seconds and is turned into milliseconds for Qt. What is kept is
    // the local day of the month, not a full date: 86400.0 s is 2 January 1970 in UTC, so a
    // machine on UTC stores 2.
    const double now = AppPlatform::current().scheduler().now();
    AppModel::getAppModel().lastTileCheck =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now * 1000.0)).toLocalTime().date().day();
    // The service is asked on the exact text "NO". A missing setting reads as an empty string and
    // so leads to the settings' versions, as does any other value.
    bool ask = tileSettings().value("OVERRIDE_MAP_SERVICE_VERSION").toString() == "NO";
    if (ask && tileSettings().value("VERSION_URL").toString().isEmpty()) {
        // Nothing to ask: the settings' versions stand.
        SettingsManager::getInstance().noteServiceNotConfigured("VERSION_URL");
        ask = false;
    }
    if (ask) {
        for (const Type& type : kTypes)
            getCurrentMapVersionFor(type.name);
    } else {
        getCurrentMapVersionFromAppSettings();
    }
}

void MapVersionManager::getCurrentMapVersionFor(const QString& name)
{
    for (const Type& type : kTypes) {
        if (name != type.name)
            continue;
        // A name that matches no entry never gets here, so it sends nothing and adds nothing to
        // the number of checks.
        const QString format = tileSettings().value("VERSION_URL").toString();
        const QString url = SettingsManager::getInstance().formatSettingsValue("VERSION_URL", format, {name});
        platform::net::UrlRequest request;
        request.url = QUrl(url);
        (this->*type.communicator)->requestJSONWithUrl(request);
        // Counts requests sent; completeOneCheck() compares it with the number that came back.
        ++m_numberOfChecks;
    }
}

// An answer that is null, not an object, or without an acceptable "tileVersion" leaves the version
// as it was but still counts as completed. Otherwise one bad answer would keep the two counters
// apart and hold back the announcement of changes to the other types.
void MapVersionManager::finishedReceivingJSONData(JSONCommunicator* communicator, const Json::Value* parsedResult)
{
    QString version;
    bool hasVersion = false;
    if (parsedResult && parsedResult->isObject() && parsedResult->isMember("tileVersion")) {
        const Json::Value& value = (*parsedResult)["tileVersion"];
        if (value.isString() && isAcceptableVersion(QString::fromStdString(value.asString()))) {
            version = QString::fromStdString(value.asString());
            hasVersion = true;
        } else {
            appLog("MapVersionManager: refused a tile version that is not letters, digits, '.', '_' or '-'",
                   kLogWarning);
        }
    }
    ++m_numberOfChecksCompleted;
    for (const Type& type : kTypes) {
        // The type is found by which communicator is calling, as the answer is not asked for its
        // type. A version equal to the current one is not stored again and does not count as a
        // change.
        if ((this->*type.communicator).get() == communicator && hasVersion && version != this->*type.version) {
            store(type, version);
            m_changesMade = true;
        }
    }
    completeOneCheck();
}

void MapVersionManager::didJSONFailWithError(JSONCommunicator*, const platform::net::UrlError& error)
{
    appLog("MapVersionManager: Connection failed: " + error.description, kLogError);
    // A failure counts as a completed check too: with four requests, three answers and one failure
    // give 4 of 4, and a change among the answers is announced.
    ++m_numberOfChecksCompleted;
    completeOneCheck();
}

void MapVersionManager::completeOneCheck()
{
    // Announced once every request has come back, whether the last one answered or failed.
    if (!m_changesMade || m_announced || m_numberOfChecksCompleted != m_numberOfChecks)
        return;
    // Set before the post, so that a completion reached from within a listener finds it set and
    // does not announce again.
    m_announced = true;
    NotificationManager::getInstance().notifyListeners(kNotificationMapVersionReceived);
}

// Here the settings win over the remembered version: with "12" remembered and "15" in the
// settings, "15" is stored and announced. The check counters and the change flag play no part,
// since nothing was requested.
void MapVersionManager::getCurrentMapVersionFromAppSettings()
{
    const QVariantMap settings = tileSettings();
    bool changed = false;
    for (const Type& type : kTypes) {
        const QVariant fallback = settings.value(type.settingsKey);
        const QString current = this->*type.version;
        // A type with no version yet, or with none in the settings, is skipped. Just after
        // setDefaultValues() a version that came from the settings equals them, so it causes no
        // post.
        if (!current.isNull() && fallback.isValid() && current != fallback.toString()) {
            store(type, fallback.toString());
            changed = true;
        }
    }
    // One post after the loop covers all the changed types, so listeners see the complete set of
    // versions.
    if (changed)
        NotificationManager::getInstance().notifyListeners(kNotificationMapVersionReceived);
}

} // namespace app
