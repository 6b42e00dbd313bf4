// Making, requesting, reloading and following the tiles of the map layer.
#include "Map/Tile/MapTile.h"

#include "Map/Tile/ElevationTileData.h"
#include "Map/Tile/RasterTileData.h"
#include "Map2D/TileImage.h"
#include "Map3D/Tile3Dv2Loader.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <typeinfo>

namespace Map {

namespace {

// The mutex and the map below are function-local statics, built on first use, so registerKind also
// works while other static objects are still being initialised.
std::mutex& kindsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, MapTile::KindFactory>& kinds()
{
    static std::map<std::string, MapTile::KindFactory> factories;
    return factories;
}

// Copies the factory pointer out under the lock and answers null for an unknown type. The factory
// itself then runs without the lock, so it may call registerKind without a deadlock.
MapTile::KindFactory kindFor(const std::string& serviceType)
{
    std::lock_guard<std::mutex> lock(kindsMutex());
    const auto found = kinds().find(serviceType);
    return found == kinds().end() ? nullptr : found->second;
}

// Does nothing without a handler or once there is no resource manager, so destructors can call it
// unconditionally.
void cancel(const Foundation::SharedPtr<Resource::Handler>& handler)
{
    if (!handler)
        return;
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->cancel(handler);
}

} // namespace

// The order of the tests decides the kind. A registered factory wins over the flags, and
// FlagHaveGeometry is tested before FlagIsHeightmap, so a service with both flags gets a
// MapTile3D, which then registers its heights from its own update. A tile without a service is a
// plain MapTile that has no data.
Foundation::SharedPtr<MapTile> MapTile::create(int32_t ownerId, Map2D::IMap2DTileService* service,
                                               const Map2D::TileEntry& key, int64_t blendingTime, bool filtering,
                                               const std::string& name)
{
    Foundation::SharedPtr<MapTile> tile;
    const KindFactory factory = service ? kindFor(service->getTypeName()) : nullptr;
    if (factory) {
        tile = factory(ownerId, service, key, name);
    } else if (!service) {
        tile.reset(new MapTile(ownerId, key));
        tile->name = name;
    } else if (service->flags & Map2D::IMap2DTileService::FlagHaveGeometry) {
        tile.reset(new MapTile3D(ownerId, service, key));
    } else if (service->flags & Map2D::IMap2DTileService::FlagIsHeightmap) {
        // Height tiles feed the map geometry; they draw nothing.
        tile.reset(new MapTileElevation(ownerId, service, key));
    } else {
        tile.reset(new MapTileRaster(ownerId, service, key, blendingTime, filtering));
    }
    // Data made by a registered factory, or a handler that was already loading the same URL, may
    // carry another priority, so the tile's own is stored here for every kind.
    if (tile && tile->data)
        tile->data->priority.store(key.priority);
    return tile;
}

// A second registration for the same type replaces the first. Registering null makes create fall
// back to the service's flags.
void MapTile::registerKind(const std::string& serviceType, KindFactory factory)
{
    std::lock_guard<std::mutex> lock(kindsMutex());
    kinds()[serviceType] = factory;
}

MapTile::MapTile(int32_t owner, const Map2D::TileEntry& tileKey)
    : key(tileKey), requestKey(tileKey.key), ownerId(owner)
{
}

// The raw pointers a derived tile holds (loader, raster, renderable) point into `data`, so they
// must not be used once it is released here.
MapTile::~MapTile()
{
    cancel(data);
    data.reset();
}

int32_t MapTile::dataState()
{
    return data ? data->getState() : Resource::Handler::StateIdle;
}

bool MapTile::isLoaded()
{
    return data && data->getState() == Resource::Handler::StateActive;
}

// A reload passes through states other than Active while the old content is still shown; the
// `loading` flag is what keeps the tile ready in them. A first load does not set that flag, so
// such a tile is ready only when Active.
bool MapTile::isReady()
{
    if (!data)
        return false;
    const int32_t state = data->getState();
    return state == Resource::Handler::StateActive || (loading && state != Resource::Handler::StateFailed);
}

// This query has a side effect: it clears `loading` when it finds the data active. After a failure
// it answers false but leaves the flag set, which is why isReady tests for the failed state
// itself.
bool MapTile::isLoading()
{
    if (!loading)
        return false;
    const int32_t state = dataState();
    if (state == Resource::Handler::StateActive) {
        loading = false;
        return false;
    }
    return state != Resource::Handler::StateFailed;
}

void MapTile::reload(int32_t, Map2D::IMap2DTileService*, const Map2D::TileEntry&) {}

void MapTile::update(Map2D::IMap2DTileService*) {}

// Acts only if the tile registered its heights itself. Clearing the flag lets MapTile3D::update
// register them again later.
void MapTile::detachElevation(Map2D::IMap2DTileService* service)
{
    if (!elevationRegistered || !service || !service->mapGeometryService)
        return;
    service->mapGeometryService->removeElevationData(key.key);
    elevationRegistered = false;
}

bool MapTile::getBounds(double[6])
{
    return false;
}

// Stricter than isReady: a reload whose handler is still Idle counts as ready but gives no box
// here. The box is left untouched when the answer is false.
bool MapTile::renderableBounds(double box[6])
{
    const int32_t state = dataState();
    if (!data || !renderable || state == Resource::Handler::StateIdle || state == Resource::Handler::StateFailed
        || !isReady())
        return false;
    std::copy(renderable->boundsMin, renderable->boundsMin + 3, box);
    std::copy(renderable->boundsMax, renderable->boundsMax + 3, box + 3);
    return true;
}

// The answer may be a different handler from the one passed in, so callers must store it and
// derive their typed pointers from it. Without a manager the handler only gets its owner and comes
// back unrequested.
Foundation::SharedPtr<Resource::Handler> MapTile::request(const Foundation::SharedPtr<Resource::Handler>& handler,
                                                          const Resource::QueryOptions& options)
{
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (!manager) {
        handler->ownerId.store(ownerId);
        return handler;
    }
    Foundation::SharedPtr<Resource::Handler> answered =
        manager->request(handler, ownerId, Resource::ResourcePriorityGroup::defaultGroup(), options);
    if (!answered || answered == handler)
        return handler;
    // Merged into another load of the same URL: only data of the same kind can stand in for
    // this tile's, so anything else is asked for again unmerged.
    Resource::Handler& asked = *handler;
    Resource::Handler& found = *answered;
    // Compares the exact dynamic types. A handler of another class would make the dynamic_cast in
    // the tile's constructor or reload give null, leaving the tile without its typed data.
    const bool sameKind = typeid(asked) == typeid(found);
    if (sameKind)
        return answered;
    Resource::QueryOptions unmerged = options;
    unmerged.flags |= Resource::QueryOptions::FlagNoMerge;
    manager->request(handler, ownerId, Resource::ResourcePriorityGroup::defaultGroup(), unmerged);
    return handler;
}

// `make` runs before this returns, so the constructors may let it capture their locals by
// reference. It is called only when there is a URL, so no handler is created for a tile that
// cannot be requested. The name goes in as the URL first, for the service to work from.
void MapTile::requestFirst(Map2D::IMap2DTileService* service, uint8_t extraFlags,
                           const std::function<Resource::Handler*()>& make)
{
    Resource::QueryOptions options;
    options.url = name;
    service->getBoundedTileRequest(requestKey, options);
    options.flags |= extraFlags;
    // Without a URL the tile has no data and never becomes ready.
    if (options.url.empty())
        return;
    Foundation::SharedPtr<Resource::Handler> fresh(make());
    fresh->priority.store(key.priority);
    data = request(fresh, options);
}

// Requests again only from Idle or Active. In any other state, a failed one included, the request
// is cancelled and this call starts nothing. On true, `answered` is either `data` itself, loading
// again, or another handler that the caller must take over.
bool MapTile::requestAgain(int32_t owner, Map2D::IMap2DTileService* service, uint8_t extraFlags,
                           Foundation::SharedPtr<Resource::Handler>& answered)
{
    if (!data || !service)
        return false;
    Resource::QueryOptions options;
    options.url = name;
    service->getBoundedTileRequest(requestKey, options);
    options.flags |= extraFlags;
    if (options.url.empty()) {
        cancel(data);
        return false;
    }
    const int32_t state = data->getState();
    if (state != Resource::Handler::StateIdle && state != Resource::Handler::StateActive) {
        // A load in flight is dropped, so the next reload starts clean; the data stays.
        cancel(data);
        return false;
    }
    // Set before the request, because request passes `ownerId` on to the resource manager.
    loading = true;
    ownerId = owner;
    answered = request(data, options);
    return true;
}

MapTile3D::MapTile3D(int32_t owner, Map2D::IMap2DTileService* service, const Map2D::TileEntry& tileKey)
    : MapTile(owner, tileKey), opacity(service->alpha), depthTest(service->useDepthTest)
{
    elevation = (service->flags & Map2D::IMap2DTileService::FlagIsHeightmap) != 0;
    requestFirst(service, 0, [this] { return new Map3D::Tile3Dv2Loader(key.key, true, false, 0.0, 0); });
    // Taken from `data`, not from the object made above, since a merged request can answer another
    // loader. It is null when the service gave no URL.
    loader = dynamic_cast<Map3D::Tile3Dv2Loader*>(data.get());
    renderable = loader;
}

// When the same handler loads again the pointers stay valid and nothing more is needed. Otherwise
// the old request is cancelled while `data` still names it, and loader and renderable are read
// anew, as they would point into the released handler.
void MapTile3D::reload(int32_t owner, Map2D::IMap2DTileService* service, const Map2D::TileEntry&)
{
    Foundation::SharedPtr<Resource::Handler> answered;
    if (!requestAgain(owner, service, 0, answered) || answered == data)
        return;
    cancel(data);
    data = answered;
    loader = dynamic_cast<Map3D::Tile3Dv2Loader*>(data.get());
    renderable = loader;
}

void MapTile3D::update(Map2D::IMap2DTileService* service)
{
    // The height map is looked at only once the data is Active, and `elevationRegistered` keeps
    // this per-frame call from adding the same heights again.
    if (!service || !service->mapGeometryService || !elevation || elevationRegistered || !loader
        || dataState() != Resource::Handler::StateActive || loader->heightMap().pixels.empty())
        return;
    service->mapGeometryService->addElevationData(key.key, loader->heightMap());
    elevationRegistered = true;
}

MapTileElevation::MapTileElevation(int32_t owner, Map2D::IMap2DTileService* service,
                                   const Map2D::TileEntry& tileKey)
    : MapTile(owner, tileKey)
{
    elevation = true;
    requestFirst(service, 0, [&] { return new ElevationTileData(service, key.key); });
    elevationData = dynamic_cast<ElevationTileData*>(data.get());
}

void MapTileElevation::reload(int32_t owner, Map2D::IMap2DTileService* service, const Map2D::TileEntry&)
{
    Foundation::SharedPtr<Resource::Handler> answered;
    // Must come before the request: the load can run on another thread at once, and with the
    // withdrawn flag still raised its heights would not be registered.
    if (elevationData)
        elevationData->rearm();
    if (!requestAgain(owner, service, 0, answered) || answered == data)
        return;
    cancel(data);
    data = answered;
    elevationData = dynamic_cast<ElevationTileData*>(data.get());
}

// Withdrawing leaves the data Active but its heights gone from the geometry, so they have to be
// decoded again. The reload rearms the data, which stops this from firing again on the next frame.
void MapTileElevation::update(Map2D::IMap2DTileService* service)
{
    if (elevationData && elevationData->isWithdrawn() && !loading && dataState() == Resource::Handler::StateActive)
        reload(ownerId, service, key);
}

// The data tracks its own registration, so `elevationRegistered` is not consulted. Without a
// service the data is still marked withdrawn, which holds back a running load.
void MapTileElevation::detachElevation(Map2D::IMap2DTileService* service)
{
    if (elevationData)
        elevationData->withdraw(service ? service->mapGeometryService : nullptr);
}

MapTileRaster::MapTileRaster(int32_t owner, Map2D::IMap2DTileService* service, const Map2D::TileEntry& tileKey,
                             int64_t blendingTime, bool filtering)
    : MapTile(owner, tileKey)
{
    // Finer than the service's deepest level: the deepest ancestor's picture, its part of it.
    bool finer = false;
    double pictureBounds[4] = {0.0, 0.0, 0.0, 0.0};
    const int32_t deepest = service->getMaxLod();
    if (key.key.level > deepest && deepest >= 0) {
        // Each level halves the tile, so the ancestor's address is the tile's shifted by the level
        // difference. For level 18 over a deepest level of 16 the shift is 2, and x = 13 gives 3,
        // the ancestor spanning x = 12 to 15. A negative deepest level switches this off.
        const int32_t shift = key.key.level - deepest;
        requestKey.set(key.key.x >> shift, key.key.y >> shift, deepest, key.key.serviceId);
        Foundation::Vector2d min, max;
        service->tileBounds(requestKey, min, max);
        requestKey.bounds[0] = pictureBounds[0] = min.x;
        requestKey.bounds[1] = pictureBounds[1] = min.y;
        requestKey.bounds[2] = pictureBounds[2] = max.x;
        requestKey.bounds[3] = pictureBounds[3] = max.y;
        // A box without area would mean dividing by zero when the texture coordinates are mapped,
        // so the picture bounds are passed on only when both sides are positive.
        finer = max.x > min.x && max.y > min.y;
    }
    // Merging is off because a raster handler holds the mesh of its own tile. Tiles below the same
    // deepest ancestor ask for the same picture but need different meshes and texture parts.
    requestFirst(service, Resource::QueryOptions::FlagNoMerge, [&] {
        auto* made = new RasterTileData(service, key.key, blendingTime, filtering, service->useDepthTest);
        if (finer)
            made->setPictureBounds(pictureBounds);
        return made;
    });
    raster = dynamic_cast<RasterTileData*>(data.get());
    renderable = raster;
}

void MapTileRaster::reload(int32_t owner, Map2D::IMap2DTileService* service, const Map2D::TileEntry&)
{
    // Read before the request, which may already move the handler out of Active.
    const bool wasActive = dataState() == Resource::Handler::StateActive;
    Foundation::SharedPtr<Resource::Handler> answered;
    if (!requestAgain(owner, service, Resource::QueryOptions::FlagNoMerge, answered))
        return;
    if (answered == data) {
        // The same data loads again: its present image stays on screen until the new one is active.
        if (raster && wasActive)
            raster->reloading.store(true);
        return;
    }
    cancel(data);
    data = answered;
    raster = dynamic_cast<RasterTileData*>(data.get());
    renderable = raster;
    // New parts need the render settings again.
    renderSettingsVersion = -1;
    if (!raster)
        return;
    // Tells the new data to appear without a fade and to count as displayable until it is active.
    // Opacity and depth test are then set from the service's present values, which may have
    // changed since the handler was made.
    raster->replacing.store(true);
    raster->setColour(service->alpha);
    raster->depthTest = service->useDepthTest;
}

// Asking is what completes the fade: finishFade also restores the depth state and the final blend
// mode.
bool MapTileRaster::isLoaded()
{
    return raster && raster->finishFade();
}

bool MapTileRaster::applyDisplayState()
{
    return raster && raster->applyDisplayState();
}

void MapTileRaster::startFade()
{
    if (raster)
        raster->startFade(false);
}

int32_t MapTileRaster::width()
{
    return raster ? raster->width : 0;
}

int32_t MapTileRaster::height()
{
    return raster ? raster->height : 0;
}

bool MapTileRaster::isGeometryPending()
{
    return raster && raster->geometryPending.load();
}

void MapTileRaster::setGeometryPending(bool pending)
{
    if (raster)
        raster->geometryPending.store(pending);
}

bool MapTileRaster::loadJobFlag()
{
    return raster && raster->loadJobFlag.load();
}

void MapTileRaster::update(Map2D::IMap2DTileService* service)
{
    if (!service || !raster)
        return;
    if (service->flags & Map2D::IMap2DTileService::FlagBoundsChange) {
        Foundation::Vector2d min, max;
        service->tileBounds(key.key, min, max);
        raster->setBounds(min, max);
    }
    // The generation is remembered only when the settings are really applied. A tile that is not
    // ready yet keeps the old number and catches up on a later frame; the geometry version below
    // works the same way.
    if (service->renderGeneration != renderSettingsVersion && isReady()) {
        renderSettingsVersion = service->renderGeneration;
        Map2D::TileImage::applyServiceSettings(raster->parts, *service);
    }
    MapGeometry::IMapGeometryService* geometry = service->mapGeometryService;
    if (geometry && geometry->geometryVersion() != geometryVersion && isReady()) {
        geometryVersion = geometry->geometryVersion();
        raster->refreshGeometry();
    }
    // New heights: a mesh built while some of its heights were missing is built again.
    if (geometry && raster->geometry.incomplete && geometry->elevationVersion() != raster->geometryElevationVersion
        && isLoaded() && !isLoading()) {
        // Must be raised before the reload, because onLoad reads it on a resource thread to decide
        // whether to build the mesh anew. Once the reload is under way, isLoading keeps this
        // branch from repeating each frame.
        raster->geometryPending.store(true);
        reload(ownerId, service, key);
    }
}

} // namespace Map
