// The application's location source.
#include "location/LocationManager.h"

#include "AppPlatform.h"
#include "foundation/NotificationManager.h"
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
}

LocationManager::~LocationManager()
{
    if (AppPlatform::exists() && &AppPlatform::current().location() == &m_system) {
        m_system.removeListener(m_listener);
        m_system.setAuthorizationListener(nullptr);
        m_system.setFailureListener(nullptr);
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

QVariantMap LocationManager::instrumentStrings()
{
    if (!m_current)
        return {};
    const platform::LocationFix& fix = *m_current;
    const std::int32_t heading = Utils::wholeDegrees(fix.course);
    const bool headingKnown = heading != -1;
    const float knots = static_cast<float>(fix.speed) * 3600.0f / 1852.0f;

    QString tripText;
    float tripMiles = 0;
    if (m_lastLocation) {
        const double step = Utils::getDistanceFrom(*m_lastLocation, fix);
        if (std::isfinite(step))
            m_distanceTraveled += step;
        tripMiles = static_cast<float>(m_distanceTraveled / 1852.0);
        tripText = numberFormatter().stringFromNumber(m_distanceTraveled / 1852.0);
    }
    // Every fix, the first too, is where the next step starts.
    m_lastLocation = fix;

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

void LocationManager::locationUpdated(const platform::LocationFix& fix)
{
    m_current = fix;
    if (!m_first)
        m_trace.push_back(fix);
    m_instrumentStrings = instrumentStrings();
    NotificationManager::getInstance().notifyListeners(kNotificationLocationUpdated, QVariant::fromValue(fix),
                                                       m_instrumentStrings);
    m_first = false;
}

} // namespace app
