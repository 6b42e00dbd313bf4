// One drawing surface of the engine (one map view of the host): its ordered layers, camera,
// render options, JSON command table, input dispatch, callbacks and per-frame update and render.
#pragma once
#include "Animation/AnimationStatus.h"
#include "Compositing/CommandTable.h"
#include "Compositing/HeightSamplingRegistry.h"
#include "Render/RenderOptions.h"
#include "Platform/Camera.h"
#include "Platform/Matrix4.h"
#include "Foundation/SharedPtr.h"
#include "Render/RenderList.h"

#include <json/forwards.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Orvex {
class IProjection;
struct InputEvent;
} // namespace Orvex

namespace Render {
struct DepthHit;
}

namespace Compositing {

class FrameDamage;
class IBaseLayer;

// The direction towards the sun at a moment (milliseconds since 1970) in an earth-fixed frame:
// x towards longitude 0 on the equator, y towards 90 degrees east, z north; w is 0.
Foundation::Vector4<float> computeSunDirection(int64_t timeMs);
// The same direction in the east, north, up frame at a place (degrees). A place that is none
// (not finite, or a latitude past a pole) leaves `out` as it is and answers false.
bool sunDirectionAt(int64_t timeMs, double longitude, double latitude, Foundation::Vector4<float>& out);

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
    // The world's width in x where the map goes on across the 180 degree meridian (a flat web
    // Mercator scene), else 0: what lies there is drawn in the repeat nearest the view.
    double wrapWidth() const;
    // Safe on any thread (height samplers ask on theirs).
    void getUpVector(const double position[3], double out[3]) const;
    // World point to longitude, latitude, height and back; unchanged without a projection.
    void convertToLatLon(const double in[3], double out[3]) const;
    // After a frame drawn for a synchronous depth pick: its result (the newest) into the out
    // parameters; the asynchronous picks answered in the same frame go out as their callbacks.
    // False when the renderer answered nothing.
    bool takeSynchronousDepthResult(int32_t& x, int32_t& y, std::vector<Render::DepthHit>& hits);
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

    // Partial frames. The host says, before a frame, that its target still holds this
    // composite's last frame; the frame is then drawn only where it differs from that one.
    // Applies to the next render only. Until a host first says so, frames are drawn whole.
    void setFrameKept(bool kept);
    enum FrameChange : int32_t { FrameUnchanged = 0, FramePartial = 1, FrameWhole = 2 };
    // What the last render changed: nothing, the rectangles `rects` (x, y from the viewport's
    // top left, width, height, in pixels, four numbers each) or the whole viewport.
    FrameChange lastFrameChange(std::vector<int32_t>& rects) const;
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
    bool isStereoscopic() const { return m_stereoscopic; }
    int64_t getFrameDelta() const { return m_frameDelta; }
    // Updates left before the camera counts as still (3 after every change).
    int32_t getStillCounter() const { return m_stillCounter; }
    bool isActiveIo() const { return m_activeIo; }
    Render::RenderList& getRenderList() { return m_renderList; }
    uint32_t getPendingRequests() const { return m_pendingRequests; }
    void addPendingRequest(uint32_t bits) { m_pendingRequests |= bits; }
    void setSelectionPoint(double x, double y);
    void setColourProbePoint(double x, double y);
    // The screenshot region as requested: x, y, width, height (-1 meaning the default).
    const int32_t* getScreenshotRect() const { return m_screenshotRect; }
    bool getAllowMultipleSelection() const { return m_allowMultipleSelection; }
    void setAllowMultipleSelection(bool allow) { m_allowMultipleSelection = allow; }
    // Headset projections (16 floats as given) and the eye drawn in the next frames.
    void setOculusProjection(int32_t eye, const float matrix[16]);
    const float* getOculusProjection(int32_t eye) const { return m_oculusProjection[eye == 1 ? 1 : 0]; }
    void setRenderInOculus(bool on) { m_renderInOculus = on; }
    bool isRenderInOculus() const { return m_renderInOculus; }
    void setOculusRenderEye(int32_t eye) { m_oculusRenderEye = eye; }
    int32_t getOculusRenderEye() const { return m_oculusRenderEye; }
    void setHololensProjection(int32_t eye, const float matrix[16]);
    const float* getHololensProjection(int32_t eye) const { return m_hololensProjection[eye == 1 ? 1 : 0]; }
    void setRenderInHololens(bool on) { m_renderInHololens = on; }
    bool isRenderInHololens() const { return m_renderInHololens; }
    void setHololensRenderEye(int32_t eye) { m_hololensRenderEye = eye; }
    int32_t getHololensRenderEye() const { return m_hololensRenderEye; }
    HeightSamplingRegistry& getHeightSamplingRegistry() { return m_heightSampling; }
    // The handle under which the composite's own camera and render-option animations run.
    const Foundation::SharedPtr<Animation::AnimationStatus>& getAnimationStatus() const { return m_animationStatus; }

    // Layer and composite-state commands.
    bool executeOnLayer(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setLayerVisible(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool pause(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool resume(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool createLayer(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setClearColor(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setVisibleCommand(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setAllowMultipleSelectionCommand(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool destroyAllLayer(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool destroyLayer(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool configure(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getRegisteredLayers(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool haveLayer(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setLayerPriority(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setEnv(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setLayerUpdateRate(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Render-option commands.
    bool setRenderOption(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool toggleRenderOption(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getRenderOption(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Camera, projection and conversion commands.
    bool defineProjection(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setProjection(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getCameraMatrices(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setCameraViewMatrix(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setCameraProjectionMatrix(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setCameraPerspective(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setCameraLookAt(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setOculusProjectionCommand(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setOculusRenderEyeCommand(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setHololensProjectionCommand(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setHololensRenderEyeCommand(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool setCameraStereoTransformation(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getXYZFromLatLon(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getLatLonFromXYZ(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getCameraUnproject(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPositionForScreenCoordinate(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool convertPointFromLatLon(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool convertPointToLatLon(const Json::Value& params, Json::Value& answer, Json::Value& results);

    // Pixel, cache, telemetry and diagnostics commands.
    bool getColorAt(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getScreenshot(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool clearPermanentCache(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getPermanentCacheSize(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool startTelemetry(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool stopTelemetry(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool getResourceQueueLength(const Json::Value& params, Json::Value& answer, Json::Value& results);
    bool testShaders(const Json::Value& params, Json::Value& answer, Json::Value& results);

private:
    void registerCommands();
    void registerLayerCommands();
    void registerRenderOptionCommands();
    void registerCameraCommands();
    void registerDiagnosticsCommands();
    // The shared body of setRenderOption and toggleRenderOption.
    bool writeRenderOptions(const Json::Value& params, Json::Value& answer, bool toggle);
    void stepResources();
    uint64_t resourceActivations() const;
    void updateActiveIo();
    void applyHeadsetProjection();
    void performSelection();
    // What this frame must draw, given what the layers reported; fills `clip` for a partial one.
    FrameChange planFrame(const FrameDamage& damage, bool pendingRequests);
    void rememberFrame(bool drawn);
    void performScreenShot();
    void sendColourAnswer();
    void processDepthQuery();
    void sendDepthCallback(int32_t x, int32_t y, const std::vector<Render::DepthHit>& hits);
    // A renderer depth result as the "depthClicked" record; "hits" is null without hits.
    void depthClicked(int32_t x, int32_t y, const std::vector<Render::DepthHit>& hits, Json::Value& out) const;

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
    // Guards the render options' geocentric flag between its writer and other threads' readers.
    mutable std::mutex m_geocentricLock;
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
    HeightSamplingRegistry m_heightSampling;
    Foundation::SharedPtr<Animation::AnimationStatus> m_animationStatus;

    // Partial frames: whether the host asked for them at all and for the next frame, and what
    // the previous frame was drawn with (valid while m_lastFrameValid).
    bool m_trackDamage = false;
    bool m_frameKept = false;
    bool m_lastFrameValid = false;
    bool m_lastFramePlain = false;
    Platform::Matrix4 m_lastView;
    Platform::Matrix4 m_lastProjection;
    int32_t m_lastViewport[4] = {0, 0, 0, 0};
    float m_lastClearColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool m_lastClear = false;
    uint64_t m_lastOptions = 0;
    uint64_t m_lastLayers = 0;
    FrameChange m_frameChange = FrameWhole;
    std::vector<int32_t> m_changeRects;
};

} // namespace Compositing
