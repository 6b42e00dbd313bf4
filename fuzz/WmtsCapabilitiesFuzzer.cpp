// libFuzzer target over a WMTS capabilities document: the reader, then the OGC WMTS tile
// service taking the document over and building the level ladder, tile keys, bounds, texture
// corners, index ranges and the GetTile request of a few tiles of every sub-layer, and its
// layer description and update.
#include "Compositing/LayerFrameContext.h"
#include "Convertion/Projection.h"
#include "OGC/OGCWMTSServiceLayer.h"
#include "OGC/WMTSServerConfigParser.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The initialiser of a function-local static runs once per process, so the built-in
    // projections are registered on the first input and kept for all later ones.
    static const bool projections = [] {
        Convertion::Projection::registerBuiltins(false, nullptr);
        return true;
    }();
    (void)projections;

    Foundation::SharedPtr<OGC::WMTSServerConfigParser> parser(new OGC::WMTSServerConfigParser());
    parser->requestedLayers = {"a", "b"};
    if (parser->read(reinterpret_cast<const char*>(data), size) != Resource::LoadStateLoaded)
        return 0;
    parser->setState(Resource::Handler::StateActive);

    OGC::OGCWMTSServiceLayer service(1);
    service.urlTemplates[0] = {"http://127.0.0.1/wmts?service=WMTS&"};
    // The parsed document is only left as pending here; update() has to follow before sub-layers
    // are counted or selected, as that is where the service takes it over.
    service.pendingServerConfig = parser;
    Compositing::LayerFrameContext context;
    service.update(context);
    int32_t next = 5;
    service.assignServiceId(next);
    Json::Value answer;
    Json::Value results(Json::arrayValue);
    for (int i = 0; i < service.getSubLayerCount(); ++i) {
        service.selectSubLayer(i);
        // Five levels are tried, from -1 to 3, so the index, key and request calls also get a
        // level below zero.
        for (int32_t level = -1; level <= 3; ++level) {
            // The indices start at zero so that key.set() further down reads defined values even
            // if a call leaves them untouched.
            int32_t maxX = 0;
            int32_t maxY = 0;
            int32_t minX = 0;
            int32_t minY = 0;
            service.getMaxTileIndex(level, maxX, maxY);
            service.getMinTileIndex(level, minX, minY);
            const double area[4] = {-1000.0, -1000.0, 1000.0, 1000.0};
            Map2D::TileList tiles;
            service.tilesForView(level, area, tiles, 1, 1.0f, 0.5f);
            Platform::TileKey key;
            service.tileKeyForPosition({1.0, 1.0}, level, key);
            // The key found for the position also feeds the corner and bounds calls, so those must
            // come before key.set() overwrites it with the level's last column and row.
            Resource::QueryOptions request;
            service.getTileRequest(key, request);
            Foundation::Vector2d corners[4];
            service.tileCorners(key, corners);
            Foundation::Vector2d texture[4];
            service.textureCorners(corners, texture);
            Foundation::Vector2d min, max;
            service.tileBounds(key, min, max);
            key.set(maxX, maxY, level, 5);
            service.getTileRequest(key, request);
        }
        service.lodForResolution(100.0);
    }
    service.describeLayers(Json::Value(), answer, results);
    Json::Value update(Json::objectValue);
    // The id is one of the two names in requestedLayers.
    update["id"] = "a";
    update["selected-format"] = "image/png";
    update["selected-tile-set"] = "x";
    update["priority"] = 3;
    service.updateLayers(update, answer, results);
    return 0;
}
