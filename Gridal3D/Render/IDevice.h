// The engine's abstraction of the graphics device. Only the OpenGL ES 2.0 device
// implements it; everything else talks to the GPU through it.
#pragma once
#include <cstdint>
#include <string>

namespace Render {

class IDevice {
public:
    virtual ~IDevice() = default;

    // 1 when the device is usable; any other value and the caller deletes it.
    virtual int initialize() = 0;
    // Called once right after a successful initialize.
    virtual void queryCapabilities() = 0;
    // The GPU and driver, with the engine revision.
    virtual std::string description() = 0;
    // Lower-left origin; `pixels` receives width x height RGBA bytes.
    virtual bool readPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* pixels) = 0;
    // Drops the current GL bindings so the next draw binds afresh.
    virtual void unbind() = 0;
};

} // namespace Render
