// The counted pointer: one destruction, shared counts across base and derived types.
#include "Foundation/SharedPtr.h"
#include "Threading/Thread.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

using Foundation::SharedPtr;

namespace {

// Atomic, because the last release, and with it the destructor, can happen on whichever thread
// lets go last.
std::atomic<int> g_destroyed{0};

struct Base {
    virtual ~Base() { g_destroyed.fetch_add(1); }
};
struct Derived : Base {
    // The base destructor runs after this one, so a Derived sets the flag and also adds one to
    // g_destroyed.
    ~Derived() override { derivedDestroyed = true; }
    static bool derivedDestroyed;
};
bool Derived::derivedDestroyed = false;

class SharedPtrTest : public ::testing::Test {
protected:
    // Both values are static and outlast a test, so each test has to start from zero.
    void SetUp() override
    {
        g_destroyed = 0;
        Derived::derivedDestroyed = false;
    }
};

} // namespace

TEST_F(SharedPtrTest, EmptyPointersCarryNoCount)
{
    SharedPtr<Base> empty;
    SharedPtr<Base> copy(empty);
    EXPECT_FALSE(copy);
    EXPECT_EQ(nullptr, copy.countBlock());
    // Wrapping a null pointer must not create a count either, so a null holder looks the same as
    // an empty one.
    SharedPtr<Base> nullObject(nullptr);
    EXPECT_EQ(nullptr, nullObject.countBlock());
    SharedPtr<Base> held(new Base());
    held.reset(nullptr);
    EXPECT_FALSE(held);
    EXPECT_EQ(nullptr, held.countBlock());
    EXPECT_EQ(1, g_destroyed.load());
}

TEST_F(SharedPtrTest, LastReleaseDestroysOnce)
{
    SharedPtr<Base> first(new Base());
    SharedPtr<Base> second = first;
    EXPECT_EQ(2, first.useCount());
    first.reset();
    EXPECT_EQ(0, g_destroyed.load());
    EXPECT_EQ(1, second.useCount());
    second.reset();
    EXPECT_EQ(1, g_destroyed.load());
}

TEST_F(SharedPtrTest, SelfAssignmentKeepsObjectAndCount)
{
    SharedPtr<Base> p(new Base());
    SharedPtr<Base>& alias = p;
    // With a count of 1, releasing the held object before taking the new one would destroy the
    // very object being assigned.
    p = alias;
    EXPECT_TRUE(p);
    EXPECT_EQ(1, p.useCount());
    EXPECT_EQ(0, g_destroyed.load());
}

TEST_F(SharedPtrTest, BaseCopyKeepsDerivedAliveAndDestroysThroughVirtualDestructor)
{
    SharedPtr<Derived> derived(new Derived());
    SharedPtr<Base> base(derived);
    // Both pointers use one count block. Separate counts would each reach zero and destroy the
    // object twice.
    EXPECT_EQ(derived.countBlock(), base.countBlock());
    derived.reset();
    EXPECT_FALSE(Derived::derivedDestroyed);
    base.reset();
    EXPECT_TRUE(Derived::derivedDestroyed);
    EXPECT_EQ(1, g_destroyed.load());
}

TEST_F(SharedPtrTest, ManyThreadsCopyAndReleaseOneObject)
{
    // Each thread owns one reference through its Churn and keeps raising and lowering the shared
    // count; a lost update would end in a wrong count or an early destruction.
    class Churn : public Threading::Runnable {
    public:
        explicit Churn(SharedPtr<Base> p) : m_p(p) {}
        void run(void*) override
        {
            for (int i = 0; i < 20000; ++i) {
                SharedPtr<Base> copy(m_p);
                SharedPtr<Base> other;
                other = copy;
            }
            // Gives the reference back before run() returns, so the final count doesn't depend on
            // when the thread drops its runnable.
            m_p.reset();
        }
        SharedPtr<Base> m_p;
    };
    SharedPtr<Base> object(new Base());
    std::vector<std::unique_ptr<Threading::Platform::Thread>> threads;
    for (int i = 0; i < 8; ++i) {
        threads.push_back(std::make_unique<Threading::Platform::Thread>());
        threads.back()->start(SharedPtr<Threading::Runnable>(new Churn(object)), nullptr);
    }
    for (auto& t : threads)
        ASSERT_TRUE(t->join(-1));
    // Exact only after the joins: by then the eight threads have given up their references, and
    // just the local one is left.
    EXPECT_EQ(1, object.useCount());
    EXPECT_EQ(0, g_destroyed.load());
    object.reset();
    EXPECT_EQ(1, g_destroyed.load());
}

TEST_F(SharedPtrTest, MovesHandOverTheHolderWithoutChangingTheCount)
{
    SharedPtr<Derived> derived(new Derived());
    SharedPtr<Derived> kept = derived;
    // Moves from derived to base type. The count stays at 2, for kept and moved, because the
    // source gives up its share instead of being copied.
    SharedPtr<Base> moved(std::move(derived));
    EXPECT_FALSE(derived);
    EXPECT_EQ(nullptr, derived.countBlock());
    EXPECT_EQ(2, moved.useCount());

    SharedPtr<Base> target(new Base());
    target = std::move(moved); // releases the Base it held
    EXPECT_EQ(1, g_destroyed.load());
    EXPECT_FALSE(moved);
    EXPECT_EQ(2, target.useCount());

    SharedPtr<Base>& alias = target;
    // Moving a pointer onto itself must keep the object; clearing the source last would empty the
    // target.
    target = std::move(alias);
    EXPECT_TRUE(target);
    EXPECT_EQ(2, target.useCount());

    // Sorting moves elements about; every object stays held exactly once.
    std::vector<SharedPtr<Base>> list;
    for (int i = 0; i < 16; ++i)
        list.emplace_back(new Base());
    std::sort(list.begin(), list.end(), [](const SharedPtr<Base>& a, const SharedPtr<Base>& b) { return a.get() > b.get(); });
    for (const SharedPtr<Base>& p : list)
        EXPECT_EQ(1, p.useCount());
    list.clear();
    // The Base that target held first plus the 16 in the list make 17. The Derived is still held
    // by target and kept and becomes the 18th once both let go.
    EXPECT_EQ(17, g_destroyed.load());
    target.reset();
    kept.reset();
    EXPECT_TRUE(Derived::derivedDestroyed);
    EXPECT_EQ(18, g_destroyed.load());
}
