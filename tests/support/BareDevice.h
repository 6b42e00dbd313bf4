// A device without a GPU: implements only what every device must and refuses every object,
// so tests can exercise the interface's own logic and the engine's wiring without GL.
#pragma once
#include "Render/IDevice.h"

namespace testsupport {

class BareDevice : public Render::IDevice {
public:
    Render::BufferId createVertexBuffer(int32_t, const void*, bool) override { return 0; }
    void updateBuffer(Render::BufferId, int32_t, int32_t, const void*) override {}
    Render::BufferId createIndexBuffer(int32_t, const void*, bool) override { return 0; }
    void destroyBuffer(Render::BufferId) override {}
    int64_t bufferMemory() override { return 0; }
    Render::TextureId createTexture(uint32_t, int32_t, int32_t, Render::PixelFormat, uint32_t) override { return 0; }
    void uploadTexture(Render::TextureId, int32_t, const void*, int32_t = 4) override {}
    void destroyTexture(Render::TextureId) override {}
    int64_t textureMemory() override { return 0; }
    Render::RenderTargetId createRenderTarget(Render::TextureId, Render::TextureId, uint32_t) override { return 0; }
    void resizeRenderTarget(Render::RenderTargetId, int32_t, int32_t) override {}
    void destroyRenderTarget(Render::RenderTargetId) override {}
    void bindRenderTarget(Render::RenderTargetId) override {}
    void clear(uint32_t, const float*, float, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void drawArrays(uint32_t, int32_t, int32_t) override {}
    void drawElements(uint32_t, int32_t, int32_t) override {}
    bool bind(int32_t) override { return true; }
    void unbind() override {}
};

} // namespace testsupport
