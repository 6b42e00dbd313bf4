// The camera of the 2D map, layer type "OrthoInput": a straight-down orthographic view of the
// composite's world plane, described by a centre, a zoom (world units per pixel) and a
// rotation. Camera commands move it at once, eased, with a zoom "jump" or along a spline path;
// touch gestures pan, zoom and turn it with inertia; every update writes the composite's
// camera and tells the host about moves ("animationStarted", "animationFinished" and, once the
// camera is at rest, "cameraPositionChange"). Levels of detail come from the nearest earlier
// layer that converts them. Everything runs on the API thread, without locks.
#pragma once
#include "Animation/AnimationStatus.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/Vector.h"
#include "Input/PlaneCamera.h"
#include "Map/BaseMapInputLayer.h"

#include <json/value.h>

#include <cstdint>
#include <vector>

namespace Services {
class ILODConvertionService;
}

namespace Map {

class OrthoInputLayer : public BaseMapInputLayer, public Input::PlaneCamera {
public:
    using Point = Foundation::Vector2<double>;
    static constexpr const char* kTypeName = "OrthoInput";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit OrthoInputLayer(int32_t id);
    ~OrthoInputLayer() override;

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void releaseResources() override;
    bool handleInput(const Orvex::InputEvent& event) override;
    bool onAttached() override;
    void onLayerAdded(Compositing::IBaseLayer* layer) override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;
    void setProjection(Orvex::IProjection* projection) override;
    void takeOverCamera(const Platform::Camera& camera) override;

    // Commands.
    bool setPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setAnimation(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setRotation(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getRotation(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPositionForScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getDisplayBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setDisplayBoundingBox(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Camera moves.
    void moveTo(const Point& destination, double zoom, uint64_t timeMs, bool jump);
    void rotateTo(double degrees, uint64_t timeMs) override;

    // Camera output.
    void applyCamera(Platform::Camera& camera);
    void buildCameraCallback();

    // The state, for tests.
    const Point& position() const { return m_pan.value; }
    const double* displayBox() const { return m_displayBox; }
    double doubleTapFactor() const { return m_doubleTapFactor; }
    const Input::DecayInertia<Point>& panInertia() const { return m_pan; }
    const Input::DecayInertia<double>& rotationInertia() const { return m_rotation; }
    const Input::Inertia& zoomInertia() const { return m_zoomAxis; }
    const Input::Inertia& smoothZoomInertia() const { return m_smoothZoomAxis; }
    const Foundation::SharedPtr<Animation::AnimationStatus>& tapStatus() const { return m_doubleTapStatus; }
    Services::ILODConvertionService* lodService() const { return m_lodService; }

private:
    int32_t levelFor(double zoom) const;
    double reducedDegrees() const;
    void findLodService();

    // The camera's own rules within the shared motion.
    int32_t compositeId() const override;
    Point worldPointUnder(double x, double y) const override;
    void sendAction(const char* action) override;
    Point turnedPan(double x, double y) const override;
    Point panGlide(double dt) const override;
    double travelHeading(double dx, double dy) const override;
    double pathHeadingDegrees(double dx, double dy) const override;
    void approach(const Point& start, double zoom) override { moveTo(start, zoom, 500, true); }
    void glideRedraw(int32_t inertiaOwner) override;

    double m_displayBox[4];
    Services::ILODConvertionService* m_lodService = nullptr;
    Compositing::IBaseLayer* m_lodLayer = nullptr;

    Point m_lastSentPosition;
    int32_t m_lastSentLod = -1;
    double m_lastSentRotation = 0.0;
    Json::Value m_cameraCallback;

    Compositing::CommandTable m_orthoCommands;
};

} // namespace Map
