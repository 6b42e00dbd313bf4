// The feature selection number table.
#include "Features/FeatureIDMapping.h"

namespace Features {

// Gives each (layer id, feature id) pair a number and takes it back by counting holders. m_forward
// owns the entries, m_reverse maps each number to an iterator into m_forward, and m_free queues
// returned numbers; all three change under m_lock. Each acquireId that answers a number needs one
// matching releaseId, while findId and findKey add no holder.
FeatureIDMapping& FeatureIDMapping::getInstance()
{
    // Leaked on purpose: feature tiles may release numbers during static destruction.
    static FeatureIDMapping* instance = new FeatureIDMapping();
    return *instance;
}

uint32_t FeatureIDMapping::acquireId(int32_t layerId, const std::string& featureId)
{
    Threading::ScopedLock guard(m_lock);
    Key key(layerId, featureId);
    auto found = m_forward.find(key);
    if (found != m_forward.end()) {
        ++found->second.holders;
        return found->second.id;
    }
    uint32_t id = 1;
    if (!m_free.empty()) {
        id = m_free.back();
        m_free.pop_back();
    } else if (!m_reverse.empty()) {
        // With nothing free, the numbers in use run from 1 without gaps, so one past the largest
        // is new: with 1 to 3 in use the next is 4.
        id = m_reverse.rbegin()->first + 1;
        if (id > kLargestId)
            return 0;
    }
    auto entry = m_forward.emplace(std::move(key), Entry{id, 1}).first;
    m_reverse[id] = entry;
    return id;
}

void FeatureIDMapping::releaseId(int32_t layerId, const std::string& featureId)
{
    Threading::ScopedLock guard(m_lock);
    auto found = m_forward.find(Key(layerId, featureId));
    if (found == m_forward.end())
        return;
    if (--found->second.holders > 0)
        return;
    // Acquiring takes from the back, so 5 released before 9 is also reused before 9. The number is
    // read before the entry that holds it is erased.
    m_free.push_front(found->second.id);
    m_reverse.erase(found->second.id);
    m_forward.erase(found);
}

bool FeatureIDMapping::findId(const Key& key, uint32_t& id)
{
    Threading::ScopedLock guard(m_lock);
    auto found = m_forward.find(key);
    if (found == m_forward.end())
        return false;
    id = found->second.id;
    return true;
}

bool FeatureIDMapping::findKey(uint32_t id, int32_t& layerId, std::string& featureId)
{
    Threading::ScopedLock guard(m_lock);
    auto found = m_reverse.find(id);
    if (found == m_reverse.end())
        return false;
    layerId = found->second->first.first;
    featureId = found->second->first.second;
    return true;
}

bool findSelectionRecord(FeatureIDMapping& registry, uint32_t id, int32_t& layerId, std::string& featureId)
{
    return registry.findKey(id, layerId, featureId);
}

} // namespace Features
