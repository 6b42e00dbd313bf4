// The tile tree: placement by ancestry with adoption, removal, syncing with a frame's queries and
// the ancestor and descendant searches, on queries whose load state the test sets by hand.
#include "Map2D/TileTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using Map2D::Map2DTileQuery;
using Map2D::TileQueryList;
using Map2D::TileTree;
using Map2D::TileTreeNode;
using Query = Foundation::SharedPtr<Map2DTileQuery>;

Platform::TileKey tileKey(int32_t x, int32_t y, int32_t level, int32_t serviceId = 1)
{
    Platform::TileKey key;
    key.set(x, y, level, serviceId);
    return key;
}

// A query without a service: it never loads, so its state is whatever the test sets.
Query makeQuery(int32_t x, int32_t y, int32_t level, int32_t serviceId = 1)
{
    Map2D::TileEntry entry;
    entry.key = tileKey(x, y, level, serviceId);
    return Query(new Map2DTileQuery(0, nullptr, nullptr, entry, 0, false, false, 0.0f));
}

enum class Load { Idle, Shown, Ready, Failed };

void setLoad(const Query& query, Load load)
{
    Map2D::Map2DTileData& data = *query->tileData;
    switch (load) {
    case Load::Idle:
        data.setState(Resource::Handler::StateIdle);
        break;
    case Load::Shown: // active, still fading in
        data.setState(Resource::Handler::StateActive);
        data.fadeDone = false;
        break;
    case Load::Ready:
        data.setState(Resource::Handler::StateActive);
        data.fadeDone = true;
        break;
    case Load::Failed:
        data.setState(Resource::Handler::StateFailed);
        break;
    }
}

// The nodes' invariants: every child's index is its slot and its parent the node.
void expectConsistent(TileTreeNode* node)
{
    for (size_t i = 0; i < node->children.size(); ++i) {
        TileTreeNode* child = node->children[i];
        EXPECT_EQ(static_cast<int32_t>(i), child->index);
        EXPECT_EQ(node, child->parent);
        expectConsistent(child);
    }
}

std::set<const Map2DTileQuery*> childrenOf(const TileTreeNode* node)
{
    std::set<const Map2DTileQuery*> out;
    for (const TileTreeNode* child : node->children)
        out.insert(child->query.get());
    return out;
}

TEST(TileTreeTest, AncestryFollowsServiceLevelsAndShifts)
{
    struct Case {
        Platform::TileKey above;
        Platform::TileKey below;
        bool ancestor;
    } cases[] = {
        {tileKey(1, 2, 3), tileKey(5, 9, 5), true},
        {tileKey(1, 2, 3), tileKey(8, 9, 5), false},            // column of another parent
        {tileKey(1, 2, 3), tileKey(1, 2, 3), false},            // same level
        {tileKey(5, 9, 5), tileKey(1, 2, 3), false},            // finer is no ancestor
        {tileKey(1, 2, 3, 1), tileKey(5, 9, 5, 2), false},      // another service id
        {tileKey(0, 0, 0), tileKey(0, 0, 40), true},            // shift capped at 31
        {tileKey(0, 0, 0), tileKey(0x7FFFFFFF, 0, 40), true},   // x >> 31 of a positive column is 0
        {tileKey(-1, -1, 0), tileKey(-3, -2, 2), true},         // arithmetic shift of negatives
        {tileKey(0, 0, -1), tileKey(3, 3, 4), false},           // polar caps stand outside the tree
        {tileKey(0, 0, -2), tileKey(0, 0, -1), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ancestor, Map2D::isTileAncestor(c.above, c.below))
            << c.above.level << "/" << c.above.x << "/" << c.above.y << " over " << c.below.level << "/" << c.below.x
            << "/" << c.below.y;
    }
}

TEST(TileTreeTest, MiddleTileAdoptsDescendantsAndGivesThemBackOnRemoval)
{
    TileTree tree;
    const Query top = makeQuery(1, 1, 3);
    const Query fineA = makeQuery(21, 17, 7);
    const Query fineB = makeQuery(23, 19, 7);
    const Query elsewhere = makeQuery(0, 0, 7);
    const Query middle = makeQuery(5, 4, 5);
    tree.sync({top, fineA, fineB, elsewhere});
    TileTreeNode* topNode = tree.nodeOf(top.get());
    ASSERT_NE(nullptr, topNode);
    EXPECT_EQ((std::set<const Map2DTileQuery*>{fineA.get(), fineB.get()}), childrenOf(topNode));

    tree.sync({top, fineA, fineB, elsewhere, middle});
    TileTreeNode* middleNode = tree.nodeOf(middle.get());
    EXPECT_EQ(topNode, middleNode->parent);
    EXPECT_EQ((std::set<const Map2DTileQuery*>{middle.get()}), childrenOf(topNode));
    EXPECT_EQ((std::set<const Map2DTileQuery*>{fineA.get(), fineB.get()}), childrenOf(middleNode));
    expectConsistent(&tree.root());

    tree.remove(middleNode);
    EXPECT_EQ((std::set<const Map2DTileQuery*>{fineA.get(), fineB.get()}), childrenOf(topNode));
    expectConsistent(&tree.root());
    tree.remove(&tree.root()); // nothing happens to the root
    EXPECT_EQ(2u, tree.root().children.size());
}

TEST(TileTreeTest, SyncKeepsExactlyTheListAndReusesNodes)
{
    TileTree tree;
    const Query a = makeQuery(0, 0, 1);
    const Query b = makeQuery(1, 1, 2);
    const Query c = makeQuery(3, 3, 2, 2);
    tree.sync({a, b, c});
    EXPECT_EQ(3u, tree.size());
    EXPECT_EQ(tree.nodeOf(a.get()), tree.nodeOf(b.get())->parent);
    // Syncing twice changes nothing, and a settled view makes no nodes.
    tree.sync({a, b, c});
    EXPECT_EQ(3u, tree.size());
    EXPECT_EQ(3u, tree.allocatedNodes());
    expectConsistent(&tree.root());

    // A dropped query is released by the tree and its node is reused.
    const Query d = makeQuery(2, 2, 2);
    tree.sync({b, c});
    EXPECT_EQ(nullptr, tree.nodeOf(a.get()));
    EXPECT_EQ(&tree.root(), tree.nodeOf(b.get())->parent);
    tree.sync({b, c, d});
    EXPECT_EQ(3u, tree.allocatedNodes());
    expectConsistent(&tree.root());

    tree.clear();
    EXPECT_EQ(0u, tree.size());
    EXPECT_TRUE(tree.root().children.empty());
    tree.sync({a, b, c});
    EXPECT_EQ(3u, tree.allocatedNodes());
}

TEST(TileTreeTest, FindAncestorTakesTheDeepestDisplayableOne)
{
    TileTree tree;
    const Query level1 = makeQuery(0, 0, 1);
    const Query level2 = makeQuery(1, 1, 2);
    const Query level3 = makeQuery(2, 3, 3);
    tree.sync({level1, level2, level3});
    const Platform::TileKey key = tileKey(5, 6, 4);

    setLoad(level1, Load::Ready);
    setLoad(level2, Load::Shown);
    setLoad(level3, Load::Idle);
    EXPECT_EQ(level2.get(), tree.findAncestor(key)->query.get());
    setLoad(level2, Load::Failed);
    EXPECT_EQ(level1.get(), tree.findAncestor(key)->query.get());
    // No displayable ancestor: the highest one, which the caller must check.
    setLoad(level1, Load::Failed);
    EXPECT_EQ(level1.get(), tree.findAncestor(key)->query.get());
    // Another service's tiles and unrelated tiles give the root.
    EXPECT_TRUE(tree.findAncestor(tileKey(5, 6, 4, 2))->isRoot());
    EXPECT_TRUE(tree.findAncestor(tileKey(0, 5, 3))->isRoot());
}

TEST(TileTreeTest, DescendantsStopAtReadyTilesAndAtTheDepth)
{
    TileTree tree;
    const Query parent = makeQuery(0, 0, 2);
    const Query childReady = makeQuery(0, 0, 3);
    const Query childLoading = makeQuery(1, 1, 3);
    const Query underReady = makeQuery(0, 0, 4);   // hidden by its ready parent
    const Query grandchild = makeQuery(2, 2, 4);   // under the loading child
    const Query deep = makeQuery(4, 4, 5);         // under the grandchild
    setLoad(childReady, Load::Ready);
    setLoad(childLoading, Load::Shown);
    setLoad(underReady, Load::Ready);
    setLoad(grandchild, Load::Idle);
    setLoad(deep, Load::Ready);
    tree.sync({parent, childReady, childLoading, underReady, grandchild, deep});

    TileQueryList out;
    tree.collectDescendants(tree.nodeOf(parent.get()), out, 3);
    const auto asSet = [](const TileQueryList& list) {
        std::set<const Map2DTileQuery*> out;
        for (const Query& query : list)
            out.insert(query.get());
        return out;
    };
    EXPECT_EQ(2u, out.size());
    EXPECT_EQ((std::set<const Map2DTileQuery*>{childReady.get(), deep.get()}), asSet(out));
    out.clear();
    tree.collectDescendants(tree.nodeOf(parent.get()), out, 1);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(childReady.get(), out[0].get());

    // A key with no node of its own: its nearest descendants count when fewer than `depth`
    // levels below it, and are searched below with that depth.
    out.clear();
    tree.collectDescendantsOf(tileKey(0, 0, 1), out, 3);
    EXPECT_EQ((std::set<const Map2DTileQuery*>{childReady.get(), deep.get()}), asSet(out));
    out.clear();
    tree.collectDescendantsOf(tileKey(0, 0, 0), out, 2); // two levels down is too far
    EXPECT_TRUE(out.empty());
    tree.collectDescendantsOf(tileKey(0, 0, 1), out, 1);
    EXPECT_TRUE(out.empty());
    out.clear();
    tree.collectDescendantsOf(tileKey(0, 0, 1, 2), out, 3);
    EXPECT_TRUE(out.empty());

    // collectFor inserts a missing query first; it stays until a sync drops it.
    const Query late = makeQuery(2, 3, 4);
    setLoad(late, Load::Ready);
    out.clear();
    tree.collectFor(late, out, 3);
    EXPECT_TRUE(out.empty());
    ASSERT_NE(nullptr, tree.nodeOf(late.get()));
    EXPECT_EQ(tree.nodeOf(childLoading.get()), tree.nodeOf(late.get())->parent);
    expectConsistent(&tree.root());
}

} // namespace
