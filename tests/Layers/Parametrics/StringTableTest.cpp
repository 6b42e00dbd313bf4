// Element names and metadata without GL: varints, the trie's two lookups over well-formed and
// hostile node streams, the index file's chunks, UTF-8 conversion, metadata archives and
// property lists with sizes and offsets that lead outside their data.
#include "Parametrics/MetaArchive.h"
#include "Parametrics/StringTable.h"

#include "support/ParametricMetaWriter.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

using namespace testsupport;
using Parametrics::StringTable;

namespace {

using Bytes = std::vector<uint8_t>;

// Hand-built tables skip readIndexFile. A node in the stream is a label offset, a label length and
// a child count, all varints. Then come the (skip, character) pairs and the children, or, when the
// count is 0, the leaf's id.
StringTable table(const Bytes& nodes, const Bytes& labels = {})
{
    StringTable out;
    out.nodes = nodes;
    out.labels = labels;
    return out;
}

std::u32string query(const std::string& utf8)
{
    // Lookups expect the closing 0 as part of the key, so a query without it would not match what
    // the table's users pass.
    std::u32string name = Parametrics::utf8ToUtf32(utf8);
    name.push_back(0);
    return name;
}

StringTable catAndCafe()
{
    return table(catAndCafeNodes(), catAndCafeLabels());
}

TEST(StringTableTest, VarintsStopAtTheDataAndAfterFiveBytes)
{
    // Seven bits per byte, most significant group first, with the high bit meaning that another
    // byte follows: 0x81 0x00 is (1 << 7) + 0 = 128. Five bytes can fill 32 bits, as 0x8F gives
    // the top four and the other four bytes give 28.
    const struct {
        Bytes bytes;
        bool read;
        uint32_t value;
    } cases[] = {
        {{0x05}, true, 5},
        {{0x81, 0x00}, true, 128},
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0xFFFFFFFFu},
        {{0x81}, false, 0},
        {{}, false, 0},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 0},
    };
    for (const auto& c : cases) {
        // A failed read must leave the position at 0 and give the value 0, so a caller can't
        // advance over a varint that was only partly there.
        size_t position = 0;
        uint32_t value = 0;
        EXPECT_EQ(c.read, Parametrics::readVarint(c.bytes, position, value)) << c.bytes.size();
        EXPECT_EQ(c.value, value);
        EXPECT_EQ(c.read ? c.bytes.size() : 0u, position);
    }
}

TEST(StringTableTest, LookupsBothWays)
{
    // A root with an empty label and one pair (skip 0, character 5), then a leaf with id 7.
    StringTable tiny = table({0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07});
    // This trie has no edge for the closing 0, yet the id is found: a leaf also matches when only
    // the terminator is left of the query.
    EXPECT_EQ(std::vector<uint32_t>{7}, tiny.lookupId(std::u32string{5, 0}));
    EXPECT_EQ(std::u32string{5}, tiny.lookupName(7));
    EXPECT_EQ(std::u32string(), tiny.lookupName(8));

    StringTable names = catAndCafe();
    EXPECT_EQ(std::vector<uint32_t>{3}, names.lookupId(query("cat")));
    EXPECT_EQ(std::vector<uint32_t>{200}, names.lookupId(query("caf\xC3\xA9")));
    EXPECT_TRUE(names.lookupId(query("cab")).empty());
    // Stopping halfway through a label is no match, even though every character given agreed with
    // it.
    EXPECT_TRUE(names.lookupId(query("c")).empty()) << "the query ends inside the label";
    EXPECT_TRUE(names.lookupId(query("")).empty());
    EXPECT_EQ("cat", Parametrics::utf32ToUtf8(names.lookupName(3)));
    EXPECT_EQ("caf\xC3\xA9", Parametrics::utf32ToUtf8(names.lookupName(200)));

    // A final character 0 is part of the key and dropped from the name.
    StringTable terminated = table({0x00, 0x00, 0x01, 0x00, 'a', 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09});
    // Here the 0 has an edge of its own, unlike in the tiny table: 'a' leads to a node whose
    // single child is character 0, and that child is the leaf with id 9.
    EXPECT_EQ(std::vector<uint32_t>{9}, terminated.lookupId(std::u32string{'a', 0}));
    EXPECT_EQ(std::u32string{'a'}, terminated.lookupName(9));

    testing::internal::CaptureStdout();
    names.listNames();
    // One fixed line for each of the two names in the table, in place of the names themselves.
    EXPECT_EQ("Debug option: Only works in native\nDebug option: Only works in native\n",
              testing::internal::GetCapturedStdout());
}

TEST(StringTableTest, HostileStreamsFindNothing)
{
    // Each is read under the sanitizers: nothing may be read outside the vectors.
    const struct {
        const char* what;
        Bytes nodes;
        Bytes labels;
        // Whether lookupName(7) still gives "a". The two directions can differ, because only the
        // lookup by name depends on the skips.
        bool named;
    } cases[] = {
        {"label past the pool", {0x0A, 0x01, 0x00, 0x07}, {'a'}, false},
        {"label longer than the pool", {0x00, 0x05, 0x00, 0x07}, {'a'}, false},
        // The name walk reads the children in stream order and never follows a skip.
        {"skip past the stream", {0x00, 0x00, 0x01, 0x64, 'a', 0x00, 0x00, 0x00, 0x07}, {}, true},
        {"more children than bytes", {0x00, 0x00, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 'a'}, {}, false},
        {"endless varint", {0x00, 0x00, 0x01, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, {}, false},
        {"leaf without its id", {0x00, 0x00, 0x00}, {}, false},
        {"empty stream", {}, {}, false},
    };
    for (const auto& c : cases) {
        StringTable hostile = table(c.nodes, c.labels);
        // The same query and id serve every row, so each stream is built around the character 'a'
        // or the id 7 and fails only through its one defect.
        EXPECT_TRUE(hostile.lookupId(std::u32string{'a', 0}).empty()) << c.what;
        EXPECT_EQ(c.named ? std::u32string{'a'} : std::u32string(), hostile.lookupName(7)) << c.what;
    }

    // A 100,000-deep chain of 'A' edges: walked without recursion; the name is too long for an
    // answer, the id is still found by its name.
    Bytes deep;
    // Each round adds a node with no label and one child, skip 0, character 'A'. The next round's
    // node is that child, so depth grows by one for every five bytes.
    for (int i = 0; i < 100000; ++i)
        deep.insert(deep.end(), {0x00, 0x00, 0x01, 0x00, 'A'});
    deep.insert(deep.end(), {0x00, 0x00, 0x00, 0x07});
    StringTable chain = table(deep);
    EXPECT_TRUE(chain.lookupName(7).empty());
    // The limit on names applies to answers only. A query of 100,000 characters is longer than
    // kMaxName and must still be followed to its leaf.
    std::u32string name(100000, U'A');
    name.push_back(0);
    EXPECT_EQ(std::vector<uint32_t>{7}, chain.lookupId(name));

    // Exactly the longest answer still fits.
    Bytes fits;
    for (size_t i = 0; i < StringTable::kMaxName; ++i)
        fits.insert(fits.end(), {0x00, 0x00, 0x01, 0x00, 'B'});
    fits.insert(fits.end(), {0x00, 0x00, 0x00, 0x07});
    EXPECT_EQ(std::u32string(StringTable::kMaxName, U'B'), table(fits).lookupName(7));
}

TEST(StringTableTest, IndexFileChunks)
{
    StringTable names = catAndCafe();
    // A full copy, since the reads below go into the same object and must be shown to leave it
    // alone.
    const StringTable before = names;

    ParametricBytes reserved;
    reserved.u32(0x92817364u).u32(0).tag("FHDR").u32(8).u32(1).u32(1).u32(0xFFFFFFFFu);
    EXPECT_EQ(Parametrics::IndexFileRead::Unrecognised,
              Parametrics::readIndexFile(reserved.bytes.data(), reserved.bytes.size(), names));
    EXPECT_EQ(before.nodes, names.nodes);
    // No data at all counts as unrecognised, not as an empty index.
    EXPECT_EQ(Parametrics::IndexFileRead::Unrecognised, Parametrics::readIndexFile(nullptr, 0, names));

    // 0xFFFFFFFF in the place of a tag ends the chunks. A valid file without a table reads
    // successfully and keeps the table already loaded.
    ParametricBytes headerOnly = parametricContainer();
    headerOnly.u32(0xFFFFFFFFu);
    EXPECT_EQ(Parametrics::IndexFileRead::Read,
              Parametrics::readIndexFile(headerOnly.bytes.data(), headerOnly.bytes.size(), names));
    EXPECT_EQ(before.nodes, names.nodes);
    EXPECT_EQ(before.labels, names.labels);

    // A table, another chunk right after its pool (its own declared size is not used), then a
    // second table replacing the first.
    ParametricBytes two = parametricContainer();
    // After the tag come the declared size, the node byte count and the label byte count, here
    // 999, 4 and 2. Moving on by 999 instead of 4 + 2 would run past the second table, and the
    // lookup of id 7 below would fail.
    two.tag("SIDX").u32(999).u32(4).u32(2).append({0x00, 0x00, 0x00, 0x03}).append({'x', 'y'});
    two.chunk("XTRA", {1, 2, 3});
    two.tag("SIDX").u32(0).u32(9).u32(0).append({0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x07});
    two.u32(0xFFFFFFFFu);
    EXPECT_EQ(Parametrics::IndexFileRead::Read, Parametrics::readIndexFile(two.bytes.data(), two.bytes.size(), names));
    EXPECT_EQ(std::vector<uint32_t>{7}, names.lookupId(std::u32string{5, 0}));
    // The second table has no labels, so the "xy" of the first must be gone: a table replaces both
    // vectors, never just one.
    EXPECT_TRUE(names.labels.empty());

    // Declared sizes far past the data take only the bytes present.
    ParametricBytes huge = parametricContainer();
    huge.tag("SIDX").u32(0).u32(0xFFFFFFFFu).u32(0xFFFFFFFFu).append({0x00, 0x00, 0x00, 0x05, 'q'});
    EXPECT_EQ(Parametrics::IndexFileRead::Read, Parametrics::readIndexFile(huge.bytes.data(), huge.bytes.size(), names));
    // The node count takes all five bytes left, 'q' included, which leaves nothing for the labels.
    EXPECT_EQ(5u, names.nodes.size());
    EXPECT_TRUE(names.labels.empty());
}

TEST(StringTableTest, Utf8RoundTrips)
{
    // The samples cover sequences of one, two, three and four bytes, and the empty string.
    for (const std::string text : {"plain", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x9A\xA2", ""})
        EXPECT_EQ(text, Parametrics::utf32ToUtf8(Parametrics::utf8ToUtf32(text))) << text;
    EXPECT_EQ(std::u32string(U"\u00e9"), Parametrics::utf8ToUtf32("\xC3\xA9"));
    // The literal is split because a hex escape would otherwise take the 'a' as another digit. The
    // stray 0xFF and the lead byte cut off at the end each become one U+FFFD, and the letter
    // between them survives.
    EXPECT_EQ(std::u32string(U"\ufffda\ufffd"), Parametrics::utf8ToUtf32("\xFF" "a\xC3"));
    EXPECT_EQ(std::u32string(U"\ufffd\ufffd"), Parametrics::utf8ToUtf32("\xC0\xAF")) << "overlong";
    // 0x110000 is one past the last code point, so it has no UTF-8 form and is written as U+FFFD.
    EXPECT_EQ("\xEF\xBF\xBD", Parametrics::utf32ToUtf8(std::u32string(1, char32_t(0x110000))));
}

TEST(StringTableTest, MetaArchives)
{
    using Entries = std::vector<Parametrics::MetaEntry>;
    Bytes good = metaArchive(1, 2, {archiveEntry("a.meta", {1, 2}), archiveEntry("b", {3})});
    Entries entries = Parametrics::readMetaArchive(good.data(), good.size());
    // Asserted, because the lines below index both entries.
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("a.meta", entries[0].name);
    EXPECT_EQ((Bytes{1, 2}), entries[0].data);
    EXPECT_EQ("b", entries[1].name);

    // Entries past the data are missing; a count far beyond them reserves nothing.
    const struct {
        const char* what;
        Bytes bytes;
        // How many entries come before the damage. Reading keeps the complete ones and drops the
        // rest instead of refusing the archive. The name "b" is built with an explicit length of 2
        // so that its closing 0 is kept, which leaves the declared size of 50 as that entry's only
        // defect.
        size_t entries;
    } cases[] = {
        {"count 0xFFFFFFFF", metaArchive(1, 0xFFFFFFFFu, {archiveEntry("a.meta", {1, 2})}), 1},
        {"data past the end", metaArchive(1, 2, {archiveEntry("a.meta", {1, 2}), {50, std::string("b\0", 2), {3}}}), 1},
        {"name without its 0", metaArchive(1, 1, {{0, "abc", {}}}), 0},
        {"no count", Bytes{0x88, 0x44, 0x22, 0x11, 1, 0, 0, 0}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.entries, Parametrics::readMetaArchive(c.bytes.data(), c.bytes.size()).size()) << c.what;

    // Capture starts only here, so the message compared is the one for version 2 alone.
    testing::internal::CaptureStderr();
    Bytes second = metaArchive(2, 1, {archiveEntry("a.meta", {1, 2})});
    EXPECT_TRUE(Parametrics::readMetaArchive(second.data(), second.size()).empty());
    EXPECT_EQ("Unknown archive version (0x11224488 - 2).\n", testing::internal::GetCapturedStderr());
}

TEST(StringTableTest, PropertyLists)
{
    MetaProperties properties;
    // The pair with an empty name must come back like the others, in its place.
    const MetaProperties written = {{"Name", "Wall"}, {"", "x"}, {"Height", "3 m"}};
    Bytes list = propertyList(written);
    ASSERT_TRUE(Parametrics::readPropertyList(list.data(), list.size(), properties));
    EXPECT_EQ(written, properties);

    const struct {
        const char* what;
        // The tag, size and count take 12 bytes, so list.size() - 12 counted from behind them is
        // one past the last byte, the nearest offset that must be refused. Dropping the final byte
        // removes the 0 that closes the last text.
        Bytes bytes;
    } refused[] = {
        {"name offset past the data", propertyList(written, 5000)},
        {"name offset at the last byte's end", propertyList(written, list.size() - 12)},
        {"count past the table", propertyList(written, -1, 0xFFFFFFFFu)},
        {"text without its 0", Bytes(list.begin(), list.end() - 1)},
        {"no count", Bytes{'o', 'r', 'P', 'R', 4, 0, 0, 0}},
    };
    // A single bad offset or text refuses the whole list, unlike an archive, which keeps the
    // entries before the damage.
    for (const auto& c : refused)
        EXPECT_FALSE(Parametrics::readPropertyList(c.bytes.data(), c.bytes.size(), properties)) << c.what;
}

} // namespace
