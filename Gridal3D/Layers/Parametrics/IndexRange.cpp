#include "Parametrics/IndexRange.h"

#include <algorithm>

namespace Parametrics {

void insertRange(std::vector<IndexRange>& list, uint32_t first, uint32_t end)
{
    if (first >= end)
        return;
    // The ranges are disjoint and sorted, so their ends are sorted too: from the first range
    // reaching `first`, every range starting at or before `end` overlaps or touches the new one
    // and becomes part of it.
    const auto from = std::lower_bound(list.begin(), list.end(), first,
                                       [](const IndexRange& range, uint32_t value) { return range.end < value; });
    auto to = from;
    for (; to != list.end() && to->first <= end; ++to) {
        first = std::min(first, to->first);
        end = std::max(end, to->end);
    }
    if (from == to) {
        list.insert(from, IndexRange{first, end});
        return;
    }
    *from = IndexRange{first, end};
    list.erase(std::next(from), to);
}

} // namespace Parametrics
