// The mesh builders and arc meshes: the exact vertex and index bytes they hand to a capturing
// device, and textured quads and a box drawn on Mesa through the default shader.
#include "RendererFixture.h"

#include "Render/RenderOptions.h"
#include "Orvex/ThreadSlots.h"
#include "Render/ArcMesh.h"
#include "Render/MeshUtils.h"
#include "Render/RenderList.h"
#include "Render/TextureResource.h"
#include "Resource/ResourceManager.h"
#include "support/BareDevice.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <vector>

using Foundation::SharedPtr;
using Render::MeshPart;
namespace MeshUtils = Render::MeshUtils;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Keeps the bytes of every live buffer so the builders' output can be read back.
class CapturingDevice : public testsupport::BareDevice {
public:
    Render::BufferId createVertexBuffer(int32_t size, const void* data, bool) override { return store(size, data); }
    Render::BufferId createIndexBuffer(int32_t size, const void* data, bool) override { return store(size, data); }
    void updateBuffer(Render::BufferId id, int32_t offset, int32_t size, const void* data) override
    {
        // An unknown or destroyed id makes at() throw. A write past the end fails the assertion,
        // which returns before the copy, so the stored bytes stay intact.
        std::vector<uint8_t>& bytes = buffers.at(id);
        ASSERT_LE(static_cast<size_t>(offset + size), bytes.size());
        std::memcpy(bytes.data() + offset, data, static_cast<size_t>(size));
    }
    // Erasing must remove exactly one entry, so destroying a buffer twice, or an id that was never
    // handed out, fails the test.
    void destroyBuffer(Render::BufferId id) override { EXPECT_EQ(1u, buffers.erase(id)) << "buffer " << id; }
    Render::TextureId createTexture(uint32_t, int32_t, int32_t, Render::PixelFormat, uint32_t flags) override
    {
        // Only the flags are kept. The id is the number of textures made so far, so the first is 1
        // and 0 is never returned.
        textureFlags.push_back(flags);
        return static_cast<Render::TextureId>(textureFlags.size());
    }

    Render::BufferId store(int32_t size, const void* data)
    {
        // Null data leaves a zero-filled buffer of the requested size, which a later updateBuffer
        // can fill.
        std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
        if (data)
            std::memcpy(bytes.data(), data, bytes.size());
        // Ids count up from 1 and are not reused after a destroy, so a stale id cannot reach a
        // newer buffer and 0 stays free to mean none.
        buffers[++m_next] = bytes;
        return m_next;
    }
    template <class T>
    T read(Render::BufferId id, size_t offset) const
    {
        T value;
        // Copied bytewise because the offset need not be aligned for T. Only the id is checked, so
        // the caller must keep offset plus the size of T within the buffer.
        std::memcpy(&value, buffers.at(id).data() + offset, sizeof value);
        return value;
    }
    std::vector<uint16_t> indices(const MeshPart& part) const
    {
        const std::vector<uint8_t>& bytes = buffers.at(part.indexBuffer);
        // Indices are 16 bits wide, so a 72-byte buffer gives 36 of them. The count comes from the
        // buffer itself and can be compared with the part's indexCount.
        std::vector<uint16_t> out(bytes.size() / 2);
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }
    size_t vertexBytes(const MeshPart& part) const { return buffers.at(part.vertexBuffers[0]).size(); }

    // Holds live buffers only, which lets a test detect a leak by its size.
    std::map<Render::BufferId, std::vector<uint8_t>> buffers;
    std::vector<uint32_t> textureFlags;

private:
    Render::BufferId m_next = 0;
};

class MeshUtilsTest : public ::testing::Test {
protected:
    // The builders take no device argument; they reach this one through the current render system.
    // It is cleared again in TearDown, before the device member is destroyed.
    void SetUp() override { Orvex::setCurrentRenderSystem(&device, nullptr); }
    void TearDown() override { Orvex::setCurrentRenderSystem(nullptr, nullptr); }

    // Solid vertex fields: (s, t), normal (28-byte format only) and position.
    std::array<int16_t, 2> st(const MeshPart& part, int vertex, int size) const
    {
        // Size is the stride of one vertex: 28 bytes with normals, 16 without. The two coordinates
        // are the first 4 bytes in both formats.
        return {device.read<int16_t>(part.vertexBuffers[0], static_cast<size_t>(vertex * size)),
                device.read<int16_t>(part.vertexBuffers[0], static_cast<size_t>(vertex * size + 2))};
    }
    std::array<float, 3> vec3(const MeshPart& part, int vertex, int size, int offset) const
    {
        // The offset picks the field: the normal is at 4 in the 28-byte format, while the position
        // is at 16 there, at 4 in the 16-byte format and at 8 in the 20-byte textured one.
        std::array<float, 3> v{};
        for (int i = 0; i < 3; ++i)
            v[static_cast<size_t>(i)] =
                device.read<float>(part.vertexBuffers[0], static_cast<size_t>(vertex * size + offset + 4 * i));
        return v;
    }

    CapturingDevice device;
};

void expectNear(const std::array<float, 3>& v, double x, double y, double z, const char* what)
{
    EXPECT_NEAR(x, v[0], 1e-5) << what;
    EXPECT_NEAR(y, v[1], 1e-5) << what;
    EXPECT_NEAR(z, v[2], 1e-5) << what;
}

TEST_F(MeshUtilsTest, SolidsHaveTheirVertexAndIndexCounts)
{
    // The build member is a plain function pointer, so the lambdas below must capture nothing;
    // each fixes its solid's own arguments. Rings repeat their first vertex at the end: a cone of
    // 4 segments has two rings of 5, hence 10 vertices, and a 3x2 torus has 4 * 3 = 12.
    struct Case {
        const char* solid;
        void (*build)(MeshPart&, const Platform::Matrix4&, bool);
        size_t vertices, indices;
        bool depth;
    };
    const Case cases[] = {
        {"box", [](MeshPart& p, const Platform::Matrix4& m, bool n) { MeshUtils::createBox(p, m, n); }, 24, 36, true},
        {"torus 3x2", [](MeshPart& p, const Platform::Matrix4& m, bool n) { MeshUtils::createTorus(3, 2, 1, 2, p, m, n); },
         12, 36, true},
        {"cylinder 5", [](MeshPart& p, const Platform::Matrix4& m, bool n) { MeshUtils::createCylinder(5, 2, p, m, n); },
         12, 36, true},
        {"cone 4", [](MeshPart& p, const Platform::Matrix4& m, bool n) { MeshUtils::createCone(4, 2, p, m, n); }, 10, 12,
         true},
        {"sphere 1x1", [](MeshPart& p, const Platform::Matrix4& m, bool n) { MeshUtils::createSphere(1, 1, p, m, n); },
         4, 6, false},
    };
    for (const Case& c : cases) {
        for (bool normals : {false, true}) {
            MeshPart part;
            c.build(part, Platform::Matrix4::identity(), normals);
            // A normal adds three floats, 12 bytes, to the 16 of coordinates and position.
            const size_t size = normals ? 28 : 16;
            EXPECT_EQ(c.vertices * size, device.vertexBytes(part)) << c.solid;
            EXPECT_EQ(c.indices, device.indices(part).size()) << c.solid;
            // The range's end is exclusive, so for a part starting at vertex 0 it equals the
            // vertex count.
            EXPECT_EQ(static_cast<int32_t>(c.vertices), part.endVertex) << c.solid;
            EXPECT_EQ(static_cast<int32_t>(c.indices), part.indexCount) << c.solid;
            for (uint16_t index : device.indices(part))
                EXPECT_LT(index, c.vertices) << c.solid;
            EXPECT_EQ(0, part.material.cullMode) << c.solid;
            // Depth writing and testing go together, and the sphere is the one solid here built
            // with both off.
            EXPECT_EQ(c.depth ? 1 : 0, part.material.depthWrite) << c.solid;
            EXPECT_EQ(c.depth ? 1 : 0, part.material.depthTest) << c.solid;
        }
    }
}

TEST_F(MeshUtilsTest, BoxFacesCarryCornerCoordinatesAndTransformedNormals)
{
    // Scale by 2, then turn 90 degrees about z, then move by (10, 0, 0).
    Platform::Matrix4 m = Platform::Matrix4::identity();
    // Elements are addressed as (row, column), with the translation in column 3. Together the
    // entries take (x, y, z) to (10 - 2y, 2x, 2z).
    m.at(0, 0) = 0.0;
    m.at(0, 1) = -2.0;
    m.at(1, 0) = 2.0;
    m.at(1, 1) = 0.0;
    m.at(2, 2) = 2.0;
    m.at(0, 3) = 10.0;
    MeshPart part;
    MeshUtils::createBox(part, m, true);
    // Coordinates 0 and 1 are stored as the ends of the 16-bit range, and each face goes round its
    // four corners in this order.
    const std::array<int16_t, 2> corners[4] = {{-32768, -32768}, {32767, -32768}, {32767, 32767}, {-32768, 32767}};
    for (int face = 0; face < 6; ++face)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(corners[c], st(part, face * 4 + c, 28)) << "face " << face << " corner " << c;
    const std::vector<uint16_t> indices = device.indices(part);
    // Two triangles share the diagonal from corner 0 to corner 2. Each face takes 6 indices and 4
    // vertices, so the sixth face starts at index 30 with vertex 20.
    EXPECT_EQ((std::vector<uint16_t>{0, 3, 2, 2, 1, 0}), std::vector<uint16_t>(indices.begin(), indices.begin() + 6));
    EXPECT_EQ(20, indices[30]);
    // The +y face's normal turns to -x, unit length; its first corner (-1, 1, 1) lands at (8, -2, 2).
    expectNear(vec3(part, 4, 28, 4), -1.0, 0.0, 0.0, "normal of +y");
    expectNear(vec3(part, 4, 28, 16), 8.0, -2.0, 2.0, "first corner of +y");
    // The texture matrix maps the stored extremes back to 0 and 1.
    const float* t = part.textureMatrix;
    // Elements 0 and 5 scale, 12 and 13 shift. A scale of 1/65535 with a shift of 32768/65535
    // meets both checks: -32768 gives 0 and 32767 gives 1.
    EXPECT_NEAR(0.0, t[0] * -32768.0f + t[12], 1e-6);
    EXPECT_NEAR(1.0, t[5] * 32767.0f + t[13], 1e-6);
    EXPECT_EQ(-32768, MeshUtils::encodeTextureCoordinate(0.0));
    EXPECT_EQ(32767, MeshUtils::encodeTextureCoordinate(1.0));
}

TEST_F(MeshUtilsTest, SphereConeAndCylinderGeometry)
{
    MeshPart sphere;
    MeshUtils::createSphere(1, 1, sphere, Platform::Matrix4::identity(), true);
    // Vertex 2: odd ring 1, even segment 0.
    EXPECT_EQ((std::array<int16_t, 2>{32767, 32767}), st(sphere, 2, 28));
    // Vertex 0 is ring 0, segment 0. Against vertex 2 only the first coordinate changes, so that
    // one follows the ring and the second does not.
    EXPECT_EQ((std::array<int16_t, 2>{-32768, 32767}), st(sphere, 0, 28));
    expectNear(vec3(sphere, 2, 28, 16), 0.0, 0.0, -1.0, "ring 1 is the south pole");
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 2, 1, 3}), device.indices(sphere));

    MeshPart cone;
    MeshUtils::createCone(4, 3.0, cone, Platform::Matrix4::identity(), false);
    // Vertices 0 to 4 are the base ring, the fifth repeating the first. Vertices 5 to 9 all sit at
    // the apex, one for each base vertex.
    for (int v = 5; v < 10; ++v)
        expectNear(vec3(cone, v, 16, 4), 0.0, 0.0, 3.0, "apex ring");
    expectNear(vec3(cone, 1, 16, 4), 1.0, 0.0, 0.0, "base vertex at a quarter turn");
    const std::vector<uint16_t> coneIndices = device.indices(cone);
    // A side needs one triangle only: two neighbouring base vertices and the apex vertex paired
    // with the first of them, 0 + 5.
    EXPECT_EQ((std::vector<uint16_t>{1, 0, 5}), std::vector<uint16_t>(coneIndices.begin(), coneIndices.begin() + 3));

    MeshPart cylinder;
    MeshUtils::createCylinder(4, 2.0, cylinder, Platform::Matrix4::identity(), false);
    // Four segments make 5 vertices a ring, so vertex 6 is the second of the upper ring, a quarter
    // turn on, at the full height of 2.
    expectNear(vec3(cylinder, 6, 16, 4), 1.0, 0.0, 2.0, "upper ring");
    EXPECT_EQ((std::array<int16_t, 2>{-32768, -32768}), st(cylinder, 6, 16)) << "odd segment";
}

TEST_F(MeshUtilsTest, AnchorTextsAndBits)
{
    // The bits are hcenter 1, left 2, right 4, vcenter 8, top 16 and bottom 32, so "left top" is 2
    // + 16 = 18. When left and right are both named, left wins and the result is 2, not 6.
    struct Case {
        const char* text;
        uint32_t bits;
    };
    const Case cases[] = {
        {"left top", 18}, {"", 0}, {"right left", 2}, {"hcenter vcenter", 9}, {"right bottom", 36}, {"top", 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bits, MeshUtils::parseAnchor(c.text)) << "'" << c.text << "'";
    std::string text = "anchor: ";
    // Appends to what the string already holds, the horizontal word first, with a space after each
    // word, the last included.
    MeshUtils::anchorToString(18, text);
    EXPECT_EQ("anchor: left top ", text);
    text.clear();
    MeshUtils::anchorToString(1 | 32, text);
    EXPECT_EQ("hcenter bottom ", text);
}

// A texture handle of the given image size whose decode padded it into a larger bitmap.
SharedPtr<Render::TextureResource> sizedTexture(int width, int height, int bitmapWidth = 0, int bitmapHeight = 0)
{
    SharedPtr<Render::TextureResource> texture(new Render::TextureResource());
    texture->data()->expectedWidth = width;
    texture->data()->expectedHeight = height;
    // Without bitmap sizes the texture stays unpadded. No pixels are set in either case, as the
    // quad builders under test get by with the sizes.
    if (bitmapWidth > 0) {
        texture->data()->pad = true;
        texture->data()->bitmap.width = bitmapWidth;
        texture->data()->bitmap.height = bitmapHeight;
    }
    return texture;
}

TEST_F(MeshUtilsTest, TextureQuadIsPlacedByItsAnchorAndItsHitBoxKeepsALeftEdgeAtZero)
{
    // The offsets start at 5 so that the zeros checked below must have been written by the
    // builder. Bounds is output only: the minimum x, y, z, then the maximum.
    double offset[2] = {5, 5}, bounds[6];
    MeshPart part;
    // Anchor 0: centred on x = 100, hanging below y = 50.
    MeshUtils::createTextureQuad(offset, sizedTexture(20, 10), part, 0, 100, 50, 1, 1, 0, 0, 1e9, 1e9, false, bounds,
                                 false);
    // Four vertices of 20 bytes each: two floats of texture coordinate, then three of position.
    EXPECT_EQ(80u, device.vertexBytes(part));
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 1, 3, 2}), device.indices(part));
    // A width of 20 centred on 100 spans 90 to 110, and a height of 10 below 50 spans 40 to 50.
    // Vertices run left bottom, right bottom, left top, right top.
    expectNear(vec3(part, 0, 20, 8), 90, 40, 0, "left bottom");
    expectNear(vec3(part, 3, 20, 8), 110, 50, 0, "right top");
    EXPECT_EQ(0.0, offset[0]);
    EXPECT_EQ(0.0, offset[1]);

    // Left-anchored at x = 0 and narrower than the minimum: grows only to the right.
    MeshPart narrow;
    MeshUtils::createTextureQuad(offset, sizedTexture(20, 10), narrow, MeshUtils::AnchorLeft | MeshUtils::AnchorBottom,
                                 0, 0, 1, 1, 40, 30, 1e9, 1e9, false, bounds, false);
    // The quad is 20 by 10 and the minimum 40 by 30, so every edge should move out by 10.
    // Vertically that gives -10 to 20. The left edge stays at 0 while the right one still moves
    // only 10, so the box ends 30 wide rather than 40.
    EXPECT_EQ((std::vector<double>{0, -10, 0, 30, 20, 0}), std::vector<double>(bounds, bounds + 6));

    // Wider than the maximum: both edges move in.
    MeshUtils::createTextureQuad(offset, sizedTexture(20, 10), narrow, MeshUtils::AnchorRight | MeshUtils::AnchorVCenter,
                                 0, 0, 1, 1, 0, 0, 10, 4, false, bounds, false);
    // The quad spans -20 to 0 and -5 to 5. Ten units too wide, it loses 5 on either side, giving
    // -15 to -5; six too high, it loses 3, giving -2 to 2.
    EXPECT_EQ((std::vector<double>{-15, -2, 0, -5, 2, 0}), std::vector<double>(bounds, bounds + 6));
}

TEST_F(MeshUtilsTest, PaddedTextureShowsOnlyItsImageAndTheSecondQuadFollowsTheFirst)
{
    double offset[2], bounds[6];
    MeshPart part, second;
    MeshUtils::createTextureQuadPair(offset, sizedTexture(300, 200, 512, 256), part, second,
                                     MeshUtils::AnchorLeft | MeshUtils::AnchorBottom, 0, 0, 1, 1, 0, 0, 1e9, 1e9, false,
                                     bounds, true, 4, 2, 1, 1, false);
    // Both quads lie in one vertex buffer and one index buffer: 8 vertices of 20 bytes and 12
    // indices. The second part differs only in its ranges, starting at vertex 4 and index 6.
    EXPECT_EQ(160u, device.vertexBytes(part));
    EXPECT_EQ(12u, device.indices(part).size());
    EXPECT_EQ(part.vertexBuffers[0], second.vertexBuffers[0]);
    EXPECT_EQ(4, second.firstVertex);
    EXPECT_EQ(8, second.endVertex);
    EXPECT_EQ(6, second.firstIndex);
    EXPECT_EQ(6, second.indexCount);
    // Right bottom: u = 300 / 512, v = 200 / 256 (v runs from the top).
    EXPECT_FLOAT_EQ(300.0f / 512.0f, device.read<float>(part.vertexBuffers[0], 20));
    EXPECT_FLOAT_EQ(200.0f / 256.0f, device.read<float>(part.vertexBuffers[0], 24));
    // The margins are 4 and 2 and the offset is 1 in both directions: 0 - 4 + 1 = -3 and 0 - 2 + 1
    // = -1. The far corner is 300 + 4 + 1 = 305 by 200 + 2 + 1 = 203.
    expectNear(vec3(part, 4, 20, 8), -3, -1, 0, "second quad: grown by the margin, moved by the offset");
    expectNear(vec3(part, 7, 20, 8), 305, 203, 0, "second quad's far corner");
}

TEST_F(MeshUtilsTest, BitmapQuadMakesItsOwnTextureAndMirrorsX)
{
    const Foundation::Bitmap bitmap = [] {
        Foundation::Bitmap b;
        b.create(8, 4, 2, 255);
        return b;
    }();
    double bounds[6];
    MeshPart part, second;
    MeshUtils::createBitmapQuad(bitmap, part, second, MeshUtils::AnchorRight | MeshUtils::AnchorBottom, 10, 0, 1, 1, 0,
                                0, false, bounds, true, 1, 1, 2, 0, 6, 4, false);
    // Comparing the whole list also shows that a single texture was made; both parts then refer to
    // it.
    EXPECT_EQ((std::vector<uint32_t>{Render::TextureFlags::Linear}), device.textureFlags);
    EXPECT_NE(0, part.texture);
    EXPECT_EQ(part.texture, second.texture);
    // Right anchor: no horizontal offset, x mirrored; bottom anchor: hangs below y.
    expectNear(vec3(part, 0, 20, 8), -10, -4, 0, "left bottom");
    expectNear(vec3(part, 3, 20, 8), -4, 0, 0, "right top");
    // Only 6 of the 8 columns are image; the second window is inset by 1 px and shifted by 2 px.
    EXPECT_FLOAT_EQ(0.75f, device.read<float>(part.vertexBuffers[0], 20));
    // Byte 80 is the left bottom vertex of the second quad and byte 100 its right bottom one. The
    // inset moves the edges from columns 0 and 6 to 1 and 5, and the shift takes 2 from both,
    // leaving -1/8 and 3/8.
    EXPECT_FLOAT_EQ((1.0f - 2.0f) / 8.0f, device.read<float>(part.vertexBuffers[0], 80));
    EXPECT_FLOAT_EQ(0.75f - 3.0f / 8.0f, device.read<float>(part.vertexBuffers[0], 100));
}

// ---------------------------------------------------------------- arcs

TEST_F(MeshUtilsTest, ArcHasRingsTimesSegmentsAndIsCentredOnItsStart)
{
    // Four segments need 5 rings, and 8 sides need 9 vertices a ring since the last repeats the
    // first: 45 vertices of 28 bytes make 1260. The indices are 4 * 8 quads of 6, which is 192.
    MeshUtils::ArcMesh arc(4);
    MeshPart part;
    double bounds[6];
    arc.update(part, Platform::Matrix4::identity(), bounds, 0.0, kPi / 2, 0.3, 0.01, true, 8);
    EXPECT_EQ(1260u, device.vertexBytes(part));
    EXPECT_EQ(1260u, arc.vertices().size());
    EXPECT_EQ(45, part.endVertex);
    EXPECT_EQ(192u, device.indices(part).size());
    EXPECT_EQ(192, part.indexCount);
    EXPECT_EQ((std::array<int16_t, 2>{-32768, -32768}), st(part, 0, 28));

    // Each ring's centre is its mean vertex (the last vertex repeats the first).
    for (int ring : {0, 4}) {
        double centre[2] = {0, 0};
        for (int j = 0; j < 8; ++j) {
            const std::array<float, 3> p = vec3(part, ring * 9 + j, 28, 16);
            centre[0] += p[0] / 8;
            centre[1] += p[1] / 8;
        }
        // The arc starts at angle 0 and sweeps a quarter turn, yet its end rings sit an eighth of
        // a turn to either side, because this update asks for centring.
        const double angle = ring == 0 ? -kPi / 4 : kPi / 4;
        EXPECT_NEAR(0.3 * std::cos(angle), centre[0], 1e-6) << "ring " << ring;
        EXPECT_NEAR(0.3 * std::sin(angle), centre[1], 1e-6) << "ring " << ring;
    }
    // No point lies farther out than the arc's radius plus the tube's, 0.3 + 0.01, so x and y are
    // only held to that limit. In z the arc is flat, so the tube radius alone gives exact bounds.
    EXPECT_GE(bounds[0], -0.31);
    EXPECT_LE(bounds[3], 0.31);
    EXPECT_GE(bounds[1], -0.31);
    EXPECT_LE(bounds[4], 0.31);
    EXPECT_NEAR(-0.01, bounds[2], 1e-9);
    EXPECT_NEAR(0.01, bounds[5], 1e-9);
    // A normal points from the tube's centre line out to its vertex.
    expectNear(vec3(part, 0, 28, 4), 0, 0, 1, "first vertex's normal");

    // A second update replaces the part's buffers instead of leaking them.
    arc.update(part, Platform::Matrix4::identity(), bounds, 0.0, kPi / 2, 0.3, 0.01, false, 4);
    // One vertex buffer and one index buffer are left alive. The new side count of 4 gives 5 rings
    // of 5 vertices, hence the 25.
    EXPECT_EQ(2u, device.buffers.size());
    EXPECT_EQ(25, part.endVertex);
}

TEST_F(MeshUtilsTest, ArrowTaperingToZeroEndsOnTheCentreLine)
{
    MeshUtils::ArcArrow arrow(20);
    MeshPart part;
    double bounds[6];
    arrow.update(part, Platform::Matrix4::identity(), bounds, kPi / 4, kPi / 10, 0.3, 0.03, 0.0, 8);
    // The arrow runs onward from its start angle, unlike the centred arc above, so its last ring
    // is at start plus sweep.
    const double end = kPi / 4 + kPi / 10;
    // Ring 20 is the last of 21, with 9 vertices each. At radius zero all nine must fall on the
    // single point of the centre line.
    for (int j = 0; j <= 8; ++j)
        expectNear(vec3(part, 20 * 9 + j, 28, 16), 0.3 * std::cos(end), 0.3 * std::sin(end), 0, "last ring");
    EXPECT_NEAR(0.03, bounds[5], 1e-9) << "the first ring has the full radius";
}

// ---------------------------------------------------------------- drawn on Mesa

class MeshUtilsDrawTest : public rendertest::RendererFixture {
protected:
    // 2x2 texels: red, green on row 0; blue, white on row 1.
    Render::TextureId quadrantTexture()
    {
        static const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        const Render::TextureId texture =
            device().createTexture(Render::kTexture2D, 2, 2, Render::PixelFormats::RGBA8, 0);
        device().uploadTexture(texture, 0, texels, 1);
        return texture;
    }
    void draw(Render::RenderableMesh& mesh)
    {
        // The mesh goes straight into the list, not through a resource that would activate it, so
        // the test marks it drawable and chooses its pass bits itself.
        mesh.flags = Render::Renderable::kDrawable;
        mesh.passMask = 1;
        Render::RenderList list;
        addItem(list, mesh);
        drawFrame(list, Compositing::RenderOptions(), {0.0f, 0.0f, 0.0f, 1.0f});
    }
    void expectQuadrants(const char* topLeft, const char* what)
    {
        // Colour names of the four texels by position in the window: top left, top right, bottom left, bottom right.
        static const std::map<char, std::array<uint8_t, 4>> colours = {{'r', {255, 0, 0, 255}},
                                                                       {'g', {0, 255, 0, 255}},
                                                                       {'b', {0, 0, 255, 255}},
                                                                       {'w', {255, 255, 255, 255}}};
        // The image covers x from 16 to 48 and y from 32 to 64, with y counted from the bottom.
        // Its texels meet at x = 32 and y = 48, and the four points keep 12 pixels away from those
        // seams.
        const int points[4][2] = {{20, 60}, {44, 60}, {20, 36}, {44, 36}};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(colours.at(topLeft[i]), pixelAt(points[i][0], points[i][1])) << what << " texel " << i;
        EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 0, 255}), pixelAt(4, 4)) << what << ": outside";
    }
};

TEST_F(MeshUtilsDrawTest, TextureQuadShowsItsTopRowAtTheTopAndFlipTurnsIt)
{
    // The manager is created before the test's first texture resource and reset after the loop,
    // when the handles declared inside it are gone.
    Resource::ResourceManager::create(0, 10);
    for (bool flip : {false, true}) {
        SharedPtr<Render::TextureResource> texture(new Render::TextureResource(1, quadrantTexture()));
        // The quad takes its size from these fields and not from the 2x2 texels, so each texel
        // covers 16 by 16 pixels.
        texture->data()->expectedWidth = 32;
        texture->data()->expectedHeight = 32;
        Render::RenderableMesh mesh;
        mesh.kind = 0;
        // Pixel units to clip space: 32 units are half the window.
        mesh.placementMatrix.at(0, 0) = 1.0 / 32;
        mesh.placementMatrix.at(1, 1) = 1.0 / 32;
        MeshPart part;
        part.material.cullMode = 2;
        double offset[2], bounds[6];
        // Anchor 0 at (0, 32): x from -16 to 16, y from 0 to 32, the window's upper middle.
        MeshUtils::createTextureQuad(offset, texture, part, 0, 0, 32, 1, 1, 0, 0, 1e9, 1e9, flip, bounds, false);
        // The list takes a copy, so the part must be complete before it is added.
        mesh.parts.push_back(part);
        draw(mesh);
        // Flipping swaps the rows and keeps the columns: blue and white come to the top, with blue
        // still on the left.
        expectQuadrants(flip ? "bwrg" : "rgbw", flip ? "flipped" : "plain");
        // The texture id was handed to the resource above, so the parts are released without it.
        // In the box test the part alone refers to the texture, and there the argument is true.
        Render::RenderableMesh::releaseParts(mesh, false);
    }
    Resource::ResourceManager::instance().reset();
}

TEST_F(MeshUtilsDrawTest, BoxFaceShowsItsTextureThroughTheTextureMatrix)
{
    Render::RenderableMesh mesh;
    mesh.kind = 1;
    Platform::Matrix4 half = Platform::Matrix4::identity();
    // The half-size box spans -0.5 to 0.5 in x and, once shifted, 0 to 1 in y. These are already
    // clip coordinates, so no placement matrix is set; in the window they are pixels 16 to 48 and
    // 32 to 64.
    half.at(0, 0) = half.at(1, 1) = half.at(2, 2) = 0.5;
    // Shifted up by a quarter of the window so it covers the same pixels as the quad test.
    half.at(1, 3) = 0.5;
    MeshPart part;
    MeshUtils::createBox(part, half, false);
    part.texture = quadrantTexture();
    mesh.parts.push_back(part);
    draw(mesh);
    // The face toward the viewer of the identity camera is -z: (0, 0) at its (-1, 1) corner.
    expectQuadrants("rgbw", "box face");
    Render::RenderableMesh::releaseParts(mesh, true);
}

} // namespace
