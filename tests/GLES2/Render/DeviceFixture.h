// A fresh OpenGL ES 2.0 device per test on the shared pbuffer context, with a few
// helpers to draw a quad and look at GL state.
#pragma once
#include "Render/OpenGL2.0/Device.h"
#include "support/GlFixture.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace rendertest {

// Position-only vertex shader and a flat uniform colour, in prelude mode.
extern const char* const kFlatVertex;
extern const char* const kFlatFragment;

class DeviceFixture : public testsupport::GlFixture {
public:
    void SetUp() override;
    void TearDown() override;

    Render::OGL20::Device& device() { return *m_device; }

    // A full-window quad: vertex buffer of four (x, y) floats, a layout with the one
    // attribute "position" in stream 0, written into the device's draw state.
    Render::BufferId setUpQuad();
    // Flat-colour program made current with its colour set.
    Render::ProgramId useFlatProgram(const std::array<float, 4>& color);
    void clearTo(const std::array<float, 4>& color);
    static int32_t glInteger(uint32_t name);
    // The texture parameter of a native texture name bound to GL_TEXTURE_2D.
    static int32_t textureParameter(uint32_t target, uint32_t name, uint32_t parameter);
    // RGBA of pixel (x, y) of one image of a texture, read through a framebuffer of our own.
    static std::array<uint8_t, 4> texturePixel(uint32_t imageTarget, uint32_t name, int x, int y);

private:
    std::unique_ptr<Render::OGL20::Device> m_device;
};

} // namespace rendertest
