// Collects triangles over de-duplicated vertices with 16-bit indices, the form filled
// polygons are drawn in.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <map>
#include <vector>

namespace Foundation {

// A position vertex and a position + normal vertex; their coordinates in key order.
struct PositionVertex {
    double x, y, z;
    static constexpr int size = 3;
    double at(int i) const { return (&x)[i]; }
};

struct PositionNormalVertex {
    double x, y, z, nx, ny, nz;
    static constexpr int size = 6;
    double at(int i) const { return (&x)[i]; }
};

template <class Vertex>
class MeshBuilder {
public:
    // Two coordinates closer than this are the same.
    static constexpr double tolerance = 2.220446049250313e-16;
    // Above this many distinct vertices a 16-bit index no longer names each one.
    static constexpr size_t maxVertices = 65535;

    // Appends the vertex's index, adding the vertex when it is new. False (and nothing
    // appended) when a new vertex would not fit in 16-bit indices.
    bool add(const Vertex& v)
    {
        auto it = m_indexOf.find(v);
        uint16_t index;
        if (it != m_indexOf.end()) {
            index = it->second;
        } else {
            if (m_vertices.size() >= maxVertices)
                return false;
            index = static_cast<uint16_t>(m_vertices.size());
            m_indexOf.emplace(v, index);
            m_vertices.push_back(v);
        }
        m_indices.push_back(index);
        if (index > m_maxIndex)
            m_maxIndex = index;
        return true;
    }

    // Whether adding these vertices would need more distinct vertices than fit.
    bool fits(const Vertex* vs, int count) const
    {
        size_t fresh = 0;
        for (int i = 0; i < count; ++i) {
            bool repeated = m_indexOf.count(vs[i]) != 0;
            for (int k = 0; k < i && !repeated; ++k)
                repeated = !Less()(vs[k], vs[i]) && !Less()(vs[i], vs[k]);
            if (!repeated)
                ++fresh;
        }
        return m_vertices.size() + fresh <= maxVertices;
    }

    const std::vector<Vertex>& vertices() const { return m_vertices; }
    const std::vector<uint16_t>& indices() const { return m_indices; }
    uint16_t maxIndex() const { return m_maxIndex; }

private:
    // Lexicographic with a per-coordinate absolute tolerance.
    struct Less {
        bool operator()(const Vertex& a, const Vertex& b) const
        {
            for (int i = 0; i < Vertex::size; ++i) {
                const double d = a.at(i) - b.at(i);
                if (std::fabs(d) > tolerance)
                    return d < 0;
            }
            return false;
        }
    };

    std::map<Vertex, uint16_t, Less> m_indexOf;
    std::vector<Vertex> m_vertices;
    std::vector<uint16_t> m_indices;
    uint16_t m_maxIndex = 0;
};

} // namespace Foundation
