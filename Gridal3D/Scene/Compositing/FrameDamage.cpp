// Frame damage: the union of the changed rectangles, and fingerprints of drawn meshes.
#include "Compositing/FrameDamage.h"

#include "Platform/Camera.h"
#include "Render/MeshPart.h"
#include "Render/RenderableMesh.h"

#include <algorithm>
#include <cmath>

namespace Compositing {

namespace {

// Collects the changed parts of a frame as a short list of rectangles, and condenses a mesh's draw
// state into one number that can be compared. World boxes are projected by screenRect and passed
// to addRect, which merges rectangles that meet; rects() then rounds the result to whole pixels
// inside the frame. Whatever cannot be bounded sets m_all, which overrides the list and reports
// the full frame. The fingerprint works separately, feeding bytes into a running value in a fixed
// order.
bool overlaps(const std::array<double, 4>& a, const std::array<double, 4>& b)
{
    // The comparisons include equality, so rectangles that merely share an edge also count as
    // meeting.
    return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

// Grows the first rectangle to the smallest one holding both, which may cover area that neither
// had.
void unite(std::array<double, 4>& into, const std::array<double, 4>& other)
{
    into[0] = std::min(into[0], other[0]);
    into[1] = std::min(into[1], other[1]);
    into[2] = std::max(into[2], other[2]);
    into[3] = std::max(into[3], other[3]);
}

} // namespace

void FrameDamage::addRect(double x0, double y0, double x1, double y1)
{
    // Infinite or NaN corners cannot be compared or merged reliably, so the whole frame is marked
    // instead.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        m_all = true;
        return;
    }
    // Empty rectangles are dropped before the margin is added, which would otherwise give them an
    // area.
    if (x1 <= x0 || y1 <= y0)
        return;
    std::array<double, 4> rect{x0 - kMargin, y0 - kMargin, x1 + kMargin, y1 + kMargin};
    m_hasRect = true;
    // A rectangle that meets others swallows them, until it meets none.
    for (size_t i = 0; i < m_rects.size();) {
        if (overlaps(rect, m_rects[i])) {
            unite(rect, m_rects[i]);
            m_rects.erase(m_rects.begin() + static_cast<std::ptrdiff_t>(i));
            // The grown rectangle may now meet ones already passed, so the search starts over.
            // Each merge removes an entry, so the loop ends.
            i = 0;
        } else {
            ++i;
        }
    }
    if (m_rects.size() < kMaxRects) {
        m_rects.push_back(rect);
        return;
    }
    // With the list full, everything collapses into a single rectangle: more is redrawn, but
    // nothing is lost.
    for (const std::array<double, 4>& other : m_rects)
        unite(rect, other);
    m_rects.assign(1, rect);
}

// Computes the box's bounds in viewport pixels measured from the top. A false result means no
// bounds could be found, and the caller must assume the whole view.
bool FrameDamage::screenRect(const Platform::Camera& camera, const double* matrix, const double boxMin[3],
                             const double boxMax[3], bool windowSpace, double out[4])
{
    Platform::Matrix4 toBox;
    std::copy(matrix, matrix + 16, toBox.m);
    const double width = camera.viewportWidth, height = camera.viewportHeight;
    if (windowSpace) {
        // Window pixels from the window's bottom left: the box as it stands, moved into the viewport.
        for (int corner = 0; corner < 8; ++corner) {
            // The three bits of the corner number choose minimum or maximum for x, y and z, so 0
            // to 7 visit all eight corners.
            const double local[4] = {(corner & 4) ? boxMax[0] : boxMin[0], (corner & 2) ? boxMax[1] : boxMin[1],
                                     (corner & 1) ? boxMax[2] : boxMin[2], 1.0};
            double window[4];
            Platform::Matrix4::transform(window, toBox, local);
            const double x = window[0] - camera.viewportX, y = window[1] - camera.viewportY;
            // The first corner initialises the bounds, because the output holds nothing usable
            // before it.
            out[0] = corner == 0 ? x : std::min(out[0], x);
            out[1] = corner == 0 ? y : std::min(out[1], y);
            out[2] = corner == 0 ? x : std::max(out[2], x);
            out[3] = corner == 0 ? y : std::max(out[3], y);
        }
    } else {
        Platform::Matrix4 toEye, toClip;
        Platform::Matrix4::multiply(toEye, camera.viewMatrix, toBox);
        Platform::Matrix4::multiply(toClip, camera.projectionMatrix, toEye);
        // At or behind the eye the projection folds over: the box may cover any part of the view.
        if (!Platform::Camera::boxOnViewport(toClip, boxMin, boxMax, width, height, out))
            return false;
    }
    // From the viewport's top, as the host reads its rows.
    const double bottom = out[1];
    // Flipping swaps the roles of the edges, hence the saved bottom. At height 100, a span of 10
    // to 30 from the bottom becomes 70 to 90 from the top.
    out[1] = height - out[3];
    out[3] = height - bottom;
    // A box of no area (a flat quad seen edge on) still covers its row or column.
    out[2] = std::max(out[2], out[0] + 1.0);
    out[3] = std::max(out[3], out[1] + 1.0);
    return true;
}

// The box is already in world coordinates, so the identity serves as its matrix.
void FrameDamage::addWorldBox(const Platform::Camera& camera, const double boxMin[3], const double boxMax[3])
{
    const Platform::Matrix4 identity = Platform::Matrix4::identity();
    double rect[4];
    if (!screenRect(camera, identity.m, boxMin, boxMax, false, rect)) {
        m_all = true;
        return;
    }
    addRect(rect[0], rect[1], rect[2], rect[3]);
}

std::vector<FrameDamage::Rect> FrameDamage::rects(int32_t width, int32_t height) const
{
    std::vector<Rect> out;
    if (m_all) {
        if (width > 0 && height > 0)
            out.push_back(Rect{0, 0, width, height});
        return out;
    }
    // Edges round outward so that partly covered pixels are included: 3.2 to 7.5 becomes a start
    // of 3 and a width of 5.
    for (const std::array<double, 4>& r : m_rects) {
        const double x0 = std::max(0.0, std::floor(r[0]));
        const double y0 = std::max(0.0, std::floor(r[1]));
        const double x1 = std::min(static_cast<double>(width), std::ceil(r[2]));
        const double y1 = std::min(static_cast<double>(height), std::ceil(r[3]));
        // Skips what lies outside the frame. It also keeps the casts in range, as the values left
        // lie between 0 and the frame size.
        if (x1 <= x0 || y1 <= y0)
            continue;
        out.push_back(Rect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                           static_cast<int32_t>(y1 - y0)});
    }
    return out;
}

// Mixing in one byte at a time makes the result depend on order as well as content, so callers
// must add fields in the same sequence for values to be comparable.
void DrawFingerprint::addBytes(const void* data, size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        m_value ^= bytes[i];
        m_value *= 1099511628211ull;
    }
}

// Fields are added singly because hashing whole structs would take in padding bytes, whose values
// are unspecified. A new field that affects drawing has to be added here, or its changes will not
// alter the fingerprint.
void DrawFingerprint::addMesh(const Render::RenderableMesh& mesh)
{
    add(&mesh);
    add(mesh.flags);
    add(mesh.passMask);
    add(mesh.kind);
    addBytes(mesh.localMatrix.m, sizeof(mesh.localMatrix.m));
    addBytes(mesh.placementMatrix.m, sizeof(mesh.placementMatrix.m));
    // The count goes in ahead of the parts, so adding or removing a part changes the input from
    // this point on.
    add(mesh.parts.size());
    for (const Render::MeshPart& part : mesh.parts) {
        add(part.indexBuffer);
        addBytes(part.vertexBuffers, sizeof(part.vertexBuffers));
        add(part.firstVertex);
        add(part.endVertex);
        add(part.firstIndex);
        add(part.indexCount);
        add(part.texture);
        add(part.secondTexture);
        add(part.layerCount);
        addBytes(part.layerTextures, sizeof(part.layerTextures));
        addBytes(part.layerOpacities, sizeof(part.layerOpacities));
        const Render::Material& m = part.material;
        add(m.cullMode);
        add(m.depthFunction);
        add(m.stencilFunction);
        add(m.stencilFail);
        add(m.stencilDepthFail);
        add(m.stencilPass);
        add(m.blendMode);
        add(m.stencilWrite);
        add(m.stencilTest);
        add(m.depthWrite);
        addBytes(m.colour, sizeof(m.colour));
        add(m.opacityFactor);
        add(m.alphaTest);
        add(m.depthTest);
        addBytes(m.extra, sizeof(m.extra));
        add(m.pointSize);
        add(m.shadingParameter);
        add(m.stencilReference);
        add(m.shaderName);
        add(m.flags);
        add(m.parameters);
        addBytes(part.textureMatrix, sizeof(part.textureMatrix));
        addBytes(part.layerTextureMatrix, sizeof(part.layerTextureMatrix));
        add(part.projectiveTexturing);
    }
}

} // namespace Compositing
