// The tile cache's recency and limits, and its items' requests through the resource manager.
#include "Map/Tile/Cache.h"
#include "Map/Tile/CacheableItem.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"

#include <gtest/gtest.h>

using Foundation::Vector3i;
using Map::Tile::Cache;
using Map::Tile::CacheableItem;

namespace {

// An item of a given size that notes its destruction.
class SizedItem : public CacheableItem {
public:
    // The flag is borrowed and may be null. The destructor writes to it, so it has to outlive the
    // item.
    SizedItem(uint32_t bytes, bool* destroyed = nullptr) : m_bytes(bytes), m_destroyed(destroyed) {}
    ~SizedItem() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    // The cache asks for this size when it weighs its items against the memory limit.
    uint32_t memorySize() const override { return m_bytes; }
    // A tile's size grows while it is stored, when its data becomes active.
    void resize(uint32_t bytes) { m_bytes = bytes; }

private:
    uint32_t m_bytes;
    bool* m_destroyed;
};

CacheableItem::Ptr item(uint32_t bytes = 0, bool* destroyed = nullptr)
{
    // By default an item weighs nothing and reports nothing, so tests that count items are not
    // disturbed by the memory limit.
    return CacheableItem::Ptr(new SizedItem(bytes, destroyed));
}

TEST(TileCache, PutOfAStoredAddressReplacesTheItemAndEvictsNothingEvenOverTheLimits)
{
    // The limits are the least number of items kept, the most items allowed and the bytes allowed.
    // Two items of 500 bytes exceed the 100 by far, but the minimum of 2 protects both.
    Cache cache(2, 2, 100);
    bool firstDestroyed = false;
    cache.put({1, 1, 1}, item(500, &firstDestroyed));
    cache.put({2, 1, 1}, item(500));
    ASSERT_EQ(2u, cache.size()) << "never trimmed to minItems";
    const CacheableItem::Ptr replacement = item(700);
    // Replacing leaves the count at 2, so there is no new entry to make room for, even with 1200
    // bytes now stored.
    cache.put({1, 1, 1}, replacement);
    EXPECT_TRUE(firstDestroyed) << "the old item's last reference went";
    EXPECT_EQ(2u, cache.size());
    EXPECT_EQ(replacement, cache.get({1, 1, 1}));
    EXPECT_TRUE(cache.contains({2, 1, 1}));
}

TEST(TileCache, FourHundredAndFirstAddressEvictsTheLeastRecentlyUsed)
{
    // The items weigh nothing, so the count of 400 is the limit that evicts here.
    Cache cache(20, 400, 640000000);
    for (int i = 0; i < 400; ++i)
        cache.put({i, 0, 10}, item());
    ASSERT_EQ(400u, cache.size());
    // Reading moves the oldest entry to the recent end, which leaves {1, 0, 10} as the next to go.
    EXPECT_TRUE(static_cast<bool>(cache.get({0, 0, 10}))) << "read just before";
    cache.put({400, 0, 10}, item());
    EXPECT_EQ(400u, cache.size());
    EXPECT_TRUE(cache.contains({0, 0, 10}));
    EXPECT_FALSE(cache.contains({1, 0, 10})) << "the least recently used goes";
    EXPECT_TRUE(cache.contains({400, 0, 10}));
}

TEST(TileCache, MemoryBudgetCountsSizesInSixtyFourBits)
{
    // Two items of 3,000,000,000 bytes: a 32-bit sum would wrap to about 1.7e9 and stay under.
    Cache cache(0, 10, 4000000000u);
    // With a minimum of 0 items, memory alone may evict. Two items make 6000000000 bytes against
    // 4000000000, so the older one goes and 3000000000 remain.
    cache.put({0, 0, 1}, item(3000000000u));
    cache.put({1, 0, 1}, item(3000000000u));
    EXPECT_EQ(1u, cache.size());
    EXPECT_FALSE(cache.contains({0, 0, 1}));
    EXPECT_EQ(3000000000u, cache.memoryTotal());
}

TEST(TileCache, TrimReadsTheItemsSizesAsTheyAreNow)
{
    Cache cache(1, 10, 1000);
    // The cache owns the item through the pointer made from this one. The raw pointer is good just
    // until the third put below, which evicts and destroys the item.
    SizedItem* growing = new SizedItem(0);
    cache.put({0, 0, 1}, CacheableItem::Ptr(growing));
    cache.put({1, 0, 1}, item(400));
    // Grows without telling the cache, so a total summed up when the items were put in would still
    // say 400 and evict nothing.
    growing->resize(900);
    // 1,300 bytes once the third comes: the least recent (the grown one) goes, under the budget.
    cache.put({2, 0, 1}, item(0));
    EXPECT_EQ(2u, cache.size());
    EXPECT_FALSE(cache.contains({0, 0, 1}));
    EXPECT_EQ(400u, cache.memoryTotal());
}

TEST(TileCache, AbsentAddressesAndEmptyItems)
{
    Cache cache(0, 10, 100);
    EXPECT_FALSE(static_cast<bool>(cache.get({3, 4, 5})));
    // An empty pointer is not stored, so callers of get can take an empty answer to mean that the
    // address is absent.
    cache.put({3, 4, 5}, CacheableItem::Ptr());
    EXPECT_EQ(0u, cache.size()) << "every stored item is non-null";
    // Addresses differing only in level are distinct keys.
    cache.put({3, 4, 5}, item());
    cache.put({3, 4, 6}, item());
    EXPECT_EQ(2u, cache.size());
}

// The resource manager is one shared instance. Each test starts a new one and drops it afterwards,
// so no request lives on into the next test.
class TileItemRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Resource::ResourceManager::create(0, 2);
        Resource::ResourceManager::instance()->start();
    }
    void TearDown() override { Resource::ResourceManager::instance().reset(); }

    static Resource::QueryOptions query(const std::string& url)
    {
        Resource::QueryOptions q;
        q.url = url;
        return q;
    }
    // A plain request of the URL: answers the handler of an identical live request.
    static Foundation::SharedPtr<Resource::Handler> requestAgain(const std::string& url)
    {
        // Comes back from the request itself when there is no live one to merge into. Comparing
        // the answer with a known handler therefore tells whether that handler's request is still
        // running.
        Foundation::SharedPtr<Resource::Handler> fresh(new Resource::Handler());
        return Resource::ResourceManager::instance()->request(
            fresh, 1, Resource::ResourcePriorityGroup::defaultGroup(), query(url));
    }
};

TEST_F(TileItemRequest, KeepsTheRequestedHandlerAndIsLoadedOnlyWhenActive)
{
    CacheableItem::Ptr tile = item();
    Foundation::SharedPtr<Resource::Handler> handler(new Resource::Handler());
    tile->requestData(handler, 1, query("tile/1"));
    EXPECT_EQ(handler, tile->handler);
    EXPECT_FALSE(tile->isLoaded());
    // The state is set by hand, so the test does not depend on a real download.
    handler->setState(Resource::Handler::StateActive);
    EXPECT_TRUE(tile->isLoaded());
}

TEST_F(TileItemRequest, DestroyingTheItemCancelsItsRequestButARepeatedRequestDoesNot)
{
    CacheableItem::Ptr tile = item();
    Foundation::SharedPtr<Resource::Handler> first(new Resource::Handler());
    Foundation::SharedPtr<Resource::Handler> second(new Resource::Handler());
    tile->requestData(first, 1, query("tile/a"));
    // The second request replaces the handler the item holds, but the first one goes on without
    // it.
    tile->requestData(second, 1, query("tile/b"));
    EXPECT_EQ(second, tile->handler);
    EXPECT_EQ(first, requestAgain("tile/a")) << "the replaced request still runs";
    EXPECT_EQ(second, requestAgain("tile/b")) << "live: merged into";

    // This is the last reference to the item, so it is destroyed here and its current request
    // cancelled. The local variable still holds the handler, which makes the comparison below
    // meaningful.
    tile.reset();
    EXPECT_NE(second, requestAgain("tile/b")) << "cancelled: not merged into";
}

TEST(TileItemWithoutManager, HoldsNoHandler)
{
    // Runs without the fixture and drops any manager itself, so it does not depend on which tests
    // ran before.
    Resource::ResourceManager::instance().reset();
    CacheableItem::Ptr tile = item();
    tile->requestData(Foundation::SharedPtr<Resource::Handler>(new Resource::Handler()), 1, Resource::QueryOptions());
    // With no manager to ask, the item lets go of the handler it was given, and isLoaded has to
    // cope with an empty one.
    EXPECT_FALSE(static_cast<bool>(tile->handler));
    EXPECT_FALSE(tile->isLoaded());
}

} // namespace
