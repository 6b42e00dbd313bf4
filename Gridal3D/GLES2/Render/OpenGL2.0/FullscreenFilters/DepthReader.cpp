// Packed-depth reads of points and rectangles.
#include "Render/OpenGL2.0/FullscreenFilters/DepthReader.h"

#include "Platform/Camera.h"
#include "Render/OpenGL2.0/FullscreenFilters/PrepFilter.h"
#include "Render/OpenGL2.0/Renderer.h"

#include <GLES2/gl2.h>
#include <algorithm>
#include <cmath>

namespace Render {
namespace OGL20 {

namespace {

// Turns a drawn depth pass into world positions, normals and eye distances. begin stores the
// camera's inverse matrix, eye and direction plus the surface size, and binds the target;
// readPoint or readRectangle then draws the list, reads the packed pixels back, decodes and
// unprojects them; finish shrinks the target to this size and restores the program variant. Reads
// therefore belong between begin and finish, with the same camera. readPoint draws a second time
// with tighter planes for precision, while readRectangle makes do with one draw.
constexpr int32_t kIdleSize = 64;

void subtract(double out[3], const double a[3], const double b[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] - b[i];
}

double length(const double v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

} // namespace

DepthReader::DepthReader(IDevice& device, Renderer& renderer, PrepFilter& prep)
    : m_device(device), m_renderer(renderer), m_prep(prep), m_inverseViewProjection(Platform::Matrix4::identity())
{
}

DepthReader::~DepthReader()
{
    if (m_target > 0)
        m_device.destroyRenderTarget(m_target);
    if (m_colour > 0)
        m_device.destroyTexture(m_colour);
}

// Each byte is a digit in base 255, so the divisors are 255 and its second, third and fourth
// powers. Pixel 0x00000080 has r = 128 and decodes to 128 / 255, about 0.502. On false, depth is
// left untouched.
bool DepthReader::decode(uint32_t pixel, double& depth)
{
    if (pixel == 0xFFFFFFFFu)
        return false;
    const double r = pixel & 0xFFu;
    const double g = (pixel >> 8) & 0xFFu;
    const double b = (pixel >> 16) & 0xFFu;
    const double a = (pixel >> 24) & 0xFFu;
    depth = r / 255.0 + g / 65025.0 + b / 16581375.0 + a / 4228250625.0;
    return true;
}

int32_t DepthReader::begin(const Platform::Camera& camera)
{
    Platform::Matrix4 viewProjection;
    Platform::Matrix4::multiply(viewProjection, camera.projectionMatrix, camera.viewMatrix);
    // A result of 0 marks a matrix without an inverse; the identity then stands in, so later reads
    // still have a defined matrix.
    if (Platform::Matrix4::invert(m_inverseViewProjection, viewProjection) == 0.0)
        m_inverseViewProjection = Platform::Matrix4::identity();
    m_eye[0] = camera.eye.x;
    m_eye[1] = camera.eye.y;
    m_eye[2] = camera.eye.z;
    const double target[3] = {camera.target.x, camera.target.y, camera.target.z};
    subtract(m_direction, target, m_eye);
    const double len = length(m_direction);
    // With eye and target at the same place the direction stays zero, and readPoint then leaves
    // the normal's sign as computed.
    if (len > 0.0) {
        for (double& c : m_direction)
            c /= len;
    }
    m_width = m_renderer.surfaceWidth();
    m_height = m_renderer.surfaceHeight();
    const int32_t scale = (m_device.flags() & 1u) ? 2 : 1;

    // The target is made on the first begin, since m_target starts at -1, and is kept for later
    // reads.
    if (m_target < 0) {
        m_colour = m_device.createTexture(kTexture2D, kIdleSize, kIdleSize, PixelFormats::RGBA8, 0);
        m_target = m_device.createRenderTarget(m_colour, 0, 1);
    }
    if (m_target > 0) {
        m_device.resizeRenderTarget(m_target, m_width, m_height);
        m_prep.bindTarget(m_target);
    }
    m_device.setProgramVariant(1);
    return scale;
}

void DepthReader::finish()
{
    if (m_target > 0)
        m_device.resizeRenderTarget(m_target, kIdleSize, kIdleSize);
    m_device.setProgramVariant(0);
}

void DepthReader::draw(const Platform::Camera& camera, RenderList& list)
{
    // The write masks and scissor test also limit a clear, so they are set before it. Blending
    // must be off because mixing two packed colours would give bytes that stand for neither depth.
    glDepthMask(GL_TRUE);
    glStencilMask(255);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // White packs to 0xFFFFFFFF, the value decode takes as empty, so pixels that no geometry
    // covers read as misses.
    m_device.clear(kClearColor | kClearDepth | kClearStencil, kWhite, 1.0f, 0, 0, 0, 0, 0);
    m_renderer.drawPass(camera, list, Renderer::kPassDepth);
}

// Maps a pixel and its 0 to 1 depth to the -1 to 1 cube, then divides by w. On a surface 100 wide,
// px 0 becomes 0.5 / 100 * 2 - 1 = -0.99.
void DepthReader::unproject(const Platform::Matrix4& inverse, double px, double py, double depth, double out[3]) const
{
    // Pixel centres over the whole surface width and height.
    const double ndc[4] = {(px + 0.5) / m_width * 2.0 - 1.0, (py + 0.5) / m_height * 2.0 - 1.0, depth * 2.0 - 1.0,
                           1.0};
    double world[4];
    Platform::Matrix4::transform(world, inverse, ndc);
    const double w = world[3] != 0.0 ? world[3] : 1.0;
    for (int i = 0; i < 3; ++i)
        out[i] = world[i] / w;
}

bool DepthReader::readPointPixels(const Platform::Camera& camera, RenderList& list, int32_t x, int32_t y,
                                  const Platform::Matrix4& inverse, PointPixels& out)
{
    draw(camera, list);
    // Shifts the 2x2 block back inside the surface at the last column or row. With width 100 and x
    // = 99, the block starts at 98 and the neighbour column is 98.
    const int32_t ox = x == m_width - 1 ? x - 1 : x;
    const int32_t oy = y == m_height - 1 ? y - 1 : y;
    uint32_t block[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    if (!m_device.readPixels(ox, oy, 2, 2, block))
        return false;
    auto at = [&](int32_t px, int32_t py) { return block[(px - ox) + 2 * (py - oy)]; };
    // The neighbours are the other row and the other column of the block, so the last
    // column or row looks left or down.
    const int32_t otherX = x == ox ? ox + 1 : ox;
    const int32_t otherY = y == oy ? oy + 1 : oy;
    double depth = 0.0;
    double firstDepth = 0.0;
    double secondDepth = 0.0;
    if (!decode(at(x, y), depth) || !decode(at(x, otherY), firstDepth) || !decode(at(otherX, y), secondDepth))
        return false;
    unproject(inverse, x, y, depth, out.point);
    unproject(inverse, x, otherY, firstDepth, out.first);
    unproject(inverse, otherX, y, secondDepth, out.second);
    return true;
}

namespace {

// Depth along the view axis (eye space -z) of a world point.
double viewDepth(const Platform::Matrix4& view, const double p[3])
{
    return -(view.at(2, 0) * p[0] + view.at(2, 1) * p[1] + view.at(2, 2) * p[2] + view.at(2, 3));
}

// The camera with its near and far planes moved to [nearPlane, farPlane], all else kept.
Platform::Camera withDepthRange(const Platform::Camera& camera, double nearPlane, double farPlane)
{
    Platform::Camera narrow = camera;
    Platform::Matrix4& p = narrow.projectionMatrix;
    const double range = farPlane - nearPlane;
    // Either form sends nearPlane to -1 and farPlane to 1 after the divide by w. For planes 1 and
    // 3 the perspective terms are -2 and -3: depth 1 gives (2 - 3) / 1 = -1, depth 3 gives (6 - 3)
    // / 3 = 1.
    if (camera.isOrthographic()) {
        p.at(2, 2) = -2.0 / range;
        p.at(2, 3) = -(farPlane + nearPlane) / range;
    } else {
        p.at(2, 2) = -(farPlane + nearPlane) / range;
        p.at(2, 3) = -2.0 * farPlane * nearPlane / range;
    }
    narrow.nearPlane = nearPlane;
    narrow.farPlane = farPlane;
    narrow.update();
    return narrow;
}

} // namespace

bool DepthReader::readPoint(const Platform::Camera& camera, RenderList& list, int32_t x, int32_t y, int32_t layerId,
                            DepthHit& hit)
{
    // A normal needs a neighbour on both axes.
    if (m_width < 2 || m_height < 2 || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return false;
    PointPixels pixels;
    if (!readPointPixels(camera, list, x, y, m_inverseViewProjection, pixels))
        return false;

    // Window depth spends its resolution near the near plane: far from it a step of the packed
    // depth is d^2 / near long (a part in a thousand and worse on a globe seen from afar). A
    // second draw with the near and far planes close around the three pixels found makes the
    // depth almost linear over them. Should that draw miss (the first read too coarse to
    // bracket the surface), the first read stands.
    double nearest = viewDepth(camera.viewMatrix, pixels.point);
    double farthest = nearest;
    for (const double* p : {pixels.first, pixels.second}) {
        const double depth = viewDepth(camera.viewMatrix, p);
        nearest = std::min(nearest, depth);
        farthest = std::max(farthest, depth);
    }
    const bool orthographic = camera.isOrthographic();
    // An orthographic depth is linear already, off by a few 1e-8 of the view's depth range.
    const double margin = 0.5 * (farthest - nearest) + 1e-4 * std::fabs(camera.farPlane - camera.nearPlane);
    // Perspective planes at 100 to 110 become 50 to 220, held within the camera's own range. For
    // an orthographic view with depths 10 to 12 and a camera range of 1000, the margin is 1 + 0.1,
    // giving 8.9 to 13.1.
    const double nearPlane = orthographic ? nearest - margin : std::max(0.5 * nearest, camera.nearPlane);
    const double farPlane = orthographic ? farthest + margin : std::min(2.0 * farthest, camera.farPlane);
    // Both projections divide by the plane distance, so it must be finite and above zero; a
    // perspective near plane must also be positive.
    if (std::isfinite(nearPlane) && std::isfinite(farPlane) && (orthographic || nearPlane > 0.0) &&
        farPlane > nearPlane) {
        const Platform::Camera narrow = withDepthRange(camera, nearPlane, farPlane);
        Platform::Matrix4 inverse;
        PointPixels fine;
        // The narrowed draw needs its own inverse, because its depths are measured between other
        // planes than those behind m_inverseViewProjection.
        if (Platform::Matrix4::invert(inverse, narrow.viewProjectionMatrix) != 0.0 &&
            readPointPixels(narrow, list, x, y, inverse, fine))
            pixels = fine;
    }

    double a[3];
    double b[3];
    subtract(a, pixels.first, pixels.point);
    subtract(b, pixels.second, pixels.point);
    // Cross product of the edges to the row and column neighbours. If the edges are parallel or
    // zero, the length is 0 and the normal stays zero.
    double normal[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double len = length(normal);
    if (len > 0.0) {
        for (double& c : normal)
            c /= len;
    }
    // The product's sign depends on which side the neighbours were taken from, so a normal
    // pointing along the view direction is turned round. With direction (0, 0, -1), a normal of
    // (0, 0, -1) becomes (0, 0, 1).
    if (normal[0] * m_direction[0] + normal[1] * m_direction[1] + normal[2] * m_direction[2] > 0.0) {
        for (double& c : normal)
            c = -c;
    }

    double offset[3];
    subtract(offset, pixels.point, m_eye);
    hit.layerId = layerId;
    // Straight-line distance from the eye, not depth along the view axis.
    hit.distance = static_cast<float>(length(offset));
    for (int i = 0; i < 3; ++i) {
        hit.position[i] = pixels.point[i];
        hit.normal[i] = normal[i];
    }
    return true;
}

void DepthReader::readRectangle(const Platform::Camera& camera, RenderList& list, int32_t x, int32_t y,
                                int32_t width, int32_t height, std::vector<float>& distances)
{
    distances.clear();
    if (width <= 0 || height <= 0)
        return;
    draw(camera, list);
    // Starting with the empty value means that pixels the read does not write end up as -1.
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFFFFFFFFu);
    m_device.readPixels(x, y, width, height, pixels.data());
    distances.resize(pixels.size(), -1.0f);
    for (int32_t row = 0; row < height; ++row) {
        for (int32_t column = 0; column < width; ++column) {
            const size_t index = static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column);
            double depth = 0.0;
            if (!decode(pixels[index], depth))
                continue;
            double point[3];
            // The array index counts from the rectangle's corner, but unprojecting needs surface
            // pixels, so x and y are added back. With width 4, row 1 and column 2 is index 6 and
            // surface pixel (x + 2, y + 1).
            unproject(m_inverseViewProjection, x + column, y + row, depth, point);
            double offset[3];
            subtract(offset, point, m_eye);
            distances[index] = static_cast<float>(length(offset));
        }
    }
}

} // namespace OGL20
} // namespace Render
