// The layer type table: every name "createLayer" accepts, in registration order. Each family of
// layer kinds hands the factories of its names over through its own register call (see
// LayerFamilies.cpp); a name no family serves stays unregistered and "createLayer" reports it
// unknown, and a family's name missing here is refused with an error.
#include "Orvex/LayerTypes.h"

#include "Compositing/LayerKindSink.h"
#include "Foundation/Log.h"
#include "Orvex/LayerFamilies.h"

#include <cstring>

namespace Orvex {

namespace {

const char* const kLayerTypes[] = {
    "Map2D",                           // Map2D::Map2DLayer
    "Features",                        // Features::FeatureLayer
    "BlomObliqueService",              // Blom::BlomObliqueServiceLayer
    "FinnMapService",                  // Finn::FinnMapServiceLayer
    "GigaPanoService",                 // GigaPano::GigaPanoServiceLayer
    "OnYourMapService",                // OnYourMap::OnYourMapServiceLayer
    "OpenStreetMapService",            // OpenStreetMap::OpenStreetMapServiceLayer
    "GeoMediaWMSService",              // GeomediaWMS::GeoMediaWMSServiceLayer
    "TalvoMapService",                 // Talvo::TalvoMapServiceLayer
    "GenericMapService",               // GenericWMS::GenericServiceLayer
    "WMTSMapService",                  // WMTS::WMTSServiceLayer
    "TileCacheMapService",             // TileCache::TileCacheServiceLayer
    "Map3DInput",                      // Map3D::Map3DInputLayer
    "Map3DTerrain",                    // Map3D::Map3DTerrainLayer
    "Map3D",                           // Map3D::Map3DTerrainLayer
    "MapGeometry",                     // MapGeometry::MapGeometryLayer
    "SmartTileService",                // SmartTile::SmartTileServiceLayer
    "TerrainHeightMapLayer",           // MapGeometry::TerrainHeightMapLayer
    "TerrainHeightMap",                // MapGeometry::TerrainHeightMapLayer
    "GenericMapGeometryLayer",         // MapGeometry::MapGeometryLayer
    "GenericMapGeometry",              // MapGeometry::MapGeometryLayer
    "PanoInput",                       // Pano::PanoInputLayer
    "Pano",                            // Pano::PanoLayer
    "TalvoPano",                       // Pano::TalvoPano
    "TruViewPano",                     // Pano::TruViewPano
    "Cyclomedia",                      // Pano::Cyclomedia
    "Cyclorama",                       // Pano::Cyclomedia
    "Aquarama",                        // Pano::Cyclomedia
    "Objects",                         // MapObject::ObjectLayer
    "Icons",                           // MapObject::IconLayer
    "Vector",                          // MapObject::VectorLayer
    "CloudPointInput",                 // CloudPoint::CloudPointInputLayer
    "CloudPoint",                      // CloudPoint::CloudPointLayer
    "LeicaMapService",                 // LocalMap::LocalMapServiceLayer
    "LocalMapService",                 // LocalMap::LocalMapServiceLayer
    "OrientedLocalMapService",         // OrientedLocalMap::OrientedLocalMapServiceLayer
    "LeicaInput",                      // Models::ModelInputLayer
    "Leica",                           // Models::ModelLayer
    "ModelInput",                      // Models::ModelInputLayer
    "Model",                           // Models::ModelLayer
    "SkyBox",                          // Effects::SkyBoxLayer
    "GeutebrueckStream",               // Geutebrueck::GscStreamerLayer
    "Map",                             // Map::MapLayer
    "OrthoInput",                      // Map::OrthoInputLayer
    "OGCWMTSServiceLayer",             // OGC::OGCWMTSServiceLayer
    "OGCWMSServiceLayer",              // OGC::OGCWMSServiceLayer
    "PagedLODServiceLayer",            // OSGB::OSGBServiceLayer
    "SceneGraphLayer",                 // Scene::SceneGraphLayer
    "FPSInput",                        // Input::FPSInputLayer
    "FPP3DInput",                      // Input::FPP3DInputLayer
    "Parametrics",                     // Parametrics::ParametricsLayer
    "DynamicMesh",                     // DynamicMesh::DynamicMeshLayer
    "Manipulator",                     // Manipulator::ManipulatorLayer
    "Viewshed",                        // Viewshed::ViewshedLayer
};

constexpr size_t kLayerTypeCount = sizeof(kLayerTypes) / sizeof(kLayerTypes[0]);

// Collects the families' factories by their place in the list.
class TableSink final : public Compositing::LayerKindSink {
public:
    LayerType table[kLayerTypeCount];

    TableSink()
    {
        for (size_t i = 0; i < kLayerTypeCount; ++i)
            table[i] = LayerType{kLayerTypes[i], nullptr};
    }

    void provide(const char* typeName, Compositing::LayerManager::Factory factory) override
    {
        for (LayerType& type : table) {
            if (std::strcmp(type.name, typeName) == 0) {
                if (!type.factory)
                    type.factory = factory;
                return;
            }
        }
        Foundation::logError("layer type %s is not in the engine's list", typeName);
    }
};

} // namespace

const LayerType* layerTypes(size_t& count)
{
    static const TableSink sink = [] {
        TableSink collected;
        registerLayerFamilies(collected);
        return collected;
    }();
    count = kLayerTypeCount;
    return sink.table;
}

void registerLayerTypes(Compositing::LayerManager& manager)
{
    size_t count = 0;
    const LayerType* types = layerTypes(count);
    for (size_t i = 0; i < count; ++i) {
        if (types[i].factory)
            manager.add(types[i].name, types[i].factory);
    }
}

} // namespace Orvex
