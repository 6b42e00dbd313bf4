// One 32 x 32 terrain tile built by the map geometry (heights from a height-map source, no
// cache: the source is still loading) against a hand-written loop doing the same work: the same
// per-sample conversions from Web Mercator to earth-centred coordinates, the same bilinear
// heights of the same tile and the same vertex and index writes. Prints the ratio.
#include "Ratio.h"

#include "Convertion/Projection.h"
#include "MapGeometry/MapGeometryLayer.h"
#include "TerrainHeightMap/TerrainHeightMapLayer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr double H = 20037508.342789244;
constexpr int kSide = 64;
constexpr int kCells = 32;

float heightAt(int a, int b)
{
    return static_cast<float>(100.0 * std::sin(a * 0.1) * std::cos(b * 0.1));
}

} // namespace

int main()
{
    Convertion::Projection::registerBuiltins(false, nullptr);
    Orvex::IProjection* mercator = Convertion::Projection::find("EPSG:3857", 1);
    Orvex::IProjection* earth = Convertion::Projection::find("EPSG:4978", 1);

    MapGeometry::MapGeometryLayer geometry(1);
    geometry.setProjection(earth);
    MapGeometry::TerrainHeightMapLayer source(2);
    source.serviceId = 5;
    source.loadingState = 1;
    geometry.addHeightSource(&source);

    // One height tile at level 4 and a raster tile inside it whose grid the subdivision caps at 32.
    Platform::TileKey heightKey;
    source.tileKeyForPosition({1000.0, 1000.0}, 4, heightKey);
    Foundation::Vector2d min, max;
    source.tileBounds(heightKey, min, max);
    Foundation::Bitmap heights;
    heights.create(kSide, kSide, 15, 0);
    for (int r = 0; r < kSide; ++r)
        for (int a = 0; a < kSide; ++a) {
            const float h = heightAt(a, r);
            std::memcpy(heights.pixels.data() + (static_cast<size_t>(r) * kSide + a) * 4, &h, 4);
        }
    geometry.addElevationData(heightKey, heights);

    MapGeometry::TileGeometryRequest request;
    request.key.set(0, 0, 5, 9);
    const double inset = (max.x - min.x) / 8.0;
    const double bounds[4] = {min.x + inset, min.y + inset, min.x + 3 * inset, min.y + 3 * inset};
    std::copy(bounds, bounds + 4, request.key.bounds);
    request.projection = mercator;

    MapGeometry::TileGeometry mesh;
    size_t sink = 0;
    auto engine = [&] {
        geometry.buildTileGeometry(request, mesh);
        sink += mesh.vertices.size();
    };

    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    auto baseline = [&] {
        const int n = kCells;
        vertices.assign(static_cast<size_t>((n + 1) * (n + 1)) * 4, 0.0f);
        indices.clear();
        double origin[3] = {bounds[0], bounds[1], 0.0};
        mercator->transform(*earth, origin, 1, 1);
        for (int a = 0; a <= n; ++a) {
            for (int b = 0; b <= n; ++b) {
                double p[3] = {bounds[0] + a * (bounds[2] - bounds[0]) / n, bounds[1] + b * (bounds[3] - bounds[1]) / n,
                               0.0};
                const double u = kSide * (p[0] - min.x) / (max.x - min.x);
                const double v = kSide * (p[1] - min.y) / (max.y - min.y);
                const int i = static_cast<int>(u), j = static_cast<int>(v);
                const double fu = u - i, fv = v - j;
                auto at = [&](int x, int y) { return heightAt(x, kSide - 1 - y); };
                p[2] = (at(i, j) * (1 - fu) + at(i + 1, j) * fu) * (1 - fv) +
                       (at(i, j + 1) * (1 - fu) + at(i + 1, j + 1) * fu) * fv;
                mercator->transform(*earth, p, 1, 1);
                float* out = vertices.data() + static_cast<size_t>(a * (n + 1) + b) * 4;
                const int16_t st[2] = {static_cast<int16_t>(a * 65535 / n - 32768),
                                       static_cast<int16_t>(b * 65535 / n - 32768)};
                std::memcpy(out, st, 4);
                for (int k = 0; k < 3; ++k)
                    out[1 + k] = static_cast<float>(p[k] - origin[k]);
            }
        }
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                const uint16_t g = static_cast<uint16_t>(a * (n + 1) + b);
                const uint16_t right = static_cast<uint16_t>(g + n + 1);
                indices.insert(indices.end(), {g, static_cast<uint16_t>(right + 1), static_cast<uint16_t>(g + 1), g,
                                               right, static_cast<uint16_t>(right + 1)});
            }
        sink += vertices.size();
    };

    benchratio::compare("map geometry: 32 x 32 tile with heights, EPSG:3857 to EPSG:4978", 1.0, engine, baseline);
    std::printf("(%zu floats written)\n", sink);
    return 0;
}
