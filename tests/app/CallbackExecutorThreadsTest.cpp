// The callback executor under engine threads: texts queued by many threads at once are each
// delivered exactly once, in order per thread. Run by the race checker too.
#include "AppPlatform.h"
#include "RecordingEngine.h"
#include "map/GridalInterface.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Draws nowhere: the executor needs a started bridge, not pixels.
class NoGlContext : public app::GlContext {
public:
    bool makeCurrent() override { return true; }
    bool resize(int, int) override { return true; }
    int width() const override { return 1; }
    int height() const override { return 1; }
};

// The map, the vector and the flag have no lock, so they count on jsonCallback running on one
// thread at a time; redraws alone is atomic.
struct Counter : app::GridalInterfaceDelegate {
    std::map<std::string, int> seen;
    // One slot for each producer, starting at -1 so that a thread's first text, number 0, already
    // counts as greater.
    std::vector<int> lastPerThread = std::vector<int>(8, -1);
    bool inOrder = true;
    std::atomic<int> redraws{0};
    void jsonCallback(int, const QString& json) override
    {
        const std::string text = json.toStdString();
        ++seen[text];
        // The letter names the producer and the digits its count: "c17" gives thread 2 and number
        // 17.
        const int thread = text[0] - 'a';
        const int number = std::stoi(text.substr(1));
        // Strictly greater, so a repeated or late text clears the flag, which then stays false; a
        // gap passes here and shows up in the size of seen.
        inOrder = inOrder && number > lastPerThread[static_cast<size_t>(thread)];
        lastPerThread[static_cast<size_t>(thread)] = number;
    }
    void render(int) override { ++redraws; }
};

TEST(CallbackExecutorThreads, EightThreadsOfAThousandTextsEachAreDeliveredOnce)
{
    QTemporaryDir home, bundle;
    app::AppOptions options;
    options.home = home.path();
    options.bundle = bundle.path();
    options.clock = platform::Scheduler::ClockMode::Manual;
    app::AppPlatform platform(options);
    apptest::RecordingEngine engine;
    app::GridalInterface::setContextFactory([](int) { return std::make_unique<NoGlContext>(); });
    ASSERT_NE(app::GridalInterface::initMapEngine(), nullptr);
    auto counter = std::make_shared<Counter>();
    app::GridalInterface::registerDelegate(3, counter);

    constexpr int kThreads = 8, kTexts = 1000;
    std::atomic<bool> producing{true};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kTexts; ++i) {
                engine.executor->callback(3, std::string(1, static_cast<char>('a' + t)) + std::to_string(i));
                engine.executor->requestRender(3);
            }
        });
    // Frames flush while the producers run, as the main thread does.
    std::thread stopper([&] {
        // Joined on a thread of its own, which leaves the test's thread free to flush meanwhile.
        for (auto& p : producers)
            p.join();
        // Set only after every join, so once the loop below reads false nothing more can be
        // queued.
        producing = false;
    });
    while (producing.load())
        engine.executor->flushCallbacks();
    stopper.join();
    // Takes what was queued after the loop's last flush had passed but before producing turned
    // false.
    engine.executor->flushCallbacks();

    // 8 x 1000 distinct texts make 8000 keys; a lost one lowers the size, while a duplicate only
    // raises its own count, checked next.
    EXPECT_EQ(counter->seen.size(), static_cast<size_t>(kThreads * kTexts));
    bool once = true;
    for (const auto& entry : counter->seen)
        once = once && entry.second == 1;
    EXPECT_TRUE(once);
    EXPECT_TRUE(counter->inOrder) << "each thread's texts in the order it queued them";
    // Render requests must not be merged: 8000 requests, 8000 calls.
    EXPECT_EQ(counter->redraws.load(), kThreads * kTexts);

    app::GridalInterface::reset();
    app::GridalInterface::setContextFactory(nullptr);
}

} // namespace
