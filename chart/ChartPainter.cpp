/*
 * Turns a block of world pixels into a picture. The bins under the block and its pen margin are
 * gathered first, each from a cache shared by all callers or decoded and projected on the spot,
 * and the list then goes to the painting code. A tile is a block of kTileSize pixels cut out by
 * column and row. One mutex guards the cache's map and its order list together, while decoding and
 * painting run outside it; shared pointers keep a bin alive for a block still painting it after
 * the cache has dropped it.
 */
#include "ChartPainter.h"

#include <algorithm>
#include <cmath>

namespace chart {

ChartPainter::ChartPainter(std::shared_ptr<const ShoreFile> shore, size_t keptBins)
    : m_shore(std::move(shore)), m_kept(std::max<size_t>(keptBins, 1))
{
}

bool ChartPainter::gather(int level, const QRect& pixels, ProjectedShore& bins, QString& error)
{
    const char resolution = resolutionForLevel(level);
    // Every bin the block and its pens reach; one decoded before is taken from memory. A block
    // reaching past 180 on either side sees the bins there twice, once on each side.
    const Region region = paintedRegion(level, pixels);
    const double size = binSize(resolution);
    const double west = std::floor(region.west / size) * size;
    // At small scales the margin can reach far past one turn; the cap stops the walk at one turn
    // and two bins more.
    const double east = std::min(std::ceil(region.east / size) * size, west + 360.0 + 2 * size);
    const double south = std::max(-90.0, std::floor(region.south / size) * size);
    const double north = std::min(90.0, std::ceil(region.north / size) * size);
    bins.clear();
    for (double s = south; s < north - 1e-9; s += size) {
        for (double w = west; w < east - 1e-9; w += size) {
            Bin bin;
            bin.box = {w, w + size, s, s + size};
            // The west edge belongs in the key because the projected points depend on it: boxes
            // starting at -181 and 179 share a bin number but lie a whole world apart.
            const Placed placed{{resolution, binNumber(bin.box, size)}, w};
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                const auto found = m_bins.find(placed);
                if (found != m_bins.end()) {
                    // Splicing moves the node itself, so the iterator kept in the map stays valid.
                    m_order.splice(m_order.begin(), m_order, found->second.second);
                    bins.push_back(found->second.first);
                    continue;
                }
            }
            // Decoded outside the lock: two threads may both decode a bin, never wait on it.
            if (!m_shore->bin(resolution, placed.first.second, bin, error))
                return false;
            auto projected = std::make_shared<const ProjectedBin>(project(bin));
            bins.push_back(projected);
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Another thread stored this bin meanwhile: its copy stays, and this block paints from
            // its own.
            if (m_bins.count(placed))
                continue;
            m_order.push_front(placed);
            m_bins.emplace(placed, std::make_pair(projected, m_order.begin()));
            // The map goes first, since its key is read from the list's last node. m_kept is at
            // least 1, so the bin just added stays.
            while (m_bins.size() > m_kept) {
                m_bins.erase(m_order.back());
                m_order.pop_back();
            }
        }
    }
    return true;
}

QImage ChartPainter::paint(Look look, int level, const QRect& pixels, QString& error)
{
    ProjectedShore bins;
    if (!gather(level, pixels, bins, error))
        return {};
    QImage image(pixels.size(), look == Look::Lines ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    paintBlock(bins, look, level, pixels, image);
    return image;
}

QImage ChartPainter::paintTile(Look look, int level, int x, int y, QString& error)
{
    if (level < 0 || level > 30 || x < 0 || y < 0 || x >= (1 << level) || y >= (1 << level)) {
        error = QString("no tile %1/%2/%3").arg(level).arg(x).arg(y);
        return {};
    }
    return paint(look, level, QRect(x * kTileSize, y * kTileSize, kTileSize, kTileSize), error);
}

} // namespace chart
