// One 32 x 32 terrain tile built by the map geometry (heights from a configured height-map
// source, no cache: the source is still loading) against a hand-written loop doing the same
// work: the same grid positions and texture coordinates, the heights read from the same height
// tile with the same triangle interpolation, the same conversion of every sample from Web
// Mercator to earth-centred coordinates relative to the same origin, the same bounds, lowest
// height and index writes. Both meshes are compared vertex by vertex before timing: the run
// fails when they differ. Prints the ratio.
#include "Ratio.h"

#include "Convertion/Projection.h"
#include "MapGeometry/MapGeometryLayer.h"
#include "TerrainHeightMap/TerrainHeightMapLayer.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int kSide = 64;
constexpr int kCells = 32;

float heightAt(int a, int b)
{
    return static_cast<float>(100.0 * std::sin(a * 0.1) * std::cos(b * 0.1));
}

int16_t pack(float c)
{
    return static_cast<int16_t>(std::min(32767.0f, std::max(-32768.0f, c * 65535.0f - 32768.0f)));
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
    // Configured as a host configures it: the service takes its tiling's projection.
    Json::Value answer, results;
    Json::Value settings(Json::objectValue);
    settings["projection"] = "EPSG:3857";
    source.configure(settings, answer, results);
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
    double box[6] = {};
    double lowest = 0.0;
    const float* tile = reinterpret_cast<const float*>(heights.pixels.data());
    auto baseline = [&] {
        const int n = kCells;
        const double w = bounds[2] - bounds[0], h = bounds[3] - bounds[1];
        vertices.assign(static_cast<size_t>((n + 1) * (n + 1)) * 4, 0.0f);
        indices.clear();
        std::fill(box, box + 3, std::numeric_limits<double>::max());
        std::fill(box + 3, box + 6, -std::numeric_limits<double>::max());
        lowest = std::numeric_limits<double>::max();
        double origin[3] = {bounds[0], bounds[1], 0.0};
        mercator->transform(*earth, origin, 1, 1);
        // The tile's rows run from its top (maximum y) down.
        auto at = [&](int x, int y) -> double { return tile[static_cast<size_t>(kSide) * (kSide - 1 - y) + x]; };
        for (int a = 0; a <= n; ++a) {
            for (int b = 0; b <= n; ++b) {
                double p[3] = {bounds[0] + a * (w / n), bounds[1] + b * (h / n), 0.0};
                const float s = static_cast<float>((p[0] - bounds[0]) / w);
                const float t = static_cast<float>(1.0 - (p[1] - bounds[1]) / h);
                const double u = kSide * (p[0] - min.x) / (max.x - min.x);
                const double v = kSide * (p[1] - min.y) / (max.y - min.y);
                const int i = static_cast<int>(u), j = static_cast<int>(v);
                const double fu = u - i, fv = v - j;
                p[2] = fv < fu ? fv * at(i + 1, j + 1) + (1.0 - fu) * at(i, j) + (fu - fv) * at(i + 1, j)
                               : (1.0 - fv) * at(i, j) + fu * at(i + 1, j + 1) + (fv - fu) * at(i, j + 1);
                lowest = std::min(lowest, p[2]);
                mercator->transform(*earth, p, 1, 1);
                for (int k = 0; k < 3; ++k) {
                    box[k] = std::min(box[k], p[k]);
                    box[3 + k] = std::max(box[3 + k], p[k]);
                }
                float* out = vertices.data() + static_cast<size_t>(a * (n + 1) + b) * 4;
                const int16_t st[2] = {pack(s), pack(t)};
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

    engine();
    baseline();
    // Bytes, not floats: the packed texture coordinates can read as NaN.
    const bool same = mesh.vertices.size() == vertices.size() &&
                      std::memcmp(mesh.vertices.data(), vertices.data(), vertices.size() * sizeof(float)) == 0;
    if (!same || mesh.indices != indices || mesh.minimumHeight != lowest || !std::equal(box, box + 6, mesh.bounds)) {
        std::fprintf(stderr, "the meshes differ (%zu against %zu floats)\n", mesh.vertices.size(), vertices.size());
        return 1;
    }

    benchratio::compare("map geometry: 32 x 32 tile with heights, EPSG:3857 to EPSG:4978", 1.0, engine, baseline);
    std::printf("(%zu floats written; both meshes equal)\n", sink);
    return 0;
}
