// The chain's cache source: answers from the main disk cache and from the permanent
// (offline) caches, one numbered sub-folder each, and stores what other sources load.
#pragma once
#include "Resource/CacheParameters.h"
#include "Resource/ISource.h"
#include "Threading/Mutex.h"

#include <map>
#include <memory>

namespace Resource {

class DiskCache;

class SourceDiskCache : public ISource {
public:
    // Opens the main cache and every permanent sub-folder that holds an index.
    SourceDiskCache(const CacheParameters& mainParameters, const CacheParameters& permanentParameters);
    ~SourceDiskCache() override;

    bool load(const Foundation::SharedPtr<Job>& job) override;
    void store(const Foundation::SharedPtr<Job>& job) override;
    // Saves and drops every cache.
    void close() override;
    void remove(const Foundation::SharedPtr<Job>& job) override;
    bool isCache() override { return true; }
    bool canLoad(const Foundation::SharedPtr<Job>& job) override;
    bool clearPermanentCache(int32_t cacheId) override;
    void saveIndex() override;
    bool getPermanentCacheSize(int32_t cacheId, uint64_t& bytes, uint64_t& files) override;
    bool registerToPermanentCache(int32_t& cacheId, const std::vector<QueryOptions>& requests) override;
    bool preparePermanentCache(int32_t cacheId) override;

    // The main cache, or none when its folder is unusable; set once at construction.
    DiskCache* mainCache() const { return m_main.get(); }
    // The permanent cache of an id, or none (the caller holds no lock: tests and tools only).
    DiskCache* permanentCache(int32_t cacheId);

private:
    DiskCache* storeTarget(int32_t cacheId);
    std::string permanentFolder(int32_t cacheId) const;

    std::unique_ptr<DiskCache> m_main;
    // Guards m_permanent and every use of a permanent cache, so clearing one cannot
    // destroy it under a reader.
    Threading::Mutex m_lock{1};
    // An id may map to an empty slot.
    std::map<int32_t, std::unique_ptr<DiskCache>> m_permanent;
    CacheParameters m_permanentParameters;
};

} // namespace Resource
