// libFuzzer target over a metadata archive: its entries, then each entry's data as a property
// list (after the file-version check, as the layer reads it).
#include "Parametrics/ElementDecoder.h"
#include "Parametrics/MetaArchive.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<Parametrics::MetaEntry> entries = Parametrics::readMetaArchive(data, size);
    size_t total = 0;
    for (const Parametrics::MetaEntry& entry : entries) {
        total += entry.data.size() + entry.name.size();
        std::vector<std::pair<std::string, std::string>> properties;
        if (Parametrics::checkFileVersion(entry.data.data(), entry.data.size()))
            Parametrics::readPropertyList(entry.data.data(), entry.data.size(), properties);
        // The list itself, whatever its version word, must not read outside either.
        Parametrics::readPropertyList(entry.data.data(), entry.data.size(), properties);
        for (const auto& property : properties)
            if (property.first.size() >= entry.data.size() || property.second.size() >= entry.data.size())
                __builtin_trap();
    }
    if (total > size)
        __builtin_trap();
    return 0;
}
