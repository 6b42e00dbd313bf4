// A composite in Web Mercator with a map geometry layer attached the way "createLayer" attaches
// it, and helpers to add terrain height-map layers with registered heights.
#pragma once
#include "Map2D/TileServiceFixture.h"
#include "MapGeometry/MapGeometryLayer.h"
#include "TerrainHeightMap/TerrainHeightMapLayer.h"

#include <cstring>
#include <vector>

namespace mapgeometrytest {

constexpr double H = 20037508.342789244;

class MapGeometryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::ensureProjections();
        mercator = Convertion::Projection::find("EPSG:3857", 1);
        composite.reset(new Compositing::Composite(7, 0));
        geometry = attach(new MapGeometry::MapGeometryLayer(1));
        geometry->setProjection(mercator);
    }
    void TearDown() override
    {
        composite->destroyAllLayers();
        composite.reset();
    }

    template <class Layer>
    Layer* attach(Layer* layer)
    {
        layer->setComposite(composite.get());
        composite->getAttachedLayers().push_back(layer);
        composite->getLayers().push_back(layer);
        layer->registerCommands();
        return layer;
    }

    // A terrain layer of the given priority and service id, offered to the geometry.
    MapGeometry::TerrainHeightMapLayer* terrain(int32_t id, int32_t priority, int32_t serviceId)
    {
        auto* layer = attach(new MapGeometry::TerrainHeightMapLayer(id));
        layer->setPriority(priority);
        layer->serviceId = serviceId;
        layer->loadingState = 2;
        EXPECT_TRUE(geometry->addHeightSource(layer));
        return layer;
    }

    // Registers a tile of n x n heights all equal to `value`.
    void heights(const MapGeometry::TerrainHeightMapLayer& source, int32_t x, int32_t y, int32_t level, float value,
                 int n = 4)
    {
        Foundation::Bitmap bitmap;
        bitmap.create(n, n, 15, 0);
        for (int i = 0; i < n * n; ++i)
            std::memcpy(bitmap.pixels.data() + i * 4, &value, 4);
        Platform::TileKey key;
        key.set(x, y, level, source.serviceId);
        geometry->addElevationData(key, bitmap);
    }

    // A request for the Mercator quadtree tile, bounds filled.
    static MapGeometry::TileGeometryRequest tileRequest(int32_t x, int32_t y, int32_t level, int32_t serviceId = 0)
    {
        MapGeometry::TileGeometryRequest request;
        request.key.set(x, y, level, serviceId);
        const double size = 2.0 * H / (1 << level);
        request.key.bounds[0] = -H + x * size;
        request.key.bounds[1] = -H + y * size;
        request.key.bounds[2] = request.key.bounds[0] + size;
        request.key.bounds[3] = request.key.bounds[1] + size;
        return request;
    }

    static MapGeometry::TileGeometryRequest boxRequest(double x0, double y0, double x1, double y1)
    {
        MapGeometry::TileGeometryRequest request;
        request.key.set(0, 0, 20, 99);
        const double bounds[4] = {x0, y0, x1, y1};
        std::copy(bounds, bounds + 4, request.key.bounds);
        return request;
    }

    // The position of vertex i, relative to the mesh's origin.
    static const float* position(const MapGeometry::TileGeometry& mesh, size_t i)
    {
        const size_t floats = mesh.vertexFormat == 1 ? 4 : 5;
        return mesh.vertices.data() + i * floats + (floats - 3);
    }

    bool run(Compositing::IBaseLayer& layer, const std::string& query, Json::Value* results = nullptr)
    {
        Json::Value out(Json::arrayValue);
        const bool ok = layer.execute(testsupport::parseJson(query), out);
        if (results)
            *results = out;
        return ok;
    }

    std::unique_ptr<Compositing::Composite> composite;
    MapGeometry::MapGeometryLayer* geometry = nullptr;
    Orvex::IProjection* mercator = nullptr;
};

} // namespace mapgeometrytest
