// The engine's layer type list makes both local map services by their type names.
#include "Compositing/LayerManager.h"
#include "LocalMap/LocalMapServiceLayer.h"
#include "Map2D/TileServiceFixture.h"
#include "OrientedLocalMap/OrientedLocalMapServiceLayer.h"
#include "Orvex/LayerTypes.h"

#include <memory>

// Creates layers by type name and checks the class that comes back. "LocalMapService" and
// "LeicaMapService" must both give a LocalMapServiceLayer that accepts a configuration, and
// "OrientedLocalMapService" its own class.
TEST(LocalMapKinds, TypeNamesCreateTheServices)
{
    testsupport::ensureProjections();
    Orvex::registerLayerTypes(Compositing::LayerManager::getInstance());
    for (const char* type : {"LocalMapService", "LeicaMapService"}) {
        std::unique_ptr<Compositing::IBaseLayer> layer(Compositing::LayerManager::getInstance().createLayer(type, 3));
        // The cast gives null for a missing layer as well as for one of another class, so the
        // assertion below covers both.
        auto* service = dynamic_cast<LocalMap::LocalMapServiceLayer*>(layer.get());
        ASSERT_NE(nullptr, service) << type;
        Json::Value results(Json::arrayValue);
        EXPECT_TRUE(service->execute(testsupport::parseJson(R"({"configure": {"name": "ortho", "start-x": 0,
            "start-y": 0, "scale-x": 1, "scale-y": 1, "rotate-x": 0, "rotate-y": 0, "bitmap-x": 512,
            "bitmap-y": 512, "tile-x": 256, "tile-y": 256}})"),
                                     results));
        // A 512-pixel image with 256-pixel tiles is halved once, which makes levels 0 and 1.
        EXPECT_EQ(1, service->getMaxLod()) << type;
    }
    std::unique_ptr<Compositing::IBaseLayer> layer(
        Compositing::LayerManager::getInstance().createLayer("OrientedLocalMapService", 4));
    EXPECT_NE(nullptr, dynamic_cast<OrientedLocalMap::OrientedLocalMapServiceLayer*>(layer.get()));
}
