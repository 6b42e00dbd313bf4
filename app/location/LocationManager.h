// The application's location source: the device's fixes as the boating screens use them,
// the trace of fixes and the trip distance (kept in memory for the run), the background and
// trace switches kept in the user defaults, and the location permission. Each fix is posted
// on the bus with the texts and numbers the instruments show.
#pragma once
#include "platform/location/LocationManager.h"
#include "utils/NumberFormatter.h"

#include <QObject>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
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
    // The payload of the last "kNotificationLocationUpdated"; empty before the first fix.
    const QVariantMap& currentInstrumentStrings() const { return m_instrumentStrings; }

    bool backgroundLocation() const { return m_backgroundLocation; }
    // Stored and persisted; the device keeps updating in the background while it is on.
    void setBackgroundLocation(bool on);
    // Whether the map draws the trace (the trace is recorded either way).
    bool traceOn() const { return m_traceOn; }
    void setTraceOn(bool on);
    // Every fix after the first one of the run, in order, since the last trip reset.
    const std::vector<platform::LocationFix>& traceArray() const { return m_trace; }
    // The trip starts again from 0 and the trace is emptied; the last fix stays the trip's start.
    void resetTrip();

    double accuracy() const { return m_accuracy.load(); }
    void setAccuracy(double accuracy) { m_accuracy.store(accuracy); }
    bool searchInProgress() const { return m_searchInProgress; }
    void setSearchInProgress(bool on) { m_searchInProgress = on; }

    // 0 not determined, 1 restricted, 2 denied, 3 always, 4 while in use.
    int authorizationStatus() const;
    bool locationServicesEnabled() const;

    // Asks for permission while in use when it was never asked (status 0), else starts the
    // updates (also restricted or denied: the device then delivers nothing).
    void start();
    // Never asks: starts the updates only when allowed (status 3 or 4).
    void startSilently();
    void stop();

    // The instrument number formatter: at most one fraction digit, none required.
    static NumberFormatter& numberFormatter();
    // The payload for the current fix; advances the trip from the last fix (see the source).
    QVariantMap instrumentStrings();

private:
    void locationUpdated(const platform::LocationFix& fix);
    void authorizationChanged(int status);

    platform::LocationManager& m_system;
    int m_listener = 0;
    std::optional<platform::LocationFix> m_current;
    QVariantMap m_instrumentStrings;
    bool m_backgroundLocation = false;
    bool m_traceOn = false;
    std::vector<platform::LocationFix> m_trace;
    std::atomic<double> m_accuracy{0};
    bool m_searchInProgress = false;
    bool m_first = true; // until the first fix of the run has been handled
    std::optional<platform::LocationFix> m_lastLocation; // where the trip last advanced
    double m_distanceTraveled = 0;                        // metres, summed in full: one-second steps are short
};

} // namespace app

Q_DECLARE_METATYPE(platform::LocationFix)
