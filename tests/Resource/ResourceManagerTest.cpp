// The manager's job state machine, driven step by step on the test thread: a
// source finished by hand and decoding done in place of a decompress thread.
#include "ResourceFakes.h"

#include "Resource/DownloadHandler.h"
#include "support/ManualClock.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <thread>
#include <functional>

using namespace resourcetest;
using Resource::QueryOptions;
using Resource::ResourceManager;

namespace {

// The default flag alone makes a plain request, one that may be merged with an earlier job for the
// same URL.
QueryOptions options(const std::string& url, uint8_t flags = QueryOptions::FlagStoreInCache)
{
    QueryOptions q;
    q.url = url;
    q.flags = flags;
    return q;
}

// Jobs move only when a test calls the manager, finishes them at the source or runs decodeAll, so
// a test can stop between two steps and look at the states.
class ManagerTest : public ::testing::Test {
protected:
    // The second argument is the activation budget: an update with a moving camera activates at
    // most two jobs, which the budget tests below count on.
    ManagerTest() : manager(0, 2), source(new ManualSource())
    {
        manager.addAsyncSource(source);
        manager.start();
    }

    // Returns the handler made here, not the one the manager answers with. When the request is
    // merged into an earlier job, the two differ and this handler gets no job of its own.
    SharedPtr<RecordingHandler> request(const std::string& url, int32_t owner = 1,
                                        uint8_t flags = QueryOptions::FlagStoreInCache)
    {
        SharedPtr<RecordingHandler> handler(new RecordingHandler());
        manager.request(handler, owner, Resource::ResourcePriorityGroup::defaultGroup(), options(url, flags));
        return handler;
    }

    // Dispatch, load everything pending, decode: the next update activates.
    void loadAll(int32_t owner = 1)
    {
        // Dispatches at most ten jobs, so loadAll covers a longer queue only in part.
        manager.update(owner, false);
        source->finishAll("bytes");
        // Collects the finished jobs and puts them on the decompress queue, where decodeAll looks
        // for them.
        manager.update(owner, false);
        decodeAll(manager);
    }

    ResourceManager manager;
    SharedPtr<ManualSource> source;
};

TEST_F(ManagerTest, BaseHandlerEndsLoadedAndActive)
{
    SharedPtr<Handler> handler(new Handler());
    manager.request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), options("a"));
    EXPECT_EQ(Handler::StateRequested, handler->getState());
    loadAll();
    manager.update(1, false);
    EXPECT_EQ(Handler::StateActive, handler->getState());
    EXPECT_EQ(0, manager.jobCount(-1));
    EXPECT_FALSE(manager.hasJobs(1));
}

// Builds its own manager instead of using the fixture because the capture has to be running before
// the constructor logs its first line.
TEST(ManagerLog, StartUpAndSourceLines)
{
    std::vector<std::string> lines;
    {
        testsupport::StdoutCapture capture;
        ResourceManager manager(0, 2);
        manager.addAsyncSource(SharedPtr<Resource::IAsyncSource>(new ManualSource()));
        manager.addSyncSource(SharedPtr<Resource::ISource>(new TableSource("T")), 0);
        manager.start();
        // Read while the manager still lives, so nothing its destructor may print gets into the
        // list. The end of the block stops the capture before the comparison reports.
        lines = capture.lines();
    }
    const std::vector<std::string> expected = {
        "(GridalSDK) Info: Starting resource manager ... ",
        "(GridalSDK) Info: Adding async source... ",
        "(GridalSDK) Info: Adding sync source... ",
        "(GridalSDK) Info: starting resource manager... ",
    };
    EXPECT_EQ(expected, lines);
}

TEST_F(ManagerTest, ActivateRunsBetweenActivatingAndActiveStates)
{
    auto handler = request("a");
    loadAll();
    manager.update(1, false);
    EXPECT_EQ(1, handler->activations.load());
    // activate sees the state Activating; Active is set after it succeeds. The handler records
    // what it finds, as the state has changed again by the time update returns.
    EXPECT_EQ(Handler::StateActivating, handler->activatedInState.load());
    EXPECT_EQ("bytes", handler->lastData);
}

TEST_F(ManagerTest, MergesOnlyPlainRequestsOfTheSameUrlUserAndOwner)
{
    struct Case {
        const char* name;
        int32_t owner;
        uint8_t flags;
        std::string body;
        std::string user;
        bool merged;
    } cases[] = {
        {"same url, user and owner", 1, QueryOptions::FlagStoreInCache, "", "", true},
        {"no-merge flag", 1, QueryOptions::FlagNoMerge, "", "", false},
        {"permanent-cache flag", 1, QueryOptions::FlagPermanentCache, "", "", false},
        {"with a body", 1, QueryOptions::FlagStoreInCache, "x=1", "", false},
        {"other owner", 2, QueryOptions::FlagStoreInCache, "", "", false},
        {"other user", 1, QueryOptions::FlagStoreInCache, "", "bob", false},
    };
    testsupport::StdoutCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager per case keeps earlier jobs out of the count. It has no source and is not
        // updated, so both requests stay queued and the count is 1 when merged and 2 when not.
        ResourceManager fresh(0, 2);
        SharedPtr<Handler> first(new Handler());
        fresh.request(first, 1, Resource::ResourcePriorityGroup::defaultGroup(), options("u"));
        QueryOptions q = options("u", c.flags);
        q.body = c.body;
        q.user = c.user;
        SharedPtr<Handler> second(new Handler());
        SharedPtr<Handler> answer = fresh.request(second, c.owner, Resource::ResourcePriorityGroup::defaultGroup(), q);
        // A merged request is answered with the first handler, so a caller has to go on with the
        // returned handler rather than the one it passed in.
        EXPECT_EQ(c.merged ? first.get() : second.get(), answer.get());
        EXPECT_EQ(c.merged ? 1 : 2, fresh.jobCount(-1));
    }
    EXPECT_TRUE(capture.contains("(GridalSDK) Info: ResourceManager : u already in job list."));
}

// The flag works in both directions: a plain request does not join an earlier job that carries it.
TEST_F(ManagerTest, EarlierJobWithNoMergeFlagOrCancelledIsNotMergedInto)
{
    auto flagged = request("u", 1, QueryOptions::FlagNoMerge);
    auto plain = request("u");
    EXPECT_EQ(2, manager.jobCount(1));
    manager.cancel(flagged);
    manager.cancel(plain);
    // Both earlier jobs are cancelled but no update has retired them, so they still count: two
    // plus the new one make three.
    auto third = request("u");
    EXPECT_EQ(3, manager.jobCount(1));
    (void)third;
}

// The failure is stamped at 1000000 ms. At an age of 29999 ms the URL is still refused; at exactly
// 30000 ms it is accepted.
TEST_F(ManagerTest, FailedUrlWithStatusIsRefusedForThirtySeconds)
{
    testsupport::ManualClock clock(1000000);
    auto handler = request("http://fail");
    manager.update(1, false);
    source->finishNext("", 404);
    manager.update(1, false); // back to the queue with the next source
    manager.update(1, false); // no source left: error
    EXPECT_EQ(Handler::StateFailed, handler->getState());
    EXPECT_EQ(1, handler->failures.load());

    clock.advance(29999);
    auto refused = request("http://fail");
    EXPECT_EQ(Handler::StateFailed, refused->getState());
    // A refusal happens inside request: the handler is failed and told so at once, and no job is
    // made.
    EXPECT_EQ(1, refused->failures.load());
    EXPECT_EQ(0, manager.jobCount(-1));
    // Refused, not failed anew: no status or reason of its own, the earlier failure's kept apart.
    EXPECT_EQ(0, refused->failedStatus.load());
    EXPECT_EQ("", refused->failedReason());
    EXPECT_EQ("the server answered HTTP 404", refused->earlierFailure());

    clock.advance(1);
    auto accepted = request("http://fail");
    EXPECT_EQ(Handler::StateRequested, accepted->getState());
    EXPECT_EQ(1, manager.jobCount(-1));
}

// A remembered failure is matched by the body as well as the URL, since requests to one address
// can ask for different things through their bodies.
TEST_F(ManagerTest, AFailedPostRefusesOnlyTheSameBody)
{
    testsupport::ManualClock clock(1000000);
    auto post = [this](const std::string& body) {
        SharedPtr<RecordingHandler> handler(new RecordingHandler());
        QueryOptions q = options("http://wfs", QueryOptions::FlagStoreInCache);
        q.body = body;
        manager.request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), q);
        return handler;
    };
    auto failed = post("<box>1</box>");
    manager.update(1, false);
    source->finishNext("", 500);
    manager.update(1, false);
    manager.update(1, false);
    ASSERT_EQ(Handler::StateFailed, failed->getState());

    EXPECT_EQ(Handler::StateFailed, post("<box>1</box>")->getState());
    EXPECT_NE(Handler::StateFailed, post("<box>2</box>")->getState()) << "another tile of the same address";
    EXPECT_NE(Handler::StateFailed, request("http://wfs")->getState());
}

TEST_F(ManagerTest, FailureWithoutStatusIsNotRemembered)
{
    testsupport::ManualClock clock(1000000);
    request("file-missing");
    manager.update(1, false);
    // With status 0 the failure leaves no refusal behind: the same URL can be asked for again
    // although the clock has not moved.
    source->finishNext("", 0);
    manager.update(1, false);
    manager.update(1, false);
    auto again = request("file-missing");
    EXPECT_EQ(Handler::StateRequested, again->getState());
}

TEST_F(ManagerTest, FailedUrlStoredInTheFutureCountsAsExpired)
{
    testsupport::ManualClock clock(5000000);
    request("http://fail");
    manager.update(1, false);
    source->finishNext("", 500);
    manager.update(1, false);
    manager.update(1, false);
    // The age of the failure becomes 1400000 - 5000000 = -3600000 ms. Treated as merely younger
    // than 30 seconds, it would block the URL for more than an hour.
    clock.set(5000000 - 3600000); // the wall clock was set back an hour
    auto again = request("http://fail");
    EXPECT_EQ(Handler::StateRequested, again->getState());
    EXPECT_EQ(0, again->failures.load());
}

TEST_F(ManagerTest, ActivationBudgetLeavesTheThirdJobForTheNextUpdate)
{
    auto a = request("a"), b = request("b"), c = request("c");
    loadAll();
    manager.update(1, false);
    int active = 0;
    for (auto& h : {a, b, c})
        active += h->getState() == Handler::StateActive;
    EXPECT_EQ(2, active);
    EXPECT_EQ(1u, manager.jobListLength(ResourceManager::ActivatingState));
    manager.update(1, false);
    EXPECT_EQ(0u, manager.jobListLength(ResourceManager::ActivatingState));
    for (auto& h : {a, b, c})
        EXPECT_EQ(Handler::StateActive, h->getState());
}

TEST_F(ManagerTest, StillCameraActivatesWithoutLimit)
{
    std::vector<SharedPtr<RecordingHandler>> handlers;
    for (int i = 0; i < 5; ++i)
        handlers.push_back(request("u" + std::to_string(i)));
    loadAll();
    // The second argument says that the camera is still, which lifts the budget of two: all five
    // activate in one update.
    manager.update(1, true);
    for (auto& h : handlers)
        EXPECT_EQ(Handler::StateActive, h->getState());
}

TEST_F(ManagerTest, CancelledJobLeavesActivatingStateDespiteUsedBudget)
{
    std::vector<SharedPtr<RecordingHandler>> handlers;
    for (int i = 0; i < 5; ++i)
        handlers.push_back(request("u" + std::to_string(i)));
    loadAll();
    manager.update(1, false); // two activated, three wait
    SharedPtr<RecordingHandler> cancelled;
    // Without a break the loop ends with the last waiting handler in request order, the one that
    // comes after the two jobs that use up the budget.
    for (auto& h : handlers)
        if (h->getState() != Handler::StateActive)
            cancelled = h;
    manager.cancel(cancelled);
    manager.update(1, false);
    // Both waiting jobs used the budget; the cancelled one left all the same.
    EXPECT_EQ(0u, manager.jobListLength(ResourceManager::ActivatingState));
    EXPECT_EQ(Handler::StateIdle, cancelled->getState());
    EXPECT_EQ(0, cancelled->activations.load());
    EXPECT_EQ(2, cancelled->unloads.load()); // cancelled state, then complete state
    for (auto& h : handlers) {
        if (h != cancelled) {
            EXPECT_EQ(Handler::StateActive, h->getState());
        }
    }
}

TEST_F(ManagerTest, HandlerWaitingForDependentsUsesNoBudget)
{
    auto parentWithJob = request("p");
    // The count is set by hand without a real dependent. While it is above 0 the job stays in the
    // activating list with its handler in the state Loaded.
    parentWithJob->pendingChildren = 1;
    auto other = request("o");
    loadAll();
    manager.update(1, false);
    EXPECT_EQ(Handler::StateActive, other->getState());
    EXPECT_EQ(Handler::StateLoaded, parentWithJob->getState());
    parentWithJob->pendingChildren = 0;
    manager.update(1, false);
    EXPECT_EQ(Handler::StateActive, parentWithJob->getState());
}

TEST(ManagerDependents, ParentWithoutJobActivatesAfterItsSecondDependentOnly)
{
    // A budget of one makes the dependents activate in separate updates, so the parent can be
    // observed with its count at 1.
    ResourceManager manager(0, 1);
    SharedPtr<ManualSource> source(new ManualSource());
    manager.addAsyncSource(source);
    manager.start();
    SharedPtr<RecordingHandler> parent(new RecordingHandler());
    std::vector<SharedPtr<RecordingHandler>> children;
    for (int i = 0; i < 2; ++i) {
        SharedPtr<RecordingHandler> child(new RecordingHandler());
        child->parent = parent;
        // The link and the count are set before the request, because the manager lowers the count
        // once a dependent ends, and a merged request ends it without a job of its own.
        parent->pendingChildren.fetch_add(1);
        manager.request(child, 1, Resource::ResourcePriorityGroup::defaultGroup(), options("c" + std::to_string(i)));
        children.push_back(child);
    }
    manager.update(1, false);
    source->finishAll("bytes");
    manager.update(1, false);
    decodeAll(manager);
    manager.update(1, false); // budget 1: one dependent
    EXPECT_EQ(1, parent->pendingChildren.load());
    EXPECT_EQ(0, parent->activations.load());
    manager.update(1, false);
    EXPECT_EQ(0, parent->pendingChildren.load());
    // The parent was never requested, so it has no job to activate it; the update that activates
    // its last dependent does so.
    EXPECT_EQ(1, parent->activations.load());
    EXPECT_EQ(Handler::StateActive, parent->getState());
}

// A dependent that ends without activating (its load fails, it is cancelled, or the manager hands
// back an earlier request's handler in its place) counts its parent down once, so the parent
// goes on without it instead of waiting for ever.
TEST_F(ManagerTest, ParentGoesOnWhenADependentEndsWithoutActivating)
{
    // The three ways for child-b to end without activating; child-a loads normally in each case.
    enum class End { Fails, Cancelled, Merged };
    for (End end : {End::Fails, End::Cancelled, End::Merged}) {
        SCOPED_TRACE(static_cast<int>(end));
        auto parent = request("parent");
        // Holds the handler that child-b's request is merged into. It has no parent, so its own
        // activation does not lower the count.
        SharedPtr<RecordingHandler> earlier;
        if (end == End::Merged)
            earlier = request("child-b");
        std::vector<SharedPtr<RecordingHandler>> children;
        for (const char* url : {"child-a", "child-b"}) {
            SharedPtr<RecordingHandler> child(new RecordingHandler());
            child->parent = parent;
            parent->pendingChildren.fetch_add(1);
            // Keeps the manager's log line about a merged request out of the test output.
            testsupport::StdoutCapture quiet;
            manager.request(child, 1, Resource::ResourcePriorityGroup::defaultGroup(), options(url));
            children.push_back(child);
        }
        if (end == End::Cancelled)
            manager.cancel(children[1]);
        manager.update(1, true);
        // finishNext removes the front entry, so i stays at 0 and the loop runs until the list is
        // empty.
        for (size_t i = 0; i < source->pending.size();) {
            const bool failIt = end == End::Fails && source->pending[i]->options.url == "child-b";
            std::swap(source->pending[i], source->pending.front());
            // An empty string leaves the job without bytes and with status 0, which the manager
            // takes as a failed load.
            source->finishNext(failIt ? std::string() : "bytes");
        }
        // child-b's failed load needs two updates, one to leave the source and one to find no
        // further source, and the parent activates after that. Four rounds cover this.
        for (int round = 0; round < 4; ++round) {
            manager.update(1, true);
            decodeAll(manager);
        }
        EXPECT_EQ(0, children[1]->activations.load());
        EXPECT_EQ(1, children[0]->activations.load());
        // Exactly 0: a dependent counted down twice would leave -1.
        EXPECT_EQ(0, parent->pendingChildren.load()) << "counted down once each";
        EXPECT_EQ(1, parent->activations.load());
        EXPECT_EQ(Handler::StateActive, parent->getState());
        EXPECT_FALSE(children[1]->parent) << "the link is let go";
        EXPECT_EQ(0, manager.jobCount(-1));
    }
}

// A parent whose own load is done waits in the activating state; its last dependent fails in the
// error state, which an update runs after that one. The update asks for a frame, so a host that
// draws only when asked comes back and the parent activates.
TEST_F(ManagerTest, AParentWaitingToActivateIsWokenWhenItsLastDependentFails)
{
    RedrawProbe probe;
    auto parent = request("parent");
    SharedPtr<RecordingHandler> child(new RecordingHandler());
    child->parent = parent;
    parent->pendingChildren.fetch_add(1);
    manager.request(child, 1, Resource::ResourcePriorityGroup::defaultGroup(), options("child"));
    manager.update(1, false);
    // Finishes the parent and leaves the child pending. After a removal the next entry slides into
    // place i, so i moves on only when nothing was removed.
    for (size_t i = 0; i < source->pending.size();) {
        if (source->pending[i]->options.url == "parent") {
            std::swap(source->pending[i], source->pending.front());
            source->finishNext("bytes");
        } else {
            ++i;
        }
    }
    manager.update(1, false);
    decodeAll(manager);
    manager.update(1, false);
    EXPECT_EQ(0, parent->activations.load()) << "its dependent is still loading";
    {
        testsupport::StdoutCapture quiet;
        source->finishNext(std::string());
        manager.update(1, false); // the failed load goes back to the queue for the next source
        // Taken right before the second update, so that redraws asked for by the earlier ones do
        // not count.
        const int before = probe.count();
        manager.update(1, false); // none is left: the dependent fails after the activating state ran
        EXPECT_GT(probe.count(), before) << "a frame is asked for";
    }
    manager.update(1, false);
    EXPECT_EQ(1, parent->activations.load());
    EXPECT_EQ(0, manager.jobCount(-1));
}

// Two limits work together: an update dispatches at most ten queued jobs, and it dispatches none
// while more than ten are past the queue. Exactly ten still leaves the gate open.
TEST_F(ManagerTest, InFlightGateStopsDispatchBeyondTenJobsPastTheQueue)
{
    for (int i = 0; i < 11; ++i)
        request("u" + std::to_string(i));
    manager.update(1, false); // 10 dispatched (queue budget)
    manager.update(1, false); // 10 past the queue is not above the limit: the 11th goes
    EXPECT_EQ(11u, source->pending.size());
    request("late");
    manager.update(1, false); // 11 past the queue: nothing dispatched
    EXPECT_EQ(11u, source->pending.size());
    EXPECT_EQ(1u, manager.jobListLength(ResourceManager::QueuedState));

    // One job completes: the gate, closed when the update began, opens as the job retires, and
    // the same update dispatches the queued one rather than waiting for another frame.
    source->finishNext("bytes");
    // Moves the finished job on to decoding. It is still past the queue, so eleven remain there
    // and the gate stays closed.
    manager.update(1, false);
    decodeAll(manager);
    manager.update(1, false);
    EXPECT_EQ(11u, source->pending.size());
    EXPECT_EQ(0u, manager.jobListLength(ResourceManager::QueuedState));
}

TEST_F(ManagerTest, DispatchAfterRetirementKeepsToTheStepsQueueBudget)
{
    for (int i = 0; i < 5; ++i)
        request("u" + std::to_string(i));
    loadAll(); // 5 decoded, waiting to activate
    for (int i = 0; i < 15; ++i)
        request("v" + std::to_string(i));
    // 5 past the queue: the step dispatches its 10, then the 5 retire; the budget is spent, so
    // the room they leave waits for the next step.
    manager.update(1, true);
    EXPECT_EQ(10u, source->pending.size());
    EXPECT_EQ(5u, manager.jobListLength(ResourceManager::QueuedState));
    manager.update(1, true);
    EXPECT_EQ(15u, source->pending.size());
}

TEST_F(ManagerTest, WithTenPastTheQueueUpToTenQueuedJobsAreDispatched)
{
    for (int i = 0; i < 10; ++i)
        request("u" + std::to_string(i));
    manager.update(1, false);
    ASSERT_EQ(10u, source->pending.size());
    for (int i = 0; i < 12; ++i)
        request("v" + std::to_string(i));
    // The gate is checked against the ten jobs already out, not again after each dispatch, so a
    // full budget of ten goes out and two of the twelve stay queued.
    manager.update(1, false);
    EXPECT_EQ(20u, source->pending.size());
    EXPECT_EQ(2u, manager.jobListLength(ResourceManager::QueuedState));
}

TEST_F(ManagerTest, GateStillCancelsQueuedJobs)
{
    for (int i = 0; i < 11; ++i)
        request("u" + std::to_string(i));
    manager.update(1, false);
    manager.update(1, false);
    auto late = request("late");
    manager.cancel(late);
    // Eleven jobs are past the queue, so the gate is closed, yet the queue is still searched for
    // cancelled jobs. Otherwise the late one would stay queued until the gate opened.
    manager.update(1, false);
    EXPECT_EQ(Handler::StateIdle, late->getState());
    EXPECT_EQ(0u, manager.jobListLength(ResourceManager::QueuedState));
}

int32_t oneComposite() { return 1; }

TEST_F(ManagerTest, ReRequestedQueuedHandlerDoesNotStallTheQueue)
{
    // One composite: the gate counts job-map entries, which a re-request does not add to.
    Resource::EngineHooks::setCompositeCountFunction(&oneComposite);
    testsupport::StdoutCapture capture;
    auto handler = request("a", 1, QueryOptions::FlagNoMerge);
    // The same handler again: its entry in the job map now belongs to the newer job, while both
    // jobs sit in the queue.
    manager.request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), options("a", QueryOptions::FlagNoMerge));
    manager.update(1, false);
    // The hook is global, so it has to be removed before another test runs, and before an ASSERT
    // can leave this one early.
    Resource::EngineHooks::setCompositeCountFunction(nullptr);
    // The replaced job was cancelled: only the newer one reaches the source.
    ASSERT_EQ(1u, source->pending.size());
    EXPECT_FALSE(source->pending[0]->isCancelled());
    EXPECT_TRUE(capture.contains("ResourceManager : a is in the activeJob list."));
}

TEST_F(ManagerTest, CompletingAnOldJobKeepsTheNewJobOfTheHandler)
{
    auto handler = request("a", 1, QueryOptions::FlagNoMerge);
    manager.update(1, false);
    // The handler's entry now belongs to the second job, while the first is still at the source.
    manager.request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), options("a", QueryOptions::FlagNoMerge));
    source->finishNext("bytes"); // the old job
    manager.update(1, false);
    decodeAll(manager);
    manager.update(1, false);
    // The old job is gone. Had its retirement removed the handler's entry without checking whose
    // it was, the cancel below would find no job.
    EXPECT_EQ(1, manager.jobCount(1));
    // The new job can still be cancelled through its handler.
    manager.cancel(handler);
    manager.update(1, false);
    source->finishAll("bytes");
    manager.update(1, false);
    EXPECT_EQ(0, manager.jobCount(1));
    EXPECT_EQ(Handler::StateIdle, handler->getState());
}

// Every job of the test's source, loaded, decoded and activated or retired, for all owners.
void settle(ResourceManager& manager, ManualSource& source)
{
    // One round is not enough for a long list: at most ten jobs go out per queue budget, and some
    // wait for the gate until others retire.
    for (int round = 0; round < 3; ++round) {
        manager.update(-1, true);
        source.finishAll("bytes");
        manager.update(-1, true);
        decodeAll(manager);
        manager.update(-1, true);
    }
}

TEST_F(ManagerTest, HandlerReRequestedByAnotherOwnerChargesEachJobToItsOwnOwner)
{
    // Two composites (no one-composite hook): the gate counts each owner's own jobs.
    std::vector<SharedPtr<RecordingHandler>> handlers;
    // Twelve is above the gate's limit of ten. If the retirement of owner 1's jobs were charged to
    // owner 2, owner 1 would keep a count of twelve and its later request would not go out.
    for (int i = 0; i < 12; ++i) {
        auto handler = request("u" + std::to_string(i), 1, QueryOptions::FlagNoMerge);
        manager.request(handler, 2, Resource::ResourcePriorityGroup::defaultGroup(),
                        options("u" + std::to_string(i), QueryOptions::FlagNoMerge));
        handlers.push_back(handler);
    }
    settle(manager, *source);
    EXPECT_EQ(0, manager.jobCount(-1));
    for (auto& handler : handlers)
        EXPECT_EQ(1, handler->activations.load()) << "only the newer job activates";
    // Owner 1's completed jobs no longer count against it: its next request is dispatched.
    request("later", 1);
    manager.update(1, false);
    EXPECT_EQ(1u, source->pending.size());
}

TEST_F(ManagerTest, CancellingAReRequestedHandlerStopsTheReplacedJobToo)
{
    const std::function<void(ResourceManager&, const SharedPtr<RecordingHandler>&)> cancels[] = {
        [](ResourceManager& m, const SharedPtr<RecordingHandler>& h) { m.cancel(h); },
        [](ResourceManager& m, const SharedPtr<RecordingHandler>&) { m.cancelOwner(1); },
    };
    for (const auto& cancel : cancels) {
        auto handler = request("a", 1, QueryOptions::FlagNoMerge);
        manager.update(1, false); // the first job is at the source
        // This second job, for another URL, is queued while the first is at the source. The cancel
        // has to leave neither of them able to activate the handler.
        manager.request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(),
                        options("b", QueryOptions::FlagNoMerge));
        cancel(manager, handler);
        settle(manager, *source);
        EXPECT_EQ(0, handler->activations.load());
        EXPECT_EQ(Handler::StateIdle, handler->getState());
        EXPECT_EQ(0, manager.jobCount(-1));
    }
}

// Its jobs are in a worker's hands: a purge does not reach them, and the worker hands them
// back on its own thread once the manager has stepped after the purge.
class WorkerHeldSource : public ManualSource {
public:
    // A std::thread destroyed while joinable ends the program, so the worker is joined first.
    ~WorkerHeldSource() override
    {
        if (worker.joinable())
            worker.join();
    }
    // Notes the purge and returns no jobs, unlike the base class, which moves cancelled ones to
    // its finished list.
    void purgeCancelled() override { purged = true; }
    void setReturnSignal(Threading::Event* signal) override { returnSignal = signal; }
    void deliverFinished() override
    {
        {
            // The inner block releases the mutex before the worker starts, which needs it for the
            // swap.
            Threading::ScopedLock lock(mutex);
            for (auto& job : returned)
                callback(job, argument);
            returned.clear();
        }
        // joinable stays true after the thread has ended, until it is joined, so at most one
        // worker is started. The jobs it returns are delivered by a later call.
        if (purged && !worker.joinable()) {
            worker = std::thread([this] {
                Threading::ScopedLock lock(mutex);
                returned.swap(pending);
                // Set after the swap, so a manager woken by it finds the jobs in returned.
                if (returnSignal)
                    returnSignal->set();
            });
        }
    }

    Threading::Mutex mutex;
    std::vector<SharedPtr<Job>> returned;
    bool purged = false;
    Threading::Event* returnSignal = nullptr;
    std::thread worker;
};

TEST(ManagerCancelOwner, WaitsForJobsAWorkerHandsBackLater)
{
    ResourceManager manager(0, 2);
    SharedPtr<WorkerHeldSource> source(new WorkerHeldSource());
    manager.addAsyncSource(source);
    manager.start();
    SharedPtr<RecordingHandler> handler(new RecordingHandler());
    manager.request(handler, 4, Resource::ResourcePriorityGroup::defaultGroup(), options("a"));
    manager.update(4, false);
    ASSERT_EQ(1u, source->pending.size());
    // Has to wait until the job is back: the purge hands over nothing, the first delivery after it
    // starts the worker, and a later one delivers the job. The test calls no update of its own
    // afterwards, so the checks below hold only if cancelOwner did the waiting.
    manager.cancelOwner(4);
    EXPECT_EQ(0, manager.jobCount(4));
    EXPECT_EQ(Handler::StateIdle, handler->getState());
    EXPECT_EQ(0, handler->activations.load());
}

TEST_F(ManagerTest, RetryLaterThreeTimesScalesPriorityToAThousandth)
{
    auto handler = request("a");
    // Three retries; after them the list is empty and the handler answers Loaded.
    handler->answers = {Resource::LoadStateRetryLater, Resource::LoadStateRetryLater, Resource::LoadStateRetryLater};
    for (int round = 0; round < 3; ++round) {
        loadAll();
        manager.update(1, false); // "retry later": back to the queue
    }
    // Three retries bring the priority to 0.001, as a tenth each time from 1 would. The tolerance
    // allows for float rounding.
    EXPECT_NEAR(0.001f, handler->priority.load(), 1e-6f);
    EXPECT_EQ(0, handler->failures.load());
    loadAll(); // the same, only source is asked again
    manager.update(1, false);
    EXPECT_EQ(Handler::StateActive, handler->getState());
}

TEST(ManagerSources, FailedLoadMovesToTheNextSourceUnlessBothAllowARetry)
{
    // The last two fields give the number of jobs pending at each source afterwards. A retry at
    // the same source needs both the source's permission and a retry left at the handler, so just
    // the last case returns to the first source.
    struct Case {
        bool sourceAllows;
        int handlerRetries;
        size_t firstAfter, secondAfter;
    } cases[] = {
        {false, 5, 0, 1},
        {true, 0, 0, 1},
        {true, 1, 1, 0},
    };
    for (const Case& c : cases) {
        ResourceManager manager(0, 2);
        SharedPtr<ManualSource> first(new ManualSource()), second(new ManualSource());
        first->retries = c.sourceAllows;
        manager.addAsyncSource(first);
        manager.addAsyncSource(second);
        manager.start();
        SharedPtr<RecordingHandler> handler(new RecordingHandler());
        // retryLoad takes one off and answers whether the value was above 0, so 1 allows a single
        // retry.
        handler->retriesLeft = c.handlerRetries;
        manager.request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), options("a"));
        manager.update(1, false);
        first->finishNext("");
        // Collects the failure and queues the job again; the next update dispatches it.
        manager.update(1, false);
        manager.update(1, false);
        EXPECT_EQ(c.firstAfter, first->pending.size());
        EXPECT_EQ(c.secondAfter, second->pending.size());
    }
}

TEST(ManagerSources, JobNoSourceAcceptsFails)
{
    ResourceManager manager(0, 2);
    SharedPtr<ManualSource> picky(new ManualSource());
    // Refuses every job. With no other source, the one update below takes the job from request to
    // failure.
    picky->accepts = [](const SharedPtr<Job>&) { return false; };
    manager.addAsyncSource(picky);
    manager.start();
    SharedPtr<RecordingHandler> handler(new RecordingHandler());
    manager.request(handler, 1, Resource::ResourcePriorityGroup::defaultGroup(), options("a"));
    manager.update(1, false);
    EXPECT_TRUE(picky->pending.empty());
    EXPECT_EQ(Handler::StateFailed, handler->getState());
    EXPECT_EQ(1, handler->failures.load());
    EXPECT_EQ(0, manager.jobCount(-1));
}

TEST_F(ManagerTest, UnusableDataTriesTheNextSourceAndThenFails)
{
    auto handler = request("a");
    // The bytes arrive and are decoded, but the handler rejects them and asks for the next source.
    handler->answers = {Resource::LoadStateNextSource};
    loadAll();
    manager.update(1, false); // back to the queue with the next source
    manager.update(1, false); // there is none
    EXPECT_EQ(Handler::StateFailed, handler->getState());
    EXPECT_EQ(1, handler->failures.load());
}

TEST_F(ManagerTest, JobCountsPerOwnerAndForAll)
{
    request("a", 1);
    request("b", 2);
    request("c", 2);
    EXPECT_EQ(1, manager.jobCount(1));
    EXPECT_EQ(2, manager.jobCount(2));
    EXPECT_EQ(3, manager.jobCount(-1));
    // The same total as for -1: a negative owner stands for all of them.
    EXPECT_EQ(3, manager.jobCount(-7));
    EXPECT_TRUE(manager.hasJobs(2));
    manager.update(-1, true);
    source->finishAll("bytes");
    manager.update(-1, true);
    decodeAll(manager);
    manager.update(-1, true);
    EXPECT_FALSE(manager.hasJobs(2));
    EXPECT_FALSE(manager.hasJobs(-1));
}

// The count a frame compares to see that something loaded, also once the job list is empty.
TEST_F(ManagerTest, ActivationsAreCountedPerOwnerAndForAll)
{
    request("a", 1);
    request("b", 2);
    request("c", 2);
    loadAll(-1);
    EXPECT_EQ(0u, manager.activationCount(-1)) << "decoded but not activated yet";
    manager.update(-1, true);
    EXPECT_FALSE(manager.hasJobs(-1));
    EXPECT_EQ(1u, manager.activationCount(1));
    EXPECT_EQ(2u, manager.activationCount(2));
    EXPECT_EQ(0u, manager.activationCount(3));

    // A handler activated without a request counts for its owner too.
    SharedPtr<RecordingHandler> plain(new RecordingHandler());
    // Set by hand because request, which takes the owner as an argument, is not called.
    plain->ownerId = 1;
    manager.activate(plain);
    EXPECT_EQ(2u, manager.activationCount(1));
    EXPECT_EQ(4u, manager.activationCount(-1));
}

TEST_F(ManagerTest, UpdateForOneOwnerLeavesOtherOwnersJobs)
{
    auto mine = request("a", 1);
    auto theirs = request("b", 2);
    // Steps owner 1's jobs alone: "a" reaches the source and "b" stays queued.
    manager.update(1, false);
    EXPECT_EQ(1u, source->pending.size());
    EXPECT_EQ(Handler::StateRequested, theirs->getState());
    (void)mine;
}

bool yes() { return true; }

TEST_F(ManagerTest, CancelOfJoblessRenderHandlerOnTheEngineThreadDeactivatesAtOnce)
{
    Resource::EngineHooks::setEngineThreadFunction(&yes);
    SharedPtr<RecordingHandler> handler(new RecordingHandler());
    handler->renderThread = true;
    // Set by hand: the handler is active without ever having had a job.
    handler->setState(Handler::StateActive);
    manager.cancel(handler);
    Resource::EngineHooks::setEngineThreadFunction(nullptr);
    EXPECT_EQ(1, handler->deactivations.load());
    // Deactivated directly, without passing through the cancelled and complete states, which is
    // where unload is called.
    EXPECT_EQ(0, handler->unloads.load());
    EXPECT_EQ(Handler::StateIdle, handler->getState());
    EXPECT_EQ(0, manager.jobCount(-1));
}

TEST_F(ManagerTest, CancelOfJoblessRenderHandlerElsewhereLeavesItToTheUpdate)
{
    SharedPtr<RecordingHandler> handler(new RecordingHandler());
    handler->renderThread = true;
    // Decides which owner's update takes up the job that cancel makes.
    handler->ownerId = 3;
    handler->setState(Handler::StateActive);
    manager.cancel(handler); // not the engine thread (no hook installed)
    EXPECT_EQ(0, handler->deactivations.load());
    // cancel may not deactivate on this thread, so it files a job in the cancelled state, which
    // counts for owner 3 until an update retires it.
    EXPECT_EQ(1, manager.jobCount(3));
    EXPECT_EQ(1u, manager.jobListLength(ResourceManager::CancelledState));
    manager.update(3, false);
    EXPECT_EQ(1, handler->deactivations.load());
    EXPECT_EQ(2, handler->unloads.load());
    EXPECT_EQ(Handler::StateIdle, handler->getState());
    EXPECT_EQ(0, manager.jobCount(3));
}

TEST_F(ManagerTest, CancelOfJoblessPlainHandlerDeactivatesOnAnyThread)
{
    // Does not require the render thread, so no hook is needed and cancel deactivates it directly.
    SharedPtr<RecordingHandler> handler(new RecordingHandler());
    handler->setState(Handler::StateActive);
    manager.cancel(handler);
    EXPECT_EQ(1, handler->deactivations.load());
    EXPECT_EQ(Handler::StateIdle, handler->getState());
}

TEST_F(ManagerTest, CancelledActiveJobIsDeactivatedAndUnloadedTwice)
{
    auto handler = request("a");
    loadAll();
    // Cancelled after decoding, before activation.
    manager.cancel(handler);
    // The job leaves the activating state without activating. unload runs once in the cancelled
    // state and once in the complete state, so a handler's unload must bear being called twice.
    manager.update(1, false);
    EXPECT_EQ(0, handler->activations.load());
    EXPECT_EQ(2, handler->unloads.load());
    EXPECT_EQ(Handler::StateIdle, handler->getState());
    EXPECT_EQ(0, manager.jobCount(1));
}

TEST_F(ManagerTest, CancelledJobOnTheDecompressQueueWaitsForIt)
{
    auto handler = request("a");
    manager.update(1, false);
    source->finishAll("bytes");
    manager.update(1, false); // now on the decompress queue
    manager.cancel(handler);
    manager.update(1, false);
    // The job is cancelled but still on the decompress queue, where a thread may be working on it,
    // so its handler is not unloaded until it is off.
    EXPECT_EQ(1u, manager.jobListLength(ResourceManager::DecompressState));
    EXPECT_EQ(0, handler->unloads.load());
    decodeAll(manager); // a cancelled job is not decoded
    EXPECT_EQ(0, handler->loads.load());
    // decodeAll cleared the job's queue flag, which allows this update to retire it.
    manager.update(1, false);
    EXPECT_EQ(2, handler->unloads.load());
    EXPECT_EQ(0, manager.jobCount(1));
}

TEST_F(ManagerTest, CancelOwnerRetiresQueuedAndDecodingJobsAtOnce)
{
    auto loading = request("a", 4);
    auto decoding = request("b", 4);
    auto other = request("c", 5);
    manager.update(-1, false);
    // Picks out "b" whatever its place in the pending list, so the two jobs of owner 4 end up at
    // different stages.
    source->finishFor(decoding.get(), "bytes");
    manager.update(-1, false); // "b" waits on the decompress queue, "a" at the source
    manager.cancelOwner(4);
    EXPECT_EQ(0, manager.jobCount(4));
    for (auto& h : {loading, decoding}) {
        EXPECT_EQ(Handler::StateIdle, h->getState());
        EXPECT_EQ(2, h->unloads.load());
        EXPECT_EQ(0, h->loads.load());
    }
    // cancelOwner took "b" off the decompress queue, so nothing is left for a thread to pick up.
    EXPECT_EQ(0, decodeAll(manager));
    EXPECT_EQ(1u, source->pending.size());
    EXPECT_EQ(1, manager.jobCount(5));
    EXPECT_EQ(Handler::StateRequested, other->getState());
}

TEST_F(ManagerTest, ActivateOfUnrequestedHandler)
{
    SharedPtr<RecordingHandler> plain(new RecordingHandler());
    manager.activate(plain);
    EXPECT_EQ(Handler::StateActive, plain->getState());
    manager.activate(plain); // already active: nothing
    EXPECT_EQ(1, plain->activations.load());

    SharedPtr<RecordingHandler> render(new RecordingHandler());
    render->renderThread = true;
    render->ownerId = 2;
    // No engine thread hook is installed, so activation cannot run here; the manager makes a job
    // for owner 2 and the next update activates the handler.
    manager.activate(render);
    EXPECT_EQ(0, render->activations.load());
    EXPECT_EQ(1, manager.jobCount(2));
    manager.activate(render); // has a job: nothing
    manager.update(2, false);
    EXPECT_EQ(1, render->activations.load());
    EXPECT_EQ(Handler::StateActive, render->getState());
    EXPECT_EQ(0, manager.jobCount(2));
}

TEST_F(ManagerTest, AHandlerWhoseActivationFailsEndsFailedOnEveryPath)
{
    auto loaded = request("a");
    // activate is called and answers false, which ends the same way as a failed load: state
    // Failed, with onLoadFailed called once.
    loaded->activationWorks = false;
    loadAll();
    manager.update(1, false);
    EXPECT_EQ(1, loaded->activations.load());
    EXPECT_EQ(Handler::StateFailed, loaded->getState());
    EXPECT_EQ(1, loaded->failures.load());
    EXPECT_EQ(0, manager.activationCount(1)) << "a failed activation is no activation";

    // false takes the direct path inside activate; true goes through a job that the update runs.
    for (const bool renderThread : {false, true}) {
        SharedPtr<RecordingHandler> direct(new RecordingHandler());
        direct->activationWorks = false;
        direct->renderThread = renderThread;
        direct->ownerId = 2;
        manager.activate(direct);
        manager.update(2, false);
        EXPECT_EQ(1, direct->activations.load()) << renderThread;
        EXPECT_EQ(Handler::StateFailed, direct->getState()) << renderThread;
    }
}

TEST_F(ManagerTest, AbortJobOnlyFlagsTheJob)
{
    auto handler = request("a");
    // Flags the job and leaves the handler's state alone; the next update finds the flag and
    // retires the job instead of dispatching it.
    manager.abortJob(handler);
    EXPECT_EQ(Handler::StateRequested, handler->getState());
    manager.update(1, false);
    EXPECT_EQ(Handler::StateIdle, handler->getState());
    EXPECT_TRUE(source->pending.empty());
}

TEST(ManagerCaches, PermanentCacheOperationsAskEverySource)
{
    ResourceManager manager(0, 2);
    SharedPtr<ManualSource> a(new ManualSource()), b(new ManualSource());
    a->sizeBytes = 100;
    a->sizeFiles = 2;
    b->sizeBytes = 50;
    b->sizeFiles = 1;
    manager.addAsyncSource(a);
    manager.addAsyncSource(b);
    // Starts at 99 because the sources add to these values: results of 150 and 3 show that the
    // manager sets them to 0 first.
    uint64_t bytes = 99, files = 99;
    EXPECT_TRUE(manager.getPermanentCacheSize(-1, bytes, files));
    EXPECT_EQ(150u, bytes);
    EXPECT_EQ(3u, files);
    b->sizeAnswer = false;
    EXPECT_FALSE(manager.getPermanentCacheSize(-1, bytes, files));
    EXPECT_TRUE(manager.clearPermanentCache(3));
    // One source that answers false makes the whole answer false, even though the other one
    // succeeds.
    a->clearAnswer = false;
    EXPECT_FALSE(manager.clearPermanentCache(3));
    manager.saveCaches();
    EXPECT_EQ(1, a->saves);
    EXPECT_EQ(1, b->saves);
}

} // namespace
