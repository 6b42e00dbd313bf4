// The vertex k-d tree: median choice, pooled insertion and rebuild, and the box query.
#include "MapObject/VertexTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using MapObject::Box3d;
using MapObject::VertexTree;
using Foundation::Vector3d;

namespace {

Box3d box(Vector3d lo, Vector3d hi)
{
    Box3d b;
    b.min = lo;
    b.max = hi;
    return b;
}

// Runs the box query and reduces the result to point indices, so the tests can compare sets
// whatever order the nodes come back in. A set would hide a node reported twice, so the insert
// itself is checked.
std::set<uint32_t> queried(const VertexTree& tree, const Box3d& area)
{
    std::vector<const VertexTree::Node*> out;
    tree.query(area, out);
    std::set<uint32_t> indices;
    for (const VertexTree::Node* node : out)
        EXPECT_TRUE(indices.insert(node->point.index).second) << "returned twice: " << node->point.index;
    return indices;
}

// Every node of the subtree, checked against the split rule on the way.
void collect(const VertexTree& tree, const VertexTree::Node* node, int depth, std::vector<uint32_t>& out)
{
    if (!node)
        return;
    out.push_back(node->point.index);
    // The split axis cycles with depth: with three axes, depth 4 splits on y (4 % 3 = 1). The
    // caller must therefore pass the real depth of the node, or the keys are compared on the wrong
    // axis.
    const int axis = depth % tree.k();
    auto c = [axis](const Vector3d& p) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); };
    const double key = c(node->point.position);
    // Each side is gathered into its own list, so that the whole subtree, not just the direct
    // child, can be held against this node's key.
    std::vector<uint32_t> left, right;
    collect(tree, tree.node(node->left), depth + 1, left);
    collect(tree, tree.node(node->right), depth + 1, right);
    // Positions are looked up in the tree's point list by index. Left must be strictly below the
    // key and right may equal it, so points with equal keys may only lie on the right.
    for (const VertexTree::Point& p : tree.points()) {
        if (std::find(left.begin(), left.end(), p.index) != left.end()) {
            EXPECT_LT(c(p.position), key);
        }
        if (std::find(right.begin(), right.end(), p.index) != right.end()) {
            EXPECT_GE(c(p.position), key);
        }
    }
    // The sides join the result only after both checks, which gives the order node, left subtree,
    // right subtree.
    out.insert(out.end(), left.begin(), left.end());
    out.insert(out.end(), right.begin(), right.end());
}

} // namespace

TEST(VertexTree, MedianMovesDownToTheFirstEqualKey)
{
    VertexTree tree;
    // Sorted, the keys are 1, 2, 2, 2, 3. The middle one is a 2 with another 2 before it;
    // splitting there would leave an equal key on the left, so the split moves down to the first
    // 2.
    const double xs[] = {2, 3, 1, 2, 2};
    for (int i = 0; i < 5; ++i)
        tree.add({xs[i], double(i), 0.0}, i);
    tree.rebuild();
    ASSERT_TRUE(tree.isBuilt());
    const VertexTree::Node* root = tree.root();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(2.0, root->point.position.x);
    // Only x = 1 is left of the root; the other two x = 2 points are on its right.
    std::vector<uint32_t> left;
    // Collected from depth 1, since the root's child already splits on y.
    collect(tree, tree.node(root->left), 1, left);
    ASSERT_EQ(1u, left.size());
    // Index 2 is the point with x = 1.
    EXPECT_EQ(2u, left[0]);
    std::vector<uint32_t> all;
    collect(tree, root, 0, all);
    EXPECT_EQ(5u, all.size());
}

TEST(VertexTree, PoolHasTenPercentSpareAndAFullPoolRebuildsFromAllPoints)
{
    VertexTree tree;
    for (int i = 0; i < 25; ++i)
        tree.add({double(i % 7), double(i % 5), double(i)}, i);
    tree.rebuild();
    // 25 points with a tenth more make 27.5, cut down to 27 nodes, two of them spare.
    EXPECT_EQ(27u, tree.poolSize());
    EXPECT_EQ(25u, tree.usedNodes());

    // These two take the spare nodes, and the pool keeps its size.
    tree.add({0.5, 0.5, 0.5}, 25);
    tree.add({6.5, 4.5, 0.5}, 26);
    EXPECT_EQ(27u, tree.poolSize());
    EXPECT_EQ(27u, tree.usedNodes());
    // The 28th point finds no free node. The rebuild covers all 28 points, and its pool is 30.8
    // cut down to 30.
    tree.add({3.5, 2.5, 9.0}, 27);
    EXPECT_TRUE(tree.isBuilt());
    EXPECT_EQ(30u, tree.poolSize());
    EXPECT_EQ(28u, tree.usedNodes());
    EXPECT_EQ(28u, tree.points().size());

    std::vector<uint32_t> all;
    // After sorting, entry i must be i, which shows that no point was lost or doubled by the
    // rebuild.
    collect(tree, tree.root(), 0, all);
    std::sort(all.begin(), all.end());
    ASSERT_EQ(28u, all.size());
    for (uint32_t i = 0; i < 28; ++i)
        EXPECT_EQ(i, all[i]);
}

TEST(VertexTree, InsertingAnIndexAlreadyOnThePathChangesNothing)
{
    VertexTree tree;
    for (int i = 0; i < 20; ++i)
        tree.add({double(i), 0.0, 0.0}, i);
    tree.rebuild();
    const size_t used = tree.usedNodes();
    const uint32_t rootIndex = tree.root()->point.index;
    // The root lies on the path of every insertion, so reusing its index takes no node. The point
    // list and the bounding box still grow, hence 21 points and a maximum x of 100.
    tree.add({100.0, 0.0, 0.0}, int(rootIndex));
    EXPECT_EQ(used, tree.usedNodes());
    EXPECT_EQ(21u, tree.points().size());
    EXPECT_EQ(100.0, tree.box().max.x);
}

TEST(VertexTree, QueryIsClosedAndTestsHeightOnlyWithThreeAxes)
{
    VertexTree tree;
    std::vector<Vector3d> grid;
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y)
            grid.push_back({double(x), double(y), double(x + y)});
    // The index of grid point (x, y) is 5x + y, so 6, 7, 11 and 12 are (1, 1), (1, 2), (2, 1) and
    // (2, 2).
    for (size_t i = 0; i < grid.size(); ++i)
        tree.add(grid[i], int(i));
    tree.rebuild();

    EXPECT_EQ(25u, queried(tree, box({-1, -1, -1}, {10, 10, 10})).size());

    // Lower bounds are inclusive: x = 1 and y = 1 are in.
    const std::set<uint32_t> inside = queried(tree, box({1, 1, -1}, {2, 2, 10}));
    EXPECT_EQ((std::set<uint32_t>{6, 7, 11, 12}), inside);

    // Height x + y must lie in [0, 2]: (2, 2) at height 4 is outside only in z.
    const std::set<uint32_t> low = queried(tree, box({1, 1, 0}, {2, 2, 2}));
    EXPECT_EQ((std::set<uint32_t>{6}), low);

    // With two axes the height is not tested: the box that left only index 6 above now returns all
    // four points.
    VertexTree flat(2);
    for (size_t i = 0; i < grid.size(); ++i)
        flat.add(grid[i], int(i));
    flat.rebuild();
    EXPECT_EQ((std::set<uint32_t>{6, 7, 11, 12}), queried(flat, box({1, 1, 0}, {2, 2, 2})));

    // Later insertions are found as well.
    tree.add({1.5, 1.5, 3.0}, 99);
    // Index 99 lies outside the grid's 0 to 24, so it can only be the point just added.
    EXPECT_EQ(1u, queried(tree, box({1.4, 1.4, 0}, {1.6, 1.6, 5})).count(99));
}

TEST(VertexTree, RebuildOfABuiltTreeAndResetAndEmptyTree)
{
    VertexTree tree;
    // Rebuilding without points still counts as built, only with a null root.
    tree.rebuild();
    EXPECT_TRUE(tree.isBuilt());
    EXPECT_EQ(nullptr, tree.root());
    tree.add({1, 2, 3}, 0); // a pool of 0 nodes: rebuilds at once
    ASSERT_NE(nullptr, tree.root());
    const VertexTree::Node* root = tree.root();
    tree.rebuild();
    EXPECT_EQ(root, tree.root());

    tree.reset();
    EXPECT_FALSE(tree.isBuilt());
    EXPECT_EQ(nullptr, tree.root());
    EXPECT_TRUE(tree.points().empty());
    EXPECT_TRUE(tree.box().isEmpty());
}
