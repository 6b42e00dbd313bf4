// Icon groups: filing icons into Web-Mercator cells, merging cells into clusters below the
// split level, culling cells against the view at or above it, the cluster replies, and the
// falling-particle simulation that stands in for the icons of a "simulation" group.
#include "MapObject/IconGroup.h"

#include "Compositing/WorldWrap.h"
#include "Orvex/EngineServices.h"
#include "Orvex/RedrawRequests.h"
#include "Platform/Camera.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace MapObject {

namespace {

// Half the side of the Web-Mercator square, in metres.
const double kWorldExtent = 20037508.342789244;
// Latitudes used for keys stay this far inside the poles: at +-90 the Mercator row is infinite
// (and AIS reports 91 for "not available").
const double kKeyLatitudeLimit = 89.9999;
// A camera move beyond this rebuilds the culled cells and the clipping; it also pads the cells.
const double kMoveThreshold = 15.0;

// Truncation toward zero that stays defined for every double (NaN gives 0).
int32_t truncateToInt32(double value)
{
    if (!std::isfinite(value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

int32_t clampToInt32(int64_t value)
{
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(value, INT32_MIN), INT32_MAX));
}

} // namespace

Platform::TileKey IconGroup::makeCellKey(int32_t x, int32_t y, int32_t level)
{
    Platform::TileKey key;
    key.set(x, y, level, 0);
    key.bounds[0] = -kWorldExtent;
    key.bounds[1] = -kWorldExtent;
    key.bounds[2] = kWorldExtent;
    key.bounds[3] = kWorldExtent;
    return key;
}

Platform::TileKey IconGroup::cellKey(const IconCell& cell)
{
    return makeCellKey(cell.x, cell.y, cell.level);
}

Platform::TileKey IconGroup::cellKeyFor(const Icon& icon) const
{
    const float n = static_cast<float>(std::ldexp(1.0, splitLevel));
    double longitude = icon.geoPosition[0];
    double latitude = icon.geoPosition[1];
    if (!std::isfinite(longitude))
        longitude = -180.0; // column 0
    int32_t y = 0;
    if (std::isfinite(latitude)) {
        latitude = std::min(std::max(latitude, -kKeyLatitudeLimit), kKeyLatitudeLimit);
        const float radians = static_cast<float>(latitude * 3.141592653589793 / 180.0);
        const double mercator = std::log(std::tan(static_cast<double>(radians)) + 1.0 / std::cos(static_cast<double>(radians))) / 3.141592653589793;
        y = truncateToInt32(n * (1.0 - mercator) * 0.5);
    }
    const int32_t x = truncateToInt32(n * ((longitude + 180.0) / 360.0));
    return makeCellKey(x, y, splitLevel);
}

namespace {

// What clustering reads of a cell at its place in the grid.
IconCellSummary summaryOf(const IconCell& cell, int32_t x, int32_t y, int32_t level)
{
    IconCellSummary summary;
    summary.centre = cell.centre;
    summary.x = x;
    summary.y = y;
    summary.level = level;
    summary.iconCount = static_cast<int32_t>(cell.iconRefs.size());
    summary.firstIconId = cell.iconRefs.empty() ? 0 : cell.iconRefs.front()->id;
    return summary;
}

// Adds a position to a cell: its sum, mean and box.
void fileIntoCell(IconCell& cell, Icon& icon)
{
    const Platform::Vector3& position = icon.instance.position;
    cell.sum = cell.sum + position;
    cell.centre = cell.sum * (1.0 / static_cast<double>(cell.iconRefs.size()));
    const double p[3] = {position.x, position.y, position.z};
    for (int i = 0; i < 3; ++i) {
        cell.box[i] = std::min(cell.box[i], p[i]);
        cell.box[i + 3] = std::max(cell.box[i + 3], p[i]);
    }
    cell.touched = true;
    icon.filedPosition = position;
    icon.flags |= Icon::kUpdated;
}

} // namespace

// The cells keep a pointer to each icon: only the group's own icons are filed.
bool IconGroup::ownsIcon(const Icon& icon) const
{
    auto found = icons.find(icon.id);
    return found != icons.end() && &found->second == &icon;
}

void IconGroup::addIconToCell(Icon& icon, bool isNew)
{
    if (ownsIcon(icon))
        fileOwnedIcon(icon, cellKeyFor(icon), isNew);
}

void IconGroup::fileOwnedIcon(Icon& icon, const Platform::TileKey& key, bool isNew)
{
    auto entry = cells.lower_bound(key.key);
    const bool added = entry == cells.end() || entry->first != key.key;
    if (added && spareCell) {
        spareCell.key() = key.key;
        // A fresh cell that keeps its list's storage.
        std::vector<Icon*> refs = std::move(spareCell.mapped().iconRefs);
        refs.clear();
        spareCell.mapped() = IconCell();
        spareCell.mapped().iconRefs = std::move(refs);
        entry = cells.insert(entry, std::move(spareCell));
    } else if (added) {
        entry = cells.emplace_hint(entry, key.key, IconCell());
    }
    IconCell& cell = entry->second;
    cellIndexStale = true;
    cellSummariesStale = true;
    if (added) {
        cellOrderStale = true;
        cell.x = key.x;
        cell.y = key.y;
        cell.level = key.level;
    }
    cell.iconRefs.push_back(&icon);
    fileIntoCell(cell, icon);
    icon.cellKey = key;
    if (isNew)
        icon.flags |= Icon::kFadeInPending;
}

void IconGroup::takeIconFromCell(const Icon& icon)
{
    auto cell = cells.find(icon.cellKey.key);
    if (cell != cells.end())
        takeIconFromCell(cell, icon);
}

void IconGroup::takeIconFromCell(CellMap::iterator cell, const Icon& icon)
{
    std::vector<Icon*>& refs = cell->second.iconRefs;
    auto position = std::find(refs.begin(), refs.end(), &icon);
    if (position == refs.end())
        return;
    refs.erase(position);
    cellIndexStale = true;
    cellSummariesStale = true;
    if (refs.empty()) {
        // The lists of cells may point at this one: they are made again by the next frame.
        forgetCellLists();
        spareCell = cells.extract(cell);
        return;
    }
    // With one icon left the sum is that icon's position again, free of rounding.
    if (refs.size() == 1) {
        cell->second.sum = refs.front()->filedPosition;
    } else {
        cell->second.sum = cell->second.sum - icon.filedPosition;
    }
    cell->second.centre = cell->second.sum * (1.0 / static_cast<double>(refs.size()));
}

void IconGroup::fileNewIcon(Icon& icon)
{
    iconsChanged = true;
    addIconToCell(icon, true);
    maxZIndex = std::max(maxZIndex, icon.zIndex);
    iconIdsByName[icon.name] = icon.id;
    dirty = true;
}

void IconGroup::forgetCellLists()
{
    cellIndexStale = true;
    cellSummariesStale = true;
    cellOrderStale = true;
    shownCellsValid = false;
    shownCells.clear();
    expandedCells.clear();
    listedCells = nullptr;
    // The ranks stay as they were until the cells are put in order again, which moves each
    // kept cell's records.
    cellsInKeyOrder.clear();
    indexedCells.clear();
    cellNodes.clear();
    clusterFirstCells.clear();
}

bool IconGroup::isCellShown(const IconCell& cell) const
{
    return (flagsOf(cell) & kShownFlag) != 0;
}

bool IconGroup::isCellExpanded(const IconCell& cell) const
{
    return (flagsOf(cell) & kExpandedFlag) != 0;
}

void IconGroup::refreshCellOrder()
{
    if (!cellOrderStale)
        return;
    // Each cell's records and flags move to its new rank; a new cell starts with no records.
    std::vector<IconCellRecords> records(cells.size());
    std::vector<uint8_t> flags(cells.size(), kNewCellFlags);
    cellsInKeyOrder.clear();
    cellsInKeyOrder.reserve(cells.size());
    for (auto& entry : cells) {
        const size_t rank = cellsInKeyOrder.size();
        if (entry.second.keyRank < cellRecords.size())
            records[rank] = std::move(cellRecords[entry.second.keyRank]);
        flags[rank] = flagsOf(entry.second);
        entry.second.keyRank = rank;
        cellsInKeyOrder.push_back(&entry);
    }
    cellRecords.swap(records);
    cellFlags.swap(flags);
    shownBits.assign((cellsInKeyOrder.size() + 63) / 64, 0);
    cellOrderStale = false;
    cellSummariesStale = true;
    // The ranks the lists hold changed.
    shownCellsValid = false;
    shownCells.clear();
    expandedCells.clear();
    listedCells = nullptr;
    cellIndexStale = true;
}

bool IconGroup::moveIconToCell(Icon& icon, int32_t)
{
    iconsChanged = true;
    return ownsIcon(icon) && moveOwnedIconToCell(icon);
}

bool IconGroup::moveOwnedIconToCell(Icon& icon)
{
    iconsChanged = true;
    if (!sampledIconIds.empty())
        sampledIconIds.erase(icon.id);
    auto cell = cells.find(icon.cellKey.key);
    if (cell == cells.end())
        return false;
    recomputeMaxZIndex();
    const Platform::TileKey key = cellKeyFor(icon);
    if (key.key == cell->first) {
        // Staying in its cell, the icon keeps its place in the filing order (the cluster's id).
        cell->second.sum = cell->second.sum - icon.filedPosition;
        fileIntoCell(cell->second, icon);
        cellIndexStale = true;
        cellSummariesStale = true;
    } else {
        takeIconFromCell(cell, icon);
        fileOwnedIcon(icon, key, false);
    }
    dirty = true;
    return true;
}

double IconGroup::cellMargin(const Platform::Camera& camera, double distance) const
{
    double pixel = scale[0];
    if (fixedSize) {
        if (camera.isOrthographic()) {
            const double viewport = std::hypot(static_cast<double>(camera.viewportWidth),
                                               static_cast<double>(camera.viewportHeight));
            pixel = viewport > 0.0 ? std::hypot(camera.orthoSize[0], camera.orthoSize[1]) / viewport : 0.0;
        } else {
            pixel = distance * camera.pixelSize;
        }
    }
    double size = 0.0;
    if (!meshItems.empty()) {
        const double* box = meshItems[0].box;
        size = std::max(box[3] - box[0], box[4] - box[1]);
    }
    return pixel * size + kMoveThreshold;
}

bool IconGroup::isCellVisible(const Platform::Camera& camera, const double* cellBox, const CellMargins& margins) const
{
    double centre[3];
    double half[3];
    for (int i = 0; i < 3; ++i) {
        centre[i] = (cellBox[i] + cellBox[i + 3]) / 2.0;
        half[i] = (cellBox[i + 3] - cellBox[i]) / 2.0;
    }
    const Platform::Vector3 c{centre[0], centre[1], centre[2]};
    const double margin = margins.byDistance ? cellMargin(camera, Foundation::length(camera.eye - c)) : margins.near;
    double box[6];
    for (int i = 0; i < 3; ++i) {
        box[i] = centre[i] - (half[i] + margin);
        box[i + 3] = centre[i] + (half[i] + margin);
    }
    return isBoxInAnyRepeat(camera, box);
}

bool IconGroup::isNodeVisible(const Platform::Camera& camera, const IconCellNode& node,
                              const CellMargins& margins) const
{
    // The widening of any cell in the node is at most the one for the farthest point of the
    // node's box (perspective: it grows with the distance from the eye), plus some slack so
    // rounding never drops a cell the exact test would keep.
    double distance = 0.0;
    double magnitude = 1.0;
    if (!camera.isOrthographic()) {
        const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
        double sum = 0.0;
        for (int i = 0; i < 3; ++i) {
            const double d = std::max(std::fabs(node.box[i] - eye[i]), std::fabs(node.box[i + 3] - eye[i]));
            sum += d * d;
        }
        distance = std::sqrt(sum);
    }
    for (int i = 0; i < 6; ++i)
        magnitude += std::fabs(node.box[i]);
    const double margin = margins.byDistance ? std::max(margins.near, cellMargin(camera, distance)) : margins.near;
    const double widened = margin + 1e-9 * (magnitude + std::fabs(margin));
    double box[6];
    for (int i = 0; i < 3; ++i) {
        box[i] = node.box[i] - widened;
        box[i + 3] = node.box[i + 3] + widened;
    }
    return isBoxInAnyRepeat(camera, box);
}

bool IconGroup::isBoxInAnyRepeat(const Platform::Camera& camera, const double box[6]) const
{
    if (camera.isBoxVisible(box))
        return true;
    if (!(wrapWidth > 0.0))
        return false;
    for (const double shift : {-wrapWidth, wrapWidth}) {
        const double moved[6] = {box[0] + shift, box[1], box[2], box[3] + shift, box[4], box[5]};
        if (camera.isBoxVisible(moved))
            return true;
    }
    return false;
}

void IconGroup::updateCells(const Platform::Camera& camera, int32_t viewLevel)
{
    if (viewLevel != lastViewLevel) {
        sampledIconIds.clear();
        lastViewLevel = viewLevel;
    }
    const int32_t level = clampToInt32(static_cast<int64_t>(viewLevel) + clusterOffset);
    const bool clusterMode = level < splitLevel;
    const bool cull = splitLevel > 0 && level >= splitLevel;
    const bool rebuild = (clusterMode && clusterLevel != level) || clusteredMode != clusterMode;

    if (cull || clippingEnabled) {
        if (Foundation::length(camera.eye - lastCameraPosition) > kMoveThreshold) {
            dirty = true;
            lastCameraPosition = camera.eye;
        }
    }
    if (rebuild || dirty) {
        dirty = true;
        clusterLevel = level;
        clusters.clear();
        clusterFirstCells.clear();
        if (cull) {
            cullThroughIndex(camera);
            listedCells = &shownCells;
            clusteredMode = clusterMode;
            return;
        }
        shownCellsValid = false;
        refreshCellOrder();
        if (!clusterMode) {
            listedCells = nullptr;
            std::fill(cellFlags.begin(), cellFlags.end(), static_cast<uint8_t>(kShownFlag | kExpandedFlag));
            clusteredMode = clusterMode;
            return;
        }
        // The cells are read in key order from an array of what clustering needs of them
        // rather than by walking the map.
        if (cellSummariesStale) {
            cellSummaries.resize(cellsInKeyOrder.size());
            for (size_t i = 0; i < cellsInKeyOrder.size(); ++i) {
                const IconCell& cell = cellsInKeyOrder[i]->second;
                cellSummaries[i] = summaryOf(cell, cell.x, cell.y, cell.level);
            }
            cellSummariesStale = false;
        }
        resetClusterSlots(clusters.capacity());
        const size_t count = cellsInKeyOrder.size();
        for (size_t i = 0; i < count; ++i) {
            if (!mergeIntoCluster(clusterLevel, cellSummaries[i], i))
                shownBits[i / 64] |= uint64_t(1) << (i % 64);
        }
        // A cluster of one icon is drawn as that icon; the others are kept in their own key
        // order, as a map of them is (they were found in the cells' order).
        clusterOrder.clear();
        for (size_t i = 0; i < clusters.size(); ++i) {
            if (clusters[i].second.iconCount >= 2) {
                clusterOrder.emplace_back(clusters[i].first.key, i);
                continue;
            }
            const size_t rank = clusterFirstCells[i];
            if (rank < count)
                shownBits[rank / 64] |= uint64_t(1) << (rank % 64);
        }
        std::sort(clusterOrder.begin(), clusterOrder.end());
        sortedClusters.clear();
        for (const auto& place : clusterOrder)
            sortedClusters.push_back(clusters[place.second]);
        clusters.swap(sortedClusters);
        clusterFirstCells.clear();
        // Every cell is shown; the ones left expanded are drawn as themselves.
        expandedCells.clear();
        for (size_t rank = 0; rank < count; ++rank) {
            const bool expanded = (shownBits[rank / 64] >> (rank % 64)) & 1;
            if (expanded)
                expandedCells.push_back(rank);
            setCellFlags(rank, true, expanded);
        }
        std::fill(shownBits.begin(), shownBits.end(), 0);
        listedCells = &expandedCells;
    }
    clusteredMode = clusterMode;
}

void IconGroup::resetClusterSlots(size_t expected)
{
    lastCluster = std::numeric_limits<size_t>::max();
    // At most half full, so a probe ends soon.
    size_t size = 64;
    while (size < 2 * expected)
        size *= 2;
    if (clusterSlots.size() < size || ++clusterStamp == 0) {
        clusterSlots.assign(std::max(size, clusterSlots.size()), ClusterSlot());
        clusterStamp = 1;
    }
}

IconGroup::ClusterSlot& IconGroup::clusterSlot(uint64_t key)
{
    if (2 * (clusters.size() + 1) > clusterSlots.size()) {
        // Grown: the clusters found so far are placed again.
        clusterSlots.assign(std::max<size_t>(64, clusterSlots.size() * 2), ClusterSlot());
        clusterStamp = 1;
        for (size_t i = 0; i < clusters.size(); ++i) {
            ClusterSlot& slot = clusterSlot(clusters[i].first.key);
            slot.key = clusters[i].first.key;
            slot.stamp = clusterStamp;
            slot.index = static_cast<int32_t>(i);
        }
    }
    const size_t mask = clusterSlots.size() - 1;
    size_t at = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (clusterSlots[at].stamp == clusterStamp && clusterSlots[at].key != key)
        at = (at + 1) & mask;
    return clusterSlots[at];
}

int32_t IconGroup::buildCellNode(size_t begin, size_t end)
{
    IconCellNode node;
    for (int i = 0; i < 3; ++i) {
        node.box[i] = std::numeric_limits<double>::max();
        node.box[i + 3] = -std::numeric_limits<double>::max();
    }
    for (size_t k = begin; k < end; ++k) {
        const double* box = indexedCells[k].box;
        for (int i = 0; i < 3; ++i) {
            node.box[i] = std::min(node.box[i], box[i]);
            node.box[i + 3] = std::max(node.box[i + 3], box[i + 3]);
        }
    }
    node.begin = begin;
    node.end = end;
    const int32_t index = static_cast<int32_t>(cellNodes.size());
    cellNodes.push_back(node);
    if (end - begin <= kCellsPerLeaf)
        return index;
    // Halves along the axis the node is longest on, split at the median centre.
    int axis = 0;
    for (int i = 1; i < 3; ++i) {
        if (node.box[i + 3] - node.box[i] > node.box[axis + 3] - node.box[axis])
            axis = i;
    }
    const size_t middle = begin + (end - begin) / 2;
    std::nth_element(indexedCells.begin() + static_cast<std::ptrdiff_t>(begin),
                     indexedCells.begin() + static_cast<std::ptrdiff_t>(middle),
                     indexedCells.begin() + static_cast<std::ptrdiff_t>(end),
                     [axis](const IconIndexedCell& a, const IconIndexedCell& b) {
                         return a.box[axis] + a.box[axis + 3] < b.box[axis] + b.box[axis + 3];
                     });
    const int32_t left = buildCellNode(begin, middle);
    const int32_t right = buildCellNode(middle, end);
    cellNodes[static_cast<size_t>(index)].children[0] = left;
    cellNodes[static_cast<size_t>(index)].children[1] = right;
    return index;
}

void IconGroup::cullThroughIndex(const Platform::Camera& camera)
{
    refreshCellOrder();
    // The cells that were shown by the last cull are known by rank unless another pass set the
    // flags since: then every cell is cleared first.
    const bool fromScratch = !shownCellsValid;
    if (fromScratch) {
        for (uint8_t& flags : cellFlags)
            flags &= static_cast<uint8_t>(~kShownFlag);
        shownCells.clear();
    }
    if (cellIndexStale) {
        // The boxes are copied beside their ranks, so the cull reads no cell.
        indexedCells.resize(cellsInKeyOrder.size());
        for (size_t rank = 0; rank < cellsInKeyOrder.size(); ++rank) {
            std::copy(cellsInKeyOrder[rank]->second.box, cellsInKeyOrder[rank]->second.box + 6,
                      indexedCells[rank].box);
            indexedCells[rank].rank = rank;
        }
        cellNodes.clear();
        if (!indexedCells.empty())
            buildCellNode(0, indexedCells.size());
        cellIndexStale = false;
    }
    // Only the nodes that may reach the view are opened; the exact test decides for each cell.
    const bool orthographic = camera.isOrthographic();
    const CellMargins margins{cellMargin(camera, 0.0), fixedSize && !orthographic};
    std::vector<int32_t> open;
    if (!cellNodes.empty())
        open.push_back(0);
    while (!open.empty()) {
        const IconCellNode& node = cellNodes[static_cast<size_t>(open.back())];
        open.pop_back();
        if (!isNodeVisible(camera, node, margins))
            continue;
        if (node.children[0] >= 0) {
            open.push_back(node.children[1]);
            open.push_back(node.children[0]);
            continue;
        }
        if (orthographic) {
            // isCellVisible for the one widening an orthographic view gives every cell, with
            // the same arithmetic, against the view's box.
            const double* view = camera.orthoBox;
            for (size_t k = node.begin; k < node.end; ++k) {
                const IconIndexedCell& cell = indexedCells[k];
                bool inside = true;
                for (int i = 0; i < 3; ++i) {
                    double centre = (cell.box[i] + cell.box[i + 3]) / 2.0;
                    if (i == 0)
                        centre += Compositing::nearestCopyShift(wrapWidth, (view[0] + view[3]) / 2.0, centre);
                    const double reach = (cell.box[i + 3] - cell.box[i]) / 2.0 + margins.near;
                    inside = inside && centre + reach > view[i] && centre - reach < view[i + 3];
                }
                shownBits[cell.rank / 64] |= uint64_t(inside ? 1 : 0) << (cell.rank % 64);
            }
            continue;
        }
        for (size_t k = node.begin; k < node.end; ++k) {
            const IconIndexedCell& cell = indexedCells[k];
            if (isCellVisible(camera, cell.box, margins))
                shownBits[cell.rank / 64] |= uint64_t(1) << (cell.rank % 64);
        }
    }
    // Drawn in the cells' key order, as a full walk would draw them.
    std::vector<size_t>& shown = shownScratch;
    shown.clear();
    for (size_t word = 0; word < shownBits.size(); ++word) {
        for (uint64_t bits = shownBits[word]; bits != 0; bits &= bits - 1)
            shown.push_back(word * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
        shownBits[word] = 0;
    }
    // Only the cells coming into view or leaving it have their flags written: both lists are
    // ascending, so one merge finds them.
    auto setShown = [this](size_t rank, bool value) {
        // A cell that fails keeps its expansion; one that passes is drawn icon by icon.
        cellFlags[rank] = static_cast<uint8_t>(value ? kShownFlag | kExpandedFlag : cellFlags[rank] & ~kShownFlag);
    };
    size_t before = 0;
    for (size_t now = 0; now < shown.size(); ++now) {
        while (before < shownCells.size() && shownCells[before] < shown[now])
            setShown(shownCells[before++], false);
        if (before < shownCells.size() && shownCells[before] == shown[now])
            ++before;
        else
            setShown(shown[now], true);
    }
    while (before < shownCells.size())
        setShown(shownCells[before++], false);
    shownCells.swap(shown);
    shownCellsValid = true;
}

bool IconGroup::mergeCellIntoCluster(int32_t level, const Platform::TileKey& key, const IconCell& cell)
{
    return mergeIntoCluster(level, summaryOf(cell, key.x, key.y, key.level), cell.keyRank);
}

bool IconGroup::mergeIntoCluster(int32_t level, const IconCellSummary& summary, size_t rank)
{
    if (summary.level < level || summary.iconCount == 0)
        return false;
    const int32_t shift = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(summary.level) - level, 31));
    const int32_t x = summary.x >> shift;
    const int32_t y = summary.y >> shift;
    // Every cluster key has this level and service: the packed key names it alone.
    const uint64_t packed = Platform::TileKey::pack(x, y, level);
    // Cells next to each other in key order mostly share their cluster: the last one found is
    // tried before the table.
    if (lastCluster >= clusters.size() || clusters[lastCluster].first.key != packed) {
        ClusterSlot& slot = clusterSlot(packed);
        // A slot left from before the clusters were last emptied names no cluster of this list.
        const bool known = slot.stamp == clusterStamp && slot.index >= 0 &&
                           static_cast<size_t>(slot.index) < clusters.size() &&
                           clusters[static_cast<size_t>(slot.index)].first.key == packed;
        if (!known) {
            slot.key = packed;
            slot.stamp = clusterStamp;
            slot.index = static_cast<int32_t>(clusters.size());
            IconCluster cluster;
            cluster.centre = summary.centre;
            cluster.firstIconId = summary.firstIconId;
            cluster.iconCount = summary.iconCount;
            clusters.emplace_back(makeCellKey(x, y, level), cluster);
            clusterFirstCells.push_back(rank);
            lastCluster = clusters.size() - 1;
            return true;
        }
        lastCluster = static_cast<size_t>(slot.index);
    }
    IconCluster& cluster = clusters[lastCluster].second;
    const double f = cluster.iconCount;
    const double n = static_cast<double>(summary.iconCount);
    const double g = f / (n + f);
    cluster.centre = cluster.centre * g + summary.centre * (1.0 - g);
    cluster.iconCount += summary.iconCount;
    return true;
}

const IconGroup::ClusterList::value_type* IconGroup::findCluster(int64_t id) const
{
    if (!clusteredMode)
        return nullptr;
    for (const auto& entry : clusters) {
        if (entry.second.firstIconId != id)
            continue;
        if (entry.second.iconCount == 1)
            return nullptr;
        return &entry;
    }
    return nullptr;
}

void IconGroup::appendClusterMembers(const Platform::TileKey& clusterKey, std::vector<int32_t>& ids) const
{
    // Cells have the service 0.
    if (clusterKey.serviceId != 0)
        return;
    for (const auto& entry : cells) {
        const IconCell& cell = entry.second;
        if (cell.level <= clusterKey.level)
            continue;
        const int32_t shift =
            static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(cell.level) - clusterKey.level, 31));
        if ((cell.x >> shift) != clusterKey.x || (cell.y >> shift) != clusterKey.y)
            continue;
        for (const Icon* icon : cell.iconRefs)
            ids.push_back(icon->id);
    }
}

bool IconGroup::getGroupedIds(int64_t id, std::vector<int64_t>& ids)
{
    if (const ClusterList::value_type* cluster = findCluster(id)) {
        std::vector<int32_t> members;
        appendClusterMembers(cluster->first, members);
        ids.insert(ids.end(), members.begin(), members.end());
    }
    return !ids.empty();
}

bool IconGroup::isGroupedObject(int64_t id)
{
    if (!clusteredMode || id < INT32_MIN || id > INT32_MAX)
        return false;
    auto icon = icons.find(static_cast<int32_t>(id));
    if (icon == icons.end())
        return false;
    auto cell = cells.find(icon->second.cellKey.key);
    return cell != cells.end() && !isCellExpanded(cell->second);
}

void IconGroup::updateSimulation(const Platform::Camera& camera)
{
    std::vector<Render::RenderInstance>& particles = instances[0];
    const Platform::Vector3& eye = camera.eye;
    const size_t count = static_cast<size_t>(std::min(std::max(maxIcons, 0), kMaxParticles));
    while (particles.size() < count) {
        Render::RenderInstance particle;
        particle.opacity = 1.0f;
        particle.id = 0;
        particle.position.x = eye.x + std::rand() % 100 - 50;
        particle.position.y = eye.y + std::rand() % 100 - 50;
        particle.position.z = eye.z + std::rand() % 50 - 10;
        particles.push_back(particle);
    }

    const int64_t now = Orvex::engineServices().frameTimeMs();
    if (now != lastFrameTime) {
        frameDelta = now - lastFrameTime;
        lastFrameTime = now;
    }
    const double dt = std::min(std::max(static_cast<double>(frameDelta) / 1000.0, 0.0001), 1.0);
    const bool rain = simulation == "rain";
    for (Render::RenderInstance& particle : particles) {
        Platform::Vector3& p = particle.position;
        if (p.z < eye.z - 10.0)
            p.z = eye.z + std::rand() % 50 - 10;
        if (std::fabs(p.x - eye.x) > 50.0)
            p.x = eye.x + std::rand() % 100 - 50;
        if (std::fabs(p.y - eye.y) > 50.0)
            p.y = eye.y + std::rand() % 100 - 50;
        if (rain) {
            p.z -= 200.0 * dt;
        } else {
            p.z -= 3.0 * dt;
            const double drift = std::fmod(p.x, 5.1) + std::fmod(p.y, 5.1);
            p.x += std::sin(p.z) * drift * 0.02;
            p.y += std::cos(p.z) * drift * 0.02;
        }
    }
    Orvex::requestRedraw(ownerId);
}

} // namespace MapObject
