// Cutting 32-bit triangle lists into parts that 16-bit indices address.
#include "Features/TriangleSplit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Features::ExtrudedVertex;
using Features::PositionVertex;
using Features::TrianglePart;

TEST(TriangleSplit, MergesEqualVerticesOfOneOwnerOnly)
{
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
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 2, 3, 0, 4, 0, 1}), part.indices);
    EXPECT_EQ(5u, part.vertices.size());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5}), part.flags) << "a merged vertex keeps its first flags";
    EXPECT_EQ((std::vector<uint32_t>{7, 7, 7, 7, 8}), part.owners);

    // The record variant keeps -0.0 and 0.0 apart: their bytes differ.
    std::vector<ExtrudedVertex> records(2);
    records[1].x = -0.0f;
    std::vector<TrianglePart<ExtrudedVertex>> recordParts;
    Features::splitTriangleList({0, 1, 0}, records, {0, 0}, {1, 1}, recordParts);
    ASSERT_EQ(1u, recordParts.size());
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 0}), recordParts[0].indices);

    recordParts.clear();
    Features::splitTriangleList({1, 1, 1}, records, {0, 0}, {1, 1}, recordParts);
    EXPECT_EQ(1u, recordParts[0].vertices.size());
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0}), recordParts[0].indices);
}

TEST(TriangleSplit, APartNeverOutgrowsSixteenBitIndices)
{
    const uint32_t triangles = 21845; // 65,535 distinct vertices
    std::vector<PositionVertex> vertices(triangles * 3);
    std::vector<uint32_t> list(triangles * 3);
    for (uint32_t i = 0; i < triangles * 3; ++i) {
        vertices[i] = {static_cast<float>(i), 0.0f, 0.0f};
        list[i] = i;
    }
    const std::vector<uint8_t> flags(vertices.size(), 0);
    const std::vector<uint32_t> owners(vertices.size(), 1);
    std::vector<TrianglePart<PositionVertex>> parts;
    Features::splitTriangleList(list, vertices, flags, owners, parts);
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(65532u, parts[0].vertices.size());
    EXPECT_EQ(65532u, parts[0].indices.size());
    EXPECT_EQ(65531, parts[0].indices.back());
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), parts[1].indices);
    EXPECT_EQ(65532.0f, parts[1].vertices[0].x) << "triangles keep their order";
}

} // namespace
