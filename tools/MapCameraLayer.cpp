// The render tool's holder of the 2D map camera.
#include "MapCameraLayer.h"

#include <cmath>
#include <set>
#include <string>

namespace tools {

// Wraps a map camera as a layer, passing it commands, input and frame steps, and converts between
// tile levels and resolutions. The camera exists from onAttached until releaseResources; outside
// that span commands and input answer false and frame steps do nothing.
Compositing::IBaseLayer* MapCameraLayer::create(int32_t id)
{
    return new MapCameraLayer(id);
}

MapCameraLayer::MapCameraLayer(int32_t id) : IBaseLayer(id) {}

MapCameraLayer::~MapCameraLayer()
{
    releaseResources();
}

bool MapCameraLayer::onAttached()
{
    m_camera.reset(new Map2D::Map2DGenericInputLayer(this));
    m_camera->bindComposite();
    return true;
}

void MapCameraLayer::registerCommands()
{
    using Camera = Map2D::Map2DGenericInputLayer;
    using Handler = bool (Camera::*)(const Json::Value&, Json::Value&, Json::Value&);
    const std::pair<const char*, Handler> forwarded[] = {
        {"setPosition", &Camera::setPosition},
        {"getPosition", &Camera::getPosition},
        {"getDisplayBoundingBox", &Camera::getDisplayBoundingBox},
        {"setDisplayBoundingBox", &Camera::setDisplayBoundingBox},
        {"getPositionForScreenCoordinate", &Camera::getPositionForScreenCoordinate},
        {"getScreenCoordinateForPosition", &Camera::getScreenCoordinateForPosition},
        {"setRotation", &Camera::setRotation},
        {"getRotation", &Camera::getRotation},
        {"setAnimation", &Camera::setAnimation},
    };
    for (const auto& entry : forwarded) {
        // Copied so that the stored lambda does not refer to the loop's entry. It looks up
        // m_camera at each call, so a registered command stays callable after the camera is
        // released.
        const Handler handler = entry.second;
        addCommand(entry.first, [this, handler](const Json::Value& params, Json::Value& answer, Json::Value& results) {
            return m_camera ? ((*m_camera).*handler)(params, answer, results) : false;
        });
    }
    addCommand("configure", &MapCameraLayer::configure);
}

bool MapCameraLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> keys;
    return m_camera ? m_camera->configureSub(params, answer, results, keys) : false;
}

void MapCameraLayer::update(Compositing::LayerFrameContext& context)
{
    if (m_camera)
        m_camera->update(context);
}

void MapCameraLayer::render(Compositing::LayerFrameContext& context)
{
    if (m_camera)
        m_camera->update(context);
}

bool MapCameraLayer::handleInput(const Orvex::InputEvent& event)
{
    return m_camera ? m_camera->handleInput(event) : false;
}

void MapCameraLayer::releaseResources()
{
    // Stops the camera's activity while the object still exists; reset then destroys it.
    if (m_camera)
        m_camera->stopAll();
    m_camera.reset();
}

double MapCameraLayer::getResolution(int32_t level)
{
    // Equator length in metres over 256 pixels, halved per level: about 156543 at level 0 and
    // 78272 at level 1.
    return 40075016.6855784 / 256.0 / std::pow(2.0, level);
}

// The finest level whose resolution is not below the size.
int32_t MapCameraLayer::getLevelForResolution(double resolution)
{
    // Stops at the first level finer than asked and steps back one. For 1000, level 7 gives about
    // 1223 and level 8 about 611, so the answer is 7. Sizes coarser than level 0 give 0; very fine
    // ones give 20.
    for (int32_t level = 0; level <= 20; ++level) {
        if (getResolution(level) < resolution)
            return level == 0 ? 0 : level - 1;
    }
    return 20;
}

} // namespace tools
