// Feature geometry: building one batch of 10,000 polygons with a hole each (contours, GLU
// tessellation, welding, 16-bit parts, outlines) against raw GLU tessellating the same rings;
// collecting the render items of 400 feature data of 20 style batches each against a loop
// adding the same renderables to a render list. Prints the ratios.
#include "Convertion/Projection.h"
#include "Features/FeatureData.h"
#include "Features/FeatureLayer.h"
#include "Ratio.h"
#include "Render/RenderList.h"

#include <GL/glu.h>

#include <vector>

namespace {

constexpr int kPolygons = 10000;
constexpr int kTiles = 400;
constexpr int kStyles = 20;

// Polygon i: an outer square and a hole, as records of the data: polygon, outer, hole.
void addPolygons(Features::FeatureData& data)
{
    for (int i = 0; i < kPolygons; ++i) {
        const double x = (i % 100) * 10.0;
        const double y = (i / 100) * 10.0;
        const int first = static_cast<int>(data.mFeatures.size());
        Features::Feature polygon;
        polygon.type = Features::kTypePolygon;
        polygon.flags = Features::kFeatureDrawn;
        polygon.styleId = 0;
        polygon.stage = 3;
        polygon.childCount = 2;
        polygon.childlistIndex = static_cast<int32_t>(data.mChildLists.size());
        data.mChildLists.push_back(first + 1);
        data.mChildLists.push_back(first + 2);
        data.mFeatures.push_back(polygon);
        const double rings[2][4][2] = {{{x, y}, {x + 8, y}, {x + 8, y + 8}, {x, y + 8}},
                                       {{x + 2, y + 2}, {x + 2, y + 6}, {x + 6, y + 6}, {x + 6, y + 2}}};
        for (const auto& ring : rings) {
            Features::Feature child;
            child.type = Features::kTypeLine;
            child.pointCount = 4;
            child.firstPoint = static_cast<int32_t>(data.mPoints.size());
            for (const auto& p : ring) {
                data.mPoints.push_back({p[0], p[1], 0.0});
                data.mNodeFlags.push_back(0);
            }
            data.mFeatures.push_back(child);
        }
    }
}

// The baseline: GLU over the same two rings of every polygon, triangles collected.
void gluRings(const Features::FeatureData& data, std::vector<double>& triangles)
{
    triangles.clear();
    GLUtesselator* tess = gluNewTess();
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<void (*)()>(+[](void* v, void* out) {
                        const double* p = static_cast<const double*>(v);
                        auto& list = *static_cast<std::vector<double>*>(out);
                        list.insert(list.end(), p, p + 3);
                    }));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG, reinterpret_cast<void (*)()>(+[](GLboolean) {}));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    std::vector<double> coordinates;
    for (const Features::Feature& f : data.mFeatures) {
        if (f.type != Features::kTypePolygon)
            continue;
        gluTessBeginPolygon(tess, &triangles);
        for (int c = 0; c < 2; ++c) {
            const Features::Feature& ring = data.mFeatures[static_cast<size_t>(data.mChildLists[f.childlistIndex + c])];
            coordinates.clear();
            for (int i = 0; i < ring.pointCount; ++i) {
                const auto& p = data.mPoints[static_cast<size_t>(ring.firstPoint + i)];
                coordinates.insert(coordinates.end(), {p.x, p.y, p.z});
            }
            gluTessBeginContour(tess);
            for (size_t i = 0; i < coordinates.size(); i += 3)
                gluTessVertex(tess, &coordinates[i], &coordinates[i]);
            gluTessEndContour(tess);
        }
        gluTessEndPolygon(tess);
    }
    gluDeleteTess(tess);
}

} // namespace

int main()
{
    Convertion::Projection::registerBuiltins(false, nullptr);
    Features::FeatureLayer layer(1);
    int32_t id = 0;
    layer.styleRegistry.registerStyle("p", "{\"poly-outer-size\": 1}", id);
    Features::Style& style = layer.styleCache[0];
    style.polyOuterSize = 1.0f;

    Features::FeatureData data;
    data.mOwner = &layer;
    data.mSourceKind = Features::FeatureData::kSourceDataSet;
    addPolygons(data);
    data.mBatches[0].style = &style;
    std::vector<double> triangles;
    benchratio::compare(
        "build 10,000 polygons with holes / raw GLU over the same rings", kPolygons,
        [&] { data.buildBatch(0, data.mBatches[0]); }, [&] { gluRings(data, triangles); });

    // One frame's render items: 400 feature data of 20 batches, each with a flat mesh and
    // three polyline renderables.
    std::vector<std::unique_ptr<Features::FeatureData>> tiles;
    for (int t = 0; t < kTiles; ++t) {
        tiles.emplace_back(new Features::FeatureData());
        for (int s = 0; s < kStyles; ++s) {
            Features::StyleBatch& batch = tiles.back()->mBatches[s];
            batch.style = &style;
            batch.flatMesh.reset(new Render::RenderablePolygons());
            batch.flatMesh->entries.resize(1);
            for (int k : {Features::StyleBatch::kLineInner, Features::StyleBatch::kLineOuter,
                          Features::StyleBatch::kPolygonOutline})
                batch.polylines[k].reset(new Render::RenderablePolylines());
        }
    }
    Render::RenderList list;
    benchratio::compare(
        "render items of 400 tiles x 20 styles / plain render list loop", kTiles * kStyles,
        [&] {
            list.items.clear();
            for (auto& tile : tiles)
                layer.collectRenderItems(*tile, list);
        },
        [&] {
            list.items.clear();
            for (auto& tile : tiles) {
                float base = 0.0f;
                for (auto& entry : tile->mBatches) {
                    Features::StyleBatch& batch = entry.second;
                    list.items.push_back(
                        Render::RenderItem{batch.flatMesh.get(), batch.flatMesh->kind, base + 0.6f, 1u, 0u});
                    for (int k : {Features::StyleBatch::kLineInner, Features::StyleBatch::kLineOuter,
                                  Features::StyleBatch::kPolygonOutline}) {
                        Render::RenderablePolylines* lines = batch.polylines[k].get();
                        list.items.push_back(Render::RenderItem{lines, lines->kind, base + 0.3f, 1u, 0u});
                    }
                    base += 0.0001f;
                }
            }
        });
    return 0;
}
