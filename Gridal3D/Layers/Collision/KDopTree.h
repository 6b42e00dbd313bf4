// The bounding-volume hierarchy of a parametric model: a full binary tree of 26-DOPs in
// pre-order, as node words. Each node is a mask word (bit i, 0 <= i <= 25: a lower bound for
// direction i follows; bit 31: leaf), one float per set direction bit in ascending order, then
// one unread word for an inner node, or for a leaf an unread word, the leaf number and the
// leaf size. A node without a value for a direction inherits its nearest ancestor's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Collision {

constexpr uint32_t kKDopLeafBit = 0x80000000u;
constexpr uint32_t kKDopDirectionBits = 0x03FFFFFFu;
constexpr int kKDopDirectionCount = 26;

// The 26 directions in bit order, each scaled to unit length; d_i bounds n_i . p from below.
extern const double KDopDirections[kKDopDirectionCount][3];

struct KDopTree {
    std::vector<uint32_t> nodes;
    int leafCount = 0;
};

// Leaf boxes are six doubles each: min x, y, z, max x, y, z. A box no leaf filled stays empty:
// its minimum above its maximum.
constexpr double kEmptyBoxMin = 1.0e300;
constexpr double kEmptyBoxMax = -1.0e300;

// The number of leaves, or -1 when the nodes do not exactly fill the words (a node's values
// or trailing words would run past them).
int countLeaves(const std::vector<uint32_t>& nodes);

// Sets the tree's leaf count and fills one box (from directions 0 to 5) and one size per leaf,
// indexed by leaf number. A tree whose nodes do not fit its words gets no leaves; a leaf
// number not below the leaf count is skipped; a leaf with a non-finite bound keeps an empty
// box. Each problem is logged once per tree. Answers false when the tree was rejected.
bool extractLeaves(KDopTree& tree, std::vector<double>& boxes, std::vector<float>& sizes);

// Column-major 4 x 4 translation moving ((min x + max x) / 2, (min y + max y) / 2, min z) of box
// 0 to the origin; the identity without a filled box 0.
void centringMatrix(const std::vector<double>& boxes, double matrix[16]);

} // namespace Collision
