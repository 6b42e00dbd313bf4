// Base of the camera input layers a map layer switches between (the 2D orthographic camera,
// the 3D and first-person cameras). Each has an input type number set by "configure"; only the
// layer whose number is the map layer's active type is visible, and so gets input and updates.
// The newly active layer takes over the current camera, so switching does not move the map.
#pragma once
#include "Compositing/CommandTable.h"
#include "Compositing/IBaseLayer.h"
#include "Foundation/Vector.h"

#include <cstdint>

namespace Compositing {
class ParameterReader;
}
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
    // The composite's vertical at `point`; (0, 0, 1) without a composite.
    Vec3 upAt(const Vec3& point) const;
    // Between the composite's world and longitude/latitude/height; unchanged without a composite.
    void toLatLon(const Vec3& world, double geo[3]) const;
    Vec3 fromLatLon(const double geo[3]) const;
    // The place a screen-coordinate query asks about: "longitude", "latitude" and optional "height",
    // or else world "x", "y" and optional "z"; false (with the reader's error) when one is missing.
    bool readQueriedPlace(const Json::Value& params, Compositing::ParameterReader& reader, Vec3& world) const;
    // `world` on screen as the answer's "x", "y" (-999 each when off the depth range) and "z".
    static void answerScreenCoordinate(const Platform::Camera& camera, const Vec3& world, Json::Value& answer);
    // Moves `point` from the input projection into the projection named `name` (no change when
    // the name is empty or there is no input projection); false when that one cannot be found or made.
    bool toNamedProjection(const std::string& name, Vec3& point) const;
    // The answer of a screen ray that hit a surface: the point (after `toNamedProjection`), its
    // geographic place (height not below 0), the surface normal and the distance from the eye.
    static Json::Value& answerSurfaceHit(Json::Value& answer, const Vec3& point, const double geo[3],
                                         const Vec3& normal, double distance);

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
