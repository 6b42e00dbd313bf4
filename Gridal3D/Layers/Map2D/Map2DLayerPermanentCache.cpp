// The 2D map layer's offline regions: counting the tiles of an area over a range of levels,
// listing them batch by batch for a host that downloads them itself (or registering such
// downloads with the disk cache), and downloading a region into a permanent cache one step per
// frame drawn, a bounded number of fetches at a time, with "caching-progress" callbacks.
#include "Map2D/Map2DLayer.h"

#include "Compositing/Composite.h"
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"
#include "Map2D/IMap2DTileService.h"
#include "Orvex/IProjection.h"
#include "Resource/DiskCache.h"
#include "Resource/Handler.h"
#include "Resource/ResourceManager.h"

#include <json/value.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace Map2D {

namespace {

const char* const kQuerySignature = "bool Map2D::Map2DLayer::permanentQueryFromJSON(const Json::Value &, "
                                    "Map2D::Map2DLayer::PermanentQuery &, Json::Value &)";
const char* const kEstimateSignature =
    "bool Map2D::Map2DLayer::estimatePermanentCaching(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kListSignature =
    "bool Map2D::Map2DLayer::getPermanentCacheList(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kStartSignature =
    "bool Map2D::Map2DLayer::startPermanentCaching(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
const char* const kHandleSignature = "void Map2D::Map2DLayer::handlePermanentQuery()";

// Marks "tile-count" as missing. Zero could not serve for this, because a host may state a count
// of 0.
constexpr uint64_t kCountNotGiven = std::numeric_limits<uint64_t>::max();
// Used when "max-in-flight-query" is missing or below 1. It limits the parallel fetches of a
// download and is also the batch size of a listing.
constexpr int32_t kDefaultMaxInFlight = 9;
// Progress is reported (and the cache indexes saved) after this many more fetches ended.
constexpr int32_t kReportEvery = 20;

// The second test keeps true and false from passing as the coordinates 1 and 0.
bool isNumber(const Json::Value& value)
{
    return value.isNumeric() && !value.isBool();
}

// One corner, as [x, y] or {"x": x, "y": y}. Both corners are mandatory: a query without
// one would address an area nobody chose.
bool readCorner(const Json::Value& params, const char* key, double out[2], Json::Value& answer,
                const std::string& prototype)
{
    // find takes the key as a begin and an end pointer and returns null for a missing member, so
    // missing, null and wrongly typed corners all take the same error path.
    const Json::Value* member = params.isObject() ? params.find(key, key + std::char_traits<char>::length(key)) : nullptr;
    if (!member || member->isNull() || (!member->isArray() && !member->isObject())) {
        const std::string message = Compositing::ParameterReader::mandatoryMessage(key, "isArray");
        Foundation::logLine(Foundation::LogLevel::Error, prototype, message);
        Compositing::appendRecord(answer, "error", message);
        return false;
    }
    if (member->isArray()) {
        // Exactly two numbers are accepted: [2.5, 48] is read as x = 2.5 and y = 48, while [2.5],
        // [2.5, 48, 0] and ["2.5", 48] are refused.
        if (member->size() != 2 || !isNumber((*member)[0]) || !isNumber((*member)[1])) {
            Foundation::logLine(Foundation::LogLevel::Error, prototype,
                                "value \"" + std::string(key) +
                                    "\" does not contains enough value to be a vector2. This value is mandatory "
                                    "for this function.");
            return false;
        }
        out[0] = (*member)[0].asDouble();
        out[1] = (*member)[1].asDouble();
        return true;
    }
    // The inner reader reports into the same answer as the outer one. The results go through x and
    // y so that out stays untouched when only one of them could be read.
    Compositing::ParameterReader inner(*member, answer, prototype);
    double x = 0.0;
    double y = 0.0;
    if (!inner.mandatory("x", x) || !inner.mandatory("y", y))
        return false;
    out[0] = x;
    out[1] = y;
    return true;
}

// Converts the corner in place from longitude and latitude. It must run only once per corner,
// since a second call would treat projected values as degrees. For a service without a projection
// the numbers stay as given.
void toServiceProjection(IMap2DTileService& service, double corner[2])
{
    if (service.projection)
        service.projection->fromLonLat(corner, 0, 1);
}

// Flattens the two corners into the order the counting and listing calls take: (1, 2) and (3, 4)
// become {1, 2, 3, 4}.
void areaOf(const Map2DLayer::PermanentQuery& query, double area[4])
{
    area[0] = query.bbmin[0];
    area[1] = query.bbmin[1];
    area[2] = query.bbmax[0];
    area[3] = query.bbmax[1];
}

// Members go beside any warning records already in the answer.
void appendObject(Json::Value& answer, const Json::Value& object)
{
    // An answer that is a plain object cannot be appended to, so it becomes the first element of a
    // new array: {"a": 1} turns into [{"a": 1}, object]. The copy is needed because the assignment
    // after it overwrites the original. A null answer turns into an array on the first append.
    if (!answer.isNull() && !answer.isArray()) {
        Json::Value members = answer;
        answer = Json::Value(Json::arrayValue);
        answer.append(members);
    }
    answer.append(object);
}

// Does nothing when there is no resource manager.
void saveCaches()
{
    if (Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance())
        manager->saveCaches();
}

} // namespace

// Finds the service and changes its selected sub-layer, although the method is const. Callers look
// the service up through here each time they need it, not once per query, because drawing a frame
// changes the selection again. Returns null if there is no such service.
IMap2DTileService* Map2DLayer::regionService(int32_t layerId) const
{
    IMap2DTileService* service = findService(layerId);
    // The frame leaves the last sub-layer selected, which may be a hidden one: a region is
    // counted, listed and fetched for the sub-layer the map shows.
    if (service)
        service->selectShownSubLayer();
    return service;
}

// Fills a query from the host's parameters, or from the "next" object that permanentQueryToJSON
// wrote for an earlier batch. The steps that can fail come first and active is set only after
// them, because startPermanentCaching passes the layer's own query: a refused call must not leave
// it marked as running.
bool Map2DLayer::permanentQueryFromJSON(const Json::Value& params, PermanentQuery& query, Json::Value& answer)
{
    // The layer's query is reused from one download to the next, and the read below leaves the
    // value alone when the key is missing, so an old true has to be cleared here.
    query.useCurrentIndex = false;
    if (!params.isObject()) {
        if (params.isNull())
            Compositing::appendRecord(answer, "warning", Compositing::ParameterReader::kNotAnObject);
        Foundation::logLine(Foundation::LogLevel::Warning, kQuerySignature, Compositing::ParameterReader::kNotAnObject);
        Compositing::appendRecord(answer, "error", Compositing::ParameterReader::kNotAnObject);
        return false;
    }
    Compositing::ParameterReader reader(params, answer, kQuerySignature);
    reader.inPlace("user-current-index", query.useCurrentIndex);
    if (!readCorner(params, "bbmin", query.bbmin, answer, kQuerySignature) ||
        !readCorner(params, "bbmax", query.bbmax, answer, kQuerySignature))
        return false;
    if (!reader.mandatory("id", query.cacheId))
        return false;
    query.serviceLayerId = -1;
    // Both names set the same value. "layer-id" is read second and wins if both are given; it is
    // also the name a continuation uses.
    reader.inPlace("service", query.serviceLayerId);
    reader.inPlace("layer-id", query.serviceLayerId);
    IMap2DTileService* service = regionService(query.serviceLayerId);
    if (!service) {
        Compositing::appendRecord(answer, "error", "invalid layer id");
        return false;
    }
    query.active = true;
    // Stores the id of the service actually found in place of the requested one, so later lookups
    // and a continuation refer to the same service.
    query.serviceLayerId = service->getId();

    // A continuation carries corners that are already in the service's projection and says so with
    // "projected"; converting them again would move the area.
    bool projected = false;
    reader.optional("projected", projected, false);
    if (!projected) {
        toServiceProjection(*service, query.bbmax);
        toServiceProjection(*service, query.bbmin);
    }

    // The defaults are the service's own level limits, which is why the service had to be found
    // first.
    reader.optional("min-lod", query.minLod, service->getMinLod());
    reader.optional("max-lod", query.maxLod, service->getMaxLod());
    reader.optional("max-in-flight-query", query.maxInFlight, kDefaultMaxInFlight);
    // Below 1 nothing would ever be listed or fetched, and the query would never end.
    if (query.maxInFlight < 1) {
        reader.warn("value \"max-in-flight-query\" is defined but below 1.");
        query.maxInFlight = kDefaultMaxInFlight;
    }
    // Without "start-z" the listing begins at the lowest requested level, so this has to follow
    // the reading of "min-lod".
    query.startZ = query.minLod;
    reader.inPlace("start-x", query.startX);
    reader.inPlace("start-y", query.startY);
    reader.inPlace("start-z", query.startZ);

    // Tiles are counted only if the host gave no number. A continuation passes the total along, so
    // the area is not counted again for each batch.
    query.tileCount = kCountNotGiven;
    reader.inPlace("tile-count", query.tileCount);
    if (query.tileCount == kCountNotGiven) {
        double area[4];
        areaOf(query, area);
        query.tileCount = countTilesForArea(area, service, query.minLod, query.maxLod);
    }
    // The counters of an earlier download would otherwise carry over into this one, and a
    // listingFinished left at true would end it before the first tile.
    query.completed = 0;
    query.lastReported = 0;
    query.errors = 0;
    query.listingFinished = false;
    return true;
}

// Writes the query under the same keys that permanentQueryFromJSON reads, with the corners in the
// object form readCorner accepts. A key renamed on one side only would make a continuation lose
// its place. Progress counters are not written and start again from 0.
void Map2DLayer::permanentQueryToJSON(const PermanentQuery& query, Json::Value& out)
{
    out["user-current-index"] = query.useCurrentIndex;
    Json::Value corner(Json::objectValue);
    corner["x"] = query.bbmax[0];
    corner["y"] = query.bbmax[1];
    out["bbmax"] = corner;
    corner["x"] = query.bbmin[0];
    corner["y"] = query.bbmin[1];
    out["bbmin"] = corner;
    out["id"] = query.cacheId;
    out["min-lod"] = query.minLod;
    out["max-lod"] = query.maxLod;
    out["layer-id"] = query.serviceLayerId;
    out["projected"] = true;
    out["max-in-flight-query"] = query.maxInFlight;
    out["start-x"] = query.startX;
    out["start-y"] = query.startY;
    out["start-z"] = query.startZ;
    out["tile-count"] = Json::UInt64(query.tileCount);
}

// Lists the next tiles of the region into out and moves the query's position past them. It goes
// level by level from startZ and stops either inside a level, with the position saved for the next
// call, or after the last level, with listingFinished set. Both the download and the host's own
// listing advance through this method.
void Map2DLayer::collectPermanentTiles(TileList& out, IMap2DTileService& service, uint32_t count,
                                       PermanentQuery& query)
{
    if (query.listingFinished)
        return;
    double area[4];
    areaOf(query, area);
    // Only the levels the service has: the enumeration would clamp any other level to one of
    // them and list it again, and the cursor would never get past it.
    const int32_t topLevel = service.getMaxLod();
    // With maxLod 22 and a service that ends at level 18, the listing ends after 18.
    const int32_t lastLevel = std::min(query.maxLod, topLevel);
    int32_t level = query.startZ;
    bool resume = query.useCurrentIndex;
    // A saved column and row belong to the level they were saved for, so they are dropped when the
    // start is raised: startZ 0 with a lowest level of 3 begins at the first tile of level 3.
    if (level < service.getMinLod()) {
        level = service.getMinLod();
        resume = false;
    }
    // Starting above the service's highest level leaves nothing to list, and the query counts as
    // listed without adding a tile.
    if (level > topLevel) {
        query.startZ = level;
        query.listingFinished = true;
        return;
    }
    for (;;) {
        TileCursor cursor;
        cursor.column = query.startX;
        cursor.row = query.startY;
        cursor.level = query.startZ;
        const bool complete = service.tilesForArea(level, area, out, 0, count, cursor, resume,
                                                   m_visibleLoadPriority * 0.1f, m_hiddenLoadPriority * 0.1f);
        // True only when the listing stopped inside a level. The next call, or a continuation read
        // back from JSON, then resumes at the saved tile instead of at the start of the level.
        query.useCurrentIndex = !complete;
        if (!complete) {
            // The next batch goes on from the tile after the last one listed.
            query.startX = cursor.column;
            query.startY = cursor.row;
            query.startZ = cursor.level;
            return;
        }
        // The position moves to the next level even when this was the last one.
        query.startZ = level + 1;
        query.listingFinished = level >= lastLevel;
        if (query.listingFinished)
            return;
        // A following level is listed from its first tile, so the resume of the first round must
        // not carry over.
        ++level;
        resume = false;
    }
}

// Only counts, and neither reads nor changes the layer's own query, so it can be used while a
// download is running. Both corners are taken as longitude and latitude here; there is no
// "projected" option.
bool Map2DLayer::estimatePermanentCaching(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    double bbmin[2] = {0.0, 0.0};
    double bbmax[2] = {0.0, 0.0};
    if (!readCorner(params, "bbmin", bbmin, answer, kEstimateSignature) ||
        !readCorner(params, "bbmax", bbmax, answer, kEstimateSignature))
        return false;
    Compositing::ParameterReader reader(params, answer, kEstimateSignature);
    int32_t serviceId = -1;
    reader.optional("service", serviceId, -1);
    IMap2DTileService* service = regionService(serviceId);
    if (!service) {
        Foundation::logLine(Foundation::LogLevel::Error, kEstimateSignature,
                            "cannot get tile service with id " + std::to_string(serviceId));
        return false;
    }
    int32_t minLod = 0;
    int32_t maxLod = 0;
    reader.optional("min-lod", minLod, service->getMinLod());
    reader.optional("max-lod", maxLod, service->getMaxLod());
    toServiceProjection(*service, bbmin);
    toServiceProjection(*service, bbmax);
    const double area[4] = {bbmin[0], bbmin[1], bbmax[0], bbmax[1]};
    Json::Value count(Json::objectValue);
    // The cast selects JsonCpp's own 64 bit type; a plain uint64_t can be ambiguous between its
    // constructors where the two are different types.
    count["tile-count"] = Json::UInt64(countTilesForArea(area, service, minLod, maxLod));
    appendObject(answer, count);
    return true;
}

// Only prepares the download; the fetching is done by handlePermanentQuery, step by step. One
// download can run at a time, and that is checked before parsing because parsing writes straight
// into the running query.
bool Map2DLayer::startPermanentCaching(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    if (m_permanentQuery.active) {
        Compositing::appendRecord(answer, "error", "permanent caching already started");
        return false;
    }
    if (!permanentQueryFromJSON(params, m_permanentQuery, answer))
        return false;
    // A cache that cannot store is refused now: its fetches would load and count as cached.
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    if (manager && !manager->preparePermanentCache(m_permanentQuery.cacheId)) {
        const std::string message =
            "permanent cache " + std::to_string(m_permanentQuery.cacheId) + " cannot store tiles; nothing is fetched.";
        Foundation::logLine(Foundation::LogLevel::Error, kStartSignature, message);
        Compositing::appendRecord(answer, "error", message);
        // Parsing has already marked the query as active. Left that way, it would be fetched after
        // all, and every later start would be refused.
        m_permanentQuery.active = false;
        return false;
    }
    // Steps come with drawn frames, so a map at rest needs this redraw to begin the download.
    if (Compositing::Composite* composite = getComposite())
        composite->requestRedraw();
    return true;
}

// Cancels the running download. The message reports the fetches seen to end so far; those still in
// flight are not in "current" and are let go by endPermanentQuery. Without a running download
// nothing is sent.
bool Map2DLayer::stopPermanentCaching(const Json::Value&, Json::Value&, Json::Value&)
{
    if (!m_permanentQuery.active)
        return false;
    Json::Value message(Json::objectValue);
    message["action"] = "caching-progress";
    message["current"] = m_permanentQuery.completed;
    message["cache-id"] = m_permanentQuery.cacheId;
    message["total"] = Json::UInt64(m_permanentQuery.tileCount);
    message["canceled"] = true;
    Compositing::Composite* composite = getComposite();
    if (composite)
        composite->sendCallback(message);
    endPermanentQuery();
    if (composite)
        composite->requestRedraw();
    return false;
}

bool Map2DLayer::getPermanentCacheList(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    // A local query keeps this listing apart from a download that may be running in
    // m_permanentQuery.
    PermanentQuery query;
    if (!permanentQueryFromJSON(params, query, answer))
        return false;
    Compositing::ParameterReader reader(params, answer, kListSignature);
    bool registerToCache = false;
    std::string folder;
    int32_t salt = 0;
    reader.optional("register-to-cache", registerToCache, false);
    reader.optional("permanentCacheFolder", folder, std::string());
    reader.optional("cacheSalt", salt, 0);

    IMap2DTileService* service = regionService(query.serviceLayerId);
    if (!service)
        return false;
    TileList tiles;
    // Each call yields one batch, with "max-in-flight-query" as its size. Parsing has made sure
    // that it is at least 1, so the cast to unsigned cannot wrap.
    collectPermanentTiles(tiles, *service, static_cast<uint32_t>(query.maxInFlight), query);

    // In this mode the tiles' requests go to the resource manager and no file list is returned.
    // The result is the manager's own, or false when there is none.
    if (registerToCache) {
        std::vector<Resource::QueryOptions> requests;
        requests.reserve(tiles.size());
        for (const TileEntry& tile : tiles) {
            requests.emplace_back();
            service->getBoundedTileRequest(tile.key, requests.back());
        }
        Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
        int32_t cacheId = query.cacheId;
        return manager && manager->registerToPermanentCache(cacheId, requests);
    }

    Json::Value files(Json::arrayValue);
    for (const TileEntry& tile : tiles) {
        Resource::QueryOptions request;
        service->getBoundedTileRequest(tile.key, request);
        // The cache id has to be set before the path is asked for, since the request and the salt
        // are all that cacheFilePath is given.
        request.permanentCacheId = query.cacheId;
        std::string path;
        Resource::DiskCache::cacheFilePath(request, salt, path);
        Json::Value file(Json::objectValue);
        file["url"] = request.url;
        // No separator is added between the two parts, so a folder that needs one must already end
        // with it.
        file["path"] = folder + path;
        files.append(file);
    }
    Json::Value& members = Compositing::answerMembers(answer);
    members["permanent-cache-files"] = files;
    // "next" is present only while tiles remain, so its absence tells the host that the list is
    // complete. Sent back as parameters it yields the following batch. The folder and the salt are
    // not part of the query and are added here so that later paths are built the same way.
    if (!query.listingFinished) {
        Json::Value next(Json::objectValue);
        permanentQueryToJSON(query, next);
        next["permanentCacheFolder"] = folder;
        next["cacheSalt"] = salt;
        members["next"] = next;
    }
    return true;
}

bool Map2DLayer::registerPermanentCache(const Json::Value& params, Json::Value& answer, Json::Value& results)
{
    // Setting a member on null would turn it into an object and hide the mistake, and JsonCpp does
    // not allow it on other kinds of value. Such parameters are passed on unchanged, so that the
    // usual error is reported.
    if (!params.isObject())
        return getPermanentCacheList(params, answer, results);
    Json::Value registering = params;
    registering["register-to-cache"] = true;
    return getPermanentCacheList(registering, answer, results);
}

// The common part of the progress messages built by handlePermanentQuery, which adds "canceled" or
// "finished" where needed. "current" includes failed fetches here; only the final message leaves
// them out.
Json::Value Map2DLayer::permanentProgress() const
{
    Json::Value message(Json::objectValue);
    message["action"] = "caching-progress";
    message["current"] = m_permanentQuery.completed;
    message["error"] = m_permanentQuery.errors;
    message["cache-id"] = m_permanentQuery.cacheId;
    message["total"] = Json::UInt64(m_permanentQuery.tileCount);
    return message;
}

// Drops the handles of fetches still in flight and saves the cache indexes. The counters, the
// cache id and the total keep their values until the next start.
void Map2DLayer::endPermanentQuery()
{
    m_permanentQuery.active = false;
    m_permanentQuery.inFlight.clear();
    saveCaches();
}

// One step of the download: count the fetches that ended, look up the service, start new fetches
// in the free slots, and finish once all are listed and ended. It returns at once when no download
// is active.
void Map2DLayer::handlePermanentQuery()
{
    PermanentQuery& query = m_permanentQuery;
    if (!query.active)
        return;
    // erase returns the element after the removed one, so the iterator is advanced by hand only
    // for fetches that stay.
    for (auto it = query.inFlight.begin(); it != query.inFlight.end();) {
        const Foundation::SharedPtr<Resource::Handler>& handler = (*it)->handler;
        // A request the manager never took (it was stopping) can never load.
        const int32_t state = handler ? handler->getState() : Resource::Handler::StateFailed;
        if (state != Resource::Handler::StateActive && state != Resource::Handler::StateFailed) {
            ++it;
            continue;
        }
        // completed counts successes and failures alike; errors counts only the failures among
        // them.
        ++query.completed;
        if (state == Resource::Handler::StateFailed)
            ++query.errors;
        it = query.inFlight.erase(it);
    }

    Compositing::Composite* composite = getComposite();
    // The service may have been removed since the last step, so no pointer to it is kept between
    // steps.
    IMap2DTileService* service = regionService(query.serviceLayerId);
    if (!service) {
        Foundation::logLine(Foundation::LogLevel::Warning, kHandleSignature,
                            "terminating permanent caching query : service is not present anymore.");
        Json::Value message = permanentProgress();
        message["canceled"] = true;
        endPermanentQuery();
        if (composite)
            composite->sendCallback(message);
        return;
    }

    if (!query.listingFinished) {
        // The comparison is strict: from 0, a total of 20 ended fetches reports nothing and 21
        // does. Several can end within one step, so the reported numbers need not be evenly
        // spaced.
        if (query.completed - query.lastReported > kReportEvery) {
            query.lastReported = query.completed;
            saveCaches();
            if (composite)
                composite->sendCallback(permanentProgress());
        }
        const int32_t running = static_cast<int32_t>(query.inFlight.size());
        // With a limit of 9 and 7 running, 2 more tiles are listed. The test also keeps the
        // difference positive, as a negative one would become a huge unsigned count.
        if (running < query.maxInFlight) {
            TileList tiles;
            collectPermanentTiles(tiles, *service, static_cast<uint32_t>(query.maxInFlight - running), query);
            const int32_t owner = composite ? composite->getId() : 0;
            for (const TileEntry& tile : tiles) {
                Resource::QueryOptions request;
                service->getBoundedTileRequest(tile.key, request);
                request.dataVersion = service->version;
                request.permanentCacheId = query.cacheId;
                // The flags are added with a bitwise or, so those already set by
                // getBoundedTileRequest survive.
                request.flags |= Resource::QueryOptions::FlagNoMerge | Resource::QueryOptions::FlagPermanentCache;
                Foundation::SharedPtr<Resource::UrlRequest> fetch;
                Resource::UrlRequest::create(fetch, owner, request);
                // The list keeps the fetch until a later step sees it end. One that was created
                // without a handler is counted there as failed.
                query.inFlight.push_back(fetch);
            }
        }
    }

    // Listing and fetching must both be over. A region without tiles can get here in its first
    // step, as the listing above may finish without adding a fetch.
    if (query.listingFinished && query.inFlight.empty()) {
        Json::Value message = permanentProgress();
        // Failed fetches are not in the region: the end says how many tiles it holds.
        const uint64_t failed = std::min<uint64_t>(static_cast<uint64_t>(std::max(query.errors, 0)), query.tileCount);
        // With 100 tiles and 3 errors this reports 97. The errors are capped at the total first
        // because the host may have given a smaller "tile-count": 2 tiles and 5 errors give 0
        // instead of wrapping to a huge number.
        message["current"] = Json::UInt64(query.tileCount - failed);
        message["finished"] = true;
        // The query is closed before the message goes out, so a host that answers it by starting
        // the next region finds no active download in the way.
        endPermanentQuery();
        if (composite)
            composite->sendCallback(message);
        return;
    }
    // The fetches only wake frames while they load; the step that sees the last of them end
    // must still come.
    if (composite)
        composite->requestRedraw();
}

} // namespace Map2D
