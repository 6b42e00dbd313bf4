// Set-up of the renderer tests.
#include "RendererFixture.h"

#include "Orvex/RenderContext.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>

namespace rendertest {

// Gives each test a fresh renderer on the fixture's device and registers the two as the current
// render system. Two device settings are static and outlive the test, so they are saved before
// anything changes them and put back in TearDown. Teardown runs in the reverse order of set-up,
// with the base fixture last.
void RendererFixture::SetUp()
{
    DeviceFixture::SetUp();
    m_depthTextures = Render::IDevice::supportsDepthTextures;
    m_saveRestore = Render::IDevice::saveRestoreRenderState;
    Render::IDevice::saveRestoreRenderState = false;
    m_renderer = std::make_unique<Render::OGL20::Renderer>(&device());
    m_renderer->initialize();
    m_renderer->setSurfaceSize(kWidth, kHeight);
    Orvex::setCurrentRenderSystem(&device(), m_renderer.get());
}

void RendererFixture::TearDown()
{
    // Unregistered before the renderer is destroyed, because the render system holds a raw pointer
    // to it.
    Orvex::setCurrentRenderSystem(nullptr, nullptr);
    m_renderer.reset();
    Render::IDevice::supportsDepthTextures = m_depthTextures;
    Render::IDevice::saveRestoreRenderState = m_saveRestore;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    // glClear obeys the write masks, so a mask left off would keep a later test from clearing
    // depth or stencil.
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFu);
    glViewport(0, 0, kWidth, kHeight);
    DeviceFixture::TearDown();
}

Platform::Camera RendererFixture::camera()
{
    Platform::Camera result;
    result.viewportX = 0;
    result.viewportY = 0;
    result.viewportWidth = kWidth;
    result.viewportHeight = kHeight;
    result.viewMatrix = Platform::Matrix4::identity();
    // With both matrices identity, positions pass through the camera unchanged.
    result.projectionMatrix = Platform::Matrix4::identity();
    result.nearPlane = 1.0;
    result.farPlane = 100.0;
    return result;
}

FakeShader* RendererFixture::installShader(int index, FakeShader* shader)
{
    // The slot takes over the shader and lets go of its former one. The returned pointer is for
    // inspection and must not be deleted by the test.
    m_renderer->shaders()[static_cast<size_t>(index)].reset(shader);
    return shader;
}

} // namespace rendertest
