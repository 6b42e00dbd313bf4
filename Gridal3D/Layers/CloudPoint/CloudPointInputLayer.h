// The layer type "CloudPointInput": a first-person camera flying over a point cloud. Every frame
// it builds the camera from a position, a heading and a pitch and aims it where the view meets
// the cloud (through the height sampler of the point-cloud layer) or the ground plane z = 0.
// Pan moves over the ground, pinch along the view, tilt turns; a quick pan or pinch glides on.
// World coordinates are spherical web Mercator metres with z up.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Foundation/Vector.h"
#include "Input/Momentum.h"

#include <cstdint>

namespace Services {
class IHeightSamplingService;
}

namespace CloudPoint {

class CloudPointInputLayer : public Compositing::IBaseLayer {
public:
    using Vec3 = Foundation::Vector3<double>;
    static constexpr const char* kTypeName = "CloudPointInput";

    static Compositing::IBaseLayer* create(int32_t id);

    explicit CloudPointInputLayer(int32_t id);

    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    bool handleInput(const Orvex::InputEvent& event) override;
    bool onAttached() override;
    void onLayerAdded(Compositing::IBaseLayer* layer) override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;

    // Moves the position outright; any glide stops.
    void moveBy(const Vec3& movement);

    // Read by the tests.
    const Input::Momentum& momentum() const { return m_momentum; }
    double heading() const { return m_heading; }
    double pitch() const { return m_pitch; }
    const Vec3& forward() const { return m_forward; }
    const Vec3& target() const { return m_target; }
    Compositing::IBaseLayer* heightSamplerLayer() const { return m_sampler; }

private:
    bool setPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPosition(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // The last attached layer, other than `leaving`, that offers height sampling.
    Compositing::IBaseLayer* lastSampler(const Compositing::IBaseLayer* leaving) const;
    void updateAxes();
    Vec3 aim() const;

    Input::Momentum m_momentum;
    double m_heading = 0.0;
    double m_pitch = 0.0;
    double m_pitchMin = 10.0;
    double m_pitchMax = 90.0;
    double m_pinchReference = 174.0;
    double m_pinchMinimum = 5.0;
    Vec3 m_right{0.0, -1.0, 0.0};
    Vec3 m_ahead{1.0, 0.0, 0.0};
    Vec3 m_forward{1.0, 0.0, 0.0};
    Vec3 m_target;
    Vec3 m_groundNormal{0.0, 0.0, 1.0};
    double m_groundOffset = 0.0;
    Compositing::IBaseLayer* m_sampler = nullptr;
    int64_t m_lastUpdate = 0;
};

} // namespace CloudPoint
