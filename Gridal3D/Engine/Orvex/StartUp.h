// The engine's one-time start-up: telemetry, projections, the resource manager with its
// chain of sources, the render system, the registries and the banner, in that order.
// The pieces that decide something are exposed so they can be checked on their own.
#pragma once
#include "Foundation/SharedPtr.h"
#include "Resource/CacheParameters.h"
#include "Resource/IAsyncSource.h"
#include "Resource/ISource.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Resource {
class ResourceManager;
}

namespace Orvex {

class ICallbackExecutor;
class IDataSource;
struct EngineConfiguration;

// The processors online (1 when the system cannot tell); replaceable for tests.
using ProcessorCountFunction = int32_t (*)();
void setProcessorCountFunction(ProcessorCountFunction function); // null: the system's count
int32_t queryProcessorCount();
// One fewer than the processors, at least one.
int32_t decompressThreadCount(int32_t processorCount);

// The regular and the permanent disk cache's settings. A configured folder is created
// when missing and marks its cache usable when it then is a directory.
struct CacheSetup {
    Resource::CacheParameters main;
    Resource::CacheParameters permanent;
    bool usable() const;
};
CacheSetup makeCacheSetup(const EngineConfiguration& configuration);

// One link of the source chain, as the resource manager takes it.
struct SourceLink {
    enum Kind { Async, Sync, UserDefined };
    Kind kind = Sync;
    Foundation::SharedPtr<Resource::IAsyncSource> asyncSource;
    Foundation::SharedPtr<Resource::ISource> source;
    int32_t ioThreads = 1;
    std::string name() const;
};
// The internal source, one per virtual source, one per disk folder.
std::vector<SourceLink> leadingSources(const EngineConfiguration& configuration);
// Archive, disk, disk cache (when usable), web (when enabled), then one per host data
// source, which it takes over: the list is emptied.
std::vector<SourceLink> trailingSources(const EngineConfiguration& configuration,
                                        std::vector<IDataSource*>& dataSources);
void addSources(Resource::ResourceManager& manager, const std::vector<SourceLink>& links);

// The banner's branch name.
extern const char* const kBranchName;

// Runs every step once; the calling thread's GL context must be current.
// The host's wait for its GL context (Orvex::setContextAwaiter); empty: the context is current
// when the start-up runs.
void setStartUpContextAwaiter(std::function<bool()> awaitContext);

void runStartUp(const EngineConfiguration& configuration, ICallbackExecutor* executor);

} // namespace Orvex
