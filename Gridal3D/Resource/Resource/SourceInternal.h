// The source for requests whose data the handler already holds: no I/O and no
// threads; a queued job is finished at once on the thread that queued it.
#pragma once
#include "Resource/IAsyncSource.h"

#include <string>

namespace Resource {

class SourceInternal : public IAsyncSource {
public:
    SourceInternal();

    void deliverFinished() override;
    void start() override;
    void stop() override;
    // Sets the handler to loaded and calls the finished callback right away.
    void enqueue(const Foundation::SharedPtr<Job>& job) override;
    void setFinishedCallback(FinishedCallback callback, void* argument) override;
    void purgeCancelled() override;
    // Only jobs flagged as internal.
    bool canLoad(const Foundation::SharedPtr<Job>& job) override;
    bool allowsRetry() override;
    bool isCache() override;
    bool isNetworkSource() override;
    bool clearPermanentCache(int32_t cacheId) override;
    void saveIndex() override;
    bool getPermanentCacheSize(int32_t cacheId, uint64_t& bytes, uint64_t& files) override;
    bool registerToPermanentCache(int32_t& cacheId, const std::vector<QueryOptions>& requests) override;
    void setCacheSource(const Foundation::SharedPtr<IAsyncSource>& cacheSource) override;
    void store(const Foundation::SharedPtr<Job>& job) override;
    const std::string& name() override;

private:
    FinishedCallback m_finishedCallback = nullptr;
    void* m_callbackArgument = nullptr;
    const std::string m_name;
};

} // namespace Resource
