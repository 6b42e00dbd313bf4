// The moving half of the 2D map camera: its own rules within the shared gestures and glides,
// the per-frame camera step and the callback that tells the host when the camera has come to
// rest somewhere new.
#include "Map2D/Map2DGenericInputLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/LayerFrameContext.h"
#include "Map2D/Map2DLayer.h"
#include "Orvex/EngineServices.h"
#include "Orvex/InputEvent.h"

#include <algorithm>
#include <cmath>

namespace Map2D {

using Input::PlaneCameraCommands::kPi;

bool Map2DGenericInputLayer::handleInput(const Orvex::InputEvent& event)
{
    return handleGesture(event);
}

Map2DGenericInputLayer::Point Map2DGenericInputLayer::turnedPan(double x, double y) const
{
    const double r = rotation();
    return Point{x * std::cos(r) + y * std::cos(r + kPi / 2.0), x * std::sin(r) + y * std::sin(r + kPi / 2.0)};
}

Map2DGenericInputLayer::Point Map2DGenericInputLayer::panGlide(double dt) const
{
    return Point{m_pan.velocity.x * zoom() * dt, m_pan.velocity.y * zoom() * dt};
}

void Map2DGenericInputLayer::onMoveEnded()
{
    // The first frames of the move used the reset of the level choice up at the old zoom; the
    // target zoom lies just inside the level asked for, within the dead zone of the one below.
    if (m_levelAfreshAtEnd) {
        m_levelAfreshAtEnd = false;
        if (auto* map = dynamic_cast<Map2DLayer*>(m_owner))
            map->resetLevelChoice();
    }
}

double Map2DGenericInputLayer::travelHeading(double dx, double dy) const
{
    return std::atan2(dy, dx) + 3.0 * kPi / 2.0;
}

double Map2DGenericInputLayer::pathHeadingDegrees(double dx, double dy) const
{
    const double theta = (dx == 0.0 && dy == 0.0) ? 180.0 : std::atan2(dy, dx) * 180.0 / kPi;
    return theta - 90.0;
}

void Map2DGenericInputLayer::update(Compositing::LayerFrameContext& context)
{
    const int64_t now = Orvex::engineServices().frameTimeMs();
    stepMotions(now);

    if (context.camera)
        applyToCamera(*context.camera);

    const int32_t level = currentLod();
    const bool changed = (m_callbackFlags & 1u) != 0 ? level != m_lastReportedLevel
                                                     : std::fabs(m_lastReportedZoom - zoom()) >= 1.1920928955078125e-07;
    const bool moving = m_rotation.coasting || m_rotation.dragging || m_zoomAxis.coasting ||
                        m_smoothZoomAxis.coasting || m_pan.coasting || m_pan.dragging;
    if (moving || m_animating)
        requestRedraw();
    const bool moved = centre().x != m_lastReportedCentre.x || centre().y != m_lastReportedCentre.y ||
                       rotation() != m_lastReportedRotation || changed;
    if (!moving && moved && !m_smoothZoomAxis.dragging && !m_animating && pinchQuietOver(now, true)) {
        fillCameraMessage();
        m_lastReportedCentre = centre();
        m_lastReportedRotation = rotation();
        m_lastReportedLevel = level;
        m_lastReportedZoom = zoom();
        if (Compositing::Composite* c = composite())
            c->sendCallback(m_cameraMessage);
    }
}

} // namespace Map2D
