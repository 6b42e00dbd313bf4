// The tile version of each map type (map, aerial, hybrid, nautical): remembered in the user
// defaults, asked of the version service once per run (or taken from the settings when the
// service is not to be asked), and announced with "kNotificationMapVersionReceived" when an
// answer changed one, so the map view rebuilds its tile URLs.
#pragma once
#include "foundation/JSONCommunicator.h"

#include <QString>
#include <QVariantMap>

#include <memory>

namespace app {

class MapVersionManager : public JSONCommunicatorDelegate {
public:
    // A version and a few addresses; a bigger answer is not read.
    static constexpr qint64 kMaxAnswerBytes = 256 * 1024;
    // The shared manager; the first call creates it and asks for the newest versions.
    static MapVersionManager& getInstance();
    // Drops the shared manager (a new home, a test, the end of the program).
    static void resetInstance();

    MapVersionManager();
    ~MapVersionManager() override;

    QString mapVersionNumber() const { return m_mapVersionNumber; }
    QString aerialVersionNumber() const { return m_aerialVersionNumber; }
    QString hybridVersionNumber() const { return m_hybridVersionNumber; }
    QString nauticalVersionNumber() const { return m_nauticalVersionNumber; }
    void setMapVersionNumber(const QString& version);
    void setAerialVersionNumber(const QString& version);
    void setHybridVersionNumber(const QString& version);
    void setNauticalVersionNumber(const QString& version);

    void allocateCommunicators();
    void setDefaultValues();
    void requestNewestVersions();
    void getCurrentMapVersionFor(const QString& type);
    void getCurrentMapVersionFromAppSettings();

    void finishedReceivingJSONData(JSONCommunicator* communicator, const Json::Value* parsedResult) override;
    void didJSONFailWithError(JSONCommunicator* communicator, const platform::net::UrlError& error) override;

    int numberOfChecks() const { return m_numberOfChecks; }
    int numberOfChecksCompleted() const { return m_numberOfChecksCompleted; }
    bool changesMade() const { return m_changesMade; }

    // A version from the service goes into every tile URL: letters, digits, ".", "_", "-".
    static bool isAcceptableVersion(const QString& version);

private:
    struct Type {
        const char* name;        // user-default key and request name
        const char* settingsKey; // default in the settings
        QString MapVersionManager::*version;
        std::unique_ptr<JSONCommunicator> MapVersionManager::*communicator;
    };
    static const Type kTypes[4];

    void store(const Type& type, const QString& version);
    void completeOneCheck();
    QVariantMap tileSettings() const;

    QString m_mapVersionNumber;
    QString m_aerialVersionNumber;
    QString m_hybridVersionNumber;
    QString m_nauticalVersionNumber;
    std::unique_ptr<JSONCommunicator> m_mapCon;
    std::unique_ptr<JSONCommunicator> m_aerialCon;
    std::unique_ptr<JSONCommunicator> m_hybridCon;
    std::unique_ptr<JSONCommunicator> m_nauticalCon;
    int m_numberOfChecks = 0;
    int m_numberOfChecksCompleted = 0;
    bool m_changesMade = false;
    bool m_announced = false;
};

} // namespace app
