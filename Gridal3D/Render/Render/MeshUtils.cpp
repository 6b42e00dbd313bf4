// The mesh builders: vertices are generated into one block, in double precision and stored as
// floats, and uploaded in one buffer creation.
#include "Render/MeshUtils.h"

#include "Foundation/Bitmap.h"
#include "Orvex/ThreadSlots.h"
#include "Render/IDevice.h"
#include "Render/TextureResource.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace Render {
namespace MeshUtils {

namespace {

// Generates solids and quads in memory and turns each into device buffers that a mesh part refers
// to. A solid builder walks its grid, places each vertex with the matrix, appends it to a byte
// block and ends in finishSolid; a quad builder works out a rectangle, a texture window and a hit
// box and ends in uploadQuads. Both ends need a current device and leave the part as it was
// without one. The part does not record whether normals were written, so the caller has to pick
// the matching vertex kind.
constexpr double kPi = 3.14159265358979323846;
// The two ends of the stored texture range: encodeTextureCoordinate gives kLow for 0 and kHigh for
// 1, so the texture matrix maps them back to exactly those ends.
constexpr int16_t kLow = -32768;
constexpr int16_t kHigh = 32767;

// Little-endian vertex bytes, appended field by field.
class VertexWriter {
public:
    // Builders pass vertex count times vertex size, so the block is allocated once and does not
    // move while it fills.
    explicit VertexWriter(size_t reserve) { m_bytes.reserve(reserve); }
    void short16(int16_t value) { append(&value, sizeof value); }
    void float32(double value)
    {
        const float f = static_cast<float>(value);
        append(&f, sizeof f);
    }
    void vec3(const double v[3])
    {
        for (int i = 0; i < 3; ++i)
            float32(v[i]);
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    // Copies the value's bytes as they lie in memory, so the little-endian layout holds only on a
    // little-endian host.
    void append(const void* data, size_t size)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    std::vector<uint8_t> m_bytes;
};

// Uses only the upper three rows and does no divide by w, so the matrix has to be affine.
void transformPoint(const Platform::Matrix4& m, const double p[3], double out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m.at(r, 0) * p[0] + m.at(r, 1) * p[1] + m.at(r, 2) * p[2] + m.at(r, 3);
}

void transformNormal(const Platform::Matrix4& m, const double n[3], double out[3])
{
    // The translation column is left out because a normal is a direction and must not move with
    // the solid.
    for (int r = 0; r < 3; ++r)
        out[r] = m.at(r, 0) * n[0] + m.at(r, 1) * n[1] + m.at(r, 2) * n[2];
    const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    // Scaling in the matrix changes the length, hence the division; a zero vector stays zero
    // instead of turning into NaN.
    if (length != 0.0)
        for (int r = 0; r < 3; ++r)
            out[r] /= length;
}

// One solid vertex: coordinates, optional (already transformed) normal, position.
void writeSolid(VertexWriter& out, int16_t s, int16_t t, const double normal[3], const double position[3],
                bool normals)
{
    // The order of the fields is the vertex layout itself: 4 bytes of coordinates, then 12 of
    // normal if wanted, then 12 of position, giving 16 or 28 bytes.
    out.short16(s);
    out.short16(t);
    if (normals)
        out.vec3(normal);
    out.vec3(position);
}

// Uploads vertices and indices into the part and sets the solids' common fields.
void finishSolid(MeshPart& part, const VertexWriter& vertices, int32_t vertexCount,
                 const std::vector<uint16_t>& indices, bool depth)
{
    // Without a device the part keeps its old fields; a fresh one then still has an index count of
    // 0 and is skipped when drawn.
    IDevice* device = currentDevice();
    if (!device)
        return;
    part.vertexBuffers[0] = device->createVertexBuffer(static_cast<int32_t>(vertices.bytes().size()),
                                                       vertices.bytes().empty() ? nullptr : vertices.bytes().data(),
                                                       false);
    part.indexBuffer = device->createIndexBuffer(static_cast<int32_t>(indices.size() * sizeof(uint16_t)),
                                                 indices.empty() ? nullptr : indices.data(), false);
    // firstIndex and indexType are not set here, so the part must come in with their defaults, 0
    // and 16-bit. Buffer ids it already held are overwritten, not destroyed.
    part.firstVertex = 0;
    part.endVertex = vertexCount;
    part.indexCount = static_cast<int32_t>(indices.size());
    part.material.cullMode = 0;
    // Spheres pass false and get neither depth test nor depth write; the box, torus, cylinder and
    // cone pass true and get both.
    part.material.depthWrite = depth ? 1 : 0;
    part.material.depthTest = depth ? 1 : 0;
    setSolidTextureMatrix(part);
}

// The grid indices of the sphere and the torus: (a, a+1, b), (b, a+1, b+1) per cell.
std::vector<uint16_t> gridIndices(int32_t m, int32_t n)
{
    std::vector<uint16_t> indices;
    indices.reserve(static_cast<size_t>(6) * static_cast<size_t>(m) * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < m; ++j) {
            // Each row holds m + 1 vertices, so b lies one row after a. With m = 4, the cell i =
            // 1, j = 2 has a = 7 and b = 12 and gives (7, 8, 12) and (12, 8, 13). Indices are
            // stored in 16 bits, so a grid has to stay within 65536 vertices.
            const int32_t a = i * (m + 1) + j;
            const int32_t b = (i + 1) * (m + 1) + j;
            for (int32_t index : {a, a + 1, b, b, a + 1, b + 1})
                indices.push_back(static_cast<uint16_t>(index));
        }
    }
    return indices;
}

void buildSphere(int32_t m, int32_t n, MeshPart& part, const Platform::Matrix4& matrix, bool normals)
{
    if (m < 0 || n < 0)
        return;
    // One more row and column than there are cells: the last column repeats the first one's
    // position to close the seam with its own texture coordinate. For m = 8 and n = 4 that is 45
    // vertices and 192 indices.
    const size_t count = static_cast<size_t>(m + 1) * static_cast<size_t>(n + 1);
    VertexWriter out(count * (normals ? kSolidNormalVertexSize : kSolidVertexSize));
    for (int32_t i = 0; i <= n; ++i) {
        // Runs from the +z pole at i = 0 to the -z pole at i = n. All vertices of a pole row share
        // one point, so one triangle of each cell there has no area. The zero check avoids 0 / 0;
        // such a grid has no cells and thus no indices.
        const double theta = n == 0 ? 0.0 : static_cast<double>(static_cast<float>(i) / static_cast<float>(n)) * kPi;
        // s flips between the two ends from ring to ring and t from column to column, so each cell
        // spans the whole texture, mirrored against its neighbours.
        const int16_t s = (i % 2 == 0) ? kLow : kHigh;
        for (int32_t j = 0; j <= m; ++j) {
            const double phi = m == 0 ? 0.0 : (static_cast<double>(j) / m) * 2.0 * kPi;
            const int16_t t = (j % 2 == 0) ? kHigh : kLow;
            const double unit[3] = {std::sin(theta) * std::sin(phi), std::sin(theta) * std::cos(phi), std::cos(theta)};
            double position[3];
            transformPoint(matrix, unit, position);
            writeSolid(out, s, t, unit, position, normals);
        }
    }
    finishSolid(part, out, static_cast<int32_t>(count), gridIndices(m, n), false);
}

// Shared by the texture and bitmap quads: 4 or 8 vertices of (u, v, x, y, 0).
struct QuadRect {
    double left, bottom, right, top;
    double u0, u1, vBottom, vTop;
};

void writeQuad(VertexWriter& out, const QuadRect& q)
{
    // The order bottom left, bottom right, top left, top right is what the index table in
    // uploadQuads relies on.
    const double corners[4][4] = {{q.u0, q.vBottom, q.left, q.bottom},
                                  {q.u1, q.vBottom, q.right, q.bottom},
                                  {q.u0, q.vTop, q.left, q.top},
                                  {q.u1, q.vTop, q.right, q.top}};
    for (const auto& c : corners) {
        out.float32(c[0]);
        out.float32(c[1]);
        out.float32(c[2]);
        out.float32(c[3]);
        out.float32(0.0);
    }
}

void uploadQuads(MeshPart& part, MeshPart& second, const VertexWriter& vertices, bool secondQuad, TextureId texture)
{
    // Two triangles per quad, counter-clockwise with y up. The second six indices already count
    // from vertex 4, so both quads share one vertex buffer; with a single quad only the first six
    // are uploaded.
    static const uint16_t kIndices[12] = {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6};
    IDevice* device = currentDevice();
    if (!device)
        return;
    const BufferId vertexBuffer =
        device->createVertexBuffer(static_cast<int32_t>(vertices.bytes().size()), vertices.bytes().data(), false);
    const BufferId indexBuffer =
        device->createIndexBuffer(static_cast<int32_t>((secondQuad ? 12 : 6) * sizeof(uint16_t)), kIndices, false);
    part.vertexBuffers[0] = vertexBuffer;
    part.indexBuffer = indexBuffer;
    part.firstVertex = 0;
    part.endVertex = 4;
    part.firstIndex = 0;
    part.indexCount = 6;
    part.texture = texture;
    // The second part names the same buffers and texture as the first and differs only in its
    // ranges, so whoever releases the two must destroy each id once.
    if (secondQuad) {
        second.vertexBuffers[0] = vertexBuffer;
        second.indexBuffer = indexBuffer;
        second.firstVertex = 4;
        second.endVertex = 8;
        second.firstIndex = 6;
        second.indexCount = 6;
        second.texture = texture;
    }
}

// Grows a too small hit rectangle; a left edge at exactly 0 stays where it is.
void growToMinimum(double& left, double& bottom, double& right, double& top, double w, double h, double minWidth,
                   double minHeight)
{
    // Half of the missing width goes to each side: -5 to 5 with a minimum of 20 becomes -10 to 10.
    // With the left edge pinned at 0, only the right half is added, so 0 to 10 becomes 0 to 15.
    if (w < minWidth) {
        const double d = (minWidth - w) / 2.0;
        if (left != 0.0)
            left -= d;
        right += d;
    }
    if (h < minHeight) {
        const double d = (minHeight - h) / 2.0;
        top += d;
        bottom -= d;
    }
}

void writeBounds(double bounds[6], double left, double bottom, double right, double top)
{
    bounds[0] = left;
    bounds[1] = bottom;
    bounds[2] = 0.0;
    bounds[3] = right;
    bounds[4] = top;
    bounds[5] = 0.0;
}

} // namespace

int16_t encodeTextureCoordinate(double c)
{
    // The inner cast cuts toward zero: 0.25 gives -16384.25 and is stored as -16384, which decodes
    // to about 0.250004. Values outside 0 to 1 do not fit the 16 bits.
    return static_cast<int16_t>(static_cast<int32_t>(c * 65535.0 - 32768.0));
}

void setSolidTextureMatrix(MeshPart& part)
{
    // identity x scale(1/65535, 1/65535, 1) x translate(32768, 32768, 0)
    float* m = part.textureMatrix;
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    const double scale = 1.0 / 65535.0;
    // Elements 12 and 13 are the translation, already multiplied by the scale because it applies
    // after the shift. A stored -32768 becomes 0 and 32767 becomes 65535 / 65535 = 1.
    m[0] = static_cast<float>(scale);
    m[5] = static_cast<float>(scale);
    m[12] = static_cast<float>(32768.0 * scale);
    m[13] = static_cast<float>(32768.0 * scale);
}

void createBox(MeshPart& part, const Platform::Matrix4& matrix, bool normals)
{
    // Faces +z, +y, -z, -y, +x, -x.
    static const double kCorners[6][4][3] = {
        {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
        {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}},
        {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}},
        {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
        {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},
        {{-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}},
    };
    static const double kNormals[6][3] = {{0, 0, 1}, {0, 1, 0}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
    static const double kTexture[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Corners are not shared between faces, since the three faces meeting at one need different
    // normals and texture coordinates: 6 x 4 = 24 vertices.
    VertexWriter out(24 * static_cast<size_t>(normals ? kSolidNormalVertexSize : kSolidVertexSize));
    std::vector<uint16_t> indices;
    indices.reserve(36);
    for (int f = 0; f < 6; ++f) {
        double normal[3];
        transformNormal(matrix, kNormals[f], normal);
        for (int c = 0; c < 4; ++c) {
            double position[3];
            transformPoint(matrix, kCorners[f][c], position);
            writeSolid(out, encodeTextureCoordinate(kTexture[c][0]), encodeTextureCoordinate(kTexture[c][1]), normal,
                       position, normals);
        }
        const int base = 4 * f;
        // The corner table runs counter-clockwise seen from outside, and this order reverses it,
        // so the triangles are clockwise from outside unless the matrix mirrors them.
        for (int index : {base, base + 3, base + 2, base + 2, base + 1, base})
            indices.push_back(static_cast<uint16_t>(index));
    }
    finishSolid(part, out, 24, indices, true);
}

void createTorus(int32_t m, int32_t n, double a, double b, MeshPart& part, const Platform::Matrix4& matrix,
                 bool normals)
{
    if (m < 0 || n < 0)
        return;
    // c is the distance from the axis to the middle of the tube and r the tube's radius. With a =
    // 3 and b = 5 they are 4 and 2, so the ring reaches from 2 to 6 around z.
    const double c = (a + b) / 2.0;
    const double r = b - a;
    const size_t count = static_cast<size_t>(m + 1) * static_cast<size_t>(n + 1);
    VertexWriter out(count * (normals ? kSolidNormalVertexSize : kSolidVertexSize));
    for (int32_t i = 0; i <= n; ++i) {
        const double theta = n == 0 ? 0.0 : (static_cast<double>(i) / n) * 2.0 * kPi;
        const double cosTheta = std::cos(theta);
        const double sinTheta = std::sin(theta);
        for (int32_t j = 0; j <= m; ++j) {
            const double phi = m == 0 ? 0.0 : (static_cast<double>(j) / m) * 2.0 * kPi;
            // Both coordinates take the same value and change only along the tube, so the texture
            // is sampled along its diagonal.
            const int16_t st = (j % 2 == 0) ? kHigh : kLow;
            // Rotation by theta about z of (x, 0, z).
            const double tube[3] = {r * std::sin(phi), 0.0, r * std::cos(phi)};
            // The normal leaves out c because it points away from the middle of the tube, not from
            // the axis. Its length is r here; transformNormal brings it to 1.
            const double localNormal[3] = {cosTheta * tube[0], sinTheta * tube[0], tube[2]};
            const double local[3] = {cosTheta * (c + tube[0]), sinTheta * (c + tube[0]), tube[2]};
            double position[3], normal[3];
            transformPoint(matrix, local, position);
            transformNormal(matrix, localNormal, normal);
            writeSolid(out, st, st, normal, position, normals);
        }
    }
    finishSolid(part, out, static_cast<int32_t>(count), gridIndices(m, n), true);
}

void createCylinder(int32_t segments, double length, MeshPart& part, const Platform::Matrix4& matrix, bool normals)
{
    if (segments < 0)
        return;
    const int32_t s = segments;
    VertexWriter out(2 * static_cast<size_t>(s + 1) * (normals ? kSolidNormalVertexSize : kSolidVertexSize));
    // Two rings of s + 1 vertices, the first at z = 0 and the second at z = length, form the side
    // wall; no caps are built.
    for (int k = 0; k < 2; ++k) {
        for (int32_t j = 0; j <= s; ++j) {
            const double phi = s == 0 ? 0.0 : (static_cast<double>(j) / s) * 2.0 * kPi;
            const int16_t st = (j % 2 == 0) ? kHigh : kLow;
            const double local[3] = {std::sin(phi), std::cos(phi), k * length};
            double position[3], normal[3];
            transformPoint(matrix, local, position);
            transformNormal(matrix, local, normal);
            writeSolid(out, st, st, normal, position, normals);
        }
    }
    std::vector<uint16_t> indices;
    indices.reserve(6 * static_cast<size_t>(s + 1));
    // Vertex j + s + 1 sits above vertex j. The loop runs once more than there are segments,
    // because each pass adds one triangle of its own segment and one of the segment before. With s
    // = 4, pass 0 gives (1, 0, 5) and (0, 4, 5), pass 4 gives (5, 4, 9) and (4, 8, 9); the second
    // and third of these collapse on the seam, which leaves 8 visible triangles.
    for (int32_t j = 0; j <= s; ++j)
        for (int32_t index : {j + 1, j, j + s + 1, j, j + s, j + s + 1})
            indices.push_back(static_cast<uint16_t>(index));
    finishSolid(part, out, 2 * (s + 1), indices, true);
}

void createCone(int32_t segments, double height, MeshPart& part, const Platform::Matrix4& matrix, bool normals)
{
    if (segments < 0)
        return;
    const int32_t s = segments;
    const double h = height;
    VertexWriter out(2 * static_cast<size_t>(s + 1) * (normals ? kSolidNormalVertexSize : kSolidVertexSize));
    for (int k = 0; k < 2; ++k) {
        for (int32_t j = 0; j <= s; ++j) {
            const double phi = s == 0 ? 0.0 : (static_cast<double>(j) / s) * 2.0 * kPi;
            const int16_t st = (j % 2 == 0) ? kHigh : kLow;
            // The second ring shrinks to radius 0, so the apex is stored s + 1 times, each copy
            // with its own normal and texture coordinates.
            const double radius = 1.0 - k;
            const double local[3] = {radius * std::sin(phi), radius * std::cos(phi), k * h};
            const double localNormal[3] = {h * std::sin(phi), h * std::cos(phi), 1.0 / h};
            double position[3], normal[3];
            transformPoint(matrix, local, position);
            transformNormal(matrix, localNormal, normal);
            writeSolid(out, st, st, normal, position, normals);
        }
    }
    std::vector<uint16_t> indices;
    indices.reserve(3 * static_cast<size_t>(s));
    // One triangle per segment, from two base vertices to the apex copy above j - 1. With s = 4, j
    // = 1 gives (1, 0, 5). The base stays open, and zero segments give no indices.
    for (int32_t j = 1; j <= s; ++j)
        for (int32_t index : {j, j - 1, j + s})
            indices.push_back(static_cast<uint16_t>(index));
    finishSolid(part, out, 2 * (s + 1), indices, true);
}

void createSphere(int32_t m, int32_t n, MeshPart& part, const Platform::Matrix4& matrix, bool normals)
{
    buildSphere(m, n, part, matrix, normals);
}

void createTexturedSphere(const Foundation::Bitmap& bitmap, int32_t m, int32_t n, MeshPart& part, bool normals)
{
    buildSphere(m, n, part, Platform::Matrix4::identity(), normals);
    // An empty bitmap leaves the part's texture id as it was; the geometry is built either way.
    if (bitmap.width > 0) {
        if (IDevice* device = currentDevice())
            part.texture = device->createTextureFromBitmap(bitmap, 0);
    }
}

void createTextureQuad(double offset[2], const Foundation::SharedPtr<TextureResource>& texture, MeshPart& part,
                       uint32_t anchor, double x, double y, double scaleX, double scaleY, double minHitWidth,
                       double minHitHeight, double maxHitWidth, double maxHitHeight, bool flip, double bounds[6],
                       bool ignorePadding)
{
    // With secondQuad false the pair builder never writes to this part, so it can be dropped on
    // return.
    MeshPart scratch;
    createTextureQuadPair(offset, texture, part, scratch, anchor, x, y, scaleX, scaleY, minHitWidth, minHitHeight,
                          maxHitWidth, maxHitHeight, flip, bounds, false, 0.0, 0.0, 0.0, 0.0, ignorePadding);
}

void textureQuadBox(const Foundation::SharedPtr<TextureResource>& texture, uint32_t anchor, double x, double y,
                    double scaleX, double scaleY, double box[6])
{
    const TextureResourceData* data = texture ? texture->data() : nullptr;
    // Uses the image's expected size, not the bitmap's, so padding does not widen the box. Without
    // a texture the box has no size and lies at (x, y).
    const double w = (data ? data->expectedWidth : 0) * scaleX;
    const double h = (data ? data->expectedHeight : 0) * scaleY;

    // The anchor names the edge of the box that lies on the point; without bits the box is centred
    // across and hangs below y. A 40 x 20 image at (100, 50) with right and bottom spans 100 - 40
    // = 60 to 100 and 50 to 70. If both bits are set, left wins over right and the vertical centre
    // over bottom.
    double horizontal = -w / 2.0;
    if (anchor & AnchorLeft)
        horizontal = 0.0;
    else if (anchor & AnchorRight)
        horizontal = -w;
    double vertical = -h;
    if (anchor & AnchorVCenter)
        vertical = -h / 2.0;
    else if (anchor & AnchorBottom)
        vertical = 0.0;
    box[0] = x + horizontal;
    box[1] = y + vertical;
    box[2] = 0.0;
    box[3] = box[0] + w;
    box[4] = box[1] + h;
    box[5] = 0.0;
}

void createTextureQuadPair(double offset[2], const Foundation::SharedPtr<TextureResource>& texture, MeshPart& part,
                           MeshPart& second, uint32_t anchor, double x, double y, double scaleX, double scaleY,
                           double minHitWidth, double minHitHeight, double maxHitWidth, double maxHitHeight, bool flip,
                           double bounds[6], bool secondQuad, double marginX, double marginY, double offsetX,
                           double offsetY, bool ignorePadding)
{
    const TextureResourceData* data = texture ? texture->data() : nullptr;
    double quad[6];
    textureQuadBox(texture, anchor, x, y, scaleX, scaleY, quad);
    const double w = quad[3] - quad[0];
    const double h = quad[4] - quad[1];
    const double left = quad[0];
    const double bottom = quad[1];
    const double right = quad[3];
    const double top = quad[4];

    double uMax = 1.0;
    double vMax = 1.0;
    // A padded bitmap is larger than its image, so the window stops where the image ends: 48
    // pixels in a bitmap 64 wide give uMax = 0.75.
    if (data && data->pad && !ignorePadding && data->bitmap.width > 0 && data->bitmap.height > 0) {
        uMax = static_cast<double>(data->expectedWidth) / data->bitmap.width;
        vMax = static_cast<double>(data->expectedHeight) / data->bitmap.height;
    }
    // By default v = 0 lies on the top edge; flip moves it to the bottom edge without changing the
    // rectangle.
    const double vBottom = flip ? 0.0 : vMax;
    const double vTop = flip ? vMax : 0.0;

    VertexWriter out(static_cast<size_t>(secondQuad ? 8 : 4) * kQuadVertexSize);
    writeQuad(out, QuadRect{left, bottom, right, top, 0.0, uMax, vBottom, vTop});
    // The second quad keeps the same texture window, so the image stretches over the larger area.
    // Edges at 0 and 10 with margin 2 and offset 1 become -1 and 13. The hit box does not follow
    // it.
    if (secondQuad)
        writeQuad(out, QuadRect{left - marginX + offsetX, bottom - marginY + offsetY, right + marginX + offsetX,
                                top + marginY + offsetY, 0.0, uMax, vBottom, vTop});

    double hitLeft = left, hitBottom = bottom, hitRight = right, hitTop = top;
    growToMinimum(hitLeft, hitBottom, hitRight, hitTop, w, h, minHitWidth, minHitHeight);
    // Both limits compare the drawn size, not the grown one, so with a minimum no larger than the
    // maximum at most one of them acts per axis. A left edge at 0 stays put here too.
    if (w > maxHitWidth) {
        const double d = (w - maxHitWidth) / 2.0;
        if (hitLeft != 0.0)
            hitLeft += d;
        hitRight -= d;
    }
    if (h > maxHitHeight) {
        const double d = (h - maxHitHeight) / 2.0;
        hitTop -= d;
        hitBottom += d;
    }
    writeBounds(bounds, hitLeft, hitBottom, hitRight, hitTop);

    uploadQuads(part, second, out, secondQuad, texture ? texture->textureId() : 0);
    // The position is already in the vertices, so the caller's offset is cleared on each call.
    offset[0] = 0.0;
    offset[1] = 0.0;
}

void createBitmapQuad(const Foundation::Bitmap& bitmap, MeshPart& part, MeshPart& second, uint32_t anchor, double x,
                      double y, double scaleX, double scaleY, double minHitWidth, double minHitHeight, bool flip,
                      double bounds[6], bool secondQuad, double marginAX, double marginAY, double marginBX,
                      double marginBY, int32_t imageWidth, int32_t imageHeight, bool useGivenSize)
{
    // Unlike the texture quads, this returns before the bounds are written, so without a device
    // the caller's array keeps its old content.
    IDevice* device = currentDevice();
    if (!device)
        return;
    const TextureId texture = device->createTextureFromBitmap(bitmap, TextureFlags::Linear);

    const double w = imageWidth * scaleX;
    const double h = imageHeight * scaleY;
    // x is negated below, so the horizontal choices swap sides: 40 wide at x = 100 with the left
    // anchor spans -140 to -100. The vertical ones are also the reverse of textureQuadBox: bottom
    // hangs the quad below y, and the default puts it above.
    double horizontal = -w / 2.0;
    if (anchor & AnchorLeft)
        horizontal = -w;
    else if (anchor & AnchorRight)
        horizontal = 0.0;
    double vertical = 0.0;
    if (anchor & AnchorVCenter)
        vertical = -h / 2.0;
    else if (anchor & AnchorBottom)
        vertical = -h;
    const double left = horizontal - x;
    const double bottom = vertical + y;
    const double right = left + w;
    const double top = bottom + h;

    double uMax = 1.0;
    double vMax = 1.0;
    // When the image fills only part of the bitmap, the window ends at the image's edge; 100 of
    // 128 pixels give 0.78125. With useGivenSize the window spans the whole bitmap whatever its
    // size.
    const bool sameSize = imageWidth == bitmap.width && imageHeight == bitmap.height;
    if (!sameSize && !useGivenSize && bitmap.width > 0 && bitmap.height > 0) {
        uMax = static_cast<double>(imageWidth) / bitmap.width;
        vMax = static_cast<double>(imageHeight) / bitmap.height;
    }
    VertexWriter out(static_cast<size_t>(secondQuad ? 8 : 4) * kQuadVertexSize);
    writeQuad(out, QuadRect{left, bottom, right, top, 0.0, uMax, flip ? 0.0 : vMax, flip ? vMax : 0.0});
    if (secondQuad) {
        // Margins are pixels and are turned into texture units of the chosen size; a size of 0
        // gives no margin. Margin A cuts both sides, while margin B shifts the window down in u
        // but up in v. For 64 pixels, uMax = 1, A = 4 and B = 2, u runs from 0.0625 - 0.03125 =
        // 0.03125 to 0.90625.
        const double pixelWidth = useGivenSize ? imageWidth : bitmap.width;
        const double pixelHeight = useGivenSize ? imageHeight : bitmap.height;
        const double ax = pixelWidth > 0 ? marginAX / pixelWidth : 0.0;
        const double ay = pixelHeight > 0 ? marginAY / pixelHeight : 0.0;
        const double bx = pixelWidth > 0 ? marginBX / pixelWidth : 0.0;
        const double by = pixelHeight > 0 ? marginBY / pixelHeight : 0.0;
        const double vBottom = vMax - ay + by;
        const double vTop = ay + by;
        writeQuad(out, QuadRect{left, bottom, right, top, ax - bx, uMax - ax - bx, flip ? vTop : vBottom,
                                flip ? vBottom : vTop});
    }

    // Only a minimum applies here; a large quad keeps its full hit box.
    double hitLeft = left, hitBottom = bottom, hitRight = right, hitTop = top;
    growToMinimum(hitLeft, hitBottom, hitRight, hitTop, w, h, minHitWidth, minHitHeight);
    writeBounds(bounds, hitLeft, hitBottom, hitRight, hitTop);

    uploadQuads(part, second, out, secondQuad, texture);
}

uint32_t parseAnchor(const std::string& text)
{
    // Words are found anywhere in the text and case matters, so "topleft" gives 2 | 16 = 18. A
    // direction without a known word leaves its bits at 0, and the quad builders then use their
    // defaults.
    uint32_t anchor = 0;
    if (text.find("left") != std::string::npos)
        anchor = AnchorLeft;
    else if (text.find("right") != std::string::npos)
        anchor = AnchorRight;
    else if (text.find("hcenter") != std::string::npos)
        anchor = AnchorHCenter;
    if (text.find("vcenter") != std::string::npos)
        anchor |= AnchorVCenter;
    else if (text.find("bottom") != std::string::npos)
        anchor |= AnchorBottom;
    else if (text.find("top") != std::string::npos)
        anchor |= AnchorTop;
    return anchor;
}

void anchorToString(uint32_t anchor, std::string& text)
{
    // Writes at most one word per direction, in the same precedence as parseAnchor, and keeps what
    // the text already held. 18 becomes "left top ", which parses back to 18.
    if (anchor & AnchorLeft)
        text += "left ";
    else if (anchor & AnchorRight)
        text += "right ";
    else if (anchor & AnchorHCenter)
        text += "hcenter ";
    if (anchor & AnchorVCenter)
        text += "vcenter ";
    else if (anchor & AnchorBottom)
        text += "bottom ";
    else if (anchor & AnchorTop)
        text += "top ";
}

} // namespace MeshUtils
} // namespace Render
