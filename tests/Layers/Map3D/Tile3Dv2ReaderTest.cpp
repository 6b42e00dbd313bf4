// Reading version-2 tile files: header and versions, fields cut short, sizes larger than the
// body, decoding of each value, texture numbering, and the files the reader refuses.
#include "Map3D/Tile3Dv2Reader.h"

#include "Foundation/Bitmap.h"
#include "Resource/ResourceData.h"
#include "support/StdoutCapture.h"
#include "support/Tile3Dv2Writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace testsupport;

namespace {

// What one read gives back. The tile is kept even when ok is false, and log holds what went to
// stdout during the call, so a test can check a refusal by its message as well as by the flag.
struct ReadResult {
    bool ok = false;
    Map3D::Tile3Dv2Data tile;
    std::string log;
};

// Runs the reader over bytes held in memory. Only the placeholder switch is exposed;
// mirrorVersion0100 keeps its default, which is why the mirroring test calls readTile3Dv2
// directly.
ReadResult read(const std::vector<uint8_t>& bytes, bool placeholders = false)
{
    Resource::ResourceData stream;
    stream.assign(bytes);
    ReadResult result;
    // Has to exist before the call to readTile3Dv2 and be read after it, since the messages the
    // tests look for go to stdout and not into the tile.
    StdoutCapture capture;
    Map3D::Tile3Dv2ReadOptions options;
    options.placeholderTextures = placeholders;
    result.ok = Map3D::readTile3Dv2(stream, options, result.tile);
    result.log = capture.text();
    return result;
}

// The normal stays as V2Vertex sets it; a test that needs one assigns nx, ny and nz afterwards.
V2Vertex vertex(double x, double y, double z, double u = 0.0, double v = 0.0)
{
    V2Vertex result;
    result.x = x;
    result.y = y;
    result.z = z;
    result.u = u;
    result.v = v;
    return result;
}

// One object, one textured triangle of the given block type.
V2File triangleFile(uint8_t blockType = 1)
{
    // The values are picked so that later checks can work them out: x runs from 0 to 1, so origin
    // 10 and extent 2 give a world box from 10 to 12, and the single z of 0.5 is the top of the
    // block's box. Several tests also write or cut at fixed byte offsets that hold only for this
    // layout with its one colour texture, so a record added here moves them.
    V2File file;
    V2Object object;
    object.origin[0] = 10.0f;
    object.extent[0] = 2.0f;
    object.textures.push_back(V2Texture{});
    V2Block block;
    block.type = blockType;
    block.vertices = {vertex(0, 0, 0, 0, 0), vertex(1, 0, 0, 1, 0), vertex(0, 1, 0.5, 0, 1)};
    object.blocks.push_back(block);
    // Block number, texture number, then the indices. The block number counts from zero over the
    // whole file, not within one object.
    object.parts.push_back(V2Part{0, 0, {0, 1, 2}});
    file.objects.push_back(object);
    return file;
}

// Copies the bytes because an offset into a byte vector need not be aligned for a float. The
// caller has to keep at + 4 within the vector; there is no check here.
float floatAt(const std::vector<uint8_t>& bytes, size_t at)
{
    float value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::vector<uint8_t> png(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    Foundation::Bitmap bitmap;
    bitmap.create(width, height, 1, 0);
    // Three bytes a pixel and no alpha, which is why the image test can expect a 5-6-5 result
    // without blending.
    for (int i = 0; i < width * height; ++i) {
        bitmap.pixels[size_t(i) * 3] = r;
        bitmap.pixels[size_t(i) * 3 + 1] = g;
        bitmap.pixels[size_t(i) * 3 + 2] = b;
    }
    std::vector<uint8_t> out;
    bitmap.encodePNG(out);
    return out;
}

// Tests append a field name and a closing full stop. The stop matters: without it a search for
// &val would also match a message about &value.
const std::string kFieldPrefix = "Failed to read in stream, cannot read ";

} // namespace

TEST(Tile3Dv2Reader, TypeAndVersionDecideWhetherTheFileIsReadAndHowWideIndexCountsAre)
{
    struct Case {
        uint16_t type, version;
        bool ok;
    };
    // Version 0x0101 goes with either type, 0x0100 only with 0x1705, and 0x0102 is refused even
    // with a type that is accepted elsewhere in the table.
    const Case cases[] = {
        {0x1234, 0x0101, true}, {0x1705, 0x0101, true}, {0x1705, 0x0100, true},
        {0x1234, 0x0100, false}, {0x1705, 0x0102, false},
    };
    for (const Case& c : cases) {
        V2File file = triangleFile();
        file.type = c.type;
        file.version = c.version;
        const ReadResult result = read(v2File(file));
        EXPECT_EQ(c.ok, result.ok) << std::hex << c.type << " " << c.version;
        if (c.ok) {
            ASSERT_EQ(1u, result.tile.parts.size());
            EXPECT_EQ(3u, result.tile.parts[0].indices.size());
        } else {
            EXPECT_NE(std::string::npos, result.log.find("Invalid tile file type or version for v2."));
        }
    }
    // A 16-bit count written into a version-0x0101 file is misread: the tile fails.
    V2File narrow = triangleFile();
    narrow.version = 0x0100;
    // The body is laid out for the old version and then wrapped in a header that claims the new
    // one. The two-byte count 3 and the first index 0 read together as a four-byte 3, so the list
    // starts one index late and the body ends before its sixth byte.
    std::vector<uint8_t> body = v2Body(narrow);
    V2Header header;
    header.version = 0x0101;
    EXPECT_FALSE(read(v2Wrap(body, header)).ok);
}

TEST(Tile3Dv2Reader, FieldsCutShortNameThemselves)
{
    const std::vector<uint8_t> body = v2Body(triangleFile());
    // Offsets into the body: count(2) length(4) category(2) type(2) descLen(1) "tile"(4)
    // copyLen(1) "test"(4) revision(1) frame(24) texture type(1) colour(16) end(1) block type(1)
    // vminmax(24) tminmax(16) nverts(2) ...
    struct Case {
        size_t keep;
        const char* field;
    };
    // Each keep is the number of bytes left, so the field that starts at that offset or straddles
    // it must be named. A cut at 45 falls just before the texture type, while 61 leaves three of
    // the four bytes of color.w (58 to 61) and 105 one of the two of nverts. The last rows count
    // from the end, where a 4-byte count, 6 index bytes and 1 closing byte make 11: size - 9 keeps
    // half the count, size - 3 keeps four index bytes.
    const Case cases[] = {
        {0, "&objectCount"},   {2, "&length"},           {6, "&category"},
        {10, "&descriptionLength"}, {12, "&mDescription[0]"}, {20, "&revision"},
        {30, "&val"},          {45, "&type"},            {47, "&color.x"},
        {61, "&color.w"},      {66, "vminmax"},          {90, "tminmax"},
        {105, "&nverts"},      {109, "&value"},
        {body.size() - 9, "&indicesCount"}, {body.size() - 3, "&(indexBuffer[0])"},
    };
    // The header promises the whole body; zlib's stream ends where it was cut.
    V2Header promise;
    // Stating the full size keeps the shortage from showing up as a smaller but consistent body;
    // it has to surface at the field being read when the data runs out.
    promise.uncompressedSize = static_cast<uint32_t>(body.size());
    for (const Case& c : cases) {
        const std::vector<uint8_t> cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(c.keep));
        const ReadResult result = read(v2Wrap(cut, promise));
        EXPECT_FALSE(result.ok) << c.field;
        EXPECT_NE(std::string::npos, result.log.find(kFieldPrefix + c.field + ".")) << c.keep << ": " << result.log;
    }
    // The header itself.
    const std::vector<uint8_t> file = v2File(triangleFile());
    // These cuts are taken from the finished file, not the body. Keeping 1 or 3 bytes leaves half
    // of the two-byte type or version.
    for (auto [keep, field] : {std::pair<size_t, const char*>{1, "&type"}, {3, "&version"}, {12, "&uncompressedSize"},
                               {17, "&compressedSize"}}) {
        const ReadResult result = read(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep)));
        EXPECT_NE(std::string::npos, result.log.find(kFieldPrefix + field + ".")) << field;
    }
}

TEST(Tile3Dv2Reader, SizesBeyondTheBytesThereFailBeforeAnythingIsInflatedOrAllocated)
{
    const std::vector<uint8_t> body = v2Body(triangleFile());
    // compressedSize larger than the rest of the file.
    V2Header big;
    // The claim is checked against the bytes left in the file, which here are far fewer than a
    // million. It has a message of its own, unlike the sizes below, which are reported as fields
    // that could not be read.
    big.compressedSize = 1000000;
    ReadResult result = read(v2Wrap(body, big));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(std::string::npos, result.log.find("compressed size is too big."));

    // A 4 GiB body.
    V2Header huge;
    huge.uncompressedSize = 0xFFFFFFFFu;
    result = read(v2Wrap(body, huge));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(std::string::npos, result.log.find(kFieldPrefix + "&uncompressedSize."));

    // A 4 GiB index count in a 100-byte file.
    std::vector<uint8_t> counted = body;
    // Counts back from the end of the body: 1 closing byte, 6 bytes for three 16-bit indices, then
    // the 4 bytes of the count itself. A change to the indices in triangleFile changes the 6.
    const size_t countAt = counted.size() - 1 - 6 - 4;
    const uint32_t claim = 0xFFFFFFFFu;
    std::memcpy(counted.data() + countAt, &claim, 4);
    // The claim stands for 4294967295 indices of two bytes each, a product that would wrap if it
    // were taken in 32 bits. The reader has to blame the count and not go on to the index data.
    result = read(v2Wrap(counted, V2Header{}));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(std::string::npos, result.log.find(kFieldPrefix + "&indicesCount.")) << result.log;

    // A 4 GiB image.
    V2File image = triangleFile();
    image.objects[0].textures[0].type = 1;
    image.objects[0].textures[0].image = {1, 2, 3};
    std::vector<uint8_t> imageBody = v2Body(image);
    // The sum is 46, the byte right after the texture type at 45. In an image record the image
    // size stands there, where a colour record has its first component.
    const size_t sizeAt = 2 + 4 + 2 + 2 + 5 + 5 + 1 + 24 + 1;
    std::memcpy(imageBody.data() + sizeAt, &claim, 4);
    result = read(v2Wrap(imageBody, V2Header{}));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(std::string::npos, result.log.find(kFieldPrefix + "&size.")) << result.log;
}

TEST(Tile3Dv2Reader, CorruptZlibStreamFailsWithTheFieldBeingRead)
{
    std::vector<uint8_t> file = v2File(triangleFile());
    // The header takes 21 bytes and stays intact, so the failure comes from the zlib data. A zlib
    // stream has the method number 8 in the low half of its first byte; XOR with 0x5A turns that
    // into 2, which inflate refuses at once.
    for (size_t i = 21; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(file[i] ^ 0x5A);
    const ReadResult result = read(file);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(std::string::npos, result.log.find(kFieldPrefix)) << result.log;
}

TEST(Tile3Dv2Reader, QuantisedValuesDecodeAgainstTheirRanges)
{
    // Type 5: colour, normal, position. Normals 0, 32767 and 65535.
    V2File file = triangleFile(5);
    std::vector<V2Vertex>& vertices = file.objects[0].blocks[0].vertices;
    vertices[0].nx = -1.0;
    // The writer stores a normal component as 16 bits over -1 to 1. Step 32767 is just under the
    // middle: 32767 / 65535 * 2 - 1 = -1 / 65535, about -0.0000153, so zero itself has no exact
    // step.
    vertices[0].ny = 32767.0 / 65535.0 * 2.0 - 1.0;
    vertices[0].nz = 1.0;
    ReadResult result = read(v2File(file));
    ASSERT_TRUE(result.ok) << result.log;
    const std::vector<uint8_t>& lit = result.tile.blocks[0].vertices;
    // One lit vertex is 28 bytes: 4 of colour, three floats of normal from offset 4 and three of
    // position from offset 16.
    EXPECT_EQ(28u * 3, lit.size());
    EXPECT_FLOAT_EQ(-1.0f, floatAt(lit, 4));
    EXPECT_NEAR(-0.0000153, floatAt(lit, 8), 1e-7);
    EXPECT_FLOAT_EQ(1.0f, floatAt(lit, 12));
    // Position 0 is the block minimum; the box comes from vminmax.
    EXPECT_FLOAT_EQ(0.0f, floatAt(lit, 16));
    // The z of the third vertex: two whole vertices of 28 bytes, then 16 + 8 within the third.
    EXPECT_FLOAT_EQ(0.5f, floatAt(lit, 28 * 2 + 24));
    EXPECT_DOUBLE_EQ(0.5, result.tile.blocks[0].boxMax[2]);
    // The layout kind is numbered apart from the block type: type 5 gives kind 4 here.
    EXPECT_EQ(4u, result.tile.layout.kind);

    // Type 1: texture coordinate 0 is stored as -32768 and maps to umin through the matrix.
    V2File textured = triangleFile(1);
    // In the file the range is ordered umin, umax, vmin, vmax. The decoded textureRange below is
    // ordered differently, with umin at 0 and umax at 2.
    float* range = textured.objects[0].blocks[0].textureRange;
    range[0] = 0.25f;
    range[1] = 0.75f;
    range[2] = 0.0f;
    range[3] = 1.0f;
    textured.objects[0].blocks[0].vertices = {vertex(0, 0, 0, 0.25, 0.0), vertex(1, 0, 0, 0.75, 0.0),
                                             vertex(0, 1, 0, 0.25, 1.0)};
    result = read(v2File(textured));
    ASSERT_TRUE(result.ok) << result.log;
    const Map3D::Tile3Dv2Block& block = result.tile.blocks[0];
    int16_t s;
    std::memcpy(&s, block.vertices.data(), 2);
    EXPECT_EQ(-32768, s);
    // Column-major: m[0] and m[5] scale u and v, m[12] and m[13] shift them. The vertices keep
    // their 16-bit coordinates, so whoever draws the block has to apply this matrix; for v the
    // lowest stored value -32768 comes out as 1 - 0 = 1.
    const float* m = block.textureMatrix.m;
    EXPECT_NEAR(0.25, m[0] * s + m[12], 1e-6);
    EXPECT_NEAR(1.0, m[5] * -32768.0f + m[13], 1e-6) << "v = vmin is sampled at 1 - v";
    EXPECT_DOUBLE_EQ(0.25, block.textureRange[0]);
    EXPECT_DOUBLE_EQ(0.75, block.textureRange[2]);
    // World box: origin + extent x box.
    EXPECT_DOUBLE_EQ(10.0, result.tile.boundsMin[0]);
    EXPECT_DOUBLE_EQ(12.0, result.tile.boundsMax[0]);

    // Type 4 keeps its floats, flipping v.
    result = read(v2File(triangleFile(4)));
    ASSERT_TRUE(result.ok);
    EXPECT_FLOAT_EQ(1.0f, floatAt(result.tile.blocks[0].vertices, 4));
    // Offset 40 is the third vertex, not the second, as a vertex of this type takes 20 bytes. Its
    // v of 1 becomes 0, while the first vertex above went from 0 to 1.
    EXPECT_FLOAT_EQ(0.0f, floatAt(result.tile.blocks[0].vertices, 40 + 4));
}

TEST(Tile3Dv2Reader, TextureNumbersSkipEmptyImagesAndClampToTheLast)
{
    V2File file = triangleFile();
    V2Object& object = file.objects[0];
    V2Texture red, empty, blue, green;
    red.colour[0] = 1.0f;
    // An image type with no image bytes. Such a record gets no entry in the tile's textures, so
    // the records after it move up by one.
    empty.type = 10;
    blue.colour[2] = 0.5f;
    green.colour[1] = 0.25f;
    object.textures = {red, empty, blue, green};
    // Numbers refer to the list after skipping, which is red, blue, green. Number 1 is therefore
    // blue, and 200 is past the end and becomes 2, green.
    object.parts = {V2Part{0, 1, {0, 1, 2}}, V2Part{0, 200, {0, 1, 2}, true}};
    const ReadResult result = read(v2File(file));
    ASSERT_TRUE(result.ok) << result.log;
    ASSERT_EQ(3u, result.tile.textures.size());
    EXPECT_EQ(1, result.tile.parts[0].texture) << "the third record";
    EXPECT_FLOAT_EQ(0.5f, result.tile.textures[1].colour[2]);
    EXPECT_EQ(2, result.tile.parts[1].texture);

    // No texture at all: the number is ignored.
    file.objects[0].textures.clear();
    EXPECT_EQ(-1, read(v2File(file)).tile.parts[0].texture);
}

TEST(Tile3Dv2Reader, ImagesAreDecodedAndColoursBecomePlaceholdersOnRequest)
{
    V2File file = triangleFile();
    V2Texture image;
    image.type = 1;
    image.image = png(4, 2, 255, 0, 0);
    V2Texture colour;
    // Alpha 0.5 makes this texture blend. That holds with and without a placeholder image, as the
    // second read below shows.
    colour.colour[0] = 1.0f;
    colour.colour[3] = 0.5f;
    file.objects[0].textures = {image, colour};
    ReadResult result = read(v2File(file), true);
    ASSERT_TRUE(result.ok) << result.log;
    const Map3D::Tile3Dv2Texture& decoded = result.tile.textures[0];
    EXPECT_TRUE(decoded.hasImage);
    EXPECT_FALSE(decoded.blend);
    EXPECT_EQ(16u, decoded.image.bitsPerPixel) << "RGB is packed into 5-6-5";
    const Map3D::Tile3Dv2Texture& placeholder = result.tile.textures[1];
    EXPECT_TRUE(placeholder.hasImage);
    EXPECT_TRUE(placeholder.blend);
    // The pixel offsets below assume rows of 16 pixels with four bytes each, so a different width
    // has to stop the test here.
    ASSERT_EQ(16, placeholder.image.width);
    const uint8_t* corner = placeholder.image.pixels.data();
    const uint8_t* inside = placeholder.image.pixels.data() + (5 * 16 + 5) * 4;
    EXPECT_EQ(220, corner[0]);
    EXPECT_EQ(255, inside[0]);
    // Half of 255 is 127.5, and the conversion cuts it to 127 instead of rounding up.
    EXPECT_EQ(127, inside[3]);
    EXPECT_NE(std::string::npos, result.log.find("Performance warning: generating placeholder texture"));

    result = read(v2File(file), false);
    EXPECT_FALSE(result.tile.textures[1].hasImage);
    EXPECT_TRUE(result.tile.textures[1].blend);

    // An image that does not decode fails the object.
    file.objects[0].textures[0].image = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    // Seventeen bytes in no image format. One undecodable image fails the whole read; the texture
    // is not dropped the way an empty image is.
    result = read(v2File(file));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(std::string::npos, result.log.find("Failed to read tile, object parsing failed."));
}

TEST(Tile3Dv2Reader, FilesThatBreakTheRulesAreRefused)
{
    // A row breaks the file before it is written, through breakFile, or after, by patching the
    // body. Patching is for values that the file description gives no direct way to set. With an
    // empty patch nothing is copied, so patchAt 0 is harmless there.
    struct Case {
        const char* rule;
        void (*breakFile)(V2File&);
        // Or bytes written over the body at an offset.
        size_t patchAt;
        std::vector<uint8_t> patch;
        bool ok;
    };
    // The offsets follow the layout listed in FieldsCutShortNameThemselves: 6 is the category, 45
    // the texture type and 64 the first float of vminmax, where the bytes 0, 0, 0xC0, 0x7F make a
    // little-endian NaN. With three vertices the highest legal index is 2. In the last row the
    // fourth index starts a triangle that never completes, so three indices remain and the file is
    // accepted.
    const Case cases[] = {
        {"index at nverts", [](V2File& f) { f.objects[0].parts[0].indices = {0, 1, 3}; }, 0, {}, false},
        {"blocks of two types",
         [](V2File& f) {
             V2Block other = f.objects[0].blocks[0];
             other.type = 7;
             f.objects[0].blocks.push_back(other);
         },
         0, {}, false},
        {"NaN origin", [](V2File& f) { f.objects[0].origin[1] = NAN; }, 0, {}, false},
        {"infinite extent", [](V2File& f) { f.objects[0].extent[2] = INFINITY; }, 0, {}, false},
        {"NaN in a box", nullptr, 64, {0, 0, 0xC0, 0x7F}, false},
        {"category 1", nullptr, 6, {1}, false},
        {"texture record type 2", nullptr, 45, {2}, false},
        {"block number beyond the blocks", [](V2File& f) { f.objects[0].parts[0].block = 1; }, 0, {}, false},
        {"empty index record", [](V2File& f) { f.objects[0].parts[0].indices.clear(); }, 0, {}, false},
        {"trailing partial triangle dropped", [](V2File& f) { f.objects[0].parts[0].indices.push_back(2); }, 0, {},
         true},
    };
    for (const Case& c : cases) {
        V2File file = triangleFile();
        if (c.breakFile)
            c.breakFile(file);
        std::vector<uint8_t> body = v2Body(file);
        std::copy(c.patch.begin(), c.patch.end(), body.begin() + static_cast<std::ptrdiff_t>(c.patchAt));
        const ReadResult result = read(v2Wrap(body, V2Header{}));
        EXPECT_EQ(c.ok, result.ok) << c.rule;
        if (c.ok)
            EXPECT_EQ(3u, result.tile.parts[0].indices.size()) << c.rule;
        else
            EXPECT_NE(std::string::npos, result.log.find("Failed to read tile, object parsing failed.")) << c.rule;
    }
    // Type 4 floats must be finite too.
    V2File floats = triangleFile(4);
    // Quantised types can get a NaN only through their ranges, but type 4 stores each coordinate
    // as a float, so every vertex has to be looked at. One bad u in the middle vertex must be
    // enough.
    floats.objects[0].blocks[0].vertices[1].u = NAN;
    EXPECT_FALSE(read(v2File(floats)).ok);
}

TEST(Tile3Dv2Reader, EachPartsLowestAndHighestIndexIsFoundWhereverItLies)
{
    // 40,000 vertices: indices on both sides of 32768. Lists shorter than, a multiple of and
    // longer than a run of eight, the extremes at the start, in a run and in the tail.
    constexpr uint16_t kVertices = 40000;
    // Compared as signed 16-bit numbers 39999 would be -25537 and rank lowest, hence the values
    // around 32768. In the third list 32767 is a decoy in the first run, the true highest closes
    // the third run and the lowest, 299, is in the tail of three. The refused lists hold 40000,
    // equal to the vertex count, once in the tail and once inside a run. Lengths are multiples of
    // three so that no index is dropped as part of an unfinished triangle.
    struct Case {
        std::vector<uint16_t> indices;
        bool ok;
        uint16_t low, high;
    } cases[] = {
        {{7, 39999, 5}, true, 5, 39999},
        {{0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 32768}, true, 0, 32768},
        {{300, 301, 302, 303, 304, 305, 32767, 307, 308, 309, 310, 311, 312, 313, 314, 315, 316, 317, 318, 319, 320,
          321, 322, 39998, 324, 299, 326},
         true, 299, 39998},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, kVertices},
         false, 0, 0},
        {{1, 2, 3, 4, 5, kVertices, 7, 8, 9}, false, 0, 0},
    };
    for (const Case& c : cases) {
        V2File file = triangleFile();
        std::vector<V2Vertex>& vertices = file.objects[0].blocks[0].vertices;
        // Only the number of vertices matters here, so they all share one point and the box has no
        // size on any axis.
        vertices.assign(kVertices, vertex(0.5, 0.5, 0.5));
        file.objects[0].parts[0].indices = c.indices;
        const ReadResult result = read(v2File(file));
        ASSERT_EQ(c.ok, result.ok) << c.indices.size();
        if (!c.ok)
            continue;
        EXPECT_EQ(c.low, result.tile.parts[0].minIndex) << c.indices.size();
        EXPECT_EQ(c.high, result.tile.parts[0].maxIndex) << c.indices.size();
    }
}

TEST(Tile3Dv2Reader, EmptyBodiesAndSkippedBlockTypesReadWithoutParts)
{
    // objectCount 0.
    ReadResult result = read(v2Wrap({0, 0}, V2Header{}));
    // The two zero bytes are a complete body. A tile without objects counts as read, so callers
    // have to expect empty lists along with success.
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.tile.parts.empty());

    // A vertex section of a byte 2 then a byte 0.
    V2File file = triangleFile();
    file.objects[0].blocks.clear();
    file.objects[0].parts.clear();
    std::vector<uint8_t> body = v2Body(file);
    // Without blocks and parts the body ends in the two bytes that close the vertex and index
    // sections. The 2 goes in front of both.
    body.insert(body.end() - 2, 2);
    // Worked out after the insertion so that it covers the added byte. It counts what follows the
    // object count (2 bytes) and the length field itself (4 bytes), hence minus 6, and is written
    // at offset 2.
    const uint32_t length = static_cast<uint32_t>(body.size() - 6);
    std::memcpy(body.data() + 2, &length, 4);
    result = read(v2Wrap(body, V2Header{}));
    EXPECT_TRUE(result.ok) << result.log;
    EXPECT_TRUE(result.tile.blocks.empty());

    // Numbers count across objects: a part of the second object names the first's block.
    V2File two = triangleFile();
    V2Object second = two.objects[0];
    second.blocks.clear();
    second.textures.clear();
    second.description = "second";
    two.objects.push_back(second);
    // Checks the fixture first: by the writer's own rules this file is valid, so a failed read
    // would be the reader's doing.
    EXPECT_TRUE(v2BrokenRule(two).empty());
    result = read(v2File(two));
    ASSERT_TRUE(result.ok) << result.log;
    EXPECT_EQ(2u, result.tile.parts.size());
    // The tile has one description, and the last object's replaces the first's.
    EXPECT_EQ("second", result.tile.description);
}

TEST(Tile3Dv2Reader, MirroringFlipsTheSecondAxisOfVersion0100FilesOnly)
{
    for (uint16_t version : {uint16_t(0x0100), uint16_t(0x0101)}) {
        V2File file = triangleFile(1);
        file.version = version;
        Resource::ResourceData stream;
        stream.assign(v2File(file));
        Map3D::Tile3Dv2ReadOptions options;
        options.mirrorVersion0100 = true;
        Map3D::Tile3Dv2Data tile;
        ASSERT_TRUE(Map3D::readTile3Dv2(stream, options, tile));
        // A type 1 vertex takes 16 bytes: two 16-bit texture coordinates, then three floats, so y
        // is at offset 8. Negating y turns the range 0 to 1 into -1 to 0, which means the lower
        // and upper bounds have to change places as well.
        const float expected = version == 0x0100 ? -1.0f : 1.0f;
        // The third vertex has y = 1.
        EXPECT_FLOAT_EQ(expected, floatAt(tile.blocks[0].vertices, 2 * 16 + 8)) << version;
        EXPECT_DOUBLE_EQ(version == 0x0100 ? -1.0 : 0.0, tile.blocks[0].boxMin[1]) << version;
        EXPECT_DOUBLE_EQ(version == 0x0100 ? 0.0 : 1.0, tile.blocks[0].boxMax[1]) << version;
    }
}
