// The line generator: strip geometry, joins, caps, outline parts, widths and part splitting.
#include "MapObject/VectorEntityGeneratorLine.h"

#include "MapObject/MeshLine.h"
#include "MapObject/VectorEntity.h"
#include "Platform/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace MapObject;
using Foundation::Vector3d;

namespace {

// Crossed with a heading in the xy plane, this gives a side vector in that plane: east gives
// north, north gives west.
const Vector3d kUp{0.0, 0.0, 1.0};

// The byte array must hold a whole number of vertices: the division rounds down, but the copy
// takes all the bytes. Copying avoids reading raw bytes through a LineVertex pointer.
std::vector<LineVertex> verticesOf(const VectorMesh::PartArrays& arrays)
{
    std::vector<LineVertex> out(arrays.vertexBytes.size() / sizeof(LineVertex));
    std::memcpy(out.data(), arrays.vertexBytes.data(), arrays.vertexBytes.size());
    return out;
}

// The points go straight into localPoints, without world points, so vertex coordinates can be
// compared with the input. The origin shows up only in the mesh's world matrix.
struct LineFixture {
    explicit LineFixture(std::vector<Vector3d> local, bool closed = false)
    {
        entity.config.type = VectorEntity::Lines;
        entity.config.closed = closed;
        // Widths count in world units by default; a test that wants pixel widths turns this off.
        entity.config.fixedScale = true;
        entity.localPoints = std::move(local);
        entity.origin = {1000.0, 2000.0, 0.0};
        entity.config.id = 77;
    }
    // May be called again after a change to entity.config, and the result is then read through
    // mesh().
    bool generate(double pixelSize = 1.0)
    {
        return generator.generate(1, camera, entity, kUp, nullptr, pixelSize);
    }
    // Valid only after a generate() that succeeded, because entity.mesh is empty until then.
    MeshLine& mesh() { return static_cast<MeshLine&>(*entity.mesh); }

    Platform::Camera camera;
    VectorEntityGeneratorLine generator{1};
    VectorEntity entity{1};
};

} // namespace

TEST(LineGenerator, CountsOfVerticesAndIndicesBySegmentsAndJoins)
{
    struct Case {
        const char* name;
        std::vector<Vector3d> points;
        bool closed;
        size_t vertices, indices;
    };
    // A segment takes 4 vertices and 6 indices, and a join 6 more indices but no vertices. Three
    // open points give 2 segments and 1 join: 8 vertices, 12 + 6 = 18 indices. Closed, they give 3
    // segments and 2 joins: 12 vertices, 18 + 12 = 30 indices.
    const Case cases[] = {
        {"two points", {{0, 0, 0}, {10, 0, 0}}, false, 4, 6},
        {"three open", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, false, 8, 18},
        {"three closed", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, true, 12, 30},
    };
    for (const Case& c : cases) {
        LineFixture line(c.points, c.closed);
        ASSERT_TRUE(line.generate()) << c.name;
        ASSERT_EQ(1u, line.mesh().parts.size()) << c.name;
        const VectorMesh::PartArrays& arrays = line.mesh().partArrays[0];
        EXPECT_EQ(c.vertices, arrays.vertexBytes.size() / 16) << c.name;
        EXPECT_EQ(c.indices, arrays.indices.size()) << c.name;
        EXPECT_EQ(int32_t(c.vertices), line.mesh().parts[0].endVertex) << c.name;
        EXPECT_EQ(int32_t(c.indices), line.mesh().parts[0].indexCount) << c.name;
    }
}

TEST(LineGenerator, QuadGeometryCapsAndJoinIndices)
{
    LineFixture line({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
    line.entity.config.innerSize = 4.0f;
    ASSERT_TRUE(line.generate());
    const std::vector<LineVertex> v = verticesOf(line.mesh().partArrays[0]);
    // Heading east the first side points north, half the width out.
    EXPECT_EQ(0, v[0].u);
    EXPECT_EQ(0, v[0].v);
    EXPECT_FLOAT_EQ(0.0f, v[0].x);
    EXPECT_FLOAT_EQ(2.0f, v[0].y);
    // v is 0 on the first side and 2 on the opposite one, at the same point of the line.
    EXPECT_EQ(2, v[1].v);
    EXPECT_FLOAT_EQ(-2.0f, v[1].y);
    EXPECT_EQ(1, v[2].u); // inside the line
    EXPECT_FLOAT_EQ(10.0f, v[2].x);
    // Second segment heading north: the side points west; it ends the line.
    EXPECT_FLOAT_EQ(8.0f, v[4].x);
    EXPECT_EQ(1, v[4].u);
    EXPECT_EQ(2, v[6].u);
    EXPECT_EQ(2, v[7].u);
    EXPECT_FLOAT_EQ(12.0f, v[7].x);
    EXPECT_FLOAT_EQ(10.0f, v[7].y);
    // Each quad is two triangles, 0 1 2 and 2 1 3. The join 2 3 4, 4 3 5 links the last two
    // vertices of the first quad to the first two of the second, filling the corner.
    const std::vector<uint16_t> expected = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 4, 5, 6, 6, 5, 7};
    EXPECT_EQ(expected, line.mesh().partArrays[0].indices);

    // A single segment starts inside (u 1) and ends the line (u 2).
    LineFixture single({{0, 0, 0}, {10, 0, 0}});
    ASSERT_TRUE(single.generate());
    const std::vector<LineVertex> s = verticesOf(single.mesh().partArrays[0]);
    EXPECT_EQ(1, s[0].u);
    EXPECT_EQ(2, s[3].u);

    // Closed lines have no caps.
    LineFixture closed({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, true);
    ASSERT_TRUE(closed.generate());
    for (const LineVertex& vertex : verticesOf(closed.mesh().partArrays[0]))
        EXPECT_EQ(1, vertex.u);
}

TEST(LineGenerator, OutlinePartFirstWithWidthsInPixelsOrWorldUnits)
{
    LineFixture line({{0, 0, 0}, {10, 0, 0}});
    // Sizes are now pixels and are multiplied by the pixel size of 2.5 passed to generate().
    line.entity.config.fixedScale = false;
    line.entity.config.innerSize = 4.0f;
    line.entity.config.outerSize = 8.0f;
    line.entity.config.innerColor = {1, 0, 0, 1};
    line.entity.config.outerColor = {0, 0, 1, 0.5f};
    line.entity.config.depthTest = false;
    ASSERT_TRUE(line.generate(2.5));
    MeshLine& mesh = line.mesh();
    ASSERT_EQ(2u, mesh.parts.size());
    // The outline is 8 * 2.5 = 20 wide, so its side lies 10 out; the core is 4 * 2.5 = 10 wide and
    // its side lies 5 out.
    EXPECT_FLOAT_EQ(10.0f, verticesOf(mesh.partArrays[0])[0].y);
    EXPECT_FLOAT_EQ(5.0f, verticesOf(mesh.partArrays[1])[0].y);
    // The colours confirm the order: alpha 0.5 belongs to the outline in part 0, full red to the
    // core in part 1.
    EXPECT_EQ(0.5f, mesh.parts[0].material.colour[3]);
    EXPECT_EQ(1.0f, mesh.parts[1].material.colour[0]);
    for (const Render::MeshPart& part : mesh.parts) {
        EXPECT_EQ(2, part.material.cullMode);
        EXPECT_EQ(5, part.material.depthFunction);
        EXPECT_EQ(BlendModes::Alpha, part.material.blendMode);
        EXPECT_EQ(0, part.material.depthWrite);
        EXPECT_EQ(0, part.material.depthTest);
        // Vertices carry u and v as whole numbers from 0 to 2; the factor 0.5 maps them to 0 to 1
        // across the texture.
        EXPECT_EQ(0.5f, part.textureMatrix[0]);
        EXPECT_EQ(0.5f, part.textureMatrix[5]);
        EXPECT_EQ(0.0f, part.textureMatrix[10]);
    }
    EXPECT_EQ(1u, mesh.kind);
    // The vertices stay relative to the entity's origin, and the matrix's translation column puts
    // them in the world.
    EXPECT_EQ(1000.0, mesh.worldMatrix().at(0, 3));
    EXPECT_EQ(2000.0, mesh.worldMatrix().at(1, 3));

    // Equal sizes: only the core; fixed scale ignores the pixel size.
    line.entity.config.outerSize = 4.0f;
    line.entity.config.fixedScale = true;
    ASSERT_TRUE(line.generate(2.5));
    ASSERT_EQ(1u, line.mesh().parts.size());
    // Half of 4 is 2; scaled by the pixel size it would be 5. The mesh is fetched anew, since the
    // reference above was taken before the second generate().
    EXPECT_FLOAT_EQ(2.0f, verticesOf(line.mesh().partArrays[0])[0].y);
}

TEST(LineGenerator, LongLinesSplitIntoPartsThatRestartWithTheLastSegment)
{
    std::vector<Vector3d> points;
    // 3003 points make 3002 segments, one more than the first part takes.
    for (int i = 0; i <= 3002; ++i)
        points.push_back({double(i), 0.0, 0.0});
    LineFixture line(points);
    ASSERT_TRUE(line.generate());
    MeshLine& mesh = line.mesh();
    ASSERT_EQ(2u, mesh.parts.size());
    // 3001 segments of 4 vertices each, with 3000 joins between them.
    EXPECT_EQ(12004, mesh.parts[0].endVertex);
    EXPECT_EQ(3001 * 6 + 3000 * 6, mesh.parts[0].indexCount);
    // Segment 3001 again, then segment 3002 with its join.
    const std::vector<LineVertex> second = verticesOf(mesh.partArrays[1]);
    // Indices count from 0 within a part, so a join cannot reach vertices of the part before.
    // Repeating segment 3001 puts both sides of its join with segment 3002 into this part: 2
    // segments, 8 vertices.
    ASSERT_EQ(8u, second.size());
    EXPECT_FLOAT_EQ(3000.0f, second[0].x);
    EXPECT_FLOAT_EQ(3001.0f, second[4].x);
    EXPECT_EQ(2, second[7].u);
    const std::vector<uint16_t> expected = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 4, 5, 6, 6, 5, 7};
    EXPECT_EQ(expected, mesh.partArrays[1].indices);
    // An index past its own part's vertices would mean that the numbering had not restarted.
    for (const VectorMesh::PartArrays& arrays : mesh.partArrays)
        for (uint16_t index : arrays.indices)
            ASSERT_LT(index, arrays.vertexBytes.size() / 16);
}

TEST(LineGenerator, TooFewPointsKeepTheOldMeshAndProfileTextureIsSoftAtTheEdges)
{
    LineFixture line({{0, 0, 0}});
    // One point makes no segment: generate() returns false and creates no mesh.
    EXPECT_FALSE(line.generate());
    EXPECT_FALSE(line.entity.mesh);

    const VectorEntityGeneratorLine& g = line.generator;
    ASSERT_EQ(16 * 16 * 4u, g.texturePixels.size());
    // Four bytes a pixel with alpha last: row 14, column 3 is byte (14 * 16 + 3) * 4 + 3 = 911.
    // The checks vary the column freely because the expected fade depends on the row.
    auto alpha = [&](int row, int column) { return g.texturePixels[size_t((row * 16 + column) * 4 + 3)]; };
    EXPECT_EQ(0, alpha(0, 5));
    EXPECT_EQ(224, alpha(1, 0));
    EXPECT_EQ(255, alpha(7, 15));
    EXPECT_EQ(224, alpha(14, 3));
    EXPECT_EQ(0, alpha(15, 9));
    // Red is full here although this pixel's alpha is 0, so the edge fades through alpha and not
    // through a darker colour.
    EXPECT_EQ(255, g.texturePixels[0]);
    EXPECT_EQ(1, g.getType());
}
