// Each family of layer kinds (Map2D, icons, vectors, services, ...) offers one
// `registerLayerKinds(Compositing::LayerKindSink&)` in its own folder; adding a family adds its
// call here, and its type names to the engine's ordered list in LayerTypes.cpp (a name missing
// there is refused).
#include "Orvex/LayerFamilies.h"

#include "Compositing/LayerKindSink.h"
#include "Blom/LayerKinds.h"
#include "Map2D/LayerKinds.h"
#include "MapObject/LayerKinds.h"
#include "LocalMap/LayerKinds.h"
#include "OGC/LayerKinds.h"
#include "OrientedLocalMap/LayerKinds.h"
#include "Finn/LayerKinds.h"
#include "GigaPano/LayerKinds.h"
#include "SmartTile/LayerKinds.h"
#include "FeatureServiceMap/LayerKinds.h"
#include "GenericWMS/LayerKinds.h"
#include "GeomediaWMS/LayerKinds.h"
#include "OnYourMap/LayerKinds.h"
#include "TileCache/LayerKinds.h"
#include "OpenStreetMap/LayerKinds.h"
#include "PagedLOD/LayerKinds.h"
#include "Talvo/LayerKinds.h"
#include "WMTS/LayerKinds.h"
#include "Features/LayerKinds.h"
#include "Map/LayerKinds.h"
#include "Map3D/LayerKinds.h"
#include "MapGeometry/LayerKinds.h"
#include "TerrainHeightMap/LayerKinds.h"
#include "Input/LayerKinds.h"
#include "Manipulator/LayerKinds.h"
#include "Effects/LayerKinds.h"
#include "Models/LayerKinds.h"
#include "Parametrics/LayerKinds.h"
#include "SceneGraph/LayerKinds.h"
#include "Viewshed/LayerKinds.h"
#include "Geutebrueck/LayerKinds.h"
#include "Pano/LayerKinds.h"
#include "DynamicMesh/LayerKinds.h"
#include "CloudPoint/LayerKinds.h"

namespace Orvex {

// Passes one sink to every family in turn, and each family hands over the factories for its type
// names. The table's sink files a factory by name, so the order of calls here does not set the
// registration order. It would matter only if two families offered the same name, since the first
// factory is kept and later ones are dropped. The calls run while layerTypes builds its static
// table, so a family must not call layerTypes from its register function. Nor may it keep the
// sink, which is a local of that build.
void registerLayerFamilies(Compositing::LayerKindSink& sink)
{
    Map2D::registerLayerKinds(sink);
    MapObject::registerLayerKinds(sink);
    OpenStreetMap::registerLayerKinds(sink);
    Talvo::registerLayerKinds(sink);
    WMTS::registerLayerKinds(sink);
    OGC::registerLayerKinds(sink);
    LocalMap::registerLayerKinds(sink);
    OrientedLocalMap::registerLayerKinds(sink);
    TileCache::registerLayerKinds(sink);
    GenericWMS::registerLayerKinds(sink);
    GeomediaWMS::registerLayerKinds(sink);
    Finn::registerLayerKinds(sink);
    // This namespace differs from the folder names in the include list; the type table notes its
    // layer class beside "PagedLODServiceLayer".
    OSGB::registerLayerKinds(sink);
    GigaPano::registerLayerKinds(sink);
    Blom::registerLayerKinds(sink);
    SmartTile::registerLayerKinds(sink);
    FeatureServiceMap::registerLayerKinds(sink);
    OnYourMap::registerLayerKinds(sink);
    Features::registerLayerKinds(sink);
    Map::registerLayerKinds(sink);
    Map3D::registerLayerKinds(sink);
    MapGeometry::registerLayerKinds(sink);
    TerrainHeightMap::registerLayerKinds(sink);
    Input::registerLayerKinds(sink);
    Manipulator::registerLayerKinds(sink);
    Effects::registerLayerKinds(sink);
    Models::registerLayerKinds(sink);
    Parametrics::registerLayerKinds(sink);
    // Another namespace that differs from its folder: the type table notes Scene's class beside
    // "SceneGraphLayer".
    Scene::registerLayerKinds(sink);
    Viewshed::registerLayerKinds(sink);
    Geutebrueck::registerLayerKinds(sink);
    Pano::registerLayerKinds(sink);
    DynamicMesh::registerLayerKinds(sink);
    CloudPoint::registerLayerKinds(sink);
}

} // namespace Orvex
