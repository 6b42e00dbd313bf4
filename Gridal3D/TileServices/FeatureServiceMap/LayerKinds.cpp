// Plugs the feature service map into every new vector layer and every new feature layer.
#include "FeatureServiceMap/LayerKinds.h"

#include "Features/FeatureServer.h"
#include "FeatureServiceMap/FeatureServiceMapLayer.h"
#include "MapObject/ActiveTileSource.h"

namespace FeatureServiceMap {

namespace {

// The feature layer's companion: the service map under the layer's own interface.
class FeatureServer : public Features::IFeatureServer {
public:
    void setLevels(const std::set<int32_t>& levels) override { m_service.setLevels(levels); }
    void setCameraProjection(Orvex::IProjection* projection) override { m_service.setCameraProjection(projection); }
    void setGeometryService(MapGeometry::IMapGeometryService* service) override
    {
        m_service.mapGeometryService = service;
    }

private:
    FeatureServiceMapLayer m_service;
};

std::unique_ptr<Features::IFeatureServer> makeFeatureServer()
{
    return std::unique_ptr<Features::IFeatureServer>(new FeatureServer());
}

} // namespace

void registerLayerKinds(Compositing::LayerKindSink&)
{
    MapObject::setActiveTileSourceFactory(&FeatureServiceMapLayer::makeTileSource);
    Features::setFeatureServerFactory(&makeFeatureServer);
}

} // namespace FeatureServiceMap
