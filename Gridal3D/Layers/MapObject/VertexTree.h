// A k-d tree over a vector entity's geographic vertices, so that new terrain for one tile
// re-samples only the vertices inside that tile's box. Built once by median splits; later
// single additions go into a node pool with 10 % spare room, and a full pool rebuilds.
#pragma once
#include "Foundation/Vector.h"

#include <cstdint>
#include <vector>

namespace MapObject {

// An axis-aligned box in doubles; the empty box has min above max on every axis.
struct Box3d {
    static constexpr double kEmptyExtent = 3.4028234663852886e38; // the largest float, held in a double

    Foundation::Vector3d min{kEmptyExtent, kEmptyExtent, kEmptyExtent};
    Foundation::Vector3d max{-kEmptyExtent, -kEmptyExtent, -kEmptyExtent};

    bool isEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
    void grow(const Foundation::Vector3d& point);
};

class VertexTree {
public:
    struct Point {
        uint32_t index = 0; // the vertex's index in the entity's vertex list
        uint8_t flag = 1;
        Foundation::Vector3d position; // longitude, latitude, height
    };

    struct Node {
        Point point;
        // Pool slots of the children, -1 for none. Smaller coordinates on the node's split
        // axis go left; equal and larger ones right.
        int32_t left = -1;
        int32_t right = -1;
    };

    explicit VertexTree(int k = 3) : m_k(k) {}

    void add(const Foundation::Vector3d& position, int index);
    // Builds the tree from every point added, unless it already reflects them.
    void rebuild();
    // Every node whose point lies in the closed box (with k below 3 only x and y are tested).
    void query(const Box3d& area, std::vector<const Node*>& out) const;
    // Forgets every point and node.
    void reset();

    bool isBuilt() const { return m_built; }
    int k() const { return m_k; }
    const Box3d& box() const { return m_box; }
    const std::vector<Point>& points() const { return m_points; }
    const Node* root() const { return m_root < 0 ? nullptr : &m_nodes[static_cast<size_t>(m_root)]; }
    const Node* node(int32_t slot) const { return slot < 0 ? nullptr : &m_nodes[static_cast<size_t>(slot)]; }
    size_t poolSize() const { return m_nodes.size(); }
    size_t usedNodes() const { return m_nextNode; }

private:
    int32_t insert(int32_t node, const Point& record, int depth);
    int32_t buildNode(std::vector<Point>& records, int depth);
    void queryFrom(int32_t node, const Box3d& area, std::vector<const Node*>& out, int depth) const;
    bool contains(const Box3d& area, const Foundation::Vector3d& p) const;

    std::vector<Point> m_points;
    int32_t m_root = -1;
    int m_k = 3;
    bool m_built = false;
    Box3d m_box;
    // Sized once per rebuild and never grown by an insertion, so slots stay valid.
    std::vector<Node> m_nodes;
    size_t m_nextNode = 0;
};

} // namespace MapObject
