// An OpenGL ES 2.0 context made current through EGL on a pbuffer surface:
// headless (Mesa's surfaceless platform, llvmpipe), sized like the view it stands for.
#pragma once
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace gl {

class EglContext {
public:
    EglContext() = default;
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // Creates display, config, pbuffer and context and makes them current on the
    // calling thread. False (with `error()` set) when any step fails. `clientVersion` 1 asks
    // for an OpenGL ES 1 context instead.
    bool create(int width, int height, int clientVersion = 2);
    // `create` on a thread of its own, which leaves the context current nowhere: loading the
    // driver overlaps the caller's own start. `finishCreate` waits for it and makes the context
    // current on the calling thread; false (with `error()` set) when it could not be made.
    // Nothing else may be called in between.
    void beginCreate(int width, int height, int clientVersion = 2);
    bool finishCreate();
    // Replaces the pbuffer with one of the new size and makes it current again.
    bool resize(int width, int height);
    bool makeCurrent();
    // The surface's pixels as RGBA bytes, top row first (GL counts rows from the bottom), read
    // from the default framebuffer while this context is current. False when it has none.
    bool readPixels(std::vector<unsigned char>& rgba) const;
    // The same into the caller's buffer of `bytes` (at least width x height x 4): no buffer of
    // its own, so a view can read each frame into the image it paints.
    bool readPixels(unsigned char* rgba, size_t bytes) const;
    // The same as B, G, R, A bytes; false (nothing read) where GL cannot give that order.
    bool readPixelsBgra(unsigned char* bgra, size_t bytes) const;
    // A rectangle of the surface (x, y from its top left, width, height) into the same place of
    // an image of the surface's size (`stride` bytes a row, top row first, `bytes` in all), as
    // B, G, R, A with `bgra` (false, nothing read, where GL cannot give that order) else RGBA.
    // The rest of the image is left as it is. False for a rectangle not inside the surface.
    bool readRect(int x, int y, int width, int height, unsigned char* image, size_t stride, size_t bytes,
                  bool bgra) const;
    void releaseCurrent();
    void destroy();

    bool isValid() const { return m_context != nullptr; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::string& error() const { return m_error; }

private:
    bool fail(const char* step);
    void joinStart();
    bool createSurface(int width, int height);
    bool readRows(unsigned char* pixels, size_t bytes, unsigned format) const;

    void* m_display = nullptr;
    void* m_config = nullptr;
    void* m_surface = nullptr;
    void* m_context = nullptr;
    int m_width = 0;
    int m_height = 0;
    std::string m_error;
    // The rows of the last rectangle read, bottom row first as GL gives them.
    mutable std::vector<unsigned char> m_rectRows;
    std::thread m_start;
};

} // namespace gl
} // namespace platform
