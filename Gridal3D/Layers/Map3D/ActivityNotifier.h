// Reports overlapping activities of one kind (pans, animations, ground moves, spline flights)
// to the host as a single started/finished pair of callbacks.
#pragma once
#include <json/value.h>

#include <atomic>
#include <cstdint>

namespace Compositing {
class IBaseLayer;
}

namespace Map3D {

class ActivityNotifier {
public:
    ActivityNotifier(Compositing::IBaseLayer* owner, const char* started, const char* finished);

    // Sends the started message when nothing of this kind was running; true when it did.
    bool begin();
    // Sends the finished message when the last activity ended; true when it did. The count
    // never goes below 0.
    bool end();
    int32_t count() const { return m_count.load(); }

private:
    void send(const Json::Value& message);

    Compositing::IBaseLayer* m_owner;
    std::atomic<int32_t> m_count{0};
    Json::Value m_started;
    Json::Value m_finished;
};

} // namespace Map3D
