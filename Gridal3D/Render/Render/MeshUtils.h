// Builders of ready-to-draw geometry into one mesh part: parametric solids (box, torus,
// cylinder, cone, spheres) for gizmos and models, and textured quads placed by a point, a
// size and an anchor for icons and labels. They create static buffers (16-bit indices) on
// the calling thread's device, so they run on the render thread only.
//
// Vertex formats (little-endian):
//   solid, 16 bytes:              s, t (int16), position (3 floats)             vertex kind 1
//   solid with normals, 28 bytes: s, t (int16), normal, position (3 floats each) vertex kind 4
//   quad, 20 bytes:               u, v (floats), position (3 floats, z = 0)     vertex kind 0
// Solid texture coordinates store c in [0, 1] as int(c * 65535 - 32768); the part's texture
// matrix maps them back.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Platform/Matrix4.h"
#include "Render/MeshPart.h"

#include <cstdint>
#include <string>

namespace Foundation {
class Bitmap;
}

namespace Render {

class TextureResource;

namespace MeshUtils {

// Anchor bits of the quads.
enum Anchor : uint32_t {
    AnchorHCenter = 1,
    AnchorLeft = 2,
    AnchorRight = 4,
    AnchorVCenter = 8,
    AnchorTop = 16,
    AnchorBottom = 32,
};

// Bytes of one vertex of the three formats.
constexpr int32_t kSolidVertexSize = 16;
constexpr int32_t kSolidNormalVertexSize = 28;
constexpr int32_t kQuadVertexSize = 20;

// The solid texture-coordinate encoding, and the texture matrix that undoes it.
int16_t encodeTextureCoordinate(double c);
void setSolidTextureMatrix(MeshPart& part);

// Solids: `matrix` places the local geometry (column-major); `normals` picks the 28-byte format.
// Cube from -1 to 1: 24 vertices, 36 indices.
void createBox(MeshPart& part, const Platform::Matrix4& matrix, bool normals);
// Ring of radius (a + b) / 2 and tube radius b - a around z; m tube steps, n ring steps.
void createTorus(int32_t m, int32_t n, double a, double b, MeshPart& part, const Platform::Matrix4& matrix,
                 bool normals);
// Radius 1 around z from z = 0 to z = length, `segments` steps around.
void createCylinder(int32_t segments, double length, MeshPart& part, const Platform::Matrix4& matrix, bool normals);
// Base of radius 1 at z = 0, apex at z = height.
void createCone(int32_t segments, double height, MeshPart& part, const Platform::Matrix4& matrix, bool normals);
// Unit sphere: m longitude segments, n latitude rings.
void createSphere(int32_t m, int32_t n, MeshPart& part, const Platform::Matrix4& matrix, bool normals);
// Unit sphere without placement; a bitmap with pixels becomes the part's texture.
void createTexturedSphere(const Foundation::Bitmap& bitmap, int32_t m, int32_t n, MeshPart& part, bool normals);

// A quad of the texture's image size times the scale, anchored at (x, y). The hit bounds
// (minimum x, y, z, maximum x, y, z) grow to the minimum and shrink to the maximum hit size.
void createTextureQuad(double offset[2], const Foundation::SharedPtr<TextureResource>& texture, MeshPart& part,
                       uint32_t anchor, double x, double y, double scaleX, double scaleY, double minHitWidth,
                       double minHitHeight, double maxHitWidth, double maxHitHeight, bool flip, double bounds[6],
                       bool ignorePadding);
// The box (left, bottom, 0, right, top, 0) of the quad createTextureQuad draws, which its hit
// box may be narrower or wider than.
void textureQuadBox(const Foundation::SharedPtr<TextureResource>& texture, uint32_t anchor, double x, double y,
                    double scaleX, double scaleY, double box[6]);
// The same, with an optional second quad (vertices 4-7, indices 6-11 of the same buffers) grown
// by the margin and moved by the offset, described by `second`.
void createTextureQuadPair(double offset[2], const Foundation::SharedPtr<TextureResource>& texture, MeshPart& part,
                           MeshPart& second, uint32_t anchor, double x, double y, double scaleX, double scaleY,
                           double minHitWidth, double minHitHeight, double maxHitWidth, double maxHitHeight, bool flip,
                           double bounds[6], bool secondQuad, double marginX, double marginY, double offsetX,
                           double offsetY, bool ignorePadding);
// A quad with its own texture made from the bitmap; the x axis of the position is mirrored.
// The second quad covers the same rectangle with its texture window inset by margin A and
// shifted by margin B (in pixels).
void createBitmapQuad(const Foundation::Bitmap& bitmap, MeshPart& part, MeshPart& second, uint32_t anchor, double x,
                      double y, double scaleX, double scaleY, double minHitWidth, double minHitHeight, bool flip,
                      double bounds[6], bool secondQuad, double marginAX, double marginAY, double marginBX,
                      double marginBY, int32_t imageWidth, int32_t imageHeight, bool useGivenSize);

// "left", "right", "hcenter" (first found wins), ORed with "vcenter", "bottom" or "top".
uint32_t parseAnchor(const std::string& text);
// Appends the words of the bits, each followed by a space.
void anchorToString(uint32_t anchor, std::string& text);

} // namespace MeshUtils
} // namespace Render
