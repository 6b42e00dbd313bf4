#include "map/ChartTileSource.h"

#include "AppPlatform.h"
#include "foundation/SettingsManager.h"
#include "map/ChartPicture.h"

#include "chart/ChartPainter.h"
#include "platform/files/Files.h"

#include "Orvex/Orvex.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace app {

namespace {

// A cache past its bound is trimmed to this share of it, so the next tiles do not trim again.
constexpr double kTrimShare = 0.9;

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

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

ChartTileSource::ChartTileSource(Setup setup) : m_setup(std::move(setup))
{
    m_name = "ChartTileSource";
    m_setup.cacheFolder = QDir::cleanPath(m_setup.cacheFolder);
    m_prefixes.push_back((m_setup.cacheFolder + "/").toStdString());
    m_threadCount = std::max<uint32_t>(1, m_setup.threads);
    QDir().mkpath(m_setup.cacheFolder);
}

ChartTileSource::~ChartTileSource() = default;

bool ChartTileSource::painter(std::shared_ptr<chart::ChartPainter>& painter, QString& error)
{
    const std::lock_guard<std::mutex> lock(m_painterMutex);
    if (!m_shoreTried) {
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

QByteArray ChartTileSource::tile(const QString& relative, QString& error)
{
    static const QRegularExpression pattern("^(chart|standard|lines)/([0-9]{1,2})/([0-9]{1,6})/([0-9]{1,6})\\.png$");
    const QRegularExpressionMatch match = pattern.match(relative);
    chart::Look look = chart::Look::Chart;
    const int level = match.captured(2).toInt(), x = match.captured(3).toInt(), y = match.captured(4).toInt();
    if (!match.hasMatch() || !lookOf(match.captured(1), look) || level > 16 || x >= (1 << level) ||
        y >= (1 << level)) {
        error = "no chart tile " + relative;
        return {};
    }
    if (!m_setup.warmFolder.isEmpty()) {
        QFile warm(m_setup.warmFolder + "/" + relative);
        if (warm.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = warm.readAll();
            if (!bytes.isEmpty())
                return bytes;
        }
    }
    std::shared_ptr<chart::ChartPainter> chartPainter;
    if (!painter(chartPainter, error))
        return {};
    const QImage image = chartPainter->paintTile(look, level, x, y, error);
    if (image.isNull())
        return {};
    const QByteArray bytes = pngBytes(image);
    const QString path = m_setup.cacheFolder + "/" + relative;
    QDir().mkpath(QFileInfo(path).path());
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
        m_byAge.emplace(QDateTime::currentMSecsSinceEpoch(), std::make_pair(path, bytes));
        m_total += bytes;
    }
    if (m_total <= m_setup.maxBytes)
        return;
    const int64_t goal = static_cast<int64_t>(m_setup.maxBytes * kTrimShare);
    while (m_total > goal && !m_byAge.empty()) {
        const auto oldest = m_byAge.begin();
        QFile::remove(oldest->second.first);
        m_total -= oldest->second.second;
        m_byAge.erase(oldest);
    }
}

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

void addChartTileSource()
{
    static bool added = false;
    if (added)
        return;
    added = true;
    const QVariantMap settings = SettingsManager::getInstance().getSettingsValue("CHART_TILES").toMap();
    ChartTileSource::Setup setup;
    setup.cacheFolder = chartCacheFolder();
    setup.shoreFile = resolvedTileTemplate(settings.value("SHORELINE").toString());
    setup.warmFolder = resolvedTileTemplate(settings.value("WARM_TILES").toString());
    bool ok = false;
    const qlonglong megabytes = settings.value("CACHE_MEGABYTES").toLongLong(&ok);
    if (ok && megabytes > 0)
        setup.maxBytes = megabytes << 20;
    setup.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    Orvex::addDataSource(new ChartTileSource(setup));
}

} // namespace app
