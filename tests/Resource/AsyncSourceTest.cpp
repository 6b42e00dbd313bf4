// The asynchronous wrapper: job picking, stop and purge, the cache link, and the
// I/O threads loading for real.
#include "ResourceFakes.h"

#include "Resource/AsyncSource.h"
#include "Resource/DecompressThread.h"
#include "Resource/DownloadHandler.h"

#include <gtest/gtest.h>

using namespace resourcetest;
using Resource::AsyncSource;
using Resource::QueryOptions;

namespace {

// Puts jobs into an AsyncSource wrapped around a table source and checks the order in which they
// are taken, purged or handed back. The picking and list tests run the steps themselves: enqueue,
// then either takeNextJob, or purgeCancelled or stop followed by deliverFinished, which passes the
// jobs to the callback. URLs serve as labels, so an order check compares lists of strings. The
// remaining tests cover default answers, cancelling and the decompression thread count.
SharedPtr<Job> makeJob(const std::string& url, float priority = 1.0f, bool cancelled = false)
{
    SharedPtr<Job> job(new Job());
    job->handler.reset(new RecordingHandler());
    job->handler->priority = priority;
    job->options.url = url;
    if (cancelled)
        job->cancel();
    return job;
}

std::vector<std::string> urlsOf(const std::vector<SharedPtr<Job>>& jobs)
{
    std::vector<std::string> urls;
    for (auto& job : jobs)
        urls.push_back(job->options.url);
    return urls;
}

// Collects what deliverFinished hands back.
struct Collector {
    // Static, because the callback is registered with a separate argument pointer, which carries
    // the collector. That collector must still exist when deliverFinished runs.
    static void onFinished(const SharedPtr<Job>& job, void* argument)
    {
        static_cast<Collector*>(argument)->jobs.push_back(job);
    }
    std::vector<SharedPtr<Job>> jobs;
};

// Empties the source: the loop ends at the first null job, which means nothing is left to take.
std::vector<std::string> takeAll(AsyncSource& source)
{
    std::vector<std::string> urls;
    while (SharedPtr<Job> job = source.takeNextJob())
        urls.push_back(job->options.url);
    return urls;
}

TEST(AsyncSourcePick, CancelledFirstThenHighestPriorityEarliestAmongEquals)
{
    SharedPtr<TableSource> table(new TableSource("T"));
    AsyncSource source(table, 0);
    source.enqueue(makeJob("low", 0.5f));
    source.enqueue(makeJob("high-1", 2.0f));
    source.enqueue(makeJob("high-2", 2.0f));
    // Has the lowest priority and comes in last, yet is expected first, which shows that the
    // cancelled flag outranks priority.
    source.enqueue(makeJob("cancelled", 0.1f, true));
    EXPECT_EQ((std::vector<std::string>{"cancelled", "high-1", "high-2", "low"}), takeAll(source));
}

TEST(AsyncSourcePick, GroupWeightCountsInTheEffectivePriority)
{
    SharedPtr<TableSource> table(new TableSource("T"));
    AsyncSource source(table, 0);
    SharedPtr<Resource::ResourcePriorityGroup> heavy(new Resource::ResourcePriorityGroup("heavy", 10.0f));
    SharedPtr<Job> weighted = makeJob("weighted", 0.5f);
    weighted->group = heavy;
    source.enqueue(makeJob("plain", 2.0f));
    // The group multiplies the job's own priority: 0.5 * 10 = 5, which beats the plain job's 2
    // although that one was queued earlier.
    source.enqueue(weighted);
    EXPECT_EQ((std::vector<std::string>{"weighted", "plain"}), takeAll(source));
    EXPECT_FLOAT_EQ(5.0f, weighted->effectivePriority());
}

TEST(AsyncSourceLists, StopHandsQueuedJobsBackUnloaded)
{
    SharedPtr<TableSource> table(new TableSource("T"));
    table->put("a", "A");
    AsyncSource source(table, 0);
    Collector collector;
    source.setFinishedCallback(&Collector::onFinished, &collector);
    source.enqueue(makeJob("a"));
    source.enqueue(makeJob("b"));
    source.purgeCancelled(); // moves incoming into the queue; nothing is cancelled
    source.stop();
    // stop only sets the jobs aside as finished; the callback sees them when they are delivered.
    source.deliverFinished();
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), urlsOf(collector.jobs));
    // The table does hold "a", so zero loads shows that stop did not work through the queue first.
    EXPECT_EQ(0, table->loads.load());
    EXPECT_EQ(Handler::StateIdle, collector.jobs[0]->handler->getState());
}

TEST(AsyncSourceLists, PurgeTakesCancelledJobsAndKeepsTheOrderOfTheRest)
{
    SharedPtr<TableSource> table(new TableSource("T"));
    AsyncSource source(table, 0);
    Collector collector;
    source.setFinishedCallback(&Collector::onFinished, &collector);
    for (const char* url : {"a", "x1", "b", "x2", "c"})
        source.enqueue(makeJob(url, 1.0f, url[0] == 'x'));
    source.purgeCancelled();
    source.deliverFinished();
    EXPECT_EQ((std::vector<std::string>{"x1", "x2"}), urlsOf(collector.jobs));
    // Equal priorities: a take answers the front job and moves the last into its
    // place, so the queue [a, b, c] gives a, c, b; a swap-removing purge would
    // have left [a, c, b] and given a, b, c.
    EXPECT_EQ((std::vector<std::string>{"a", "c", "b"}), takeAll(source));
}

TEST(AsyncSourceLists, ForwardsTheSourceAnswersAndClosesItOnce)
{
    SharedPtr<TableSource> table(new TableSource("Table"));
    // Both differ from the false that ISource answers by default, so a true below must have come
    // from the wrapped table.
    table->retries = true;
    table->cache = true;
    {
        // Lives in a block of its own so that the wrapper is destroyed before the close count is
        // checked.
        AsyncSource source(table, 0);
        EXPECT_TRUE(source.allowsRetry());
        EXPECT_TRUE(source.isCache());
        EXPECT_FALSE(source.isNetworkSource());
        EXPECT_EQ("Table", source.name());
        // Start at 7 and 8 rather than 0, so an answer that overwrote them with zero would be
        // noticed.
        uint64_t bytes = 7, files = 8;
        EXPECT_TRUE(source.getPermanentCacheSize(-1, bytes, files));
        EXPECT_EQ(7u, bytes);
        EXPECT_EQ(8u, files);
    }
    EXPECT_EQ(1, table->closes.load());
}

TEST(SourceDefaults, BaseAnswers)
{
    // Implements just load and store, so the other answers checked here come from ISource itself.
    struct Bare : Resource::ISource {
        Bare() : Resource::ISource("Bare") {}
        bool load(const SharedPtr<Job>&) override { return false; }
        void store(const SharedPtr<Job>&) override {}
    } bare;
    SharedPtr<Job> job = makeJob("u");
    EXPECT_TRUE(bare.canLoad(job));
    EXPECT_FALSE(bare.allowsRetry());
    EXPECT_FALSE(bare.isCache());
    EXPECT_FALSE(bare.isNetworkSource());
    EXPECT_TRUE(bare.clearPermanentCache(-1));
    // The id is passed by reference and may be changed by the call; the base class accepts the
    // registration and leaves it at 3.
    int32_t id = 3;
    EXPECT_TRUE(bare.registerToPermanentCache(id, {}));
    EXPECT_EQ(3, id);
    uint64_t bytes = 1, files = 2;
    EXPECT_TRUE(bare.getPermanentCacheSize(-1, bytes, files));
    EXPECT_EQ(1u, bytes);
    EXPECT_EQ(2u, files);
}

TEST(JobDefaults, JobWithoutRequestAndDownloadHandler)
{
    Job job;
    EXPECT_EQ(-1, job.options.cacheKey);
    EXPECT_EQ(5, job.options.retryCount);
    EXPECT_EQ(1, job.options.flags);
    EXPECT_EQ(Resource::LoadStateLoaded, job.loadState);
    EXPECT_TRUE(job.options.url.empty());
    EXPECT_FALSE(job.isCancelled());
    EXPECT_FALSE(job.isInDecompressQueue());

    Resource::DownloadHandler handler;
    handler.bytes = {1, 2, 3};
    // A job without data sends the request on to the next source and must not wipe bytes the
    // handler already holds.
    EXPECT_EQ(Resource::LoadStateNextSource, handler.onLoad(job));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), handler.bytes);
    job.data.assign({9, 8});
    // With data present the old bytes are replaced, not appended to: {1, 2, 3} becomes {9, 8}.
    EXPECT_EQ(Resource::LoadStateLoaded, handler.onLoad(job));
    EXPECT_EQ((std::vector<uint8_t>{9, 8}), handler.bytes);
}

struct CancelProbe : Utils::CancelableCallback {
    void cancel() override { ++calls; }
    int calls = 0;
};

TEST(JobDefaults, CancelSetsTheFlagAndCallsTheRegisteredCallback)
{
    Job job;
    CancelProbe probe;
    job.setCancelCallback(&probe);
    // The callback runs inside cancel(), so the count can be checked straight afterwards. The
    // probe must outlive its use by the job.
    job.cancel();
    EXPECT_TRUE(job.isCancelled());
    EXPECT_EQ(1, probe.calls);
}

// The lambda below captures nothing, so the count it answers is kept here, where the test can
// change it between cases.
std::atomic<int32_t> g_processors{0};

TEST(DecompressThreads, OneLessThanTheProcessorCountAtLeastOne)
{
    struct Case {
        int32_t processors, threads;
    } cases[] = {{1, 1}, {2, 1}, {4, 3}, {8, 7}, {0, 1}};
    Resource::DecompressThread::setProcessorCountFunction([]() { return g_processors.load(); });
    for (const Case& c : cases) {
        g_processors = c.processors;
        EXPECT_EQ(c.threads, Resource::DecompressThread::defaultThreadCount()) << c.processors;
    }
    // The function is shared by the whole process and would stay in place for later tests. The
    // last case left g_processors at 0, so the check below needs the built-in count back.
    Resource::DecompressThread::setProcessorCountFunction(nullptr);
    EXPECT_GE(Resource::DecompressThread::processorCount(), 1);
}

} // namespace
