// The process-wide map from composite id to composite. Ids start at 0 and are never reused.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Threading/Mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

namespace Compositing {
class Composite;
}

namespace Orvex {

class CompositeRegistry {
public:
    CompositeRegistry() = default;
    ~CompositeRegistry();
    CompositeRegistry(const CompositeRegistry&) = delete;
    CompositeRegistry& operator=(const CompositeRegistry&) = delete;

    // Constructs a composite with commands, gives it the viewport and files it; the new id.
    int32_t create(int32_t x, int32_t y, int32_t width, int32_t height);
    Compositing::Composite* find(int32_t id);
    // Shuts the composite down and deletes it; false (with a warning) for an unknown id.
    bool destroy(int32_t id);
    void destroyAll();
    // The ids in ascending order, for walks that may see composites come and go.
    std::vector<int32_t> ids();
    // Number of composites, without the registry's lock: the resource manager asks
    // during updates that run inside a composite's teardown, under that lock.
    int32_t count() const { return m_count.load(); }

private:
    Threading::Mutex m_mutex;
    std::map<int32_t, Compositing::Composite*> m_composites;
    int32_t m_nextId = 0;
    std::atomic<int32_t> m_count{0};
};

// A counted copy of the registry (empty before it is created).
Foundation::SharedPtr<CompositeRegistry> getCompositeRegistry();
// Makes the registry when there is none.
void createCompositeRegistry();

} // namespace Orvex
