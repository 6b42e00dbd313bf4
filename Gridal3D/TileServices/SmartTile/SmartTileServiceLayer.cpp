// The SmartTile service: file paths, polar cap tiles and edge-to-edge height sampling over
// the XYZ service's tiling.
#include "SmartTile/SmartTileServiceLayer.h"

#include "Compositing/ParameterReader.h"

#include <cmath>

namespace SmartTile {

namespace {

const char* const kConfigureSignature =
    "bool SmartTile::SmartTileServiceLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

} // namespace

SmartTileServiceLayer::SmartTileServiceLayer(int32_t id) : OpenStreetMap::OpenStreetMapServiceLayer(id)
{
    maxExtent = noExtent();
    m_localCommands.add("configure", [this](const Json::Value& params, Json::Value& answer, Json::Value& results) {
        return configure(params, answer, results);
    });
    // Its tiles carry geometry until a configuration says otherwise.
    flags |= FlagHaveGeometry;
}

SmartTileServiceLayer::~SmartTileServiceLayer() = default;

Compositing::IBaseLayer* SmartTileServiceLayer::create(int32_t id)
{
    return new SmartTileServiceLayer(id);
}

bool SmartTileServiceLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                                        Json::Value& results)
{
    if (m_localCommands.contains(name))
        return m_localCommands.call(name, params, answer, results);
    return OpenStreetMap::OpenStreetMapServiceLayer::callCommand(name, params, answer, results);
}

bool SmartTileServiceLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    if (!configure_check(params, answer, results, consumed))
        return false;
    Compositing::ParameterReader reader(params, answer, kConfigureSignature);
    reader.inPlace("flip-index-y", flipIndexY);
    reader.inPlace("have-poles", havePoles);
    // Once the caps are on, every configuration names both of them.
    if (havePoles) {
        if (!reader.mandatory("northpole", northPole))
            return false;
        if (!reader.mandatory("southpole", southPole))
            return false;
    }
    return true;
}

Map2D::TileEntry SmartTileServiceLayer::poleEntry(int32_t level) const
{
    Map2D::TileEntry entry;
    entry.key.set(0, 0, level, serviceId);
    entry.key.bounds[0] = -kWorldHalf;
    entry.key.bounds[1] = -kWorldHalf;
    entry.key.bounds[2] = kWorldHalf;
    entry.key.bounds[3] = kWorldHalf;
    entry.priority = kPolePriority;
    return entry;
}

void SmartTileServiceLayer::tilesForView(int32_t level, const double area[4], Map2D::TileList& out, int32_t border,
                                         float innerPriority, float borderPriority)
{
    OpenStreetMap::OpenStreetMapServiceLayer::tilesForView(level, area, out, border, innerPriority, borderPriority);
    // The caps follow even a list cut at `maxKeys`: they are the world's only polar cover.
    if (level == 0 && havePoles) {
        out.push_back(poleEntry(kNorthPoleLevel));
        out.push_back(poleEntry(kSouthPoleLevel));
    }
}

void SmartTileServiceLayer::fillUrl(const Platform::TileKey& key, Resource::QueryOptions& request) const
{
    if (key.level == kSouthPoleLevel) {
        request.url = southPole;
        return;
    }
    if (key.level == kNorthPoleLevel) {
        request.url = northPole;
        return;
    }
    int64_t row = key.y;
    if (flipIndexY) {
        // The last row of the level as the file layout counts it, in single precision.
        const float last = std::ldexp(1.0f, key.level) - 1.0f;
        row = static_cast<int64_t>(last) - key.y;
    }
    const std::string level = std::to_string(key.level);
    const std::string column = std::to_string(key.x);
    request.url = getUrlTemplate(key) + level + "/" + column + "/map_" + level + "_" + column + "_" +
                  std::to_string(row) + ".orvex";
}

bool SmartTileServiceLayer::sampleHeight(const Platform::TileKey& tile, const Map2D::HeightGrid& grid,
                                         const Map2D::IHeightTileTable&, Platform::Vector3& position)
{
    const double x0 = tile.bounds[0];
    const double y0 = tile.bounds[1];
    const double x1 = tile.bounds[2];
    const double y1 = tile.bounds[3];
    const int32_t W = grid.width;
    const int32_t H = grid.height;
    // A cell needs two samples each way; a point outside the tile would index off the grid.
    if (!grid.samples || W < 2 || H < 2 || !(x1 > x0) || !(y1 > y0))
        return false;
    if (!(position.x >= x0 && position.x <= x1 && position.y >= y0 && position.y <= y1))
        return false;
    const double u = (W - 1) * (position.x - x0) / (x1 - x0);
    const double v = (H - 1) * (position.y - y0) / (y1 - y0);
    // The max edges fall in the last cell with fraction 1 instead of one past the grid.
    int32_t i = static_cast<int32_t>(u);
    int32_t j = static_cast<int32_t>(v);
    double fu = u - std::floor(u);
    double fv = v - std::floor(v);
    if (i > W - 2) {
        i = W - 2;
        fu = 1.0;
    }
    if (j > H - 2) {
        j = H - 2;
        fv = 1.0;
    }
    const size_t w = static_cast<size_t>(W);
    const double h00 = grid.samples[w * j + i];
    const double h10 = grid.samples[w * j + i + 1];
    const double h01 = grid.samples[w * (j + 1) + i];
    const double h11 = grid.samples[w * (j + 1) + i + 1];
    // The cell splits along its diagonal from (i, j) to (i + 1, j + 1).
    double h;
    if (fu > fv)
        h = fv * h11 + (1.0 - fu) * h00 + (fu - fv) * h10;
    else
        h = (1.0 - fv) * h00 + fu * h11 + (fv - fu) * h01;
    position.z = h;
    return true;
}

} // namespace SmartTile
