// libFuzzer target over a WMS capabilities document: the reader, then the WMS tile service
// taking the document over and building the grid, the keys and the GetMap request of a few
// tiles of every sub-layer, and its layer description.
#include "Compositing/LayerFrameContext.h"
#include "Convertion/Projection.h"
#include "OGC/OGCWMSServiceLayer.h"
#include "OGC/WMSServerConfigParser.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool projections = [] {
        Convertion::Projection::registerBuiltins(false, nullptr);
        return true;
    }();
    (void)projections;

    Foundation::SharedPtr<OGC::WMSServerConfigParser> parser(new OGC::WMSServerConfigParser());
    parser->setPreselectedLayers({"a", "b"});
    if (parser->read(reinterpret_cast<const char*>(data), size) != Resource::LoadStateLoaded)
        return 0;
    parser->setState(Resource::Handler::StateActive);

    OGC::OGCWMSServiceLayer service(1);
    service.pendingServerConfig = parser;
    Compositing::LayerFrameContext context;
    service.update(context);
    int32_t next = 5;
    service.assignServiceId(next);
    for (int i = 0; i < service.getSubLayerCount(); ++i) {
        service.selectSubLayer(i);
        for (int32_t level = 0; level <= 2; ++level) {
            int32_t maxX = 0;
            int32_t maxY = 0;
            service.getMaxTileIndex(level, maxX, maxY);
            Platform::TileKey key;
            service.tileKeyForPosition({1.0, 1.0}, level, key);
            Resource::QueryOptions request;
            service.getTileRequest(key, request);
            key.set(maxX, maxY, level, 5);
            service.getTileRequest(key, request);
        }
    }
    Json::Value answer;
    Json::Value results(Json::arrayValue);
    service.describeLayers(Json::Value(), answer, results);
    service.updateLayers(Json::Value(Json::objectValue), answer, results);
    return 0;
}
