// Sorted lists of disjoint index ranges: what one batch of a leaf draws with one material.
#pragma once
#include <cstdint>
#include <vector>

namespace Parametrics {

struct IndexRange {
    uint32_t first;
    uint32_t end; // exclusive

    bool operator==(const IndexRange& other) const { return first == other.first && end == other.end; }
};

// Inserts [first, end) into a sorted list of disjoint ranges, merging it with the neighbours it
// touches or overlaps so that runs of visible objects stay one range and no index is drawn
// twice. A range already covered changes nothing, and so does an empty one.
void insertRange(std::vector<IndexRange>& list, uint32_t first, uint32_t end);

} // namespace Parametrics
