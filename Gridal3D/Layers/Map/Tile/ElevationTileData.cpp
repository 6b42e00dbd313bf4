// Decoding the height samples of an elevation tile and registering them with the map geometry.
#include "Map/Tile/ElevationTileData.h"

#include "Foundation/Log.h"
#include "Map2D/IMap2DTileService.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Resource/Downloader.h"
#include "Resource/Job.h"

namespace Map {

namespace {

// onLoad keeps float samples only: byte and double images are converted first, and an image that
// is still in another format afterwards is refused.
constexpr uint32_t kByteFormat = 13;
constexpr uint32_t kFloatFormat = 15;
constexpr uint32_t kDoubleFormat = 16;

} // namespace

ElevationTileData::ElevationTileData(Map2D::IMap2DTileService* service, const Platform::TileKey& tileKey)
    : key(tileKey)
{
    if (!service)
        return;
    retriesLeft.store(service->retry);
    geometry = service->mapGeometryService;
}

ElevationTileData::~ElevationTileData() = default;

Resource::LoadState ElevationTileData::onLoad(Resource::Job& job)
{
    loadJobFlag.store(false);
    samples.clear();
    Resource::ResourceData& data = job.data;
    const int32_t size = data.size();
    // Several images may follow one another in the data. Each decoded one replaces the one before,
    // so the last readable image supplies the heights, and a failed decode ends the loop without
    // discarding them.
    while (data.tell() < size - 1) {
        const int32_t before = data.tell();
        Foundation::Bitmap next;
        if (!next.decode(data, false))
            break;
        if (next.format == kByteFormat)
            next.convertByteToFloat();
        else if (next.format == kDoubleFormat)
            next.convertDoubleToFloat();
        if (next.format != kFloatFormat) {
            refuseUnreadable(job);
            return Resource::LoadStateNextSource;
        }
        samples.moveFrom(next);
        // A decoder that steps over nothing would otherwise read the same image for ever.
        if (data.tell() <= before)
            break;
    }
    width = samples.width;
    height = samples.height;
    if (samples.pixels.empty()) {
        refuseUnreadable(job);
        return Resource::LoadStateNextSource;
    }
    // Without a geometry, or once the job is cancelled, the heights stay in `samples`, and
    // activate succeeds through them instead of through `registered`.
    if (geometry && !job.isCancelled()) {
        // The address of the flag is passed, not its value, so a withdrawal made while this call
        // runs can still be noticed.
        geometry->addElevationData(key, samples, &m_withdrawn);
        samples.clear();
        registered.store(true);
    }
    return Resource::LoadStateLoaded;
}

void ElevationTileData::refuseUnreadable(const Resource::Job& job)
{
    if (!m_refusalLogged.exchange(true))
        Foundation::logWarning("Height tile %d/%d/%d from %s holds no heights that can be read: refused.", key.level,
                               key.x, key.y, Resource::Downloader::loggableUrl(job.options.url).c_str());
}

void ElevationTileData::onLoadFailed()
{
    // One line a tile: a tile whose data was refused has said why already.
    if (!m_refusalLogged.exchange(true)) {
        const int32_t status = failedStatus.load();
        if (status > 0)
            Foundation::logWarning("Height tile %d/%d/%d could not be loaded (HTTP status %d): its ground is drawn "
                                   "at height 0.",
                                   key.level, key.x, key.y, status);
        else
            Foundation::logWarning("Height tile %d/%d/%d could not be loaded (no source delivered it): its ground "
                                   "is drawn at height 0.",
                                   key.level, key.x, key.y);
    }
    // Heights registered by an earlier load are kept; only a tile that has none is entered with an
    // empty bitmap.
    if (!geometry || registered.load())
        return;
    geometry->addElevationData(key, Foundation::Bitmap(), &m_withdrawn);
    registered.store(true);
}

bool ElevationTileData::activate()
{
    // Heights handed over to the geometry are a success too: false would fail the tile.
    return registered.load() || !samples.pixels.empty();
}

bool ElevationTileData::retryLoad(Resource::Job&)
{
    // fetch_sub answers the count before the subtraction: with 2 retries the calls answer true,
    // true, then false. Without a service the count starts at 0 and the first call already answers
    // false.
    return retriesLeft.fetch_sub(1) > 0;
}

void ElevationTileData::withdraw(MapGeometry::IMapGeometryService* from)
{
    // Raised before the heights are removed: a load that registers in between would otherwise put
    // them back unnoticed.
    m_withdrawn.store(true);
    if (from)
        from->removeElevationData(key);
    registered.store(false);
}

} // namespace Map
