// The resource byte stream: bounded reads, seeks, lines, files and compressed blobs.
#include "Resource/ResourceData.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include "support/CompressedBlobs.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with __SANITIZE_ADDRESS__, Clang answers through
// __has_feature. The Clang check is nested because a preprocessor without __has_feature could not
// parse it beside the defined test.
#define GRIDAL_HAS_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRIDAL_HAS_ALLOCATION_HOOKS 1
#endif
#endif
#ifdef GRIDAL_HAS_ALLOCATION_HOOKS
// The sanitizer runtime's own entry point (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace {

using testsupport::lzmaBlob;
using testsupport::zlibBlob;

// The largest single allocation made while tracking is on (sanitizer builds only).
std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largestAllocation{0};

#ifdef GRIDAL_HAS_ALLOCATION_HOOKS
// Runs inside the allocator, on whichever thread allocates, so it must not allocate itself: it
// touches atomics and nothing else.
void onAllocation(const volatile void*, size_t size)
{
    if (!g_tracking.load(std::memory_order_relaxed))
        return;
    size_t seen = g_largestAllocation.load();
    // Raises the maximum without a lock. When another thread changes it first, the failed exchange
    // reloads seen: with size 100 and seen 40, a rival's 120 lands in seen, 100 > 120 is false and
    // the loop ends.
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
}
void onFree(const volatile void*) {}
#endif

// The stream starts at position 0, as append leaves the position alone. Embedded NUL bytes survive
// because the length is passed.
Resource::ResourceData streamOf(const std::string& text)
{
    Resource::ResourceData data;
    data.append(text.data(), static_cast<uint32_t>(text.size()));
    return data;
}

// Repeats ten characters and shifts them by 0, 1 or 2 per block of a hundred: index 0 gives 't',
// index 100 gives 'u', index 300 gives 't' again. The result compresses well yet is not one
// uniform run.
std::string pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>("tile-data "[i % 10] + (i / 100) % 3));
    return s;
}

// Copies the whole stream whatever the read position, so checks need no rewind.
std::string contents(const Resource::ResourceData& data)
{
    std::string s;
    data.copyTo(s);
    return s;
}

} // namespace

TEST(ResourceData, ReadsOnlyWhatIsThere)
{
    Resource::ResourceData data = streamOf("abcd");
    char buffer[4] = {};
    EXPECT_EQ(1, data.read(buffer, 3));
    EXPECT_EQ(0, std::memcmp(buffer, "abc", 3));
    EXPECT_EQ(0, data.read(buffer, 2)); // only one byte left: nothing copied, position kept
    EXPECT_EQ(3, data.tell());
    EXPECT_EQ(1, data.read(buffer, 1));
    EXPECT_EQ(1, data.read(buffer, 0)); // zero bytes at the end is fine
    EXPECT_EQ(0, data.read(buffer, 1));
    EXPECT_EQ(4, data.tell());

    // Positions outside the stream (and huge counts) fail without touching memory.
    data.seek(-3, 0);
    EXPECT_EQ(0, data.read(buffer, 1));
    data.seek(1, 0);
    // Position 1 plus this count is 0 in 32-bit arithmetic, so a bounds check that added the two
    // would pass; the count has to be compared with what remains.
    EXPECT_EQ(0, data.read(buffer, 0xFFFFFFFFu));
    EXPECT_EQ(0u, Resource::ResourceData().remaining());
}

// seek answers the signed distance moved, not the new position: 4 to 7 gives 3, and 10 back to 8
// gives -2. The checks build on each other, since each move starts where the last one ended.
TEST(ResourceData, SeekAndSize)
{
    Resource::ResourceData data = streamOf("0123456789");
    EXPECT_EQ(4, data.seek(4, 0));
    EXPECT_EQ(0, data.seek(2, 3)); // unknown whence: no move
    EXPECT_EQ(4, data.tell());
    EXPECT_EQ(3, data.seek(3, 1));
    EXPECT_EQ(7, data.tell());
    EXPECT_EQ(10, data.size());
    EXPECT_EQ(7, data.tell());
    EXPECT_EQ(3, data.seek(0, 2)); // 10 - old position
    EXPECT_EQ(-2, data.seek(2, 2)); // whence 2 counts back from the end
    EXPECT_EQ(8, data.tell());
    // Overflowing moves saturate instead of wrapping into the stream.
    data.seek(INT32_MAX, 0);
    // INT32_MAX plus INT32_MAX would wrap to -2, so the sum has to be held at INT32_MAX.
    data.seek(INT32_MAX, 1);
    EXPECT_EQ(INT32_MAX, data.tell());
    char c;
    EXPECT_EQ(0, data.read(&c, 1));
}

// A line ends at '\n', and one '\r' before it is dropped unless it is the whole line. A NUL byte
// ends the reading altogether, so "cd" is not returned, and a final '\n' adds no empty line.
TEST(ResourceData, ReadLine)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {std::string("a\r\nb"), {"a", "b"}},
        {std::string("a\n\nb"), {"a", "", "b"}},
        {std::string("ab\0cd", 5), {"ab"}},
        {std::string("\r\nx"), {"\r", "x"}},
        {std::string("x\n"), {"x"}},
        {std::string(""), {}},
    };
    for (const Case& c : cases) {
        Resource::ResourceData data = streamOf(c.bytes);
        std::vector<std::string> lines;
        std::string line;
        // The limit of ten lines ends the loop even if readLine kept answering true at the end of
        // the stream.
        while (data.readLine(line) && lines.size() < 10)
            lines.push_back(line);
        EXPECT_EQ(c.lines, lines) << "input of " << c.bytes.size() << " bytes";
        EXPECT_TRUE(line.empty());
    }
}

TEST(ResourceData, BufferOperations)
{
    Resource::ResourceData data;
    EXPECT_EQ(nullptr, data.data());
    // The 9 is a marker: copying from an empty stream reports 0 and must leave the target as it
    // was.
    std::vector<uint8_t> out = {9};
    EXPECT_EQ(0, data.copyTo(out));
    EXPECT_EQ(std::vector<uint8_t>{9}, out);

    data.assign({1, 2, 3});
    data.seek(2, 0);
    // Position 2 shows that append writes at the end, not at the read position, and does not move
    // it.
    data.append("\4", 1);
    EXPECT_EQ(2, data.tell());
    EXPECT_EQ(1, data.copyTo(out));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), out);
    // Growing from 4 to 6 bytes fills the two new ones with zeros and rewinds the position from 2
    // to 0.
    data.resize(6);
    EXPECT_EQ(0, data.tell());
    EXPECT_EQ(std::string("\1\2\3\4\0\0", 6), contents(data));
    data.bytes()[5] = 7;
    EXPECT_EQ(7, data.data()[5]);
    data.clear();
    EXPECT_EQ(0, data.size());
}

TEST(ResourceData, FilesRoundTripAndEmptyFileFails)
{
    testsupport::TempDir dir;
    Resource::ResourceData data = streamOf(std::string("x\0y", 3));
    data.seek(2, 0);
    ASSERT_EQ(1, data.saveToFile(dir.file("blob.bin")));
    EXPECT_EQ(std::string("x\0y", 3), testsupport::TempDir::read(dir.file("blob.bin")));

    Resource::ResourceData loaded = streamOf("old");
    // A position other than 0 makes it visible that a failed load, from an empty or a missing
    // file, keeps both the old bytes and the position. The successful load below replaces the
    // bytes and rewinds.
    loaded.seek(1, 0);
    EXPECT_EQ(0, loaded.loadFromFile(dir.write("empty", "")));
    EXPECT_EQ(0, loaded.loadFromFile(dir.file("missing")));
    EXPECT_EQ("old", contents(loaded));
    EXPECT_EQ(1, loaded.tell());
    ASSERT_EQ(1, loaded.loadFromFile(dir.file("blob.bin")));
    EXPECT_EQ(std::string("x\0y", 3), contents(loaded));
    EXPECT_EQ(0, loaded.tell());

    EXPECT_EQ(0, data.saveToFile(dir.file("no/such/folder/file")));
}

TEST(ResourceData, LzmaBlobs)
{
    const std::string plain = pattern(5000);
    const std::string blob = lzmaBlob(plain);
    // The two leading bytes show that decoding starts at the current position and leaves the
    // input's position at 2, so a caller has to seek past the blob itself.
    Resource::ResourceData in = streamOf("xx" + blob);
    in.seek(2, 0);
    Resource::ResourceData out;
    ASSERT_EQ(1, in.decompress(out, static_cast<uint32_t>(blob.size()), static_cast<uint32_t>(plain.size())));
    EXPECT_EQ(plain, contents(out));
    EXPECT_EQ(2, in.tell());
    EXPECT_EQ(0, out.tell());

    // Decompressing a stream into itself works too.
    Resource::ResourceData self = streamOf(blob);
    ASSERT_EQ(1, self.decompress(self, static_cast<uint32_t>(blob.size()), static_cast<uint32_t>(plain.size())));
    EXPECT_EQ(plain, contents(self));

    // A dictionary size of 4 GiB in the properties is not allocated; the data still decodes.
    std::string hugeDictionary = blob;
    // The blob is the four letters "LZMA", a four-byte little-endian property size, one property
    // byte, the four-byte dictionary size at offset 9 and, from offset 13, the compressed stream.
    hugeDictionary.replace(9, 4, "\xFF\xFF\xFF\xFF");
    Resource::ResourceData greedy = streamOf(hugeDictionary);
    ASSERT_EQ(1, greedy.decompress(out, static_cast<uint32_t>(blob.size()), static_cast<uint32_t>(plain.size())));
    EXPECT_EQ(plain, contents(out));

    // The end marker may come before the size the caller expects: the output holds what the
    // stream produced, never zero padding.
    ASSERT_EQ(1, in.decompress(out, static_cast<uint32_t>(blob.size()), static_cast<uint32_t>(plain.size() + 100)));
    EXPECT_EQ(plain, contents(out));

    struct Case {
        const char* name;
        std::string bytes;
        uint32_t inputLength;
        uint32_t outputSize;
    };
    // Byte 7 is the top byte of the little-endian property size, so 0x7F turns 5 into 0x7F000005.
    std::string hugeProperties = blob;
    hugeProperties[7] = '\x7F'; // P far beyond the blob
    std::string badProperties = blob;
    badProperties[4] = 4; // an LZMA1 property block is five bytes
    const Case refused[] = {
        {"cut to 12 bytes", blob.substr(0, 12), 12, static_cast<uint32_t>(plain.size())},
        {"cut in the stream", blob.substr(0, blob.size() / 2), static_cast<uint32_t>(blob.size() / 2),
         static_cast<uint32_t>(plain.size())},
        {"huge property size", hugeProperties, static_cast<uint32_t>(blob.size()), 10},
        {"wrong property size", badProperties, static_cast<uint32_t>(blob.size()), 10},
        {"input longer than the stream", blob, static_cast<uint32_t>(blob.size() + 1), 10},
        {"output above the cap", blob, static_cast<uint32_t>(blob.size()),
         Resource::ResourceData::kMaxDecompressedSize + 1},
    };
    for (const Case& c : refused) {
        Resource::ResourceData source = streamOf(c.bytes);
        Resource::ResourceData target;
        EXPECT_EQ(0, source.decompress(target, c.inputLength, c.outputSize)) << c.name;
    }
}

TEST(ResourceData, FailingBlobsDoNotAllocateTheClaimedSize)
{
#ifndef GRIDAL_HAS_ALLOCATION_HOOKS
    GTEST_SKIP() << "needs the sanitizer allocation hooks";
#else
    // Static, so running the test again in the same process does not install a second pair of
    // hooks.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onAllocation, &onFree) != 0;
    ASSERT_TRUE(installed);
    // A few bytes of LZMA (64 MiB dictionary) or zlib that claim the largest output allowed.
    std::string lzma("LZMA\x05\x00\x00\x00\x5d\x00\x00\x00\x04", 13);
    lzma += std::string("\x00\x41\xfe\xff\xff\xff\xff\xff\xff\xff", 10);
    const std::string zlib = zlibBlob(pattern(100)).substr(0, 20);
    for (const std::string& blob : {lzma, zlib}) {
        Resource::ResourceData in = streamOf(blob);
        Resource::ResourceData out;
        // The maximum is cleared after the streams are built and tracking ends before the
        // expectations, so only allocations made during decompress count.
        g_largestAllocation.store(0);
        g_tracking.store(true);
        const int result =
            in.decompress(out, static_cast<uint32_t>(blob.size()), Resource::ResourceData::kMaxDecompressedSize);
        g_tracking.store(false);
        EXPECT_EQ(0, result);
        // The bound of 4 MiB lies far below the 64 MiB dictionary, so neither that nor the claimed
        // output size may be allocated up front.
        EXPECT_LT(g_largestAllocation.load(), size_t(4) << 20) << blob.substr(0, 4);
    }
#endif
}

TEST(ResourceData, ZlibBlobs)
{
    const std::string plain = pattern(3000);
    const std::string blob = zlibBlob(plain);
    Resource::ResourceData in = streamOf(blob);
    Resource::ResourceData out;
    ASSERT_EQ(1, in.decompress(out, static_cast<uint32_t>(blob.size()), static_cast<uint32_t>(plain.size())));
    EXPECT_EQ(plain, contents(out));

    EXPECT_EQ(0, in.decompress(out, static_cast<uint32_t>(blob.size()), 100)); // output too small
    // A failed decompress empties the target: the 3000 bytes of the earlier success are gone.
    EXPECT_EQ(0, out.size());
    // A stream that ends before the claimed size gives the bytes it made, not zero padding.
    ASSERT_EQ(1, in.decompress(out, static_cast<uint32_t>(blob.size()), static_cast<uint32_t>(plain.size() + 500)));
    EXPECT_EQ(plain, contents(out));
    EXPECT_EQ(0, in.decompress(out, 10, static_cast<uint32_t>(plain.size()))); // cut short
    Resource::ResourceData garbage = streamOf("LZM");
    EXPECT_EQ(0, garbage.decompress(out, 3, 4)); // too short for "LZMA": read as zlib, which refuses it
}

TEST(ResourceData, CheckedReadsNameTheField)
{
    testsupport::StdoutCapture capture;
    Resource::ResourceData data = streamOf("ab");
    uint16_t fileVersion = 0;
    uint32_t fileSize = 0;
    // Takes both bytes of "ab", so the four-byte read that follows has nothing left and fails. The
    // macro puts its second argument into the warning as written, hence "&fileSize" below.
    EXPECT_TRUE(GRIDAL_READ_FIELD(data, &fileVersion));
    EXPECT_FALSE(GRIDAL_READ_FIELD(data, &fileSize));
    Resource::logWriteFailure("&header");
    const auto lines = capture.lines();
    // Two warnings give four lines because a blank line follows the first one; the successful read
    // logs nothing.
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("(GridalSDK) Warning: Failed to read in stream, cannot read &fileSize.", lines[0]);
    EXPECT_EQ("", lines[1]);
    EXPECT_EQ("(GridalSDK) Warning: Failed to write in stream, cannot write &header.", lines[2]);
}
