// The permanent (offline) caches' ".cache" index as the cache source opens it at start: each
// input is written as the index of one numbered permanent folder that also holds a tile file
// the index may or may not name, then the source serves a tile from it, counts it, registers
// requests, stores into it and clears it, as the engine's offline map commands do.
#include "Foundation/FileSystem.h"
#include "ScratchFolder.h"
#include "Resource/CacheParameters.h"
#include "Resource/DiskCache.h"
#include "Resource/Job.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourceData.h"
#include "Resource/SourceDiskCache.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string g_root;
const char* const kTileUrl = "http://a.example.com/tile/1.png";

Foundation::SharedPtr<Resource::Job> tileJob(int32_t cacheId)
{
    Foundation::SharedPtr<Resource::Job> job(new Resource::Job());
    job->options.url = kTileUrl;
    job->options.permanentCacheId = cacheId;
    return job;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Each input makes and removes the cache's folders.
    g_root = scratchFolder("permanent");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_root.empty() || size > (1u << 20))
        return 0;
    const std::string permanentRoot = g_root + "permanent/";
    Foundation::FileSystem::removeDirectory(permanentRoot);
    const std::string folder = permanentRoot + "7/";
    Foundation::FileSystem::createDirectories(folder, 1);
    Resource::ResourceData index;
    index.append(data, static_cast<uint32_t>(size));
    if (!index.saveToFile(folder + ".cache"))
        return 0;
    // The tile's own file, put there before (or without) its record.
    Resource::QueryOptions request;
    request.url = kTileUrl;
    request.permanentCacheId = 7;
    std::string tilePath;
    Resource::DiskCache::cacheFilePath(request, 0, tilePath);
    const size_t slash = tilePath.rfind('/');
    Foundation::FileSystem::createDirectories(permanentRoot + tilePath.substr(0, slash), 1);
    Resource::ResourceData tile;
    tile.append("tile", 4);
    tile.saveToFile(permanentRoot + tilePath);

    Resource::CacheParameters main;
    Resource::CacheParameters permanent;
    permanent.folder = permanentRoot;
    permanent.flags = Resource::CacheParameters::FlagUsable | Resource::CacheParameters::FlagPermanent;
    permanent.saveIntervalMs = 3600000;
    Resource::SourceDiskCache source(main, permanent);
    uint64_t bytes = 0, files = 0;
    source.getPermanentCacheSize(-1, bytes, files);
    const auto job = tileJob(7);
    if (source.canLoad(job))
        source.load(job);
    int32_t id = 7;
    source.registerToPermanentCache(id, {request});
    source.getPermanentCacheSize(7, bytes, files);
    const auto stored = tileJob(7);
    stored->options.flags |= Resource::QueryOptions::FlagPermanentCache;
    stored->data.append("other", 5);
    source.store(stored);
    source.saveIndex();
    source.clearPermanentCache(7);
    source.close();
    return 0;
}
