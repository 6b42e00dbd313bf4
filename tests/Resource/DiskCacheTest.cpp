// One cache folder: keys and file names, the index across reopening, cleaning,
// truncated and corrupt indexes, trimming and data versions.
#include "Foundation/FileSystem.h"
#include "Resource/DiskCache.h"
#include "Resource/ResourceData.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <algorithm>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

using Foundation::FileSystem;
using Resource::CacheParameters;
using Resource::DiskCache;
using Resource::QueryOptions;
using Resource::ResourceData;

namespace {

// Leaves cacheKey and permanentCacheId at their defaults, so the cache derives the key from the
// URL. Tests that need a key of their own set it on the returned options.
QueryOptions request(const std::string& url, int32_t dataVersion = 0, const std::string& user = "")
{
    QueryOptions options;
    options.url = url;
    options.dataVersion = dataVersion;
    options.user = user;
    return options;
}

ResourceData bytes(const std::string& text)
{
    ResourceData data;
    data.append(text.data(), static_cast<uint32_t>(text.size()));
    return data;
}

std::string text(ResourceData& data)
{
    std::string out;
    data.copyTo(out);
    return out;
}

// GoogleTest builds a new fixture object for each test, so no index or stored file carries over
// from one test to the next. Within a test, closing a cache and opening another on the same
// parameters() stands for a restart of the host.
class DiskCacheTest : public ::testing::Test {
protected:
    CacheParameters parameters(uint32_t flags = CacheParameters::FlagUsable)
    {
        CacheParameters p;
        p.folder = dir.path() + "/cache/";
        p.flags = flags;
        // An hour between saves keeps the periodic saver out of the way. What a test finds in the
        // index file then comes from opening, closing or an explicit writeIndex, not from timing.
        p.saveIntervalMs = 3600000;
        return p;
    }
    // The true makes the constructor read the index and prepare the folder. Tests that pass false
    // build the DiskCache directly and create the folder first.
    std::unique_ptr<DiskCache> open(const CacheParameters& p) { return std::make_unique<DiskCache>(p, true); }

    // Stores the URL's own text as its bytes.
    static void put(DiskCache& cache, const std::string& url, const std::string& content, int32_t version = 0)
    {
        ResourceData data = bytes(content);
        // The key text comes from the URL here, as it does in get, so a put and a get of the same
        // URL meet at the same entry.
        cache.push(DiskCache::keyText(url), request(url, version), data);
    }
    static std::string get(DiskCache& cache, const std::string& url, int32_t version = 0)
    {
        ResourceData out;
        // A refused read becomes a marker string, so tests can compare hits and misses in one
        // expression and still tell a miss from an entry with empty content.
        if (!cache.read(DiskCache::keyText(url), request(url, version), out))
            return "<miss>";
        return text(out);
    }

    // Belongs to the fixture, so it outlives the caches that are locals of a test; their
    // destructors still write the index into this directory.
    testsupport::TempDir dir;
};

// On Linux ru_maxrss is in kilobytes and is a high-water mark that does not fall when memory is
// freed. The difference between two calls therefore shows a large allocation even if it was
// released in between.
long peakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The bytes a file opened before a later store still reads.
std::string readOpen(int descriptor)
{
    std::string out;
    char buffer[256];
    ::lseek(descriptor, 0, SEEK_SET);
    // Ends on 0, the end of the file, and also on a negative result, so a failed read gives a
    // short string that the comparison in the test then rejects.
    for (ssize_t n; (n = ::read(descriptor, buffer, sizeof(buffer))) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    return out;
}

// Computes the expected checksum with zlib directly instead of through DiskCache. The result stays
// unsigned so that a salt can be added with wrapping before the cast to the signed key type.
uint32_t crcOf(const std::string& text)
{
    return static_cast<uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

} // namespace

// The first label is dropped only when a dot comes before the path and a path follows the host;
// otherwise the URL stays whole, scheme included. Hosts that differ only in that label, such as
// a.tile and b.tile, thus share one entry.
TEST(DiskCacheKeys, KeyTextDropsSchemeAndFirstHostLabel)
{
    struct Case {
        const char* url;
        const char* keyText;
    } cases[] = {
        {"http://a.tile.example.com/1/2/3.png", "tile.example.com/1/2/3.png"},
        {"https://b.tile.example.com/1/2/3.png", "tile.example.com/1/2/3.png"},
        // The first '.' lies in the path: the URL is used whole.
        {"http://localhost:8080/tiles/1.png", "http://localhost:8080/tiles/1.png"},
        {"http://localhost/x", "http://localhost/x"},
        // No path after the host, or no dot at all.
        {"http://a.example.com", "http://a.example.com"},
        {"no-dots-or-slashes", "no-dots-or-slashes"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.keyText, DiskCache::keyText(c.url)) << c.url;
}

TEST(DiskCacheKeys, KeyIsCrc32PlusSaltWrapping)
{
    const std::string keyText = "tile.example.com/1/2/3.png";
    EXPECT_EQ(static_cast<int32_t>(crcOf(keyText)), DiskCache::computeKey(keyText, 0));
    // The salt is added modulo 2^32 and the sum is read as a signed number, so keys may be
    // negative: 0xCBF43926 becomes -873187034. The CRC of empty text is 0, which leaves the bare
    // salt as the key, -1 in the last case with one.
    EXPECT_EQ(static_cast<int32_t>(crcOf(keyText) + 5u), DiskCache::computeKey(keyText, 5));
    EXPECT_EQ(0, DiskCache::computeKey("", 0));
    EXPECT_EQ(-1, DiskCache::computeKey("", -1));
    // The standard check value of CRC-32.
    EXPECT_EQ(static_cast<int32_t>(0xCBF43926u), DiskCache::computeKey("123456789", 0));
}

TEST(DiskCacheKeys, FileNamesAndPermanentPaths)
{
    // The folder is the low five bits of the key in hex, the file the whole key in eight hex
    // digits. 31 goes to bucket 1F; -32 is FFFFFFE0, whose low five bits are 0, so it goes to
    // bucket 00.
    EXPECT_EQ("1F/0000001F", DiskCache::fileName(31));
    EXPECT_EQ("00/FFFFFFE0", DiskCache::fileName(-32));
    EXPECT_EQ("00/00000000", DiskCache::fileName(0));

    QueryOptions own = request("http://a.example.com/x");
    own.permanentCacheId = 7;
    own.cacheKey = 31;
    std::string path;
    // With a cacheKey of its own the request is placed by that key, 31, and the salt 123 has no
    // effect. Without one, as in the next case, the key is computed from the key text and the
    // salt.
    DiskCache::cacheFilePath(own, 123, path);
    EXPECT_EQ("7/1F/0000001F", path);

    QueryOptions computed = request("http://a.example.com/x");
    computed.permanentCacheId = 2;
    DiskCache::cacheFilePath(computed, 3, path);
    EXPECT_EQ("2/" + DiskCache::fileName(DiskCache::computeKey("example.com/x", 3)), path);
}

TEST_F(DiskCacheTest, StoresReadsAndKeepsTheIndexAcrossReopening)
{
    CacheParameters p = parameters();
    {
        auto cache = open(p);
        // The cache made its folder and the 32 buckets.
        EXPECT_TRUE(FileSystem::isDirectory(p.folder + "00"));
        EXPECT_TRUE(FileSystem::isDirectory(p.folder + "1F"));
        put(*cache, "http://a.example.com/1.png", "one");
        put(*cache, "http://a.example.com/2.png", "two", 4);
        // Another first host label shares the entry.
        EXPECT_EQ("one", get(*cache, "https://b.example.com/1.png"));
        const int32_t key = DiskCache::computeKey("example.com/1.png", 0);
        EXPECT_EQ("one", testsupport::TempDir::read(p.folder + DiskCache::fileName(key)));
        // Three bytes each for "one" and "two"; the read through the other host label added
        // nothing.
        EXPECT_EQ(6, cache->totalBytes());
    }
    // The first cache was closed at the end of its block, which wrote the index this one reads.
    // Counts, sizes and the data version 4 of the second entry all have to come back from that
    // file.
    auto reopened = open(p);
    EXPECT_EQ(2, reopened->fileCount());
    EXPECT_EQ(6, reopened->totalBytes());
    EXPECT_EQ("one", get(*reopened, "http://a.example.com/1.png"));
    EXPECT_EQ("two", get(*reopened, "http://a.example.com/2.png", 4));
}

TEST_F(DiskCacheTest, StoringTheSameUrlAgainReplacesOnlyAStaleEntry)
{
    auto cache = open(parameters());
    put(*cache, "http://a.example.com/1.png", "old");
    // Same key and same data version: the store leaves the existing bytes alone. Only the later
    // store with version 2 replaces them, and the total then counts the 5 new bytes in place of
    // the 3 old ones, not both.
    put(*cache, "http://a.example.com/1.png", "same version is kept");
    EXPECT_EQ("old", get(*cache, "http://a.example.com/1.png"));
    put(*cache, "http://a.example.com/1.png", "newer", 2);
    EXPECT_EQ("newer", get(*cache, "http://a.example.com/1.png", 2));
    EXPECT_EQ(1, cache->fileCount());
    EXPECT_EQ(5, cache->totalBytes());
}

TEST_F(DiskCacheTest, MismatchesMissAndEraseInTheMainCache)
{
    auto cache = open(parameters());
    put(*cache, "http://a.example.com/v.png", "v1", 1);
    // A read with another data version does more than miss: it erases the entry. Asking again with
    // the version that was stored therefore finds nothing either.
    EXPECT_EQ("<miss>", get(*cache, "http://a.example.com/v.png", 2));
    EXPECT_EQ(0, cache->fileCount());
    EXPECT_FALSE(cache->contains("example.com/v.png", request("http://a.example.com/v.png", 1)));

    // Another user's entry is not served either.
    ResourceData data = bytes("private");
    // Pushed directly because put has no user argument. The key text does not contain the user, so
    // alice and bob reach the same entry and the stored user has to be compared; the mismatch
    // erases the entry, as with the version.
    cache->push("example.com/u.png", request("http://a.example.com/u.png", 0, "alice"), data);
    ResourceData out;
    EXPECT_FALSE(cache->read("example.com/u.png", request("http://a.example.com/u.png", 0, "bob"), out));
    EXPECT_EQ(0, cache->fileCount());
}

TEST_F(DiskCacheTest, DataVersionMismatchHitsInAPermanentCache)
{
    auto cache = open(parameters(CacheParameters::FlagUsable | CacheParameters::FlagPermanent));
    put(*cache, "http://a.example.com/v.png", "kept", 1);
    // Stored with version 1 and asked for with version 2. The main cache would erase this entry; a
    // permanent one serves what it has.
    EXPECT_EQ("kept", get(*cache, "http://a.example.com/v.png", 2));
}

TEST_F(DiskCacheTest, AMissingFileIsErasedOnRead)
{
    CacheParameters p = parameters();
    auto cache = open(p);
    put(*cache, "http://a.example.com/gone.png", "x");
    // Deletes the file but not its record. The read has to notice the gap and take the entry out
    // of both the count and the byte total, or the total would go on counting bytes that are not
    // on disk.
    FileSystem::removeFile(p.folder + DiskCache::fileName(DiskCache::computeKey("example.com/gone.png", 0)));
    EXPECT_EQ("<miss>", get(*cache, "http://a.example.com/gone.png"));
    EXPECT_EQ(0, cache->fileCount());
    EXPECT_EQ(0, cache->totalBytes());
}

// Both ways of starting over must empty the cache without wiping the folder: the stored tile goes,
// while a foreign file and a foreign subfolder beside the buckets stay.
TEST_F(DiskCacheTest, VersionChangeAndForceCleanRemoveOnlyWhatTheCacheOwns)
{
    struct Case {
        const char* name;
        uint32_t version;
        uint32_t flags;
    } cases[] = {
        {"version change", 2, CacheParameters::FlagUsable},
        {"force clean", 1, CacheParameters::FlagUsable | CacheParameters::FlagForceClean},
    };
    for (const Case& c : cases) {
        CacheParameters p = parameters();
        {
            auto cache = open(p);
            put(*cache, "http://a.example.com/1.png", "one");
        }
        dir.write("cache/unrelated.txt", "not ours");
        FileSystem::createDirectory(p.folder + "photos");
        p.version = c.version;
        p.flags = c.flags;
        auto cache = open(p);
        EXPECT_EQ(0, cache->fileCount()) << c.name;
        EXPECT_EQ("<miss>", get(*cache, "http://a.example.com/1.png")) << c.name;
        EXPECT_FALSE(FileSystem::exists(p.folder + DiskCache::fileName(DiskCache::computeKey("example.com/1.png", 0))))
            << c.name;
        EXPECT_EQ("not ours", testsupport::TempDir::read(p.folder + "unrelated.txt")) << c.name;
        EXPECT_TRUE(FileSystem::isDirectory(p.folder + "photos")) << c.name;
        // The fresh index is written at once and the cache works.
        EXPECT_EQ(20u, testsupport::TempDir::read(p.folder + ".cache").size()) << c.name;
        put(*cache, "http://a.example.com/2.png", "two");
        EXPECT_EQ("two", get(*cache, "http://a.example.com/2.png")) << c.name;
        // Closing writes the index, so it has to happen before the folder is removed; the next
        // case then starts from an empty place.
        cache.reset();
        FileSystem::removeDirectory(p.folder);
    }
}

TEST_F(DiskCacheTest, TruncatedIndexKeepsWhatWasReadAndTheCacheKeepsWorking)
{
    CacheParameters p = parameters();
    {
        auto cache = open(p);
        put(*cache, "http://a.example.com/1.png", "one");
        put(*cache, "http://a.example.com/2.png", "two");
    }
    std::string index = testsupport::TempDir::read(p.folder + ".cache");
    // Cut into the second record's name.
    const size_t firstRecord = 4 + 4 + 17 + 4 + 0 + 8;
    // Keeps the 20-byte header, the whole first record of 37 bytes, and the key, name length and
    // first 3 name bytes of the second: 68 bytes. The header still promises two records, so the
    // reader runs out of data inside a name.
    index.resize(20 + firstRecord + 4 + 4 + 3);
    dir.write("cache/.cache", index);
    // The bucket folders are gone too: start-up must make them again.
    for (int i = 0; i < 32; ++i)
        FileSystem::removeDirectory(p.folder + DiskCache::fileName(i).substr(0, 2));

    // Has to exist before the cache is opened, because the warning is printed while the
    // constructor reads the index.
    testsupport::StdoutCapture capture;
    auto cache = open(p);
    EXPECT_TRUE(capture.contains("(GridalSDK) Warning: Failed to read in stream, cannot read &fileName[0]."));
    EXPECT_EQ(1, cache->fileCount());
    EXPECT_TRUE(FileSystem::isDirectory(p.folder + "1F"));
    put(*cache, "http://a.example.com/3.png", "three");
    EXPECT_EQ("three", get(*cache, "http://a.example.com/3.png"));
    // The kept entry's file was removed with its bucket: a miss, not a crash.
    EXPECT_EQ("<miss>", get(*cache, "http://a.example.com/1.png"));
    cache.reset();
    // The index was marked to be written again whole.
    auto reopened = open(p);
    // Only 3.png is left: the record of 1.png was erased by the miss above, and 2.png was lost
    // with the cut.
    EXPECT_EQ(1, reopened->fileCount());
    EXPECT_EQ("three", get(*reopened, "http://a.example.com/3.png"));
}

TEST_F(DiskCacheTest, HugeLengthsInTheIndexAreRefusedBeforeAllocating)
{
    CacheParameters p = parameters();
    FileSystem::createDirectory(p.folder);
    ResourceData index;
    index.append("ORVC", 4);
    // After the tag come the rest of the header, ending in a record count of 1, and then one
    // record's key, 1234, and its name length, 2147483632. No name follows, so the length has to
    // be checked against the bytes left before a buffer is made.
    const uint32_t header[] = {3, 1, 8, 1, 1234, 0x7FFFFFF0u};
    index.append(header, sizeof(header));
    index.saveToFile(p.folder + ".cache");
    testsupport::StdoutCapture capture;
    const long peakBefore = peakResidentKb();
    auto cache = open(p);
    EXPECT_TRUE(capture.contains("cannot read &fileName[0]."));
    EXPECT_EQ(0, cache->fileCount());
    // The 2 GB text was never made (its zero fill would have shown in the process's peak).
    EXPECT_LT(peakResidentKb() - peakBefore, 512L * 1024);
}

TEST_F(DiskCacheTest, ImpossibleSizesAndUnindexedFilesAreDroppedAtStart)
{
    CacheParameters p = parameters();
    p.maxBytes = 1000;
    {
        auto cache = open(p);
        put(*cache, "http://a.example.com/1.png", "one");
        put(*cache, "http://a.example.com/2.png", "two");
    }
    // The first record's size reads as negative: counted, it would switch the byte limit off.
    std::string index = testsupport::TempDir::read(p.folder + ".cache");
    const size_t firstSize = 20 + 4 + 4 + 17 + 4;
    // In little-endian order these bytes are 0xFFFFF000, or -4096 as a signed size. The explicit
    // length 4 matters: the literal begins with a zero byte, and without the length the string
    // would be empty.
    index.replace(firstSize, 4, std::string("\x00\xF0\xFF\xFF", 4));
    dir.write("cache/.cache", index);
    // Files written after the last index save of a killed process: in a bucket, in no record.
    const std::string orphan = p.folder + DiskCache::fileName(5);
    dir.write("cache/" + DiskCache::fileName(5), std::string(5000, 'o'));
    dir.write("cache/" + DiskCache::fileName(5) + ".tmp", "half");
    dir.write("cache/unrelated.txt", "not ours");

    auto cache = open(p);
    // The record with the negative size is dropped and its file with it, like the other bucket
    // files that no record names. What remains is "two" with its 3 bytes.
    EXPECT_EQ(1, cache->fileCount());
    EXPECT_EQ(3, cache->totalBytes());
    EXPECT_EQ("two", get(*cache, "http://a.example.com/2.png"));
    EXPECT_FALSE(FileSystem::exists(orphan));
    EXPECT_FALSE(FileSystem::exists(orphan + ".tmp"));
    EXPECT_FALSE(FileSystem::exists(p.folder + DiskCache::fileName(DiskCache::computeKey("example.com/1.png", 0))));
    EXPECT_EQ("not ours", testsupport::TempDir::read(p.folder + "unrelated.txt"));
    // The byte limit holds again.
    for (int i = 0; i < 20; ++i)
        put(*cache, "http://a.example.com/" + std::to_string(i), std::string(100, 'b'));
    EXPECT_LE(cache->totalBytes(), 1000);
}

// A permanent cache treats unindexed bucket files differently from the main cache: at start they
// are kept and counted, so that the host can still register them. Those not claimed by the time
// the cache closes are deleted.
TEST_F(DiskCacheTest, PermanentFilesOutsideTheIndexAreCountedThenIndexedOrRemoved)
{
    CacheParameters p = parameters(CacheParameters::FlagUsable | CacheParameters::FlagPermanent);
    {
        auto cache = open(p);
        put(*cache, "http://a.example.com/1.png", "one");
    }
    // A download killed before the next index save left three tiles and a half-written file.
    const int32_t second = DiskCache::computeKey("example.com/2.png", 0);
    dir.write("cache/" + DiskCache::fileName(second), "two-two");
    dir.write("cache/" + DiskCache::fileName(3), "three");
    dir.write("cache/" + DiskCache::fileName(4), "four");
    dir.write("cache/" + DiskCache::fileName(4) + ".tmp", "half");
    {
        auto cache = open(p);
        // One indexed file plus the three found in the buckets. The .tmp file is not counted and
        // is removed at once, even in a permanent cache.
        EXPECT_EQ(4, cache->fileCount());
        EXPECT_EQ(3 + 7 + 5 + 4, cache->totalBytes());
        uint64_t sizeBytes = 0, sizeFiles = 0;
        cache->addSize(sizeBytes, sizeFiles);
        EXPECT_EQ(19u, sizeBytes);
        EXPECT_EQ(4u, sizeFiles);
        EXPECT_FALSE(FileSystem::exists(p.folder + DiskCache::fileName(4) + ".tmp"));

        // The host registers its region: the file there is indexed with its size.
        cache->registerEntries({request("http://a.example.com/2.png")});
        // Registration found a file already at the computed key and took it over, so the read is
        // served without a new store. Its 7 bytes were in the total before and must not be added
        // again.
        EXPECT_EQ("two-two", get(*cache, "http://a.example.com/2.png"));
        // A store of another key replaces its file and is counted once.
        QueryOptions own = request("http://a.example.com/3.png");
        own.cacheKey = 3;
        ResourceData data = bytes("new");
        // Key 3 is where the unindexed "three" lies. The store overwrites that file and takes over
        // its place in the count, so the number of files stays 4 and the total falls from 19 to
        // 17.
        cache->push("example.com/3.png", own, data);
        EXPECT_EQ(4, cache->fileCount());
        EXPECT_EQ(3 + 7 + 3 + 4, cache->totalBytes());
    }
    // The file no one indexed is gone; the indexed ones stay and are served.
    EXPECT_FALSE(FileSystem::exists(p.folder + DiskCache::fileName(4)));
    auto cache = open(p);
    // Left are 1.png, the registered 2.png and the file stored under key 3.
    EXPECT_EQ(3, cache->fileCount());
    EXPECT_EQ("two-two", get(*cache, "http://a.example.com/2.png"));
    EXPECT_EQ("one", get(*cache, "http://a.example.com/1.png"));
}

TEST_F(DiskCacheTest, FilesAndTheIndexAreReplacedNeverRewrittenInPlace)
{
    // A reader that opened a file before it was replaced keeps the old bytes: a store killed
    // half-way can then never leave a half-written file under a known name.
    CacheParameters p = parameters();
    auto cache = open(p);
    put(*cache, "http://a.example.com/1.png", "old", 1);
    ASSERT_EQ(1, cache->writeIndex());
    const std::string index = testsupport::TempDir::read(p.folder + ".cache");
    const std::string file = p.folder + DiskCache::fileName(DiskCache::computeKey("example.com/1.png", 0));
    // An open descriptor stays with the file it was opened on, even after another file takes over
    // the name. Had the store or the index save written into the existing file, the new bytes
    // would show through these descriptors.
    const int heldFile = ::open(file.c_str(), O_RDONLY);
    const int heldIndex = ::open((p.folder + ".cache").c_str(), O_RDONLY);
    ASSERT_GE(heldFile, 0);
    ASSERT_GE(heldIndex, 0);
    put(*cache, "http://a.example.com/1.png", "newer bytes", 2);
    ASSERT_EQ(1, cache->writeIndex());
    EXPECT_EQ("old", readOpen(heldFile));
    EXPECT_EQ(index, readOpen(heldIndex));
    EXPECT_EQ("newer bytes", get(*cache, "http://a.example.com/1.png", 2));
    ::close(heldFile);
    ::close(heldIndex);
}

TEST_F(DiskCacheTest, AnIndexOfAnotherFormatStartsAfresh)
{
    CacheParameters p = parameters();
    {
        auto cache = open(p);
        put(*cache, "http://a.example.com/1.png", "one");
    }
    std::string index = testsupport::TempDir::read(p.folder + ".cache");
    // Damages the first letter of the tag that opens the index. Such an index is refused as a
    // whole, although the records behind it are intact.
    index[0] = 'X';
    dir.write("cache/.cache", index);
    auto cache = open(p);
    EXPECT_EQ(0, cache->fileCount());
    EXPECT_EQ("<miss>", get(*cache, "http://a.example.com/1.png"));
}

TEST_F(DiskCacheTest, TrimsToNinetyPercentOfTheFileLimit)
{
    CacheParameters p = parameters();
    p.maxFiles = 10;
    auto cache = open(p);
    testsupport::StdoutCapture capture;
    for (int i = 0; i < 11; ++i)
        put(*cache, "http://a.example.com/" + std::to_string(i), "x");
    // Both pairs show the trim target against the limit, bytes first and then files: 9 is 90
    // percent of 10. Trimming below the limit leaves room, so that not every later store has to
    // trim again.
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: <!> cache garbage collect (180000000/200000000), (9/10)"));
    EXPECT_EQ(9, cache->fileCount());
    // The two stored first went.
    EXPECT_EQ("<miss>", get(*cache, "http://a.example.com/0"));
    EXPECT_EQ("<miss>", get(*cache, "http://a.example.com/1"));
    EXPECT_EQ("x", get(*cache, "http://a.example.com/2"));
}

TEST_F(DiskCacheTest, TrimsLeastRecentlyStoredFirstToNinetyPercentOfTheByteLimit)
{
    CacheParameters p = parameters();
    p.maxBytes = 1000;
    auto cache = open(p);
    const std::string hundred(100, 'b');
    for (int i = 0; i < 10; ++i)
        put(*cache, "http://a.example.com/" + std::to_string(i), hundred);
    // Storing an existing entry again makes it the most recently stored.
    put(*cache, "http://a.example.com/0", hundred);
    put(*cache, "http://a.example.com/10", std::string(200, 'c'));
    // The entries add up to 10 x 100 + 200 = 1200 bytes, and 900 is the target, so three entries
    // of 100 have to go: 1, 2 and 3. Entry 0 was stored first but escapes because it was stored
    // again.
    EXPECT_LE(cache->totalBytes(), 900);
    EXPECT_EQ(hundred, get(*cache, "http://a.example.com/0"));
    EXPECT_EQ("<miss>", get(*cache, "http://a.example.com/1"));
    EXPECT_EQ("<miss>", get(*cache, "http://a.example.com/3"));
    EXPECT_EQ(hundred, get(*cache, "http://a.example.com/4"));
    EXPECT_EQ(900, cache->totalBytes());
}

TEST_F(DiskCacheTest, APermanentCacheIsNeverTrimmed)
{
    CacheParameters p = parameters(CacheParameters::FlagUsable | CacheParameters::FlagPermanent);
    p.maxFiles = 2;
    p.maxBytes = 10;
    auto cache = open(p);
    for (int i = 0; i < 5; ++i)
        put(*cache, "http://a.example.com/" + std::to_string(i), "0123456789");
    // Five files and 50 bytes are kept against limits of 2 files and 10 bytes.
    EXPECT_EQ(5, cache->fileCount());
    EXPECT_EQ(50, cache->totalBytes());
}

TEST_F(DiskCacheTest, NegativeLimitsMeanNoLimit)
{
    CacheParameters p = parameters();
    p.maxFiles = -1;
    p.maxBytes = -1;
    auto cache = open(p);
    // The constructor replaces a negative limit with the largest 32-bit signed value, so the
    // trimming code can compare against it like any other limit.
    EXPECT_EQ(2147483647, cache->parameters().maxFiles);
    EXPECT_EQ(2147483647, cache->parameters().maxBytes);
}

TEST_F(DiskCacheTest, RegisteringTheSameEntryTwiceWarnsOnceAndAddsOne)
{
    CacheParameters p = parameters(CacheParameters::FlagUsable | CacheParameters::FlagPermanent);
    p.version = 9;
    FileSystem::createDirectory(p.folder);
    DiskCache cache(p, false);
    testsupport::StdoutCapture capture;
    QueryOptions first = request("http://a.example.com/r.png");
    QueryOptions own = request("http://a.example.com/own.png");
    own.cacheKey = 77;
    // The duplicate is skipped with a warning and does not stop the list: own comes after it and
    // is still added, which makes two entries from three requests.
    cache.registerEntries({first, first, own});
    const std::vector<std::string> lines = capture.lines();
    EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line == "(GridalSDK) Warning: trying to register permanent cache file that already exists: "
                                 "example.com/r.png";
              }));
    EXPECT_EQ(2, cache.fileCount());

    // The host puts the files where cacheFilePath says; the cache then serves them.
    std::string relative;
    own.permanentCacheId = 0;
    DiskCache::cacheFilePath(own, 0, relative);
    EXPECT_EQ("0/" + DiskCache::fileName(77), relative);
    // 77 is 4D in hex and its low five bits are 13, so the file is 0D/0000004D. The test makes
    // that bucket itself, as the host would for a download.
    FileSystem::createDirectory(p.folder + DiskCache::fileName(77).substr(0, 2));
    dir.write("cache/" + DiskCache::fileName(77), "downloaded");
    ResourceData out;
    // The entry was registered before its file existed, so no size could be known then. The read
    // has to deliver the 10 bytes found now rather than reject them as a mismatch.
    ASSERT_TRUE(cache.read("example.com/own.png", own, out));
    EXPECT_EQ("downloaded", text(out));
    // A registered entry whose file never came is erased when read.
    EXPECT_FALSE(cache.read("example.com/r.png", first, out));
    EXPECT_EQ(1, cache.fileCount());
}

TEST_F(DiskCacheTest, OwnCacheKeyOfAPermanentCacheNeedsTheSameKeyText)
{
    auto cache = open(parameters(CacheParameters::FlagUsable | CacheParameters::FlagPermanent));
    QueryOptions own = request("http://a.example.com/own.png");
    own.cacheKey = 5;
    ResourceData data = bytes("mine");
    cache->push("example.com/own.png", own, data);
    EXPECT_TRUE(cache->contains("example.com/own.png", own));
    QueryOptions other = request("http://a.example.com/other.png");
    other.cacheKey = 5;
    // Both requests carry key 5 and so lead to the same file. Keys picked by the host can clash,
    // and comparing the key text keeps one URL from being answered with another's bytes.
    EXPECT_FALSE(cache->contains("example.com/other.png", other));
    ResourceData out;
    ASSERT_TRUE(cache->read("example.com/own.png", own, out));
    EXPECT_EQ("mine", text(out));
}

TEST_F(DiskCacheTest, StoresIntoAFolderMadeWithoutAnIndexRead)
{
    CacheParameters p = parameters(CacheParameters::FlagUsable | CacheParameters::FlagPermanent);
    FileSystem::createDirectory(p.folder);
    DiskCache cache(p, false);
    // The test made only the top folder, so the store has to see to it that the bucket for this
    // key exists.
    put(cache, "http://a.example.com/late.png", "late");
    EXPECT_EQ("late", get(cache, "http://a.example.com/late.png"));
}

TEST_F(DiskCacheTest, FailedWritesAndAnUnwritableIndexAreReported)
{
    CacheParameters p = parameters();
    auto cache = open(p);
    put(*cache, "http://a.example.com/1.png", "one");
    // Takes the whole folder away under an open cache. A store may create a missing bucket, but
    // not the top folder, so the next store, the index save and the save on closing all fail.
    FileSystem::removeDirectory(p.folder);
    testsupport::StdoutCapture capture;
    put(*cache, "http://a.example.com/2.png", "two");
    const int32_t key = DiskCache::computeKey("example.com/2.png", 0);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "(GridalSDK) Info: => pushing (%08x) to the cache FAILED",
                  static_cast<unsigned>(key));
    EXPECT_TRUE(capture.hasLine(expected));
    EXPECT_EQ(0, cache->writeIndex());
    cache.reset();
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: failed to write cache index file, this will be reconstructed "
                                "at the next initialization."));
    // The folder is not brought back behind the host's back.
    EXPECT_FALSE(FileSystem::exists(p.folder));
}

TEST_F(DiskCacheTest, TheSaverWritesTheIndexPeriodically)
{
    CacheParameters p = parameters();
    p.saveIntervalMs = 5;
    auto cache = open(p);
    put(*cache, "http://a.example.com/1.png", "one");
    // Bounded wait for the saver thread's write; the cache stays open meanwhile.
    bool saved = false;
    for (int i = 0; i < 2000 && !saved; ++i) {
        // More than 20 bytes means at least one record; an index saved before the store took
        // effect would be the bare header and must not end the wait. The loop gives up after 2000
        // pauses of 1 ms.
        saved = testsupport::TempDir::read(p.folder + ".cache").size() > 20;
        if (!saved) {
            struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    EXPECT_TRUE(saved);
}

TEST_F(DiskCacheTest, ClearRemovesFilesAndRefusesLaterStores)
{
    CacheParameters p = parameters(CacheParameters::FlagUsable | CacheParameters::FlagPermanent);
    auto cache = open(p);
    put(*cache, "http://a.example.com/1.png", "one");
    // Clearing takes the folder as well as the files. From then on the object refuses stores,
    // since a store that went through would bring the folder back.
    cache->clear(true);
    EXPECT_FALSE(FileSystem::exists(p.folder));
    put(*cache, "http://a.example.com/2.png", "two");
    EXPECT_FALSE(FileSystem::exists(p.folder));
    testsupport::StdoutCapture capture;
    cache.reset();
    // Closing a cleared cache must stay quiet: its folder is gone on purpose, so a missing index
    // is no failure to report.
    EXPECT_FALSE(capture.contains("failed to write cache index file"));
}
