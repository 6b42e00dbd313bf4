// The feature layer's tiles: which tiles the camera needs, their requests to a vector feature
// server, a WFS server or the host, and the least-recently-used cache that keeps them.
#include "Compositing/Composite.h"
#include "Compositing/LayerFrameContext.h"
#include "Convertion/MercatorTile.h"
#include "Features/FeatureLayer.h"
#include "Foundation/Log.h"
#include "Map/Tile/Cache.h"
#include "Map/Tile/CacheableItem.h"
#include "Map/Tile/TileSelection.h"
#include "Orvex/DataRequest.h"
#include "Orvex/IProjection.h"
#include "Platform/Camera.h"
#include "Resource/ResourceManager.h"
#include "Threading/Clock.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Features {

namespace {

// Half the side of the Mercator square. Projected metres run from minus this to plus this, with
// zero at the equator and the prime meridian.
constexpr double kHalfWorld = Convertion::kMercatorWorldSize / 2.0;
constexpr double kPi = 3.14159265358979323846;
// How long a failed tile is left alone before it is asked again (the resource manager refuses
// a failed request for as long).
constexpr int64_t kFailedTileRetryMs = Resource::ResourceManager::kFailedUrlMemoryMs;

// A cached feature tile: its feature data, reporting the bytes of its decoded features.
class FeatureTileItem : public Map::Tile::CacheableItem {
public:
    uint32_t memorySize() const override
    {
        // A tile weighs nothing until its features are decoded, so its size can change while it
        // sits in the cache.
        if (!data || data->getState() != FeatureLayer::kActive)
            return 0;
        // The 64-bit byte count saturates instead of wrapping: 5 GiB is reported as just under 4
        // GiB, where a plain cast would give 1 GiB.
        return static_cast<uint32_t>(
            std::min<uint64_t>(data->memoryBytes(), std::numeric_limits<uint32_t>::max()));
    }

    FeatureLayer::DataPtr data;
    // When the layer first saw the tile failed; -1 while it has not.
    int64_t failedAtMs = -1;
};

// Linear from metres to degrees: half of kHalfWorld gives 90. Just the eastern end is limited
// here, because featureTileBounds has already raised values that lie too far west.
double longitudeOf(double metres)
{
    return metres > kHalfWorld ? 180.0 : metres / kHalfWorld * 180.0;
}

// Inverse Mercator: the metres are scaled to an angle v, and 2 atan(e^v) - pi/2 is the latitude.
// Zero metres gives 0 degrees, and kHalfWorld gives v = pi, about 85.0511 degrees.
double latitudeOf(double metres)
{
    const double v = metres >= kHalfWorld ? kPi : metres / kHalfWorld * kPi;
    return (2.0 * std::atan(std::exp(v)) - kPi / 2.0) * 57.29577951308232;
}

std::string fixed(double value, int digits)
{
    // Large enough for any finite double at the digits asked for here: at most 309 digits before
    // the point, a sign, the point and 20 decimals.
    char buffer[400];
    std::snprintf(buffer, sizeof(buffer), "%.*f", digits, value);
    return buffer;
}

// Replaces every `pattern` at or after `from` by `with`; the inserted text is not searched again.
void replaceAll(std::string& text, const std::string& pattern, const std::string& with, size_t from = 0)
{
    // The pattern must not be empty, since an empty one is found at every position and the loop
    // would not end.
    for (size_t at = text.find(pattern, from); at != std::string::npos; at = text.find(pattern, at)) {
        text.replace(at, pattern.size(), with);
        at += with.size();
    }
}

FeatureTileItem* tileItem(const Map::Tile::CacheableItem::Ptr& item)
{
    return dynamic_cast<FeatureTileItem*>(item.get());
}

// True when the cached tile failed and the failure window has passed since the layer first saw
// it failed: it is then asked again.
bool retryDue(const Map::Tile::CacheableItem::Ptr& item, int64_t now)
{
    // Call this on each pass for a cached tile, because the first call that finds it failed starts
    // the wait. A tile first seen failed at 1000 ms is due from 1000 + kFailedTileRetryMs.
    FeatureTileItem* cached = tileItem(item);
    if (!cached || !item->handler || item->handler->getState() != Resource::Handler::StateFailed)
        return false;
    // A clock that has gone backwards starts the wait afresh, so a stamp in the future cannot hold
    // the tile back for longer than the window.
    if (cached->failedAtMs < 0 || now < cached->failedAtMs) {
        cached->failedAtMs = now;
        return false;
    }
    return now - cached->failedAtMs >= kFailedTileRetryMs;
}

} // namespace

// Writes west, south, east and north in degrees. Tile x counts eastwards from the western edge and
// y counts southwards from the northern edge. With a tile size of kHalfWorld, tile x 1, y 0 gives
// 0, 0, 180 and about 85.05.
void featureTileBounds(const Foundation::Vector3i& tile, double bounds[4])
{
    const double size = Convertion::MERCATORTILESIZE(tile.z);
    // Limits edges on the low side; longitudeOf and latitudeOf limit them on the high side.
    auto raise = [](double metres) { return std::max(metres, -kHalfWorld); };
    const double west = raise(size * tile.x - kHalfWorld);
    // The far edge uses the same formula as the near edge of the next tile, so neighbours share
    // exactly the same boundary. Adding 1.0 also moves the sum into double, clear of integer
    // overflow.
    const double east = raise(size * (tile.x + 1.0) - kHalfWorld);
    const double north = raise(kHalfWorld - size * tile.y);
    const double south = raise(kHalfWorld - size * (tile.y + 1.0));
    bounds[0] = longitudeOf(west);
    bounds[1] = latitudeOf(south);
    bounds[2] = longitudeOf(east);
    bounds[3] = latitudeOf(north);
}

std::string percentEncode(const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a multi-byte character becomes several escapes. The byte must be
    // unsigned: a negative value is invalid for isalnum and would index before the start of kHex.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string escapeXml(const std::string& text)
{
    std::string out;
    // One pass over the input, so the ampersand that starts an inserted entity is not escaped a
    // second time.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::vector<std::string> FeatureLayer::filtersForLevel(int32_t level) const
{
    // Takes the entry of the nearest level at or above the tile in the pyramid. With entries at 0,
    // 5 and 9, level 7 uses those of 5, but level 3 gets none, because the entry of level 0 serves
    // level 0 alone. An entry with an empty list also ends the search.
    for (int32_t at = level; at >= (level == 0 ? 0 : 1); --at) {
        auto found = serverFilters.find(at);
        if (found != serverFilters.end())
            return found->second;
    }
    return {};
}

// Makes the item and the feature data of one tile and requests it with `options`.
static Map::Tile::CacheableItem::Ptr requestTile(FeatureLayer& layer, const Foundation::Vector3i& tile,
                                                 Resource::QueryOptions& options)
{
    Foundation::SharedPtr<FeatureTileItem> item(new FeatureTileItem());
    FeatureLayer::DataPtr data(new FeatureData());
    // The data is set up before the request: once requested it may be decoding on another thread.
    data->mOwner = &layer;
    data->mSourceKind = FeatureData::kSourceTile;
    data->mDataProjection = layer.serverProjection;
    data->mNameKey = layer.serverNameKey;
    data->mCaseInsensitiveKey = layer.serverCaseInsensitiveKey ? 1 : 0;
    data->mHeightSampling = 1;
    data->mTileKey.set(tile.x, tile.y, tile.z, 0);
    featureTileBounds(tile, data->mTileBounds);
    // Priority grows with depth, and levels 0 to 2 share the value 2; a tile at level 12 gets 12.
    data->priority.store(static_cast<float>(std::max(tile.z, 2)));
    // Each tile is its own feature data: another layer asking the same address must not share it.
    options.flags |= Resource::QueryOptions::FlagStoreInCache | Resource::QueryOptions::FlagNoMerge;
    item->data = data;
    item->requestData(data, layer.compositeId(), options);
    return item;
}

Map::Tile::CacheableItem::Ptr FeatureLayer::requestServerTile(const Foundation::Vector3i& tile)
{
    double bounds[4];
    featureTileBounds(tile, bounds);
    Resource::QueryOptions options;
    // The box goes out as west, south, east, north. Twenty decimals keep the edges of deep tiles
    // from being rounded noticeably.
    options.url = serverAddress + "/get?bbox=" + fixed(bounds[0], 20) + "," + fixed(bounds[1], 20) + "," +
                  fixed(bounds[2], 20) + "," + fixed(bounds[3], 20) + "&compress=true&nv=4&wv=2";
    const std::vector<std::string> filters = filtersForLevel(tile.z);
    if (!filters.empty()) {
        options.url += "&filters=";
        // Each filter is encoded by itself and the commas are added afterwards, so a comma inside
        // a filter arrives as %2C and cannot be taken for a separator.
        for (size_t i = 0; i < filters.size(); ++i)
            options.url += (i ? "," : "") + percentEncode(filters[i]);
    }
    return requestTile(*this, tile, options);
}

Map::Tile::CacheableItem::Ptr FeatureLayer::getWFSTile(const Foundation::Vector3i& tile)
{
    double bounds[4];
    featureTileBounds(tile, bounds);
    double southWest[3] = {bounds[0], bounds[1], 0.0};
    double northEast[3] = {bounds[2], bounds[3], 0.0};
    // The corners are converted in place. Without a projection the query gets plain degrees.
    if (serverProjection) {
        serverProjection->fromLonLat(southWest, 1, 1);
        serverProjection->fromLonLat(northEast, 1, 1);
    }
    std::string body = queryTemplate;
    const size_t box = body.find("%BB");
    if (box != std::string::npos) {
        replaceAll(body, "%BBMINX", fixed(southWest[0], 9), box);
        replaceAll(body, "%BBMINY", fixed(southWest[1], 9), box);
        replaceAll(body, "%BBMAXX", fixed(northEast[0], 9), box);
        replaceAll(body, "%BBMAXY", fixed(northEast[1], 9), box);
    }
    std::string typeQueries;
    // Each filter name fills its own copy of the type query, and the copies are joined in filter
    // order. Names are escaped because they land inside XML.
    for (const std::string& name : filtersForLevel(tile.z)) {
        std::string query = typenameQueryTemplate;
        replaceAll(query, "%TYPENAME", escapeXml(name));
        typeQueries += query;
    }
    // Inserted after the box values, so a type name that happens to contain a box placeholder is
    // left as it is.
    replaceAll(body, "%TYPENAMEQUERIES", typeQueries);
    // updateTiles already stops at an empty address; this covers other callers. The null result
    // means nothing was requested.
    if (serverAddress.empty()) {
        Foundation::logLine(Foundation::LogLevel::Error,
                            "Map::Tile::CacheableItem::Ptr Features::FeatureLayer::getWFSTile(const "
                            "Foundation::Vector3i &)",
                            "Trying to load without a valid URL and post data");
        return Map::Tile::CacheableItem::Ptr();
    }
    Resource::QueryOptions options;
    options.url = serverAddress;
    options.body = body;
    options.headers.emplace_back("Content-Type", "text/xml");
    return requestTile(*this, tile, options);
}

Map::Tile::CacheableItem::Ptr FeatureLayer::requestVirtualTile(const Foundation::Vector3i& tile)
{
    Foundation::SharedPtr<Orvex::DataRequest> request(new Orvex::DataRequest());
    request->name = getName();
    request->compositeId = compositeId();
    request->layerId = -1;
    request->type = Orvex::DataRequest::FeatureTile;
    double bounds[4];
    featureTileBounds(tile, bounds);
    Orvex::DataRequest::TileParameters& parameters = request->parameters.tile;
    parameters.west = bounds[0];
    parameters.south = bounds[1];
    parameters.east = bounds[2];
    parameters.north = bounds[3];
    parameters.level = tile.z;
    request->sourceId = sourceId;
    Resource::QueryOptions options;
    // Built from the layer name and the tile: tile x 5, y 3, level 4 of a layer named roads gives
    // roads/5/3/4. The bounds travel separately in the data request.
    options.url = getName() + "/" + std::to_string(tile.x) + "/" + std::to_string(tile.y) + "/" +
                  std::to_string(tile.z);
    options.dataRequest = request;
    return requestTile(*this, tile, options);
}

void FeatureLayer::awaitTile(const Map::Tile::CacheableItem::Ptr& item)
{
    // Keeps only data that is still unsettled. The list is rebuilt by each updateTiles, so a tile
    // that settles drops out at the next pass.
    FeatureTileItem* cached = tileItem(item);
    if (cached && cached->data && isUnsettled(*cached->data))
        m_awaited.push_back(cached->data);
}

void FeatureLayer::updateTiles(Compositing::LayerFrameContext& context)
{
    // These lists describe one pass and are rebuilt from the cache, which is what carries tiles
    // from one pass to the next. Leaving early below therefore leaves the layer with no tile data
    // to show.
    tileData.clear();
    m_awaited.clear();
    m_tilesLoading = false;
    // An empty address stops every query type, the host one included.
    if (serverAddress.empty() || !context.camera || !m_composite)
        return;
    int32_t minLevel = 0;
    int32_t maxLevel = Map::Tile::kDeepestLevel;
    // The lowest and highest filter levels bound the tile search: entries at 5 and 9 give levels 5
    // to 9, with the upper one capped at kDeepestLevel.
    if (!serverFilters.empty()) {
        minLevel = serverFilters.begin()->first;
        maxLevel = std::min(serverFilters.rbegin()->first, maxLevel);
    }

    const double eye[3] = {context.camera->eye.x, context.camera->eye.y, context.camera->eye.z};
    double lonLat[3];
    m_composite->convertToLatLon(eye, lonLat);
    // Raised to the southern Mercator limit, since at the pole itself the tangent below would be
    // zero and its logarithm infinite.
    const double latitude = std::max(lonLat[1], -85.05112878);
    const double longitude = std::max(lonLat[0], -180.0);
    // Forward Mercator, with the northern limit as a constant angle. There the logarithm of the
    // tangent is pi, which the next statement turns into 180 degrees and so into kHalfWorld;
    // latitude 0 gives a tangent of 1 and a y of 0.
    const double angle = latitude >= 85.05112878 ? 1.527609278271802 : (latitude + 90.0) * kPi / 360.0;
    const Foundation::Vector3<double> point{longitude >= 180.0 ? kHalfWorld : longitude * kHalfWorld / 180.0,
                                            std::log(std::tan(angle)) / 0.017453292519943295 * kHalfWorld / 180.0,
                                            lonLat[2]};
    std::vector<Foundation::Vector3i> visited, leaves;
    Map::Tile::collectTiles(point, 1.0, minLevel, maxLevel, visited, leaves);

    const int64_t now = Threading::getTimeMs();
    // Every visited tile is requested, not just the leaves, so that coarser tiles are at hand
    // while the finer ones load. A cached tile is left alone unless its retry is due, in which
    // case a new item is put under the same key.
    for (const Foundation::Vector3i& tile : visited) {
        Map::Tile::CacheableItem::Ptr item = m_tileCache->get(tile);
        if (item && !retryDue(item, now)) {
            awaitTile(item);
            continue;
        }
        switch (queryType) {
        case kQueryWfs: item = getWFSTile(tile); break;
        case kQueryFeatureServer: item = requestServerTile(tile); break;
        case kQueryHost: item = requestVirtualTile(tile); break;
        default:
            Foundation::logLine(Foundation::LogLevel::Warning, "FeatureLayer : invalid query type");
            // With no item nothing is cached, so the warning comes again for each such tile on
            // each pass.
            item.reset();
        }
        if (item) {
            m_tileCache->put(tile, item);
            awaitTile(item);
        }
    }

    // Only the leaves decide whether the layer counts as loading; a visited tile that is not a
    // leaf does not hold it back.
    for (const Foundation::Vector3i& tile : leaves) {
        const Map::Tile::CacheableItem::Ptr item = m_tileCache->get(tile);
        if (!item || !item->handler)
            continue;
        if (isUnsettled(*item->handler))
            m_tilesLoading = true;
    }

    std::vector<Foundation::Vector3i> shown;
    Map::Tile::substituteLoadedTiles(leaves, *m_tileCache, 20, 2, minLevel, maxLevel, shown);
    // The tiles to show may differ from the leaves, so each is looked up again, and only active
    // data reaches tileData.
    for (const Foundation::Vector3i& tile : shown) {
        const Map::Tile::CacheableItem::Ptr item = m_tileCache->get(tile);
        if (FeatureTileItem* cached = tileItem(item))
            if (cached->data && cached->data->getState() == kActive)
                tileData.push_back(cached->data);
    }
}

void FeatureLayer::clearTileData()
{
    m_tileCache->clear();
    tileData.clear();
    m_awaited.clear();
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    // These two lists are kept outside the tile cache, so their requests are cancelled one by one,
    // before the pointers are dropped. Without a manager the lists are still emptied.
    for (auto* list : {&blobData, &dynamicGroups}) {
        if (manager)
            for (DataPtr& data : *list)
                manager->cancel(data);
        list->clear();
    }
    m_tilesLoading = false;
}

} // namespace Features
