// A GL test with the real OpenGL ES 2.0 device and renderer on the shared context, current for
// the test's thread. Header-only: the renderer sits above this support library's floor.
#pragma once
#include "Orvex/ThreadSlots.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "support/GlFixture.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

class RendererFixture : public GlFixture {
protected:
    // Callers wrap this in ASSERT_NO_FATAL_FAILURE: a device that fails to start ends the set-up.
    void SetUp() override
    {
        GlFixture::SetUp();
        StdoutCapture quiet;
        m_device = std::make_unique<Render::OGL20::Device>();
        ASSERT_EQ(1, m_device->initialize());
        m_device->queryCapabilities();
        m_renderer = std::make_unique<Render::OGL20::Renderer>(m_device.get());
        m_renderer->initialize();
        m_renderer->setSurfaceSize(kWidth, kHeight);
        Orvex::setCurrentRenderSystem(m_device.get(), m_renderer.get());
    }
    // Drops the renderer and puts back the GL state the next test starts from.
    void releaseRenderer()
    {
        Orvex::setCurrentRenderSystem(nullptr, nullptr);
        m_renderer.reset();
        m_device.reset();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glUseProgram(0);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glViewport(0, 0, kWidth, kHeight);
    }

    std::unique_ptr<Render::OGL20::Device> m_device;
    std::unique_ptr<Render::OGL20::Renderer> m_renderer;
};

} // namespace testsupport
