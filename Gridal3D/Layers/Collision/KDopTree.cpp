/*
 * Walks the packed node words of a bounding-volume tree and turns its leaves into axis-aligned
 * boxes and sizes. countLeaves goes through the words once and checks that the last node ends
 * exactly where they do; extractLeaves calls it first, sizes its outputs by the count and then
 * reads without further bounds tests. Both must agree on how long a node is, so a change of the
 * layout has to reach both. centringMatrix needs only the finished boxes.
 */
#include "Collision/KDopTree.h"

#include "Foundation/Log.h"

#include <cmath>
#include <cstring>

namespace Collision {

namespace {

constexpr double kR2 = 0.70710678118654752440;
constexpr double kR3 = 0.57735026918962576451;

// Words a node takes after its mask: its values and its trailing words.
size_t nodeTail(uint32_t mask)
{
    // Bits 26 to 30 count for nothing here, just as the reading loop skips them. An inner node
    // with six values takes 6 + 1 = 7 words after its mask, a leaf without values 3.
    return static_cast<size_t>(__builtin_popcount(mask & kKDopDirectionBits)) + ((mask & kKDopLeafBit) ? 3 : 1);
}

float wordFloat(uint32_t word)
{
    float value;
    std::memcpy(&value, &word, 4);
    return value;
}

} // namespace

// Directions 2k and 2k + 1 are opposite, so each pair bounds a slab from both sides.
const double KDopDirections[kKDopDirectionCount][3] = {
    {1, 0, 0},          {-1, 0, 0},         {0, 1, 0},          {0, -1, 0},         {0, 0, 1},
    {0, 0, -1},         {kR2, kR2, 0},      {-kR2, -kR2, 0},    {kR2, -kR2, 0},     {-kR2, kR2, 0},
    {kR2, 0, kR2},      {-kR2, 0, -kR2},    {kR2, 0, -kR2},     {-kR2, 0, kR2},     {0, kR2, kR2},
    {0, -kR2, -kR2},    {0, kR2, -kR2},     {0, -kR2, kR2},     {kR3, kR3, kR3},    {-kR3, -kR3, -kR3},
    {-kR3, kR3, kR3},   {kR3, -kR3, -kR3},  {kR3, -kR3, kR3},   {-kR3, kR3, -kR3},  {kR3, kR3, -kR3},
    {-kR3, -kR3, kR3},
};

int countLeaves(const std::vector<uint32_t>& nodes)
{
    int leaves = 0;
    size_t at = 0;
    while (at < nodes.size()) {
        const uint32_t mask = nodes[at];
        const size_t tail = nodeTail(mask);
        // Subtracting cannot wrap, as `at` is below the size, whereas a sum might run past the end
        // unnoticed.
        if (tail > nodes.size() - at - 1)
            return -1;
        if (mask & kKDopLeafBit)
            ++leaves;
        at += 1 + tail;
    }
    return leaves;
}

bool extractLeaves(KDopTree& tree, std::vector<double>& boxes, std::vector<float>& sizes)
{
    boxes.clear();
    sizes.clear();
    const int leafCount = countLeaves(tree.nodes);
    if (leafCount < 0) {
        Foundation::logWarning("The parametric tree's nodes do not fit its %zu words: the tree has no leaves.",
                               tree.nodes.size());
        tree.leafCount = 0;
        return false;
    }
    tree.leafCount = leafCount;
    boxes.resize(static_cast<size_t>(leafCount) * 6);
    for (size_t i = 0; i < boxes.size(); i += 6) {
        boxes[i] = boxes[i + 1] = boxes[i + 2] = kEmptyBoxMin;
        boxes[i + 3] = boxes[i + 4] = boxes[i + 5] = kEmptyBoxMax;
    }
    sizes.assign(static_cast<size_t>(leafCount), 0.0f);

    struct Bounds {
        double d[6];
    };
    Bounds running = {{0, 0, 0, 0, 0, 0}};
    std::vector<Bounds> saved;
    size_t outOfRange = 0;
    size_t nonFinite = 0;
    const std::vector<uint32_t>& words = tree.nodes;
    size_t at = 0;
    while (at < words.size()) {
        const uint32_t mask = words[at++];
        // The first values belong to directions 0 to 5 when their bits are set.
        for (int bit = 0; bit < kKDopDirectionCount; ++bit) {
            if (!(mask & (1u << bit)))
                continue;
            const float value = wordFloat(words[at++]);
            if (bit < 6)
                running.d[bit] = value;
        }
        if (!(mask & kKDopLeafBit)) {
            ++at;
            // The left child goes on with `running` as it is; the saved copy waits for the right
            // child.
            saved.push_back(running);
            continue;
        }
        const uint32_t number = words[at + 1];
        const float size = wordFloat(words[at + 2]);
        at += 3;
        if (number >= static_cast<uint32_t>(leafCount)) {
            ++outOfRange;
        } else {
            // An odd direction bounds the negated coordinate from below, so its negative is the
            // maximum: values 2 and -5 for directions 0 and 1 give x from 2 to 5.
            const double box[6] = {running.d[0], running.d[2], running.d[4], -running.d[1], -running.d[3], -running.d[5]};
            bool finite = true;
            for (double value : box)
                finite = finite && std::isfinite(value);
            if (finite)
                std::memcpy(&boxes[number * 6], box, sizeof box);
            else
                ++nonFinite;
            sizes[number] = size;
        }
        // A finished leaf returns to the bounds of the nearest inner node whose right child is
        // still to come. For a root with two leaves, the first restores the root's bounds for the
        // second, which then finds the stack empty.
        if (!saved.empty()) {
            running = saved.back();
            saved.pop_back();
        }
    }
    if (outOfRange > 0)
        Foundation::logWarning("%zu parametric tree leaves skipped: their leaf numbers are not below the leaf count %d.",
                               outOfRange, leafCount);
    if (nonFinite > 0)
        Foundation::logWarning("%zu parametric tree leaves have a bound that is not a number: their boxes stay empty.",
                               nonFinite);
    return true;
}

void centringMatrix(const std::vector<double>& boxes, double matrix[16])
{
    for (int i = 0; i < 16; ++i)
        matrix[i] = (i % 5 == 0) ? 1.0 : 0.0;
    if (boxes.size() < 6 || boxes[0] > boxes[3] || boxes[1] > boxes[4] || boxes[2] > boxes[5])
        return;
    // A box with x 2 to 6, y 0 to 10 and lowest z 3 gives -4, -5 and -3: centred in x and y,
    // standing on z = 0.
    matrix[12] = -(boxes[0] + boxes[3]) / 2.0;
    matrix[13] = -(boxes[1] + boxes[4]) / 2.0;
    matrix[14] = -boxes[2];
}

} // namespace Collision
