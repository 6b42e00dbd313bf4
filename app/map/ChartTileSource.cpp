/*
 * Answers the engine's requests for chart tiles: loadData() strips the cache folder from the
 * address and tile() takes the bytes from the pre-painted pyramid, or else paints, encodes and
 * keeps them. Loading threads share one source, so m_painterMutex guards the shoreline file,
 * painter and pyramid folder, while m_cacheMutex guards the size bound and the count of kept
 * tiles. addChartTileSource() makes the run's source without a shoreline file; it can paint only
 * after configureChartTileSource() has passed the settings on.
 */
#include "map/ChartTileSource.h"

#include "AppPlatform.h"
#include "foundation/SettingsManager.h"
#include "map/ChartPicture.h"
#include "map/MapViewController.h"

#include "chart/ChartPainter.h"
#include "chart/ChartPng.h"
#include "platform/files/Files.h"

#include "Orvex/Orvex.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace app {

namespace {

// The mark `make app` leaves in a pyramid painted from the shoreline file.
const QString kWarmMark = QStringLiteral("painted-from-shoreline-file");

// A cache past its bound is trimmed to this share of it, so the next tiles do not trim again.
constexpr double kTrimShare = 0.9;

// Compares with the painter's own look names; `look` keeps its old value when none matches.
bool lookOf(const QString& name, chart::Look& look)
{
    for (chart::Look l : {chart::Look::Chart, chart::Look::Standard, chart::Look::Lines}) {
        if (name == QLatin1String(chart::lookName(l))) {
            look = l;
            return true;
        }
    }
    return false;
}

// A pyramid painted before the shoreline file (by the tool's first, faulty version) is not
// taken: `make app` paints it again and marks it.
QString markedWarmFolder(const QString& folder)
{
    return !folder.isEmpty() && QFileInfo::exists(folder + "/" + kWarmMark) ? folder : QString();
}

} // namespace

void PaintTurns::enter(int level)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto mine = m_waiting.insert(level);
    // The set is sorted finest first, so with 9, 13 and 13 waiting only the two at 13 pass, and
    // whichever gets the lock first takes the turn.
    m_changed.wait(lock, [&] { return m_free > 0 && *m_waiting.begin() == level; });
    // Erased by iterator: erasing by value would also drop the other waiters of the same level.
    m_waiting.erase(mine);
    --m_free;
}

void PaintTurns::leave()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_free;
    }
    // Wakes them all, since a single wake-up could reach a coarser waiter, which would go back to
    // sleep and leave the turn untaken.
    m_changed.notify_all();
}

size_t PaintTurns::waiting()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size();
}

ChartTileSource::ChartTileSource(Setup setup)
    : m_setup(std::move(setup)), m_turns(static_cast<int>(std::clamp<uint32_t>(m_setup.threads, 1, 64)))
{
    m_name = "ChartTileSource";
    // Without a trailing slash here, the prefix below ends in exactly one, and what loadData()
    // cuts off leaves a relative path.
    m_setup.cacheFolder = QDir::cleanPath(m_setup.cacheFolder);
    m_prefixes.push_back((m_setup.cacheFolder + "/").toStdString());
    // Twice as many loading threads as tiles painted at once: the engine hands out the coarse
    // tiles that stand in first, and the waiting ones let the view's own level go ahead of them.
    m_threadCount = 2 * static_cast<uint32_t>(std::clamp<uint32_t>(m_setup.threads, 1, 64));
    QDir().mkpath(m_setup.cacheFolder);
    // The shoreline file equals the stored one, so this call only replaces the pyramid folder by
    // its checked form, empty when the mark is missing.
    configure(m_setup.shoreFile, m_setup.warmFolder, m_setup.maxBytes);
}

ChartTileSource::~ChartTileSource() = default;

void ChartTileSource::configure(const QString& shoreFile, const QString& warmFolder, int64_t maxBytes)
{
    {
        const std::lock_guard<std::mutex> lock(m_painterMutex);
        // Naming the same file again keeps the painter, or the error of the failed attempt; only
        // another path leads to a new try.
        if (shoreFile != m_setup.shoreFile) {
            m_setup.shoreFile = shoreFile;
            m_shoreTried = false;
            // Drops this source's reference only: a thread in the middle of a tile holds its own
            // and finishes with the old file.
            m_painter.reset();
            m_shoreError.clear();
            m_missed = false;
        }
        m_setup.warmFolder = markedWarmFolder(warmFolder);
    }
    const std::lock_guard<std::mutex> lock(m_cacheMutex);
    // Takes effect when the next tile is kept; nothing is trimmed here.
    m_setup.maxBytes = maxBytes;
}

// Opens the shoreline file on first use, under the lock, so threads arriving together open it
// once. `warmFolder` is filled in even when the result is false, because the pyramid can answer
// without a painter.
bool ChartTileSource::painter(std::shared_ptr<chart::ChartPainter>& painter, QString& warmFolder, QString& error)
{
    const std::lock_guard<std::mutex> lock(m_painterMutex);
    warmFolder = m_setup.warmFolder;
    if (m_setup.shoreFile.isEmpty()) {
        error = "no shoreline file is set up";
        return false;
    }
    if (!m_shoreTried) {
        // Set before the attempt, so that a file that fails to open is not tried again for each
        // tile.
        m_shoreTried = true;
        auto shore = std::make_shared<chart::ShoreFile>();
        if (shore->open(m_setup.shoreFile, m_shoreError))
            m_painter = std::make_shared<chart::ChartPainter>(shore, 64);
        else
            // Standard error, once a run: the chart stays empty until the file is made.
            std::fprintf(stderr, "Chart tiles cannot be painted: %s (make it with `make app` in the source folder)\n",
                         qPrintable(m_shoreError));
    }
    painter = m_painter;
    error = m_shoreError;
    return painter != nullptr;
}

QString ChartTileSource::shorelineProblem()
{
    if (!m_missed.load())
        return {};
    {
        // No file named: the chart is not painted here at all, which is no fault to tell.
        const std::lock_guard<std::mutex> lock(m_painterMutex);
        if (m_setup.shoreFile.isEmpty())
            return {};
    }
    // The lock above must be released by now: painter() takes the same mutex, which is not
    // recursive.
    std::shared_ptr<chart::ChartPainter> chartPainter;
    QString warmFolder, error;
    return painter(chartPainter, warmFolder, error) ? QString() : error;
}

void ChartTileSource::setOnMiss(std::function<void()> onMiss)
{
    const std::lock_guard<std::mutex> lock(m_painterMutex);
    m_onMiss = std::move(onMiss);
}

QByteArray ChartTileSource::tile(const QString& relative, QString& error)
{
    static const QRegularExpression pattern("^(chart|standard|lines)/([0-9]{1,2})/([0-9]{1,6})/([0-9]{1,6})\\.png$");
    const QRegularExpressionMatch match = pattern.match(relative);
    chart::Look look = chart::Look::Chart;
    const int level = match.captured(2).toInt(), x = match.captured(3).toInt(), y = match.captured(4).toInt();
    // The level is checked before the shifts use it. Level 2 has columns and rows 0 to 3, so x = 4
    // is refused.
    if (!match.hasMatch() || !lookOf(match.captured(1), look) || level > 16 || x >= (1 << level) ||
        y >= (1 << level)) {
        error = "no chart tile " + relative;
        return {};
    }
    std::shared_ptr<chart::ChartPainter> chartPainter;
    QString warmFolder;
    const bool painting = painter(chartPainter, warmFolder, error);
    if (!warmFolder.isEmpty()) {
        QFile warm(warmFolder + "/" + relative);
        if (warm.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = warm.readAll();
            // An empty file in the pyramid counts as missing, and the tile is painted instead.
            if (!bytes.isEmpty())
                return bytes;
        }
    }
    if (!painting) {
        // A tile of the map that cannot be had: the map says why, once.
        if (!m_missed.exchange(true)) {
            std::function<void()> onMiss;
            {
                const std::lock_guard<std::mutex> lock(m_painterMutex);
                // Copied under the lock but called outside it, so the callback may itself call
                // shorelineProblem() or setOnMiss(), which lock the same mutex.
                onMiss = m_onMiss;
            }
            if (onMiss)
                onMiss();
        }
        return {};
    }
    m_turns.enter(level);
    const QImage image = chartPainter->paintTile(look, level, x, y, error);
    // Given back before the result is looked at, so a failed tile does not hold its turn; encoding
    // and writing need none.
    m_turns.leave();
    if (image.isNull())
        return {};
    const QByteArray bytes = chart::encodePng(image);
    if (bytes.isEmpty()) {
        error = "cannot encode chart tile " + relative;
        return {};
    }
    const QString path = m_setup.cacheFolder + "/" + relative;
    QDir().mkpath(QFileInfo(path).path());
    // Kept apart from `error`: a tile that cannot be written is still answered, and is painted
    // again when next asked for.
    QString writeError;
    if (platform::writeFileAtomically(path, bytes, 0644, &writeError))
        keep(path, bytes.size());
    else
        std::fprintf(stderr, "Chart tile not kept: %s\n", qPrintable(writeError));
    return bytes;
}

void ChartTileSource::keep(const QString& path, int64_t bytes)
{
    const std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (!m_scanned) {
        // What earlier runs kept, counted once (this tile among it).
        m_scanned = true;
        QDirIterator files(m_setup.cacheFolder, {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QFileInfo info(files.next());
            m_byAge.emplace(info.lastModified().toMSecsSinceEpoch(), std::make_pair(info.filePath(), info.size()));
            m_total += info.size();
        }
    } else {
        // The key is the time of writing, not of last use, so a tile often shown is trimmed as
        // early as any other of its age.
        m_byAge.emplace(QDateTime::currentMSecsSinceEpoch(), std::make_pair(path, bytes));
        m_total += bytes;
    }
    if (m_total <= m_setup.maxBytes)
        return;
    // With the default bound of 268435456 bytes the goal is 241591910, which leaves about 25 MB of
    // room before the next trim.
    const int64_t goal = static_cast<int64_t>(m_setup.maxBytes * kTrimShare);
    while (m_total > goal && !m_byAge.empty()) {
        const auto oldest = m_byAge.begin();
        QFile::remove(oldest->second.first);
        m_total -= oldest->second.second;
        m_byAge.erase(oldest);
    }
}

// Zero until the first tile is kept, since only then does keep() count what the folder already
// holds.
int64_t ChartTileSource::cachedBytes()
{
    const std::lock_guard<std::mutex> lock(m_cacheMutex);
    return m_total;
}

bool ChartTileSource::loadData(const std::string& url, int, const uint8_t*& data, uint32_t& size)
{
    const std::string& prefix = m_prefixes.front();
    if (url.compare(0, prefix.size(), prefix) != 0)
        return false;
    QString error;
    const QByteArray bytes = tile(QString::fromStdString(url.substr(prefix.size())), error);
    if (bytes.isEmpty())
        return false;
    // The byte array ends with this call, so the engine gets its own copy, which releaseData()
    // frees with the matching delete[].
    uint8_t* copy = new uint8_t[static_cast<size_t>(bytes.size())];
    std::memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()));
    data = copy;
    size = static_cast<uint32_t>(bytes.size());
    return true;
}

void ChartTileSource::releaseData(const std::string&, int, const uint8_t* data)
{
    delete[] data;
}

QString chartCacheFolder()
{
    return AppPlatform::current().files().caches() + "/chart-tiles";
}

QString warmChartFolder()
{
    if (!AppPlatform::exists())
        return {};
    const QVariantMap settings = SettingsManager::getInstance().getSettingsValue("CHART_TILES").toMap();
    // Cleaned of a trailing slash, as users of the folder append "/" and the tile's path.
    return markedWarmFolder(QDir::cleanPath(resolvedTileTemplate(settings.value("WARM_TILES").toString())));
}

namespace {

// The source handed to the engine, which owns it for the rest of the run.
std::atomic<ChartTileSource*> g_source{nullptr};

} // namespace

void addChartTileSource()
{
    if (g_source.load())
        return;
    ChartTileSource::Setup setup;
    setup.cacheFolder = chartCacheFolder();
    // hardware_concurrency() may answer 0 when it cannot tell, which becomes 1 here. Sixteen cores
    // give 4 tiles at once and 8 loading threads.
    setup.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    auto* source = new ChartTileSource(setup);
    // The maps on screen say so on the main thread, while the application lives.
    source->setOnMiss([] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                // Checked when the queued call runs, not when it is posted: the platform may have
                // gone in between.
                if (AppPlatform::exists())
                    MapViewController::chartTilesMissed();
            },
            Qt::QueuedConnection);
    });
    if (Orvex::addDataSource(source))
        g_source.store(source);
}

void configureChartTileSource()
{
    ChartTileSource* source = g_source.load();
    if (!source)
        return;
    const QVariantMap settings = SettingsManager::getInstance().getSettingsValue("CHART_TILES").toMap();
    bool ok = false;
    const qlonglong megabytes = settings.value("CACHE_MEGABYTES").toLongLong(&ok);
    // The upper limit keeps the shift to bytes within 64 bits: 512 becomes 536870912. A missing,
    // unreadable, zero or negative size gives the default of 256 MB.
    source->configure(resolvedTileTemplate(settings.value("SHORELINE").toString()),
                      resolvedTileTemplate(settings.value("WARM_TILES").toString()),
                      ok && megabytes > 0 && megabytes < (1ll << 30) ? megabytes << 20 : ChartTileSource::Setup().maxBytes);
}

QString chartShorelineProblem()
{
    ChartTileSource* source = g_source.load();
    return source ? source->shorelineProblem() : QString();
}

} // namespace app
