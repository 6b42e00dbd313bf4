// Location fixes for the application: from a GNSS receiver through gpsd, set one by one (tests,
// scripts) or played from a recorded track file on the scheduler's clock. Listeners hear fixes
// while updates are on.
#pragma once
#include "platform/scheduler/Scheduler.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class GpsdSource;
struct GpsdAddress;

struct LocationFix {
    double latitude = 0;           // degrees
    double longitude = 0;          // degrees
    double horizontalAccuracy = 5; // metres; negative means the coordinate is not valid
    double speed = -1;             // metres per second; negative when unknown
    double course = -1;            // degrees from true north, 0 to 360; negative when unknown
    double timestamp = 0;          // seconds since 1970; 0 until delivered
    bool ownTime = false;          // the timestamp is the source's own, not the time of delivery
    double received = 0;           // when the source took it, seconds on a steady clock; 0 unknown
    // Delivered together with a newer fix that follows at once (a main thread that fell behind
    // the receiver): what only the newest position needs (the screens) may wait for that one.
    bool superseded = false;
};

// Track files: one fix per line, "OFFSET_MS LAT LON COURSE SPEED [ACCURACY]", the offset
// counted from the start of the playback, speed in metres per second; "#" starts a comment.
// No fixes (and `error` names the line) when any line is not a fix.
std::optional<std::vector<std::pair<std::int64_t, LocationFix>>> readTrack(const QString& path, QString* error);

class LocationManager {
public:
    using Listener = std::function<void(const LocationFix&)>;

    explicit LocationManager(Scheduler& scheduler);
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    int addListener(Listener listener);
    void removeListener(int id);
    // Sees every fix, also while updates are off (tools that print them).
    void setTap(Listener tap) { m_tap = std::move(tap); }

    void startUpdatingLocation() { m_updating = true; }
    void stopUpdatingLocation() { m_updating = false; }
    bool isUpdating() const { return m_updating; }

    // The location permission: 0 not determined, 1 restricted, 2 denied, 3 always, 4 while
    // in use. Tests and scripts set it as the user would answer; each change is reported.
    int authorizationStatus() const { return m_status; }
    void setAuthorizationStatus(int status);
    void setAuthorizationListener(std::function<void(int status)> listener) { m_statusListener = std::move(listener); }
    // How often the permission was asked for while in use.
    int permissionRequests() const { return m_permissionRequests; }
    void requestWhenInUseAuthorization();
    // Where no system dialog asks the user (a desktop, where the application's own page is
    // the question), each request is answered with `status` soon after it is made; 0, the
    // default, leaves the answer to `setAuthorizationStatus`.
    void setRequestAnswer(int status) { m_requestAnswer = status; }
    // Location services of the whole device.
    bool servicesEnabled() const { return m_servicesEnabled; }
    void setServicesEnabled(bool on) { m_servicesEnabled = on; }
    // A failure of the updates, as the device would report it.
    void setFailureListener(std::function<void()> listener) { m_failureListener = std::move(listener); }
    void reportFailure()
    {
        if (m_failureListener)
            m_failureListener();
    }

    // The latest fix, also when it came while updates were off.
    const std::optional<LocationFix>& location() const { return m_location; }

    // A fix now (without a time of its own, the clock's date, and `ownTime` false). False when the figures are
    // impossible (latitude beyond 90, longitude beyond 180, not a number).
    bool setFix(LocationFix fix);
    // Plays the track's fixes at their offsets from now; replaces a playback in progress.
    bool playTrack(const QString& path, QString* error = nullptr);
    void stopTrack();

    // Fixes from the receiver gpsd serves at `address` from now on, replacing an earlier
    // connection; a lost fix and a lost or refused connection are reported as failures, and
    // the connection is tried again until `stopGpsd`. Never waits on the network.
    void followGpsd(const GpsdAddress& address);
    void stopGpsd();
    bool followsGpsd() const { return m_gpsd != nullptr; }
    // Each change of the gpsd connection as a line ("gpsd STATE: why"), for tools that print it.
    void setSourceTap(std::function<void(const QString&)> tap) { m_sourceTap = std::move(tap); }
    // What the receiver's side says beside its fixes, so that the screens can tell a receiver
    // without a fix from one that cannot be reached: each change of the gpsd connection.
    enum class SourceState { Connecting, Connected, NoFix, Unreachable };
    void setSourceStateListener(std::function<void(SourceState)> listener) { m_sourceStateListener = std::move(listener); }

private:
    Scheduler& m_scheduler;
    std::map<int, Listener> m_listeners;
    int m_nextListener = 1;
    Listener m_tap;
    bool m_updating = false;
    int m_status = 0;
    int m_permissionRequests = 0;
    int m_requestAnswer = 0;
    std::optional<Scheduler::TimerId> m_answer;
    bool m_servicesEnabled = true;
    std::function<void(int)> m_statusListener;
    std::function<void()> m_failureListener;
    std::optional<LocationFix> m_location;
    std::vector<Scheduler::TimerId> m_track;
    std::unique_ptr<GpsdSource> m_gpsd;
    std::function<void(const QString&)> m_sourceTap;
    std::function<void(SourceState)> m_sourceStateListener;
};

} // namespace platform
