// The panorama viewer, layer type "Pano": shows one panorama at a time around its position,
// replaces it at once or through a transition (camera move plus cross-fade), walks forward to
// the neighbour ahead or jumps to a double-tapped one, shows a placeholder sphere while a
// panorama loads, and reports each loaded panorama ("panoLoaded") and each transition
// ("panoTransitionStart"). It does not own the camera: it sends "setPosition" to the layers of
// its composite, which the panorama input layer answers.
//
// Provider layers derive from it and replace loadPanorama and/or createTileService; the plain
// type reads each panorama from a folder holding a "config.zml" description.
#pragma once
#include "Compositing/IBaseLayer.h"
#include "Foundation/SharedPtr.h"
#include "Pano/PanoTileService.h"

#include <json/value.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Map {
class BaseMapInputLayer;
}
namespace Platform {
class Camera;
}

namespace Pano {

class Pano;
class PanoDepthBuffer;
class PanoNavigation;
class Placeholder;

class PanoLayer : public Compositing::IBaseLayer {
public:
    static constexpr const char* kTypeName = "Pano";
    static Compositing::IBaseLayer* create(int32_t id);

    explicit PanoLayer(int32_t id);
    ~PanoLayer() override;

    bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                     Json::Value& results) override;
    void registerCommands() override;
    void update(Compositing::LayerFrameContext& context) override;
    void render(Compositing::LayerFrameContext& context) override;
    // Loaded tiles join the drawn ones in the panorama's update.
    bool showsLoadsAfterUpdate() const override { return true; }
    void releaseResources() override;
    bool handleInput(const Orvex::InputEvent& event) override;
    bool onAttached() override;
    void onLayerRemoved(Compositing::IBaseLayer* layer) override;
    void setProjection(Orvex::IProjection* projection) override;

    // Shows the panorama at `url` at once, or (animated, with a panorama on show) as the
    // pending one a transition leads to. Yaw and pitch in degrees, -999 when not given.
    virtual void loadPanorama(const std::string& url, double yaw, double pitch, double zoom, const double position[3],
                              bool animate, const std::string& suffix, bool fromJsonSetImage);
    // The tile service of one panorama; the plain type also starts the neighbour query.
    virtual void createTileService(std::shared_ptr<PanoTileService>& service, const std::string& url,
                                   const std::string& suffix, const double position[3]);

    // Commands.
    bool setImage(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool moveForward(const Json::Value& params, Json::Value& answer, Json::Value& results);
    void setMoveForward(bool enable);

    // The state, for tests.
    const std::shared_ptr<Pano>& currentPanorama() const { return m_current; }
    const std::shared_ptr<Pano>& pendingPanorama() const { return m_pending; }
    const PanoServiceDescriptor& imageSource() const { return m_imageSource; }
    uint64_t blendingTime() const { return m_blendingTime; }
    bool isInTransition() const { return m_transition; }
    bool isFarJump() const { return m_farJump; }
    const std::string& currentUrl() const { return m_currentUrl; }
    Map::BaseMapInputLayer* inputLayer() const { return m_inputLayer; }
    const std::shared_ptr<PanoNavigation>& navigation() const { return m_navigation; }

protected:
    // Adds member handlers to a command table under their names.
    template <class Layer>
    static void addCommands(
        Compositing::CommandTable& table, Layer* layer,
        std::initializer_list<std::pair<const char*, bool (Layer::*)(const Json::Value&, Json::Value&, Json::Value&)>>
            commands)
    {
        for (const auto& entry : commands) {
            const auto handler = entry.second;
            table.add(entry.first, [layer, handler](const Json::Value& params, Json::Value& answer,
                                                    Json::Value& results) { return (layer->*handler)(params, answer, results); });
        }
    }

    int32_t compositeId() const;
    // Sends "setPosition" with P to every layer of the composite that knows it.
    void sendCameraCommand(const Json::Value& parameters);
    // "x", "y", "z" of the position, "yaw" above -360 and "pitch" above -90 degrees.
    static Json::Value cameraParameters(const double position[3], double yaw, double pitch);
    // The "height" member of the callbacks: the height when above the default height, else -1.
    Json::Value heightMember(double height) const;
    void toLatLon(const double in[3], double out[3]) const;
    void fromLatLon(const double in[3], double out[3]) const;

    Orvex::IProjection* m_projection = nullptr;
    Map::BaseMapInputLayer* m_inputLayer = nullptr;
    uint64_t m_blendingTime = 0;
    std::string m_navigationPath;
    std::shared_ptr<Pano> m_current;
    std::shared_ptr<Pano> m_pending;
    double m_pendingYaw = -999.0;
    double m_pendingPitch = -999.0;
    double m_pendingPosition[3] = {0.0, 0.0, 0.0};
    bool m_transition = false;
    bool m_farJump = false;
    int64_t m_transitionStart = 0;
    Foundation::SharedPtr<PanoDepthBuffer> m_dummyDepthMap;
    std::shared_ptr<PanoNavigation> m_navigation;
    std::shared_ptr<PanoNavigation> m_pendingNavigation;
    Foundation::SharedPtr<Placeholder> m_placeholder;
    Json::Value m_callback;
    bool m_loadedCallbackOwed = false;
    bool m_fromJsonSetImage = false;
    bool m_moveForward = false;
    std::string m_currentUrl;
    double m_defaultHeight = 2.0;
    bool m_coordinateInLatLong = false;
    PanoServiceDescriptor m_imageSource;
    bool m_centerCamera = true;

private:
    // A panorama of `url` with its tile service; it becomes the last one loaded.
    std::shared_ptr<Pano> makePanorama(const std::string& url, const std::string& suffix, const double position[3],
                                       bool fromJsonSetImage);
    // Starts, runs and ends a transition; true while the pending panorama is being drawn.
    void stepTransition(Compositing::LayerFrameContext& context);
    void startTransition(const Platform::Camera& camera);
    void moveForwardStep(const Platform::Camera& camera);
    // Yaw and pitch (degrees, pitch 0 straight down) of a direction seen from the camera's eye.
    void viewAngles(const Platform::Camera& camera, const double direction[3], double& yaw, double& pitch) const;
    // The distance along a view direction (yaw and pitch in degrees).
    double depthAlong(double yaw, double pitch);
    // The current panorama's position, in Web Mercator metres when positions are geographic.
    void navigationOrigin(double origin[3]) const;
    void loadNeighbour(const std::string& name, const std::string& suffix, const double loadPosition[3], double yaw,
                       double pitch);
    void sendPanoLoaded(const Platform::Camera& camera);
    bool canNavigate();
    // Services and navigations let go of while their loads may still run on the resource
    // manager's threads (their readers hold plain pointers to them) are kept until the
    // composite has no jobs left.
    void keepUntilLoaded(std::shared_ptr<void> object);
    void releaseLoaded();

    Compositing::CommandTable m_ownCommands;
    std::vector<std::shared_ptr<void>> m_loading;
};

} // namespace Pano
