// The 3D terrain layer: its commands, the walk in the update, drawing and the services.
#include "Map3D/Map3DTerrainLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Convertion/Projection.h"
#include "Foundation/Log.h"
#include "Map3D/TerrainTraverse.h"
#include "Map3D/TileSource.h"
#include "MapGeometry/IMapGeometryService.h"
#include "MapGeometry/PoleCap.h"
#include "Map3D/TileGeodesy.h"
#include "Render/RenderList.h"
#include "Platform/Camera.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Map3D {

namespace {

const char* const kConfigurePrototype =
    "bool Map3D::Map3DTerrainLayer::configure(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kUpdateSourcesPrototype =
    "bool Map3D::Map3DTerrainLayer::updateSources(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kRemoveSourcesPrototype =
    "bool Map3D::Map3DTerrainLayer::removeSources(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

// The sources a source command names: every string of an array, or the object's mandatory
// "name". False, with the error in the answer, when the parameters name none that way.
bool namedSources(const Json::Value& params, Json::Value& answer, const char* prototype,
                  std::vector<std::string>& names)
{
    if (params.isArray()) {
        for (const Json::Value& element : params)
            if (element.isString())
                names.push_back(element.asString());
        return true;
    }
    Compositing::ParameterReader reader(params, answer, prototype);
    std::string name;
    if (!reader.mandatory("name", name))
        return false;
    names.push_back(name);
    return true;
}

} // namespace

Map3DTerrainLayer::Map3DTerrainLayer(int32_t id) : Compositing::IBaseLayer(id)
{
    registerCommands();
    Foundation::logLine(Foundation::LogLevel::Warning, "Map3D/Map3DTerrain is deprecated. Use SmartTileService instead.");
}

Map3DTerrainLayer::~Map3DTerrainLayer() = default;

Compositing::IBaseLayer* Map3DTerrainLayer::create(int32_t id)
{
    return new Map3DTerrainLayer(id);
}

void Map3DTerrainLayer::registerCommands()
{
    // A name already in the table keeps its handler: the composite registers once more.
    addCommand("configure", &Map3DTerrainLayer::configure);
    addCommand("addSources", &Map3DTerrainLayer::addSources);
    addCommand("updateSources", &Map3DTerrainLayer::updateSources);
    addCommand("getSources", &Map3DTerrainLayer::getSources);
    addCommand("removeSources", &Map3DTerrainLayer::removeSources);
    // The accumulated time starts at the interval: the first frame walks at once.
    setUpdateRate(kUpdateIntervalMs);
}

void Map3DTerrainLayer::redraw()
{
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
}

void Map3DTerrainLayer::sourcesChanged()
{
    m_traversal->clear(true);
    redraw();
}

// ---- Commands ----

bool Map3DTerrainLayer::configure(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    Compositing::Composite* composite = getComposite();
    const bool existed = static_cast<bool>(m_traversal);
    if (!existed) {
        const Json::Value* given = params.isObject() ? params.find("sources", "sources" + 7) : nullptr;
        const Json::Value& sources = given && given->isObject() ? *given : params;
        m_sources.reset(new TileSourceList(composite ? composite->getId() : 0, sources));
        m_traversal.reset(new TerrainTraverse(m_sources, this));
        m_traversal->setGeometryService(m_geometryService);
    }

    Compositing::ParameterReader reader(params, answer, kConfigurePrototype);
    double lodFactor = 0.0;
    reader.inPlace("lod-factor", lodFactor);
    if (lodFactor > 0.0)
        m_traversal->setLodFactor(lodFactor);
    std::string name = "EPSG:4978";
    reader.inPlace("target-projection", name);

    if (composite && composite->getProjection()) {
        m_projection = composite->getProjection();
    } else if (!name.empty()) {
        m_projection = Convertion::Projection::find(name, 1);
        if (composite && m_projection && m_projection != composite->getProjection())
            composite->applyProjection(m_projection);
    }

    if (existed) {
        m_traversal->clear(true);
        forceUpdate();
    }
    redraw();
    return true;
}

bool Map3DTerrainLayer::addSources(const Json::Value& params, Json::Value&, Json::Value&)
{
    if (!m_traversal) {
        redraw();
        return true;
    }
    m_sources->parse(params);
    sourcesChanged();
    return true;
}

bool Map3DTerrainLayer::updateSources(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!m_traversal)
        return false;
    std::vector<std::string> names;
    if (!namedSources(params, answer, kUpdateSourcesPrototype, names))
        return false;
    for (const std::string& name : names) {
        const Foundation::SharedPtr<TileSource> source = m_sources->findSource(name);
        if (!source) {
            Foundation::logWarning("updateSources: cannot find source with name %s", name.c_str());
            continue;
        }
        // An array only names sources: it carries no keys to change them with.
        if (params.isObject())
            TileSource::fromJson(m_sources.get(), params, source);
    }
    sourcesChanged();
    return true;
}

bool Map3DTerrainLayer::getSources(const Json::Value&, Json::Value& answer, Json::Value&)
{
    if (!m_traversal || !m_sources)
        return true;
    Json::Value list(Json::arrayValue);
    for (const Foundation::SharedPtr<TileSource>& source : m_sources->sources())
        list.append(source->toJson());
    answer = list;
    return true;
}

bool Map3DTerrainLayer::removeSources(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (!m_traversal)
        return false;
    std::vector<std::string> names;
    if (!namedSources(params, answer, kRemoveSourcesPrototype, names))
        return false;
    for (const std::string& name : names)
        m_sources->removeSource(name);
    sourcesChanged();
    return true;
}

// ---- Frames ----

void Map3DTerrainLayer::update(Compositing::LayerFrameContext& context)
{
    // A pass the renderer flagged draws what the last walk chose.
    if (context.rendererFlag || !m_traversal)
        return;
    m_traversal->traverse(context);
    if (context.camera) {
        m_walkedViewProjection = context.camera->viewProjectionMatrix;
        m_walked = true;
    }
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return;
    if (m_traversal->providersChanged())
        composite->sendCallbackText(m_traversal->providersJson());
    std::vector<std::string> failed;
    if (m_traversal->takeFailureReport(failed)) {
        // Told like the map layer's loads: a log line, and the host hears which sources failed.
        std::string names;
        Json::Value callback(Json::objectValue);
        callback["action"] = "loadingInformation";
        Json::Value& entry = callback["loadingFailed"];
        for (const std::string& name : failed) {
            names += (names.empty() ? "\"" : ", \"") + name + "\"";
            entry["name"].append(name);
            entry["id"].append(getId());
        }
        Foundation::logWarning("Terrain layer %d could not load any tile from its sources (%s): nothing is drawn.",
                               static_cast<int>(getId()), names.c_str());
        composite->sendCallback(callback);
    }
    tellMissingMapLayer(*composite);
    const std::vector<Foundation::SharedPtr<TerrainTile>>& tiles = m_traversal->activeTiles();
    m_loading = std::any_of(tiles.begin(), tiles.end(),
                            [](const Foundation::SharedPtr<TerrainTile>& tile) { return !tile->isReady(); });
    m_drawsGround.store(std::any_of(tiles.begin(), tiles.end(),
                                    [](const Foundation::SharedPtr<TerrainTile>& tile) { return tile->isReady(); }));
    for (bool& stale : m_poleCapsStale)
        stale = stale || m_traversal->walkChanged() || m_loading;
    if (context.camera)
        updatePoleCaps(*composite, *context.camera);
}

void Map3DTerrainLayer::updatePoleCaps(Compositing::Composite& composite, const Platform::Camera& camera)
{
    if (!composite.isGeocentric())
        return;
    const bool givenMesh[2] = {!m_sources->northPoleUrl().empty(), !m_sources->southPoleUrl().empty()};
    for (int pole = 0; pole < 2; ++pole) {
        if (givenMesh[pole])
            continue;
        if (!m_poleCaps[pole]) {
            m_poleCaps[pole].reset(new MapGeometry::PoleCap(pole == 0));
            m_poleCaps[pole]->setRimHeights(std::vector<double>(MapGeometry::PoleCap::kSamples, 0.0),
                                            std::vector<double>(MapGeometry::PoleCap::kSamples, 0.0));
        }
    }
    // The rims are measured on the drawn tiles once they are all in, and only for a cap in view:
    // a ray per rim point through the pole row's meshes is not free.
    if (m_loading)
        return;
    for (int pole = 0; pole < 2; ++pole) {
        if (!m_poleCaps[pole] || !m_poleCapsStale[pole])
            continue;
        // The polar region from 84 degrees on, 1,000 km above and below the ellipsoid.
        const double sign = pole == 0 ? 1.0 : -1.0;
        const double reach = 7400000.0 * std::cos(84.0 * Geodesy::kPi / 180.0);
        const double near = sign * (6356752.0 * std::sin(84.0 * Geodesy::kPi / 180.0) - 1000000.0);
        const double far = sign * 7356752.0;
        const double region[6] = {-reach, -reach, std::min(near, far), reach, reach, std::max(near, far)};
        if (!camera.isBoxVisible(region))
            continue;
        m_poleCapsStale[pole] = false;
        // The drawn ground just inside the tiles' last row and on the band's latitude, hit from
        // far above; the ellipsoid where no tile is drawn there.
        std::vector<double> heights[2];
        const double latitudes[2] = {MapGeometry::PoleCap::kRimLatitude - 0.001, MapGeometry::PoleCap::kBandLatitude};
        for (int row = 0; row < 2; ++row) {
            const double latitude = sign * latitudes[row] * Geodesy::kPi / 180.0;
            heights[row].assign(MapGeometry::PoleCap::kSamples, 0.0);
            for (int i = 0; i < MapGeometry::PoleCap::kSamples; ++i) {
                const double longitude = MapGeometry::PoleCap::sampleLongitude(i) * Geodesy::kPi / 180.0;
                double above[3], below[3];
                Geodesy::toEarthCentred(latitude, longitude, 2000000.0, above);
                Geodesy::toEarthCentred(latitude, longitude, 0.0, below);
                const double direction[3] = {below[0] - above[0], below[1] - above[1], below[2] - above[2]};
                TerrainRayHit hit;
                if (m_traversal->intersectRay(above, direction, hit))
                    heights[row][static_cast<size_t>(i)] =
                        Geodesy::fromEarthCentred(hit.point[0], hit.point[1], hit.point[2]).height;
            }
        }
        m_poleCaps[pole]->setRimHeights(heights[0], heights[1]);
    }
}

bool Map3DTerrainLayer::refinesFurther(const Platform::Camera& camera) const
{
    if (!m_traversal)
        return false;
    if (m_loading || !m_walked || !m_traversal->settled())
        return true;
    for (int i = 0; i < 16; ++i)
        if (camera.viewProjectionMatrix[i] != m_walkedViewProjection[i])
            return true;
    // Finer heights came into the map geometry since: the next walk refines to them.
    const int32_t ground = m_geometryService ? std::clamp(m_geometryService->groundLevel(), 0, TileSource::kMaxLevel) : 0;
    return ground != m_traversal->walkedGroundLevel();
}

void Map3DTerrainLayer::tellMissingMapLayer(Compositing::Composite& composite)
{
    // The map geometry's heights come from its height-map layers' tiles, and only a "Map" layer
    // loads those: without one the ground stays on the ellipsoid, whatever the heights say.
    const bool hasHeights = m_geometryService && m_geometryService->groundLevel() > 0;
    const std::vector<Compositing::IBaseLayer*>& layers = composite.getAttachedLayers();
    const bool hasMapLayer = std::any_of(layers.begin(), layers.end(), [](const Compositing::IBaseLayer* layer) {
        return layer && layer->getTypeName() == "Map";
    });
    const bool missing = hasHeights && !hasMapLayer;
    if (!missing || m_toldNoMapLayer) {
        m_toldNoMapLayer = missing;
        return;
    }
    m_toldNoMapLayer = true;
    const auto* geometry = dynamic_cast<const Compositing::IBaseLayer*>(m_geometryService);
    const int32_t geometryId = geometry ? geometry->getId() : -1;
    Foundation::logWarning("Terrain layer %d takes its ground from the map geometry layer %d, whose heights only a "
                           "\"Map\" layer loads, and the composite has none: the ground is drawn at height 0.",
                           static_cast<int>(getId()), static_cast<int>(geometryId));
    Json::Value callback(Json::objectValue);
    callback["action"] = "loadingInformation";
    Json::Value& entry = callback["loadingFailed"];
    entry["name"].append(geometry ? geometry->getName() : std::string("MapGeometry"));
    entry["id"].append(geometryId);
    composite.sendCallback(callback);
}

void Map3DTerrainLayer::render(Compositing::LayerFrameContext& context)
{
    if (!m_traversal)
        return;
    m_traversal->collectRenderables(context, getId());
    Compositing::Composite* composite = getComposite();
    // The caps close the drawn ground at the poles: without any, there is nothing to close.
    if (context.renderList && composite && composite->isGeocentric() && m_drawsGround.load()) {
        for (const std::unique_ptr<MapGeometry::PoleCap>& cap : m_poleCaps) {
            Render::RenderableMesh* drawable = cap ? cap->renderable() : nullptr;
            if (!drawable)
                continue;
            context.renderList->items.push_back(
                Render::RenderItem{drawable, drawable->kind, 1.0f, static_cast<uint32_t>(getId()), 0});
            context.renderList->passMask |= drawable->passMask;
        }
    }
    // A tile that arrives between two walks is drawn, but only a walk reports its provider and
    // refines below it: while the last walk's tiles are loading, frames are asked for until the
    // next walk is due (a host draws only when asked).
    if (m_loading)
        redraw();
}

void Map3DTerrainLayer::reset()
{
    if (m_traversal)
        m_traversal->reset();
}

void Map3DTerrainLayer::refresh(bool retryFailed)
{
    if (retryFailed && m_traversal)
        m_traversal->clearFailedTiles();
}

bool Map3DTerrainLayer::onAttached()
{
    Compositing::Composite* composite = getComposite();
    if (!composite)
        return true;
    const std::vector<Compositing::IBaseLayer*>& layers = composite->getAttachedLayers();
    const auto self = std::find(layers.begin(), layers.end(), this);
    m_geometryService = nullptr;
    for (auto it = self; it != layers.begin();) {
        --it;
        if (auto* geometry = dynamic_cast<MapGeometry::IMapGeometryService*>(*it)) {
            m_geometryService = geometry;
            break;
        }
    }
    return true;
}

void Map3DTerrainLayer::onLayerRemoved(Compositing::IBaseLayer* layer)
{
    if (!layer || layer == this || !m_geometryService)
        return;
    if (dynamic_cast<MapGeometry::IMapGeometryService*>(layer) != m_geometryService)
        return;
    // The layer is freed once this returns: nothing of the walk may reach it from now on. The
    // walk's boxes and chains were made with it, so they go too.
    m_geometryService = nullptr;
    if (m_traversal) {
        m_traversal->setGeometryService(nullptr);
        m_traversal->clear(true);
        redraw();
    }
}

// ---- Services ----

int32_t Map3DTerrainLayer::getCurrentLOD()
{
    return m_traversal ? m_traversal->currentLevel() : 0;
}

bool Map3DTerrainLayer::sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample)
{
    if (!m_traversal)
        return false;
    const double position[3] = {query.x, query.y, query.z};
    TerrainHeightSample found;
    if (!m_traversal->sampleHeight(position, found))
        return false;
    sample.level = static_cast<uint32_t>(std::max(found.level, 0));
    if (sample.point)
        *sample.point = Platform::Vector3{found.point[0], found.point[1], found.point[2]};
    return true;
}

bool Map3DTerrainLayer::intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction,
                                     Services::RayHit& hit)
{
    if (!m_traversal)
        return false;
    const double o[3] = {origin.x, origin.y, origin.z};
    const double d[3] = {direction.x, direction.y, direction.z};
    TerrainRayHit found;
    if (!m_traversal->intersectRay(o, d, found))
        return false;
    const double distance = std::sqrt((found.point[0] - o[0]) * (found.point[0] - o[0]) +
                                      (found.point[1] - o[1]) * (found.point[1] - o[1]) +
                                      (found.point[2] - o[2]) * (found.point[2] - o[2]));
    // Another layer asked about the same ray may have met something nearer.
    if (!(distance < hit.distance))
        return false;
    hit.hit = true;
    hit.distance = distance;
    hit.point = Platform::Vector3{found.point[0], found.point[1], found.point[2]};
    hit.normal = Platform::Vector3{found.normal[0], found.normal[1], found.normal[2]};
    hit.layerId = getId();
    return true;
}

void Map3DTerrainLayer::getActiveTiles(std::set<uint64_t>& tiles, int32_t minLevel, int32_t maxLevel)
{
    if (!m_traversal)
        return;
    // Every tile from minLevel on as itself; the packed keys of those not deeper than maxLevel.
    Services::TileLevelMapping mapping;
    mapping.first = minLevel;
    mapping.last = std::numeric_limits<int32_t>::max();
    Services::TileKeySet found;
    m_traversal->getActiveTiles(found, mapping);
    for (const Platform::TileKey& key : found)
        if (key.level <= maxLevel)
            tiles.insert(key.key);
}

void Map3DTerrainLayer::getActiveTiles(Services::TileKeySet& tiles, const Services::TileLevelMapping& mapping)
{
    if (m_traversal)
        m_traversal->getActiveTiles(tiles, mapping);
}

} // namespace Map3D
