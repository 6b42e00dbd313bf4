// A writer killed in the middle of storing: after reopening, every entry the index
// names reads back whole (newer stores may be missing, none may be corrupt).
#include "Foundation/FileSystem.h"
#include "Resource/DiskCache.h"
#include "Resource/ResourceData.h"
#include "Threading/Clock.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <csignal>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

using Foundation::FileSystem;
using Resource::CacheParameters;
using Resource::DiskCache;
using Resource::QueryOptions;
using Resource::ResourceData;

namespace {

constexpr int kMaxEntries = 20000;

std::string urlOf(int i) { return "http://a.example.com/tile/" + std::to_string(i) + ".png"; }

// Sizes vary so a half-written file would show as a wrong length or wrong bytes.
std::string contentOf(int i)
{
    std::string bytes(static_cast<size_t>(64 + (i * 37) % 4000), '\0');
    for (size_t j = 0; j < bytes.size(); ++j)
        bytes[j] = static_cast<char>((i * 31 + static_cast<int>(j)) & 0xFF);
    return bytes;
}

CacheParameters crashParameters(const std::string& folder)
{
    CacheParameters p;
    p.folder = folder;
    p.flags = CacheParameters::FlagUsable;
    // Saves often, so the kill lands during saves as well as during stores.
    p.saveIntervalMs = 2;
    return p;
}

[[noreturn]] void storeForever(const std::string& folder, int first)
{
    DiskCache cache(crashParameters(folder), true);
    for (int i = first; i < first + kMaxEntries; ++i) {
        QueryOptions options;
        options.url = urlOf(i);
        const std::string content = contentOf(i);
        ResourceData data;
        data.append(content.data(), static_cast<uint32_t>(content.size()));
        cache.push(DiskCache::keyText(options.url), options, data);
    }
    // Not reached in the test: the parent kills the writer long before.
    _exit(0);
}

int countDataFiles(const std::string& folder)
{
    int count = 0;
    for (int bucket = 0; bucket < 32; ++bucket) {
        std::vector<FileSystem::DirectoryEntry> entries;
        FileSystem::listDirectory(folder + DiskCache::fileName(bucket).substr(0, 2), entries);
        for (const auto& entry : entries)
            count += entry.isFile ? 1 : 0;
    }
    return count;
}

uint32_t readU32(const std::string& bytes, size_t& at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)))) << (8 * i);
    at += 4;
    return value;
}

// The key texts the index file names, read with the format's own layout.
std::vector<std::string> indexedNames(const std::string& index)
{
    std::vector<std::string> names;
    size_t at = 16;
    const uint32_t count = readU32(index, at);
    for (uint32_t i = 0; i < count; ++i) {
        readU32(index, at);
        const uint32_t nameLength = readU32(index, at);
        names.push_back(index.substr(at, nameLength));
        at += nameLength;
        at += readU32(index, at);
        at += 8;
    }
    EXPECT_EQ(index.size(), at);
    return names;
}

// Kills the writer once it stored `files` more files and saved a longer index.
void runWriterUntilKilled(const std::string& folder, int first, int files)
{
    const int filesBefore = countDataFiles(folder);
    const size_t indexBefore = testsupport::TempDir::read(folder + ".cache").size();
    fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        storeForever(folder, first);

    const int64_t deadline = Threading::getTimeMs() + 60000;
    bool ready = false;
    while (!ready && Threading::getTimeMs() < deadline) {
        ready = countDataFiles(folder) >= filesBefore + files &&
                testsupport::TempDir::read(folder + ".cache").size() > indexBefore + 100;
        if (!ready) {
            struct timespec pause = {0, 200000};
            nanosleep(&pause, nullptr);
        }
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(ready) << "the writer did not get going in time";
    ASSERT_TRUE(WIFSIGNALED(status));
}

// Reopens the cache and checks every entry its index names.
void verifyIndexedEntries(const std::string& folder)
{
    const std::vector<std::string> names = indexedNames(testsupport::TempDir::read(folder + ".cache"));
    ASSERT_FALSE(names.empty());

    testsupport::StdoutCapture capture;
    CacheParameters p = crashParameters(folder);
    p.saveIntervalMs = 3600000;
    DiskCache cache(p, true);
    EXPECT_FALSE(capture.contains("Failed to read in stream"));
    EXPECT_EQ(static_cast<int32_t>(names.size()), cache.fileCount());
    for (const std::string& name : names) {
        const std::string prefix = "example.com/tile/";
        ASSERT_EQ(0u, name.find(prefix)) << name;
        const int i = std::stoi(name.substr(prefix.size()));
        QueryOptions options;
        options.url = urlOf(i);
        ResourceData out;
        ASSERT_TRUE(cache.read(name, options, out)) << name;
        std::string bytes;
        out.copyTo(bytes);
        ASSERT_EQ(contentOf(i), bytes) << name;
    }
}

} // namespace

TEST(DiskCacheCrash, EntriesTheIndexNamesReadBackWholeAfterTheWriterIsKilled)
{
    testsupport::TempDir dir;
    const std::string folder = dir.path() + "/cache/";
    // Several kills at different points, each writer going on from the last one's index.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(runWriterUntilKilled(folder, round * kMaxEntries, 150 + 70 * round));
        ASSERT_NO_FATAL_FAILURE(verifyIndexedEntries(folder));
    }

    // And the cache goes on storing.
    DiskCache cache(crashParameters(folder), true);
    QueryOptions options;
    options.url = urlOf(-1);
    ResourceData data;
    data.append("after", 5);
    cache.push(DiskCache::keyText(options.url), options, data);
    ResourceData out;
    EXPECT_TRUE(cache.read(DiskCache::keyText(options.url), options, out));
}
