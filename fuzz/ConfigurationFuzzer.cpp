// libFuzzer target over the engine configuration: the text Orvex::initialize parses, read
// into its settings, and the cache and source settings the start-up derives from them.
#include "Orvex/EngineConfiguration.h"
#include "Orvex/StartUp.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <json/reader.h>
#include <json/value.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    Json::Value root;
    try {
        // The same parse as initialize, which catches what the library throws.
        Json::Reader reader;
        if (!reader.parse(std::string(reinterpret_cast<const char*>(data), size), root, false))
            return 0;
    } catch (const std::exception&) {
        return 0;
    }
    Orvex::EngineConfiguration configuration;
    configuration.read(root);
    // Folders are made by the cache set-up: keep them out of the way.
    configuration.cachePath.clear();
    configuration.permanentCachePath.clear();
    Orvex::makeCacheSetup(configuration);
    return 0;
}
