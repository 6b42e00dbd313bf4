// One drawing surface of the engine (one map view of the host): its ordered layers, camera,
// render options, JSON command table, input dispatch, callbacks and per-frame update and render.
#pragma once
#include "Compositing/CommandTable.h"
#include "Compositing/RenderOptions.h"
#include "Platform/Camera.h"
#include "Platform/Matrix4.h"
#include "Render/RenderList.h"

#include <json/forwards.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Orvex {
class IProjection;
struct InputEvent;
} // namespace Orvex

namespace Compositing {

class IBaseLayer;

// The direction towards the sun at a moment (milliseconds since 1970) in an earth-fixed frame:
// x towards longitude 0 on the equator, y towards 90 degrees east, z north; w is 0.
Foundation::Vector4<float> computeSunDirection(int64_t timeMs);

class Composite {
public:
    // Pending-request bits, served by the next render of a visible, sized composite.
    enum Request : uint32_t { ColourProbe = 1u, SelectionRequest = 2u, ScreenshotRequest = 4u };

    // Mode 1 registers the composite's commands.
    Composite(int32_t id, int32_t mode);
    virtual ~Composite();
    Composite(const Composite&) = delete;
    Composite& operator=(const Composite&) = delete;

    virtual bool callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                             Json::Value& results);
    virtual bool execute(const Json::Value& query, Json::Value& results);

    // A name already present keeps its first handler.
    void addCommand(const std::string& name, CommandHandler handler) { m_commands.add(name, std::move(handler)); }
    template <class Owner>
    void addCommand(const std::string& name, Owner* owner,
                    bool (Owner::*handler)(const Json::Value&, Json::Value&, Json::Value&))
    {
        m_commands.add(name, [owner, handler](const Json::Value& params, Json::Value& answer, Json::Value& results) {
            return (owner->*handler)(params, answer, results);
        });
    }
    const CommandTable& commands() const { return m_commands; }

    int32_t getId() const { return m_id; }
    void requestRedraw();
    void beginFrame();

    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height);
    bool isInsideViewport(double x, double y) const;
    int32_t getViewportX() const { return m_viewportX; }
    int32_t getViewportY() const { return m_viewportY; }
    int32_t getViewportWidth() const { return m_viewportWidth; }
    int32_t getViewportHeight() const { return m_viewportHeight; }

    // Makes the projection (not owned; may be null) the composite's and tells every layer.
    void applyProjection(Orvex::IProjection* projection);
    Orvex::IProjection* getProjection() const { return m_projection; }
    bool isGeocentric() const { return m_renderOptions.geocentric; }
    void getUpVector(const double position[3], double out[3]) const;
    // World point to longitude, latitude, height and back; unchanged without a projection.
    void convertToLatLon(const double in[3], double out[3]) const;
    void convertFromLatLon(const double in[3], double out[3]) const;
    // Points between the composite's projection and another, in place.
    void convertToProjection(Orvex::IProjection* other, double* points, bool withHeight, int count) const;
    void convertFromProjection(Orvex::IProjection* other, double* points, bool withHeight, int count) const;
    // Window point (x, y, depth 0..1) to world; with intersect 1 the ray is cut with the ground
    // (the plane z = 0, or the WGS 84 ellipsoid when geocentric).
    bool unproject(const double point[3], double world[3], double direction[3], int intersect) const;

    // Offers an event to the layers from the top down (-1), or to the top-most layer with an id.
    bool handleInput(const Orvex::InputEvent& event, int32_t layerId);

    void sendCallback(const Json::Value& value);
    void sendCallbackText(const std::string& text);

    IBaseLayer* findLayer(const Json::Value& params, const std::string& key) const;
    void destroyAllLayers();
    // The layers sorted by priority (update, render and input walk it) and every layer in
    // creation order (which owns them); layer commands keep both holding the same layers.
    std::vector<IBaseLayer*>& getLayers() { return m_layers; }
    std::vector<IBaseLayer*>& getAttachedLayers() { return m_attachments; }
    void setResortNeeded() { m_resort = true; }

    void update();
    void render();
    // Teardown before deletion: cancels the composite's jobs, destroys the layers, stops animations.
    void shutdown();

    Platform::Camera& getCamera() { return m_camera; }
    RenderOptions& getRenderOptions() { return m_renderOptions; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    void setClear(bool clear) { m_clear = clear; }
    void setAlwaysClear(bool alwaysClear) { m_alwaysClear = alwaysClear; }
    void setClearColour(float r, float g, float b, float a);
    void setStereoscopic(bool stereoscopic) { m_stereoscopic = stereoscopic; }
    int64_t getFrameDelta() const { return m_frameDelta; }
    // Updates left before the camera counts as still (3 after every change).
    int32_t getStillCounter() const { return m_stillCounter; }
    bool isActiveIo() const { return m_activeIo; }
    Render::RenderList& getRenderList() { return m_renderList; }
    uint32_t getPendingRequests() const { return m_pendingRequests; }
    void addPendingRequest(uint32_t bits) { m_pendingRequests |= bits; }
    void setSelectionPoint(double x, double y);
    void setColourProbePoint(double x, double y);
    bool getAllowMultipleSelection() const { return m_allowMultipleSelection; }
    void setAllowMultipleSelection(bool allow) { m_allowMultipleSelection = allow; }
    // Headset projections (16 floats as given) and the eye drawn in the next frames.
    void setOculusProjection(int32_t eye, const float matrix[16]);
    void setRenderInOculus(bool on) { m_renderInOculus = on; }
    void setOculusRenderEye(int32_t eye) { m_oculusRenderEye = eye; }
    void setHololensProjection(int32_t eye, const float matrix[16]);
    void setRenderInHololens(bool on) { m_renderInHololens = on; }
    void setHololensRenderEye(int32_t eye) { m_hololensRenderEye = eye; }

private:
    void registerCommands();
    void stepResources();
    void updateActiveIo();
    void applyHeadsetProjection();
    void performSelection();
    void performScreenshot();
    void sendColourAnswer();
    void processDepthQuery();

    CommandTable m_commands;
    bool m_stereoscopic = false;
    bool m_activeIo = false;
    int32_t m_viewportWidth = 0;
    int32_t m_viewportHeight = 0;
    int32_t m_viewportX = 0;
    int32_t m_viewportY = 0;
    Platform::Camera m_camera;
    Platform::Matrix4 m_previousViewProjection;
    int32_t m_stillCounter = 0;
    std::vector<IBaseLayer*> m_layers;
    RenderOptions m_renderOptions;
    std::vector<IBaseLayer*> m_attachments;
    bool m_resort = false;
    int32_t m_id;
    bool m_visible = false;
    bool m_clear = true;
    bool m_allowMultipleSelection = false;
    bool m_alwaysClear = true;
    bool m_redrawRequested = false;
    int64_t m_lastUpdateTime;
    int64_t m_frameDelta = 0;
    Render::RenderList m_renderList;
    float m_clearColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    double m_colourProbePoint[2] = {0.0, 0.0};
    int32_t m_screenshotRect[4] = {0, 0, 0, 0};
    uint32_t m_pendingRequests = 0;
    double m_selectionPoint[2] = {0.0, 0.0};
    Orvex::IProjection* m_projection = nullptr;
    float m_oculusProjection[2][16] = {};
    bool m_renderInOculus = false;
    int32_t m_oculusRenderEye = 0;
    float m_hololensProjection[2][16] = {};
    bool m_renderInHololens = false;
    int32_t m_hololensRenderEye = 0;
};

} // namespace Compositing
