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
#include <deque>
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

    // Whether the figures on screen are live: no fix yet and no receiver to be had ("No GPS"),
    // a receiver that reports no fix ("No fix"), fixes that stopped coming or a receiver that
    // went away after fixes ("GPS lost"). Each change is posted as
    // "kNotificationLocationStateChanged" with {"state": the text, empty while live}.
    enum class PositionState { NoGps, NoFix, Lost, Live };
    PositionState positionState() const { return m_state; }
    bool positionLive() const { return m_state == PositionState::Live; }
    QString positionStateText() const;
    // How long after the last fix the position counts as lost: a few of the receiver's own
    // intervals, at least kStaleLeastMs and at most kStaleMostMs.
    static constexpr std::int64_t kStaleLeastMs = 2000;
    static constexpr std::int64_t kStaleMostMs = 5000;
    std::int64_t staleAfterMs() const;

    // Fixes no boat can have made are refused (logged, not shown, not traced, not counted in
    // the trip): one that implies more than kMostKnots from the last good fix, or whose
    // reported error is kAccuracyFactor times the usual one and above kAccuracyFloor metres.
    // A receiver that keeps reporting one new place is believed after kSettleFixes fixes.
    static constexpr double kMostKnots = 100;
    static constexpr double kAccuracyFactor = 10;
    static constexpr double kAccuracyFloor = 100;
    static constexpr int kSettleFixes = 10;
    // A jump within the two fixes' own error estimates (twice the larger, each counted up to
    // kAccuracyFloor) is scatter: only what lies beyond counts against kMostKnots.
    static double errorAllowance(const platform::LocationFix& a, const platform::LocationFix& b);

    // The trip grows by the boat's moves, not by the receiver's scatter: while the receiver's
    // own speed over its last kRestFixes fixes averages kRestKnots or more, each step counts;
    // slower (or without a speed of the receiver's own) a step counts once it leaves the fixes'
    // errors (errorAllowance) behind. Steps are taken from where the trip last advanced. Between
    // fixes with the receiver's own times and speeds, what counts is at most what its own speed
    // over the time between them allows (see `advanceTrip`), and a step whose time cannot be
    // explained (the receiver's clock going back, or on by more than kClockSlackSeconds beyond
    // the time that passed while the fixes came) is not counted.
    static constexpr double kRestKnots = 1;
    static constexpr int kRestFixes = 5;
    static constexpr double kClockSlackSeconds = 60;

    // The instrument number formatter: at most one fraction digit, none required.
    static NumberFormatter& numberFormatter();
    // The payload for the current fix: its texts and numbers, with the trip as it stands.
    QVariantMap instrumentStrings() const;

private:
    void locationUpdated(const platform::LocationFix& fix);
    void authorizationChanged(int status);
    // Why the fix is not to be believed; empty when it is.
    QString doubtAbout(const platform::LocationFix& fix) const;
    // Advances the trip to the fix from `previous`, the good fix before it.
    void advanceTrip(const platform::LocationFix& fix, const std::optional<platform::LocationFix>& previous);
    bool believe(const platform::LocationFix& fix);
    void sourceStateChanged(platform::LocationManager::SourceState state);
    void setPositionState(PositionState state);
    void armStaleTimer();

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
    double m_allowed = 0; // metres the receiver's own speed allows beyond where the trip last advanced
    PositionState m_state = PositionState::NoGps;
    std::optional<std::int64_t> m_lastArrivalMs;          // on the scheduler's clock
    std::deque<std::int64_t> m_intervals;                 // the latest gaps between fixes, ms
    std::uint64_t m_staleTimer = 0;
    std::deque<double> m_accuracies;                      // of the latest good fixes, metres
    std::deque<double> m_speeds;                          // the receiver's own, of the latest good fixes, m/s
    std::vector<platform::LocationFix> m_refused;         // refused fixes in a row that agree
};

} // namespace app

Q_DECLARE_METATYPE(platform::LocationFix)
