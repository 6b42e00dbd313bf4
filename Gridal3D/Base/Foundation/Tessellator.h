// Polygons with holes to a plain triangle list (or, in boundary mode, outline loops) over the
// GLU tessellator. GLU's fans and strips become independent triangles as they arrive; the
// vertices GLU makes at intersections live in a block queue, so their addresses stay valid
// while GLU works. `T` needs `x`, `y`, `z` (double), a `flags` byte and a static
// `combine(coordinates, sources, weights, out)`.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

namespace Foundation {

// The GLU calls, kept out of this header so its users need no GL headers.
namespace TessellatorCore {
void* create();
void destroy(void* tessellator);
struct Callbacks {
    void (*error)(unsigned int, void*);
    void (*begin)(unsigned int, void*);
    void (*vertex)(void*, void*);
    void (*edgeFlag)(unsigned char, void*);
    void (*combine)(double*, void**, float*, void**, void*);
    // Optional: the end of each primitive (or boundary loop).
    void (*end)(void*) = nullptr;
};
// Registers the callbacks, sets the winding rule (0 odd, 1 nonzero, 2 positive, 3 negative,
// 4 abs >= 2, others unchanged), the boundary switch, tolerance and normal, and begins a
// polygon whose data is `owner`.
void beginPolygon(void* tessellator, const Callbacks& callbacks, int windingMode, bool boundaryOnly,
                  double tolerance, const double normal[3], void* owner);
void beginContour(void* tessellator);
void vertex(void* tessellator, const double coordinates[3], void* data);
void endContour(void* tessellator);
void endPolygon(void* tessellator);
// GL primitive codes GLU begins.
constexpr unsigned int kLineLoop = 0x0002;
constexpr unsigned int kTriangles = 0x0004;
constexpr unsigned int kTriangleStrip = 0x0005;
constexpr unsigned int kTriangleFan = 0x0006;
} // namespace TessellatorCore

template <class T>
class Tessellator {
public:
    Tessellator() : m_tessellator(TessellatorCore::create()) {}
    ~Tessellator() { TessellatorCore::destroy(m_tessellator); }
    Tessellator(const Tessellator&) = delete;
    Tessellator& operator=(const Tessellator&) = delete;

    // Starts a polygon. The output lists are not emptied: they accumulate until the owner
    // empties them.
    void beginPolygon(const double normal[3])
    {
        ++polygonCount;
        m_combined.clear();
        error = 0;
        const TessellatorCore::Callbacks callbacks{&ErrorCallback, &BeginCallback, &VertexCallback,
                                                   &EdgeFlagCallback, &CombineCallback};
        TessellatorCore::beginPolygon(m_tessellator, callbacks, windingMode, boundaryOnly != 0, tolerance, normal,
                                      this);
    }
    void beginContour() { TessellatorCore::beginContour(m_tessellator); }
    // GLU keeps the address until the polygon ends: `vertex` must outlive it.
    void addVertex(T& vertex)
    {
        const double coordinates[3] = {vertex.x, vertex.y, vertex.z};
        TessellatorCore::vertex(m_tessellator, coordinates, &vertex);
    }
    void endContour() { TessellatorCore::endContour(m_tessellator); }
    // Runs the tessellation; check `error` afterwards.
    void endPolygon() { TessellatorCore::endPolygon(m_tessellator); }

    // The GLU tessellator object, for owners that drive GLU directly.
    void* tessellator() const { return m_tessellator; }

    std::vector<T> vertices;
    // Index in `vertices` of the first vertex of each triangle or loop.
    std::vector<uint32_t> primitiveStarts;
    uint8_t error = 0;
    int windingMode = 2;
    uint8_t boundaryOnly = 0;
    double tolerance = 0.0;
    int polygonCount = 0;

private:
    static void ErrorCallback(unsigned int, void* owner) { static_cast<Tessellator*>(owner)->error = 1; }

    static void BeginCallback(unsigned int type, void* owner)
    {
        Tessellator& self = *static_cast<Tessellator*>(owner);
        self.m_type = type;
        self.m_cached = 0;
        self.m_parity = false;
        self.m_edge = false;
        if (type == TessellatorCore::kLineLoop)
            self.primitiveStarts.push_back(static_cast<uint32_t>(self.vertices.size()));
    }

    static void EdgeFlagCallback(unsigned char flag, void* owner)
    {
        static_cast<Tessellator*>(owner)->m_edgeFlag = flag != 0;
    }

    static void VertexCallback(void* data, void* owner)
    {
        Tessellator& self = *static_cast<Tessellator*>(owner);
        T v = *static_cast<const T*>(data);
        self.m_edge = self.m_edgeFlag;
        // Bit 1 carries the edge flag with the vertex.
        v.flags = static_cast<uint8_t>(self.m_edge ? (v.flags | 2u) : (v.flags & ~2u));
        if (self.m_type == TessellatorCore::kLineLoop) {
            self.vertices.push_back(v);
            return;
        }
        if (self.m_cached < 2) {
            self.m_cache[self.m_cached++] = v;
            return;
        }
        switch (self.m_type) {
        case TessellatorCore::kTriangleFan:
            self.emit(self.m_cache[0], self.m_cache[1], v);
            self.m_cache[1] = v;
            break;
        case TessellatorCore::kTriangleStrip:
            // Alternate the order so every triangle keeps the strip's orientation.
            if (!self.m_parity)
                self.emit(self.m_cache[0], self.m_cache[1], v);
            else
                self.emit(self.m_cache[0], v, self.m_cache[1]);
            self.m_cache[0] = self.m_cache[1];
            self.m_cache[1] = v;
            self.m_parity = !self.m_parity;
            break;
        case TessellatorCore::kTriangles:
            self.emit(self.m_cache[0], self.m_cache[1], v);
            self.m_cached = 0;
            break;
        default:
            break;
        }
    }

    static void CombineCallback(double* coordinates, void** sources, float* weights, void** out, void* owner)
    {
        Tessellator& self = *static_cast<Tessellator*>(owner);
        const T* const typed[4] = {static_cast<const T*>(sources[0]), static_cast<const T*>(sources[1]),
                                   static_cast<const T*>(sources[2]), static_cast<const T*>(sources[3])};
        self.m_combined.emplace_back();
        T::combine(coordinates, typed, weights, self.m_combined.back());
        *out = &self.m_combined.back();
    }

    void emit(const T& a, const T& b, const T& c)
    {
        primitiveStarts.push_back(static_cast<uint32_t>(vertices.size()));
        vertices.push_back(a);
        vertices.push_back(b);
        vertices.push_back(c);
    }

    void* m_tessellator;
    unsigned int m_type = 0;
    int m_cached = 0;
    bool m_parity = false;
    bool m_edge = false;
    bool m_edgeFlag = false;
    T m_cache[2];
    std::deque<T> m_combined;
};

} // namespace Foundation
