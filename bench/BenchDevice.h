// A headless GL ES context with the engine's device made current as the render system, so the
// loaders a benchmark measures upload as they do on the render thread.
#pragma once
#include "Orvex/ThreadSlots.h"
#include "Render/OpenGL2.0/Device.h"
#include "platform/gl/EglContext.h"

#include <memory>

namespace benchgl {

struct BenchDevice {
    platform::gl::EglContext gl;
    std::unique_ptr<Render::OGL20::Device> device;

    // False when there is no GL context or the device cannot start on it.
    bool start()
    {
        if (!gl.create(64, 64))
            return false;
        device = std::make_unique<Render::OGL20::Device>();
        if (device->initialize() != 1)
            return false;
        device->queryCapabilities();
        Orvex::setCurrentRenderSystem(device.get(), nullptr);
        return true;
    }
};

} // namespace benchgl
