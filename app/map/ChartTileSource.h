// The chart's tiles painted on demand: a host data source that the engine asks for any chart,
// standard-map or hybrid-lines tile under the chart cache folder that is not on disk yet. It
// paints the tile from the shoreline file on the engine's I/O threads (never a program per
// tile), answers its PNG bytes, and keeps them in the cache folder, where the engine's disk
// source finds them next time. The cache is bounded: past its size the oldest tiles go first.
// A tile of the pre-painted pyramid of the home waters is answered from there.
#pragma once

#include "Orvex/IDataSource.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace chart {
class ChartPainter;
}

namespace app {

// Turns at painting: at most `atOnce` tiles at once, the finest level waiting first, so the tiles
// of the view's own level are painted before the coarser ones the engine asks for to stand in
// meanwhile (it hands those out first). Equal levels in no particular order.
class PaintTurns {
public:
    explicit PaintTurns(int atOnce) : m_free(std::max(1, atOnce)) {}
    // Waits for a turn for a tile of the level.
    void enter(int level);
    void leave();
    // Tiles waiting for a turn now.
    size_t waiting();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_free;
    std::multiset<int, std::greater<int>> m_waiting;
};

class ChartTileSource : public Orvex::IDataSource {
public:
    struct Setup {
        QString cacheFolder;  // tiles at <look>/<level>/<x>/<y>.png below it
        QString shoreFile;    // written by gridal-chart-tiles --write-shore
        QString warmFolder;   // the pre-painted pyramid, same layout; may be missing
        int64_t maxBytes = 256ll << 20;
        uint32_t threads = 4; // tiles painted at once; the engine gets twice as many loading threads
    };
    explicit ChartTileSource(Setup setup);
    ~ChartTileSource() override;

    // The shoreline file, pyramid and size from the settings, which arrive after the engine has
    // started (its sources are made before); any thread.
    void configure(const QString& shoreFile, const QString& warmFolder, int64_t maxBytes);

    bool loadData(const std::string& url, int ownerId, const uint8_t*& data, uint32_t& size) override;
    void releaseData(const std::string& url, int ownerId, const uint8_t* data) override;
    // A tile paints in tens of milliseconds: it is finished and kept for the next request.
    void cancelLoad(const std::string&, int) override {}

    // The tile's PNG bytes for a path below the cache folder ("chart/13/4520/2378.png"); empty
    // with `error` set when the path names no tile or the shoreline file is unusable.
    QByteArray tile(const QString& relative, QString& error);
    // Bytes the cache folder holds now, as this source counts them.
    int64_t cachedBytes();
    // Why a tile the map asked for could not be given (the shoreline file named cannot be read,
    // and the tile was not painted before); empty until that happens, after a new file is set
    // up, and when no file is named.
    QString shorelineProblem();
    // Called (on the loading thread) the first time such a tile is asked for.
    void setOnMiss(std::function<void()> onMiss);

private:
    bool painter(std::shared_ptr<chart::ChartPainter>& painter, QString& warmFolder, QString& error);
    void keep(const QString& path, int64_t bytes);

    Setup m_setup;
    PaintTurns m_turns;
    std::mutex m_painterMutex;
    std::shared_ptr<chart::ChartPainter> m_painter;
    QString m_shoreError;
    bool m_shoreTried = false;
    std::atomic<bool> m_missed{false};
    std::function<void()> m_onMiss; // under m_painterMutex

    std::mutex m_cacheMutex;
    bool m_scanned = false;
    int64_t m_total = 0;
    std::multimap<int64_t, std::pair<QString, int64_t>> m_byAge; // written (ms) -> path, bytes
};

// The chart cache folder below the user's cache folder, where the settings' chart tile
// templates point ("%{CACHES}/chart-tiles/...").
QString chartCacheFolder();

// The pre-painted pyramid of the settings' "CHART_TILES" as the chart tile source takes it (laid
// out as the cache folder); empty when none is set up or it is not marked as painted from the
// shoreline file.
QString warmChartFolder();

// Hands the engine a chart tile source for the chart cache folder, once a run, before the engine
// starts.
void addChartTileSource();
// Sets that source up from the settings' "CHART_TILES" (shoreline file, pre-painted pyramid,
// cache size); main thread, when the settings have come.
void configureChartTileSource();
// That source's shorelineProblem(); empty without the source.
QString chartShorelineProblem();

} // namespace app
