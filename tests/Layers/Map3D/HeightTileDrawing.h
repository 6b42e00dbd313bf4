// What the height-tile drawing tests share: a renderer over the resource fixture's device,
// raw height samples of one value, and a one-pixel red picture to drape.
#pragma once
#include "Orvex/ThreadSlots.h"
#include "RendererFixture.h"
#include "ResourceFixture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace heighttiles {

class RendererOverResources : public rendertest::ResourceFixture {
protected:
    void SetUp() override
    {
        ResourceFixture::SetUp();
        m_renderer = std::make_unique<Render::OGL20::Renderer>(&device());
        m_renderer->initialize();
        m_renderer->setSurfaceSize(kWidth, kHeight);
        Orvex::setCurrentRenderSystem(&device(), m_renderer.get());
    }
    void TearDown() override
    {
        Orvex::setCurrentRenderSystem(&device(), nullptr);
        m_renderer.reset();
        ResourceFixture::TearDown();
    }
    std::unique_ptr<Render::OGL20::Renderer> m_renderer;
};

// Raw float samples ("mTex" container), every one `raw`.
inline std::string flatHeights(int side, float raw)
{
    std::string out = "mTex";
    const uint32_t length = static_cast<uint32_t>(side * side * 4);
    const uint16_t size = static_cast<uint16_t>(side);
    const uint32_t format = 15;
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(reinterpret_cast<const char*>(&size), 2);
    out.append(reinterpret_cast<const char*>(&size), 2);
    out.append(reinterpret_cast<const char*>(&format), 4);
    for (int i = 0; i < side * side; ++i)
        out.append(reinterpret_cast<const char*>(&raw), 4);
    return out;
}

// A one-pixel opaque red PNG.
inline std::string redPng()
{
    Foundation::Bitmap red;
    red.create(1, 1, 2, 0);
    red.pixels[0] = 255;
    red.pixels[3] = 255;
    std::vector<uint8_t> png;
    red.encodePNG(png);
    return std::string(png.begin(), png.end());
}

} // namespace heighttiles
