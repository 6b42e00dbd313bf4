// The map view's map types and the tile servers of its four raster map layers (1 standard
// map, 2 aerial, 3 nautical chart, 4 hybrid overlay).
#include "map/MapViewController.h"
#include "map/ChartPicture.h"
#include "map/ChartTileSource.h"

#include "AppPlatform.h"
#include "foundation/SettingsManager.h"
#include "map/MapVersionManager.h"
#include "platform/files/Files.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <json/json.h>

namespace app {

namespace {

// A text default, or null when there is none.
QString textDefault(const QString& key)
{
    const QVariant value = AppPlatform::current().defaults().object(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The placeholder of a tile URL template that stands for the bundle's folder: the shipped
// settings find the tile pyramids made beside the installed program and its bundle, whatever
// folder the program was started from.
const QString kBundlePlaceholder = QStringLiteral("%{BUNDLE}");
// The placeholder for the user's cache folder, where chart tiles are painted on demand.
const QString kCachesPlaceholder = QStringLiteral("%{CACHES}");

// A local tile folder named by a template, up to its first placeholder; empty for a web address.
QString tileFolder(const QString& url)
{
    if (url.contains("://"))
        return {};
    const QString head = url.left(url.indexOf('%'));
    return head.left(head.lastIndexOf('/') + 1);
}

QString resolvedTileUrl(const QString& url)
{
    if (!url.contains(kBundlePlaceholder) && !url.contains(kCachesPlaceholder))
        return url;
    const QString bundle = QFileInfo(AppPlatform::current().bundle().root()).absoluteFilePath();
    QString resolved = url;
    resolved.replace(kBundlePlaceholder, bundle);
    resolved.replace(kCachesPlaceholder, AppPlatform::current().files().caches());
    // Only the folder part is cleaned: the engine fills the placeholders after it.
    const QString folder = tileFolder(resolved);
    if (!folder.isEmpty())
        resolved = QDir::cleanPath(folder) + "/" + resolved.mid(folder.size());
    return resolved;
}

// A missing tile folder shows an empty map: standard error says which folder and how to make it,
// once a run. Not the application's own log, whose lines scripts and their readers compare.
void reportMissingTileFolder(const QString& url)
{
    static QSet<QString> reported;
    const QString folder = QDir::cleanPath(tileFolder(url));
    // The chart's folders in the cache are filled on demand: missing is their start.
    if (tileFolder(url).isEmpty() || reported.contains(folder) || QFileInfo(folder).isDir() ||
        folder.startsWith(chartCacheFolder() + "/"))
        return;
    reported.insert(folder);
    qWarning().noquote() << QString("Map tiles folder %1 is missing: make the tiles with `make tiles` in the source folder").arg(folder);
}

// The deepest level of a local pyramid ("<folder>/<level>/..."), or -1 when the template is a web
// address or its folder holds no level.
int deepestLevel(const QString& url)
{
    const QString folder = tileFolder(url);
    if (folder.isEmpty() || !url.mid(folder.size()).startsWith("%l/"))
        return -1;
    int deepest = -1;
    for (int level = 0; level <= 22; ++level)
        if (QFileInfo(folder + QString::number(level)).isDir())
            deepest = level;
    return deepest;
}

} // namespace

QString resolvedTileTemplate(const QString& url) { return resolvedTileUrl(url); }

QString MapViewController::urlDefaultKey(int layerId)
{
    return QString("URLForLayer%1").arg(layerId);
}

void MapViewController::setDefaultURLsForAllMapLayers()
{
    mapVersionHasChanged(nullptr);
    settingsReceived(nullptr);
    updateMapUrls();
    setMapType(1);
}

void MapViewController::setMapType(int type)
{
    m_currentMapType = type;
    struct Step {
        int layer;
        bool visible;
    };
    std::vector<Step> steps;
    switch (type) {
    case 3:
        steps = {{1, true}, {3, false}, {2, false}, {4, false}};
        break;
    case 1:
        steps = {{1, false}, {3, true}, {2, false}, {4, false}};
        break;
    case 2:
        steps = {{1, false}, {3, false}, {2, true}, {4, false}};
        break;
    case 4:
        steps = {{1, false}, {3, false}, {2, false}, {2, true}, {4, true}};
        break;
    default:
        steps = {{1, false}, {3, false}, {2, false}, {4, false}};
        break;
    }
    for (const Step& step : steps)
        setLayerId(step.layer, step.visible);
    followTileWait();
    updateNoDataNotice();
}

std::vector<int> MapViewController::shownMapLayers() const
{
    switch (m_currentMapType) {
    case 1: return {3};
    case 2: return {2};
    case 3: return {1};
    case 4: return {2, 4};
    default: return {};
    }
}

void MapViewController::tileLoadingChanged(const Json::Value& callback)
{
    static const std::pair<const char*, TileLoading> kKeys[] = {{"loadingInProgress", TileLoading::InProgress},
                                                                {"loadingComplete", TileLoading::Complete},
                                                                {"loadingFailed", TileLoading::Failed}};
    bool changed = false;
    for (const auto& [key, state] : kKeys) {
        const Json::Value& entry = callback[key];
        if (!entry.isObject() || !entry["id"].isArray())
            continue;
        const Json::Value& ids = entry["id"];
        const Json::Value& reasons = entry["reason"];
        for (Json::ArrayIndex i = 0; i < ids.size(); ++i) {
            if (!ids[i].isInt())
                continue;
            TileLoadingState& layer = m_tileLoading[ids[i].asInt()];
            layer.state = state;
            if (state == TileLoading::Failed) {
                const Json::Value reason = reasons.isArray() ? reasons.get(i, Json::Value()) : Json::Value();
                // The engine's words, kept to a line the notice can hold.
                layer.reason = reason.isString() ? QString::fromStdString(reason.asString()).left(160) : QString();
            }
            changed = true;
        }
    }
    if (!changed)
        return;
    followTileWait();
    updateNoDataNotice();
}

void MapViewController::followTileWait()
{
    const std::vector<int> shown = shownMapLayers();
    const bool waiting = std::any_of(shown.begin(), shown.end(), [this](int layer) {
        const auto found = m_tileLoading.find(layer);
        return found != m_tileLoading.end() && found->second.state == TileLoading::InProgress;
    });
    platform::Scheduler& scheduler = AppPlatform::current().scheduler();
    if (!waiting) {
        if (m_tileWaitTimer)
            scheduler.cancel(m_tileWaitTimer);
        m_tileWaitTimer = 0;
        m_tileWaitLong = false;
        return;
    }
    if (m_tileWaitTimer || m_tileWaitLong)
        return;
    QPointer<MapViewController> self(this);
    m_tileWaitTimer = scheduler.callAfter(kTileWaitNoticeMs, [self] {
        if (!self)
            return;
        self->m_tileWaitTimer = 0;
        self->m_tileWaitLong = true;
        self->updateNoDataNotice();
    });
}

void MapViewController::setCoveredFoot(int points)
{
    if (points == m_coveredFoot)
        return;
    m_coveredFoot = std::max(0, points);
    if (m_noDataLabel && m_noDataLabel->isVisible())
        updateNoDataNotice();
}

void MapViewController::updateNoDataNotice()
{
    const bool aerialShown = m_currentMapType == 2 || m_currentMapType == 4;
    const bool beyond = aerialShown && m_aerialDeepestLevel >= 0 && m_currentZoomLevel > m_aerialDeepestLevel;
    // The chart's looks (chart, standard map, the hybrid's lines) are painted from the shoreline
    // file: without it only what was painted before shows, and the map says why.
    const bool chartShown = m_currentMapType == 1 || m_currentMapType == 3 || m_currentMapType == 4;
    QString text = beyond ? tr("No aerial pictures at this scale")
                   : chartShown && !chartShorelineProblem().isEmpty()
                       ? tr("The chart's shoreline file cannot be read")
                       : QString();
    // Tiles the map's tile server (or folder) does not give, or a wait for them that lasts.
    if (text.isEmpty()) {
        for (int layer : shownMapLayers()) {
            const auto found = m_tileLoading.find(layer);
            if (found != m_tileLoading.end() && found->second.state == TileLoading::Failed) {
                text = found->second.reason.isEmpty()
                           ? tr("The map's tiles could not be loaded")
                           : tr("The map's tiles could not be loaded: %1").arg(found->second.reason);
                break;
            }
        }
    }
    if (text.isEmpty() && m_tileWaitLong)
        text = tr("Waiting for the map's tiles…");
    if (text.isEmpty()) {
        if (m_noDataLabel)
            m_noDataLabel->hide();
        return;
    }
    if (!m_noDataLabel) {
        m_noDataLabel = new QLabel(this);
        m_noDataLabel->setObjectName("map.noDataLabel");
        m_noDataLabel->setAlignment(Qt::AlignCenter);
        m_noDataLabel->setWordWrap(true);
        m_noDataLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_noDataLabel->setStyleSheet("QLabel { background: rgba(20, 28, 36, 215); color: white; border-radius: 6px; "
                                     "padding: 6px 12px; font-size: 15px; }");
    }
    m_noDataLabel->setText(text);
    const int width = std::min(360, std::max(120, this->width() - 2 * 68));
    m_noDataLabel->setFixedWidth(width);
    m_noDataLabel->adjustSize();
    // The aerial notice across the top of the map, below the buttons the screens put in its
    // corners and clear of the compass beneath the left one; the chart's along its foot, where
    // it covers least of what the map shows (a route, the boat, the view's middle).
    m_noDataLabel->move((this->width() - width) / 2,
                        beyond ? 76 : std::max(76, this->height() - m_coveredFoot - m_noDataLabel->height() - 8));
    m_noDataLabel->show();
    m_noDataLabel->raise();
}

void MapViewController::setLayerId(int layerId, bool visible)
{
    // Without a composite there is nothing to show or hide (-1 would reach every composite).
    if (m_compositeID == -1)
        return;
    Json::Value parameters(Json::objectValue);
    parameters["id"] = layerId;
    parameters["visible"] = visible;
    Json::Value query(Json::objectValue);
    query["setLayerVisible"] = parameters;
    GridalInterface::execute(m_compositeID, query, true);
}

void MapViewController::mapVersionHasChanged(const platform::Notification* notification)
{
    MapVersionManager& versions = MapVersionManager::getInstance();
    m_mapVersion = versions.mapVersionNumber();
    m_aerialVersion = versions.aerialVersionNumber();
    m_hybridVersion = versions.hybridVersionNumber();
    m_nauticalVersion = versions.nauticalVersionNumber();
    if (notification)
        updateMapUrls();
}

void MapViewController::settingsReceived(const platform::Notification* notification)
{
    const QString lastMap = textDefault(urlDefaultKey(1));
    const QString lastAerial = textDefault(urlDefaultKey(2));
    const QString lastHybrid = textDefault(urlDefaultKey(4));
    const QString lastNautical = textDefault(urlDefaultKey(3));

    const QVariantMap urls = SettingsManager::getInstance().getSettingsValue("MAP_TILE_URLS").toMap();
    // The chart painter's files first: the URLs set below may ask it for tiles at once.
    configureChartTileSource();
    updateNoDataNotice();
    const QString suffix = m_contentScaleValue >= 2 ? "_RETINA" : "";
    auto url = [&urls, &suffix](const char* key) {
        const QVariant value = urls.value(key + suffix);
        if (!value.isValid())
            return QString();
        const QString resolved = resolvedTileUrl(value.toString());
        reportMissingTileFolder(resolved);
        return resolved;
    };
    m_mapURL = url("NORMAL_MAP");
    m_aerialURL = url("AERIAL_MAP");
    m_aerialDeepestLevel = deepestLevel(m_aerialURL);
    m_nauticalURL = url("NAUTICAL_MAP");
    m_hybridURL = url("HYBRID_MAP");

    if (!notification)
        return;
    // A missing default or URL never equals.
    auto same = [](const QString& last, const QString& current) {
        return !last.isNull() && !current.isNull() && last == current;
    };
    if (same(lastMap, m_mapURL) && same(lastAerial, m_aerialURL) && same(lastHybrid, m_hybridURL) &&
        same(lastNautical, m_nauticalURL))
        return;
    updateMapUrls();
}

void MapViewController::updateMapUrls()
{
    setUrl(m_mapURL, m_mapVersion, 1, 0);
    setUrl(m_aerialURL, m_aerialVersion, 2, 0);
    setUrl(m_hybridURL, m_hybridVersion, 4, 0);
    setUrl(m_nauticalURL, m_nauticalVersion, 3, 0);
    reloadTiles(2);
    reloadTiles(1);
    reloadTiles(3);
}

void MapViewController::setUrl(const QString& url, const QString& version, int layerId, float)
{
    if (url.isNull() || version.isNull())
        return;
    AppPlatform::current().defaults().setObject(urlDefaultKey(layerId), url);
    if (m_compositeID == -1)
        return;
    Json::Value server(Json::objectValue);
    server["urls"].append((url + version).toStdString());
    Json::Value parameters(Json::objectValue);
    parameters["id"] = layerId;
    parameters["servers"].append(server);
    // Hidden map layers too: a map type shown later must not keep the old tiles.
    GridalInterface::execute(m_compositeID, GridalInterface::layerQuery(layerId, "configure", parameters, true, true));
}

void MapViewController::reloadTiles(int layerId)
{
    if (m_compositeID == -1)
        return;
    GridalInterface::execute(m_compositeID,
                             GridalInterface::layerQuery(layerId, "reloadTiles", Json::Value(), true, true));
}

} // namespace app
