// What a frame changes on screen against the composite's previous frame, gathered from the
// layers while the frame is built, so a host whose target still holds the previous frame can
// have only that part drawn again and read back. Any doubt counts as the whole frame.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Platform {
class Camera;
}
namespace Render {
class RenderableMesh;
}

namespace Compositing {

class FrameDamage {
public:
    // Extra pixels around every rectangle: filtering and antialiased edges reach past the
    // geometry's own bounds.
    static constexpr double kMargin = 2.0;
    // Rectangles kept apart (each drawn on its own); past this they merge into one.
    static constexpr size_t kMaxRects = 8;
    using Rect = std::array<int32_t, 4>;

    void addAll() { m_all = true; }
    // A rectangle in viewport pixels, origin at the top left, x1 and y1 exclusive. A rectangle
    // that is not finite counts as the whole frame.
    void addRect(double x0, double y0, double x1, double y1);
    // The screen rectangle of a world box seen by the camera; a box reaching behind the
    // camera counts as the whole frame.
    void addWorldBox(const Platform::Camera& camera, const double boxMin[3], const double boxMax[3]);
    // The screen rectangle (x0, y0, x1, y1 from the viewport's top left) of a box under
    // `matrix` (world, or with `windowSpace` the window pixels a screen-space group draws in);
    // false when part of it is at or behind the eye.
    static bool screenRect(const Platform::Camera& camera, const double* matrix, const double boxMin[3],
                           const double boxMax[3], bool windowSpace, double out[4]);

    bool isAll() const { return m_all; }
    bool isEmpty() const { return !m_all && !m_hasRect; }
    // The rectangles (x, y, width, height) clamped to a viewport of the size given and widened
    // to whole pixels (neighbours may share an edge pixel: each is drawn whole); the whole
    // viewport when everything changed.
    std::vector<Rect> rects(int32_t width, int32_t height) const;

private:
    bool m_all = false;
    bool m_hasRect = false;
    // x0, y0, x1, y1 each.
    std::vector<std::array<double, 4>> m_rects;
};

// A 64-bit FNV-1a fingerprint of what a layer hands to the renderer, to tell an unchanged
// frame from a changed one.
class DrawFingerprint {
public:
    void addBytes(const void* data, size_t size);
    template <class T>
    void add(const T& value)
    {
        addBytes(&value, sizeof(value));
    }
    // Everything of a mesh that decides its pixels: matrices, flags, and every part's buffers,
    // ranges, textures, material and texture matrices.
    void addMesh(const Render::RenderableMesh& mesh);
    uint64_t value() const { return m_value; }

private:
    uint64_t m_value = 1469598103934665603ull;
};

} // namespace Compositing
