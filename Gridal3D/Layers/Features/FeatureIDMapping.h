// The one process-wide table of feature selection numbers: (layer id, feature id text) to a
// number of 1 to 0xFFFFFD that fits the 24-bit selection colour, and back. Numbers of dropped
// features are reused, the oldest released first.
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

    // The key's number, assigning one for a new key; 0 when every number is in use.
    uint32_t acquireId(int32_t layerId, const std::string& featureId);
    // Gives the key's number back; nothing for an unmapped key.
    void releaseId(int32_t layerId, const std::string& featureId);
    bool findId(const Key& key, uint32_t& id);
    bool findKey(uint32_t id, int32_t& layerId, std::string& featureId);

private:
    Threading::Mutex m_lock;
    std::map<Key, uint32_t> m_forward;
    std::map<uint32_t, std::map<Key, uint32_t>::iterator> m_reverse;
    std::deque<uint32_t> m_free;
};

// The feature registered under a 24-bit selection number: its owner layer and feature id.
bool findSelectionRecord(FeatureIDMapping& registry, uint32_t id, int32_t& layerId, std::string& featureId);

} // namespace Features
