/*
 * Reads two little-endian formats from memory: an archive of named blobs, and the name and value
 * texts inside one property list. Both go through readWord and readText, which check bounds before
 * touching a byte. A damaged archive yields the entries read so far, while a damaged property list
 * makes the call fail.
 */
#include "Parametrics/MetaArchive.h"

#include <cstdio>
#include <cstring>

namespace Parametrics {

namespace {

bool readWord(const uint8_t* data, size_t size, size_t position, uint32_t& out)
{
    // The first test keeps the subtraction from wrapping. On failure `out` keeps its value, so a
    // short archive is left with magic 0 and is refused.
    if (position > size || size - position < 4)
        return false;
    const uint8_t* p = data + position;
    out = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
          static_cast<uint32_t>(p[3]) << 24;
    return true;
}

// The 0-terminated text at `position`; false when no 0 byte ends it inside the data.
bool readText(const uint8_t* data, size_t size, size_t position, std::string& out)
{
    if (position >= size)
        return false;
    const void* end = std::memchr(data + position, 0, size - position);
    if (!end)
        return false;
    out.assign(reinterpret_cast<const char*>(data + position), static_cast<const uint8_t*>(end) - (data + position));
    return true;
}

} // namespace

std::vector<MetaEntry> readMetaArchive(const uint8_t* data, size_t size)
{
    std::vector<MetaEntry> entries;
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t count = 0;
    if (!data)
        size = 0;
    readWord(data, size, 0, magic);
    readWord(data, size, 4, version);
    if (magic != kMetaArchiveMagic || version != kMetaArchiveVersion) {
        std::fprintf(stderr, "Unknown archive version (0x%08x - %d).\n", magic, static_cast<int>(version));
        return entries;
    }
    if (!readWord(data, size, 8, count))
        return entries;
    size_t position = 12;
    // The count only bounds the loop: the entries come from the data.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        MetaEntry entry;
        if (!readWord(data, size, position, length) || !readText(data, size, position + 4, entry.name))
            break;
        // An entry is a length word, the name with its 0 byte, then the data. At position 12 with
        // the name "ab" and length 5, the data starts at 19 and the next entry at 24.
        position += 4 + entry.name.size() + 1;
        if (size - position < length)
            break;
        entry.data.assign(data + position, data + position + length);
        position += length;
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool readPropertyList(const uint8_t* data, size_t size, std::vector<std::pair<std::string, std::string>>& properties)
{
    properties.clear();
    uint32_t count = 0;
    if (!data || !readWord(data, size, 8, count))
        return false;
    constexpr size_t kTable = 12;
    // The count was read at byte 8, so size is at least 12 here. A size of 40 leaves room for 28 /
    // 8 = 3 offset pairs, and this bound is why the reads below ignore their results.
    if (count > (size - kTable) / 8)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameOffset = 0;
        uint32_t valueOffset = 0;
        readWord(data, size, kTable + 8 * i, nameOffset);
        readWord(data, size, kTable + 8 * i + 4, valueOffset);
        std::pair<std::string, std::string> property;
        // Text offsets count from byte 12, not from the start of the data. On failure the
        // properties read before this one stay in the list.
        if (!readText(data, size, kTable + nameOffset, property.first) ||
            !readText(data, size, kTable + valueOffset, property.second))
            return false;
        properties.push_back(std::move(property));
    }
    return true;
}

} // namespace Parametrics
