// Store and read rates of 256x256 tiles through the disk cache and an archive, against
// plain file and plain SQLite access to the same bytes; index save and trim times.
// Prints engine / plain ratios from interleaved rounds at the end.
#include "Foundation/FileSystem.h"
#include "Resource/DiskCache.h"
#include "Resource/Job.h"
#include "Resource/ResourceData.h"
#include "Resource/SourceArchiveFile.h"
#include "Ratio.h"
#include "RegisteredBenchmarks.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

using Resource::CacheParameters;
using Resource::DiskCache;
using Resource::QueryOptions;
using Resource::ResourceData;

namespace {

// The bytes of a typical 256x256 PNG tile.
constexpr size_t kTileBytes = 32 * 1024;
// Size of the set read through the cache, the plain files and the archive alike: 1000 tiles of
// 32,768 bytes, about 31 MB per copy. The read loops wrap around it with a modulo.
constexpr int kTileCount = 1000;

// The folder is made on the first call and the same path, ending in a slash, is returned from then
// on, so callers append names directly. An empty TMPDIR is treated like an unset one and falls
// back to /tmp.
std::string benchRoot()
{
    static std::string root = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/gridal-bench-XXXXXX";
        // mkdtemp replaces the six X characters inside the string itself, which is why it gets a
        // writable pointer. Without a folder nothing here can be measured, so failure aborts.
        if (!mkdtemp(&pattern[0]))
            std::abort();
        return pattern + "/";
    }();
    return root;
}

// One shared buffer for the stored tiles, built once. It lives until the program ends, which lets
// the SQLite insert bind it without a copy.
const std::string& tileBytes()
{
    static const std::string bytes = [] {
        std::string b(kTileBytes, '\0');
        // A linear congruential sequence with a fixed seed, so each run stores the same bytes and
        // they hardly compress. The top 8 bits are taken because the low bits of such a sequence
        // repeat quickly: the first step gives 3554416254, whose top byte is 211.
        uint32_t x = 12345;
        for (char& c : b) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        return b;
    }();
    return bytes;
}

ResourceData tileData()
{
    ResourceData data;
    data.append(tileBytes().data(), static_cast<uint32_t>(tileBytes().size()));
    return data;
}

// Distinct indexes give distinct URLs because the index itself is the file name; the modulo only
// spreads them over 20 folders. Index 4321 ends in 1/4321.png.
std::string tileUrl(int64_t i)
{
    return "http://a.tile.example.com/" + std::to_string(i % 20) + "/" + std::to_string(i) + ".png";
}

// Each cache gets its own folder under the bench root, so the benchmarks do not share entries.
// Callers that need their whole tile set to stay pass -1 as maxFiles.
CacheParameters parameters(const std::string& name, int32_t maxFiles)
{
    CacheParameters p;
    p.folder = benchRoot() + name + "/";
    p.flags = CacheParameters::FlagUsable | CacheParameters::FlagForceClean;
    p.maxFiles = maxFiles;
    p.maxBytes = -1;
    // One hour, far longer than a measurement should take, to keep periodic index saves out of the
    // timings.
    p.saveIntervalMs = 3600000;
    return p;
}

// The index never repeats within a run, so each push brings a new URL. Building the URL and the
// key is part of the timed work, and past 5000 tiles so is holding the cache to its file limit.
void BM_CacheStore(benchmark::State& state)
{
    DiskCache cache(parameters("store", 5000), true);
    ResourceData data = tileData();
    int64_t i = 0;
    for (auto _ : state) {
        QueryOptions options;
        options.url = tileUrl(i++);
        cache.push(DiskCache::keyText(options.url), options, data);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainFileWrite(benchmark::State& state)
{
    const std::string folder = benchRoot() + "plainwrite/";
    Foundation::FileSystem::createDirectory(folder);
    // New files, the oldest deleted past 5000, as the cache does with its limit.
    int64_t i = 0;
    for (auto _ : state) {
        const std::string path = folder + std::to_string(i);
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(tileBytes().data(), 1, tileBytes().size(), file);
        std::fclose(file);
        // The new file is written before the old one goes: at i = 5000 file 0 is deleted and files
        // 1 to 5000 remain.
        if (i >= 5000)
            std::remove((folder + std::to_string(i - 5000)).c_str());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

// A plain program's read of a whole file into a fresh buffer, with the calls the engine makes
// (open, fstat, a buffer of that size, read, close): the buffer is new for every read, as the
// engine's must be since the bytes travel on with their job.
bool plainRead(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat info {};
    // An empty file counts as a failure, as does anything fstat cannot describe; the descriptor is
    // closed on this path too.
    if (::fstat(descriptor, &info) != 0 || info.st_size <= 0) {
        ::close(descriptor);
        return false;
    }
    std::string buffer(static_cast<size_t>(info.st_size), '\0');
    size_t got = 0;
    while (got < buffer.size()) {
        // pread may deliver fewer bytes than asked, so each pass continues at offset got. End of
        // file and an error both leave the loop, and the final size comparison then reports the
        // short read.
        const ssize_t n = ::pread(descriptor, &buffer[got], buffer.size() - got, static_cast<off_t>(got));
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(descriptor);
    benchmark::DoNotOptimize(buffer.data());
    return got == buffer.size();
}

// The tiles are pushed before the timed loop, which then reads them in order and starts again
// after the last. As they have just been written, the reads normally come from the system's page
// cache, as they do for the plain files.
void BM_CacheRead(benchmark::State& state)
{
    DiskCache cache(parameters("read", -1), true);
    ResourceData data = tileData();
    std::vector<std::pair<std::string, QueryOptions>> requests;
    for (int i = 0; i < kTileCount; ++i) {
        QueryOptions options;
        options.url = tileUrl(i);
        // The key is computed here once per tile, so the read timing covers the lookup and the
        // read but not the key, unlike the store benchmark.
        requests.emplace_back(DiskCache::keyText(options.url), options);
        cache.push(requests.back().first, options, data);
    }
    size_t i = 0;
    for (auto _ : state) {
        const auto& request = requests[i++ % requests.size()];
        // Declared inside the loop so that no read can reuse the buffer of the one before it.
        ResourceData out;
        if (!cache.read(request.first, request.second, out))
            state.SkipWithError("cache miss");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainFileRead(benchmark::State& state)
{
    const std::string folder = benchRoot() + "plainread/";
    Foundation::FileSystem::createDirectory(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < kTileCount; ++i) {
        paths.push_back(folder + std::to_string(i));
        FILE* file = std::fopen(paths.back().c_str(), "wb");
        std::fwrite(tileBytes().data(), 1, tileBytes().size(), file);
        std::fclose(file);
    }
    size_t i = 0;
    for (auto _ : state) {
        if (!plainRead(paths[i++ % paths.size()]))
            state.SkipWithError("short read");
    }
    state.SetItemsProcessed(state.iterations());
}

// The archive is built on the first call and shared by the archive benchmark, the SQLite benchmark
// and the ratios. They call this outside their timed loops, so the build is not measured.
const std::string& archivePath()
{
    static const std::string path = [] {
        const std::string p = benchRoot() + "tiles.sqlite";
        sqlite3* db = nullptr;
        // The insert below creates no table and names no columns, so it relies on this call to
        // leave a table called files that takes four values in the order name, data, the constant
        // 0, size.
        Resource::SourceArchiveFile::openDatabase(db, p, true);
        // One transaction around the 1000 inserts; otherwise SQLite would commit each row
        // separately, which is far slower.
        sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO files VALUES (?1, ?2, 0, ?3);", -1, &insert, nullptr);
        for (int i = 0; i < kTileCount; ++i) {
            const std::string name = "12/" + std::to_string(i) + ".png";
            // The name dies at the end of each pass, so SQLite is told to copy it. The tile bytes
            // are static and outlive the statement, so the blob is bound without a copy.
            sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 2, tileBytes().data(), static_cast<int>(tileBytes().size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(tileBytes().size()));
            sqlite3_step(insert);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return p;
    }();
    return path;
}

// Plain statements, prepared once: the existence test the chain must make before it hands a
// job to the archive, and the read of the blob.
struct ArchiveStatements {
    explicit ArchiveStatements(sqlite3* db)
    {
        sqlite3_prepare_v2(db, "SELECT name FROM files WHERE name = ?1;", -1, &exists, nullptr);
        sqlite3_prepare_v2(db, "SELECT data FROM files WHERE name = ?1;", -1, &select, nullptr);
    }
    // Finalizing must happen before the connection is closed: sqlite3_close refuses while
    // statements are outstanding. Users of this struct therefore hold it in an inner scope that
    // ends before the close.
    ~ArchiveStatements()
    {
        sqlite3_finalize(exists);
        sqlite3_finalize(select);
    }
    sqlite3_stmt* exists = nullptr;
    sqlite3_stmt* select = nullptr;
};

// The entry's existence asked first, as the chain asks the archive before it hands it the job;
// then the blob copied into a fresh buffer (the engine hands it to a job).
bool sqliteRead(const ArchiveStatements& statements, size_t i)
{
    const std::string name = "12/" + std::to_string(i % kTileCount) + ".png";
    sqlite3_bind_text(statements.exists, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(statements.exists) == SQLITE_ROW;
    // Reset on both outcomes, before the result is looked at, so the statement is ready for the
    // next call even when the entry is missing.
    sqlite3_reset(statements.exists);
    if (!found)
        return false;
    sqlite3_stmt* select = statements.select;
    sqlite3_bind_text(select, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(select) != SQLITE_ROW) {
        sqlite3_reset(select);
        return false;
    }
    const uint8_t* blob = static_cast<const uint8_t*>(sqlite3_column_blob(select, 0));
    // The blob pointer is valid only until the statement is stepped or reset, so the bytes are
    // copied out before the reset.
    std::vector<uint8_t> out(blob, blob + sqlite3_column_bytes(select, 0));
    sqlite3_reset(select);
    benchmark::DoNotOptimize(out.data());
    return true;
}

// What the chain does for an archive tile: canLoad on the engine thread, then load.
bool archiveRead(Resource::SourceArchiveFile& source, size_t i)
{
    Foundation::SharedPtr<Resource::Job> job(new Resource::Job());
    // The part after the scheme is the name given to registerArchive, and the rest matches the
    // names written by archivePath: index 1005 asks for 12/5.png.
    job->options.url = "archive://bench/12/" + std::to_string(i % kTileCount) + ".png";
    // load runs only if canLoad accepted the job, so a miss costs just the existence test.
    const bool ok = source.canLoad(job) && source.load(job);
    benchmark::DoNotOptimize(job->data.data());
    return ok;
}

// The archive must be registered under the name used in the job URLs before the first read.
// Opening and closing stay outside the loop only as far as the source keeps its connection between
// jobs.
void BM_ArchiveRead(benchmark::State& state)
{
    Resource::SourceArchiveFile::registerArchive("bench", archivePath());
    Resource::SourceArchiveFile source;
    size_t i = 0;
    for (auto _ : state) {
        if (!archiveRead(source, i++))
            state.SkipWithError("archive miss");
    }
    source.close();
    state.SetItemsProcessed(state.iterations());
}

void BM_SqliteRead(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(archivePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    {
        // The inner scope finalizes both statements before the connection is closed below.
        const ArchiveStatements statements(db);
        size_t i = 0;
        for (auto _ : state) {
            if (!sqliteRead(statements, i++))
                state.SkipWithError("sqlite miss");
        }
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}

// The saver's work for a full cache of 20,000 entries.
void BM_IndexSave20000(benchmark::State& state)
{
    CacheParameters p = parameters("index", -1);
    p.flags |= CacheParameters::FlagPermanent;
    DiskCache cache(p, true);
    std::vector<QueryOptions> requests(20000);
    for (size_t i = 0; i < requests.size(); ++i)
        requests[i].url = tileUrl(static_cast<int64_t>(i));
    // The entries are registered from their options alone, with no tile data pushed, so filling
    // the index stays cheap.
    cache.registerEntries(requests);
    for (auto _ : state) {
        // Registering an empty list is needed before each save but is not part of it, so the clock
        // is stopped around it.
        state.PauseTiming();
        cache.registerEntries({}); // marks the index changed
        state.ResumeTiming();
        if (!cache.writeIndex())
            state.SkipWithError("index not written");
    }
}

// One store that puts a full main cache over its file limit and trims 10% of it.
void BM_Trim(benchmark::State& state)
{
    const int32_t limit = static_cast<int32_t>(state.range(0));
    DiskCache cache(parameters("trim", limit), true);
    ResourceData data;
    // Four bytes are enough, since this benchmark depends on the number of files; small ones keep
    // the refill short.
    data.append("tile", 4);
    int64_t next = 0;
    auto store = [&] {
        QueryOptions options;
        options.url = tileUrl(next++);
        cache.push(DiskCache::keyText(options.url), options, data);
    };
    for (auto _ : state) {
        state.PauseTiming();
        // Untimed refill to exactly the limit, so the single timed store is the one that exceeds
        // it. The running index gives new URLs each time, so a refill adds files and does not
        // replace existing ones.
        while (cache.fileCount() < limit)
            store();
        state.ResumeTiming();
        store();
    }
    // Counts the tenth of the files trimmed plus the one stored: 101 items per iteration for a
    // limit of 1000, 1001 for 10000.
    state.SetItemsProcessed(state.iterations() * (limit / 10 + 1));
}

// Wall time is used for the store and read benchmarks because CPU time would leave out the time
// spent waiting for the disk.
BENCHMARK(BM_CacheStore)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainFileWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CacheRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ArchiveRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SqliteRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IndexSave20000)->Unit(benchmark::kMillisecond);
// The iteration count is fixed because the refill is untimed: left to choose, the library would
// repeat until enough measured time had passed, and the hidden refills would dominate the run.
BENCHMARK(BM_Trim)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The ratios, each from interleaved rounds of both sides on the same tiles.
void printRatios()
{
    benchratio::header("tiles of 32 KB");
    constexpr int kRound = 200;
    {
        // Each pair has its own scope, so its cache is destroyed before the next pair starts and
        // before main removes the folder.
        DiskCache cache(parameters("ratio-store", 5000), true);
        ResourceData data = tileData();
        const std::string folder = benchRoot() + "ratio-plainwrite/";
        Foundation::FileSystem::createDirectory(folder);
        // The counters live outside the callables and carry on from round to round, so later
        // rounds still write new tiles and reach the 5000 limit on both sides at the same count.
        int64_t next = 0, plainNext = 0;
        benchratio::compare("cache store / plain file write", kRound,
            [&] {
                for (int i = 0; i < kRound; ++i) {
                    QueryOptions options;
                    options.url = tileUrl(next++);
                    cache.push(DiskCache::keyText(options.url), options, data);
                }
            },
            [&] {
                for (int i = 0; i < kRound; ++i) {
                    const std::string path = folder + std::to_string(plainNext);
                    FILE* file = std::fopen(path.c_str(), "wb");
                    std::fwrite(tileBytes().data(), 1, tileBytes().size(), file);
                    std::fclose(file);
                    if (plainNext >= 5000)
                        std::remove((folder + std::to_string(plainNext - 5000)).c_str());
                    ++plainNext;
                }
            });
    }
    {
        DiskCache cache(parameters("ratio-read", -1), true);
        ResourceData data = tileData();
        const std::string folder = benchRoot() + "ratio-plainread/";
        Foundation::FileSystem::createDirectory(folder);
        std::vector<std::pair<std::string, QueryOptions>> requests;
        std::vector<std::string> paths;
        for (int i = 0; i < kTileCount; ++i) {
            QueryOptions options;
            options.url = tileUrl(i);
            requests.emplace_back(DiskCache::keyText(options.url), options);
            cache.push(requests.back().first, options, data);
            paths.push_back(folder + std::to_string(i));
            FILE* file = std::fopen(paths.back().c_str(), "wb");
            std::fwrite(tileBytes().data(), 1, tileBytes().size(), file);
            std::fclose(file);
        }
        // Separate counters let each side walk the set on its own. A round is exactly kTileCount
        // reads, so each round covers every tile once, whichever side runs first.
        size_t engineNext = 0, plainNext = 0;
        benchratio::compare("cache read / plain file read", kTileCount,
            [&] {
                for (int i = 0; i < kTileCount; ++i) {
                    const auto& request = requests[engineNext++ % requests.size()];
                    ResourceData out;
                    cache.read(request.first, request.second, out);
                    benchmark::DoNotOptimize(out.data());
                }
            },
            [&] {
                for (int i = 0; i < kTileCount; ++i)
                    plainRead(paths[plainNext++ % paths.size()]);
            });
    }
    {
        Resource::SourceArchiveFile::registerArchive("bench", archivePath());
        Resource::SourceArchiveFile source;
        sqlite3* db = nullptr;
        sqlite3_open_v2(archivePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        {
            // Prepared once for the whole comparison, so the plain side pays for binding and
            // stepping but not for parsing SQL.
            const ArchiveStatements statements(db);
            size_t engineNext = 0, plainNext = 0;
            benchratio::compare("archive read / reused SQLite queries", kTileCount,
                [&] {
                    for (int i = 0; i < kTileCount; ++i)
                        archiveRead(source, engineNext++);
                },
                [&] {
                    for (int i = 0; i < kTileCount; ++i)
                        sqliteRead(statements, plainNext++);
                });
        }
        sqlite3_close(db);
        source.close();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!benchratio::runRegisteredBenchmarks(argc, argv))
        return 1;
    // The ratios come last because they make their own caches and files in the same bench folder,
    // which is removed right after.
    printRatios();
    // The bench folder holds tens of megabytes of tiles: remove it.
    Foundation::FileSystem::removeDirectory(benchRoot());
    return 0;
}
