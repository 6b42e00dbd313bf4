// The one process-wide table of feature selection numbers: (layer id, feature id text) to a
// number of 1 to 0xFFFFFD that fits the 24-bit selection colour, and back. A key may have many
// holders (a feature drawn in two tiles, or in a tile and its parent): its number stays until
// the last of them lets go. Numbers of dropped features are reused, the oldest released first.
#pragma once
#include "Threading/Mutex.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

namespace Features {

class FeatureIDMapping {
public:
    using Key = std::pair<int32_t, std::string>;
    static constexpr uint32_t kLargestId = 0xFFFFFDu;

    // Created on first use and never destroyed before exit.
    static FeatureIDMapping& getInstance();

    FeatureIDMapping() = default;
    FeatureIDMapping(const FeatureIDMapping&) = delete;
    FeatureIDMapping& operator=(const FeatureIDMapping&) = delete;

    // The key's number, assigning one for a new key; 0 when every number is in use. Each call
    // that answers a number adds one holder.
    uint32_t acquireId(int32_t layerId, const std::string& featureId);
    // Drops one holder; the number goes back with the last. Nothing for an unmapped key.
    void releaseId(int32_t layerId, const std::string& featureId);
    bool findId(const Key& key, uint32_t& id);
    bool findKey(uint32_t id, int32_t& layerId, std::string& featureId);

private:
    Threading::Mutex m_lock;
    struct Entry {
        uint32_t id;
        uint32_t holders;
    };
    std::map<Key, Entry> m_forward;
    std::map<uint32_t, std::map<Key, Entry>::iterator> m_reverse;
    std::deque<uint32_t> m_free;
};

// The feature registered under a 24-bit selection number: its owner layer and feature id.
bool findSelectionRecord(FeatureIDMapping& registry, uint32_t id, int32_t& layerId, std::string& featureId);

} // namespace Features
