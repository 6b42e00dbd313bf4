// EGL pbuffer context. The surfaceless platform needs no display server; where it is
// missing the default display is tried.
#include "platform/gl/EglContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <system_error>

namespace platform {
namespace gl {

namespace {

// Brings up an OpenGL ES context on an offscreen surface, either on the calling thread or on a
// helper thread that is joined before the result is used, and copies its pixels out top row first.
// The EGL handles are shared between both ways without a lock, so the join is what orders access
// to them. Failed creation steps go through one path that records the EGL error and tears
// everything down, which leaves a null context as the sign of failure. Reading needs the context
// current on the calling thread.
EGLDisplay openDisplay()
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay) {
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr))
            return display;
    }
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr))
        return display;
    return EGL_NO_DISPLAY;
}

} // namespace

EglContext::~EglContext()
{
    // The helper thread writes to this object's members, so it has to end before they go;
    // destroying a std::thread that is still joinable would also terminate the process.
    joinStart();
    destroy();
}

void EglContext::joinStart()
{
    if (m_start.joinable())
        m_start.join();
}

void EglContext::beginCreate(int width, int height, int clientVersion)
{
    // Assigning to a std::thread that is still joinable terminates the process, so an earlier
    // start is waited for first.
    joinStart();
    destroy();
    m_error.clear();
    try {
        m_start = std::thread([this, width, height, clientVersion] {
            // A context is current on one thread at a time: this one lets it go for the caller.
            if (create(width, height, clientVersion))
                releaseCurrent();
        });
    } catch (const std::system_error&) {
        // No thread to spare: made here, as `create` would.
        create(width, height, clientVersion);
    }
}

bool EglContext::finishCreate()
{
    // After the join, the handles and the error text written by the helper thread can be read here
    // without a lock.
    joinStart();
    if (!m_context) {
        // A failed `create` has already left its own message, which is kept; the text below is for
        // a call with no start before it.
        if (m_error.empty())
            m_error = "no context was started";
        return false;
    }
    if (!makeCurrent())
        return fail("eglMakeCurrent");
    return true;
}

bool EglContext::fail(const char* step)
{
    char text[128];
    // The error is read before `destroy`, whose own EGL calls would replace it. `destroy` leaves
    // m_error alone, so the message outlives the teardown.
    std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04x)", step, static_cast<unsigned>(eglGetError()));
    m_error = text;
    destroy();
    return false;
}

bool EglContext::create(int width, int height, int clientVersion)
{
    destroy();
    m_error.clear();
    EGLDisplay display = openDisplay();
    if (display == EGL_NO_DISPLAY)
        return fail("eglInitialize");
    // Stored before the later steps, because `destroy` does nothing without a display and could
    // not release what they made.
    m_display = display;
    if (!eglBindAPI(EGL_OPENGL_ES_API))
        return fail("eglBindAPI");

    // The colour, depth and stencil sizes are minimums, so the chosen config may have more bits.
    const EGLint configAttributes[] = {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
        EGL_RENDERABLE_TYPE, clientVersion == 1 ? EGL_OPENGL_ES_BIT : EGL_OPENGL_ES2_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8,
        EGL_NONE,
    };
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig succeeds even when nothing matches, so the count is checked as well.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1)
        return fail("eglChooseConfig");
    m_config = config;

    // Any version other than 1 asks for 2, in step with the renderable type above.
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, clientVersion == 1 ? 1 : 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT)
        return fail("eglCreateContext");
    m_context = context;
    if (!createSurface(width, height))
        return fail("eglCreatePbufferSurface");
    if (!makeCurrent())
        return fail("eglMakeCurrent");
    return true;
}

bool EglContext::createSurface(int width, int height)
{
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(m_display, m_config, attributes);
    if (surface == EGL_NO_SURFACE)
        return false;
    // The size is stored only once the surface exists, since the pixel reads take their bounds
    // from it.
    m_surface = surface;
    m_width = width;
    m_height = height;
    return true;
}

bool EglContext::resize(int width, int height)
{
    if (!m_context)
        return false;
    if (width == m_width && height == m_height)
        return true;
    // EGL puts off destroying a surface that is current, so it is released first; otherwise the
    // old and new pbuffers would exist together.
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_surface)
        eglDestroySurface(m_display, m_surface);
    // Cleared so that `destroy`, reached through `fail` if the new surface cannot be made, does
    // not destroy the old one twice.
    m_surface = nullptr;
    if (!createSurface(width, height))
        return fail("eglCreatePbufferSurface");
    return makeCurrent();
}

bool EglContext::makeCurrent()
{
    return m_context && eglMakeCurrent(m_display, m_surface, m_surface, m_context) == EGL_TRUE;
}

bool EglContext::readPixels(std::vector<unsigned char>& rgba) const
{
    // Four bytes a pixel: 640 x 480 gives 1,228,800. With no surface the size is 0 and the read
    // below returns false.
    rgba.resize(static_cast<size_t>(std::max(m_width, 0)) * static_cast<size_t>(std::max(m_height, 0)) * 4u);
    if (readPixels(rgba.data(), rgba.size()))
        return true;
    rgba.clear();
    return false;
}

namespace {

// GL_EXT_read_format_bgra's format: the bytes in the order a little-endian 32-bit pixel of
// Qt's images and X's visuals has them, read without conversion on Mesa's software renderer.
constexpr GLenum kBgraFormat = 0x80E1;

bool readsBgra()
{
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!extensions)
        return false;
    // The spaces at both ends let the search match a whole name, even the first or last in the
    // list, and not part of a longer one.
    const std::string list = std::string(" ") + extensions + " ";
    return list.find(" GL_EXT_read_format_bgra ") != std::string::npos;
}

} // namespace

bool EglContext::readPixels(unsigned char* rgba, size_t bytes) const
{
    return readRows(rgba, bytes, GL_RGBA);
}

bool EglContext::readPixelsBgra(unsigned char* bgra, size_t bytes) const
{
    // The order matters: the extension list can only be asked for once this context is known to be
    // current.
    return m_context && eglGetCurrentContext() == m_context && readsBgra() && readRows(bgra, bytes, kBgraFormat);
}

bool EglContext::readRows(unsigned char* pixels, size_t bytes, unsigned format) const
{
    const size_t row = static_cast<size_t>(m_width) * 4u;
    if (!m_context || m_width < 1 || m_height < 1 || !pixels || bytes < row * static_cast<size_t>(m_height) ||
        eglGetCurrentContext() != m_context)
        return false;
    // Whatever framebuffer the drawing left bound is bound again afterwards.
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // Framebuffer 0 is the pbuffer itself, whereas a framebuffer object left bound would be read
    // in its place.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, m_width, m_height, static_cast<GLenum>(format), GL_UNSIGNED_BYTE, pixels);
    const bool read = glGetError() == GL_NO_ERROR;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
    if (!read)
        return false;
    // GL gives the bottom row first: the rows swapped in place, pairwise from both ends.
    for (int top = 0, bottom = m_height - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(pixels + static_cast<size_t>(top) * row, pixels + static_cast<size_t>(top + 1) * row,
                         pixels + static_cast<size_t>(bottom) * row);
    return true;
}

bool EglContext::readRect(int x, int y, int width, int height, unsigned char* image, size_t stride, size_t bytes,
                          bool bgra) const
{
    if (!m_context || !image || eglGetCurrentContext() != m_context || (bgra && !readsBgra()))
        return false;
    // Written as a subtraction so that a large x or y cannot overflow: on a surface 100 wide, a
    // rectangle 30 wide may start at x = 70 at most.
    if (x < 0 || y < 0 || width < 1 || height < 1 || x > m_width - width || y > m_height - height)
        return false;
    const size_t row = static_cast<size_t>(width) * 4u;
    // The rectangle check has shown m_width to be at least 1, so a stride that passes is never
    // zero in the division. Dividing also avoids overflow in stride x height: at stride 400 and
    // height 50, 19,999 bytes give 49 and are refused.
    if (stride < static_cast<size_t>(m_width) * 4u || bytes / stride < static_cast<size_t>(m_height))
        return false;
    // The buffer is kept between calls, so a rectangle no larger than an earlier one needs no new
    // allocation.
    m_rectRows.resize(row * static_cast<size_t>(height));
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // y is turned to count from the bottom: on a surface 100 high, y = 10 with height 20 reads GL
    // rows 70 to 89, and row 89 is the rectangle's top.
    glReadPixels(x, m_height - y - height, width, height, static_cast<GLenum>(bgra ? kBgraFormat : GL_RGBA),
                 GL_UNSIGNED_BYTE, m_rectRows.data());
    const bool read = glGetError() == GL_NO_ERROR;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
    if (!read)
        return false;
    // GL's last row is the rectangle's top one.
    for (int r = 0; r < height; ++r)
        std::memcpy(image + static_cast<size_t>(y + r) * stride + static_cast<size_t>(x) * 4u,
                    m_rectRows.data() + static_cast<size_t>(height - 1 - r) * row, row);
    return true;
}

void EglContext::releaseCurrent()
{
    // This affects the calling thread only, so it has to run on the thread where the context is
    // current.
    if (m_display)
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void EglContext::destroy()
{
    // A null display means nothing is held, which makes repeated calls harmless.
    if (!m_display)
        return;
    // EGL defers the destruction of a current surface or context, so both are released from this
    // thread first.
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_surface)
        eglDestroySurface(m_display, m_surface);
    if (m_context)
        eglDestroyContext(m_display, m_context);
    // The display stays initialised: Mesa shares it process-wide and tearing it down
    // while another context lives would invalidate that one too.
    m_surface = nullptr;
    // `isValid` and the read methods test this pointer, so clearing it makes them report that
    // there is no context.
    m_context = nullptr;
    m_config = nullptr;
    m_display = nullptr;
    m_width = m_height = 0;
}

} // namespace gl
} // namespace platform
