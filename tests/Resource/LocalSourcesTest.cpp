// The disk, folder, internal, user-defined and virtual sources: which URLs they
// take, what they load, what they tell the host, and the folder's containment.
#include "ResourceFakes.h"

#include "Foundation/FileSystem.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/DataRequest.h"
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/IDataSource.h"
#include "Resource/SourceDisk.h"
#include "Resource/SourceDiskFolder.h"
#include "Resource/SourceInternal.h"
#include "Resource/SourceUserDefined.h"
#include "Resource/SourceVirtual.h"
#include "Threading/Clock.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <unistd.h>

using namespace resourcetest;
using Resource::QueryOptions;

namespace {

// Gives the job its own handler because tests set the owner on it before loading. The cache flag
// is on by default, so a test can see a disk or folder source clear it; tests that expect a source
// to set the flag pass 0 instead.
SharedPtr<Job> makeJob(const std::string& url, uint8_t flags = QueryOptions::FlagStoreInCache)
{
    SharedPtr<Job> job(new Job());
    job->handler.reset(new Handler());
    job->options.url = url;
    job->options.flags = flags;
    return job;
}

std::string text(const SharedPtr<Job>& job)
{
    std::string out;
    job->data.copyTo(out);
    return out;
}

// Parent directories come first, so a nested name such as maps/a/b.png can be written into a fresh
// temporary directory. Callers use the result as the file's path.
std::string writeFile(const testsupport::TempDir& dir, const std::string& name, const std::string& content)
{
    Foundation::FileSystem::createDirectories(dir.file(name), 0);
    return dir.write(name, content);
}

// ---- Disk source ----

TEST(SourceDisk, TakesExistingPathsButNeverWebOrArchiveUrls)
{
    testsupport::TempDir dir;
    const std::string file = writeFile(dir, "tile.png", "PNGDATA");
    // These two files exist, so a refusal below can only come from how the name begins, not from a
    // missing file.
    writeFile(dir, "http_tile", "x");
    writeFile(dir, "archive_tile", "x");
    Resource::SourceDisk disk;
    EXPECT_EQ("Disk source", disk.name());

    char saved[4096];
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    // Relative URLs resolve against the working directory, which belongs to the whole process. The
    // loop below uses EXPECT, which does not leave the test, so the old directory is restored even
    // when a case fails.
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    // The directory itself is an accepted case: canLoad asks whether the path exists, not whether
    // it is a regular file.
    const struct {
        std::string url;
        bool accepted;
    } cases[] = {
        {file, true},          {"tile.png", true},    {dir.path(), true},     {"http_tile", false},
        {"archive_tile", false}, {"missing.png", false}, {"https://x/tile.png", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.accepted, disk.canLoad(makeJob(c.url))) << c.url;
    ASSERT_EQ(0, chdir(saved));

    SharedPtr<Job> job = makeJob(file);
    // Stale bytes show that load replaces the job's data: appending would give oldPNGDATA.
    job->data.assign(std::vector<uint8_t>{'o', 'l', 'd'});
    EXPECT_TRUE(disk.load(job));
    EXPECT_EQ("PNGDATA", text(job));
    // makeJob set this flag and a successful load clears it. The failed load below must leave the
    // flags as they were.
    EXPECT_EQ(0, job->options.flags & QueryOptions::FlagStoreInCache);

    // An empty file is a failed load.
    SharedPtr<Job> empty = makeJob(writeFile(dir, "empty.png", ""));
    EXPECT_FALSE(disk.load(empty));
    EXPECT_EQ(QueryOptions::FlagStoreInCache, empty->options.flags);
}

// ---- Disk folder ----

TEST(SourceDiskFolder, NormalisesTheUrlAndRefusesToLeaveTheFolder)
{
    // The path is resolved segment by segment on the text alone. In a/x/../b.png the dots remove
    // x, leaving a/b.png; in a/../../secret the first pair removes a and the second has nothing
    // left to remove, so the URL is refused. ../maps/a/b.png is refused even though it would lead
    // back into a root called maps.
    const struct {
        const char* url;
        const char* path; // nullptr: refused
    } cases[] = {
        {"a\\b.png", "a/b.png"},  {"a/b.png", "a/b.png"},   {"/a//b.png", "a/b.png"},
        {"./a/./b.png", "a/b.png"}, {"a/x/../b.png", "a/b.png"}, {"..\\secret", nullptr},
        {"a/../../secret", nullptr}, {"../maps/a/b.png", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(c.path != nullptr, Resource::SourceDiskFolder::relativePath(c.url, out)) << c.url;
        // A refused URL has no expected path, and comparing a null pointer with a std::string is
        // undefined.
        if (c.path) {
            EXPECT_EQ(c.path, out) << c.url;
        }
    }
}

TEST(SourceDiskFolder, ReadsBelowItsRootOnly)
{
    testsupport::TempDir dir;
    writeFile(dir, "maps/a/b.png", "B");
    // The file lies beside the root, not below it, so ..\secret names something that really exists
    // and its failed load proves the refusal.
    writeFile(dir, "secret", "S");
    Resource::SourceDiskFolder folder(dir.file("maps"));
    EXPECT_EQ(dir.file("maps") + "/", folder.root());
    EXPECT_EQ("Disk folder", folder.name());

    EXPECT_TRUE(folder.canLoad(makeJob("a\\b.png")));
    // Unlike the disk source, the folder does not look for the file here: a missing one is
    // accepted now and fails in load, which lets the chain move on to the next source.
    EXPECT_TRUE(folder.canLoad(makeJob("not/there.png")));
    EXPECT_FALSE(folder.canLoad(makeJob("http://x/a.png")));
    EXPECT_FALSE(folder.canLoad(makeJob("archive://x/a.png")));

    SharedPtr<Job> job = makeJob("a\\b.png");
    EXPECT_TRUE(folder.load(job));
    EXPECT_EQ("B", text(job));
    EXPECT_EQ(0, job->options.flags & QueryOptions::FlagStoreInCache);

    EXPECT_FALSE(folder.load(makeJob("a/missing.png")));
    // The capture has to exist before the escaping load, because the warning is printed during
    // that call.
    testsupport::StdoutCapture capture;
    SharedPtr<Job> escape = makeJob("..\\secret");
    EXPECT_FALSE(folder.load(escape));
    EXPECT_EQ(0u, escape->data.size());
    EXPECT_TRUE(capture.contains("(GridalSDK) Warning: Disk folder: refused the path ..\\secret"));
}

TEST(SourceDiskFolder, TwoFoldersInTheChainAreTriedInOrder)
{
    testsupport::TempDir dir;
    writeFile(dir, "first/both.png", "first");
    writeFile(dir, "second/both.png", "second");
    writeFile(dir, "second/only.png", "only in second");

    RedrawProbe probe;
    std::unique_ptr<Resource::ResourceManager> manager(new Resource::ResourceManager(1, 10));
    manager->addSyncSource(SharedPtr<Resource::ISource>(new Resource::SourceDiskFolder(dir.file("first"))), 1);
    manager->addSyncSource(SharedPtr<Resource::ISource>(new Resource::SourceDiskFolder(dir.file("second"))), 1);
    manager->start();
    // Returns the handler so that the test can read its data and state once the manager has
    // finished with the job.
    auto request = [&](const std::string& url) {
        SharedPtr<RecordingHandler> handler(new RecordingHandler());
        QueryOptions options;
        options.url = url;
        manager->request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), options);
        return handler;
    };
    auto both = request("both.png");
    auto only = request("only.png");
    auto none = request("none.png");
    // A job that never finishes ends the loop after ten seconds and fails the assertion below,
    // instead of hanging the test run.
    const int64_t end = Threading::getTimeMs() + 10000;
    while (manager->hasJobs(-1) && Threading::getTimeMs() < end) {
        manager->update(1, false);
        probe.wait(20);
    }
    ASSERT_FALSE(manager->hasJobs(-1));
    // both.png exists in each folder and the source added first wins. only.png fails in the first
    // folder and is found in the second; none.png fails in both, and only then does its handler
    // fail.
    EXPECT_EQ("first", both->lastData);
    EXPECT_EQ("only in second", only->lastData);
    EXPECT_EQ(Handler::StateFailed, none->getState());
    // Locals are destroyed in reverse order, so without this line the test's handler references
    // would go before the manager does.
    manager.reset();
}

// ---- Internal source ----

TEST(SourceInternal, FinishesFlaggedJobsAtOnceWithoutIO)
{
    Resource::SourceInternal internal;
    EXPECT_EQ("Internal Source", internal.name());
    // The same URL is used with and without the flag, so the flag alone decides.
    EXPECT_TRUE(internal.canLoad(makeJob("anything", QueryOptions::FlagInternal)));
    EXPECT_FALSE(internal.canLoad(makeJob("anything", QueryOptions::FlagStoreInCache)));
    EXPECT_FALSE(internal.allowsRetry());
    EXPECT_FALSE(internal.isCache());

    // Through the manager: the handler is loaded, decoded and active in one update.
    std::unique_ptr<Resource::ResourceManager> manager(new Resource::ResourceManager(0, 10));
    // Second in the chain after the internal source. Its pending list must stay empty, which shows
    // that the job was never passed on.
    SharedPtr<ManualSource> other(new ManualSource());
    manager->addAsyncSource(SharedPtr<Resource::IAsyncSource>(new Resource::SourceInternal()));
    manager->addAsyncSource(other);
    manager->start();
    SharedPtr<RecordingHandler> handler(new RecordingHandler());
    QueryOptions options;
    options.url = "internal:mesh";
    options.flags = QueryOptions::FlagInternal;
    manager->request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), options);
    // Stops as soon as the handler is active; the limit of four rounds keeps a stuck handler from
    // looping forever.
    for (int i = 0; i < 4 && handler->getState() != Handler::StateActive; ++i) {
        manager->update(1, false);
        decodeAll(*manager);
    }
    EXPECT_EQ(Handler::StateActive, handler->getState());
    EXPECT_EQ(1, handler->loads.load());
    EXPECT_TRUE(other->pending.empty());
    manager.reset();
}

// ---- User-defined source ----

class FakeDataSource : public Orvex::IDataSource {
public:
    // Sets the base class fields that the wrapping source works from: the name appears in its own
    // name and warnings, the prefixes decide canLoad, and saveToCache decides the job's cache
    // flag.
    FakeDataSource(std::vector<std::string> prefixes, uint32_t threads, bool saveToCache)
    {
        m_name = "Fake";
        m_prefixes = std::move(prefixes);
        m_threadCount = threads;
        m_saveToCache = saveToCache;
    }
    ~FakeDataSource() override { *destroyed = true; }

    // Hands out a pointer into payload without copying, so payload must not change until
    // releaseData. With sendNull or sendSize altered it still returns true, which produces the
    // contradictory answers the warning test needs.
    bool loadData(const std::string& url, int ownerId, const uint8_t*& data, uint32_t& size) override
    {
        lastOwner = ownerId;
        // entered tells the test that a load is in progress, and proceed holds the load there
        // until the test lets it go.
        if (block) {
            entered.set();
            proceed.wait();
        }
        // A refusal leaves data and size untouched, so the caller must not read them after false.
        if (!answer)
            return false;
        data = sendNull ? nullptr : reinterpret_cast<const uint8_t*>(payload.data());
        size = sendSize ? static_cast<uint32_t>(payload.size()) : 0;
        loadedUrl = url;
        return true;
    }
    void releaseData(const std::string&, int, const uint8_t* data) override
    {
        ++releases;
        releasedPointer = data;
    }
    void cancelLoad(const std::string& url, int ownerId) override
    {
        // A cancel can arrive on another thread while loadData is still blocked, so the list has
        // its own lock.
        Threading::ScopedLock lock(mutex);
        cancels.emplace_back(url, ownerId);
    }

    std::string payload = "host bytes";
    bool answer = true, sendNull = false, sendSize = true, block = false;
    // Atomic, like lastOwner, because a load may run on a different thread from the test that
    // reads the value.
    std::atomic<int> releases{0};
    const uint8_t* releasedPointer = nullptr;
    std::atomic<int> lastOwner{-1};
    std::string loadedUrl;
    Threading::Event entered{false}, proceed{false};
    Threading::Mutex mutex;
    std::vector<std::pair<std::string, int>> cancels;
    // Shared so that a test can keep a copy and read it after the host is deleted; a plain member
    // would die with the object.
    std::shared_ptr<bool> destroyed = std::make_shared<bool>(false);
};

TEST(SourceUserDefined, AcceptsUrlsByPrefix)
{
    // The source takes ownership of the host, so tests never delete it. Prefixes match
    // case-sensitively and only at the start: DB:tile/1 and xdb: are both refused.
    Resource::SourceUserDefined source(new FakeDataSource({"db:", "mem:"}, 2, false));
    EXPECT_EQ("Data Source (Fake)", source.name());
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {{"db:tile/1", true}, {"mem:x", true}, {"tile/1", false}, {"DB:tile/1", false}, {"xdb:", false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.accepted, source.canLoad(makeJob(c.url))) << c.url;

    Resource::SourceUserDefined any(new FakeDataSource({""}, 1, false));
    EXPECT_TRUE(any.canLoad(makeJob("whatever")));
}

TEST(SourceUserDefined, CopiesTheHostBytesAndHandsThemBack)
{
    FakeDataSource* host = new FakeDataSource({"db:"}, 1, true);
    std::shared_ptr<bool> destroyed = host->destroyed;
    {
        Resource::SourceUserDefined source(host);
        // Flags start at 0, so the cache flag found after the load must come from the host's
        // saveToCache.
        SharedPtr<Job> job = makeJob("db:tile/1", 0);
        job->handler->ownerId = 4;
        EXPECT_TRUE(source.load(job));
        EXPECT_EQ("host bytes", text(job));
        EXPECT_EQ(4, host->lastOwner.load());
        EXPECT_EQ(1, host->releases.load());
        // The host gets back the very pointer it handed out, not the address of the job's copy.
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(host->payload.data()), host->releasedPointer);
        EXPECT_EQ(QueryOptions::FlagStoreInCache, job->options.flags & QueryOptions::FlagStoreInCache);
        EXPECT_EQ(nullptr, job->cancelCallback());

        // A refusal is not released.
        host->answer = false;
        EXPECT_FALSE(source.load(makeJob("db:tile/2")));
        EXPECT_EQ(1, host->releases.load());
        EXPECT_FALSE(*destroyed);
    }
    EXPECT_TRUE(*destroyed);
}

TEST(SourceUserDefined, TrueWithoutBytesWarnsAndFails)
{
    const struct {
        bool sendNull, sendSize;
        std::vector<std::string> warnings;
    } cases[] = {
        {false, false, {"(GridalSDK) Warning: Fake::loadData() returned true, but the output data size is set to 0."}},
        {true, true, {"(GridalSDK) Warning: Fake::loadData() returned true, but the output data pointer is nulltpr."}},
        {true, false,
         {"(GridalSDK) Warning: Fake::loadData() returned true, but the output data size is set to 0.",
          "(GridalSDK) Warning: Fake::loadData() returned true, but the output data pointer is nulltpr."}},
    };
    for (const auto& c : cases) {
        FakeDataSource* host = new FakeDataSource({"db:"}, 1, false);
        host->sendNull = c.sendNull;
        host->sendSize = c.sendSize;
        Resource::SourceUserDefined source(host);
        testsupport::StdoutCapture capture;
        SharedPtr<Job> job = makeJob("db:tile/1");
        EXPECT_FALSE(source.load(job));
        EXPECT_EQ(0u, job->data.size());
        // Returning true counts as handing data over, so the release follows even when the pointer
        // is null or the size is 0.
        EXPECT_EQ(1, host->releases.load());
        EXPECT_EQ(c.warnings, capture.lines());
    }
}

TEST(SourceUserDefined, CancellingAJobTellsTheHostWhileItLoads)
{
    FakeDataSource* host = new FakeDataSource({"db:"}, 1, false);
    host->block = true;
    Resource::SourceUserDefined source(host);
    SharedPtr<Job> job = makeJob("db:slow");
    job->handler->ownerId = 9;
    bool loaded = false;
    // The load blocks inside the host, so it needs its own thread. Waiting for entered guarantees
    // that the cancel arrives during the load.
    std::thread loader([&] { loaded = source.load(job); });
    ASSERT_EQ(Threading::WaitSignalled, host->entered.timedWait(5000));
    // Must come before proceed is set: once load has returned, the job has no cancel callback and
    // the host would hear nothing.
    job->cancel();
    host->proceed.set();
    loader.join();
    // Cancelling only notifies the host. This host still answers true, so the load succeeds.
    // Reading the plain bool is sound because join has already ended the thread that wrote it.
    EXPECT_TRUE(loaded);
    ASSERT_EQ(1u, host->cancels.size());
    EXPECT_EQ((std::pair<std::string, int>("db:slow", 9)), host->cancels[0]);

    // After the load the job no longer reaches the host.
    EXPECT_EQ(nullptr, job->cancelCallback());
    job->cancel();
    EXPECT_EQ(1u, host->cancels.size());
}

// ---- Virtual source ----

// Executors stay registered for the life of the process, so the test's two are made
// once and reconfigured by each test.
class FakeExecutor : public Orvex::ICallbackExecutor {
public:
    void callback(int, const std::string&) override {}
    void flushCallbacks() override {}
    void requestRender(int) override {}
    bool loadData(Orvex::DataRequest& request) override
    {
        // Counted before the refusal, so a test can tell an executor that was asked and declined
        // from one that was never asked.
        ++asked;
        seenComposite = request.compositeId;
        if (!serves)
            return false;
        request.data = reinterpret_cast<const uint8_t*>(payload.data());
        request.size = static_cast<int32_t>(payload.size());
        return true;
    }
    // Clears the request, so the source has to copy the bytes into the job before it calls this.
    void releaseData(Orvex::DataRequest& request) override
    {
        ++releases;
        request.data = nullptr;
        request.size = 0;
    }
    // The executors outlive each test, so counts left by an earlier one would spoil the next
    // unless they are cleared here.
    void reset(bool serve, const std::string& bytes)
    {
        serves = serve;
        payload = bytes;
        asked = releases = 0;
        seenComposite = -1;
    }

    bool serves = false;
    std::string payload;
    int asked = 0, releases = 0, seenComposite = -1;
};

FakeExecutor& executor(int index)
{
    // A static local is initialised once, so both executors are registered on first use and never
    // deleted, which keeps the registered pointers valid. Index 0 is registered first and is asked
    // first; only 0 and 1 are valid.
    static FakeExecutor* executors = [] {
        FakeExecutor* made = new FakeExecutor[2];
        Orvex::registerCallbackExecutor(&made[0]);
        Orvex::registerCallbackExecutor(&made[1]);
        return made;
    }();
    return executors[index];
}

// The attached data request is what makes this a virtual job. Owner 3 should reach the executor as
// the composite id, and the flags start at 0 so that a source can be seen setting the cache flag.
SharedPtr<Job> virtualJob(int32_t sourceId)
{
    SharedPtr<Job> job = makeJob("virtual", 0);
    job->options.dataRequest.reset(new Orvex::DataRequest());
    job->options.dataRequest->sourceId = sourceId;
    job->handler->ownerId = 3;
    return job;
}

Resource::SourceVirtual::Setting setting(const std::string& name, int32_t id, bool saveToCache)
{
    Resource::SourceVirtual::Setting s;
    s.name = name;
    s.id = id;
    s.saveToCache = saveToCache;
    return s;
}

TEST(SourceVirtual, TakesRequestsForItsIdOrForAnyVirtualSource)
{
    Resource::SourceVirtual seven(setting("rasters", 7, false));
    EXPECT_EQ("Virtual Source (rasters)", seven.name());
    EXPECT_TRUE(seven.canLoad(virtualJob(7)));
    // An id of -1 in the request means any virtual source may serve it.
    EXPECT_TRUE(seven.canLoad(virtualJob(-1)));
    EXPECT_FALSE(seven.canLoad(virtualJob(8)));
    // Same URL as the jobs above but no data request, so it is refused.
    EXPECT_FALSE(seven.canLoad(makeJob("virtual")));
}

TEST(SourceVirtual, TheFirstExecutorThatServesProvidesTheBytes)
{
    executor(0).reset(false, "");
    executor(1).reset(true, "served");
    Resource::SourceVirtual source(setting("rasters", 7, true));
    SharedPtr<Job> job = virtualJob(7);
    EXPECT_TRUE(source.load(job));
    EXPECT_EQ("served", text(job));
    EXPECT_EQ(QueryOptions::FlagStoreInCache, job->options.flags & QueryOptions::FlagStoreInCache);
    // Executor 0 was asked and declined, so the search went on to executor 1. Only the one that
    // served is released.
    EXPECT_EQ(1, executor(0).asked);
    EXPECT_EQ(3, executor(1).seenComposite);
    EXPECT_EQ(0, executor(0).releases);
    EXPECT_EQ(1, executor(1).releases);

    // Served without bytes: an empty success, which the wrapper fails.
    executor(1).reset(true, "");
    SharedPtr<Job> empty = virtualJob(-1);
    // The old bytes must be gone afterwards, even though nothing replaces them.
    empty->data.assign(std::vector<uint8_t>{'o', 'l', 'd'});
    EXPECT_TRUE(source.load(empty));
    EXPECT_EQ(0u, empty->data.size());

    executor(0).reset(false, "");
    executor(1).reset(false, "");
    EXPECT_FALSE(source.load(virtualJob(7)));
    // The reset above zeroed the count, so 0 here shows that a refusal by every executor leads to
    // no release.
    EXPECT_EQ(0, executor(1).releases);
}

} // namespace
