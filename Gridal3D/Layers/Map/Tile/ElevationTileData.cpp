// Decoding the height samples of an elevation tile and registering them with the map geometry.
#include "Map/Tile/ElevationTileData.h"

#include "Map2D/IMap2DTileService.h"
#include "MapGeometry/IMapGeometryService.h"
#include "Resource/Job.h"

namespace Map {

namespace {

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
    while (data.tell() < size - 1) {
        const int32_t before = data.tell();
        Foundation::Bitmap next;
        if (!next.decode(data, false))
            break;
        if (next.format == kByteFormat)
            next.convertByteToFloat();
        else if (next.format == kDoubleFormat)
            next.convertDoubleToFloat();
        if (next.format != kFloatFormat)
            return Resource::LoadStateNextSource;
        samples.moveFrom(next);
        // A decoder that steps over nothing would otherwise read the same image for ever.
        if (data.tell() <= before)
            break;
    }
    width = samples.width;
    height = samples.height;
    if (samples.pixels.empty())
        return Resource::LoadStateNextSource;
    if (geometry && !job.isCancelled()) {
        geometry->addElevationData(key, samples, &m_withdrawn);
        samples.clear();
        registered.store(true);
    }
    return Resource::LoadStateLoaded;
}

void ElevationTileData::onLoadFailed()
{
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
    return retriesLeft.fetch_sub(1) > 0;
}

void ElevationTileData::withdraw(MapGeometry::IMapGeometryService* from)
{
    m_withdrawn.store(true);
    if (from)
        from->removeElevationData(key);
    registered.store(false);
}

} // namespace Map
