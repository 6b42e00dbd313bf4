// Cutting 32-bit triangle lists into parts that 16-bit indices address.
#include "Features/TriangleSplit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace {

using Features::ExtrudedVertex;
using Features::PositionVertex;
using Features::TrianglePart;

TEST(TriangleSplit, MergesEqualVerticesOfOneOwnerOnly)
{
    // Vertex 4 repeats the position of vertex 0 under owner 8, and vertex 5 repeats it as -0.0
    // under owner 7.
    const std::vector<PositionVertex> vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {-0.0f, 0, 0}};
    const std::vector<uint8_t> flags = {1, 2, 3, 4, 5, 6};
    const std::vector<uint32_t> owners = {7, 7, 7, 7, 8, 7};

    std::vector<TrianglePart<PositionVertex>> parts;
    Features::splitTriangleList({}, vertices, flags, owners, parts);
    EXPECT_TRUE(parts.empty()) << "no triangle, no part";

    // Two triangles sharing an edge; then the first position again under another owner, and
    // as -0.0 under the same owner.
    Features::splitTriangleList({0, 1, 2, 2, 3, 0, 4, 5, 1}, vertices, flags, owners, parts);
    ASSERT_EQ(1u, parts.size());
    const TrianglePart<PositionVertex>& part = parts[0];
    // In the third triangle source vertex 4 gets a new local index, 4, because its owner differs.
    // Source vertex 5 has owner 7 and -0.0 == 0.0, so it falls back to local index 0.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 0, 1}), part.indices);
    EXPECT_EQ(5u, part.vertices.size());
    // Source vertex 5 brought flag 6, which is dropped when it merges into vertex 0 with flag 1.
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5}), part.flags) << "a merged vertex keeps its first flags";
    EXPECT_EQ((std::vector<uint32_t>{7, 7, 7, 7, 8}), part.owners);

    // The record variant keeps -0.0 and 0.0 apart: their bytes differ.
    std::vector<ExtrudedVertex> records(2);
    // Both records start out equal, so the sign of x is the one difference between them.
    records[1].x = -0.0f;
    std::vector<TrianglePart<ExtrudedVertex>> recordParts;
    Features::splitTriangleList({0, 1, 0}, records, {0, 0}, {1, 1}, recordParts);
    ASSERT_EQ(1u, recordParts.size());
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0}), recordParts[0].indices);

    recordParts.clear();
    // A triangle with three equal corners is kept, not dropped. Only vertices in use enter a part,
    // so source vertex 1 becomes local index 0.
    Features::splitTriangleList({1, 1, 1}, records, {0, 0}, {1, 1}, recordParts);
    EXPECT_EQ(1u, recordParts[0].vertices.size());
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0}), recordParts[0].indices);
}

TEST(TriangleSplit, APartNeverOutgrowsSixteenBitIndices)
{
    const uint32_t triangles = 21845; // 65,535 distinct vertices
    std::vector<PositionVertex> vertices(triangles * 3);
    std::vector<uint32_t> list(triangles * 3);
    // Floats hold whole numbers of this size exactly, so each x is distinct and no two vertices
    // can merge.
    for (uint32_t i = 0; i < triangles * 3; ++i) {
        vertices[i] = {static_cast<float>(i), 0.0f, 0.0f};
        list[i] = i;
    }
    const std::vector<uint8_t> flags(vertices.size(), 0);
    const std::vector<uint32_t> owners(vertices.size(), 1);
    std::vector<TrianglePart<PositionVertex>> parts;
    Features::splitTriangleList(list, vertices, flags, owners, parts);
    ASSERT_EQ(2u, parts.size());
    // 65,532 vertices are 21,844 whole triangles. The last triangle would bring the part to
    // 65,535, which is over the limit, so it opens a second part.
    EXPECT_EQ(65532u, parts[0].vertices.size());
    EXPECT_EQ(65532u, parts[0].indices.size());
    EXPECT_EQ(65531, parts[0].indices.back());
    // Local indices start again at 0 in each part, here for source vertices 65532 to 65534.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), parts[1].indices);
    EXPECT_EQ(65532.0f, parts[1].vertices[0].x) << "triangles keep their order";
}

// A large soup welded and cut, checked against plain ordered maps written here: many shared
// corners, two owners, and more than one part, so the lookup table is refilled per part.
TEST(TriangleSplit, WeldAndCutOfALargeSoupMatchOrderedMaps)
{
    std::vector<PositionVertex> soup;
    // 120,000 cells in 300 columns make 400 rows, with 301 * 401 = 120,701 distinct corners, more
    // than one part can hold. The steps of 0.5 and 0.25 are exact in binary, so corners shared by
    // neighbouring cells compare equal.
    const int columns = 300, cells = 120000;
    for (int c = 0; c < cells; ++c) {
        const float x = static_cast<float>(c % columns) * 0.5f, y = static_cast<float>(c / columns) * 0.25f;
        soup.insert(soup.end(), {{x, y, 1}, {x + 0.5f, y, 1}, {x + 0.5f, y + 0.25f, 1},
                                 {x + 0.5f, y + 0.25f, 1}, {x, y + 0.25f, 1}, {c % columns == 0 ? -0.0f : x, y, 1}});
    }
    using Key = std::tuple<float, float, float>;
    // Tuple ordering finds neither of -0.0 and 0.0 less than the other, so the map treats them as
    // one key. The soup's first column relies on this, as it writes the same corner both ways.
    std::map<Key, uint32_t> seen;
    std::vector<PositionVertex> distinct;
    std::vector<uint32_t> expectedIndices;
    for (const PositionVertex& v : soup) {
        // emplace leaves an existing entry alone, so entry.first->second is the index of the first
        // equal vertex whether or not this one was new.
        const auto entry = seen.emplace(Key(v.x, v.y, v.z), static_cast<uint32_t>(distinct.size()));
        if (entry.second)
            distinct.push_back(v);
        expectedIndices.push_back(entry.first->second);
    }

    // indexVertices shrinks its vector in place to the distinct vertices, so it is given a copy.
    std::vector<PositionVertex> welded = soup;
    std::vector<uint32_t> indices;
    Features::indexVertices(welded, indices);
    // Equal index lists also fix the order: welded vertices are numbered by first appearance.
    ASSERT_EQ(expectedIndices, indices);
    ASSERT_EQ(distinct.size(), welded.size());

    std::vector<uint32_t> owners(welded.size());
    // Owners change every 1000 vertices: 0 to 999 belong to owner 0, 1000 to 1999 to owner 1, and
    // so on in turn.
    for (size_t i = 0; i < owners.size(); ++i)
        owners[i] = static_cast<uint32_t>(i / 1000 % 2);
    const std::vector<uint8_t> flags(welded.size(), 0);
    std::vector<TrianglePart<PositionVertex>> parts;
    Features::splitTriangleList(indices, welded, flags, owners, parts);

    std::vector<TrianglePart<PositionVertex>> expected;
    std::map<std::pair<Key, uint32_t>, uint16_t> lookup;
    for (size_t t = 0; t < indices.size(); t += 3) {
        // A part is closed as soon as three more vertices might not fit, even if the next triangle
        // would reuse corners already in it. The cut points match only if both sides count this
        // way.
        if (expected.empty() || expected.back().vertices.size() + 3 > Features::kMaxPartVertices) {
            expected.emplace_back();
            // Without this, a corner seen earlier would yield an index into the previous part's
            // vertices.
            lookup.clear();
        }
        TrianglePart<PositionVertex>& part = expected.back();
        for (size_t k = 0; k < 3; ++k) {
            const uint32_t i = indices[t + k];
            const PositionVertex& v = welded[i];
            const auto entry = lookup.emplace(std::make_pair(Key(v.x, v.y, v.z), owners[i]),
                                              static_cast<uint16_t>(part.vertices.size()));
            if (entry.second) {
                part.vertices.push_back(v);
                part.owners.push_back(owners[i]);
            }
            part.indices.push_back(entry.first->second);
        }
    }
    // Guards the test itself: with a single part the change from one part to the next would go
    // untested.
    ASSERT_GT(expected.size(), 1u);
    ASSERT_EQ(expected.size(), parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
        EXPECT_EQ(expected[p].indices, parts[p].indices) << "part " << p;
        EXPECT_EQ(expected[p].owners, parts[p].owners) << "part " << p;
        ASSERT_EQ(expected[p].vertices.size(), parts[p].vertices.size()) << "part " << p;
    }
}

TEST(TriangleSplit, ANotANumberCornerIsAVertexOfItsOwn)
{
    const float nan = std::nanf("");
    std::vector<PositionVertex> vertices = {{nan, 0, 0}, {1, 0, 0}, {nan, 0, 0}, {1, 0, 0}};
    std::vector<uint32_t> indices;
    Features::indexVertices(vertices, indices);
    // The two NaN corners, 0 and 2, stay apart while vertex 3 merges into vertex 1. Three vertices
    // remain, which is why the flags and owners below have three entries.
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 1}), indices) << "a NaN equals nothing, itself included";
    std::vector<TrianglePart<PositionVertex>> parts;
    // A NaN corner gets a new vertex at every use, even for the same source index: source 2
    // becomes 2 and then 3, source 0 becomes 0 and then 4, while source 1 stays 1.
    Features::splitTriangleList({0, 1, 2, 2, 1, 0}, vertices, {0, 0, 0}, {1, 1, 1}, parts);
    ASSERT_EQ(1u, parts.size());
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 3, 1, 4}), parts[0].indices);
}

} // namespace
