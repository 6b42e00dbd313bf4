// The application's location source.
#include "location/LocationManager.h"

#include "AppPlatform.h"
#include "foundation/NotificationManager.h"
#include "utils/Utils.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace app {

namespace {

std::mutex g_instanceMutex;
std::unique_ptr<LocationManager> g_instance;

const char kBackgroundLocationKey[] = "kBackgroundLocationKey";
const char kTraceKey[] = "kTraceKey";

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
    m_backgroundLocation = on;
    AppPlatform::current().defaults().setObject(kBackgroundLocationKey, on);
}

void LocationManager::setTraceOn(bool on)
{
    m_traceOn = on;
    AppPlatform::current().defaults().setObject(kTraceKey, on);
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
    const int status = m_system.authorizationStatus();
    if (status == 0 || status == 3)
        m_system.requestWhenInUseAuthorization();
    else
        m_system.startUpdatingLocation();
}

void LocationManager::startSilently()
{
    const int status = m_system.authorizationStatus();
    if (status == 4)
        m_system.startUpdatingLocation();
    else if (status == 3)
        m_system.requestWhenInUseAuthorization();
}

void LocationManager::stop()
{
    m_system.stopUpdatingLocation();
}

void LocationManager::authorizationChanged(int status)
{
    if (status == 1 || status == 2)
        m_system.stopUpdatingLocation();
    else if (status == 3 || status == 4)
        m_system.startUpdatingLocation();
    NotificationManager::defaultCenter().post(kNotificationPermissionLocationUpdated, QVariant::fromValue<QObject*>(this));
}

QVariantMap LocationManager::instrumentTexts(const platform::LocationFix& fix) const
{
    const QVariantMap coordinates = Utils::coordinateStrings(fix);
    const bool hasCourse = fix.course >= 0, hasSpeed = fix.speed >= 0;
    const double knots = hasSpeed ? Utils::mpsToKnots(fix.speed) : 0;
    const double tripMiles = m_trip / 1852;
    // Whole part and first decimal apart: the instruments show the decimal smaller.
    const auto whole = [](double value) { return QString::number(static_cast<long long>(value)); };
    const auto decimal = [](double value) { return QString::number(static_cast<long long>(value * 10) % 10); };
    return {{"latitudeString", coordinates.value("latitude")},
            {"longitudeString", coordinates.value("longitude")},
            {"headingString", hasCourse ? QString("%1°").arg(static_cast<long long>(std::lround(fix.course)) % 360) : "-"},
            {"directionString", hasCourse ? Utils::compassDirectionFromCourseValue(fix.course) : "-"},
            {"speedString", hasSpeed ? whole(knots) : "-"},
            {"speedDecimalString", hasSpeed ? decimal(knots) : "-"},
            {"tripString", whole(tripMiles)},
            {"tripDecimalString", decimal(tripMiles)},
            {"heading", hasCourse ? fix.course : -1.0},
            {"speed", hasSpeed ? knots : -1.0},
            {"trip", tripMiles},
            {"location", QVariantMap{{"latitude", fix.latitude}, {"longitude", fix.longitude}}}};
}

void LocationManager::locationUpdated(const platform::LocationFix& fix)
{
    if (m_current)
        m_trip += Utils::getDistanceFrom(*m_current, fix);
    m_current = fix;
    if (m_traceOn)
        m_trace.push_back(fix);
    NotificationManager::getInstance().notifyListeners(kNotificationLocationUpdated, QVariant::fromValue(fix),
                                                       instrumentTexts(fix));
}

} // namespace app
