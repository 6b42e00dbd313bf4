// The layer type table. Each layer kind puts its factory next to its names when it joins
// the engine; until then the name stays unregistered and "createLayer" reports it unknown.
#include "Orvex/LayerTypes.h"

namespace Orvex {

namespace {

const LayerType kLayerTypes[] = {
    {"Map2D", nullptr},                   // Map2D::Map2DLayer
    {"Features", nullptr},                // Features::FeatureLayer
    {"BlomObliqueService", nullptr},      // Blom::BlomObliqueServiceLayer
    {"FinnMapService", nullptr},          // Finn::FinnMapServiceLayer
    {"GigaPanoService", nullptr},         // GigaPano::GigaPanoServiceLayer
    {"OnYourMapService", nullptr},        // OnYourMap::OnYourMapServiceLayer
    {"OpenStreetMapService", nullptr},    // OpenStreetMap::OpenStreetMapServiceLayer
    {"GeoMediaWMSService", nullptr},      // GeomediaWMS::GeoMediaWMSServiceLayer
    {"TalvoMapService", nullptr},         // Talvo::TalvoMapServiceLayer
    {"GenericMapService", nullptr},       // GenericWMS::GenericServiceLayer
    {"WMTSMapService", nullptr},          // WMTS::WMTSServiceLayer
    {"TileCacheMapService", nullptr},     // TileCache::TileCacheServiceLayer
    {"Map3DInput", nullptr},              // Map3D::Map3DInputLayer
    {"Map3DTerrain", nullptr},            // Map3D::Map3DTerrainLayer
    {"Map3D", nullptr},                   // Map3D::Map3DTerrainLayer
    {"MapGeometry", nullptr},             // MapGeometry::MapGeometryLayer
    {"SmartTileService", nullptr},        // SmartTile::SmartTileServiceLayer
    {"TerrainHeightMapLayer", nullptr},   // MapGeometry::TerrainHeightMapLayer
    {"TerrainHeightMap", nullptr},        // MapGeometry::TerrainHeightMapLayer
    {"GenericMapGeometryLayer", nullptr}, // MapGeometry::MapGeometryLayer
    {"GenericMapGeometry", nullptr},      // MapGeometry::MapGeometryLayer
    {"PanoInput", nullptr},               // Pano::PanoInputLayer
    {"Pano", nullptr},                    // Pano::PanoLayer
    {"TalvoPano", nullptr},               // Pano::TalvoPano
    {"TruViewPano", nullptr},             // Pano::TruViewPano
    {"Cyclomedia", nullptr},              // Pano::Cyclomedia
    {"Cyclorama", nullptr},               // Pano::Cyclomedia
    {"Aquarama", nullptr},                // Pano::Cyclomedia
    {"Objects", nullptr},                 // MapObject::ObjectLayer
    {"Icons", nullptr},                   // MapObject::IconLayer
    {"Vector", nullptr},                  // MapObject::VectorLayer
    {"CloudPointInput", nullptr},         // CloudPoint::CloudPointInputLayer
    {"CloudPoint", nullptr},              // CloudPoint::CloudPointLayer
    {"LeicaMapService", nullptr},         // LocalMap::LocalMapServiceLayer
    {"LocalMapService", nullptr},         // LocalMap::LocalMapServiceLayer
    {"OrientedLocalMapService", nullptr}, // OrientedLocalMap::OrientedLocalMapServiceLayer
    {"LeicaInput", nullptr},              // Models::ModelInputLayer
    {"Leica", nullptr},                   // Models::ModelLayer
    {"ModelInput", nullptr},              // Models::ModelInputLayer
    {"Model", nullptr},                   // Models::ModelLayer
    {"SkyBox", nullptr},                  // Effects::SkyBoxLayer
    {"GeutebrueckStream", nullptr},       // Geutebrueck::GscStreamerLayer
    {"Map", nullptr},                     // Map::MapLayer
    {"OrthoInput", nullptr},              // Map::OrthoInputLayer
    {"OGCWMTSServiceLayer", nullptr},     // OGC::OGCWMTSServiceLayer
    {"OGCWMSServiceLayer", nullptr},      // OGC::OGCWMSServiceLayer
    {"PagedLODServiceLayer", nullptr},    // OSGB::OSGBServiceLayer
    {"SceneGraphLayer", nullptr},         // Scene::SceneGraphLayer
    {"FPSInput", nullptr},                // Input::FPSInputLayer
    {"FPP3DInput", nullptr},              // Input::FPP3DInputLayer
    {"Parametrics", nullptr},             // Parametrics::ParametricsLayer
    {"DynamicMesh", nullptr},             // DynamicMesh::DynamicMeshLayer
    {"Manipulator", nullptr},             // Manipulator::ManipulatorLayer
    {"Viewshed", nullptr},                // Viewshed::ViewshedLayer
};

} // namespace

const LayerType* layerTypes(size_t& count)
{
    count = sizeof(kLayerTypes) / sizeof(kLayerTypes[0]);
    return kLayerTypes;
}

void registerLayerTypes(Compositing::LayerManager& manager)
{
    for (const LayerType& type : kLayerTypes) {
        if (type.factory)
            manager.add(type.name, type.factory);
    }
}

} // namespace Orvex
