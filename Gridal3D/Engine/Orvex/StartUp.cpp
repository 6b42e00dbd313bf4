// The engine's start-up. The order matters: sources are chained in the order they are
// added, and the render system must exist before the layer registry and the report.
#include "Orvex/StartUp.h"

#include "Foundation/BitmapEffectList.h"
#include "Compositing/LayerManager.h"
#include "Convertion/Projection.h"
#include "Foundation/FileSystem.h"
#include "Foundation/Log.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/CompositeRegistry.h"
#include "Orvex/EngineConfiguration.h"
#include "Orvex/EngineState.h"
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/IDataSource.h"
#include "Orvex/LayerTypes.h"
#include "Orvex/RenderContext.h"
#include "Orvex/ResourceLink.h"
#include "Render/IDevice.h"
#include "Resource/IAsyncSource.h"
#include "Resource/ISource.h"
#include "Resource/ResourceManager.h"
#include "Resource/SourceArchiveFile.h"
#include "Resource/SourceDisk.h"
#include "Resource/SourceDiskCache.h"
#include "Resource/SourceDiskFolder.h"
#include "Resource/SourceInternal.h"
#include "Resource/SourceUserDefined.h"
#include "Resource/SourceVirtual.h"
#include "Resource/SourceWeb.h"
#include "Resource/UrlRequest.h"
#include "Telemetry/Telemetry.h"
#include "platform/net/HttpSession.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <unistd.h>

namespace Orvex {

const char* const kBranchName = "main";

namespace {

int32_t systemProcessorCount()
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count >= 1 && count <= 0x7fffffff ? static_cast<int32_t>(count) : 1;
}

ProcessorCountFunction g_processorCount = &systemProcessorCount;

// Index saves closer together than this would keep a thread busy writing.
constexpr int32_t kMinIndexSaveIntervalMs = 10;

// The graphics-hardware report, held until the process ends; the answer is not read.
Foundation::SharedPtr<Resource::UrlRequest>& reportSlot()
{
    static Foundation::SharedPtr<Resource::UrlRequest>* slot = new Foundation::SharedPtr<Resource::UrlRequest>();
    return *slot;
}

// A folder becomes the cache's when it exists (made with any missing parents) as a directory;
// one that cannot be made is said so, since every tile meant for it would go unstored.
void useFolder(const std::string& path, Resource::CacheParameters& parameters)
{
    if (path.empty())
        return;
    Foundation::FileSystem::createDirectories(path, 1);
    if (!Foundation::FileSystem::isDirectory(path)) {
        Foundation::logError("cache folder %s cannot be made; that cache is not used.", path.c_str());
        return;
    }
    parameters.folder = path;
    Foundation::FileSystem::appendSeparator(parameters.folder);
    parameters.flags |= Resource::CacheParameters::FlagUsable;
}

// The I/O threads of a source, as configured but within reason: none would leave every
// request of the source waiting without a word, and thousands only exhaust the process.
int32_t boundedThreadCount(int32_t requested, const std::string& key)
{
    const int32_t most = static_cast<int32_t>(std::max<int64_t>(4, 4 * static_cast<int64_t>(queryProcessorCount())));
    const int32_t bounded = std::min(std::max(requested, 1), most);
    if (bounded != requested)
        Foundation::logWarning("%s of %d is out of range (1 to %d); %d threads are used.", key.c_str(), requested,
                               most, bounded);
    return bounded;
}

SourceLink syncLink(Resource::ISource* source, int32_t ioThreads)
{
    SourceLink link;
    link.kind = SourceLink::Sync;
    link.source = Foundation::SharedPtr<Resource::ISource>(source);
    link.ioThreads = ioThreads;
    return link;
}

// The report's settings, kept when the render system is built after the start-up.
struct ReportSettings {
    bool send = false;
    std::string host;
};

ReportSettings& lateReport()
{
    static ReportSettings* settings = new ReportSettings();
    return *settings;
}

std::function<bool()>& contextAwaiter()
{
    static std::function<bool()>* awaiter = new std::function<bool()>();
    return *awaiter;
}

void sendGraphicsReport(const ReportSettings& settings)
{
    // Device details leave the machine only when asked for and addressed explicitly.
    if (!settings.send || settings.host.empty() || reportSlot())
        return;
    Render::IDevice* device = currentDevice();
    if (!device)
        return;
    Resource::QueryOptions options;
    std::string host = settings.host;
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    options.url = host + "/gpu/gpu.php";
    options.body = device->description();
    // An answer kept in the disk cache would stand in for the next report.
    options.flags = 0;
    Resource::UrlRequest::create(reportSlot(), 0, options);
}

// Runs on the engine thread at the first need of the device or renderer.
void buildLateRenderSystem()
{
    const std::function<bool()> awaiter = contextAwaiter();
    if (awaiter && awaiter()) {
        initRenderSystem();
        sendGraphicsReport(lateReport());
    } else {
        Foundation::logWarning("Cannot initialize rendering system.");
    }
    Render::IDevice::setCapabilitiesPending(false);
}

} // namespace

void setStartUpContextAwaiter(std::function<bool()> awaitContext)
{
    contextAwaiter() = std::move(awaitContext);
}

void setProcessorCountFunction(ProcessorCountFunction function)
{
    g_processorCount = function ? function : &systemProcessorCount;
}

int32_t queryProcessorCount()
{
    const int32_t count = g_processorCount();
    return count >= 1 ? count : 1;
}

int32_t decompressThreadCount(int32_t processorCount)
{
    return std::max(1, processorCount - 1);
}

bool CacheSetup::usable() const
{
    return ((main.flags | permanent.flags) & Resource::CacheParameters::FlagUsable) != 0;
}

CacheSetup makeCacheSetup(const EngineConfiguration& configuration)
{
    CacheSetup setup;
    Resource::CacheParameters& main = setup.main;
    main.folder.clear();
    main.version = static_cast<uint32_t>(configuration.cacheVersion);
    main.salt = configuration.cacheSalt;
    main.maxBytes = static_cast<int64_t>(configuration.cacheSizeInMega) * 1000000LL;
    main.maxFiles = configuration.cacheMaxNumberOfFiles;
    main.saveIntervalMs = static_cast<int64_t>(configuration.cacheDeltaBetweenIndexSave);
    if (main.saveIntervalMs < kMinIndexSaveIntervalMs) {
        Foundation::logWarning("\"cacheDeltaBetweenIndexSave\" of %d ms is too short; %d ms is used.",
                               configuration.cacheDeltaBetweenIndexSave, kMinIndexSaveIntervalMs);
        main.saveIntervalMs = kMinIndexSaveIntervalMs;
    }
    main.flags = 0;
    setup.permanent = main;
    setup.permanent.version = static_cast<uint32_t>(configuration.permanentCacheVersion);
    setup.permanent.flags = Resource::CacheParameters::FlagPermanent;
    if (configuration.cacheForceClean)
        main.flags |= Resource::CacheParameters::FlagForceClean;
    if (configuration.permanentCacheForceClean)
        setup.permanent.flags |= Resource::CacheParameters::FlagForceClean;
    useFolder(configuration.cachePath, main);
    useFolder(configuration.permanentCachePath, setup.permanent);
    return setup;
}

std::string SourceLink::name() const
{
    if (asyncSource)
        return asyncSource->name();
    return source ? source->name() : std::string();
}

std::vector<SourceLink> leadingSources(const EngineConfiguration& configuration)
{
    std::vector<SourceLink> links;
    SourceLink internal;
    internal.kind = SourceLink::Async;
    internal.asyncSource = Foundation::SharedPtr<Resource::IAsyncSource>(new Resource::SourceInternal());
    internal.ioThreads = 0;
    links.push_back(internal);
    for (const Resource::SourceVirtual::Setting& setting : configuration.virtualSources)
        links.push_back(syncLink(new Resource::SourceVirtual(setting),
                                 boundedThreadCount(setting.threadCount, "\"virtualSources\" \"threadCount\"")));
    for (const std::string& folder : configuration.diskSources)
        links.push_back(syncLink(new Resource::SourceDiskFolder(folder), 1));
    return links;
}

std::vector<SourceLink> trailingSources(const EngineConfiguration& configuration,
                                        std::vector<IDataSource*>& dataSources)
{
    std::vector<SourceLink> links;
    links.push_back(syncLink(new Resource::SourceArchiveFile(), 1));
    links.push_back(syncLink(new Resource::SourceDisk(), 1));
    if (configuration.cachePath.size() || configuration.permanentCachePath.size()) {
        const CacheSetup cache = makeCacheSetup(configuration);
        if (cache.usable())
            links.push_back(syncLink(new Resource::SourceDiskCache(cache.main, cache.permanent), 1));
    }
    if (configuration.httpSourceEnable) {
        int32_t megabytes = configuration.httpMaxResponseSizeInMega;
        if (megabytes < 1) {
            Foundation::logWarning("\"httpMaxResponseSizeInMega\" of %d is too small; 1 is used.", megabytes);
            megabytes = 1;
        }
        links.push_back(syncLink(new Resource::SourceWeb(configuration.httpUserAgent,
                                                         static_cast<int32_t>(configuration.httpRetryBeforeFailure),
                                                         static_cast<uint64_t>(megabytes) * 1000000u),
                                 boundedThreadCount(configuration.httpNumberOfThreads, "\"httpNumberOfThreads\"")));
    }
    for (IDataSource* dataSource : dataSources) {
        if (!dataSource)
            continue;
        const int32_t threads = static_cast<int32_t>(dataSource->getThreadCount());
        SourceLink link = syncLink(new Resource::SourceUserDefined(dataSource), threads);
        link.kind = SourceLink::UserDefined;
        links.push_back(link);
    }
    dataSources.clear();
    return links;
}

void addSources(Resource::ResourceManager& manager, const std::vector<SourceLink>& links)
{
    for (const SourceLink& link : links) {
        switch (link.kind) {
        case SourceLink::Async: manager.addAsyncSource(link.asyncSource); break;
        case SourceLink::Sync: manager.addSyncSource(link.source, link.ioThreads); break;
        case SourceLink::UserDefined: manager.addUserDefinedSource(link.source, link.ioThreads); break;
        }
    }
}

void runStartUp(const EngineConfiguration& configuration, ICallbackExecutor* executor)
{
    EngineState& state = EngineState::instance();
    markEngineThread();
    // PROJ's database opens while the renderer starts; the map's first conversion needs it.
    if (!configuration.useCustomProjection)
        Convertion::Projection::prepareAhead();
    // Before any I/O thread can make a session: the transport's set-up is not thread-safe.
    platform::net::HttpSession::initializeTransport();
    Resource::SourceWeb::setOptions(configuration.httpUseCookies);
    if (configuration.telemetryPort > 0) {
        Telemetry::Settings settings = Telemetry::getSettings();
        settings.bindAddress = configuration.telemetryBindAddress;
        Telemetry::setSettings(settings);
        Telemetry::start(configuration.telemetryPort, configuration.telemetryHostname);
    }
    Convertion::Projection::registerBuiltins(configuration.useCustomProjection, executor);

    // The composites' frame steps reach the manager from here on.
    installResourceLink();
    Resource::ResourceManager::create(decompressThreadCount(state.processorCount),
                                      configuration.maxActivationPerFrame);
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    addSources(*manager, leadingSources(configuration));
    for (const std::string& name : configuration.userProjections)
        Convertion::Projection::warnIfExists(name);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    state.continuousRendering = configuration.continuousRendering;
    addSources(*manager, trailingSources(configuration, getDataSources()));
    manager->start();

    state.minGLVersion = configuration.minGLVersion;
    ReportSettings report;
    report.send = configuration.sendDebugInformation;
    report.host = configuration.debugInformationHost;
    // A host whose GL context is still starting gets its render system at the first need of it.
    const bool late = static_cast<bool>(contextAwaiter());
    if (late) {
        lateReport() = report;
        // Before any job: decodes that depend on what the device supports wait for it.
        Render::IDevice::setCapabilitiesPending(true);
        setLateRenderSystem(&buildLateRenderSystem);
    } else {
        initRenderSystem();
    }
    Render::IDevice::saveRestoreRenderState = configuration.saveRestoreRenderState;
    createCompositeRegistry();
    Compositing::LayerManager::createInstance();
    registerLayerTypes(Compositing::LayerManager::getInstance());
    Foundation::BitmapEffectList::registerEffects();
    // The map's first conversion waits for it anyway; a host that ends with _exit
    // leaves no finished thread unjoined.
    Convertion::Projection::awaitPreparation();
    Foundation::logInfo("initialization done, SDK branch_revision %s_%d", kBranchName, EngineState::kRevision);
    if (!late)
        sendGraphicsReport(report);
}

} // namespace Orvex
