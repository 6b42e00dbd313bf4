// The neighbours of the panorama on show, and the two questions the viewer asks of them:
// which is nearest to a point, and which lies ahead in a viewing direction.
#pragma once
#include "Threading/Mutex.h"

#include <atomic>
#include <string>
#include <vector>

namespace Orvex {
class IProjection;
}

namespace Pano {

class PanoNavigation {
public:
    struct Entry {
        std::string name;
        std::string suffix;
        double loadPosition[3] = {0.0, 0.0, 0.0};
        double heading = 0.0;
        // Where distances and bearings are measured; x and y are read.
        double navigationPosition[3] = {0.0, 0.0, 0.0};
        bool selected = false;
    };

    PanoNavigation() = default;
    virtual ~PanoNavigation() = default;
    PanoNavigation(const PanoNavigation&) = delete;
    PanoNavigation& operator=(const PanoNavigation&) = delete;

    // The searches answer copies made under the lock: a reply may replace the list at any time.
    // The entry nearest to the point, if nearer than maxDistance; marks it selected. Ties: the first.
    virtual Entry findNearest(const double point[2], double maxDistance);
    // The nearest entry strictly inside the distance band whose bearing from the origin lies
    // within maxAngle of the direction (the difference wrapped into [-pi, pi]).
    Entry findInDirection(const double origin[2], const double direction[2], double maxAngle, double minDistance,
                          double maxDistance);
    // The entry every search answers when none qualifies; its name is empty.
    static const Entry& emptyEntry();

    // Replaces the entries and raises ready, under the lock.
    void publish(std::vector<Entry> entries);
    // A copy of the entries, under the lock.
    std::vector<Entry> entriesCopy();
    // How many entries there are, under the lock.
    size_t entryCount();
    bool isReady() const { return ready.load(); }

    Orvex::IProjection* projection = nullptr;
    double queryPosition[3] = {0.0, 0.0, 0.0};
    std::atomic<bool> ready{false};

protected:
    // Clears every selected flag and marks the entry nearest to the point in the plane, if
    // strictly nearer than maxDistance (the first on ties); null when none is. Caller holds the lock.
    static Entry* selectNearest(std::vector<Entry>& entries, const double point[2], double maxDistance);

    // Guards the entries between a provider's reader and the searches.
    Threading::Mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace Pano
