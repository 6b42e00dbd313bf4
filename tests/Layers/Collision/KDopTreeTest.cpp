// Leaf boxes and sizes from the node words of a k-DOP tree, the centring matrix, and trees whose
// nodes or leaf numbers do not fit.
#include "Collision/KDopTree.h"

#include "support/ParametricTreeWriter.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace testsupport;

namespace {

std::vector<uint32_t> words(const std::vector<TreeNode>& nodes)
{
    const std::vector<uint8_t> bytes = treeNodeWords(nodes);
    std::vector<uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

TreeNode inner(std::vector<std::pair<int, float>> bounds)
{
    TreeNode node;
    node.bounds = std::move(bounds);
    return node;
}

TreeNode leaf(uint32_t number, float size, std::vector<std::pair<int, float>> bounds)
{
    TreeNode node = inner(std::move(bounds));
    node.leaf = true;
    node.number = number;
    node.size = size;
    return node;
}

// Root (0, 0, 0.5)-(10, 10, 10) with all 26 directions; its left child narrows x from below and
// y from above; leaves numbered 2, 0, 1 in pre-order. With `extras`, the inner node and the
// leaves also carry values for directions 6 to 25, which must not change the boxes.
std::vector<TreeNode> threeLevelTree(bool extras)
{
    std::vector<std::pair<int, float>> root = {{0, 0}, {1, -10}, {2, 0}, {3, -10}, {4, 0.5f}, {5, -10}};
    for (int bit = 6; bit < 26; ++bit)
        root.push_back({bit, extras ? -100.0f + bit : 0.0f});
    std::vector<TreeNode> tree = {inner(root), inner({{0, 1}, {3, -5}}), leaf(2, 0.5f, {{4, 2}}),
                                  leaf(0, 1.5f, {{1, -4}}), leaf(1, 2.5f, {{5, -3}})};
    if (extras) {
        tree[1].bounds.push_back({18, 99});
        tree[3].bounds.push_back({7, -42});
        tree[4].bounds.push_back({25, 7});
    }
    return tree;
}

struct Leaves {
    Collision::KDopTree tree;
    std::vector<double> boxes;
    std::vector<float> sizes;
    bool accepted = false;
};

Leaves extract(std::vector<uint32_t> nodeWords)
{
    Leaves out;
    out.tree.nodes = std::move(nodeWords);
    out.accepted = Collision::extractLeaves(out.tree, out.boxes, out.sizes);
    return out;
}

bool emptyBox(const std::vector<double>& boxes, size_t leaf)
{
    return boxes[leaf * 6] > boxes[leaf * 6 + 3];
}

TEST(KDopTree, LeavesInheritBoundsByLeafNumber)
{
    for (bool extras : {false, true}) {
        const Leaves leaves = extract(words(threeLevelTree(extras)));
        ASSERT_TRUE(leaves.accepted);
        ASSERT_EQ(3, leaves.tree.leafCount);
        const std::vector<double> expected = {1, 0, 0.5, 4, 5, 10, 0, 0, 0.5, 10, 10, 3, 1, 0, 2, 10, 5, 10};
        EXPECT_EQ(expected, leaves.boxes) << "extras " << extras;
        EXPECT_EQ((std::vector<float>{1.5f, 2.5f, 0.5f}), leaves.sizes);
    }
}

TEST(KDopTree, CentringMovesBoxZeroBaseCentreToTheOrigin)
{
    const Leaves leaves = extract(words(threeLevelTree(false)));
    double matrix[16];
    Collision::centringMatrix(leaves.boxes, matrix);
    const double expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -2.5, -2.5, -0.5, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(expected[i], matrix[i]) << i;

    // Without leaves, or without a filled box 0: the identity.
    const Leaves none = extract({});
    EXPECT_EQ(0, none.tree.leafCount);
    std::vector<double> unfilled(6);
    unfilled[0] = Collision::kEmptyBoxMin;
    unfilled[3] = Collision::kEmptyBoxMax;
    for (const std::vector<double>& boxes : {none.boxes, unfilled}) {
        Collision::centringMatrix(boxes, matrix);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(i % 5 == 0 ? 1.0 : 0.0, matrix[i]) << i;
    }
}

// Nodes running past the words reject the whole tree with one warning.
TEST(KDopTree, NodesThatDoNotFitTheirWordsGiveNoLeaves)
{
    const std::vector<uint32_t> good = words(threeLevelTree(false));
    struct Case {
        const char* name;
        std::vector<uint32_t> nodes;
    };
    std::vector<Case> cases;
    // A last node claiming 26 floats with two words after its mask.
    std::vector<uint32_t> claiming = good;
    claiming.insert(claiming.end(), {0x83FFFFFFu, 0, 0});
    cases.push_back({"last node claiming 26 floats", claiming});
    // The last leaf missing its size word.
    cases.push_back({"cut leaf", std::vector<uint32_t>(good.begin(), good.end() - 1)});
    // An inner node missing its trailing word.
    cases.push_back({"cut inner node", {0x00000001u, 0}});
    for (const Case& test : cases) {
        StdoutCapture log;
        const Leaves leaves = extract(test.nodes);
        EXPECT_FALSE(leaves.accepted) << test.name;
        EXPECT_EQ(0, leaves.tree.leafCount) << test.name;
        EXPECT_TRUE(leaves.boxes.empty() && leaves.sizes.empty()) << test.name;
        EXPECT_EQ(1u, log.lines().size()) << test.name;
        EXPECT_TRUE(log.contains("(GridalSDK) Warning: ")) << test.name;
    }
}

TEST(KDopTree, BadLeafNumbersAndBoundsLeaveEmptyBoxes)
{
    // Leaf numbers 2, 1000, 1: number 1000 is skipped, number 0 is carried by none.
    std::vector<TreeNode> tree = threeLevelTree(false);
    tree[3].number = 1000;
    StdoutCapture log;
    Leaves leaves = extract(words(tree));
    ASSERT_TRUE(leaves.accepted);
    EXPECT_EQ(3, leaves.tree.leafCount);
    EXPECT_TRUE(emptyBox(leaves.boxes, 0));
    EXPECT_EQ(0.0f, leaves.sizes[0]);
    EXPECT_FALSE(emptyBox(leaves.boxes, 1));
    EXPECT_FALSE(emptyBox(leaves.boxes, 2));
    EXPECT_TRUE(log.contains("(GridalSDK) Warning: 1 parametric tree leaves skipped"));

    // A bound that is not a number empties that leaf's box only.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        tree = threeLevelTree(false);
        tree[2].bounds = {{4, bad}};
        leaves = extract(words(tree));
        EXPECT_TRUE(emptyBox(leaves.boxes, 2));
        EXPECT_EQ(0.5f, leaves.sizes[2]);
        EXPECT_FALSE(emptyBox(leaves.boxes, 0));
    }
}

TEST(KDopTree, DirectionsAreUnitLength)
{
    for (int i = 0; i < Collision::kKDopDirectionCount; ++i) {
        const double* d = Collision::KDopDirections[i];
        EXPECT_NEAR(1.0, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1e-12) << i;
        // Directions come in opposite pairs.
        const double* pair = Collision::KDopDirections[i ^ 1];
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(-d[axis], pair[axis]) << i;
    }
}

} // namespace
