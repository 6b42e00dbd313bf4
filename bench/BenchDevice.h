// A headless GL ES context with the engine's device made current as the render system, so the
// loaders a benchmark measures upload as they do on the render thread.
#pragma once
#include "Orvex/ThreadSlots.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "platform/gl/EglContext.h"

#include <memory>

namespace benchgl {

// The engine's device started on the current GL context; false when it cannot start.
inline bool startDevice(std::unique_ptr<Render::OGL20::Device>& device)
{
    device = std::make_unique<Render::OGL20::Device>();
    if (device->initialize() != 1)
        return false;
    device->queryCapabilities();
    return true;
}

// The device and, on it, the engine's renderer, initialised; the caller sets the surface size,
// any shader of its own and the render system.
inline bool startRenderer(std::unique_ptr<Render::OGL20::Device>& device,
                          std::unique_ptr<Render::OGL20::Renderer>& renderer)
{
    if (!startDevice(device))
        return false;
    renderer = std::make_unique<Render::OGL20::Renderer>(device.get());
    renderer->initialize();
    return true;
}

struct BenchDevice {
    platform::gl::EglContext gl;
    std::unique_ptr<Render::OGL20::Device> device;

    // False when there is no GL context or the device cannot start on it.
    bool start()
    {
        if (!gl.create(64, 64))
            return false;
        if (!startDevice(device))
            return false;
        Orvex::setCurrentRenderSystem(device.get(), nullptr);
        return true;
    }
};

} // namespace benchgl
