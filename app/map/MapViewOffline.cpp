// Offline regions on the map view: framing a region, its tile estimate, the download queue and
// the engine's permanent-cache commands, and the map view's side of the download manager.
// Every command is built as a jsoncpp value; parts the engine hands back are parsed and
// inserted as values, never pasted into a command's text.
#include "map/MapViewController.h"

#include "AppPlatform.h"
#include "foundation/NotificationManager.h"
#include "foundation/TVLog.h"
#include "foundation/TXLocalizedString.h"
#include "map/TLVDownloadManager.h"
#include "shell/TLVAlertManager.h"
#include "store/CoreDataManager.h"
#include "utils/Utils.h"

#include <QDir>
#include <QDirIterator>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace app {

namespace {

constexpr int kMinLod = 3;
constexpr int kMaxLod = MapViewController::kChartDeepestLevel;
constexpr int kTileService = 3;
constexpr double kKilobytesPerTile = 9;
// The largest region that may be downloaded: 1.5 GiB in kilobytes.
constexpr double kLargestRegionKilobytes = 1572864;
// Tiles registered with the permanent cache per command.
constexpr int kRegisterBatch = 1000;

QString localized(const char* key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

std::optional<Json::Value> parseJson(const std::string& text)
{
    Json::Value value;
    try {
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &value, nullptr))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt; // nested deeper than the reader takes
    }
    return value;
}

// One layer's answer, when it comes as a list of one.
Json::Value single(Json::Value value)
{
    if (value.isArray() && value.size() == 1 && value[0u].isObject())
        return Json::Value(value[0u]);
    return value;
}

Json::Value corner(const std::optional<double>& x, const std::optional<double>& y)
{
    Json::Value point(Json::objectValue);
    point["x"] = static_cast<float>(x.value_or(0));
    point["y"] = static_cast<float>(y.value_or(0));
    return point;
}

void setBox(OfflineMapVO& region, float minLatitude, float minLongitude, float maxLatitude, float maxLongitude)
{
    region.setBox("maxLatitude", maxLatitude);
    region.setBox("minLongitude", minLongitude);
    region.setBox("minLatitude", minLatitude);
    region.setBox("maxLongitude", maxLongitude);
}

bool boxIsSet(const OfflineMapVO& region)
{
    return region.box("maxLatitude").value_or(0) != 0;
}

} // namespace

// Held by the manager weakly; the view clears `owner` before it goes.
struct MapViewController::OfflineDelegate : TLVDownloadManagerProtocol {
    MapViewController* owner = nullptr;
    std::string downloadPath;

    void dowloadManagerFetchProgress(TLVDownloadManager*, const void*, const std::string&) override
    {
        if (owner)
            owner->downloadManagerFetchProgress();
    }
    // Failed files are retried by the manager.
    void dowloadManagerFetchError(TLVDownloadManager*, const platform::net::DownloadError&, const std::string&) override
    {
    }
    std::optional<std::string> downloadManagerGetMoreData(TLVDownloadManager*,
                                                          const std::optional<std::string>& part) override
    {
        return owner ? owner->downloadManagerGetMoreData(part) : std::nullopt;
    }
    // May be asked on any of the manager's threads: a copy made on the main thread.
    std::string downloadManagerGetDesiredDownloadPath(TLVDownloadManager*) override { return downloadPath; }
    void downloadManagerFinishedDownloading(TLVDownloadManager*) override
    {
        if (owner)
            owner->downloadManagerFinishedDownloading();
    }
    void downloadManagerFailedWithError(TLVDownloadManager*, const platform::net::DownloadError&) override
    {
        if (owner)
            owner->downloadManagerFailed();
    }
};

void MapViewController::setupDownloadManager()
{
    setupDownloadManager(TLVDownloadManager::sharedManager());
}

void MapViewController::setupDownloadManager(TLVDownloadManager& manager)
{
    if (!m_offlineDelegate) {
        m_offlineDelegate = std::make_shared<OfflineDelegate>();
        m_offlineDelegate->owner = this;
        m_offlineDelegate->downloadPath = getPermanentCacheDirectoryPath().toStdString();
    }
    m_downloadManager = &manager;
    manager.setDelegate(m_offlineDelegate);
    manager.setMainThread([](std::function<void()> call) {
        if (AppPlatform::exists())
            AppPlatform::current().scheduler().runOnMain(std::move(call));
        else
            call();
    });
    // Regions left half-way by the last run go on by themselves.
    downloadNextMapFromQueue();
}

void MapViewController::releaseDownloadManager()
{
    if (m_offlineDelegate)
        m_offlineDelegate->owner = nullptr;
    if (m_downloadManager) {
        m_downloadManager->cancelDownloads();
        m_downloadManager->setDelegate(nullptr);
        m_downloadManager->setMainThread(nullptr);
    }
    m_downloadManager = nullptr;
}

QString MapViewController::getCacheDirectoryPath() const
{
    return QString("%1/orvex/").arg(AppPlatform::current().files().caches());
}

QString MapViewController::getPermanentCacheDirectoryPath() const
{
    return QString("%1/%2/").arg(AppPlatform::current().files().documents(), "permanentCache");
}

QString MapViewController::regionFolder(const Region& region) const
{
    return getPermanentCacheDirectoryPath() + QString::number(region->getId());
}

qint64 MapViewController::regionBytesOnDisk(const Region& region, qint64* tiles) const
{
    qint64 bytes = 0, count = 0;
    QDirIterator files(regionFolder(region), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        // The engine's index (".cache") is rewritten at its own times: the tiles are the size.
        if (files.fileName() != ".cache") {
            bytes += files.fileInfo().size();
            ++count;
        }
    }
    if (tiles)
        *tiles = count;
    return bytes;
}

void MapViewController::postOffline(const char* name, const Region& region)
{
    NotificationManager::getInstance().notifyListeners(name, region ? QVariant::fromValue(region) : QVariant());
}

// ---- framing ----

void MapViewController::setEditOfflineMap(const Region& region)
{
    if (!region) {
        m_mapMode = 0;
        m_editingOfflineMap.reset();
        if (m_editRouteLabel)
            m_editRouteLabel->hide();
        return;
    }
    m_mapMode = 2;
    if (m_responder)
        m_responder->setLocationMode(1);
    m_editingOfflineMap = region;
    if (boxIsSet(*region)) {
        showOfflineMap(region);
    } else {
        setBox(*region, m_mapMinLat, m_mapMinLon, m_mapMaxLat, m_mapMaxLon);
    }
    setRotation(0, 0);
    if (m_editRouteLabel) {
        m_editRouteLabel->setText(localized("chooseRegion").toUpper());
        m_editRouteLabel->show();
    }
}

void MapViewController::showOfflineMap(const Region& region)
{
    if (m_responder)
        m_responder->setLocationMode(1);
    if (region && boxIsSet(*region))
        setDisplayBoundingBox(region->box("minLongitude").value_or(0), region->box("maxLongitude").value_or(0),
                              region->box("minLatitude").value_or(0), region->box("maxLatitude").value_or(0), 0,
                              false);
}

void MapViewController::updateOfflineMap()
{
    if (!m_editingOfflineMap || m_mapMode != 2)
        return;
    setBox(*m_editingOfflineMap, m_mapMinLat, m_mapMinLon, m_mapMaxLat, m_mapMaxLon);
    CoreDataManager::getInstance().saveModel();
    estimateSizeOfflineMap(m_editingOfflineMap);
}

Json::Value MapViewController::regionQuery(const Region& region) const
{
    Json::Value query(Json::objectValue);
    query["id"] = Json::Int64(region->getId());
    query["min-lod"] = kMinLod;
    query["max-lod"] = kMaxLod;
    query["service"] = kTileService;
    query["bbmax"] = corner(region->box("maxLongitude"), region->box("maxLatitude"));
    query["bbmin"] = corner(region->box("minLongitude"), region->box("minLatitude"));
    return query;
}

void MapViewController::estimateSizeOfflineMap(const Region& region)
{
    if (!region)
        return;
    const std::optional<Json::Value> answer = ask(-1, "estimatePermanentCaching", regionQuery(region));
    // Read in full: a large box over many levels has more tiles than 32 bits hold.
    qint64 tiles = 0;
    if (answer && answer->isObject() && (*answer)["tile-count"].isInt64() && (*answer)["tile-count"].asInt64() > 0)
        tiles = (*answer)["tile-count"].asInt64();
    else if (answer && answer->isObject() && (*answer)["tile-count"].isUInt64() && !(*answer)["tile-count"].isInt64())
        tiles = std::numeric_limits<qint64>::max(); // beyond every limit
    region->setCount("estimatedTileCount", tiles);
    region->setCount("totalTileCount", std::nullopt);
    region->setCount("currentTileCount", std::nullopt);
    postOffline(kNotificationOfflineMapUpdated, region);
    if (AppPlatform::current().device().idiom() == platform::Device::Idiom::Phone)
        updateRegionLabel(region);
}

void MapViewController::updateRegionLabel(const Region& region)
{
    if (!region || !m_editRouteLabel)
        return;
    const qint64 tiles = region->count("estimatedTileCount").value_or(0);
    const double estimate = static_cast<double>(static_cast<float>(tiles)) * kKilobytesPerTile * 1024;
    const auto bytes = static_cast<qint64>(std::min(estimate, 9.0e18));
    m_editRouteLabel->setText(QString("%1 / %2")
                                  .arg(QString("%1 %2").arg(tiles).arg(localized("tiles")))
                                  .arg(Utils::readableMapSize(bytes)));
}

// ---- the queue ----

bool MapViewController::downloadsRegion(const OfflineMapVO& region)
{
    const QString record = region.uriRepresentation();
    for (MapViewController* view : mapViews())
        if (view->m_currentDownloadingMap && view->m_currentDownloadingMap->uriRepresentation() == record)
            return true;
    return false;
}

void MapViewController::removeFromQueue(const Region& region)
{
    m_offlineQueue.erase(std::remove(m_offlineQueue.begin(), m_offlineQueue.end(), region), m_offlineQueue.end());
}

void MapViewController::offlineMapDownload(const Region& region, bool download)
{
    if (download && region) {
        auto found = std::find(m_offlineQueue.begin(), m_offlineQueue.end(), region);
        if (found == m_offlineQueue.end())
            found = m_offlineQueue.insert(m_offlineQueue.end(), region);
        region->setCount("queueIndex", static_cast<qint64>(found - m_offlineQueue.begin()));
        postOffline(kNotificationOfflineMapUpdated, region);
        downloadNextMapFromQueue();
        return;
    }
    removeFromQueue(region);
    // Off by whichever path said so: the region's switch is written off with its state, or the
    // next start would queue it again.
    if (region && region->isOn().value_or(false)) {
        region->setIsOn(false);
        region->setFailure(0, QString());
        CoreDataManager::getInstance().saveModel();
    }
    if (region && m_currentDownloadingMap && region->getId() == m_currentDownloadingMap->getId()) {
        stopOfflineMap(region);
        m_currentDownloadingMap.reset();
        if (m_downloadManager)
            m_downloadManager->cancelDownloads();
    } else if (region) {
        clearOfflineMap(region);
    }
    checkForOfflineQueue();
}

void MapViewController::downloadNextMapFromQueue()
{
    if (m_currentDownloadingMap || m_offlineQueue.empty())
        return;
    if (m_downloadManager)
        m_downloadManager->cancelDownloads();
    const Region head = m_offlineQueue.front();
    m_currentDownloadingMap = head;
    estimateSizeOfflineMap(head);
    downloadOfflineMap(head);
}

void MapViewController::checkForOfflineQueue()
{
    continueQueue(true);
}

void MapViewController::nextInQueue()
{
    continueQueue(false);
}

void MapViewController::continueQueue(bool onlyWaiting)
{
    for (size_t k = 0; k < m_offlineQueue.size(); ++k)
        if (!onlyWaiting || m_offlineQueue[k]->waitsForDownload())
            m_offlineQueue[k]->setCount("queueIndex", static_cast<qint64>(k));
    if (m_offlineQueue.empty()) {
        m_currentDownloadingMap.reset();
        return;
    }
    // The head that already downloads goes on undisturbed.
    if (m_offlineQueue.front() != m_currentDownloadingMap)
        downloadOfflineMap(m_offlineQueue.front());
}

void MapViewController::updateOfflineMapQueue()
{
    for (const Region& region : CoreDataManager::getInstance().getAllOfflineMapRecords())
        if (region->waitsForDownload() &&
            std::find(m_offlineQueue.begin(), m_offlineQueue.end(), region) == m_offlineQueue.end())
            m_offlineQueue.push_back(region);
}

// ---- one region's download ----

void MapViewController::refuseOfflineMap(const Region& region, const char* messageKey)
{
    if (messageKey)
        TLVAlertManager::showMessage(localized(messageKey), std::nullopt, localized("ok"));
    cancelDownloadAndNotify(region);
    removeFromQueue(region);
    if (m_currentDownloadingMap == region)
        m_currentDownloadingMap.reset();
    checkForOfflineQueue();
}

void MapViewController::downloadOfflineMap(const Region& region)
{
    if (!region)
        return;
    // An unknown estimate is asked again; a region whose size stays unknown is not fetched.
    if (region->count("estimatedTileCount").value_or(0) <= 0)
        estimateSizeOfflineMap(region);
    const qint64 tiles = region->count("estimatedTileCount").value_or(0);
    if (tiles <= 0) {
        consoleLine("The size of the offline map could not be estimated", kLogWarning);
        refuseOfflineMap(region, nullptr);
        return;
    }
    const double freeKilobytes = Utils::kbFreeDiskspace();
    const double kilobytes = static_cast<double>(static_cast<float>(tiles)) * kKilobytesPerTile;
    if (kilobytes > kLargestRegionKilobytes) {
        refuseOfflineMap(region, "offline_map_too_big_size_msg");
        return;
    }
    if (kilobytes > freeKilobytes) {
        refuseOfflineMap(region, "toBigWarningMessage");
        return;
    }
    m_currentDownloadingMap = region;
    region->setFailure(0, QString());
    Json::Value query = regionQuery(region);
    query["max-in-flight-query"] =
        m_downloadManager ? m_downloadManager->maxConcurrentDownloads() : TLVDownloadManager::kMaxConcurrentDownloads;
    std::optional<std::string> list;
    if (m_compositeID != -1) {
        const QString answer =
            GridalInterface::execute(m_compositeID, GridalInterface::layerQuery(-1, "getPermanentCacheList", query, true));
        if (!answer.isEmpty())
            list = answer.toStdString();
    }
    postOffline(kNotificationOfflineMapUpdated, region);
    // No list is the manager's failure report, so the queue moves on.
    if (m_downloadManager) {
        m_downloadManager->setCurrentOfflineMap(region);
        m_downloadManager->downloadFromJSONString(list);
    }
}

void MapViewController::cancelDownloadAndNotify(const Region& region)
{
    if (!region)
        return;
    region->setIsOn(false);
    CoreDataManager::getInstance().saveModel();
    postOffline(kNotificationOfflineMapUpdated, region);
}

std::optional<std::string> MapViewController::downloadManagerGetMoreData(const std::optional<std::string>& part)
{
    // Asked without a part when files still failed after the last one: nothing more is listed,
    // so the region finishes with those files missing.
    if (!part)
        return std::string("{\"permanent-cache-files\":[]}");
    if (m_compositeID == -1)
        return std::nullopt;
    const std::optional<Json::Value> parameters = parseJson(*part);
    if (!parameters || !parameters->isObject())
        return std::nullopt;
    const QString answer = GridalInterface::execute(
        m_compositeID, GridalInterface::layerQuery(-1, "getPermanentCacheList", *parameters, true));
    if (answer.isEmpty())
        return std::nullopt;
    return answer.toStdString();
}

void MapViewController::downloadManagerFetchProgress()
{
    if (!m_downloadManager)
        return;
    const qint64 current = m_downloadManager->currentTileDownloaded() + 1;
    const int listed = m_downloadManager->totalTileNumber();
    const qint64 total = listed >= 1 ? listed : -1;
    if (total == current)
        consoleLine(QString::asprintf("current:%lld, total:%lld\n\n%.2f%%\n", static_cast<long long>(current),
                                      static_cast<long long>(total), 100.0 * current / total));
    offlineMapNotifyWithCurrent(current, total);
}

void MapViewController::offlineMapNotifyWithCurrent(qint64 current, qint64 total)
{
    if (m_currentDownloadingMap) {
        m_currentDownloadingMap->setCount("currentTileCount", current);
        m_currentDownloadingMap->setCount("totalTileCount", total);
    }
    postOffline(kNotificationOfflineDownloadProgress, m_currentDownloadingMap);
}

void MapViewController::downloadManagerFinishedDownloading()
{
    if (!m_downloadManager || !m_currentDownloadingMap)
        return;
    // What the store holds, also the files of earlier runs, against the whole region: a
    // region that ended before all its parts were listed misses their tiles too.
    const Counts counts = regionCounts(m_currentDownloadingMap);
    offlineMapNotifyWithCurrent(counts.present, counts.expected);
    recordFailures(m_currentDownloadingMap, counts);
    m_currentDownloadingMap->setCount("totalSize", counts.bytes);
    CoreDataManager::getInstance().saveModel();
    // The region's page and row hear of the tiles that failed as the download ends, not only
    // from the progress reported before they were counted.
    postOffline(kNotificationOfflineMapUpdated, m_currentDownloadingMap);
    registerMapTiles();
    offlineMapFinishedDownloading();
    checkForOfflineQueue();
}

void MapViewController::downloadManagerFailed()
{
    const Region region = m_currentDownloadingMap;
    if (!region)
        return;
    // The region stays switched on and incomplete; it is tried again when next switched on
    // or after a restart, and the queue goes on now. Its row says how many tiles failed and why.
    recordFailures(region, regionCounts(region));
    if (region->failedTileCount() == 0)
        region->setFailure(std::max<qint64>(1, region->count("estimatedTileCount").value_or(1)), "offlineFailureNoList");
    consoleLine(QString("Offline region %1 stopped: %2 tiles failed (%3)")
                    .arg(region->getId())
                    .arg(region->failedTileCount())
                    .arg(region->failureReason()),
                kLogWarning);
    removeFromQueue(region);
    m_currentDownloadingMap.reset();
    CoreDataManager::getInstance().saveModel();
    postOffline(kNotificationOfflineMapUpdated, region);
    checkForOfflineQueue();
}

MapViewController::Counts MapViewController::regionCounts(const Region& region) const
{
    Counts counts;
    if (!region)
        return counts;
    counts.bytes = regionBytesOnDisk(region, &counts.present);
    // Read now: the manager resets its counters right after the end of a region.
    const qint64 listed =
        m_downloadManager ? m_downloadManager->currentTileDownloaded() + m_downloadManager->currentTileFound() +
                                m_downloadManager->currentTileDropped()
                          : 0;
    counts.expected = std::max({listed, counts.present, region->count("estimatedTileCount").value_or(0)});
    return counts;
}

void MapViewController::recordFailures(const Region& region, const Counts& counts)
{
    if (!m_downloadManager || !region)
        return;
    // Every tile the store lacks, listed and given up or never listed.
    const qint64 missing = counts.expected - counts.present;
    // Files refused for their listed path have no transfer failure: they could not be stored.
    const OfflineTileFailure why = m_downloadManager->mainFailure();
    region->setFailure(missing, offlineFailureKey(why == OfflineTileFailure::None ? OfflineTileFailure::NotStored : why));
}

void MapViewController::registerMapTiles()
{
    if (!m_currentDownloadingMap || m_compositeID == -1)
        return;
    // Batch by batch over the whole region: the listing of a batch gives the next one.
    Json::Value part = regionQuery(m_currentDownloadingMap);
    part["max-in-flight-query"] = kRegisterBatch;
    for (;;) {
        Json::Value registering(Json::objectValue);
        registering["executeOnLayer"]["query"]["registerPermanentCache"] = part;
        GridalInterface::execute(m_compositeID, registering);
        const QString answer =
            GridalInterface::execute(m_compositeID, GridalInterface::layerQuery(-1, "getPermanentCacheList", part, true));
        const std::optional<Json::Value> listed = parseJson(answer.toStdString());
        if (!listed)
            return;
        const Json::Value batch = single(*listed);
        if (!batch.isObject() || !batch["next"].isObject() || batch["next"] == part)
            return;
        part = batch["next"];
    }
}

void MapViewController::offlineMapFinishedDownloading()
{
    removeFromQueue(m_currentDownloadingMap);
    m_currentDownloadingMap.reset();
    postOffline(kNotificationOfflineFinishedDownload, nullptr);
}

// ---- stop, clear, size ----

void MapViewController::stopOfflineMap(const Region& region)
{
    if (!region)
        return;
    region->setIsOn(false);
    region->setCount("currentTileCount", 0);
    region->setCount("totalSize", std::nullopt);
    postOffline(kNotificationOfflineDownloadProgress, m_currentDownloadingMap);
    CoreDataManager::getInstance().saveModel();
    if (m_compositeID != -1)
        GridalInterface::execute(m_compositeID,
                                 GridalInterface::layerQuery(-1, "stopPermanentCaching", Json::Value(""), false));
    // The tiles fetched under the old id go with it: the new id starts an empty cache.
    clearOfflineMap(region);
    region->newId();
}

void MapViewController::clearOfflineMap(const Region& region)
{
    if (!region)
        return;
    // Cancelled first, so no file arrives in the cache after it was cleared.
    if (m_downloadManager && m_currentDownloadingMap && region->getId() == m_currentDownloadingMap->getId())
        m_downloadManager->cancelDownloads();
    // Measured before the engine clears what it opened: the space the region took.
    const qint64 freed = regionBytesOnDisk(region);
    Json::Value command(Json::objectValue);
    command["clearPermanentCache"]["id"] = Json::Int64(region->getId());
    if (m_compositeID != -1)
        GridalInterface::execute(m_compositeID, command, true);
    // The engine clears only a cache it has opened in this run: the region's own folder goes
    // in any case, and with it the region's claim to be available offline.
    QDir(regionFolder(region)).removeRecursively();
    region->setCount("currentTileCount", 0);
    region->setCount("totalTileCount", 0);
    region->setCount("totalSize", std::nullopt);
    CoreDataManager::getInstance().saveModel();
    consoleLine(QString("Offline region %1 removed from this device: %2 bytes freed").arg(region->getId()).arg(freed));
    // The detail screen says what was freed.
    NotificationManager::getInstance().notifyListeners(kNotificationOfflineMapUpdated, QVariant::fromValue(region),
                                                       QVariantMap{{"freedBytes", freed}});
}

void MapViewController::getOfflineMapSize(const Region& region)
{
    if (!region)
        return;
    // Read from the disk: the engine knows only the caches it opened in this run.
    region->setCount("totalSize", regionBytesOnDisk(region));
    postOffline(kNotificationOfflineMapUpdated, region);
}

} // namespace app
