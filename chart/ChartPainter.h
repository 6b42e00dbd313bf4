// Chart tiles painted from a shoreline file: the bins a block needs, found by the block's own
// bounds with its widest pen's margin (so a tile is painted from all the shoreline touching it),
// decoded and projected once and kept for the next tiles nearby. Safe to call from many threads.
#pragma once

#include "ChartLook.h"
#include "ShoreFile.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace chart {

class ChartPainter {
public:
    // `keptBins`: how many projected bins stay in memory between tiles.
    explicit ChartPainter(std::shared_ptr<const ShoreFile> shore, size_t keptBins = 64);

    // The look of the block `pixels` (in the level's whole-world pixels). Null with a message
    // when the shoreline file lacks what the block shows.
    QImage paint(Look look, int level, const QRect& pixels, QString& error);
    // One 256-pixel tile, its rows counted from the north.
    QImage paintTile(Look look, int level, int x, int y, QString& error);

private:
    bool gather(int level, const QRect& pixels, ProjectedShore& bins, QString& error);

    using Key = std::pair<char, int>; // resolution, bin number
    using Placed = std::pair<Key, double>; // and the bin's west edge (a bin left of -180 is another place)
    std::shared_ptr<const ShoreFile> m_shore;
    size_t m_kept;
    std::mutex m_mutex;
    std::list<Placed> m_order; // most recently used first
    std::map<Placed, std::pair<std::shared_ptr<const ProjectedBin>, std::list<Placed>::iterator>> m_bins;
};

} // namespace chart
