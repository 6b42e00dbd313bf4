// The whole pipeline on real threads: I/O threads, decompress threads, the
// cache link, cancelling during a running load, and a mixed load for the race
// detector. Waits are bounded and wait on conditions, never on time alone.
#include "ResourceFakes.h"

#include "Resource/Download.h"
#include "Resource/DownloadHandler.h"
#include "Resource/UrlRequest.h"
#include "Threading/Clock.h"
#include "Threading/Thread.h"

#include <gtest/gtest.h>
#include <memory>

using namespace resourcetest;
using Resource::QueryOptions;
using Resource::ResourceManager;

namespace {

QueryOptions options(const std::string& url, uint8_t flags = QueryOptions::FlagStoreInCache)
{
    QueryOptions q;
    q.url = url;
    q.flags = flags;
    return q;
}

// Runs updates until the condition holds, waking on redraw requests; false after `limitMs`.
template <class Condition>
bool pumpUntil(ResourceManager& manager, RedrawProbe& probe, int32_t owner, Condition done, int64_t limitMs = 10000)
{
    const int64_t end = Threading::getTimeMs() + limitMs;
    for (;;) {
        manager.update(owner, false);
        if (done())
            return true;
        if (Threading::getTimeMs() > end) {
            for (int i = 0; i < 10; ++i)
                fprintf(stderr, "still in job list %d: %zu\n", i, manager.jobListLength(i));
            return false;
        }
        probe.wait(20);
    }
}

class ThreadsTest : public ::testing::Test {
public:
    ~ThreadsTest() override { manager.reset(); }
    void build(int32_t decompressThreads, int32_t ioThreads)
    {
        manager.reset(new ResourceManager(decompressThreads, 2));
        cache.reset(new TableSource("Disk cache"));
        cache->cache = true;
        cache->cacheOnly = true;
        web.reset(new TableSource("Web", "http"));
        local.reset(new TableSource("Disk source", "/"));
        manager->addSyncSource(cache, 1);
        manager->addSyncSource(local, 1);
        manager->addSyncSource(web, ioThreads);
        manager->start();
    }
    SharedPtr<RecordingHandler> request(const std::string& url, int32_t owner = 1,
                                        uint8_t flags = QueryOptions::FlagStoreInCache)
    {
        SharedPtr<RecordingHandler> handler(new RecordingHandler());
        manager->request(handler, owner, Resource::ResourcePriorityGroup::defaultGroup(), options(url, flags));
        return handler;
    }

    RedrawProbe probe;
    std::unique_ptr<ResourceManager> manager;
    SharedPtr<TableSource> cache, web, local;
};

TEST_F(ThreadsTest, LoadedDataIsStoredInTheCacheOnlyWithFlagBitZero)
{
    build(1, 2);
    web->put("http://a", "AAA");
    web->put("http://b", "BBB");
    auto stored = request("http://a");
    auto notStored = request("http://b", 1, 0);
    ASSERT_TRUE(pumpUntil(*manager, probe, 1, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(Handler::StateActive, stored->getState());
    EXPECT_EQ("AAA", stored->lastData);
    EXPECT_EQ(Handler::StateActive, notStored->getState());
    EXPECT_EQ((std::vector<std::string>{"http://a"}), cache->storedUrls());
    EXPECT_EQ(0, cache->loads.load());
    EXPECT_EQ(0, manager->cacheSourceIndex());

    // The cache now serves the URL itself and does not store its own load again.
    auto again = request("http://a");
    ASSERT_TRUE(pumpUntil(*manager, probe, 1, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ("AAA", again->lastData);
    EXPECT_EQ(1, cache->loads.load());
    EXPECT_EQ(1u, cache->storedUrls().size());
}

// The cache keeps only what its handler could decode: a broken body is not stored, so the
// next good answer is what the cache serves.
TEST_F(ThreadsTest, OnlyADecodedAnswerIsStoredInTheCache)
{
    // Decodes "good" only; anything else goes on to the next source (and here fails).
    class PickyHandler : public RecordingHandler {
    public:
        Resource::LoadState onLoad(Job& job) override
        {
            RecordingHandler::onLoad(job);
            return lastData == "good" ? Resource::LoadStateLoaded : Resource::LoadStateNextSource;
        }
    };
    build(1, 2);
    auto fetch = [&] {
        SharedPtr<PickyHandler> handler(new PickyHandler());
        manager->request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), options("http://tile"));
        EXPECT_TRUE(pumpUntil(*manager, probe, 1, [&] { return !manager->hasJobs(-1); }));
        return handler;
    };
    web->put("http://tile", "garbage");
    EXPECT_EQ(Handler::StateFailed, fetch()->getState());
    EXPECT_TRUE(cache->storedUrls().empty());
    web->put("http://tile", "good");
    EXPECT_EQ(Handler::StateActive, fetch()->getState());
    EXPECT_EQ((std::vector<std::string>{"http://tile"}), cache->storedUrls());
}

TEST_F(ThreadsTest, SourceThatClearsTheStoreFlagIsNotCopiedIntoTheCache)
{
    build(1, 1);
    local->clearsStoreFlag = true;
    local->put("/maps/a", "L");
    auto handler = request("/maps/a");
    ASSERT_TRUE(pumpUntil(*manager, probe, 1, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(Handler::StateActive, handler->getState());
    EXPECT_TRUE(cache->storedUrls().empty());
}

TEST_F(ThreadsTest, MergeTestReadsNoFlagsASourceIsWriting)
{
    build(1, 1);
    local->clearsStoreFlag = true;
    local->put("/maps/a", "L");
    Threading::Event go(false);
    local->onLoadHook = [&](const SharedPtr<Job>&) { go.wait(); };
    auto first = request("/maps/a");
    manager->update(1, false); // the local source's I/O thread holds the job
    go.set();
    // The I/O thread now clears the job's store flag while the request below tests for a merge.
    SharedPtr<RecordingHandler> second(new RecordingHandler());
    auto answer = manager->request(second, 1, Resource::ResourcePriorityGroup::defaultGroup(), options("/maps/a"));
    EXPECT_EQ(first.get(), answer.get());
    ASSERT_TRUE(pumpUntil(*manager, probe, 1, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(Handler::StateActive, first->getState());
    EXPECT_EQ(Handler::StateIdle, second->getState());
}

TEST_F(ThreadsTest, EmptySuccessFailsTheHandlerAndStoresNothing)
{
    build(1, 1);
    web->put("http://empty", "");
    auto handler = request("http://empty");
    ASSERT_TRUE(pumpUntil(*manager, probe, 1, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(Handler::StateFailed, handler->getState());
    EXPECT_EQ(1, handler->failures.load());
    EXPECT_EQ(0, handler->loads.load());
    EXPECT_TRUE(cache->storedUrls().empty());
}

TEST_F(ThreadsTest, DownloadKeepsTheBytes)
{
    build(2, 1);
    local->put("/data/file", "hello");
    Foundation::SharedPtr<ResourceManager> held(manager.release());
    ResourceManager::instance() = held;
    {
        SharedPtr<Resource::Download> download;
        Resource::Download::create(download, 1, options("/data/file"));
        ASSERT_TRUE(pumpUntil(*held, probe, 1, [&] { return download->handler->getState() == Handler::StateActive; }));
        ASSERT_NE(nullptr, download->downloadHandler());
        EXPECT_EQ((std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}), download->downloadHandler()->bytes);
    }
    {
        // Releasing a request still in flight cancels it.
        SharedPtr<Resource::UrlRequest> urlRequest;
        Resource::UrlRequest::create(urlRequest, 1, options("http://slow"));
        EXPECT_EQ(1, held->jobCount(1));
        urlRequest.reset();
        ASSERT_TRUE(pumpUntil(*held, probe, 1, [&] { return held->jobCount(1) == 0; }));
    }
    ResourceManager::instance().reset();
    held.reset();
}

TEST_F(ThreadsTest, CancelOwnerWaitsForARunningLoad)
{
    build(1, 1);
    Threading::Event entered(false);
    std::atomic<bool> loadEnded{false};
    web->onLoadHook = [&](const SharedPtr<Job>& job) {
        entered.set();
        // Works until it sees the cancel, then a little longer.
        while (!job->isCancelled())
            Threading::Event(false).timedWait(1);
        Threading::Event(false).timedWait(20);
        loadEnded = true;
    };
    web->put("http://slow", "S");
    auto handler = request("http://slow", 7);
    manager->update(7, false);
    ASSERT_EQ(Threading::WaitSignalled, entered.timedWait(10000));
    manager->cancelOwner(7);
    EXPECT_TRUE(loadEnded.load());
    ASSERT_TRUE(pumpUntil(*manager, probe, 7, [&] { return manager->jobCount(7) == 0; }));
    EXPECT_EQ(Handler::StateIdle, handler->getState());
    EXPECT_EQ(0, handler->loads.load());
    EXPECT_EQ(2, handler->unloads.load());
}

TEST_F(ThreadsTest, RenderHandlerCancelledFromAnotherThreadIsDeactivatedByTheUpdate)
{
    build(1, 1);
    SharedPtr<RecordingHandler> handler(new RecordingHandler());
    handler->renderThread = true;
    handler->ownerId = 2;
    handler->setState(Handler::StateActive);
    struct Canceller : Threading::Runnable {
        void run(void* argument) override
        {
            static_cast<ResourceManager*>(argument)->cancel(target);
        }
        SharedPtr<Handler> target;
    };
    SharedPtr<Canceller> body(new Canceller());
    body->target = handler;
    Threading::Platform::Thread thread;
    thread.start(body, manager.get());
    ASSERT_TRUE(thread.join(10000));
    EXPECT_EQ(0, handler->deactivations.load());
    manager->update(2, false);
    EXPECT_EQ(1, handler->deactivations.load());
    EXPECT_EQ(Handler::StateIdle, handler->getState());
}

TEST_F(ThreadsTest, UserDefinedSourceAddedAfterStartIsLinkedAndStarted)
{
    build(1, 1);
    SharedPtr<TableSource> user(new TableSource("Host data", "user://"));
    user->put("user://a", "U");
    manager->addUserDefinedSource(user, 2);
    auto handler = request("user://a");
    ASSERT_TRUE(pumpUntil(*manager, probe, 1, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(Handler::StateActive, handler->getState());
    EXPECT_EQ((std::vector<std::string>{"user://a"}), cache->storedUrls());
}

// Holds its decode until released, and tells when the decode began.
class GatedHandler : public RecordingHandler {
public:
    Resource::LoadState onLoad(Job& job) override
    {
        begun.store(true);
        started.set();
        release.wait();
        return RecordingHandler::onLoad(job);
    }
    std::atomic<bool> begun{false};
    Threading::Event started{false};
    Threading::Event release{false};
};

// Waits, bounded, until the probe has seen `count` redraw requests.
bool waitForRedraws(RedrawProbe& probe, int count)
{
    const int64_t end = Threading::getTimeMs() + 10000;
    while (probe.count() < count && Threading::getTimeMs() < end)
        probe.wait(50);
    return probe.count() >= count;
}

TEST_F(ThreadsTest, ALoadAsksForAFrameAtItsRequestDecodeEndAndActivationOnly)
{
    build(1, 1);
    local->put("/maps/a", "L");
    SharedPtr<GatedHandler> handler(new GatedHandler());
    manager->request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), options("/maps/a"));
    EXPECT_EQ(1, probe.count());
    manager->update(1, false);
    // The read hands its bytes to a decode thread itself: the decode starts with no engine step.
    ASSERT_EQ(Threading::WaitSignalled, handler->started.timedWait(10000));
    EXPECT_EQ(1, probe.count());
    handler->release.set();
    // The decode's end asks for the frame whose step activates it, and the activation for one
    // more; the read asked for none.
    ASSERT_TRUE(waitForRedraws(probe, 2));
    manager->update(1, false);
    EXPECT_EQ(Handler::StateActive, handler->getState());
    EXPECT_EQ(3, probe.count());
    manager.reset(); // every worker joined: no request comes late
    EXPECT_EQ(3, probe.count());
}

TEST_F(ThreadsTest, DecodesRunAtOnceOnTheDecompressThreads)
{
    build(2, 2);
    SharedPtr<GatedHandler> first(new GatedHandler());
    SharedPtr<GatedHandler> second(new GatedHandler());
    local->put("/maps/a", "A");
    local->put("/maps/b", "B");
    manager->request(first, 1, Resource::ResourcePriorityGroup::defaultGroup(), options("/maps/a"));
    manager->request(second, 1, Resource::ResourcePriorityGroup::defaultGroup(), options("/maps/b"));
    // Both decodes get under way together, neither released.
    const bool together = pumpUntil(*manager, probe, 1, [&] { return first->begun.load() && second->begun.load(); });
    first->release.set();
    second->release.set();
    ASSERT_TRUE(together);
    ASSERT_TRUE(pumpUntil(*manager, probe, 1, [&] { return !manager->hasJobs(-1); }));
    EXPECT_EQ(Handler::StateActive, first->getState());
    EXPECT_EQ(Handler::StateActive, second->getState());
}

// Decodes wait for one shared release, so every read and decode ends after the test's update.
class HeldDecodeHandler : public RecordingHandler {
public:
    explicit HeldDecodeHandler(Threading::Event& release) : m_release(release) {}
    Resource::LoadState onLoad(Job& job) override
    {
        m_release.wait();
        return RecordingHandler::onLoad(job);
    }

private:
    Threading::Event& m_release;
};

TEST_F(ThreadsTest, AReadOrDecodeThatEndsHandsQueuedJobsOnWithinTheLimits)
{
    build(2, 1);
    Threading::Event release(false);
    std::vector<SharedPtr<HeldDecodeHandler>> handlers;
    for (int i = 0; i < 25; ++i) {
        const std::string url = "/maps/" + std::to_string(i);
        local->put(url, "L");
        handlers.emplace_back(new HeldDecodeHandler(release));
        manager->request(handlers.back(), 1, Resource::ResourcePriorityGroup::defaultGroup(), options(url));
    }
    manager->update(1, false); // the queue budget: 10 go to the source
    release.set();
    // No further update: the ends of those reads and decodes hand on 10 more (10 past the queue
    // is not above the limit), then none (20 are).
    const auto decoded = [&] {
        int count = 0;
        for (auto& handler : handlers)
            count += handler->loads.load();
        return count;
    };
    const int64_t end = Threading::getTimeMs() + 10000;
    while (decoded() < 20 && Threading::getTimeMs() < end)
        probe.wait(20);
    ASSERT_EQ(20, decoded());
    EXPECT_EQ(20, local->loads.load());
    EXPECT_EQ(5u, manager->jobListLength(ResourceManager::QueuedState));
    for (auto& handler : handlers)
        EXPECT_EQ(0, handler->activations.load()); // activation stays with the update
    ASSERT_TRUE(pumpUntil(*manager, probe, 1, [&] { return !manager->hasJobs(-1); }));
    for (auto& handler : handlers)
        EXPECT_EQ(Handler::StateActive, handler->getState());
}

// Many requests of several owners through several threads, some cancelled on
// the way, one owner cancelled wholesale: everything ends idle or active, and
// no job is left. Mostly here for the race detector.
TEST_F(ThreadsTest, MixedLoadSettles)
{
    build(3, 4);
    std::vector<SharedPtr<RecordingHandler>> handlers;
    for (int i = 0; i < 60; ++i) {
        const std::string url = "http://tile/" + std::to_string(i);
        if (i % 3 != 0)
            web->put(url, "tile" + std::to_string(i));
        handlers.push_back(request(url, 1 + i % 3, QueryOptions::FlagNoMerge));
        handlers.back()->priority = static_cast<float>(i % 7);
        if (i % 5 == 0)
            handlers.back()->answers = {Resource::LoadStateRetryLater};
    }
    for (int round = 0; round < 3; ++round)
        manager->update(-1, false);
    for (int i = 0; i < 60; i += 4)
        manager->cancel(handlers[i]);
    // Activation happens only inside update, on this thread: what is active now
    // finished before the cancel; everything else of owner 3 must end idle.
    std::vector<bool> activeBefore;
    for (auto& h : handlers)
        activeBefore.push_back(h->getState() == Handler::StateActive);
    // Requests may also come from other threads while frames run.
    struct Requester : Threading::Runnable {
        void run(void* argument) override
        {
            auto* test = static_cast<ThreadsTest*>(argument);
            for (int i = 0; i < 30; ++i)
                made.push_back(test->request("http://tile/" + std::to_string(i), 1, QueryOptions::FlagNoMerge));
        }
        std::vector<SharedPtr<RecordingHandler>> made;
    };
    SharedPtr<Requester> requester(new Requester());
    Threading::Platform::Thread thread;
    thread.start(requester, this);
    manager->cancelOwner(3);
    ASSERT_TRUE(pumpUntil(*manager, probe, -1, [&] { return !thread.isStarted() || thread.join(0); }, 30000));
    ASSERT_TRUE(pumpUntil(*manager, probe, -1, [&] { return !manager->hasJobs(-1); }, 30000));
    for (auto& h : requester->made) {
        const int32_t state = h->getState();
        EXPECT_TRUE(state == Handler::StateActive || state == Handler::StateFailed) << state;
    }
    for (size_t i = 0; i < handlers.size(); ++i) {
        const int32_t state = handlers[i]->getState();
        EXPECT_TRUE(state == Handler::StateIdle || state == Handler::StateActive || state == Handler::StateFailed)
            << i << " " << state;
        if (i % 3 == 2 && !activeBefore[i]) {
            EXPECT_EQ(Handler::StateIdle, state) << i; // owner 3
        }
    }
}

} // namespace
