// Requesting, reloading and cancelling one 2D map tile, and applying its service's render options.
#include "Map2D/Map2DTileQuery.h"

#include "Map2D/TileImage.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

namespace Map2D {

namespace {

Foundation::SharedPtr<Resource::ResourceManager> manager()
{
    return Resource::ResourceManager::instance();
}

void cancel(const Foundation::SharedPtr<Map2DTileData>& data)
{
    if (!data)
        return;
    if (Foundation::SharedPtr<Resource::ResourceManager> resources = manager())
        resources->cancel(Foundation::SharedPtr<Resource::Handler>(data));
}

} // namespace

Map2DTileQuery::Map2DTileQuery(int32_t ownerId, Orvex::IProjection* targetProjection, IMap2DTileService* tileService,
                               const TileEntry& entry, int64_t blendingTime, bool useFiltering, bool useDepthTest,
                               float drawOrder)
    : key(entry), service(tileService)
{
    tileData.reset(new Map2DTileData(targetProjection, service, entry, blendingTime, useFiltering, useDepthTest,
                                     drawOrder));
    Resource::QueryOptions options;
    if (service)
        service->getBoundedTileRequest(key.key, options);
    else
        options.maxResponseBytes = IMap2DTileService::kMaxTileBytes;
    options.flags |= Resource::QueryOptions::FlagNoMerge;
    // A service without servers gives no URL: the tile stays idle and is never drawn.
    if (options.url.empty()) {
        tileData->ownerId.store(ownerId);
        return;
    }
    request(tileData, ownerId, options);
}

Map2DTileQuery::~Map2DTileQuery()
{
    cancel(tileData);
    tileData.reset();
}

Foundation::SharedPtr<Map2DTileData> Map2DTileQuery::request(const Foundation::SharedPtr<Map2DTileData>& data,
                                                             int32_t ownerId, Resource::QueryOptions& options)
{
    Foundation::SharedPtr<Resource::ResourceManager> resources = manager();
    if (!resources) {
        data->ownerId.store(ownerId);
        return data;
    }
    const Foundation::SharedPtr<Resource::Handler> handler(data);
    Foundation::SharedPtr<Resource::Handler> answered =
        resources->request(handler, ownerId, Resource::ResourcePriorityGroup::defaultGroup(), options);
    if (!answered || answered == handler)
        return data;
    // Merged into a queued job of the same URL. Only another tile can stand in for this one;
    // any other kind of handler would never become a drawable tile, so ask again unmerged.
    if (dynamic_cast<Map2DTileData*>(answered.get()))
        return Foundation::SharedPtr<Map2DTileData>::staticCast(answered);
    options.flags |= Resource::QueryOptions::FlagNoMerge;
    resources->request(handler, ownerId, Resource::ResourcePriorityGroup::defaultGroup(), options);
    return data;
}

void Map2DTileQuery::resubmit(int32_t ownerId, Orvex::IProjection* targetProjection, IMap2DTileService* tileService,
                              const TileEntry& entry, int64_t blendingTime, bool useFiltering, bool useDepthTest,
                              float drawOrder)
{
    service = tileService;
    Resource::QueryOptions options;
    if (service)
        service->getBoundedTileRequest(key.key, options);
    else
        options.maxResponseBytes = IMap2DTileService::kMaxTileBytes;

    if (options.url.empty()) {
        cancel(tileData);
        return;
    }

    const int32_t state = tileData->getState();
    if (state != Resource::Handler::StateIdle && state != Resource::Handler::StateActive) {
        // Still on its way (or failed): start over with fresh tile data.
        cancel(tileData);
        options.flags |= Resource::QueryOptions::FlagNoMerge;
        Foundation::SharedPtr<Map2DTileData> fresh(new Map2DTileData(
            targetProjection, service, entry, blendingTime, useFiltering, useDepthTest, drawOrder));
        tileData = request(fresh, ownerId, options);
        renderGeneration = -1;
        return;
    }

    // Idle or active: the same tile data loads again. Only an active tile has an image to keep
    // showing meanwhile; an idle one must not count as displayable before it has one.
    const bool wasActive = state == Resource::Handler::StateActive;
    tileData->targetProjection = targetProjection;
    Foundation::SharedPtr<Map2DTileData> answered = request(tileData, ownerId, options);
    if (answered != tileData) {
        cancel(tileData);
        tileData = answered;
        tileData->targetProjection = targetProjection;
    }
    tileData->reloading = wasActive && answered->getState() != Resource::Handler::StateFailed;
    // Tile data that was not active gets a new mesh part, which needs the render options again.
    if (!wasActive)
        renderGeneration = -1;
}

bool Map2DTileQuery::isReady()
{
    return tileData->isFadeComplete();
}

bool Map2DTileQuery::showNow()
{
    return tileData->finishFade();
}

void Map2DTileQuery::applyRenderOptions()
{
    if (!service || service->renderGeneration == renderGeneration)
        return;
    if (!tileData->isDisplayable())
        return;
    renderGeneration = service->renderGeneration;
    if (tileData->opacity[3] != service->alpha)
        tileData->setAlpha(service->alpha);
    TileImage::applyServiceSettings(tileData->parts, *service);
}

} // namespace Map2D
