// Shared headless GL context for pixel tests.
#include "support/GlFixture.h"

#include <GLES2/gl2.h>

namespace testsupport {

namespace {
platform::gl::EglContext* g_context = nullptr;
}

platform::gl::EglContext& GlFixture::context() { return *g_context; }

void GlFixture::SetUpTestSuite()
{
    // Later suites find the context already made and reuse it.
    if (!g_context) {
        g_context = new platform::gl::EglContext();
        g_context->create(kWidth, kHeight);
    }
}

// The context is left alive for the next suite.
void GlFixture::TearDownTestSuite() {}

void GlFixture::SetUp()
{
    // A failed assertion leaves SetUp at once, so no GL call below runs without a current context.
    ASSERT_TRUE(g_context && g_context->isValid()) << (g_context ? g_context->error() : "no context");
    // Restores the standard size in case an earlier test changed it.
    ASSERT_TRUE(g_context->resize(kWidth, kHeight));
    ASSERT_TRUE(g_context->makeCurrent());
    glViewport(0, 0, kWidth, kHeight);
}

std::array<uint8_t, 4> GlFixture::pixelAt(int x, int y)
{
    std::array<uint8_t, 4> rgba{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

std::vector<uint8_t> GlFixture::readPixels()
{
    const int w = g_context->width();
    const int h = g_context->height();
    // Four bytes a pixel, 16384 for 64 by 64; such rows already meet GL's default 4-byte packing,
    // so no padding is needed.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

} // namespace testsupport
