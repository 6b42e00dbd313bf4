// The executor list and the callback broadcast. The list only grows, so a reader that took
// the read lock can walk it safely while other threads broadcast too.
#include "Orvex/CallbackExecutors.h"

#include "Foundation/Log.h"
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/EngineServices.h"
#include "Threading/Mutex.h"

#include <algorithm>

namespace Orvex {

namespace {

// Keeps the host's executors in one shared list and passes each callback or frame request to all
// of them in registration order. Broadcasts hold the read lock while host code runs, and
// registration takes the write lock, so an executor must not register another from inside a call.
// Pointers are not owned and never removed, so executors must outlive every broadcast.
struct ExecutorList {
    Threading::RWLock lock;
    CallbackExecutorList executors;
};

// Made on first use and never destroyed: engine threads may broadcast until exit.
ExecutorList& executorList()
{
    static ExecutorList* list = new ExecutorList();
    return *list;
}

} // namespace

const CallbackExecutorList& lockCallbackExecutors()
{
    ExecutorList& list = executorList();
    // Stays locked after the return; a caller that leaves without unlockCallbackExecutors blocks
    // every later registration.
    list.lock.readLock();
    return list.executors;
}

void unlockCallbackExecutors()
{
    executorList().lock.unlock();
}

const CallbackExecutorList& getCallbackExecutors()
{
    return executorList().executors;
}

void registerCallbackExecutor(ICallbackExecutor* executor)
{
    if (!executor)
        return;
    ExecutorList& list = executorList();
    // One write lock covers both the search and the append, so two threads cannot both add the
    // same executor.
    Threading::ScopedWriteLock lock(list.lock);
    if (std::find(list.executors.begin(), list.executors.end(), executor) != list.executors.end()) {
        Foundation::logWarning("Orvex::initialize, trying to register an existing callbackExecutor.");
        return;
    }
    list.executors.push_back(executor);
}

void sendCallbackToExecutors(int compositeId, const std::string& json)
{
    {
        ExecutorList& list = executorList();
        Threading::ScopedReadLock lock(list.lock);
        for (ICallbackExecutor* executor : list.executors)
            executor->callback(compositeId, json);
    }
    // Runs after the block has released the read lock, because requestRendering takes it again; a
    // nested read lock can deadlock with a waiting writer.
    requestRendering(compositeId);
}

void dataRequestServed(DataRequest&)
{
}

std::vector<IDataSource*>& getDataSources()
{
    static std::vector<IDataSource*>* sources = new std::vector<IDataSource*>();
    return *sources;
}

} // namespace Orvex

void requestRendering(int id)
{
    if (!Orvex::engineServices().initialised()) {
        Foundation::logWarning("requestRendering: SDK is not initialized.");
        return;
    }
    const Orvex::CallbackExecutorList& executors = Orvex::lockCallbackExecutors();
    for (Orvex::ICallbackExecutor* executor : executors)
        executor->requestRender(id);
    Orvex::unlockCallbackExecutors();
}

void requestRenderingAfter(int id, int64_t delayMs)
{
    // Returns without the warning that requestRendering logs.
    if (!Orvex::engineServices().initialised())
        return;
    const Orvex::CallbackExecutorList& executors = Orvex::lockCallbackExecutors();
    for (Orvex::ICallbackExecutor* executor : executors)
        executor->requestRenderAfter(id, delayMs);
    Orvex::unlockCallbackExecutors();
}
