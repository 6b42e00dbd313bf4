// Selection numbers of features: handed out from 1, reused oldest-released first.
#include "Features/FeatureIDMapping.h"

#include <gtest/gtest.h>

namespace {

using Features::FeatureIDMapping;

// Layer number and text together form the key, and lookups work both ways. Number 0 is never
// found, since numbering starts at 1.
TEST(FeatureIDMapping, NumbersStartAtOneAndAKnownKeyKeepsItsNumber)
{
    FeatureIDMapping table;
    EXPECT_EQ(1u, table.acquireId(7, "a"));
    EXPECT_EQ(2u, table.acquireId(7, "b"));
    EXPECT_EQ(1u, table.acquireId(7, "a"));
    EXPECT_EQ(3u, table.acquireId(8, "a")) << "the same text under another layer is another feature";

    uint32_t id = 0;
    EXPECT_TRUE(table.findId({7, "b"}, id));
    EXPECT_EQ(2u, id);
    int32_t layer = 0;
    std::string feature;
    EXPECT_TRUE(table.findKey(3, layer, feature));
    EXPECT_EQ(8, layer);
    EXPECT_EQ("a", feature);
    EXPECT_FALSE(table.findKey(0, layer, feature));
}

// Freed numbers wait in a first-in, first-out queue: b frees 2 and then c frees 3, so e gets 2 and
// f gets 3.
TEST(FeatureIDMapping, ReleasedNumbersAreReusedOldestFirst)
{
    FeatureIDMapping table;
    table.acquireId(1, "a");
    table.acquireId(1, "b");
    table.acquireId(1, "c");
    table.releaseId(1, "a");
    EXPECT_EQ(1u, table.acquireId(1, "d")) << "number 1 comes back before a new number";
    table.releaseId(1, "b");
    table.releaseId(1, "c");
    // Releasing an unknown key must queue nothing, or g below could receive a bogus number instead
    // of 4.
    table.releaseId(1, "missing");
    EXPECT_EQ(2u, table.acquireId(1, "e"));
    EXPECT_EQ(3u, table.acquireId(1, "f"));
    EXPECT_EQ(4u, table.acquireId(1, "g")) << "with the queue empty, one past the largest in use";

    int32_t layer = 0;
    std::string feature;
    EXPECT_FALSE(table.findKey(0x7FFFFF, layer, feature));
    uint32_t id = 0;
    // Number 2 now belongs to e, so the old key b must no longer lead to it.
    EXPECT_FALSE(table.findId({1, "b"}, id));
}

// Acquires are counted per key, so two acquires need two releases. Freeing number 1 on the first
// release would let lake take it while road is still drawn; only after the second does isle get
// it.
TEST(FeatureIDMapping, ANumberStaysWhileAnyHolderKeepsIt)
{
    FeatureIDMapping table;
    // A road drawn by two tiles: both acquire, one lets go.
    EXPECT_EQ(1u, table.acquireId(7, "road"));
    EXPECT_EQ(1u, table.acquireId(7, "road"));
    table.releaseId(7, "road");
    int32_t layer = 0;
    std::string feature;
    ASSERT_TRUE(table.findKey(1, layer, feature)) << "the other tile still draws the road";
    EXPECT_EQ("road", feature);
    EXPECT_EQ(2u, table.acquireId(7, "lake")) << "the road's number is not handed out again";
    table.releaseId(7, "road");
    EXPECT_FALSE(table.findKey(1, layer, feature));
    EXPECT_EQ(1u, table.acquireId(7, "isle"));
}

} // namespace
