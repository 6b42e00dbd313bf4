// The long press on the map view: the ring under the finger, the pressed point announced on
// the bus, and on phones the pin and the move of the map that keeps the point clear of the
// panels.
#include "map/MapViewController.h"

#include "AppPlatform.h"
#include "foundation/NotificationManager.h"
#include "map/MapLongPressCircle.h"

#include <optional>

namespace app {

namespace {

constexpr int kCircleSide = 90;
// The phone's panel covers this much of the bottom of the map; a point pressed under it is
// lifted to this much above it.
constexpr double kPanelHeight = 200;
constexpr double kAbovePanel = 60;
constexpr int kLiftMs = 1000;

} // namespace

MapLongPressCircle* MapViewController::longPressCircle() const
{
    return static_cast<MapLongPressCircle*>(m_longPressCircle.data());
}

void MapViewController::removeLongPressCircle()
{
    delete m_longPressCircle;
    m_longPressCircle = nullptr;
}

void MapViewController::longHold(ui::GestureRecognizer& gesture)
{
    if (m_mapMode != 0)
        return;
    if (m_responder)
        m_responder->setLocationMode(1);
    const QPointF windowPoint = getWindowLocationFromGesture(&gesture);
    const QPointF viewPoint = gesture.locationInView();
    switch (gesture.state()) {
    case ui::GestureState::Began: {
        removeLongPressCircle();
        auto* circle = new MapLongPressCircle(QRect(0, 0, kCircleSide, kCircleSide), this);
        circle->move((viewPoint - QPointF(kCircleSide / 2.0, kCircleSide / 2.0)).toPoint());
        circle->show();
        circle->raise();
        m_longPressCircle = circle;
        break;
    }
    case ui::GestureState::Changed:
        if (m_longPressCircle)
            m_longPressCircle->move((viewPoint - QPointF(kCircleSide / 2.0, kCircleSide / 2.0)).toPoint());
        break;
    case ui::GestureState::Ended: {
        const Location location = getPositionForScreenCoordinate(windowPoint);
        // No ground under the finger: there is no point to announce (one at 0, 0 would be made up).
        if (location) {
            NotificationManager::getInstance().notifyListeners(
                kNotificationLongHold, QVariant::fromValue(static_cast<QObject*>(this)),
                QVariantMap{{"screenPoint", viewPoint},
                            {"location", QVariant::fromValue(*location)},
                            {"view", QVariant::fromValue(static_cast<QObject*>(this))}});
            if (AppPlatform::current().device().isPhone()) {
                addPoiToCoordinate({location->latitude, location->longitude}, "PoiTypeNormal", "Longhold");
                // The engine's screen measures up from the bottom. A point near the bottom is
                // lifted above the panel there; one under the phone root's long-press panel,
                // which covers the top, is brought down into the middle of what it leaves.
                const double fromBottom = height() - viewPoint.y();
                std::optional<double> centreUp;
                if (fromBottom < kPanelHeight)
                    centreUp = height() / 2.0 - (kPanelHeight - fromBottom) - kAbovePanel;
                else if (viewPoint.y() < kPanelHeight)
                    centreUp = height() / 2.0 + (kPanelHeight + (height() - kPanelHeight) / 2.0 - viewPoint.y());
                if (centreUp) {
                    const double s = contentScaleFactor();
                    const QPointF centre(width() / 2.0 * s, *centreUp * s);
                    if (const Location target = getPositionForScreenCoordinate(centre))
                        setPosition(target->latitude, target->longitude, 0, -1, kLiftMs, false); // the user's zoom kept
                }
            }
        }
        removeLongPressCircle();
        break;
    }
    case ui::GestureState::Cancelled:
        removeLongPressCircle();
        break;
    default:
        break;
    }
}

void MapViewController::longHoldNotification(const platform::Notification& notification)
{
    if (notification.object.value<QObject*>() != this)
        removePoisOfType("PoiTypeNormal");
}

} // namespace app
