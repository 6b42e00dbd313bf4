// Feature geometry as a batch build makes it: contours of lines, rings, polygons and points,
// polyline runs cut for the line shader, polygon triangles, icon placement and anchors.
#include "Convertion/Projection.h"
#include "FeatureBlobWriter.h"
#include "Features/FeatureData.h"
#include "Features/FeatureLayer.h"
#include "Render/RenderablePolylines.h"
#include "Resource/ResourceData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Features::Contour;
using Features::Feature;
using Features::FeatureData;
using Features::StyleBatch;
using FeatureBlob::Record;
using Point = std::array<double, 3>;

// Runs a whole build in one call, without a frame loop: load writes the records to a blob, reads
// it back and takes the data through the build steps by hand. The data points back to the layer in
// here, so a fixture has to be declared before the data it loads and outlive it.
struct Fixture {
    // Data without a projection of its own is read in longitude and latitude.
    Fixture() : layer(7)
    {
        Convertion::Projection::registerBuiltins(false, nullptr);
        layer.registerCommands();
    }

    // A data set of the records, every feature with the style registered under layer name "s".
    std::unique_ptr<FeatureData> load(std::vector<Record> records, const std::string& style, uint32_t version = 3)
    {
        int32_t id = 0;
        // The id is not needed here, because the features find the style by their layer name. The
        // style has to be registered before they are processed below.
        layer.styleRegistry.registerStyle("s", style, id);
        // Overwrites whatever layer the caller set with place 0, which is "s" in the list of
        // names.
        for (Record& r : records)
            r.layer = 0;
        FeatureBlob::Blob blob;
        blob.version = version;
        blob.layerNames = {"s"};
        blob.records = std::move(records);
        const std::vector<uint8_t> bytes = FeatureBlob::write(blob);
        auto data = std::make_unique<FeatureData>();
        // Set before any feature is processed, since the style belongs to the registry of the
        // layer and the data reaches it through its owner.
        data->mOwner = &layer;
        data->mSourceKind = FeatureData::kSourceDataSet;
        Resource::ResourceData stream;
        stream.assign(bytes.data(), static_cast<uint32_t>(bytes.size()));
        // An ASSERT can't be used in a function that returns a value. A failed read is therefore
        // reported, but the steps after it still run.
        EXPECT_TRUE(data->readBlob(stream));
        data->checkHierarchy();
        // The origin has to be known before a batch is built, because the control points of lines
        // are stored relative to it.
        data->computeOrigin();
        data->computeBounds();
        // Features without the drawn flag are skipped here. The rings of a polygon are such
        // records: they are reached through their parent and would otherwise be drawn a second
        // time on their own.
        for (Feature& f : data->mFeatures)
            if (f.flags & Features::kFeatureDrawn)
                data->processFeature(f);
        // Building waits until all features are processed, so that one build of a batch takes in
        // every feature that shares its style.
        for (auto& entry : data->mBatches)
            if (entry.second.changeFlags & 1)
                data->buildBatch(entry.first, entry.second);
        return data;
    }

    Features::FeatureLayer layer;
};

// The default flags hold just 0x01. Tests pass 0x03 to add 0x02, the line flag, and 0x00 for
// records that are drawn through a parent.
Record record(uint32_t type, std::vector<Point> points, uint8_t flags = 0x01)
{
    Record r;
    r.type = type;
    r.flags = flags;
    r.points = std::move(points);
    return r;
}

// Runs of one geometry kind of the only batch: (vertex count, closed) per run in map order.
std::vector<std::pair<int, bool>> runsOf(FeatureData& data, int kind)
{
    std::vector<std::pair<int, bool>> runs;
    for (auto& entry : data.mBatches) {
        // Open runs come before closed ones in the result, and expected lists have to follow that
        // order.
        for (bool closed : {false, true}) {
            const auto& sets = closed ? entry.second.closedRuns[kind] : entry.second.openRuns[kind];
            // A kind without runs may have no sets at all.
            if (!sets)
                continue;
            // A group is keyed by the vertex count of its runs and stores their control points end
            // to end. Key 2 with four control points is two runs, so {2, closed} is added twice. A
            // group without points adds nothing.
            for (const auto& group : *sets)
                for (size_t i = 0; i < group.second.controlPoints.size() / static_cast<size_t>(group.first); ++i)
                    runs.push_back({group.first, closed});
        }
    }
    return runs;
}

TEST(FeatureContours, LinesRingsAndPointsBecomeRunsOfTheirDrawnEdges)
{
    // Corners of a unit square, in order around it.
    const Point a{{0, 0, 0}}, b{{1, 0, 0}}, c{{1, 1, 0}}, d{{0, 1, 0}};
    struct Case {
        const char* name;
        Record feature;
        std::string style;
        int kind;
        std::vector<std::pair<int, bool>> runs;
    };
    // The flag on b removes the edge from b to c, which leaves a-b and c-d. If the line were
    // merely split at b, the runs would share it and have two and three vertices.
    Record nodes = record(Features::kTypeLine, {a, b, c, d}, 0x03);
    nodes.nodeFlags = {0, 1, 0, 0};
    // The style decides which kind of geometry is made, so each case names a style and the kind to
    // look at. In the ring A,B,C,A the repeated end is dropped and shows up as the closed flag,
    // hence three vertices and not four. Four points of the points type are two pairs and give two
    // runs of one vertex.
    const std::vector<Case> cases = {
        {"A,B,B,C keeps A,B,C", record(Features::kTypeLine, {a, b, b, c}, 0x03), "{\"line-inner-size\": 2}",
         StyleBatch::kLines, {{3, false}}},
        {"A,B,C,A is a closed ring of three", record(Features::kTypeLine, {a, b, c, a}, 0x03),
         "{\"line-inner-size\": 2}", StyleBatch::kLines, {{3, true}}},
        {"a node flag on point 2 cuts the line", nodes, "{\"line-inner-size\": 2}", StyleBatch::kLines,
         {{2, false}, {2, false}}},
        {"a two-point line", record(Features::kTypeLine, {a, b}, 0x03), "{\"line-inner-size\": 2}",
         StyleBatch::kLines, {{2, false}}},
        {"force-polygons beats the line flag", record(Features::kTypeLine, {a, b, c, d}, 0x03),
         "{\"force-polygons\": true, \"poly-outer-size\": 1}", StyleBatch::kOutlines, {{4, true}}},
        {"a ring without the line flag is a polygon", record(Features::kTypeLine, {a, b, c}),
         "{\"poly-outer-size\": 1}", StyleBatch::kOutlines, {{3, true}}},
        {"blob point pairs give every other point", record(Features::kTypePoints, {a, b, c, d}),
         "{\"point-inner-size\": 4}", StyleBatch::kPoints, {{1, false}, {1, false}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fixture fixture;
        std::unique_ptr<FeatureData> data = fixture.load({k.feature}, k.style);
        EXPECT_EQ(runsOf(*data, k.kind), k.runs);
        // A feature counts one piece for each of its runs, so the node flag case has two pieces
        // from one line.
        EXPECT_EQ(data->mFeatures[0].pieceCount, k.runs.size());
    }
}

TEST(FeatureContours, EveryRingOfAPolygonIsAContourOfItsOwn)
{
    Fixture fixture;
    Record polygon;
    polygon.type = Features::kTypePolygon;
    // The polygon has no points of its own. Its children are places in the record list: 1 is the
    // outer ring, 2 the hole.
    polygon.children = {1, 2};
    // Outer ring counter-clockwise, hole clockwise.
    Record outer = record(Features::kTypeLine, {{{0, 0, 0}}, {{4, 0, 0}}, {{4, 4, 0}}, {{0, 4, 0}}}, 0x00);
    // Kept equal to the place in the list, so that the index and the child number of the polygon
    // agree.
    outer.index = 1;
    Record hole = record(Features::kTypeLine, {{{1, 1, 0}}, {{1, 3, 0}}, {{3, 3, 0}}, {{3, 1, 0}}}, 0x00);
    hole.index = 2;
    std::unique_ptr<FeatureData> data = fixture.load({polygon, outer, hole}, "{\"poly-outer-size\": 1}");
    std::vector<Contour> points, lines, polygons;
    StyleBatch& batch = data->mBatches.begin()->second;
    // Sorts the feature's geometry into three lists by kind. The rings must arrive in the third,
    // in the order of the children.
    data->buildContours(data->mFeatures[0], batch, points, lines, polygons);
    ASSERT_EQ(polygons.size(), 2u);
    EXPECT_EQ(polygons[0].vertices.size(), 4u);
    EXPECT_EQ(polygons[1].vertices.size(), 4u);
    // The hole starts at x = 1 and the outer ring at 0, so this tells the two apart.
    EXPECT_EQ(polygons[1].vertices[0].x, 1.0);

    // The triangles cover the square less its hole: 16 - 4 square units.
    data->tessellatePolygons(polygons);
    double area = 0.0;
    for (const Contour& t : polygons) {
        const auto& v = t.vertices;
        // Half the absolute cross product of two edges, so the winding of a triangle does not
        // matter. A hole that was ignored would give 16, and one filled as a ring of its own 20.
        area += std::fabs((v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y)) / 2.0;
    }
    EXPECT_DOUBLE_EQ(area, 12.0);
    // Two closed outlines, no seam between the rings.
    EXPECT_EQ(runsOf(*data, StyleBatch::kOutlines), (std::vector<std::pair<int, bool>>{{4, true}, {4, true}}));
}

TEST(FeatureContours, CollinearFirstVerticesStillTessellate)
{
    // No owner, blob or style is needed, since tessellation works on the contours alone.
    FeatureData data;
    Contour ring;
    // The first three vertices lie on the line y = 0, so the cross product of their edges is zero.
    // A plane normal taken from them alone would have no length, and normalising it would put NaN
    // into the result.
    for (const Point& p : {Point{{0, 0, 0}}, Point{{1, 0, 0}}, Point{{2, 0, 0}}, Point{{2, 2, 0}}, Point{{0, 2, 0}}}) {
        Features::ContourVertex v;
        v.x = p[0];
        v.y = p[1];
        ring.vertices.push_back(v);
    }
    std::vector<Contour> contours = {ring};
    data.tessellatePolygons(contours);
    // Without this check an empty result would pass, as the loop below would have nothing to look
    // at.
    ASSERT_FALSE(contours.empty());
    for (const Contour& t : contours)
        for (const auto& v : t.vertices)
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
}

TEST(FeatureContours, LongLinesAreCutIntoRunsThatShareTheirCutVertex)
{
    Fixture fixture;
    std::vector<Point> points;
    for (int i = 0; i < 300; ++i)
        points.push_back({{static_cast<double>(i), 0.0, 0.0}});
    std::unique_ptr<FeatureData> data =
        fixture.load({record(Features::kTypeLine, points, 0x03)}, "{\"line-inner-size\": 2}");
    // Read at run time, so the expected counts follow the limit. The test needs one that cuts 300
    // points into exactly two runs.
    const int n = Render::maxNumControlPoints.load();
    const StyleBatch& batch = data->mBatches.begin()->second;
    const auto& sets = *batch.openRuns[StyleBatch::kLines];
    ASSERT_EQ(sets.size(), 2u);
    // The sets are keyed by vertex count. With a limit of 200 the first run would have 199 points,
    // 0 to 198, and the second 300 - 198 = 102, from 198 to 299. Point 198 is in both, so the
    // counts add up to 301.
    const auto& first = sets.at(n - 1);
    const auto& second = sets.at(300 - (n - 2));
    EXPECT_EQ(first.controlPoints.back().x, second.controlPoints.front().x) << "no gap at the cut";
    // Lengths start again at zero in the second run and do not carry on from the first.
    EXPECT_EQ(second.lengths.front(), 0.0f);
    // Control points are relative to the origin of the data. Adding it back gives the x of the
    // last input point, 299.
    EXPECT_EQ(second.controlPoints.back().x + static_cast<float>(data->mOrigin[0]), 299.0f);
}

TEST(FeaturePlacement, OrientedMatricesMapTheLocalAxesAsTurnedByTheAngle)
{
    const float position[3] = {10, 20, 30};
    const float north[3] = {0, 1, 0};
    const float up[3] = {0, 0, 1};
    // north x up = (1, 0, 0); up x (north x up) = (0, 1, 0).
    const struct {
        // In radians. A quarter turn takes x to +y and y to -x, which is counter-clockwise seen
        // from the tip of up.
        float angle;
        double x[3], y[3];
    } cases[] = {{0.0f, {1, 0, 0}, {0, 1, 0}}, {static_cast<float>(M_PI / 2), {0, 1, 0}, {-1, 0, 0}}};
    for (const auto& c : cases) {
        const Platform::Matrix4 m = Features::orientedMatrix(position, north, up, c.angle, 2.0f);
        for (int r = 0; r < 3; ++r) {
            // Columns 0 to 2 are the axes and column 3 is the position. The scale of 2 lengthens
            // the axes and must leave the position alone, and the angle must not move the up axis.
            EXPECT_NEAR(m.at(r, 0), 2 * c.x[r], 1e-6) << c.angle;
            EXPECT_NEAR(m.at(r, 1), 2 * c.y[r], 1e-6) << c.angle;
            EXPECT_NEAR(m.at(r, 2), 2 * up[r], 1e-6);
            EXPECT_EQ(m.at(r, 3), position[r]);
        }
    }
}

TEST(FeaturePlacement, IconsStandAtTheirPointOrTheirAnchorFrame)
{
    Fixture fixture;
    // The points type stores pairs, and the first of a pair is the position. These two points are
    // one icon.
    Record harbour = record(Features::kTypePoints, {{{5, 6, 0}}, {{0, 0, 0}}});
    // A rotation that the billboard's matrix must not show: the checks below want a plain scale of
    // 3 and a zero beside it.
    harbour.rotation = 1.0;
    std::unique_ptr<FeatureData> billboard =
        fixture.load({harbour}, "{\"icon\": \"pin.png\", \"billboard\": true, \"mesh-scale\": 3}");
    ASSERT_EQ(billboard->mIconInstances.size(), 1u);
    const Platform::Matrix4& m = billboard->mIconInstances[0].worldMatrix;
    EXPECT_EQ(m.at(0, 3), 5.0);
    EXPECT_EQ(m.at(1, 3), 6.0);
    EXPECT_EQ(m.at(0, 0), 3.0) << "scaled, not turned";
    EXPECT_EQ(m.at(1, 0), 0.0);
    EXPECT_EQ(billboard->mBatches.begin()->second.iconGroup.instances[0].size(), 1u);

    // Oriented at 89.95 degrees north: the north step goes south and is negated, never past the
    // pole; snap-to-sea with an offset puts it at the offset's height.
    Fixture second;
    Record polar = record(Features::kTypePoints, {{{5, 89.95, 7}}, {{0, 0, 0}}});
    std::unique_ptr<FeatureData> oriented =
        second.load({polar}, "{\"icon\": \"pin.png\", \"snap-to-sea\": true, \"height-offset\": 5}");
    ASSERT_EQ(oriented->mIconInstances.size(), 1u);
    const Platform::Matrix4& o = oriented->mIconInstances[0].worldMatrix;
    // The point's own height of 7 is dropped. If the offset were added to it, this would be 12.
    EXPECT_EQ(o.at(2, 3), 5.0);
    // If the step to the south were not negated, north would be -y, and both this entry and the
    // next would be -1.
    EXPECT_NEAR(o.at(0, 0), 1.0, 1e-6) << "x along north x up, north pointing +y";
    EXPECT_NEAR(o.at(1, 1), 1.0, 1e-6);
}

// The same container is loaded in both versions. Version 3 keeps the anchor written in the blob,
// 9. With version 2 the anchor comes from the child, and its x of 2 is the line's first vertex, as
// the middle of the line would give 3.
TEST(FeaturePlacement, ContainersTakeTheirAnchorFromTheirFirstPlacedDescendant)
{
    for (uint32_t version : {2u, 3u}) {
        SCOPED_TRACE(version);
        Fixture fixture;
        Record container;
        container.type = Features::kTypeCollection;
        container.children = {1};
        container.anchor = {{9, 9, 9}};
        // Has the line flag but not the drawn flag, so load does not process it and it counts only
        // as a child.
        Record child = record(Features::kTypeLine, {{{2, 3, 0}}, {{4, 3, 0}}}, 0x02);
        child.index = 1;
        std::unique_ptr<FeatureData> data = fixture.load({container, child}, "{}", version);
        ASSERT_EQ(data->placeAnchor(data->mFeatures[0]), 1);
        EXPECT_TRUE(data->mFeatures[0].flags & Features::kFeatureAnchorPlaced);
        EXPECT_EQ(data->mFeatures[0].anchor[0], version == 3 ? 9.0f : 2.0f);
    }
}

TEST(FeatureBatches, ADeactivatedDataRebuildsOnItsNextUpdate)
{
    Fixture fixture;
    std::unique_ptr<FeatureData> data = fixture.load(
        {record(Features::kTypeLine, {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}}, 0x03)}, "{\"line-inner-size\": 2}");
    // The reference is held across deactivate and update, so the entry in the map has to survive
    // both. Just its renderables go and come back.
    StyleBatch& batch = data->mBatches.begin()->second;
    ASSERT_TRUE(batch.polylines[StyleBatch::kLineInner]);
    data->deactivate();
    EXPECT_FALSE(batch.polylines[StyleBatch::kLineInner]);
    data->update();
    EXPECT_TRUE(batch.polylines[StyleBatch::kLineInner]) << "built again, not left empty";
}

TEST(FeatureBatches, RebuildingABatchReplacesItsLinePieces)
{
    // An outlined ring and a line: the ring's outline and the line's runs are line pieces.
    Fixture fixture;
    // Both features use the style "s" and so land in one batch, which is why the rebuilds below
    // can take the first entry of the map.
    std::unique_ptr<FeatureData> data =
        fixture.load({record(Features::kTypeLine, {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}}),
                      record(Features::kTypeLine, {{{2, 0, 0}}, {{3, 0, 0}}}, 0x03)},
                     "{\"poly-outer-size\": 1, \"line-inner-size\": 2}");
    const size_t built = data->mLinePieces.size();
    ASSERT_EQ(2u, built);
    // Pieces that were appended and not replaced would grow from 2 to 8 over three rebuilds.
    for (int i = 0; i < 3; ++i)
        data->buildBatch(data->mBatches.begin()->first, data->mBatches.begin()->second);
    EXPECT_EQ(built, data->mLinePieces.size());
    for (const Feature& f : data->mFeatures) {
        ASSERT_EQ(1, f.pieceCount);
        // A feature refers to its pieces by place, so after a rebuild the place must lie inside
        // the new list and, as checked below, lead to a piece of the right kind.
        EXPECT_LT(static_cast<size_t>(f.firstPiece), data->mLinePieces.size());
    }
    EXPECT_EQ(StyleBatch::kOutlines, data->mLinePieces[static_cast<size_t>(data->mFeatures[0].firstPiece)].kind);
    EXPECT_EQ(StyleBatch::kLines, data->mLinePieces[static_cast<size_t>(data->mFeatures[1].firstPiece)].kind);
}

TEST(FeatureBatches, ARebuildKeepsNothingOfTheFormerBuildsGeometry)
{
    // A ring (a fill and an outline) and lines of three and two points; each rebuild hides one
    // feature. A rebuild fills the storage of the former build again: its runs, which the line
    // renderables draw, and its parts must still be what this build made alone.
    Fixture fixture;
    std::unique_ptr<FeatureData> data =
        fixture.load({record(Features::kTypeLine, {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}}),
                      record(Features::kTypeLine, {{{2, 0, 0}}, {{3, 0, 0}}, {{3, 1, 0}}}, 0x03),
                      record(Features::kTypeLine, {{{5, 0, 0}}, {{6, 0, 0}}}, 0x03)},
                     "{\"poly-outer-size\": 1, \"line-inner-size\": 2}");
    StyleBatch& batch = data->mBatches.begin()->second;
    // Hides exactly one feature and shows all others again, so a call undoes the one before it. It
    // then builds the batch directly, without going through update.
    auto rebuild = [&](size_t hidden) {
        for (size_t i = 0; i < data->mFeatures.size(); ++i) {
            uint16_t& flags = data->mFeatures[i].flags;
            flags = static_cast<uint16_t>(i == hidden ? flags | Features::kFeatureHidden
                                                      : flags & ~Features::kFeatureHidden);
        }
        data->buildBatch(data->mBatches.begin()->first, batch);
    };
    // The renderable draws the batch's runs, group by group.
    auto copied = [&](int renderable, const StyleBatch::PolylineSets& runs, bool closed) {
        ASSERT_TRUE(batch.polylines[renderable]);
        const auto& held = closed ? batch.polylines[renderable]->closedLines : batch.polylines[renderable]->openLines;
        ASSERT_TRUE(held);
        const StyleBatch::PolylineSets& copy = *held;
        ASSERT_EQ(runs.size(), copy.size());
        for (auto a = runs.begin(), b = copy.begin(); a != runs.end(); ++a, ++b) {
            EXPECT_EQ(a->first, b->first);
            EXPECT_EQ(a->second.lengths, b->second.lengths);
            EXPECT_EQ(a->second.featureIds, b->second.featureIds);
        }
    };
    using Runs = std::vector<std::pair<int, bool>>;
    ASSERT_EQ(1u, batch.flatParts.size());
    // The order is that of the map, by vertex count, so the two-point line comes first although
    // its feature is the last.
    ASSERT_EQ(runsOf(*data, StyleBatch::kLines), (Runs{{2, false}, {3, false}}));

    rebuild(1);
    EXPECT_EQ(runsOf(*data, StyleBatch::kLines), (Runs{{2, false}}));
    // runsOf cannot show this, since a group without control points adds no run there. A stale
    // empty group can be seen just in the number of groups.
    ASSERT_EQ(1u, batch.openRuns[StyleBatch::kLines]->size()) << "no group of three is left, not even empty";
    copied(StyleBatch::kLineInner, *batch.openRuns[StyleBatch::kLines], false);
    EXPECT_EQ(runsOf(*data, StyleBatch::kOutlines), (Runs{{4, true}}));
    copied(StyleBatch::kPolygonOutline, *batch.closedRuns[StyleBatch::kOutlines], true);
    ASSERT_EQ(1u, batch.flatParts.size());
    // The square has four vertices and two triangles, which makes six indices. Filling the old
    // part without emptying it first would give 8 and 12.
    EXPECT_EQ(4u, batch.flatParts[0].vertices.size());
    EXPECT_EQ(6u, batch.flatParts[0].indices.size());

    // Hides the ring and brings the three-point line back, so this rebuild has to drop the fill
    // and the outline and also restore a group that the last one removed.
    rebuild(0);
    EXPECT_TRUE(batch.flatParts.empty());
    EXPECT_TRUE(runsOf(*data, StyleBatch::kOutlines).empty());
    EXPECT_FALSE(batch.polylines[StyleBatch::kPolygonOutline]) << "no ring: no outline renderable";
    EXPECT_EQ(runsOf(*data, StyleBatch::kLines), (Runs{{2, false}, {3, false}}));
    copied(StyleBatch::kLineInner, *batch.openRuns[StyleBatch::kLines], false);
}

} // namespace
