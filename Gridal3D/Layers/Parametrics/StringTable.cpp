/*
 * Looks up element names and ids in a trie that stays in its serialised form, and converts names
 * between UTF-8 and UTF-32. Reading an index file fills two byte pools, one for nodes and one for
 * label characters, and both are decoded varint by varint on each lookup. Finding an id follows
 * one path by jumping over siblings, while finding a name walks the leaves in stream order until
 * the id turns up. Both directions move the read positions stored in the table, so lookups on one
 * table must not overlap.
 */
#include "Parametrics/StringTable.h"

#include "Parametrics/ChunkReader.h"

#include <algorithm>
#include <cstdio>

namespace Parametrics {

bool readVarint(const std::vector<uint8_t>& bytes, size_t& position, uint32_t& out)
{
    // Five groups carry 35 bits, so the sum is kept in 64 bits and cut to 32 at the end. The bytes
    // 0x81 0x00 give 1 shifted by 7, which is 128.
    uint64_t value = 0;
    size_t at = position;
    for (int count = 0; count < 5; ++count) {
        if (at >= bytes.size())
            return false;
        const uint8_t byte = bytes[at++];
        value = value << 7 | (byte & 0x7Fu);
        if (!(byte & 0x80u)) {
            out = static_cast<uint32_t>(value);
            position = at;
            return true;
        }
    }
    return false; // a sixth byte would follow: no 32-bit number is that long
}

namespace {

// One child in an inner node's table: the character that selects it, and the distance in bytes
// from the end of the table to the child's node.
struct Pair {
    uint32_t skip = 0;
    uint32_t character = 0;
};

bool readPair(const std::vector<uint8_t>& nodes, size_t& position, Pair& pair)
{
    return readVarint(nodes, position, pair.skip) && readVarint(nodes, position, pair.character);
}

// An inner node on the walk's stack: where its next pair is, how many children are left, and
// the name's length after its label.
struct Frame {
    size_t nextPair;
    uint32_t remaining;
    // Counted in full characters, including those beyond the stored limit.
    size_t base;
};

// The stored name is always the first kMaxName characters at most, while the logical length counts
// all of them. Cutting back to 5000 therefore keeps 4096 characters stored, and the name is still
// known to be too long.
void cutName(std::u32string& name, size_t& logical, size_t length)
{
    logical = length;
    name.resize(std::min(length, StringTable::kMaxName));
}

void appendChar(std::u32string& name, size_t& logical, char32_t character)
{
    if (name.size() < StringTable::kMaxName)
        name.push_back(character);
    ++logical;
}

} // namespace

bool StringTable::readLabel(uint32_t offset, uint32_t length, std::u32string& name, size_t& logical)
{
    // The offset needs no check of its own: one beyond the pool makes the first varint read fail,
    // and a label of length zero reads nothing.
    labelPosition = offset;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t character = 0;
        if (!readVarint(labels, labelPosition, character))
            return false;
        appendChar(name, logical, character);
    }
    return true;
}

// A node is its label's offset and length, then a child count, then either an id (count zero) or a
// table of pairs followed by the children. Since the children follow in stream order, the walk
// ignores the skips. Each round consumes bytes of the node pool, so even a malformed stream comes
// to an end, and the explicit stack avoids deep recursion.
bool StringTable::walk(const std::function<bool(uint32_t, const std::u32string&, bool)>& leaf)
{
    std::u32string name;
    size_t logical = 0;
    std::vector<Frame> stack;
    nodePosition = 0;
    for (;;) {
        uint32_t offset = 0;
        uint32_t length = 0;
        uint32_t children = 0;
        if (!readVarint(nodes, nodePosition, offset) || !readVarint(nodes, nodePosition, length) ||
            !readLabel(offset, length, name, logical) || !readVarint(nodes, nodePosition, children))
            return false;
        if (children == 0) {
            uint32_t id = 0;
            if (!readVarint(nodes, nodePosition, id))
                return false;
            // A name over the limit arrives cut to its first kMaxName characters, with the flag
            // telling the callback not to use it.
            if (leaf(id, name, logical > kMaxName))
                return true;
        } else {
            // Every pair takes at least two bytes.
            if (children > (nodes.size() - nodePosition) / 2)
                return false;
            // The whole table is read here to bring the position to the first child. The start is
            // remembered, so that each pair can be read again when its child's turn comes.
            const size_t table = nodePosition;
            Pair pair;
            for (uint32_t i = 0; i < children; ++i) {
                if (!readPair(nodes, nodePosition, pair))
                    return false;
            }
            stack.push_back(Frame{table, children, logical});
        }
        // The next child in stream order: of this node, or of the nearest ancestor with one left.
        while (!stack.empty() && stack.back().remaining == 0)
            stack.pop_back();
        if (stack.empty())
            return true;
        Frame& frame = stack.back();
        Pair pair;
        readPair(nodes, frame.nextPair, pair); // read once already
        --frame.remaining;
        // Drops what the previous child added before the next branching character goes on. After a
        // node whose name so far is "ab", the children c and d start from "abc" and "abd".
        cutName(name, logical, frame.base);
        appendChar(name, logical, pair.character);
    }
}

// Follows the single path that matches the name and returns an empty list on the first mismatch or
// unreadable value. A leaf is accepted once its own label matches, so stored names need their
// final 0 to tell "ab" from "abc".
std::vector<uint32_t> StringTable::lookupId(const std::u32string& name)
{
    std::vector<uint32_t> result;
    nodePosition = 0;
    size_t query = 0;
    for (;;) {
        uint32_t offset = 0;
        uint32_t length = 0;
        if (!readVarint(nodes, nodePosition, offset) || !readVarint(nodes, nodePosition, length))
            return result;
        labelPosition = offset;
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t character = 0;
            if (!readVarint(labels, labelPosition, character) || query + i >= name.size() ||
                name[query + i] != character)
                return result;
        }
        uint32_t children = 0;
        if (!readVarint(nodes, nodePosition, children))
            return result;
        if (children == 0) {
            uint32_t id = 0;
            if (readVarint(nodes, nodePosition, id))
                result.push_back(id);
            return result;
        }
        // The character after the label selects the child; with the query at 2 and a label of 3
        // characters, that is the one at index 5.
        const size_t next = query + length;
        bool found = false;
        Pair chosen;
        // The loop reads on after a match, because the skips count from the end of the table. The
        // first matching pair wins.
        for (uint32_t i = 0; i < children; ++i) {
            Pair pair;
            if (!readPair(nodes, nodePosition, pair))
                return result;
            if (!found && next < name.size() && name[next] == pair.character) {
                chosen = pair;
                found = true;
            }
        }
        if (!found)
            return result;
        // The branching character is stored in the pair and not in the child's label, so it is
        // passed over here.
        query = next + 1;
        // Past the pair table, so every step moves forward.
        if (chosen.skip >= nodes.size() - nodePosition)
            return result;
        // With the table ending at byte 20, a skip of 7 leads to the node at byte 27, and a skip
        // of 0 to the first child.
        nodePosition += chosen.skip;
    }
}

// There is no index by id, so the cost grows with the number of names before the match. The walk
// stops at the first leaf with the id, even when its name is too long and the answer stays empty.
std::u32string StringTable::lookupName(uint32_t id)
{
    std::u32string found;
    walk([&](uint32_t leafId, const std::u32string& name, bool tooLong) {
        if (leafId != id)
            return false;
        if (!tooLong) {
            found = name;
            if (!found.empty() && found.back() == 0)
                found.pop_back();
        }
        return true;
    });
    return found;
}

void StringTable::listNames()
{
    // Prints the same fixed line for each leaf it reaches, not the name; returning false keeps the
    // walk going.
    walk([](uint32_t, const std::u32string&, bool) {
        std::fputs("Debug option: Only works in native\n", stdout);
        return false;
    });
    std::fflush(stdout);
}

// A file that opens but has no string table chunk still counts as read and leaves the table as it
// was.
IndexFileRead readIndexFile(const uint8_t* data, size_t size, StringTable& table)
{
    ChunkReader reader;
    if (!reader.open(data, size))
        return IndexFileRead::Unrecognised;
    uint32_t tag = 0;
    uint32_t chunkSize = 0;
    while (reader.nextChunk(tag, chunkSize)) {
        if (tag != kStringTableTag) {
            reader.closeChunk();
            continue;
        }
        const uint32_t nodesSize = reader.readWord();
        const uint32_t labelsSize = reader.readWord();
        // The declared sizes only bound what is read: never more than the data holds.
        table.nodes.assign(std::min<size_t>(nodesSize, reader.remaining()), 0);
        reader.read(table.nodes.data(), 1, table.nodes.size());
        // The limit is taken again after the nodes were read, as they have used up part of the
        // data; the two pools must be read in this order.
        table.labels.assign(std::min<size_t>(labelsSize, reader.remaining()), 0);
        reader.read(table.labels.data(), 1, table.labels.size());
        // Positions from the old table mean nothing in the new bytes.
        table.nodePosition = 0;
        table.labelPosition = 0;
        // The next chunk follows the label pool directly.
    }
    return IndexFileRead::Read;
}

std::u32string utf8ToUtf32(const std::string& text)
{
    std::u32string out;
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot
        // start a character.
        int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        char32_t value = extra == 0 ? lead : extra == 1 ? lead & 0x1Fu : extra == 2 ? lead & 0x0Fu : lead & 0x07u;
        bool good = extra >= 0 && i + static_cast<size_t>(extra) < size;
        for (int k = 1; good && k <= extra; ++k) {
            const uint8_t next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
            good = (next & 0xC0) == 0x80;
            value = value << 6 | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        static const char32_t least[4] = {0, 0x80, 0x800, 0x10000};
        // The bytes C0 80 decode to 0, which is below the 0x80 that a two-byte form must reach, so
        // they are rejected. The table is indexed only while good holds, when the count is 0 to 3.
        if (good && (value < least[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)))
            good = false;
        if (!good) {
            out.push_back(0xFFFD);
            // Only one byte is passed over, so a valid character after a broken sequence is kept:
            // E2 82 41 gives two replacement characters and then "A".
            ++i;
            continue;
        }
        out.push_back(value);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string utf32ToUtf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text) {
        // Replaced before the length is chosen, so the replacement character is written in its own
        // three bytes.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Six bits go into each continuation byte and the rest into the lead: U+20AC becomes
            // E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace Parametrics
