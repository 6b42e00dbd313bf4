// The serial operation queue the AIS map draws on: cancelling drops waiting operations and
// keeps a running one from handing anything on, and destruction runs nothing more. Run by
// the race checker too.
#include "utils/OperationQueue.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace {

TEST(OperationQueue, CancelledOperationsHandNothingOnAndLaterOnesRun)
{
    std::vector<std::string> handed; // written under the queue's lock, read after a wait
    std::vector<bool> cancelledSeen;
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    auto handing = [&](const std::string& name) {
        return [&, name](app::Operation& operation) { operation.handOff([&] { handed.push_back(name); }); };
    };
    {
        app::OperationQueue queue;
        queue.addOperation([&](app::Operation& operation) {
            started.set_value();
            released.wait();
            cancelledSeen.push_back(operation.isCancelled());
            operation.handOff([&] { handed.push_back("running"); });
        });
        queue.addOperation(handing("waiting"));
        started.get_future().wait();
        EXPECT_EQ(queue.operationCount(), 2u);
        queue.cancelAllOperations();
        EXPECT_EQ(queue.operationCount(), 1u);
        queue.addOperation(handing("after"));
        release.set_value();
        EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished());
        EXPECT_EQ(handed, std::vector<std::string>({"after"}));
        EXPECT_EQ(cancelledSeen, std::vector<bool>({true}));

        // Suspended, the queue starts nothing and the wait does not hang on it; going away,
        // it runs nothing more.
        queue.setSuspended(true);
        queue.addOperation(handing("suspended"));
        EXPECT_FALSE(queue.waitUntilAllOperationsAreFinished());
        EXPECT_EQ(queue.operationCount(), 1u);
    }
    EXPECT_EQ(handed, std::vector<std::string>({"after"}));
}

} // namespace
