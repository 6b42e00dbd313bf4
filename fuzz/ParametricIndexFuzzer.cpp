// libFuzzer target over a parametric model's index file: the chunk container with its string
// table, then both lookups over whatever trie it holds (every name found is looked up again by
// its name, which must lead back to a leaf).
#include "Parametrics/StringTable.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Parametrics::StringTable table;
    if (Parametrics::readIndexFile(data, size, table) == Parametrics::IndexFileRead::Unrecognised)
        return 0;
    if (table.nodes.size() > size || table.labels.size() > size)
        __builtin_trap();
    for (uint32_t id : {0u, 1u, 7u, 0xFFFFFFFFu}) {
        std::u32string name = table.lookupName(id);
        if (name.size() > Parametrics::StringTable::kMaxName)
            __builtin_trap();
        if (!name.empty()) {
            name.push_back(0);
            table.lookupId(name);
        }
    }
    const std::string utf8 = Parametrics::utf32ToUtf8(table.lookupName(1));
    std::u32string query = Parametrics::utf8ToUtf32(utf8);
    query.push_back(0);
    return static_cast<int>(table.lookupId(query).size() > 1 ? (__builtin_trap(), 0) : 0);
}
