// A recording device, renderer and callback executor, and a once-per-process engine start with
// them, for tests of the engine core that need no GL.
#pragma once
#include "Orvex/ICallbackExecutor.h"
#include "support/BareDevice.h"
#include "Render/IRenderer.h"
#include "Render/IShader.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class RecordingDevice : public BareDevice {
public:
    int initialize() override { return 1; }
    void queryCapabilities() override {}
    std::string description() override { return "recording device"; }
    bool readPixels(int32_t, int32_t, int32_t, int32_t, uint32_t*) override { return false; }
    // Textures are made (as names only), so what the engine loads becomes active as on a GPU.
    Render::TextureId createTexture(uint32_t, int32_t, int32_t, Render::PixelFormat, uint32_t) override
    {
        return ++m_lastTexture;
    }

private:
    std::atomic<Render::TextureId> m_lastTexture{0};
};

// Records every call by name (with its main arguments) in call order.
class RecordingRenderer : public Render::IRenderer {
public:
    void setContextFlag(uint8_t flag) override { m_flag = flag; }
    uint8_t contextFlag() const override { return m_flag; }
    void initialize() override { record("initialize"); }
    void unbindRenderTarget() override {}
    void resetMaterial() override {}
    void setSurfaceSize(int32_t width, int32_t height) override;
    void setFrameParameters(uint32_t clearFlags, const float* clearColour, float clearDepth, int32_t x, int32_t y,
                            int32_t width, int32_t height) override;
    void setView(const Platform::Camera&, const Compositing::RenderOptions&) override { record("setView"); }
    void renderFrame(const Platform::Camera&, Render::RenderList& list) override;
    void endFrame() override { record("endFrame"); }
    void pushState() override { record("pushState"); }
    int popState() override
    {
        record("popState");
        return 0;
    }
    bool requestPick(int32_t compositeId, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t type, bool,
                     bool) override;
    bool hasDepthReadBack() override { return false; }
    bool requestDepth(int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool requestGeometryPick(int32_t, const std::vector<float>&, const std::vector<int32_t>&, int32_t, bool) override
    {
        return false;
    }
    void readPickColours(int32_t, int32_t, std::vector<Foundation::Vector4<float>>& colours) override { colours.clear(); }
    bool pickResult(int32_t, int32_t, std::vector<Render::PickHit>&, bool& pending, bool&) override
    {
        pending = false;
        return false;
    }
    bool depthResult(int32_t, int32_t&, int32_t&, std::vector<Render::DepthHit>&) override { return false; }
    ShaderList& shaders() override { return m_shaders; }
    int32_t shaderForMaterial(Render::MeshPart&, uint32_t, const Platform::Camera&) override { return -1; }
    int32_t shaderForKind(Render::Renderable&, uint32_t, const Platform::Camera&) override { return -1; }
    int32_t surfaceWidth() override { return 0; }
    int32_t surfaceHeight() override { return 0; }

    std::vector<std::string> takeCalls();

private:
    void record(const std::string& call);

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    ShaderList m_shaders;
    uint8_t m_flag = 0xff;
};

// Records callbacks, render requests and flushes, in order.
class RecordingExecutor : public Orvex::ICallbackExecutor {
public:
    void callback(int compositeId, const std::string& json) override;
    void flushCallbacks() override;
    void requestRender(int compositeId) override;
    bool loadData(Orvex::DataRequest&) override { return false; }
    void releaseData(Orvex::DataRequest&) override {}

    // Everything seen since the last take, as "callback <id> <text>", "render <id>" or "flush".
    std::vector<std::string> take();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Installs the recording render system, then starts the engine once in this process with the
// shared executor; later calls only return it.
RecordingExecutor& startEngine();
// Makes the recording device and renderer the render system's factory.
void installRecordingRenderSystem();
RecordingRenderer* renderer();

} // namespace testsupport
