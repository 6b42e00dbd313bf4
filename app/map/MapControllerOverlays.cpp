// The map controller's drawings over the map: the course vector ahead of the boat, the scale
// bar and the compass.
#include "map/MapController.h"

#include "AppPlatform.h"
#include "location/LocationManager.h"
#include "map/MapCompass.h"
#include "map/MapScaleView.h"
#include "map/MercatorHelpers.h"
#include "ui/Animation.h"
#include "utils/Utils.h"

#include <QPointer>

#include <cmath>

namespace app {

namespace {

const char* const kPoiTypeSeparator = "PoiTypeSeparator";
constexpr double kEarthRadius = 6378137;
constexpr double kHalfMile = 926;
constexpr double kMile = 1852;
constexpr int kMiles = 10;
constexpr double kMarkTextSize = 15;
// Distortion above which one scale does not fit the view, and below which it does again.
constexpr float kDistortionHide = 0.016f;
constexpr float kDistortionShow = 0.01f;

// The point `metres` ahead along the course, as the marks are placed (single precision where
// the drawing has always been).
Coordinate pointAhead(double latitude, double longitude, float sine, float cosine, float stretch, double metres)
{
    const double ahead = stretch * metres;
    const double dLatitude = (2 * std::atan(std::exp(ahead * cosine / kEarthRadius)) - M_PI / 2) * 180 / M_PI / stretch;
    const double dLongitude = ahead * sine / kEarthRadius * 180 / M_PI;
    return {static_cast<float>(latitude + dLatitude), static_cast<float>(longitude + dLongitude)};
}

platform::LocationFix fixOf(const Coordinate& coordinate)
{
    platform::LocationFix fix;
    fix.latitude = coordinate.latitude;
    fix.longitude = coordinate.longitude;
    return fix;
}

} // namespace

// ---- Course vector

void MapController::lodLevelChanged()
{
    if (const auto location = LocationManager::getInstance().currentLocation())
        createDirectionVector(*location);
}

void MapController::createDirectionVector(const platform::LocationFix& location)
{
    if (!m_mapViewController)
        return;
    const LocationManager& source = LocationManager::getInstance();
    const auto current = source.currentLocation();
    const double speed = current ? current->speed : location.speed;
    // Only ahead of a live position: an old fix's course and speed say nothing of now.
    if (speed > 0 && (source.positionLive() || !current)) {
        createAdvancedDirectionVector(location);
        return;
    }
    m_mapViewController->removeVector(kCourseVectorId);
    m_mapViewController->removePoisOfType(kPoiTypeSeparator);
}

void MapController::createAdvancedDirectionVector(const platform::LocationFix& location)
{
    MapViewController* map = m_mapViewController;
    if (!map)
        return;
    map->removeVector(kCourseVectorId);
    map->removePoisOfType(kPoiTypeSeparator);

    const float course = location.course == -1 ? static_cast<float>(kUnknownCourse) : static_cast<float>(location.course);
    // Texts above and below the marks while the vector runs across the screen, else beside them.
    const int angle = static_cast<int>(std::fabs((360.0f - static_cast<float>(map->mapRotation())) - course));
    const bool across = (angle >= 81 && angle <= 99) || (angle >= 261 && angle <= 279);
    const QStringList alignments = across ? QStringList{"hcenter,top", "hcenter,bottom"}
                                          : QStringList{"right,vcenter", "left,vcenter"};
    const QList<double> sizes{kMarkTextSize, kMarkTextSize};
    const float milesPerMinute = static_cast<float>(location.speed) * 60 / static_cast<float>(kMile);
    const float stretch = 1 / std::cos(static_cast<float>(location.latitude * M_PI / 180));
    const float radians = course * static_cast<float>(M_PI) / 180;
    const float sine = std::sin(radians), cosine = std::cos(radians);
    // Beside a mark the texts keep clear of the pin, which is wider than one blank.
    const QString gap = across ? QString() : QString(" ");
    const auto minutes = [milesPerMinute, gap](double miles) {
        return QString::asprintf("%.0f min", miles / milesPerMinute) + gap + gap;
    };
    const auto ahead = [&](double metres) {
        return pointAhead(location.latitude, location.longitude, sine, cosine, stretch, metres);
    };
    // The marks and their texts stay upright on a turned map (course up): each is turned as far
    // as the map is, which undoes the map's turn on the screen (they are drawn again at every
    // camera change).
    const double upright = std::fmod(map->mapRotation() % 360 + 360.0, 360.0);

    map->addTextPoiToCoordinate(ahead(kHalfMile), kPoiTypeSeparator, "SEPARATOR_z14",
                                {gap + QString::asprintf(" %.1f nm", 0.5), minutes(0.5)}, alignments, sizes, upright);
    map->setPoiVisible("SEPARATOR_z14", kPoiTypeSeparator, map->currentZoomLevel() > 12);
    Coordinate end;
    for (int n = 1; n <= kMiles; ++n) {
        const QString id = QString::asprintf("SEPARATOR_%d", n);
        end = ahead(n * kMile);
        map->addTextPoiToCoordinate(end, kPoiTypeSeparator, id, {gap + QString::asprintf(" %d nm", n), minutes(n)},
                                    alignments, sizes, upright);
        map->setPoiVisible(id, kPoiTypeSeparator, n == kMiles || map->currentZoomLevel() > 10);
    }
    map->addVector(kCourseVectorId, {location, fixOf(end)});
}

// ---- Scale bar

void MapController::mapViewControllerWillChangeZoom(MapViewController*)
{
    m_mapScaleCooldown = kMapScaleTicks;
}

void MapController::mapViewControllerDidFinishDrawRect(MapViewController* mapView)
{
    if (!m_mapScaleView || !mapView)
        return;
    // Measured while a zoom runs and after a move; the bar stays between times.
    if (m_mapScaleCooldown <= 0) {
        m_mapScaleCooldown = -1;
        return;
    }
    const double middle = view()->rect().height() / 2.0;
    const double barWidth = m_mapScaleView->width();
    const Coordinate left = mapView->coordinateForScreenPoint({0, middle});
    const Coordinate right = mapView->coordinateForScreenPoint({barWidth, middle});
    // A camera that does not answer gives nothing to measure; the countdown goes on.
    if (left.isValid() && right.isValid()) {
        const float distortion = mercatorScaleDistortion(left, right);
        if (distortion > kDistortionHide) {
            animateScaleToVisible(false);
            m_mapScaleCooldown = 0;
        } else {
            m_mapScaleView->updateScaleWithDistance(Utils::getDistanceFrom(fixOf(left), fixOf(right)),
                                                    static_cast<float>(barWidth));
        }
        if (distortion < kDistortionShow)
            animateScaleToVisible(true);
    }
    --m_mapScaleCooldown;
}

void MapController::animateScaleToVisible(bool visible)
{
    const double target = visible ? 1 : 0;
    if (!m_mapScaleView || m_mapScaleTargetAlpha == target)
        return;
    m_mapScaleTargetAlpha = target;
    // From the opacity on screen: a fade under way turns where it stands.
    if (m_mapScaleFade)
        ui::cancelAnimation(m_mapScaleFade);
    QPointer<MapController> self(this);
    const auto id = ui::animateAlpha(m_mapScaleView, target, visible ? kScaleShowMs : kScaleHideMs, ui::Curve::Linear,
                                     [self](bool finished) {
                                         if (self && finished)
                                             self->m_mapScaleFade = 0;
                                     });
    m_mapScaleFade = id;
}

// ---- Compass

void MapController::rotateCompassToRotation(double rotation)
{
    // Always shown: north is worth knowing on a north-up map too.
    if (m_mapCompass)
        m_mapCompass->setRotation(rotation);
}

void MapController::didPressCompassButton()
{
    setLocationMode(kModeFree);
    if (m_mapViewController)
        m_mapViewController->setRotation(0, kTrackingMs);
}

} // namespace app
