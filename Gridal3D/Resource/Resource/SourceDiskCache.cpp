// The disk-cache source: which cache folder answers a job, where loaded data is
// stored, and the permanent-cache operations the manager forwards.
#include "Resource/SourceDiskCache.h"

#include "Foundation/FileSystem.h"
#include "Resource/DiskCache.h"
#include "Resource/Job.h"
#include "Telemetry/Telemetry.h"

#include <cstdlib>

namespace Resource {

SourceDiskCache::SourceDiskCache(const CacheParameters& mainParameters, const CacheParameters& permanentParameters)
    : ISource("Disk cache"), m_permanentParameters(permanentParameters)
{
    if (mainParameters.flags & CacheParameters::FlagUsable)
        m_main.reset(new DiskCache(mainParameters, true));
    if (!(m_permanentParameters.flags & CacheParameters::FlagUsable))
        return;
    std::vector<Foundation::FileSystem::DirectoryEntry> entries;
    Foundation::FileSystem::listDirectory(m_permanentParameters.folder, entries);
    for (const auto& entry : entries) {
        if (entry.isFile || entry.name == "." || entry.name == "..")
            continue;
        const std::string folder = m_permanentParameters.folder + entry.name + Foundation::FileSystem::pathSeparator();
        if (!Foundation::FileSystem::exists(folder + ".cache"))
            continue;
        const int32_t id = static_cast<int32_t>(std::strtol(entry.name.c_str(), nullptr, 10));
        CacheParameters parameters = m_permanentParameters;
        parameters.folder = folder;
        // A later folder with the same number replaces the earlier one.
        m_permanent[id].reset(new DiskCache(parameters, true));
    }
}

SourceDiskCache::~SourceDiskCache()
{
    close();
}

std::string SourceDiskCache::permanentFolder(int32_t cacheId) const
{
    return m_permanentParameters.folder + std::to_string(cacheId) + Foundation::FileSystem::pathSeparator();
}

DiskCache* SourceDiskCache::permanentCache(int32_t cacheId)
{
    Threading::ScopedLock lock(m_lock);
    auto found = m_permanent.find(cacheId);
    return found == m_permanent.end() ? nullptr : found->second.get();
}

bool SourceDiskCache::load(const Foundation::SharedPtr<Job>& job)
{
    const QueryOptions& options = job->options;
    const std::string text = DiskCache::keyText(options);
    const bool copyToPermanent = (options.flags & QueryOptions::FlagPermanentCache) != 0;
    // The main cache guards itself: its loads keep the source lock free for the engine thread.
    if (!(options.flags & QueryOptions::FlagSkipMainCache) && m_main && m_main->contains(text, options)) {
        const bool ok = m_main->read(text, options, job->data);
        if (ok && copyToPermanent)
            store(job);
        return ok;
    }
    Threading::ScopedLock lock(m_lock);
    DiskCache* cache = nullptr;
    for (auto& slot : m_permanent) {
        if (slot.second && slot.second->contains(text, options)) {
            cache = slot.second.get();
            break;
        }
    }
    if (!cache)
        return false;
    const bool ok = cache->read(text, options, job->data);
    if (ok && copyToPermanent) {
        // A tile served from elsewhere is copied into the request's own permanent cache.
        std::unique_ptr<DiskCache>& slot = m_permanent[options.permanentCacheId];
        if (cache != slot.get())
            store(job);
    }
    return ok;
}

// Permanent targets are made and used under the source lock (the caller holds it).
DiskCache* SourceDiskCache::storeTarget(int32_t cacheId)
{
    std::unique_ptr<DiskCache>& slot = m_permanent[cacheId];
    if (!slot) {
        CacheParameters parameters = m_permanentParameters;
        parameters.folder = permanentFolder(cacheId);
        Foundation::FileSystem::createDirectories(parameters.folder, 1);
        slot.reset(new DiskCache(parameters, true));
    }
    return slot.get();
}

void SourceDiskCache::store(const Foundation::SharedPtr<Job>& job)
{
    const std::string text = DiskCache::keyText(job->options);
    if (!(job->options.flags & QueryOptions::FlagPermanentCache) ||
        !(m_permanentParameters.flags & CacheParameters::FlagUsable)) {
        // The main cache guards itself; the source lock stays free for the engine thread.
        if (m_main)
            m_main->push(text, job->options, job->data);
        return;
    }
    Threading::ScopedLock lock(m_lock);
    storeTarget(job->options.permanentCacheId)->push(text, job->options, job->data);
}

void SourceDiskCache::close()
{
    Threading::ScopedLock lock(m_lock);
    m_main.reset();
    m_permanent.clear();
}

void SourceDiskCache::remove(const Foundation::SharedPtr<Job>& job)
{
    if (m_main)
        m_main->remove(DiskCache::computeKey(DiskCache::keyText(job->options), m_main->parameters().salt));
}

bool SourceDiskCache::canLoad(const Foundation::SharedPtr<Job>& job)
{
    Telemetry::ScopedTimer scope("SourceDiskCache_canLoad");
    const QueryOptions& options = job->options;
    const std::string text = DiskCache::keyText(options);
    if (!(options.flags & QueryOptions::FlagSkipMainCache) && m_main && m_main->contains(text, options))
        return true;
    Threading::ScopedLock lock(m_lock);
    for (auto& slot : m_permanent) {
        if (slot.second && slot.second->contains(text, options))
            return true;
    }
    return false;
}

bool SourceDiskCache::clearPermanentCache(int32_t cacheId)
{
    Threading::ScopedLock lock(m_lock);
    if (cacheId == -1) {
        for (auto& slot : m_permanent) {
            if (slot.second)
                slot.second->clear(true);
        }
        m_permanent.clear();
        return true;
    }
    auto found = m_permanent.find(cacheId);
    if (found == m_permanent.end())
        return false;
    if (found->second)
        found->second->clear(true);
    m_permanent.erase(found);
    return true;
}

void SourceDiskCache::saveIndex()
{
    Threading::ScopedLock lock(m_lock);
    for (auto& slot : m_permanent) {
        if (slot.second)
            slot.second->writeIndex();
    }
}

bool SourceDiskCache::getPermanentCacheSize(int32_t cacheId, uint64_t& bytes, uint64_t& files)
{
    Threading::ScopedLock lock(m_lock);
    if (cacheId == -1) {
        for (auto& slot : m_permanent) {
            if (slot.second)
                slot.second->addSize(bytes, files);
        }
        return true;
    }
    // Asking leaves an empty slot for an unknown id, as the load path does.
    std::unique_ptr<DiskCache>& slot = m_permanent[cacheId];
    if (!slot)
        return false;
    slot->addSize(bytes, files);
    return true;
}

bool SourceDiskCache::registerToPermanentCache(int32_t& cacheId, const std::vector<QueryOptions>& requests)
{
    // Without a usable permanent folder the host's files could never be found again.
    if (!(m_permanentParameters.flags & CacheParameters::FlagUsable))
        return false;
    Threading::ScopedLock lock(m_lock);
    std::unique_ptr<DiskCache>& slot = m_permanent[cacheId];
    if (!slot) {
        CacheParameters parameters = m_permanentParameters;
        parameters.folder = permanentFolder(cacheId);
        // The folder is made now so the index of the registered entries can be saved
        // even before the host has downloaded a file into it.
        Foundation::FileSystem::createDirectories(parameters.folder, 1);
        if (!Foundation::FileSystem::isDirectory(parameters.folder)) {
            m_permanent.erase(cacheId);
            return false;
        }
        slot.reset(new DiskCache(parameters, false));
    }
    slot->registerEntries(requests);
    return true;
}

bool SourceDiskCache::preparePermanentCache(int32_t cacheId)
{
    // Without a usable permanent folder the tiles would go to the main cache, or nowhere.
    if (!(m_permanentParameters.flags & CacheParameters::FlagUsable))
        return false;
    Threading::ScopedLock lock(m_lock);
    if (Foundation::FileSystem::isDirectory(storeTarget(cacheId)->parameters().folder))
        return true;
    // Nothing will be stored, and an index there could not be saved either.
    m_permanent.erase(cacheId);
    return false;
}

} // namespace Resource
