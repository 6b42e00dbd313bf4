// Median-split build, pooled insertion and box query of the vertex k-d tree.
#include "MapObject/VertexTree.h"

#include <algorithm>
#include <cstddef>

namespace MapObject {

namespace {

// Arranges vertices by position so that a box query can skip whole subtrees. Points gather in
// m_points until rebuild() splits them at medians into nodes; after that add() hangs each new
// point below an existing node, until the pool is full and the tree is rebuilt. Queries read the
// nodes only, so points added before the first rebuild() are not found until it has run. Building,
// insertion and query all take the split axis as depth modulo m_k and have to agree on it.
double coordinate(const Foundation::Vector3d& p, int axis)
{
    return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
}

} // namespace

// The empty box has min above max, so the first point must move both corners. A NaN coordinate
// loses both comparisons and leaves the box as it was.
void Box3d::grow(const Foundation::Vector3d& p)
{
    min.x = std::min(min.x, p.x);
    min.y = std::min(min.y, p.y);
    min.z = std::min(min.z, p.z);
    max.x = std::max(max.x, p.x);
    max.y = std::max(max.y, p.y);
    max.z = std::max(max.z, p.z);
}

void VertexTree::add(const Foundation::Vector3d& position, int index)
{
    Point record;
    record.index = static_cast<uint32_t>(index);
    record.position = position;
    m_box.grow(position);
    if (m_built) {
        if (m_nextNode >= m_nodes.size()) {
            // No spare node left: start over from every point, this one included.
            m_built = false;
            // rebuild() reads m_points and returns at once while m_built is set, so the cleared
            // flag and this push both have to come first.
            m_points.push_back(record);
            rebuild();
            return;
        }
        m_root = insert(m_root, record, 0);
    }
    m_points.push_back(record);
}

// Returns the slot that heads the subtree afterwards, which the caller stores in its link whether
// or not a node was made. The pool does not grow here, so add() must have checked for a spare
// slot.
int32_t VertexTree::insert(int32_t node, const Point& record, int depth)
{
    if (node < 0) {
        const int32_t slot = static_cast<int32_t>(m_nextNode++);
        m_nodes[static_cast<size_t>(slot)] = Node{record, -1, -1};
        return slot;
    }
    Node& current = m_nodes[static_cast<size_t>(node)];
    // The vertex is already on this path.
    if (current.point.index == record.index)
        return node;
    const int axis = depth % m_k;
    if (coordinate(current.point.position, axis) > coordinate(record.position, axis)) {
        const int32_t child = insert(current.left, record, depth + 1);
        m_nodes[static_cast<size_t>(node)].left = child;
    } else {
        const int32_t child = insert(current.right, record, depth + 1);
        m_nodes[static_cast<size_t>(node)].right = child;
    }
    return node;
}

void VertexTree::rebuild()
{
    if (m_built)
        return;
    m_root = -1;
    const size_t n = m_points.size();
    // 25 points get 27 slots: two additions fit, and the third rebuilds with 28 points and 30
    // slots. Below ten points there is no spare slot, so the next addition rebuilds.
    m_nodes.assign(n + n / 10, Node{});
    m_nextNode = 0;
    // The top level sorts m_points itself, so the order of points() changes; a vertex is
    // identified by its index, not by its place there.
    m_root = buildNode(m_points, 0);
    m_built = true;
}

int32_t VertexTree::buildNode(std::vector<Point>& records, int depth)
{
    if (records.empty())
        return -1;
    const int32_t slot = static_cast<int32_t>(m_nextNode++);
    const int axis = depth % m_k;
    std::sort(records.begin(), records.end(), [axis](const Point& a, const Point& b) {
        return coordinate(a.position, axis) < coordinate(b.position, axis);
    });
    // The first of the points equal to the median, so that every equal one goes right.
    size_t median = records.size() / 2;
    const double key = coordinate(records[median].position, axis);
    // Coordinates 1, 2, 2, 2, 3 start at place 2 and step back to 1, leaving {1} on the left and
    // {2, 2, 3} on the right.
    while (median > 0 && coordinate(records[median - 1].position, axis) == key)
        --median;
    m_nodes[static_cast<size_t>(slot)].point = records[median];
    std::vector<Point> left(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(median));
    const int32_t leftChild = buildNode(left, depth + 1);
    std::vector<Point> right(records.begin() + static_cast<std::ptrdiff_t>(median) + 1, records.end());
    const int32_t rightChild = buildNode(right, depth + 1);
    m_nodes[static_cast<size_t>(slot)].left = leftChild;
    m_nodes[static_cast<size_t>(slot)].right = rightChild;
    return slot;
}

bool VertexTree::contains(const Box3d& area, const Foundation::Vector3d& p) const
{
    if (p.x < area.min.x || p.x > area.max.x || p.y < area.min.y || p.y > area.max.y)
        return false;
    return m_k < 3 || (p.z >= area.min.z && p.z <= area.max.z);
}

// Appends to `out` without clearing it. The pointers lead into m_nodes, so they last only until
// the next rebuild or reset, and an add() can cause a rebuild.
void VertexTree::query(const Box3d& area, std::vector<const Node*>& out) const
{
    queryFrom(m_root, area, out, 0);
}

void VertexTree::queryFrom(int32_t node, const Box3d& area, std::vector<const Node*>& out, int depth) const
{
    // The right side is followed in the loop, the left one by recursion.
    while (node >= 0) {
        const Node& current = m_nodes[static_cast<size_t>(node)];
        const int axis = depth % m_k;
        const double c = coordinate(current.point.position, axis);
        // For a box from 10 to 20 on this axis, a node at 25 leaves only its left side and one at
        // 5 only its right. One at exactly 20 needs both, as points equal to it lie right.
        if (c > coordinate(area.max, axis)) {
            node = current.left;
        } else if (c >= coordinate(area.min, axis)) {
            if (contains(area, current.point.position))
                out.push_back(&current);
            queryFrom(current.left, area, out, depth + 1);
            node = current.right;
        } else {
            node = current.right;
        }
        ++depth;
    }
}

void VertexTree::reset()
{
    m_points.clear();
    m_nodes.clear();
    m_nextNode = 0;
    m_root = -1;
    m_box = Box3d();
    m_built = false;
}

} // namespace MapObject
