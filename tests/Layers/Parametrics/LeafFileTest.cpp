// The load step of parametric leaf files without GL: header checks, the record walk with its
// pick ids, object entries and early stop, leaves rejected for positions and offsets that lead
// outside the data or backwards, the per-element step fed through the sinks (area test, batch
// split, normals, leaf box) and the per-leaf material table.
#include "Parametrics/LeafFile.h"

#include "support/ParametricLeafWriter.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

using namespace testsupport;
using Parametrics::LeafBuilder;
using Parametrics::LeafContent;
using Parametrics::LeafSettings;
using Parametrics::ObjectRange;

namespace Parametrics {
// Found by argument lookup from the containers' comparisons.
bool operator==(const ObjectRange& a, const ObjectRange& b)
{
    // All four fields take part, so a list comparison also fails when an entry has the right
    // object but the wrong batch or index bounds.
    return a.objectId == b.objectId && a.batchIndex == b.batchIndex && a.firstIndex == b.firstIndex &&
           a.endIndex == b.endIndex;
}
} // namespace Parametrics

namespace {

// Printed for a wrong magic or an unsupported version, but not for data too short to hold a
// header.
const char* const kVersionFailure = "Parametric file version check failed.";
const char* const kWrongVersion = "(GridalSDK) Warning: Wrong version!";

// Runs the real walk with the test tessellator in place of the element decoder, so the expected
// vertices and indices follow directly from the TestElement written. Settings left out mean the
// defaults, which the tests below rely on for a minimum area of 0.
bool decode(const std::vector<uint8_t>& bytes, LeafContent& content, LeafSettings settings = LeafSettings())
{
    return Parametrics::decodeLeaf(bytes.data(), bytes.size(), settings, content, tessellateTestElement);
}

// With nothing appended, the bytes are the magic and the version alone: 8 bytes, the shortest
// input that can pass the version check.
std::vector<uint8_t> header(const char* magic, uint32_t version)
{
    return LeafFileWriter(magic, version).bytes();
}

// Takes the packed normal apart from the lowest byte up, which gives x, y, z and an unused fourth
// byte. The shifts make the result independent of the machine's byte order.
std::array<uint8_t, 4> normalBytes(uint32_t packed)
{
    return {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8), static_cast<uint8_t>(packed >> 16),
            static_cast<uint8_t>(packed >> 24)};
}

bool boxUntouched(const LeafContent& content)
{
    // An empty box has its minimum at kEmptyMin and its maximum at the negative of it, so the
    // first point added replaces both. Exact comparison is fine, because an untouched box still
    // holds these very values.
    const double m = LeafContent::kEmptyMin;
    const double expected[6] = {m, m, m, -m, -m, -m};
    return std::equal(expected, expected + 6, content.leafBox);
}

TEST(ParametricLeafFile, HeaderAndVersionChecks)
{
    // The three checks disagree on purpose: version 5 is invalid for checkFileVersion, yet
    // readFileVersion still answers 5. A version of -1 stands for data whose magic could not be
    // read.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool valid;
        int64_t version;
        bool reported; // the version check's own message
    };
    // One byte short of the 8-byte header. It is refused before the magic is judged, hence no
    // version message even though its first four bytes are right.
    std::vector<uint8_t> seven = header("orPR", 4);
    seven.pop_back();
    const Case cases[] = {
        {"seven bytes", seven, false, -1, false},
        {"wrong magic", header("orPX", 4), false, -1, true},
        {"version 5", header("orPR", 5), false, 5, true},
        {"version 2", header("orPR", 2), false, 2, true},
        {"version 3", header("orPR", 3), true, 3, false},
        {"version 4", header("orPR", 4), true, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Each step has its own capture in its own scope, so a line printed by one call cannot
            // satisfy the check on the next.
            StdoutCapture log;
            EXPECT_EQ(c.valid, Parametrics::checkFileVersion(c.bytes.data(), c.bytes.size()));
            EXPECT_EQ(c.reported, log.hasLine(kVersionFailure));
        }
        {
            StdoutCapture log;
            // Only the wrong magic gives both -1 and a message; the seven bytes give -1 silently,
            // and versions 2 and 5 are returned without a message.
            EXPECT_EQ(c.version, Parametrics::readFileVersion(c.bytes.data(), c.bytes.size()));
            // A readable magic answers its version, whatever the number.
            EXPECT_EQ(c.version == -1 && c.reported, log.hasLine(kVersionFailure));
        }
        StdoutCapture log;
        LeafContent content;
        EXPECT_EQ(c.valid, decode(c.bytes, content));
        if (!c.valid) {
            // decode prints its own warning for any invalid header, on top of the version message
            // where there is one. The lines are searched rather than indexed, because that message
            // may or may not be among them.
            const std::vector<std::string> lines = log.lines();
            const auto wrong = std::find(lines.begin(), lines.end(), kWrongVersion);
            // These two must be fatal: the next check dereferences wrong + 1, which is only valid
            // when the warning was found and is not the last line.
            ASSERT_NE(lines.end(), wrong);
            ASSERT_NE(lines.end(), wrong + 1);
            EXPECT_EQ("", *(wrong + 1)) << "followed by an empty line";
            EXPECT_EQ(c.reported, log.hasLine(kVersionFailure));
        } else {
            EXPECT_EQ("", log.text());
        }
    }
}

TEST(ParametricLeafFile, LeavesWithoutRecordsGiveOneEmptyBatch)
{
    // Exactly the header (the vector holds no byte more, so a read past it is caught), and a
    // first record word of 0.
    LeafFileWriter terminated;
    // The element after the terminator is there to be ignored: if the walk went past the 0 word,
    // its three vertices would appear in the batch and widen the box.
    terminated.terminator().element(triangleElement(0, 0, 1));
    for (const std::vector<uint8_t>& bytes : {header("orPR", 4), terminated.bytes()}) {
        LeafContent content;
        ASSERT_TRUE(decode(bytes, content));
        // A leaf without geometry still has one batch, which is why other tests may use batches[0]
        // or batches.back() without checking for an empty list.
        ASSERT_EQ(1u, content.batches.size());
        EXPECT_TRUE(content.batches[0].vertices.empty());
        EXPECT_TRUE(content.batches[0].indices.empty());
        EXPECT_TRUE(content.objects.empty());
        EXPECT_TRUE(boxUntouched(content));
        // The table has its full size even when no material was met, and is all zero then.
        EXPECT_EQ(Parametrics::LeafMaterialTable::kBytes, content.materialTable.texels.size());
        EXPECT_TRUE(std::all_of(content.materialTable.texels.begin(), content.materialTable.texels.end(),
                                [](uint8_t b) { return b == 0; }));
    }
}

TEST(ParametricLeafFile, WalkGivesPickIdsObjectEntriesAndTheLeafBox)
{
    // The elements give 3, 3, 0, 4 and 3 vertices, 13 in all, and 3, 3, 0, 6 and 3 indices, 15 in
    // all. Every expected list below follows from these counts.
    LeafFileWriter file;
    file.element(triangleElement(-1, -2, 1))             // outside any object
        .object(5, 2)
        .element(triangleElement(0, 0, 2))
        .element(7, {0, 0, 0, 0})                     // a kind without geometry
        .object(0xABCDEF, 1)
        .element(squareElement(3, 4, 1, 0xFF0000FFu, 6))
        .element(triangleElement(0, 0, 1))           // after the object's end: outside again
        .terminator();
    LeafSettings settings;
    // The owner goes into the top byte of a pick id above the 24-bit object id: owner 3 and object
    // 5 give 0x03000005. Vertices outside any object get 0xFFFFFFFF instead, without the owner.
    settings.ownerId = 3;
    LeafContent content;
    ASSERT_TRUE(decode(file.bytes(), content, settings));
    ASSERT_EQ(1u, content.batches.size());
    const Parametrics::ElementBatch& batch = content.batches[0];
    EXPECT_EQ((std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x03000005u, 0x03000005u, 0x03000005u,
                                     0x03ABCDEFu, 0x03ABCDEFu, 0x03ABCDEFu, 0x03ABCDEFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                     0xFFFFFFFFu}),
              batch.ids);
    // Element indices start at 0 and are shifted by the vertices already in the batch. The square
    // begins at vertex 6, so its triangles become 6, 7, 8 and 6, 8, 9.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 8, 9, 10, 11, 12}), batch.indices);
    // Object 5 covers indices 3 to 6 and 0xABCDEF 6 to 12, the end not included. The kind without
    // geometry counts as one of object 5's two elements; otherwise the square's object would start
    // too late. The last triangle, at 12 to 15, belongs to no entry.
    EXPECT_EQ((std::vector<ObjectRange>{{5, 0, 3, 6}, {0xABCDEF, 0, 6, 12}}), content.objects);
    EXPECT_EQ(2u, content.objectBoxes.size());
    // Minimum first, then maximum. The first triangle sets -1, -2 and, with z 0, the lowest
    // corner; the square from (3, 4) with side 1 at z 6 sets the highest, 4, 5, 6.
    const double box[6] = {-1, -2, 0, 4, 5, 6};
    EXPECT_TRUE(std::equal(box, box + 6, content.leafBox));
}

TEST(ParametricLeafFile, EmptyObjectEndsAtOnceAndStopsReadingUnderAMinimumArea)
{
    LeafFileWriter file;
    // An object with no elements has nothing to wait for, so its entry is closed as soon as it is
    // opened, with equal first and end index.
    file.object(7, 0).object(8, 1).element(squareElement(0, 0, 4)).terminator();
    struct Case {
        float minArea;
        std::vector<ObjectRange> objects;
        size_t indices;
    };
    // With minimum 0, object 7 leaves the entry [0, 0) and the walk goes on to object 8, whose
    // square fills [0, 6).
    const Case cases[] = {
        {0.0f, {{7, 0, 0, 0}, {8, 0, 0, 6}}, 6},
        // Object 7 keeps no area: the rest of the leaf is not read, and the load still succeeds.
        {0.5f, {{7, 0, 0, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minArea);
        LeafSettings settings;
        settings.minArea = c.minArea;
        LeafContent content;
        ASSERT_TRUE(decode(file.bytes(), content, settings));
        EXPECT_EQ(c.objects, content.objects);
        EXPECT_EQ(c.indices, content.batches[0].indices.size());
    }
}

TEST(ParametricLeafFile, PositionsAndOffsetsOutsideTheDataRejectTheLeaf)
{
    // Far beyond the few dozen bytes that these leaves hold.
    const uint32_t kPayloadPastEnd = 1000000;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Builds a leaf of one record whose links can be set freely. Next positions count from the end
    // of the 8-byte header: 0 is this record itself, 19 is still inside it, and 20 is the first
    // position behind it. So next 20 with payload 8 is the pair that the cases spoil one value at
    // a time.
    auto single = [](uint64_t next, uint32_t payload) {
        LeafFileWriter file;
        file.record(kTestElementKind, 0, next, payload).terminator();
        return file.bytes();
    };
    // Header and 12 bytes of the record: the record starts inside the data but does not end there.
    std::vector<uint8_t> cut = single(20, 8);
    cut.resize(8 + 12);
    // Two bytes where a four-byte record word is due. This differs from a bare header, which has
    // no byte left and counts as a leaf without records.
    std::vector<uint8_t> shortWord = header("orPR", 4);
    shortWord.insert(shortWord.end(), {1, 2});
    LeafFileWriter backwards;
    // The first record is sound and the second points back to position 0. Followed blindly, that
    // link would lead the walk round the same two records for ever.
    backwards.element(triangleElement(0, 0, 1)).record(kTestElementKind, 0, 0, 8).terminator();
    const Case cases[] = {
        {"next position is itself", single(0, 8)},
        {"next position is within itself", single(19, 8)},
        {"next position points backwards", backwards.bytes()},
        {"next position past the data", single(4000, 8)},
        {"next position wraps around", single(UINT64_MAX, 8)},
        {"payload offset past the data", single(20, kPayloadPastEnd)},
        {"payload offset in the last three bytes", single(20, 8 + 40 - 3)},
        {"record cut short", cut},
        {"first word cut short", shortWord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StdoutCapture log;
        LeafContent content;
        // The header is valid in each case, so the failure has to come from the walk, which the
        // logged line confirms.
        EXPECT_FALSE(decode(c.bytes, content));
        EXPECT_TRUE(log.contains("Parametric leaf rejected")) << log.text();
    }
}

TEST(ParametricLeafFile, AreaTestThroughTheSinks)
{
    struct Case {
        const char* what;
        float minArea;
        std::vector<TestElement> elements;
        size_t keptVertices;
    };
    // Two corners coincide, so the triangle has area 0. It is still a triangle, and a minimum of 0
    // keeps it.
    TestElement degenerate = triangleElement(0, 0, 1);
    degenerate.vertices[2] = degenerate.vertices[1];
    // Vertices without any triangle draw nothing, so this element is dropped even at minimum 0.
    // That leaves 3 + 3 = 6 vertices in the first case.
    TestElement pointsOnly = triangleElement(0, 0, 1);
    pointsOnly.triangles.clear();
    // Reaching the minimum is enough: an area of 0.5 passes a minimum of 0.5, and a carried sum of
    // 1 passes a minimum of 1.
    const Case cases[] = {
        {"minimum 0 keeps every element with a triangle", 0.0f, {degenerate, pointsOnly, triangleElement(0, 0, 1)}, 6},
        // 0.5 + 0.5 reaches 1: the first is dropped, its area carried into the second.
        {"two small elements", 1.0f, {triangleElement(0, 0, 1), triangleElement(5, 5, 1)}, 3},
        {"both large", 0.5f, {triangleElement(0, 0, 1), triangleElement(5, 5, 1)}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeafSettings settings;
        settings.minArea = c.minArea;
        LeafContent content;
        // The builder carries dropped area from one element to the next, so each case needs a
        // fresh one.
        LeafBuilder walker(settings, content);
        for (const TestElement& element : c.elements)
            feedElement(walker, element);
        EXPECT_EQ(c.keptVertices, content.batches.back().vertices.size());
        if (c.keptVertices == 3) {
            EXPECT_EQ(5.0f, content.batches.back().vertices[0].x) << "the second element is the one kept";
        }
        // The element under construction is cleared whether it was kept or dropped; leftovers
        // would be added to the next element.
        EXPECT_TRUE(walker.builder().vertices.empty());
    }
}

TEST(ParametricLeafFile, DroppedElementsStillWidenTheLeafBox)
{
    LeafSettings settings;
    // The triangle has legs of 3 and so an area of 4.5, far below this minimum. Its box must count
    // all the same, from (1, 2, 4) to (4, 5, 4).
    settings.minArea = 100.0f;
    LeafContent content;
    LeafBuilder walker(settings, content);
    feedElement(walker, triangleElement(1, 2, 3, 0, 4));
    EXPECT_TRUE(content.batches[0].vertices.empty());
    const double box[6] = {1, 2, 4, 4, 5, 4};
    EXPECT_TRUE(std::equal(box, box + 6, content.leafBox));
}

// An element of `count` vertices and one triangle over its first three.
TestElement manyVertices(size_t count)
{
    // The added vertices lie on the edge of the triangle, so they change neither its area nor its
    // box. A count below 3 shortens the element while its triangle still names vertices 0 to 2.
    TestElement element = triangleElement(0, 0, 1);
    element.vertices.resize(count, LeafVertex{0.5f, 0.5f, 0.0f});
    return element;
}

TEST(ParametricLeafFile, BatchSplitsBeforeSixteenBitsRunOut)
{
    // Without a current object: 65534 + 2 vertices split, and the new entry is -1's.
    {
        LeafContent content;
        LeafBuilder walker(LeafSettings(), content);
        feedElement(walker, manyVertices(65534));
        feedElement(walker, manyVertices(1));
        EXPECT_EQ(1u, content.batches.size()) << "65535 vertices fit";
        // An element is never divided between batches: all three vertices move to the new batch,
        // where numbering starts again at 0.
        feedElement(walker, manyVertices(3));
        ASSERT_EQ(2u, content.batches.size());
        EXPECT_EQ(3u, content.batches[1].vertices.size());
        // Batch 0 has no entry, as no object was ever started. The entry for batch 1 still has
        // both bounds at 0 although the batch already holds a triangle.
        EXPECT_EQ((std::vector<ObjectRange>{{-1, 1, 0, 0}}), content.objects);
    }
    // Inside object 9: the entry in batch 0 is closed and one in batch 1 continues it.
    {
        LeafContent content;
        LeafBuilder walker(LeafSettings(), content);
        feedElement(walker, manyVertices(3));
        // The count of 1000 is far above the three elements fed, so the object is still open when
        // the batch is split.
        walker.startObject(9, 1000);
        feedElement(walker, manyVertices(65530));
        // The batch holds 3 + 65530 = 65533 vertices, and 3 more would make 65536, one above the
        // limit of 65535. This element therefore opens batch 1, and the following one joins it
        // there.
        feedElement(walker, manyVertices(3));
        feedElement(walker, manyVertices(4));
        ASSERT_EQ(2u, content.batches.size());
        // In batch 0 the object starts at index 3, after the triangle fed before it. In batch 1 it
        // covers both triangles, [0, 6), although the object has not ended.
        EXPECT_EQ((std::vector<ObjectRange>{{9, 0, 3, 6}, {9, 1, 0, 6}}), content.objects);
        // Boxes are paired with entries by position, so the entry made by the split needs a box of
        // its own.
        EXPECT_EQ(content.objects.size(), content.objectBoxes.size());
        EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 3, 4, 5}), content.batches[1].indices);
    }
}

TEST(ParametricLeafFile, ElementTooLargeForSixteenBitsIsDropped)
{
    LeafSettings settings;
    settings.minArea = 1.0f;
    LeafContent content;
    LeafBuilder walker(settings, content);
    StdoutCapture log;
    TestElement huge = manyVertices(65536);
    // The second triangle has a base of 1 and a height of 10, an area of 5. If that were carried
    // over, the small triangle fed afterwards would pass the minimum of 1.
    huge.triangles = {{0, 1, 2}, {0, 65535, 1}};
    huge.vertices[65535] = LeafVertex{0.0f, -10.0f, 0.0f};
    feedElement(walker, huge);
    EXPECT_TRUE(log.contains("Parametric element of 65536 vertices dropped")) << log.text();
    // An element that no batch could hold must not open a new batch either.
    EXPECT_EQ(1u, content.batches.size());
    EXPECT_TRUE(content.batches[0].vertices.empty());
    // Its area does not count towards the next element: 0.5 alone stays below 1.
    feedElement(walker, triangleElement(0, 0, 1));
    EXPECT_TRUE(content.batches[0].vertices.empty());
}

TEST(ParametricLeafFile, NormalsFromFacesOrFromTheDecoder)
{
    LeafContent content;
    LeafBuilder walker(LeafSettings(), content);
    // Counter-clockwise in the x-y plane: face normal +z. Vertex 3 comes with its own normal;
    // vertex 4 lies only on a degenerate triangle.
    TestElement element = triangleElement(0, 0, 1);
    // Position first, then the normal (0, -1, 0). It has to survive even though the triangle added
    // next faces +z and uses this vertex.
    element.vertices.push_back({2, 2, 0, 0, -1, 0});
    element.vertices.push_back({5, 5, 5});
    element.triangles.push_back({3, 0, 1});
    element.triangles.push_back({4, 4, 4});
    // Triangles naming vertices the element does not have are ignored.
    element.triangles.push_back({0, 1, 5});
    feedElement(walker, element);
    const auto& vertices = content.batches[0].vertices;
    ASSERT_EQ(5u, vertices.size());
    // Three triangles remain: the degenerate one is kept in the indices, and only the one naming
    // vertex 5 is left out, as the element has vertices 0 to 4.
    EXPECT_EQ(9u, content.batches[0].indices.size());
    // A component n is stored as 128 + 127 * n, so 1 becomes 255, 0 becomes 128 and -1 becomes 1.
    EXPECT_EQ((std::array<uint8_t, 4>{128, 128, 255, 0}), normalBytes(vertices[2].normal));
    EXPECT_EQ((std::array<uint8_t, 4>{128, 1, 128, 0}), normalBytes(vertices[3].normal));
    // The faces of vertex 4 add up to a zero vector, which has no direction to normalise; it is
    // packed as zero, 128 in each component.
    EXPECT_EQ((std::array<uint8_t, 4>{128, 128, 128, 0}), normalBytes(vertices[4].normal));
    // Vertex 0 sums the faces (0, 0, 1) and (0, 0, 2): still +z once normalised.
    EXPECT_EQ((std::array<uint8_t, 4>{128, 128, 255, 0}), normalBytes(vertices[0].normal));
    EXPECT_EQ((std::array<uint8_t, 4>{1, 128, 128, 0}), normalBytes(Parametrics::packNormal(-1, 0, 0)));
}

TEST(ParametricLeafFile, PerLeafMaterialTableInOrderOfFirstAppearance)
{
    const uint32_t first = 0x80402010u;  // negative as a signed word: sorts first, appears second
    const uint32_t second = 0x7F306050u;
    LeafFileWriter file;
    file.element(triangleElement(0, 0, 1, second))
        .element(triangleElement(0, 0, 1, first))
        .element(triangleElement(0, 0, 1, second))
        .terminator();
    LeafContent content;
    ASSERT_TRUE(decode(file.bytes(), content));
    std::vector<uint32_t> words;
    for (const auto& vertex : content.batches[0].vertices)
        words.push_back(vertex.material);
    // Each word is replaced by its column in the table. The word met first gets column 0, the next
    // new one column 1, and the third element finds its word again and reuses column 0.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 0, 0, 0}), words);

    // The table is stored row by row, 256 texels of four bytes each, so column 1 of row 5 starts
    // at byte (5 * 256 + 1) * 4 = 5124.
    auto texel = [&](int column, int row) {
        const uint8_t* p = &content.materialTable.texels[(static_cast<size_t>(row) * 256 + column) * 4];
        return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    // Only entries 1 to 4 are read from here. Rows 0 and 5 depend on the material word and are
    // compared separately below.
    const std::array<std::array<uint8_t, 4>, 6> fixedRows = {{{0, 0, 0, 0},
                                                               {255, 255, 255, 255},
                                                               {128, 128, 128, 255},
                                                               {32, 32, 32, 255},
                                                               {32, 32, 32, 255},
                                                               {0, 32, 32, 0}}};
    const std::pair<int, uint32_t> columns[] = {{0, second}, {1, first}};
    for (const auto& column : columns) {
        const uint32_t word = column.second;
        // The lowest byte is red and the highest alpha: 0x7F306050 gives 80, 96, 48, 127.
        const std::array<uint8_t, 4> colour = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                                               uint8_t(word >> 24)};
        EXPECT_EQ(colour, texel(column.first, 0));
        for (int row = 1; row < 5; ++row)
            EXPECT_EQ(fixedRows[row], texel(column.first, row));
        // The first byte of row 5 repeats the word's alpha, 127 for the word above; the other
        // bytes are the same for every material.
        EXPECT_EQ((std::array<uint8_t, 4>{colour[3], 32, 32, 0}), texel(column.first, 5));
        EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 0, 0}), texel(column.first, 6));
    }
    // Column 2 belongs to no material and stays zero.
    EXPECT_EQ((std::array<uint8_t, 4>{0, 0, 0, 0}), texel(2, 0));

    // With the tree's materials the words stay as they are and no table is made.
    LeafSettings tree;
    tree.treeMaterials = true;
    // The same content is decoded into again, so this also shows that a second load replaces the
    // earlier batches and leaves no table from the first.
    ASSERT_TRUE(decode(file.bytes(), content, tree));
    // Vertices 0 and 3 are the first corners of the first and second element.
    EXPECT_EQ(second, content.batches[0].vertices[0].material);
    EXPECT_EQ(first, content.batches[0].vertices[3].material);
    EXPECT_TRUE(content.materialTable.texels.empty());
}

} // namespace
