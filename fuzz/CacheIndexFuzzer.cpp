// libFuzzer target over the disk cache's ".cache" index: each input is written as the index
// of a cache folder, which a cache then reads, trims, serves from and writes again.
#include "ScratchFolder.h"
#include "Resource/CacheParameters.h"
#include "Resource/DiskCache.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourceData.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every input makes, cleans and removes the cache's folders.
    g_folder = scratchFolder("cache");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_folder.empty() || size > (1u << 20))
        return 0;
    Resource::ResourceData index;
    index.append(data, static_cast<uint32_t>(size));
    if (!index.saveToFile(g_folder + ".cache"))
        return 0;
    Resource::CacheParameters parameters;
    parameters.folder = g_folder;
    parameters.flags = Resource::CacheParameters::FlagUsable;
    parameters.maxBytes = 4096;
    parameters.maxFiles = 16;
    parameters.saveIntervalMs = 3600000;
    Resource::DiskCache cache(parameters, true);
    Resource::QueryOptions options;
    options.url = "http://a.example.com/tile/1.png";
    Resource::ResourceData out;
    cache.read(Resource::DiskCache::keyText(options.url), options, out);
    Resource::ResourceData tile;
    tile.append("tile", 4);
    cache.push(Resource::DiskCache::keyText(options.url), options, tile);
    uint64_t bytes = 0;
    uint64_t files = 0;
    cache.addSize(bytes, files);
    return 0;
}
