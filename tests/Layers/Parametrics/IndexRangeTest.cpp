// The range insert that keeps a batch's draw ranges sorted, disjoint and merged.
#include "Parametrics/IndexRange.h"

#include <gtest/gtest.h>

using Parametrics::IndexRange;

namespace {

// Ranges are half-open, first included and end not, so {5, 8} after {0, 5} touches at 5 and joins
// to {0, 8}, while {4, 6} between {0, 2} and {8, 9} leaves gaps on both sides and stays on its
// own.
TEST(ParametricIndexRanges, InsertMergesNeighboursAndOverlapsAndIgnoresCoveredRanges)
{
    struct Case {
        const char* what;
        std::vector<IndexRange> before;
        IndexRange inserted;
        std::vector<IndexRange> after;
    };
    // For the case that overlaps several, {1, 8} reaches into {0, 2}, swallows {4, 5} and ends
    // inside {7, 9}: the result runs from the lowest first, 0, to the highest end, 9, and {12, 13}
    // is left alone.
    const Case cases[] = {
        {"into an empty list", {}, {2, 5}, {{2, 5}}},
        {"extends the range before", {{0, 5}}, {5, 8}, {{0, 8}}},
        {"extends the first range at the front", {{5, 8}}, {2, 5}, {{2, 8}}},
        {"extends the range after", {{0, 2}, {6, 8}}, {4, 6}, {{0, 2}, {4, 8}}},
        {"joins both neighbours", {{0, 2}, {5, 8}}, {2, 5}, {{0, 8}}},
        {"contained in the range before", {{0, 10}}, {3, 6}, {{0, 10}}},
        {"same start, shorter", {{3, 6}}, {3, 5}, {{3, 6}}},
        {"between two, touching neither", {{0, 2}, {8, 9}}, {4, 6}, {{0, 2}, {4, 6}, {8, 9}}},
        {"before the first, not touching", {{4, 6}}, {0, 2}, {{0, 2}, {4, 6}}},
        {"after the last, not touching", {{0, 2}}, {4, 6}, {{0, 2}, {4, 6}}},
        {"an empty range", {{0, 2}}, {7, 7}, {{0, 2}}},
        // Partly overlapping ranges are joined, never kept side by side.
        {"overlaps the end of the range before", {{0, 5}}, {3, 8}, {{0, 8}}},
        {"overlaps the start of the range after", {{0, 1}, {4, 8}}, {2, 6}, {{0, 1}, {2, 8}}},
        {"covers a range", {{3, 4}}, {2, 6}, {{2, 6}}},
        {"overlaps several", {{0, 2}, {4, 5}, {7, 9}, {12, 13}}, {1, 8}, {{0, 9}, {12, 13}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // insertRange edits the list in place, so each case works on a copy of its const input.
        std::vector<IndexRange> list = c.before;
        Parametrics::insertRange(list, c.inserted.first, c.inserted.end);
        // Comparing whole lists also catches a wrong order or a swallowed range left behind.
        EXPECT_EQ(c.after, list);
    }
}

} // namespace
