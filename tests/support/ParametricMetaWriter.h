// Writers of a parametric model's names and metadata for tests, samples and fuzz seeds: the
// index file's "SIDX" chunk, metadata archives and property lists. Sizes, counts and offsets can
// be written as lies.
#pragma once
#include "support/ParametricTreeWriter.h"

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using MetaProperties = std::vector<std::pair<std::string, std::string>>;

// "cat" -> 3 and "café" -> 200: a root labelled "ca" with the edges 't' and 'f'; the second
// leaf carries the label "é" (one character, two varint bytes) and a two-byte id.
inline std::vector<uint8_t> catAndCafeNodes()
{
    return {0x00, 0x02, 0x02, 0x00, 't', 0x04, 'f', /* t */ 0x00, 0x00, 0x00, 0x03,
            /* f */ 0x02, 0x01, 0x00, 0x81, 0x48};
}
inline std::vector<uint8_t> catAndCafeLabels()
{
    return {'c', 'a', 0x81, 0x69};
}

// An index file holding one string table, then the end tag.
inline std::vector<uint8_t> indexFile(const std::vector<uint8_t>& nodes, const std::vector<uint8_t>& labels)
{
    ParametricBytes out = parametricContainer();
    out.tag("SIDX").u32(0).u32(static_cast<uint32_t>(nodes.size())).u32(static_cast<uint32_t>(labels.size()));
    out.append(nodes).append(labels).u32(0xFFFFFFFFu);
    return out.bytes;
}

struct ArchiveEntry {
    uint32_t size;
    std::string name; // written as given: add the 0 byte for a well-formed entry
    std::vector<uint8_t> data;
};

inline std::vector<uint8_t> metaArchive(uint32_t version, uint32_t count, const std::vector<ArchiveEntry>& entries)
{
    ParametricBytes out;
    out.u32(0x11224488u).u32(version).u32(count);
    for (const ArchiveEntry& entry : entries) {
        out.u32(entry.size);
        out.bytes.insert(out.bytes.end(), entry.name.begin(), entry.name.end());
        out.append(entry.data);
    }
    return out.bytes;
}

// A well-formed entry named `name` holding `data`.
inline ArchiveEntry archiveEntry(const std::string& name, const std::vector<uint8_t>& data)
{
    return ArchiveEntry{static_cast<uint32_t>(data.size()), name + std::string(1, '\0'), data};
}

// An "orPR" property list; the first name offset is `lie` when given, the count `count`.
inline std::vector<uint8_t> propertyList(const MetaProperties& properties, int64_t lie = -1, int64_t count = -1)
{
    ParametricBytes out;
    out.tag("orPR").u32(4).u32(count < 0 ? static_cast<uint32_t>(properties.size()) : static_cast<uint32_t>(count));
    std::string texts;
    std::vector<uint32_t> offsets;
    const uint32_t table = static_cast<uint32_t>(8 * properties.size());
    for (const auto& property : properties) {
        offsets.push_back(table + static_cast<uint32_t>(texts.size()));
        texts += property.first + '\0';
        offsets.push_back(table + static_cast<uint32_t>(texts.size()));
        texts += property.second + '\0';
    }
    if (lie >= 0 && !offsets.empty())
        offsets[0] = static_cast<uint32_t>(lie);
    for (uint32_t offset : offsets)
        out.u32(offset);
    out.bytes.insert(out.bytes.end(), texts.begin(), texts.end());
    return out.bytes;
}

} // namespace testsupport
