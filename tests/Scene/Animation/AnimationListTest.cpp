// The animation list: start frame, progress, finishing, and the status rules of the removals.
#include "Animation/AnimationList.h"
#include "Animation/LinearInterpolator.h"

#include <gtest/gtest.h>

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
