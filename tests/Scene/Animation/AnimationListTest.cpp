// The animation list: start frame, progress, finishing, the status rules of the removals, and
// the frames it asks a host for.
#include "Animation/AnimationList.h"
#include "Animation/LinearInterpolator.h"
#include "Animation/SinInterpolator.h"
#include "Foundation/Vector.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/RedrawRequests.h"
#include "support/ServicesForTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Animation;
using Foundation::SharedPtr;

namespace {

constexpr int kOwner = 7;

class AnimationListTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        AnimationList::instance().stopOwner(kOwner);
        AnimationList::instance().stopOwner(kOwner + 1);
    }

    SharedPtr<IInterpolator> linear(double* target, double from, double to, int owner = kOwner)
    {
        return SharedPtr<IInterpolator>(new LinearInterpolator<double>(owner, from, to, target));
    }

    AnimationList& list = AnimationList::instance();
};

} // namespace

TEST_F(AnimationListTest, FirstFrameAppliesZeroThenProgressFollowsTheClock)
{
    double value = -1.0;
    SharedPtr<AnimationStatus> status(new AnimationStatus());
    list.add(100, linear(&value, 0.0, 10.0), status);
    EXPECT_EQ(1, status->addedCount);

    list.update(kOwner, 5000); // starts now, whatever time passed since the add
    EXPECT_DOUBLE_EQ(0.0, value);
    EXPECT_EQ(AnimationStatus::Running, status->state);
    EXPECT_EQ(1, status->runningCount);

    list.update(kOwner, 5050);
    EXPECT_DOUBLE_EQ(5.0, value);

    list.update(kOwner, 9999); // long gap: exactly 1, then the entry ends
    EXPECT_DOUBLE_EQ(10.0, value);
    EXPECT_EQ(AnimationStatus::Finished, status->state);
    EXPECT_EQ(0u, list.size());

    // With no entries left, update leaves the status alone.
    list.update(kOwner, 10000);
    EXPECT_EQ(AnimationStatus::Finished, status->state);
}

TEST_F(AnimationListTest, ZeroDurationEndsOnTheFirstLaterFrame)
{
    double value = 3.0;
    SharedPtr<AnimationStatus> status(new AnimationStatus());
    list.add(0, linear(&value, 1.0, 2.0), status);
    list.update(kOwner, 100);
    EXPECT_DOUBLE_EQ(1.0, value);
    list.update(kOwner, 100); // same clock: still progress 0
    EXPECT_DOUBLE_EQ(1.0, value);
    EXPECT_EQ(1u, list.size());
    list.update(kOwner, 101);
    EXPECT_DOUBLE_EQ(2.0, value);
    EXPECT_EQ(0u, list.size());
}

TEST_F(AnimationListTest, NewerAnimationWinsUntilItEnds)
{
    double value = 0.0;
    list.add(1000, linear(&value, 0.0, 1000.0), AnimationList::defaultStatus());
    list.add(100, linear(&value, -5.0, -1.0), AnimationList::defaultStatus());
    list.update(kOwner, 0);
    EXPECT_DOUBLE_EQ(-5.0, value);
    list.update(kOwner, 50);
    EXPECT_DOUBLE_EQ(-3.0, value);
    list.update(kOwner, 100); // newer ends on this frame with its last value
    EXPECT_DOUBLE_EQ(-1.0, value);
    list.update(kOwner, 200); // the older writes again
    EXPECT_DOUBLE_EQ(200.0, value);
}

TEST_F(AnimationListTest, OtherOwnersAreNotAdvanced)
{
    double mine = 0.0, theirs = 0.0;
    list.add(100, linear(&mine, 0.0, 1.0), AnimationList::defaultStatus());
    list.add(100, linear(&theirs, 0.0, 1.0, kOwner + 1), AnimationList::defaultStatus());
    list.update(kOwner, 0);
    list.update(kOwner, 100);
    EXPECT_DOUBLE_EQ(1.0, mine);
    EXPECT_EQ(1u, list.size());
    list.stopOwner(kOwner + 1);
    EXPECT_EQ(0u, list.size());
    EXPECT_DOUBLE_EQ(0.0, theirs);
}

TEST_F(AnimationListTest, StopOnStatusWithoutEntriesOnlyClearsTheCount)
{
    SharedPtr<AnimationStatus> status(new AnimationStatus());
    status->state = AnimationStatus::Finished;
    status->runningCount = 4;
    list.stop(status);
    EXPECT_EQ(0, status->runningCount);
    EXPECT_EQ(AnimationStatus::Finished, status->state);

    double value = 0.0;
    list.add(100, linear(&value, 0.0, 1.0), status);
    list.update(kOwner, 0);
    list.stop(status);
    EXPECT_EQ(AnimationStatus::Stopped, status->state);
    EXPECT_EQ(0, status->runningCount);
    EXPECT_EQ(0u, list.size());
}

TEST_F(AnimationListTest, StopTargetDecrementsRunningThenMarksStopped)
{
    double value = 0.0;
    SharedPtr<AnimationStatus> status(new AnimationStatus());
    list.add(100, linear(&value, 0.0, 1.0), status);
    list.update(kOwner, 0);
    list.update(kOwner, 50);
    list.stopTarget(&value);
    EXPECT_EQ(0, status->runningCount);
    EXPECT_EQ(AnimationStatus::Running, status->state);
    EXPECT_DOUBLE_EQ(0.5, value); // a stopped value keeps what it was given

    // Removed while nothing counts as running: the stopped bit is set.
    double other = 0.0;
    list.add(100, linear(&other, 0.0, 1.0), status);
    list.stopTarget(&other);
    EXPECT_EQ(AnimationStatus::Running | AnimationStatus::Stopped, status->state);
}

TEST_F(AnimationListTest, NullStatusFallsBackToTheDefault)
{
    double value = 0.0;
    list.add(10, linear(&value, 0.0, 1.0), SharedPtr<AnimationStatus>());
    list.update(kOwner, 0);
    list.update(kOwner, 10);
    EXPECT_DOUBLE_EQ(1.0, value);
}

namespace {

// A host that draws only when asked: a frame at once, or at the time a delayed request names
// (a newer delayed request replacing the older), on a 60-per-second display clock.
class DrawOnRequestHost : public Orvex::ICallbackExecutor {
public:
    static DrawOnRequestHost& instance()
    {
        static DrawOnRequestHost* host = [] {
            auto* made = new DrawOnRequestHost();
            Orvex::registerCallbackExecutor(made);
            return made;
        }();
        return *host;
    }
    void callback(int, const std::string&) override {}
    void flushCallbacks() override {}
    void requestRender(int id) override
    {
        if (id == kOwner)
            now = true;
    }
    void requestRenderAfter(int id, int64_t delayMs) override
    {
        if (id == kOwner)
            at = clock + delayMs;
    }
    bool loadData(Orvex::DataRequest&) override { return false; }
    void releaseData(Orvex::DataRequest&) override {}

    // One display tick: true when a frame is drawn.
    bool tick(int64_t ms)
    {
        clock = ms;
        if (!now && !(at && *at <= ms))
            return false;
        now = false;
        at.reset();
        Orvex::clearRedrawRequest(kOwner);
        AnimationList::instance().update(kOwner, ms);
        return true;
    }

    int64_t clock = 0;
    bool now = false;
    std::optional<int64_t> at;
};

} // namespace

TEST_F(AnimationListTest, FramesAreAskedForOnlyWhenTheValueMovesByTheTolerance)
{
    testsupport::ServicesForTest services;
    services.started = true;
    DrawOnRequestHost& host = DrawOnRequestHost::instance();
    using Position = Foundation::Vector3<double>;
    struct Case {
        const char* name;
        double speed;     // world units a second, over 30 s
        double tolerance; // half a device pixel in world units; 0: every frame
        bool eased;
        int minFrames, maxFrames;
    };
    // A ship at 10 kn on a harbour map moves about a quarter pixel a second; gliding 30 s it
    // is worth 15 frames, not 1,875.
    const Case cases[] = {
        {"every frame without a tolerance", 10, 0, false, 1870, 1880},
        {"a quarter pixel a second", 0.25, 0.5, false, 14, 18},
        // Due every 50 ms, drawn at the display's next tick: every fourth.
        {"ten pixels a second", 10, 0.5, false, 400, 602},
        {"faster than the display", 1000, 0.5, false, 1870, 1880},
        {"eased", 10, 0.5, true, 300, 602},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.now = false;
        host.at.reset();
        // Other tests leave requests of the owner that no frame took.
        Orvex::clearRedrawRequest(kOwner);
        const int64_t start = 1000000;
        host.clock = start;
        Position drawn{0, 0, 0}, target{c.speed * 30, 0, 0};
        SharedPtr<AnimationStatus> status(new AnimationStatus());
        status->tolerance = c.tolerance;
        SharedPtr<IInterpolator> glide(c.eased ? static_cast<IInterpolator*>(new SinInterpolator<Position>(kOwner, drawn, target, &drawn))
                                               : new LinearInterpolator<Position>(kOwner, drawn, target, &drawn));
        list.add(30000, glide, status);
        int frames = 0;
        double worstLag = 0, lastX = -1;
        for (int64_t ms = start; ms <= start + 31000; ms += 16) {
            if (host.tick(ms)) {
                ++frames;
                // Every frame shows a visible change (the first and the last excepted).
                if (lastX >= 0 && drawn.x < target.x) {
                    EXPECT_GE(drawn.x - lastX, c.tolerance - 1e-9) << ms - start;
                }
                lastX = drawn.x;
            }
            // Between frames the picture never lags the value by much more than the tolerance.
            const double t = std::min(1.0, static_cast<double>(ms - start) / 30000.0);
            const double exact = target.x * (c.eased ? std::sin(t * M_PI / 2) : t);
            worstLag = std::max(worstLag, exact - drawn.x);
        }
        EXPECT_GE(frames, c.minFrames);
        EXPECT_LE(frames, c.maxFrames);
        EXPECT_DOUBLE_EQ(drawn.x, target.x) << "the end is drawn";
        EXPECT_LE(worstLag, c.tolerance + c.speed * 1.6 * 0.016 + 1e-9);
        EXPECT_EQ(list.size(), 0u);
        EXPECT_FALSE(host.now || host.at) << "nothing asked for once it ended";
    }
}
