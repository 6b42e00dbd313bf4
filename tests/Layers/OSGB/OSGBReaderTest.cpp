// Binary scene-graph tile files read from the writer's bytes: header, node classes, paged
// children, state sets and images, geometry packing, ray hits, and hostile files.
#include "OSGB/OSGBLoader.h"

#include "Foundation/Bitmap.h"
#include "support/OsgbWriter.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cfloat>
#include <cstring>

using namespace testsupport;

namespace {

// x = 3 and y = 4 are the values that a paged child without a file name is expected to take over
// from the tile.
Platform::TileKey tileKey()
{
    Platform::TileKey key;
    key.set(3, 4, 16, 9);
    return key;
}

// A quad in the z = 0 plane from (0, 0) to (2, 2) with texture coordinates.
OsgbNode quad(uint32_t stateSetId = 0)
{
    OsgbNode node;
    node.className = "osg::Geometry";
    node.geometry.positions = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
    node.geometry.texCoords = {0, 0, 1, 0, 1, 1, 0, 1};
    // The two triangles share the diagonal from vertex 0 to vertex 2, which the ray test aims at.
    node.geometry.indexLists = {{0, 1, 2, 0, 2, 3}};
    node.geometry.stateSetId = stateSetId;
    return node;
}

OsgbNode geode(std::vector<OsgbNode> drawables)
{
    OsgbNode node;
    node.className = "osg::Geode";
    node.children = std::move(drawables);
    return node;
}

// The smallest useful tree: root, one geode, one quad. Tests change the returned file before
// writing it, and brackets chooses whether blocks carry their sizes.
OsgbFile quadFile(uint32_t version = 91, bool brackets = false)
{
    OsgbFile file;
    file.version = version;
    file.bracketSizes = brackets;
    file.root.children = {geode({quad()})};
    return file;
}

// The loader is kept when loading fails too, so that tests can check that nothing was left in it.
struct Loaded {
    std::unique_ptr<OSGB::OSGBLoader> loader;
    bool ok = false;
    std::string log;
};

// The log is read while the capture is still alive, after load has returned. The loader holds the
// tile's results, so it is handed out with the outcome.
Loaded load(const std::vector<uint8_t>& bytes)
{
    Loaded out;
    out.loader = std::make_unique<OSGB::OSGBLoader>(tileKey());
    StdoutCapture capture;
    out.ok = out.loader->load(bytes.data(), bytes.size());
    out.log = capture.text();
    return out;
}

Loaded load(const OsgbFile& file)
{
    return load(osgbFile(file));
}

std::vector<uint8_t> rgbPng()
{
    Foundation::Bitmap bitmap;
    bitmap.create(2, 2, 1, 200);
    std::vector<uint8_t> out;
    bitmap.encodePNG(out);
    return out;
}

// A packed vertex takes 16 bytes and the two texture coordinates are its first two 16-bit values:
// vertex 2, which = 1 reads bytes 34 and 35. memcpy avoids reading an int16_t through a byte
// pointer that may not be aligned for it.
int16_t packedAt(const OSGB::GeometryPart& part, size_t vertex, int which)
{
    int16_t value;
    std::memcpy(&value, part.vertices.data() + vertex * 16 + which * 2, 2);
    return value;
}

} // namespace

// Runs one quad through both versions, with and without block sizes, and expects identical
// geometry from all four. The two bad headers must fail with their own message.
TEST(OSGBReader, HeaderIsCheckedAndVersionsSelectTheirLayouts)
{
    struct Case {
        const char* name;
        OsgbFile file;
        bool loads;
        const char* logged;
    };
    OsgbFile wrongEndian = quadFile();
    wrongEndian.magicHigh = 0x45451AFBu;
    OsgbFile zlib = quadFile();
    zlib.compressor = "zlib";
    const Case cases[] = {
        {"version 91", quadFile(91), true, nullptr},
        {"version 91, block sizes", quadFile(91, true), true, nullptr},
        {"version 120", quadFile(120), true, "(GridalSDK) Warning: OSGBLoader: untested file version 120"},
        {"version 120, block sizes", quadFile(120, true), true, "untested file version 120"},
        {"second magic word", wrongEndian, false, "(GridalSDK) Error: not same endian"},
        {"compressed", zlib, false, "(GridalSDK) Error: OSGB: compression not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded = load(c.file);
        EXPECT_EQ(c.loads, loaded.ok);
        if (c.logged) {
            EXPECT_NE(std::string::npos, loaded.log.find(c.logged)) << loaded.log;
        }
        // A refused file has no part to look at, and the index below would be out of range.
        if (!c.loads)
            continue;
        ASSERT_EQ(1u, loaded.loader->geometryParts.size());
        const OSGB::GeometryPart& part = loaded.loader->geometryParts[0];
        // Four vertices of 16 bytes each, 64 in all.
        EXPECT_EQ(4u * 16u, part.vertices.size());
        EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 2, 3}), part.indices);
        EXPECT_EQ(0u, part.minIndex);
        EXPECT_EQ(3u, part.maxIndex);
        // s = 1, t = 1 -> 32767 and -32768; s = 0, t = 0 -> -32768 and 32767.
        EXPECT_EQ(32767, packedAt(part, 2, 0));
        // The second coordinate is turned over when packed, so t = 1 gives the lowest value while
        // s = 1 gives the highest.
        EXPECT_EQ(-32768, packedAt(part, 2, 1));
        EXPECT_EQ(-32768, packedAt(part, 0, 0));
        EXPECT_EQ(32767, packedAt(part, 0, 1));
        EXPECT_DOUBLE_EQ(2.0, loaded.loader->boundsMax[0]);
        EXPECT_DOUBLE_EQ(0.0, loaded.loader->boundsMin[1]);
    }
}

// Checks the writer itself, since the skipping tests below depend on it really adding a size to
// each block. Here the difference must be 20 bytes.
TEST(OSGBReader, BlockSizesTakeFourBytesAMark)
{
    // The same tree with and without block sizes differs by four bytes for every "{".
    const std::vector<uint8_t> plain = osgbFile(quadFile(91, false));
    const std::vector<uint8_t> sized = osgbFile(quadFile(91, true));
    // Group, child list, geode, drawables, geometry: five marks.
    EXPECT_EQ(plain.size() + 5 * 4, sized.size());
}

TEST(OSGBReader, UnsupportedClassIsSkippedByItsBlockOrFailsTheLoad)
{
    for (bool brackets : {true, false}) {
        SCOPED_TRACE(brackets);
        OsgbFile file = quadFile(91, brackets);
        OsgbNode billboard;
        billboard.className = "osg::Billboard";
        // Put in front of the geode, so the quad is found only if reading resumes at the right
        // byte after the unknown class.
        file.root.children.insert(file.root.children.begin(), billboard);
        Loaded loaded = load(file);
        EXPECT_NE(std::string::npos, loaded.log.find("(GridalSDK) Warning: OSGB: unsupported class: osg::Billboard"));
        // With a block size the reader can step over a body it does not understand. Without one it
        // cannot tell where the next object starts, so the whole load has to fail.
        EXPECT_EQ(brackets, loaded.ok);
        // The next sibling is read after the skipped block.
        EXPECT_EQ(brackets ? 1u : 0u, loaded.loader->geometryParts.size());
    }
}

// A flag the reader expects to be clear announces data it does not read. The block size lets it
// drop that one geometry and go on; without it the load fails.
TEST(OSGBReader, SetFlagExpectedClearSkipsItsRecordOnlyWithBlockSizes)
{
    for (bool brackets : {true, false}) {
        SCOPED_TRACE(brackets);
        OsgbFile file = quadFile(120, brackets);
        OsgbNode odd = quad();
        odd.geometry.userData = true;
        // The odd quad goes before the ordinary one, so the single part that remains shows that
        // the sibling after it was still read.
        file.root.children.front().children.insert(file.root.children.front().children.begin(), odd);
        Loaded loaded = load(file);
        EXPECT_EQ(brackets, loaded.ok);
        EXPECT_EQ(brackets ? 1u : 0u, loaded.loader->geometryParts.size());
    }
}

TEST(OSGBReader, PagedChildrenTakeTheirKeyFromTheNameAndTheirBoxFromTheCentre)
{
    OsgbFile file = quadFile();
    OsgbNode lod;
    lod.className = "osg::PagedLOD";
    // This node gives one child record in spite of its two names, as the leading empty one adds
    // none. The copy below has a lone empty name and still gives a record.
    lod.fileNames = std::vector<std::string>{"", "Tile_L17_0.osgb"};
    lod.centreAndRadius = std::array<double, 4>{10.0, 20.0, 30.0, 5.0};
    lod.children = {geode({quad()})};
    // Copied after the children are set, so both nodes carry a quad of their own and the tile ends
    // up with two geometry parts beside the two child records.
    OsgbNode noCentre = lod;
    noCentre.centreAndRadius.reset();
    noCentre.fileNames = std::vector<std::string>{""};
    OsgbNode transform;
    transform.className = "osg::PositionAttitudeTransform";
    transform.position[0] = 100.0;
    transform.position[1] = 200.0;
    transform.position[2] = 300.0;
    transform.children = {lod, noCentre};
    file.root.children = {transform};
    Loaded loaded = load(file);
    ASSERT_TRUE(loaded.ok) << loaded.log;
    const auto& children = loaded.loader->children;
    ASSERT_EQ(2u, children.size());
    EXPECT_EQ(2u, loaded.loader->geometryParts.size());

    const std::string name = "Tile_L17_0.osgb";
    // The expected key is worked out here independently: the CRC-32 of the whole file name, its
    // low 16 bits as x and its high 16 bits as y. A CRC of 0xABCD1234 would give x = 0x1234 and y
    // = 0xABCD. The level, 17, comes from the "_L17_" in the name.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(name.data()), name.size()));
    const OSGB::ChildRecord& named = children[0];
    EXPECT_EQ(name, named.fileName);
    EXPECT_EQ(17, named.key.level);
    EXPECT_EQ(int32_t(crc & 0xFFFF), named.key.x);
    EXPECT_EQ(int32_t(crc >> 16), named.key.y);
    EXPECT_EQ(Platform::TileKey::pack(named.key.x, named.key.y, 17), named.key.key);
    // Centre +- radius, moved by the transform's position.
    EXPECT_DOUBLE_EQ(105.0, named.boxMin[0]);
    // On this axis 200 + 20 - 5 = 215. The lower x is 100 + 10 - 5 = 105 and the upper z is 300 +
    // 30 + 5 = 335.
    EXPECT_DOUBLE_EQ(215.0, named.boxMin[1]);
    EXPECT_DOUBLE_EQ(335.0, named.boxMax[2]);

    const OSGB::ChildRecord& unnamed = children[1];
    EXPECT_EQ("", unnamed.fileName);
    // Without a name there is nothing to hash, so x and y are those of the tile being loaded.
    EXPECT_EQ(3, unnamed.key.x);
    EXPECT_EQ(4, unnamed.key.y);
    // Without a centre the box stays inverted, minimum above maximum, which marks it as empty.
    EXPECT_GT(unnamed.boxMin[0], unnamed.boxMax[0]);
}

TEST(OSGBReader, StateSetsAreSharedAndCarryColourAndImage)
{
    for (uint32_t version : {91u, 120u}) {
        SCOPED_TRACE(version);
        // Block sizes are switched on for version 120 alone, so the two passes also cover both
        // ways of writing blocks.
        OsgbFile file = quadFile(version, version == 120);
        file.stateSets[5].diffuse = std::array<float, 4>{0.5f, 0.25f, 1.0f, 1.0f};
        file.stateSets[5].image = OsgbImage{1, rgbPng(), 2, 2};
        file.root.children = {geode({quad(5), quad(5)})};
        Loaded loaded = load(file);
        ASSERT_TRUE(loaded.ok) << loaded.log;
        ASSERT_EQ(2u, loaded.loader->geometryParts.size());
        // Both quads name state set 5. The second must still resolve to that id although its
        // contents were already read with the first, and the map must hold a single record.
        EXPECT_EQ(5u, loaded.loader->geometryParts[1].stateSetId);
        ASSERT_EQ(1u, loaded.loader->stateSets.size());
        const OSGB::StateSetRecord& record = loaded.loader->stateSets.at(5);
        EXPECT_FLOAT_EQ(0.25f, record.colour[1]);
        // An RGB image file becomes 5-6-5.
        EXPECT_EQ(2, record.image.width);
        EXPECT_EQ(16u, record.image.bitsPerPixel);
    }
}

// A callback is an object the reader does not understand, placed at three depths of a state set.
// With block sizes the loss stays inside the record that holds it; without them the load fails.
TEST(OSGBReader, ACallbackIsSteppedOverWithItsRecordsBlockOrFailsTheLoad)
{
    struct Case {
        const char* what;
        bool stateSet, material, texture;
    };
    const Case cases[] = {
        {"on the material", false, true, false},
        {"on the texture", false, false, true},
        {"on the state set", true, false, false},
    };
    for (const Case& c : cases) {
        for (bool brackets : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (brackets ? " with block sizes" : " without"));
            OsgbFile file = quadFile(120, brackets);
            OsgbStateSet& set = file.stateSets[5];
            set.diffuse = std::array<float, 4>{0.5f, 0.25f, 1.0f, 1.0f};
            set.image = OsgbImage{1, rgbPng(), 2, 2};
            set.callback = c.stateSet;
            set.materialCallback = c.material;
            set.textureCallback = c.texture;
            // The quad after the one with the state set must still be read in place.
            file.root.children = {geode({quad(5), quad()})};
            Loaded loaded = load(file);
            ASSERT_EQ(brackets, loaded.ok) << loaded.log;
            // The failed load was the expected result, and there are no parts to examine.
            if (!brackets)
                continue;
            ASSERT_EQ(2u, loaded.loader->geometryParts.size());
            // Six indices in the second quad show that the reader came out of the state set at the
            // right position.
            EXPECT_EQ(6u, loaded.loader->geometryParts[1].indices.size());
            const OSGB::StateSetRecord& record = loaded.loader->stateSets.at(5);
            // What follows a stepped-over callback in its record keeps its default.
            EXPECT_FLOAT_EQ(c.material ? 1.0f : 0.25f, record.colour[1]);
            // A callback on the texture costs the image, whose width stays 0, and one on the
            // material costs the colour, which stays 1. A callback on the state set itself costs
            // neither.
            EXPECT_EQ(c.texture ? 0 : 2, record.image.width);
        }
    }
}

// load must compute translation as offset plus the file's own position, starting from offset each
// time. Adding to the previous translation would drift with each reload.
TEST(OSGBReader, TheFilesPositionIsAddedToTheServicesOffset)
{
    OsgbNode lod;
    lod.className = "osg::PagedLOD";
    lod.fileNames = std::vector<std::string>{"", "Tile_L17_0.osgb"};
    lod.centreAndRadius = std::array<double, 4>{10.0, 20.0, 30.0, 5.0};
    OsgbNode transform;
    transform.className = "osg::PositionAttitudeTransform";
    transform.position[0] = 100.0;
    transform.position[1] = 200.0;
    transform.position[2] = 300.0;
    transform.children = {lod};
    OsgbFile placed = quadFile();
    placed.root.children = {transform};
    OsgbFile plain = quadFile();
    plain.root.children = {lod};

    OSGB::OSGBLoader loader(tileKey());
    const double offset[3] = {1000.0, 2000.0, 3000.0};
    std::copy(offset, offset + 3, loader.offset);
    // translation begins equal to offset, as for a tile that has not been loaded; load is expected
    // to overwrite it.
    std::copy(offset, offset + 3, loader.translation);
    StdoutCapture quiet;
    // Loading again (a reload) places the same file at the same place.
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<uint8_t> bytes = osgbFile(placed);
        ASSERT_TRUE(loader.load(bytes.data(), bytes.size()));
        // 1000 + 100 on both passes. If load added to its own earlier result, the second pass
        // would give 1200.
        EXPECT_DOUBLE_EQ(1100.0, loader.translation[0]) << pass;
        EXPECT_DOUBLE_EQ(3300.0, loader.translation[2]) << pass;
        // The second load must replace the child records of the first, not append to them.
        ASSERT_EQ(1u, loader.children.size());
        // Child boxes include the offset as well: 1000 + 100 + 10 - 5 = 1105, and on z 3000 + 300
        // + 30 + 5 = 3335.
        EXPECT_DOUBLE_EQ(1105.0, loader.children[0].boxMin[0]) << pass;
        EXPECT_DOUBLE_EQ(3335.0, loader.children[0].boxMax[2]) << pass;
    }
    const std::vector<uint8_t> bytes = osgbFile(plain);
    ASSERT_TRUE(loader.load(bytes.data(), bytes.size()));
    // A file without a position brings translation back to the bare offset, with nothing left from
    // the file loaded before. The box follows: 1000 + 10 - 5 = 1005.
    EXPECT_DOUBLE_EQ(2000.0, loader.translation[1]);
    EXPECT_DOUBLE_EQ(1005.0, loader.children[0].boxMin[0]);
}

// Separates two kinds of failure. An image that cannot be used leaves width 0 but the tile still
// loads, while embedded mipmaps fail the whole load.
TEST(OSGBReader, InlineImages)
{
    struct Case {
        const char* name;
        OsgbImage image;
        bool loads;
        int width;
        const char* logged;
    };
    // Nine pixels of three bytes. The values run from 0 to 234 in steps of 9, so they are all
    // different and a shifted or swapped byte shows up. A row is 9 bytes, not a multiple of four,
    // so row padding would show as well.
    std::vector<uint8_t> nine(27);
    for (size_t i = 0; i < nine.size(); ++i)
        nine[i] = uint8_t(i * 9);
    // The image counted as unlike its pixels has 28 bytes where 3 x 3 x 3 needs 27, so one byte
    // too many is enough to refuse it.
    const Case cases[] = {
        {"3 x 3 RGB", OsgbImage{0, nine, 3, 3, 6407, 5121, 0}, true, 3, nullptr},
        {"RGBA", OsgbImage{0, std::vector<uint8_t>(16, 7), 2, 2, 6408, 5121, 0}, true, 2, nullptr},
        {"floats", OsgbImage{0, std::vector<uint8_t>(48, 0), 2, 2, 6407, 5126, 0}, true, 0,
         "(GridalSDK) Error: OSGB inline image format not supported dataType (5126) internal format (6407) "},
        {"size unlike the pixels", OsgbImage{0, std::vector<uint8_t>(28, 0), 3, 3, 6407, 5121, 0}, true, 0, nullptr},
        {"no pixels", OsgbImage{0, {}, 0, 3, 6407, 5121, 0}, true, 0, nullptr},
        {"mipmaps", OsgbImage{0, nine, 3, 3, 6407, 5121, 1}, false, 0, "(GridalSDK) Error: OSGB Embedded mipmaps not supported"},
        {"external file", OsgbImage{2, {}, 4, 4}, true, 0, nullptr},
        {"undecodable file", OsgbImage{1, {1, 2, 3, 4, 5}, 4, 4}, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OsgbFile file = quadFile(120);
        file.stateSets[1].image = c.image;
        file.root.children = {geode({quad(1)})};
        Loaded loaded = load(file);
        EXPECT_EQ(c.loads, loaded.ok) << loaded.log;
        if (c.logged) {
            EXPECT_NE(std::string::npos, loaded.log.find(c.logged)) << loaded.log;
        }
        if (!c.loads)
            continue;
        // at() throws if the record is missing, so the state set must exist even when its image
        // was refused.
        const Foundation::Bitmap& image = loaded.loader->stateSets.at(1).image;
        EXPECT_EQ(c.width, image.width);
        // Width 3 occurs only in the first case, whose pixels are expected byte for byte as they
        // were written.
        if (c.width == 3) {
            EXPECT_EQ(0, std::memcmp(nine.data(), image.pixels.data(), nine.size()));
        }
    }
}

TEST(OSGBReader, GeometryChecks)
{
    // change edits the geometry of a fresh quad file. The lambdas capture nothing, so they convert
    // to plain function pointers.
    struct Case {
        const char* name;
        void (*change)(OsgbGeometry&);
        size_t parts;
        const char* logged;
    };
    // Indices end up in 16 bits, so the range has to be checked before narrowing: 65536 would turn
    // into 0, a valid vertex, and 70000 into 4464. With four vertices the highest valid index is
    // 3, so 4 is refused too.
    const Case cases[] = {
        {"two index lists keep the second",
         [](OsgbGeometry& g) { g.indexLists = {{0, 1, 2}, {1, 2, 3}}; }, 1, nullptr},
        {"index of 65536", [](OsgbGeometry& g) { g.indexLists = {{0, 1, 65536}}; }, 0, "geometry dropped"},
        {"index of 70000", [](OsgbGeometry& g) { g.indexLists = {{0, 1, 70000}}; }, 0, "geometry dropped"},
        {"index at the vertex count", [](OsgbGeometry& g) { g.indexLists = {{0, 1, 4}}; }, 0, "geometry dropped"},
        {"no vertices", [](OsgbGeometry& g) { g.hasVertices = false; g.indexLists.clear(); }, 0, nullptr},
        {"fewer texture coordinates", [](OsgbGeometry& g) { g.texCoords.resize(4); }, 1,
         "(GridalSDK) Error: OSGB unequal texCoord and vertexCoord array size is not supported"},
    };
    for (uint32_t version : {91u, 120u})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(version));
            // Built anew for each case, so that one change does not carry over into the next.
            OsgbFile file = quadFile(version);
            c.change(file.root.children[0].children[0].geometry);
            Loaded loaded = load(file);
            // Dropping a geometry is not a load failure: the tile loads in all these cases, and
            // the number of parts tells whether the quad was kept.
            ASSERT_TRUE(loaded.ok) << loaded.log;
            ASSERT_EQ(c.parts, loaded.loader->geometryParts.size());
            if (c.logged) {
                EXPECT_NE(std::string::npos, loaded.log.find(c.logged)) << loaded.log;
            }
        }
    // Empty arrays have no storage: nothing may be copied from or to a null pointer.
    for (uint32_t version : {91u, 120u}) {
        OsgbFile empty = quadFile(version);
        OsgbGeometry& g = empty.root.children[0].children[0].geometry;
        g.positions.clear();
        g.texCoords.clear();
        g.indexLists = {{}};
        EXPECT_TRUE(load(empty).ok) << version;
    }
    OsgbFile file = quadFile();
    file.root.children[0].children[0].geometry.indexLists = {{0, 1, 2}, {3, 2, 1}};
    file.root.children[0].children[0].geometry.texCoords.resize(4);
    // Copied by value, because the loader that owns the part is destroyed at the end of this
    // statement and a reference would dangle.
    const OSGB::GeometryPart part = load(file).loader->geometryParts.at(0);
    EXPECT_EQ((std::vector<uint16_t>{3, 2, 1}), part.indices);
    // The range comes from the indices kept, {3, 2, 1}, so the lowest is 1 and not vertex 0, which
    // no triangle uses.
    EXPECT_EQ(1u, part.minIndex);
    // Vertices past the last coordinate get u = v = 0.
    EXPECT_EQ(0, packedAt(part, 3, 0));
    // Four floats make two coordinate pairs, so vertices 2 and 3 have none. Their packed value is
    // 0 itself, not the -32768 that s = 0 is packed to.
    EXPECT_EQ(0, packedAt(part, 3, 1));
}

// The unknown vertex type leaves the reader unable to tell how long the array is. With block sizes
// it loses that one geometry and reads the quad behind it; without them the load fails.
TEST(OSGBReader, OtherVertexTypeDropsTheGeometry)
{
    for (bool brackets : {true, false}) {
        OsgbFile file = quadFile(91, brackets);
        file.root.children[0].children[0].geometry.vertexType = 17;
        file.root.children[0].children.push_back(quad());
        Loaded loaded = load(file);
        EXPECT_NE(std::string::npos, loaded.log.find("OSGB Unsupported vertex type: 17"));
        EXPECT_EQ(brackets, loaded.ok);
        EXPECT_EQ(brackets ? 1u : 0u, loaded.loader->geometryParts.size());
    }
}

TEST(OSGBReader, RayHitsTheNearestTriangleAlsoOnAnEdge)
{
    OsgbFile file = quadFile();
    // A copy of the quad five units lower: each third float, starting at index 2, is a z value.
    OsgbNode far = quad();
    for (size_t i = 2; i < far.geometry.positions.size(); i += 3)
        far.geometry.positions[i] = -5.0f;
    // Added after the near quad, so a loader that kept the last hit instead of the nearest would
    // answer -5.
    file.root.children[0].children.push_back(far);
    Loaded loaded = load(file);
    ASSERT_TRUE(loaded.ok);
    const double down[3] = {0.0, 0.0, -1.0};
    struct Case {
        double x, y;
        bool hits;
    };
    // (1, 1) lies on the diagonal shared by both triangles; (1.5, 0.5) on the first one's s + r = 1 edge.
    const Case cases[] = {{1.0, 1.0, true}, {0.5, 1.5, true}, {2.0, 1.0, true}, {3.0, 1.0, false}};
    // The point (2, 1) lies on the outer edge x = 2, which still counts as a hit, while (3, 1) is
    // clear of the quad. All rays start at z = 10 and point straight down.
    for (const Case& c : cases) {
        const double origin[3] = {c.x, c.y, 10.0};
        double hit[3], normal[3];
        EXPECT_EQ(c.hits, loaded.loader->intersectRay(origin, down, hit, normal)) << c.x << "," << c.y;
        if (!c.hits)
            continue;
        // hit and normal are not initialised above, so they are read only after a reported hit.
        EXPECT_DOUBLE_EQ(0.0, hit[2]);
        // Either direction of the normal is accepted; only its being along z matters.
        EXPECT_DOUBLE_EQ(1.0, std::fabs(normal[2]));
    }
}

TEST(OSGBReader, HostileFilesFailWithoutCrashing)
{
    // Every cut of a valid file fails; so do the wrapped-around counts and deep nesting.
    for (bool brackets : {false, true}) {
        OsgbFile file = quadFile(120, brackets);
        file.stateSets[2].diffuse = std::array<float, 4>{1, 1, 1, 1};
        file.stateSets[2].image = OsgbImage{1, rgbPng(), 2, 2};
        OsgbNode lod;
        lod.className = "osg::PagedLOD";
        lod.fileNames = std::vector<std::string>{"a.osgb"};
        // Geometry, state set, image and paged child all occur in one file, so the cuts below fall
        // inside each kind of record.
        file.root.children = {geode({quad(2)}), lod};
        const std::vector<uint8_t> whole = osgbFile(file);
        // The uncut file has to load first, or the failures of its cuts would prove nothing.
        ASSERT_TRUE(load(whole).ok);
        for (size_t size = 0; size < whole.size(); ++size) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
            Loaded loaded = load(cut);
            ASSERT_FALSE(loaded.ok) << "cut at " << size;
            // A cut late in the file comes after the quad was read, so the loader must also
            // discard what it had already collected.
            EXPECT_TRUE(loaded.loader->geometryParts.empty());
            EXPECT_TRUE(loaded.loader->children.empty());
        }
        // Every four-byte field set to 0xFFFFFFFF in turn: counts, sizes and lengths past the end.
        for (size_t at = 24; at + 4 <= whole.size(); ++at) {
            std::vector<uint8_t> bad = whole;
            std::memset(bad.data() + at, 0xFF, 4);
            load(bad);
        }
    }
    // The deepest accepted nesting is 64 groups and 65 is already refused. The file with 10000
    // shows that reading stops at the limit instead of using up the stack.
    EXPECT_TRUE(load(OsgbWriter::nestedGroups(64)).ok);
    EXPECT_FALSE(load(OsgbWriter::nestedGroups(65)).ok);
    EXPECT_FALSE(load(OsgbWriter::nestedGroups(10000)).ok);
}
