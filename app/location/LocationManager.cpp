// The application's location source.
#include "location/LocationManager.h"

#include "AppPlatform.h"
#include "foundation/NotificationManager.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "utils/Utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace app {

namespace {

std::mutex g_instanceMutex;
std::unique_ptr<LocationManager> g_instance;

const char kBackgroundLocationKey[] = "kBackgroundLocationKey";
const char kTraceKey[] = "kTraceKey";
// The user's answer to the location permission, kept as a phone's system keeps it, so that
// the guide asks only once.
const char kLocationAuthorizationKey[] = "kLocationAuthorizationStatusKey";

} // namespace

LocationManager& LocationManager::getInstance()
{
    const std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = std::make_unique<LocationManager>();
    return *g_instance;
}

void LocationManager::resetInstance()
{
    const std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_instance.reset();
}

LocationManager::LocationManager() : m_system(AppPlatform::current().location())
{
    auto& defaults = AppPlatform::current().defaults();
    m_backgroundLocation = defaults.boolValue(kBackgroundLocationKey);
    m_traceOn = defaults.boolValue(kTraceKey);
    const qint64 answered = defaults.integerValue(kLocationAuthorizationKey);
    if (m_system.authorizationStatus() == 0 && answered >= 1 && answered <= 4)
        m_system.setAuthorizationStatus(static_cast<int>(answered));
    m_listener = m_system.addListener([this](const platform::LocationFix& fix) { locationUpdated(fix); });
    m_system.setAuthorizationListener([this](int status) { authorizationChanged(status); });
    m_system.setFailureListener([this] {
        NotificationManager::getInstance().notifyListeners(kNotificationLocationFailed, QVariant::fromValue<QObject*>(this));
    });
    m_system.setSourceStateListener(
        [this](platform::LocationManager::SourceState state) { sourceStateChanged(state); });
}

LocationManager::~LocationManager()
{
    if (AppPlatform::exists() && &AppPlatform::current().location() == &m_system) {
        m_system.removeListener(m_listener);
        m_system.setAuthorizationListener(nullptr);
        m_system.setFailureListener(nullptr);
        m_system.setSourceStateListener(nullptr);
        // Only on the platform that armed it: another scheduler's timer may have the same id.
        if (m_staleTimer)
            AppPlatform::current().scheduler().cancel(m_staleTimer);
    }
}

void LocationManager::setBackgroundLocation(bool on)
{
    // The stand-in device has no background-updates setting to apply it to.
    m_backgroundLocation = on;
    AppPlatform::current().defaults().setObject(kBackgroundLocationKey, on);
}

void LocationManager::setTraceOn(bool on)
{
    m_traceOn = on;
    AppPlatform::current().defaults().setObject(kTraceKey, on);
}

void LocationManager::resetTrip()
{
    m_distanceTraveled = 0;
    m_trace.clear();
}

int LocationManager::authorizationStatus() const
{
    return m_system.authorizationStatus();
}

bool LocationManager::locationServicesEnabled() const
{
    return m_system.servicesEnabled();
}

void LocationManager::start()
{
    if (m_system.authorizationStatus() == 0)
        m_system.requestWhenInUseAuthorization();
    else
        m_system.startUpdatingLocation();
}

void LocationManager::startSilently()
{
    const int status = m_system.authorizationStatus();
    if (status == 3 || status == 4)
        m_system.startUpdatingLocation();
}

void LocationManager::stop()
{
    m_system.stopUpdatingLocation();
}

void LocationManager::authorizationChanged(int status)
{
    AppPlatform::current().defaults().setObject(kLocationAuthorizationKey, status);
    if (status == 1 || status == 2)
        stop();
    else if (status == 3 || status == 4)
        m_system.startUpdatingLocation();
    NotificationManager::getInstance().notifyListeners(kNotificationPermissionLocationUpdated,
                                                       QVariant::fromValue<QObject*>(this));
}

NumberFormatter& LocationManager::numberFormatter()
{
    static NumberFormatter formatter(0, 1);
    return formatter;
}

QVariantMap LocationManager::instrumentStrings() const
{
    if (!m_current)
        return {};
    const platform::LocationFix& fix = *m_current;
    const std::int32_t heading = Utils::wholeDegrees(fix.course);
    const bool headingKnown = heading != -1;
    const float knots = static_cast<float>(fix.speed) * 3600.0f / 1852.0f;
    // The first fix is where the trip starts: no trip yet.
    const bool tripKnown = m_lastLocation && !m_first;
    const float tripMiles = tripKnown ? static_cast<float>(m_distanceTraveled / 1852.0) : 0;
    const QString tripText = tripKnown ? numberFormatter().stringFromNumber(m_distanceTraveled / 1852.0) : QString();

    const QVariantMap coordinates = Utils::coordinateStrings(fix);
    return {{"headingString", headingKnown ? QString::number(heading) : QString("-")},
            {"directionString", headingKnown ? Utils::compassDirectionFromCourseValue(static_cast<float>(heading)) : QString("")},
            {"speedString", fix.speed == -1 ? QString("-") : numberFormatter().stringFromNumber(knots)},
            {"speedDecimalString", QString("")},
            {"latitudeString", coordinates.value("latitude")},
            {"longitudeString", coordinates.value("longitude")},
            {"tripString", tripText},
            {"tripDecimalString", QString("")},
            {"heading", heading},
            {"speed", knots},
            {"trip", tripMiles},
            {"location", QVariant::fromValue(fix)}};
}

QString LocationManager::positionStateText() const
{
    const char* key = m_state == PositionState::NoGps   ? "gps_state_none"
                      : m_state == PositionState::NoFix ? "gps_state_no_fix"
                      : m_state == PositionState::Lost  ? "gps_state_lost"
                                                        : nullptr;
    return key ? TXLocalizedString::getInstance().localizedStringForKey(key) : QString();
}

std::int64_t LocationManager::staleAfterMs() const
{
    // Four of the receiver's intervals (the longest of the latest few: fixes may come in
    // bursts), or the longest wait while its rate is not known yet.
    if (m_intervals.empty())
        return kStaleMostMs;
    const std::int64_t interval = *std::max_element(m_intervals.begin(), m_intervals.end());
    return std::clamp<std::int64_t>(4 * interval, kStaleLeastMs, kStaleMostMs);
}

void LocationManager::setPositionState(PositionState state)
{
    if (state == m_state)
        return;
    m_state = state;
    if (state != PositionState::Live && m_staleTimer) {
        AppPlatform::current().scheduler().cancel(m_staleTimer);
        m_staleTimer = 0;
    }
    if (state != PositionState::Live)
        consoleLine("LocationManager: " + positionStateText());
    NotificationManager::getInstance().notifyListeners(kNotificationLocationStateChanged, QVariant(),
                                                       QVariantMap{{"state", positionStateText()}});
}

void LocationManager::armStaleTimer()
{
    platform::Scheduler& scheduler = AppPlatform::current().scheduler();
    const std::int64_t now = scheduler.elapsedMs();
    if (m_lastArrivalMs) {
        m_intervals.push_back(now - *m_lastArrivalMs);
        if (m_intervals.size() > 4)
            m_intervals.pop_front();
    }
    m_lastArrivalMs = now;
    if (m_staleTimer)
        scheduler.cancel(m_staleTimer);
    m_staleTimer = scheduler.callAfter(staleAfterMs(), [this] {
        m_staleTimer = 0;
        setPositionState(PositionState::Lost);
    });
}

void LocationManager::sourceStateChanged(platform::LocationManager::SourceState state)
{
    using Source = platform::LocationManager::SourceState;
    if (state == Source::NoFix)
        setPositionState(PositionState::NoFix);
    else if (state == Source::Unreachable)
        setPositionState(m_current ? PositionState::Lost : PositionState::NoGps);
    // Connected: the state changes with the first fix that follows.
}

double LocationManager::errorAllowance(const platform::LocationFix& a, const platform::LocationFix& b)
{
    // Each fix's own error estimate, no more than the error at which one is doubted. Both come
    // from one receiver, whose error changes slowly: each counts with the larger of the two, so
    // that a fix reported without an estimate (gpsd's first report of a connection may carry
    // none) does not narrow the allowance.
    const auto error = [](const platform::LocationFix& fix) {
        return std::isfinite(fix.horizontalAccuracy) ? std::clamp(fix.horizontalAccuracy, 0.0, kAccuracyFloor) : 0.0;
    };
    return 2 * std::max(error(a), error(b));
}

void LocationManager::advanceTrip(const platform::LocationFix& fix, const std::optional<platform::LocationFix>& previous)
{
    // The first fix is where the trip starts.
    if (!m_lastLocation) {
        m_lastLocation = fix;
        m_allowed = 0;
        return;
    }
    const auto restart = [&] {
        m_lastLocation = fix;
        m_allowed = 0;
    };
    // A step that cannot be timed is not counted, and the trip goes on from here: one of the
    // fixes has no time of the receiver's (gpsd's first report after a reconnection may carry
    // none), the receiver's clock went back (a reset receiver, a recording played again), or it
    // went on by more than the time that passed while they came (a report dated a day on, a
    // receiver restarted elsewhere with its clock astray). A gap of some seconds still counts.
    if (fix.ownTime != m_lastLocation->ownTime || (fix.ownTime && fix.timestamp < m_lastLocation->timestamp))
        return restart();
    double seconds = -1; // between the fix and the one before it, when both carry the receiver's time
    if (previous && fix.ownTime && previous->ownTime) {
        seconds = fix.timestamp - previous->timestamp;
        const double came = fix.received - previous->received;
        if (seconds < 0 || (fix.received > 0 && previous->received > 0 && seconds > std::max(0.0, came) + kClockSlackSeconds))
            return restart();
    }
    // What the receiver's own speed (from the Doppler shift, far steadier than its positions)
    // allows since the trip last advanced: the two fixes' mean speed over the time between them
    // (one's where the other has none). Unused allowance is kept, up to a little beyond the
    // fixes' errors, so that scatter that shortened one step does not shorten the trip; scatter
    // that lengthens a step is cut off. A speed of 0 says the boat lies still.
    const bool both = previous && fix.speed >= 0 && previous->speed >= 0;
    const double speed = both ? (fix.speed + previous->speed) / 2 : previous ? std::max(fix.speed, previous->speed) : fix.speed;
    const bool bounded = seconds >= 0 && speed >= 0;
    const double allowance = errorAllowance(*m_lastLocation, fix);
    if (bounded)
        m_allowed = std::min(m_allowed + speed * seconds, 2 * allowance + speed * seconds);

    const double metres = Utils::getDistanceFrom(*m_lastLocation, fix);
    if (!std::isfinite(metres))
        return;
    // A few fixes together tell a boat under way, so that one stray figure does not set it
    // going: under way each step, however short, is the boat's. Slow water, rest or no speed of
    // the receiver's own: a move beyond the two fixes' errors from where the trip last advanced
    // is one, so a boat drifting or rowing is logged as it goes while scatter at rest adds nothing.
    bool underWay = false;
    if (!m_speeds.empty() && fix.speed >= 0) {
        double sum = 0;
        for (const double s : m_speeds)
            sum += s;
        underWay = sum / static_cast<double>(m_speeds.size()) * 3600 / 1852 >= kRestKnots;
    }
    if (!underWay && metres <= allowance)
        return;
    const double step = bounded ? std::min(metres, m_allowed) : metres;
    if (step <= 0)
        return;
    m_distanceTraveled += step;
    m_allowed = bounded ? m_allowed - step : 0;
    m_lastLocation = fix;
}

QString LocationManager::doubtAbout(const platform::LocationFix& fix) const
{
    // Fixes from a receiver carry its own times; fixes set by hand or replayed from a track file
    // (demonstrations, often sped up) have none and are taken as they come.
    if (!m_current || !(fix.ownTime || m_current->ownTime))
        return {};
    const platform::LocationFix& good = *m_current;
    // The receiver's own times; one second where they are missing, equal or out of order, and
    // never less (receivers round their times to the second).
    const double seconds = std::max(1.0, fix.timestamp - good.timestamp);
    const double metres = Utils::getDistanceFrom(good, fix);
    // A jump within the two fixes' own errors is the receiver's scatter, not a move (a poor fix
    // at rest may jump further in a second than any boat goes).
    const double scatter = errorAllowance(good, fix);
    const double knots = std::max(0.0, metres - scatter) / seconds * 3600 / 1852;
    if (!(knots <= kMostKnots))
        return QString("%1 m in %2 s from the last good fix, %3 m of it within their errors (%4 kn)")
            .arg(std::llround(metres))
            .arg(seconds, 0, 'f', 1)
            .arg(std::llround(scatter))
            .arg(knots, 0, 'f', 0);
    // Only against an error known from enough fixes.
    if (m_accuracies.size() >= 5 && fix.horizontalAccuracy >= 0) {
        std::vector<double> sorted(m_accuracies.begin(), m_accuracies.end());
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const double usual = sorted[sorted.size() / 2];
        if (fix.horizontalAccuracy > kAccuracyFloor && fix.horizontalAccuracy > kAccuracyFactor * usual)
            return QString("an error of %1 m where it is usually %2 m").arg(fix.horizontalAccuracy).arg(usual);
    }
    return {};
}

bool LocationManager::believe(const platform::LocationFix& fix)
{
    const QString doubt = doubtAbout(fix);
    if (doubt.isEmpty()) {
        m_refused.clear();
        return true;
    }
    // Refused fixes in a row that agree with each other: the receiver has settled somewhere
    // else (the boat was moved while the program was off, or the last good fix was the wild
    // one), and after a while it is believed, though the jump is not counted in the trip.
    const bool agrees = !m_refused.empty() &&
                        Utils::getDistanceFrom(m_refused.back(), fix) / std::max(1.0, fix.timestamp - m_refused.back().timestamp) *
                                3600 / 1852 <= kMostKnots;
    if (!agrees)
        m_refused.clear();
    m_refused.push_back(fix);
    if (static_cast<int>(m_refused.size()) >= kSettleFixes) {
        consoleLine(QString("LocationManager: the receiver has kept to %1 %2 for %3 fixes; believed from there")
                        .arg(fix.latitude, 0, 'f', 6)
                        .arg(fix.longitude, 0, 'f', 6)
                        .arg(m_refused.size()));
        m_refused.clear();
        m_accuracies.clear();
        m_lastLocation = fix;
        m_allowed = 0;
        return true;
    }
    consoleLine(QString("LocationManager: refused the fix at %1 %2: %3")
                    .arg(fix.latitude, 0, 'f', 6)
                    .arg(fix.longitude, 0, 'f', 6)
                    .arg(doubt),
                kLogWarning);
    return false;
}

void LocationManager::locationUpdated(const platform::LocationFix& fix)
{
    if (!believe(fix))
        return;
    if (fix.horizontalAccuracy >= 0) {
        m_accuracies.push_back(fix.horizontalAccuracy);
        if (m_accuracies.size() > 20)
            m_accuracies.pop_front();
    }
    if (fix.speed >= 0) {
        m_speeds.push_back(fix.speed);
        if (static_cast<int>(m_speeds.size()) > kRestFixes)
            m_speeds.pop_front();
    }
    const std::optional<platform::LocationFix> previous = m_current;
    m_current = fix;
    if (!m_first)
        m_trace.push_back(fix);
    advanceTrip(fix, previous);
    // Counted in the trip and the trace, but the screens draw only the newest of fixes that
    // came together: their texts, the lost-fix timer and the post wait for that one.
    if (fix.superseded && !m_first)
        return;
    armStaleTimer();
    m_instrumentStrings = instrumentStrings();
    // Live before the fix is posted, so that its readers draw it as current.
    setPositionState(PositionState::Live);
    m_first = false;
    if (fix.superseded)
        return;
    NotificationManager::getInstance().notifyListeners(kNotificationLocationUpdated, QVariant::fromValue(fix),
                                                       m_instrumentStrings);
}

} // namespace app
