// Base of the camera input layers a map layer switches between (the 2D orthographic camera,
// the 3D and first-person cameras). Each has an input type number set by "configure"; only the
// layer whose number is the map layer's active type is visible, and so gets input and updates.
// The newly active layer takes over the current camera, so switching does not move the map.
#pragma once
#include "Compositing/CommandTable.h"
#include "Compositing/IBaseLayer.h"
#include "Foundation/Vector.h"

#include <cstdint>

namespace Orvex {
class IProjection;
}
namespace Platform {
class Camera;
}

namespace Map {

class BaseMapInputLayer : public Compositing::IBaseLayer {
public:
    using Vec3 = Foundation::Vector3<double>;

    explicit BaseMapInputLayer(int32_t id);
    ~BaseMapInputLayer() override;

    // Looks the name up in the input layers' own table.
    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    // "setPosition", "getPosition", "getScreenCoordinateForPosition", "configure".
    void registerCommands() override;

    // Visible exactly when `type` is this layer's input type (without a visibility change call).
    void setActiveInputType(int32_t type);
    // The newly active layer adopts the view of `camera`.
    virtual void takeOverCamera(const Platform::Camera& camera) = 0;

    // The ground under the camera changed: the next update checks the camera's height again.
    void requestHeightCheck() { m_moved = true; }

    int32_t getInputType() const { return m_inputType; }
    Orvex::IProjection* getInputProjection() const { return m_projection; }

    // Camera up and view direction for yaw and pitch about the vertical `v`; yaw = pitch = 0
    // looks straight down with the up across the vertical towards "north".
    static void orientationFromAngles(const Vec3& v, double yaw, double pitch, Vec3& up, Vec3& direction);
    // The inverse: yaw and pitch (radians) of the view direction `d` about the unit vertical `v`.
    static void anglesFromDirection(const Vec3& d, const Vec3& v, double& yaw, double& pitch);

    bool basePosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getScreenCoordinateForPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

protected:
    template <class Layer>
    void addInputCommand(const std::string& name,
                         bool (Layer::*handler)(const Json::Value&, Json::Value&, Json::Value&))
    {
        Layer* self = static_cast<Layer*>(this);
        m_inputCommands.add(name, [self, handler](const Json::Value& params, Json::Value& answer,
                                                  Json::Value& results) { return (self->*handler)(params, answer, results); });
    }

    Compositing::CommandTable m_inputCommands;
    int32_t m_inputType = 0;
    // Set by the 3D cameras whenever their camera changes; cleared once they handled it.
    bool m_moved = true;
    // Converts longitude/latitude/height to the composite's world; set by each derived layer.
    Orvex::IProjection* m_projection = nullptr;
};

} // namespace Map
