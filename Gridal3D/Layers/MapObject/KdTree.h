// A three-dimensional k-d tree over object positions, one point per node: built lazily from a
// flat list, updated by inserts and removals, rebuilt when its spare nodes run out. The walks
// use explicit stacks, so many objects at one place (a degenerate, deep tree) cannot exhaust
// the call stack.
#pragma once
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace MapObject {

template <typename Payload>
class KdTree {
public:
    struct Point {
        Payload* payload = nullptr;
        // False once the object moved away or was removed.
        bool live = true;
        double x = 0.0, y = 0.0, z = 0.0;
        double axis(int a) const { return a == 0 ? x : a == 1 ? y : z; }
    };

    static constexpr int kDimensions = 3;

    KdTree() { resetBounds(); }

    // Adds a live point. A position that is not finite is ignored: no comparison could place it.
    void add(const double position[3], Payload* payload)
    {
        if (!std::isfinite(position[0]) || !std::isfinite(position[1]) || !std::isfinite(position[2]))
            return;
        const Point point{payload, true, position[0], position[1], position[2]};
        for (int a = 0; a < kDimensions; ++a) {
            m_bounds[a] = std::min(m_bounds[a], point.axis(a));
            m_bounds[3 + a] = std::max(m_bounds[3 + a], point.axis(a));
        }
        if (m_built && m_nextFree == m_nodes.size()) {
            dropDeadPoints();
            m_built = false;
            appendPoint(point);
            build();
            return;
        }
        if (m_built)
            insert(point);
        appendPoint(point);
    }

    // Removes the node of `payload`, found by the position it was added with, and marks its
    // point in the list as gone.
    void remove(const double position[3], Payload* payload)
    {
        auto listed = m_listIndex.find(payload);
        if (listed != m_listIndex.end() && m_points[listed->second].live)
            m_points[listed->second].live = false;
        if (!m_built || m_root < 0)
            return;
        const int32_t found = findNode(position, payload);
        if (found >= 0)
            deleteNode(found);
    }

    void build()
    {
        if (m_built)
            return;
        dropDeadPoints();
        const size_t n = m_points.size();
        m_nodes.assign(n + n / 10, Node());
        m_nextFree = 0;
        m_root = -1;
        std::vector<Point> work = m_points;
        struct Range {
            size_t begin, end;
            int32_t parent;
            bool left;
            int32_t depth;
        };
        std::vector<Range> pending{{0, n, -1, false, 0}};
        while (!pending.empty()) {
            const Range range = pending.back();
            pending.pop_back();
            if (range.begin == range.end)
                continue;
            const int a = range.depth % kDimensions;
            const auto first = work.begin() + static_cast<std::ptrdiff_t>(range.begin);
            const auto last = work.begin() + static_cast<std::ptrdiff_t>(range.end);
            std::sort(first, last, [a](const Point& p, const Point& q) { return p.axis(a) < q.axis(a); });
            // Everything left of the split is strictly smaller: equal coordinates go right.
            size_t m = (range.end - range.begin) / 2;
            while (m > 0 && work[range.begin + m - 1].axis(a) == work[range.begin + m].axis(a))
                --m;
            const int32_t index = takeNode(work[range.begin + m], range.parent, a);
            link(range.parent, range.left, index);
            // The left range is taken first, so nodes lie in the order a query visits them.
            pending.push_back({range.begin + m + 1, range.end, index, false, range.depth + 1});
            pending.push_back({range.begin, range.begin + m, index, true, range.depth + 1});
        }
        m_built = true;
    }

    // Appends the payload of every point strictly closer than `radius` to `centre`, the left
    // subtree of a node before its right one. The walk follows one child without the stack and
    // keeps the other there only when both are in reach.
    void query(const double centre[3], double radius, std::vector<Payload*>& out)
    {
        build();
        if (m_root < 0)
            return;
        m_pending.clear();
        const double cx = centre[0], cy = centre[1], cz = centre[2];
        int32_t index = m_root;
        for (;;) {
            const Node& node = m_nodes[static_cast<size_t>(index)];
            const double dx = node.point.x - cx, dy = node.point.y - cy, dz = node.point.z - cz;
            const int a = node.axis;
            const double delta = a == 0 ? dx : a == 1 ? dy : dz;
            int32_t next;
            if (delta > radius) {
                next = node.left;
            } else if (delta < -radius) {
                next = node.right;
            } else {
                if (std::sqrt(dx * dx + dy * dy + dz * dz) < radius)
                    out.push_back(node.point.payload);
                next = node.left;
                if (next < 0)
                    next = node.right;
                else if (node.right >= 0)
                    m_pending.push_back(node.right);
            }
            if (next < 0) {
                if (m_pending.empty())
                    return;
                next = m_pending.back();
                m_pending.pop_back();
            }
            index = next;
        }
    }

    void clear()
    {
        m_points.clear();
        m_listIndex.clear();
        m_nodes.clear();
        m_nextFree = 0;
        m_root = -1;
        m_built = false;
        resetBounds();
    }

    bool isBuilt() const { return m_built; }
    // Minimum x, y, z, then maximum x, y, z of every position added since the last clear.
    const double* bounds() const { return m_bounds; }
    size_t nodeCapacity() const { return m_nodes.size(); }
    size_t nodesUsed() const { return m_nextFree; }
    const std::vector<Point>& points() const { return m_points; }

private:
    struct Node {
        Point point;
        int32_t left = -1;
        int32_t right = -1;
        int32_t parent = -1;
        // The axis of the node's depth (depth mod 3), kept so walks need no division.
        int32_t axis = 0;
    };

    void resetBounds()
    {
        for (int a = 0; a < kDimensions; ++a) {
            m_bounds[a] = FLT_MAX;
            m_bounds[3 + a] = -FLT_MAX;
        }
    }

    void appendPoint(const Point& point)
    {
        m_listIndex[point.payload] = m_points.size();
        m_points.push_back(point);
    }

    void dropDeadPoints()
    {
        m_points.erase(std::remove_if(m_points.begin(), m_points.end(), [](const Point& p) { return !p.live; }),
                       m_points.end());
        m_listIndex.clear();
        for (size_t i = 0; i < m_points.size(); ++i)
            m_listIndex[m_points[i].payload] = i;
    }

    int32_t takeNode(const Point& point, int32_t parent, int32_t axis)
    {
        const int32_t index = static_cast<int32_t>(m_nextFree++);
        Node& node = m_nodes[static_cast<size_t>(index)];
        node = Node();
        node.point = point;
        node.parent = parent;
        node.axis = axis;
        return index;
    }

    void link(int32_t parent, bool left, int32_t child)
    {
        if (parent < 0)
            m_root = child;
        else if (left)
            m_nodes[static_cast<size_t>(parent)].left = child;
        else
            m_nodes[static_cast<size_t>(parent)].right = child;
    }

    void insert(const Point& point)
    {
        if (m_root < 0) {
            m_root = takeNode(point, -1, 0);
            return;
        }
        int32_t current = m_root;
        for (;;) {
            Node& node = m_nodes[static_cast<size_t>(current)];
            if (node.point.payload == point.payload)
                return;
            const int a = node.axis;
            const bool left = node.point.axis(a) > point.axis(a);
            const int32_t next = left ? node.left : node.right;
            if (next < 0) {
                const int32_t index = takeNode(point, current, (node.axis + 1) % kDimensions);
                link(current, left, index);
                return;
            }
            current = next;
        }
    }

    int32_t findNode(const double position[3], Payload* payload) const
    {
        std::vector<int32_t> pending{m_root};
        while (!pending.empty()) {
            const int32_t index = pending.back();
            pending.pop_back();
            const Node& node = m_nodes[static_cast<size_t>(index)];
            const int a = node.axis;
            const double coordinate = node.point.axis(a);
            if (coordinate > position[a]) {
                if (node.left >= 0)
                    pending.push_back(node.left);
            } else if (coordinate < position[a]) {
                if (node.right >= 0)
                    pending.push_back(node.right);
            } else if (node.point.payload == payload) {
                return index;
            } else {
                if (node.right >= 0)
                    pending.push_back(node.right);
                if (node.left >= 0)
                    pending.push_back(node.left);
            }
        }
        return -1;
    }

    // The node of smallest coordinate on `a` below (and including) `top`; on ties the node before
    // its subtrees, the left subtree before the right.
    int32_t findMinimum(int32_t top, int a) const
    {
        int32_t best = -1;
        std::vector<int32_t> pending{top};
        while (!pending.empty()) {
            const int32_t index = pending.back();
            pending.pop_back();
            const Node& node = m_nodes[static_cast<size_t>(index)];
            if (best < 0 || node.point.axis(a) < m_nodes[static_cast<size_t>(best)].point.axis(a))
                best = index;
            if (node.axis != a && node.right >= 0)
                pending.push_back(node.right);
            if (node.left >= 0)
                pending.push_back(node.left);
        }
        return best;
    }

    void deleteNode(int32_t index)
    {
        for (;;) {
            Node& node = m_nodes[static_cast<size_t>(index)];
            const int a = node.axis;
            if (node.right >= 0) {
                const int32_t minimum = findMinimum(node.right, a);
                node.point = m_nodes[static_cast<size_t>(minimum)].point;
                index = minimum;
            } else if (node.left >= 0) {
                const int32_t minimum = findMinimum(node.left, a);
                node.point = m_nodes[static_cast<size_t>(minimum)].point;
                node.right = node.left;
                node.left = -1;
                index = minimum;
            } else {
                const int32_t parent = node.parent;
                if (parent < 0) {
                    m_root = -1;
                } else {
                    Node& above = m_nodes[static_cast<size_t>(parent)];
                    if (above.left == index)
                        above.left = -1;
                    else
                        above.right = -1;
                }
                return;
            }
        }
    }

    std::vector<Point> m_points;
    // Where each payload's latest point stands in the list.
    std::unordered_map<Payload*, size_t> m_listIndex;
    int32_t m_root = -1;
    bool m_built = false;
    double m_bounds[6];
    std::vector<Node> m_nodes;
    size_t m_nextFree = 0;
    // The query's subtrees still to walk, kept between queries.
    std::vector<int32_t> m_pending;
};

} // namespace MapObject
