// Per-element metadata of a parametric model: archives of named entries, each entry's data a
// property list ("orPR" blob) of name and value texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Parametrics {

constexpr uint32_t kMetaArchiveMagic = 0x11224488u;
constexpr uint32_t kMetaArchiveVersion = 1;

struct MetaEntry {
    std::string name;
    std::vector<uint8_t> data;
};

// The archive's entries in order. A wrong magic or version prints "Unknown archive version
// (0x%08x - %d)." to standard error and answers no entries; reading stops at the first entry
// whose name or data runs past the data (it and later entries are missing).
std::vector<MetaEntry> readMetaArchive(const uint8_t* data, size_t size);

// The properties of a list that passed the file-version check: {name, value} in order. False
// when the count, a property's offsets or a text (up to its 0 byte) lie outside the data.
bool readPropertyList(const uint8_t* data, size_t size, std::vector<std::pair<std::string, std::string>>& properties);

} // namespace Parametrics
