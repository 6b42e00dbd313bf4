// The application's location source: the device's fixes as the boating screens use them,
// the GPS trace while it is switched on, the background and trace switches kept in the user
// defaults, and the location permission. Each update is posted on the bus with the texts
// the instruments show.
#pragma once
#include "platform/location/LocationManager.h"

#include <QObject>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace app {

class LocationManager : public QObject {
    Q_OBJECT
public:
    // Created on first use over the running application's platform.
    static LocationManager& getInstance();
    // Drops the singleton (a new home, tests).
    static void resetInstance();

    LocationManager();
    ~LocationManager() override;

    // The last fix the device reported; none before the first.
    std::optional<platform::LocationFix> currentLocation() const { return m_current; }

    bool backgroundLocation() const { return m_backgroundLocation; }
    void setBackgroundLocation(bool on);
    bool traceOn() const { return m_traceOn; }
    void setTraceOn(bool on);
    // The fixes recorded while the trace was on, in order.
    const std::vector<platform::LocationFix>& traceArray() const { return m_trace; }

    // 0 not determined, 1 restricted, 2 denied, 3 always, 4 while in use.
    int authorizationStatus() const;
    bool locationServicesEnabled() const;

    // Asks for permission while in use (status 0 or 3), else starts the updates.
    void start();
    // Without a prompt of its own: updates with status 4, the request with status 3.
    void startSilently();
    void stop();

    // The instrument texts of a fix as posted with each update.
    QVariantMap instrumentTexts(const platform::LocationFix& fix) const;

private:
    void locationUpdated(const platform::LocationFix& fix);
    void authorizationChanged(int status);

    platform::LocationManager& m_system;
    int m_listener = 0;
    std::optional<platform::LocationFix> m_current;
    bool m_backgroundLocation = false;
    bool m_traceOn = false;
    std::vector<platform::LocationFix> m_trace;
    double m_trip = 0; // metres since the first fix
};

} // namespace app

Q_DECLARE_METATYPE(platform::LocationFix)
