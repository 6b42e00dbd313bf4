// The element names of a parametric model: a trie serialised as varints in the model's index
// file ("SIDX" chunk), read in place by the two lookups between names and element ids.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Parametrics {

constexpr uint32_t kStringTableTag = 0x58444953u; // "SIDX"

// A varint at `position` of `bytes` (7 bits a byte, most significant group first, bit 7 set
// while more follow), truncated to 32 bits. False, with `position` unchanged, when it runs past
// the data or past 5 bytes.
bool readVarint(const std::vector<uint8_t>& bytes, size_t& position, uint32_t& out);

class StringTable {
public:
    // Names longer than this are never answered.
    static constexpr size_t kMaxName = 4096;

    std::vector<uint8_t> nodes;
    std::vector<uint8_t> labels;
    size_t nodePosition = 0;
    size_t labelPosition = 0;

    // The ids of `name` (wide characters ending with 0): none or one.
    std::vector<uint32_t> lookupId(const std::u32string& name);
    // The name carrying `id`, without a final character 0; empty when none does.
    std::u32string lookupName(uint32_t id);
    // Debug walk over every name.
    void listNames();

private:
    // Depth-first walk of the stream in order; `leaf` gets each leaf's id and name (an empty
    // name for names over kMaxName characters) and answers true to stop. False when the walk
    // stopped on a malformed stream.
    bool walk(const std::function<bool(uint32_t id, const std::u32string& name, bool tooLong)>& leaf);
    bool readLabel(uint32_t offset, uint32_t length, std::u32string& name, size_t& logical);
};

enum class IndexFileRead { Read, Unrecognised };

// Reads the chunks of an index file into `table` ("SIDX" replaces the table; other chunks are
// skipped). Unrecognised leaves the table untouched.
IndexFileRead readIndexFile(const uint8_t* data, size_t size, StringTable& table);

// UTF-8 and UTF-32 both ways; malformed input and characters no UTF-8 can carry become U+FFFD.
std::u32string utf8ToUtf32(const std::string& text);
std::string utf32ToUtf8(const std::u32string& text);

} // namespace Parametrics
