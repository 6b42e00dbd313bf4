// The virtual source: the first executor that serves the request provides the
// bytes. The executor list stays read-locked for the whole load, so the serving
// executor cannot go away before it gets its releaseData.
#include "Resource/SourceVirtual.h"

#include "Orvex/CallbackExecutors.h"
#include "Orvex/DataRequest.h"
#include "Orvex/ICallbackExecutor.h"
#include "Resource/Job.h"

namespace Resource {

SourceVirtual::SourceVirtual(const Setting& setting)
    : ISource("Virtual Source (" + setting.name + ")"),
      m_settingName(setting.name),
      m_id(setting.id),
      m_saveToCache(setting.saveToCache)
{
}

void SourceVirtual::store(const Foundation::SharedPtr<Job>&) {}

bool SourceVirtual::canLoad(const Foundation::SharedPtr<Job>& job)
{
    const Orvex::DataRequest* request = job->options.dataRequest.get();
    return request && (request->sourceId == -1 || request->sourceId == m_id);
}

bool SourceVirtual::load(const Foundation::SharedPtr<Job>& job)
{
    Orvex::DataRequest* request = job->options.dataRequest.get();
    if (!request)
        return false;
    const Orvex::CallbackExecutorList& executors = Orvex::lockCallbackExecutors();
    Orvex::ICallbackExecutor* server = nullptr;
    for (Orvex::ICallbackExecutor* executor : executors) {
        request->compositeId = job->handler->ownerId.load();
        if (executor->loadData(*request)) {
            server = executor;
            break;
        }
    }
    if (!server) {
        Orvex::unlockCallbackExecutors();
        return false;
    }
    Orvex::dataRequestServed(*request);
    if (m_saveToCache)
        job->options.flags |= QueryOptions::FlagStoreInCache;
    else
        job->options.flags &= static_cast<uint8_t>(~QueryOptions::FlagStoreInCache);
    // No bytes gives an empty stream: the wrapper then fails the handler like a failed load.
    job->data.clear();
    if (request->data && request->size > 0)
        job->data.append(request->data, static_cast<uint32_t>(request->size));
    server->releaseData(*request);
    Orvex::unlockCallbackExecutors();
    return true;
}

} // namespace Resource
