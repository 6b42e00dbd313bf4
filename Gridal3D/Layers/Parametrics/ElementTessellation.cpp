// The tessellation sinks of parametric faces over the GLU tessellator: a vertex pool in blocks
// of 64 that never move, a sink collecting triangles, and a sink forwarding boundary contours
// into another tessellator's open polygon. A GLU error marks the sink failed; its element is
// then dropped.
#include "Foundation/Tessellator.h"
#include "Parametrics/ElementDecoder.h"
#include "Parametrics/ElementMath.h"

#include <vector>

namespace Orvex {

namespace Core = Foundation::TessellatorCore;

namespace {

// GLU tessellators kept by the thread from one face to the next: making and freeing one costs
// about a tenth of a small face's tessellation. Every polygon registers all callbacks and sets
// every property again, so a kept one carries nothing over.
struct KeptTessellators {
    static constexpr size_t kMost = 8;
    std::vector<void*> kept;

    ~KeptTessellators()
    {
        for (void* tessellator : kept)
            Core::destroy(tessellator);
    }
    void* take()
    {
        if (kept.empty())
            return Core::create();
        void* tessellator = kept.back();
        kept.pop_back();
        return tessellator;
    }
    void give(void* tessellator)
    {
        if (tessellator && kept.size() < kMost)
            kept.push_back(tessellator);
        else
            Core::destroy(tessellator);
    }
};

KeptTessellators& keptTessellators()
{
    thread_local KeptTessellators kept;
    return kept;
}

} // namespace

tessBase::tessBase() : m_tess(keptTessellators().take()) {}

tessBase::~tessBase()
{
    // One left inside a polygon would report that to its next owner: it is freed instead.
    if (m_open)
        Core::destroy(m_tess);
    else
        keptTessellators().give(m_tess);
}

tessBase::IndxVertex* tessBase::poolVertex()
{
    if (m_blockUsed == kBlock) {
        m_blocks.emplace_back(new IndxVertex[kBlock]);
        m_blockUsed = 0;
    }
    IndxVertex* vertex = &m_blocks.back()[m_blockUsed++];
    vertex->index = m_nextIndex++;
    return vertex;
}

using Parametrics::finite;

// GLU is handed finite numbers only (others crash it): a vertex or a normal that is not marks
// the sink failed, so its element is dropped, and never reaches GLU.
void tessBase::addVertex(const Parametrics::Vec3& position)
{
    IndxVertex* vertex = poolVertex();
    vertex->position = position;
    if (!finite(position)) {
        m_error = true;
        return;
    }
    if (!m_open)
        return;
    const double coordinates[3] = {position.x, position.y, position.z};
    Core::vertex(m_tess, coordinates, vertex);
}

void tessBase::beginPolygon(const Parametrics::Vec3& normal, bool boundaryOnly, int windingRule)
{
    if (!finite(normal)) {
        m_error = true;
        return;
    }
    Core::Callbacks callbacks{&Error, &Begin, &Vertex, nullptr, &Combine};
    callbacks.end = &End;
    const double n[3] = {normal.x, normal.y, normal.z};
    Core::beginPolygon(m_tess, callbacks, windingRule, boundaryOnly, 0.0, n, this);
    m_open = true;
}

void tessBase::beginContour()
{
    if (m_open)
        Core::beginContour(m_tess);
}

void tessBase::endContour()
{
    if (m_open)
        Core::endContour(m_tess);
}

void tessBase::endPolygon()
{
    if (!m_open)
        return;
    Core::endPolygon(m_tess);
    m_open = false;
}

void tessBase::Error(unsigned int, void* self)
{
    static_cast<tessBase*>(self)->m_error = true;
}

void tessBase::Begin(unsigned int type, void* self)
{
    static_cast<tessBase*>(self)->onBegin(type);
}

void tessBase::Vertex(void* vertex, void* self)
{
    static_cast<tessBase*>(self)->onVertex(static_cast<IndxVertex*>(vertex));
}

// A combined vertex carries only its position (converted to float) and a new index.
void tessBase::Combine(double* coords, void**, float*, void** out, void* self)
{
    IndxVertex* vertex = static_cast<tessBase*>(self)->poolVertex();
    vertex->position = Parametrics::Vec3{static_cast<float>(coords[0]), static_cast<float>(coords[1]),
                                         static_cast<float>(coords[2])};
    *out = vertex;
}

void tessBase::End(void* self)
{
    static_cast<tessBase*>(self)->onEnd();
}

void complexTess::onBegin(unsigned int type)
{
    primitiveType = type;
    primitive.clear();
}

void complexTess::onVertex(IndxVertex* vertex)
{
    primitive.push_back(vertex);
}

void complexTess::onEnd()
{
    const size_t n = primitive.size();
    switch (primitiveType) {
    case Core::kTriangleFan:
        for (size_t i = 1; n >= 3 && i + 1 < n; ++i)
            triangles.insert(triangles.end(), {primitive[0], primitive[i], primitive[i + 1]});
        break;
    case Core::kTriangleStrip:
        for (size_t i = 0; n >= 3 && i + 2 < n; ++i) {
            if (i % 2 == 0)
                triangles.insert(triangles.end(), {primitive[i], primitive[i + 1], primitive[i + 2]});
            else
                triangles.insert(triangles.end(), {primitive[i], primitive[i + 2], primitive[i + 1]});
        }
        break;
    case Core::kTriangles:
        triangles.insert(triangles.end(), primitive.begin(), primitive.end());
        break;
    default:
        break;
    }
}

void holesTess::onBegin(unsigned int)
{
    m_target.beginContour();
}

void holesTess::onVertex(IndxVertex* vertex)
{
    m_target.addVertex(vertex->position);
}

void holesTess::onEnd()
{
    m_target.endContour();
}

} // namespace Orvex

namespace Parametrics {

void tessellateContour(const Vec3* points, int32_t count, const Vec3& normal, Orvex::complexTess& sink)
{
    sink.beginPolygon(normal, false);
    sink.beginContour();
    for (int32_t i = 0; i < count; ++i)
        sink.addVertex(points[i]);
    sink.endContour();
    sink.endPolygon();
}

} // namespace Parametrics
