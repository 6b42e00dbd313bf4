// The synchronous source interface: one place resource bytes can come from
// (web, disk cache, file, folder, archive, host data source). The asynchronous
// wrapper is its only caller, from its I/O threads.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Resource/QueryOptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Resource {

class Job;

class ISource {
public:
    explicit ISource(const std::string& name);
    virtual ~ISource();
    ISource(const ISource&) = delete;
    ISource& operator=(const ISource&) = delete;

    // Replaces the job's data by the loaded bytes (position 0) and answers true; on
    // failure answers false and leaves the handler's state alone. Runs on several
    // I/O threads at once, with the handler's loadMutex held.
    virtual bool load(const Foundation::SharedPtr<Job>& job) = 0;
    // Keeps the job's data so a later load of the same URL succeeds (the disk cache only).
    virtual void store(const Foundation::SharedPtr<Job>& job) = 0;
    // Called once, when the wrapper is destroyed.
    virtual void close();
    // Called when the wrapper stops, before it waits for its I/O threads: loads that can
    // block (a stalled or trickling server) end early and fail. Later loads fail at once.
    virtual void interrupt();
    virtual void remove(const Foundation::SharedPtr<Job>& job);
    virtual bool isNetworkSource();
    // The server a load talks to ("" for none): the I/O threads a source shares out so that
    // one slow server never holds them all. Asked under the queue's lock, so answered from
    // the job's options alone.
    virtual std::string loadGroup(const Job& job);
    // True when a failed load may be retried on this source (the handler decides).
    virtual bool allowsRetry();
    // The first source answering true is the chain's disk cache.
    virtual bool isCache();
    // Answers from the job's options alone, on the engine thread, without network I/O.
    virtual bool canLoad(const Foundation::SharedPtr<Job>& job);
    // Permanent-cache operations; id -1 means every permanent cache.
    virtual bool clearPermanentCache(int32_t cacheId);
    virtual void saveIndex();
    virtual bool getPermanentCacheSize(int32_t cacheId, uint64_t& bytes, uint64_t& files);
    virtual bool registerToPermanentCache(int32_t& cacheId, const std::vector<QueryOptions>& requests);
    // Makes the permanent cache of an id ready to store; false when what is fetched for it
    // could not be stored there.
    virtual bool preparePermanentCache(int32_t cacheId);

    const std::string& name() const { return m_name; }

protected:
    // Reads the file at `path` into the job's data, or none of it when it is longer than the
    // request's maxResponseBytes: then the job says why and the source logs it once a load.
    static bool loadFile(Job& job, const std::string& path);

private:
    const std::string m_name;
};

} // namespace Resource
