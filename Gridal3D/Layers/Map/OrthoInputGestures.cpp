// The moving half of the 2D map camera layer: its own rules within the shared gestures and
// glides, the per-frame step, the write-back into the composite's camera and the callback about
// the camera at rest.
#include "Map/OrthoInputLayer.h"

#include "Compositing/Composite.h"
#include "Foundation/Geometry.h"
#include "Orvex/EngineServices.h"
#include "Orvex/InputEvent.h"
#include "Orvex/RedrawRequests.h"
#include "Platform/Camera.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Map {

using Input::PlaneCameraCommands::kPi;

bool OrthoInputLayer::handleInput(const Orvex::InputEvent& event)
{
    if (!isVisible())
        return false;
    return handleGesture(event);
}

OrthoInputLayer::Point OrthoInputLayer::turnedPan(double x, double y) const
{
    const double r = rotation();
    return Point{x * std::cos(r) - y * std::sin(r), x * std::sin(r) + y * std::cos(r)};
}

OrthoInputLayer::Point OrthoInputLayer::panGlide(double dt) const
{
    return Point{dt * zoom() * m_pan.velocity.x, dt * zoom() * m_pan.velocity.y};
}

double OrthoInputLayer::travelHeading(double dx, double dy) const
{
    const double travel[3] = {dx, dy, 0.0};
    double angles[3];
    Foundation::directionToYawPitch(travel, angles);
    return 2.0 * kPi - angles[0];
}

double OrthoInputLayer::pathHeadingDegrees(double dx, double dy) const
{
    return travelHeading(dx, dy) * 180.0 / kPi;
}

void OrthoInputLayer::glideRedraw(int32_t)
{
    // The glide's frames are this composite's: the motions carry no owner of their own, and a
    // request for no particular composite reaches no view on a host that draws each one when asked.
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
}

void OrthoInputLayer::update(Compositing::LayerFrameContext& context)
{
    const int64_t now = Orvex::engineServices().frameTimeMs();
    stepMotions(now);

    if (context.camera)
        applyCamera(*context.camera);

    const int32_t lod = levelFor(zoom());
    const bool changed = position().x != m_lastSentPosition.x || position().y != m_lastSentPosition.y ||
                         lod != m_lastSentLod || rotation() != m_lastSentRotation;
    const bool moving = m_pan.coasting || m_pan.dragging || m_zoomAxis.coasting || m_rotation.coasting ||
                        m_rotation.dragging || m_smoothZoomAxis.coasting || m_smoothZoomAxis.dragging;
    if (changed && !moving && !m_animating && pinchQuietOver(now, false)) {
        buildCameraCallback();
        m_lastSentPosition = position();
        m_lastSentRotation = rotation();
        m_lastSentLod = lod;
        if (Compositing::Composite* composite = getComposite())
            composite->sendCallback(m_cameraCallback);
    }
}

void OrthoInputLayer::applyCamera(Platform::Camera& camera)
{
    const int32_t width = m_viewportWidth;
    const int32_t height = m_viewportHeight;
    // Without a sized view or a positive zoom there is no projection to build: 1 / half size
    // would put infinities into the camera.
    if (width < 1 || height < 1 || !(zoom() > 0.0) || !std::isfinite(zoom()))
        return;

    // Keep the view inside the display box: shift it back across an edge (a glide bounces off
    // it), or fit the box when the view is wider or taller than it.
    Point& p = m_pan.value;
    double hw = width * zoom() / 2.0;
    double hh = height * zoom() / 2.0;
    const double* box = m_displayBox;
    const bool fit = keepInside(p, hw, hh, box);
    if (fit) {
        const double fitted = std::min((box[2] - box[0]) / width, (box[3] - box[1]) / height);
        // A box without width or height would give zoom 0: keep the zoom there is.
        if (fitted > 0.0 && std::isfinite(fitted))
            m_zoomAxis.value = fitted;
        m_pan.velocity = Point{};
        p = Point{(box[0] + box[2]) * 0.5, (box[1] + box[3]) * 0.5};
        hw = width * zoom() / 2.0;
        hh = height * zoom() / 2.0;
    }

    camera.aspect = static_cast<double>(width) / static_cast<double>(height);
    camera.viewportWidth = width;
    camera.viewportHeight = height;
    camera.viewportX = m_viewportX;
    camera.viewportY = m_viewportY;
    camera.horizontalFieldOfView =
        2.0 * std::atan(camera.aspect * std::tan(camera.fieldOfView * kPi / 180.0 / 2.0)) * 180.0 / kPi;

    const double diagonal = std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height);
    const double farPlane = 1.1 * diagonal * zoom();
    camera.flags |= Platform::Camera::orthographic;
    camera.nearPlane = -1.0;
    camera.farPlane = farPlane;
    camera.orthoSize[0] = 2.0 * hw;
    camera.orthoSize[1] = 2.0 * hh;
    Platform::Matrix4 projection;
    projection[0] = 1.0 / hw;
    projection[5] = 1.0 / hh;
    projection[10] = -2.0 / (farPlane + 1.0);
    projection[14] = -(farPlane - 1.0) / (farPlane + 1.0);
    projection[15] = 1.0;
    camera.projectionMatrix = projection;
    camera.eye = Platform::Vector3{p.x, p.y, diagonal * zoom()};
    camera.target = Platform::Vector3{p.x, p.y, 0.0};
    camera.up = Platform::Vector3{std::cos(rotation() + kPi / 2.0), std::sin(rotation() + kPi / 2.0), 0.0};
    Platform::Matrix4::lookAt(camera.viewMatrix, camera.eye, camera.target, camera.up);
    camera.update();
}

void OrthoInputLayer::buildCameraCallback()
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return;
    double box[4];
    Json::Value options = Input::PlaneCameraCommands::cameraOptions(*composite, levelFor(zoom()), zoom(),
                                                                      reducedDegrees(), box);
    m_cameraCallback = Json::Value(Json::objectValue);
    m_cameraCallback["action"] = "cameraPositionChange";
    m_cameraCallback["options"] = options;
}

} // namespace Map
