// The terrain height-map layer: an XYZ service born a height map over the whole plane.
#include "TerrainHeightMap/TerrainHeightMapLayer.h"

#include "Compositing/ParameterReader.h"

#include <json/json.h>

#include <algorithm>

namespace MapGeometry {

namespace {

const char* const kConfigurePrototype =
    "bool MapGeometry::TerrainHeightMapLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

} // namespace

TerrainHeightMapLayer::TerrainHeightMapLayer(int32_t id) : OpenStreetMap::OpenStreetMapServiceLayer(id)
{
    // Set at construction, so the layer is already a height map before any configuration arrives.
    flags |= FlagIsHeightmap;
    maxExtent = noExtent();
    // The lambda holds `this`, so the entry is valid only while the layer stays at its address.
    m_ownCommands.add("configure", [this](const Json::Value& params, Json::Value& answer, Json::Value& results) {
        return configure(params, answer, results);
    });
}

TerrainHeightMapLayer::~TerrainHeightMapLayer() = default;

Compositing::IBaseLayer* TerrainHeightMapLayer::create(int32_t id)
{
    return new TerrainHeightMapLayer(id);
}

bool TerrainHeightMapLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                                        Json::Value& results)
{
    // The layer's own table is asked first, so "configure" reaches this class's version; other
    // names fall through to the XYZ service.
    if (m_ownCommands.contains(name)) {
        const bool result = m_ownCommands.call(name, params, answer, results);
        // Runs whatever the command returned, before the result is passed on.
        notifyMapLayers();
        return result;
    }
    return OpenStreetMap::OpenStreetMapServiceLayer::callCommand(name, params, answer, results);
}

bool TerrainHeightMapLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    std::set<std::string> consumed;
    // A refusal here ends the call before any of this class's own keys are read.
    if (!configure_check(params, answer, results, consumed))
        return false;
    Compositing::ParameterReader reader(params, answer, kConfigurePrototype);
    reader.inPlace("source-max-level", maxLod);
    // Both names write the same field, so "source-min-level" wins when both are given.
    reader.inPlace("min-level", minDisplayLod);
    reader.inPlace("source-min-level", minDisplayLod);
    // Each level is clamped on its own to 0..kDeepestLevel: -3 becomes 0.
    for (int32_t* level : {&maxLod, &minDisplayLod})
        *level = std::min(std::max(*level, 0), kDeepestLevel);
    // Tiles are square: the later key wins. A size of 0 or less would make every resolution infinite.
    for (const char* key : {"bitmap-width", "bitmap-height"}) {
        int32_t size = static_cast<int32_t>(tileSize);
        if (!params.isObject() || !params.isMember(key))
            continue;
        reader.inPlace(key, size);
        // A refused size leaves the earlier one standing: width 512 with height 0 warns and keeps
        // 512.
        if (size <= 0)
            reader.warn(Compositing::ParameterReader::optionalMessage(key, "isNumeric") + " It must be above 0.");
        else
            tileSize = size;
    }
    return true;
}

} // namespace MapGeometry
