// The polygon tessellator over GLU: triangles out of polygons, accumulated across polygons,
// and intersection vertices that mix their sources' attributes.
#include "Features/ContourVertex.h"
#include "Foundation/Tessellator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Vertex = Features::ContourVertex;
using Tess = Foundation::Tessellator<Vertex>;

// `up` goes only into up[0], as a tag the crossing test reads back to see how the sources'
// attributes were mixed.
Vertex at(double x, double y, float up = 0.0f)
{
    Vertex v;
    v.x = x;
    v.y = y;
    v.up[0] = up;
    return v;
}

// The ring is open: its last vertex joins the first without being repeated.
void tessellate(Tess& tess, std::vector<Vertex>& ring)
{
    const double normal[3] = {0.0, 0.0, 1.0};
    tess.beginPolygon(normal);
    tess.beginContour();
    for (Vertex& v : ring)
        tess.addVertex(v);
    tess.endContour();
    tess.endPolygon();
}

double area(const Vertex& a, const Vertex& b, const Vertex& c)
{
    // Half the cross product of two sides, positive when a, b, c run counter-clockwise. For (0,0),
    // (4,0), (4,2) it is 0.5 * (4 * 2 - 4 * 0) = 4.
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

TEST(Tessellator, ConvexQuadIsTwoTrianglesAndPolygonsAccumulate)
{
    Tess tess;
    std::vector<Vertex> quad = {at(0, 0), at(4, 0), at(4, 2), at(0, 2)};
    tessellate(tess, quad);
    EXPECT_EQ(0, tess.error);
    // There is no index list, so two triangles take 2 * 3 = 6 vertices and the corners they share
    // are repeated.
    ASSERT_EQ(6u, tess.vertices.size());
    EXPECT_EQ((std::vector<uint32_t>{0, 3}), tess.primitiveStarts);
    double total = 0.0;
    // abs() leaves the winding of the output open; the sum has to match the quad's 4 * 2 = 8.
    for (size_t i = 0; i < 6; i += 3)
        total += std::abs(area(tess.vertices[i], tess.vertices[i + 1], tess.vertices[i + 2]));
    EXPECT_DOUBLE_EQ(8.0, total);

    std::vector<Vertex> triangle = {at(10, 10), at(12, 10), at(10, 12)};
    tessellate(tess, triangle);
    ASSERT_EQ(9u, tess.vertices.size()) << "the second polygon is appended, not swapped in";
    EXPECT_EQ((std::vector<uint32_t>{0, 3, 6}), tess.primitiveStarts);
    EXPECT_EQ(2, tess.polygonCount);
    // The quad ends at x = 4, so x >= 10 shows that the last three vertices come from the second
    // polygon.
    for (size_t i = 6; i < 9; ++i)
        EXPECT_GE(tess.vertices[i].x, 10.0);
}

TEST(Tessellator, CrossingEdgesMakeVerticesWithWeightedAttributes)
{
    // A bow tie: edges (0,0)-(4,4) and (4,0)-(0,4) cross at (2,2), halfway along both.
    Tess tess;
    tess.windingMode = 1;
    // The lobes wind in opposite directions, the left one counter-clockwise and the right one
    // clockwise, and the six vertices expected below need both of them filled.
    std::vector<Vertex> bowTie = {at(0, 0, 1.0f), at(4, 4, 3.0f), at(4, 0, 5.0f), at(0, 4, 7.0f)};
    tessellate(tess, bowTie);
    EXPECT_EQ(0, tess.error);
    ASSERT_EQ(6u, tess.vertices.size());
    int crossings = 0;
    for (const Vertex& v : tess.vertices) {
        if (v.x == 2.0 && v.y == 2.0) {
            ++crossings;
            // Half of each edge's two ends: (1 + 3 + 5 + 7) / 4.
            EXPECT_FLOAT_EQ(4.0f, v.up[0]);
        }
    }
    EXPECT_EQ(2, crossings) << "both triangles meet at the crossing";
}

TEST(Tessellator, BoundaryModeGivesTheOutline)
{
    Tess tess;
    tess.boundaryOnly = 1;
    std::vector<Vertex> quad = {at(0, 0), at(4, 0), at(4, 2), at(0, 2)};
    tessellate(tess, quad);
    // The four corners come out once each as a single primitive, where the default mode gives six
    // vertices for the same quad.
    EXPECT_EQ(4u, tess.vertices.size());
    EXPECT_EQ((std::vector<uint32_t>{0}), tess.primitiveStarts);
}

} // namespace
