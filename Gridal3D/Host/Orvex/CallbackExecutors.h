// The engine's list of host executors under its read-write lock, the callback broadcast,
// and the list of host data sources the start-up turns into resource sources.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Orvex {

class DataRequest;
class ICallbackExecutor;
class IDataSource;

using CallbackExecutorList = std::vector<ICallbackExecutor*>;

// The list with its read lock taken; pair every call with unlockCallbackExecutors.
const CallbackExecutorList& lockCallbackExecutors();
void unlockCallbackExecutors();
// Without the lock: for readers on the API thread only, where no registration can run.
const CallbackExecutorList& getCallbackExecutors();

// Appends the executor unless it is already registered (then warns). Only Orvex::initialize.
void registerCallbackExecutor(ICallbackExecutor* executor);

// Every executor's callback in registration order, then a frame request for the composite.
void sendCallbackToExecutors(int compositeId, const std::string& json);
// Called by the virtual source right after an executor served a request.
void dataRequestServed(DataRequest& request);

// Host data sources waiting for the start-up; it consumes and empties the list.
std::vector<IDataSource*>& getDataSources();

} // namespace Orvex

// Asks every host executor for a frame of a composite (-1 = all); any thread. Hosts find it in
// Orvex.h; the engine's lower floors reach it here.
void requestRendering(int id);
// The same, for a frame that is wanted only in `delayMs` milliseconds (an animation's next
// visible step); each executor's later request of a composite replaces its earlier one.
void requestRenderingAfter(int id, int64_t delayMs);
