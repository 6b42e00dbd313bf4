#include "Parametrics/IndexRange.h"

#include <algorithm>

namespace Parametrics {

void insertRange(std::vector<IndexRange>& list, uint32_t first, uint32_t end)
{
    if (first >= end)
        return;
    // The insertion point: the first range starting at or after `first`.
    auto next = std::lower_bound(list.begin(), list.end(), first,
                                 [](const IndexRange& range, uint32_t value) { return range.first < value; });
    if (next != list.end() && next->first == first && next->end >= end)
        return;
    if (next != list.begin() && std::prev(next)->end >= end)
        return;
    if (next == list.begin()) {
        if (next != list.end() && next->first == end)
            next->first = first;
        else
            list.insert(next, IndexRange{first, end});
        return;
    }
    const auto previous = std::prev(next);
    bool extended = false;
    if (previous->end == first) {
        previous->end = end;
        extended = true;
    }
    if (next != list.end() && next->first == end) {
        next->first = first;
        extended = true;
    }
    if (next != list.end() && previous->end >= next->first) {
        next->first = previous->first;
        list.erase(previous);
        return;
    }
    if (!extended)
        list.insert(next, IndexRange{first, end});
}

} // namespace Parametrics
