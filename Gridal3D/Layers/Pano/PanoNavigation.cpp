// Nearest and ahead searches over the neighbour list.
#include "Pano/PanoNavigation.h"

#include "Threading/Mutex.h"

#include <cmath>
#include <limits>

namespace Pano {

// The static is built on first use and lives as long as the program, so the reference stays valid.
// The searches return a copy of it.
const PanoNavigation::Entry& PanoNavigation::emptyEntry()
{
    static const Entry empty;
    return empty;
}

PanoNavigation::Entry* PanoNavigation::selectNearest(std::vector<Entry>& entries, const double point[2],
                                                     double maxDistance)
{
    // Starting at maxDistance makes the strict comparison below serve as both range limit and tie
    // rule. With a limit of 10 and distances 12, 7 and 7, the first 7 wins, and an entry at
    // exactly 10 is left out.
    double best = maxDistance;
    Entry* winner = nullptr;
    for (Entry& entry : entries) {
        // Cleared in the same pass, so an earlier selection disappears even when no entry is near
        // enough this time.
        entry.selected = false;
        const double d = std::hypot(entry.navigationPosition[0] - point[0], entry.navigationPosition[1] - point[1]);
        if (d < best) {
            best = d;
            winner = &entry;
        }
    }
    if (winner)
        winner->selected = true;
    return winner;
}

PanoNavigation::Entry PanoNavigation::findNearest(const double point[2], double maxDistance)
{
    // Before the first publish this answers at once, without waiting for the mutex.
    if (!ready.load())
        return emptyEntry();
    Threading::ScopedLock lock(m_mutex);
    const Entry* winner = selectNearest(m_entries, point, maxDistance);
    // The copy is made before the lock is released. A pointer into the list could dangle as soon
    // as publish swaps it.
    return winner ? *winner : emptyEntry();
}

PanoNavigation::Entry PanoNavigation::findInDirection(const double origin[2], const double direction[2],
                                                      double maxAngle, double minDistance, double maxDistance)
{
    if (!ready.load())
        return emptyEntry();
    Threading::ScopedLock lock(m_mutex);
    const double heading = std::atan2(direction[1], direction[0]);
    double best = std::numeric_limits<double>::max();
    const Entry* winner = nullptr;
    for (const Entry& entry : m_entries) {
        const double dx = entry.navigationPosition[0] - origin[0];
        const double dy = entry.navigationPosition[1] - origin[1];
        const double squared = dx * dx + dy * dy;
        const double d = squared == 0.0 ? 0.0 : std::sqrt(squared);
        // Bearings either side of the negative x axis are close although their atan2 values differ by ~2 pi.
        const double difference = std::remainder(heading - std::atan2(dy, dx), 2.0 * M_PI);
        // Among entries inside the angle the nearest wins, not the best aligned one. Angles are in
        // radians: heading 3.1 and bearing -3.1 differ by 6.2, which wraps to about -0.08. The
        // strict lower bound also drops an entry at the origin itself when minDistance is 0; it
        // has no real bearing.
        if (minDistance < d && d < best && d < maxDistance && std::fabs(difference) < maxAngle) {
            best = d;
            winner = &entry;
        }
    }
    return winner ? *winner : emptyEntry();
}

void PanoNavigation::publish(std::vector<Entry> entries)
{
    Threading::ScopedLock lock(m_mutex);
    // The old entries end up in the parameter, which is destroyed after the lock, so freeing them
    // does not hold up a search.
    m_entries.swap(entries);
    ready.store(true);
}

std::vector<PanoNavigation::Entry> PanoNavigation::entriesCopy()
{
    Threading::ScopedLock lock(m_mutex);
    return m_entries;
}

size_t PanoNavigation::entryCount()
{
    Threading::ScopedLock lock(m_mutex);
    return m_entries.size();
}

} // namespace Pano
