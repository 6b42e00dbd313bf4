// The GLU side of the polygon tessellator.
#include "Foundation/Tessellator.h"

#include <GL/glu.h>

namespace Foundation {
namespace TessellatorCore {

// Drives a GLU tessellator through an opaque handle. The calls must follow GLU's nesting: create,
// beginPolygon, then for each contour beginContour, its vertices and endContour, then endPolygon,
// and destroy at the end. Results come back only through the callbacks given to beginPolygon. A
// null handle, which GLU returns when memory runs out, turns the other calls into no-ops, so no
// callback runs.
void* create()
{
    return gluNewTess();
}

void destroy(void* tessellator)
{
    if (tessellator)
        gluDeleteTess(static_cast<GLUtesselator*>(tessellator));
}

void beginPolygon(void* tessellator, const Callbacks& callbacks, int windingMode, bool boundaryOnly,
                  double tolerance, const double normal[3], void* owner)
{
    GLUtesselator* tess = static_cast<GLUtesselator*>(tessellator);
    if (!tess)
        return;
    // The _DATA forms pass the owner given to gluTessBeginPolygon to each callback as an extra
    // last argument.
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(callbacks.error));
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(callbacks.begin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(callbacks.vertex));
    // With a non-null edge flag callback GLU emits separate triangles only, no fans or strips.
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(callbacks.edgeFlag));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(callbacks.combine));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(callbacks.end));
    static const GLdouble kRules[5] = {GLU_TESS_WINDING_ODD, GLU_TESS_WINDING_NONZERO, GLU_TESS_WINDING_POSITIVE,
                                       GLU_TESS_WINDING_NEGATIVE, GLU_TESS_WINDING_ABS_GEQ_TWO};
    // Any other mode leaves the rule as it was, since properties stay on the tessellator from one
    // polygon to the next.
    if (windingMode >= 0 && windingMode < 5)
        gluTessProperty(tess, GLU_TESS_WINDING_RULE, kRules[windingMode]);
    gluTessProperty(tess, GLU_TESS_BOUNDARY_ONLY, boundaryOnly ? 1.0 : 0.0);
    gluTessProperty(tess, GLU_TESS_TOLERANCE, tolerance);
    // A normal of (0, 0, 0) makes GLU work out the plane from the vertices.
    gluTessNormal(tess, normal[0], normal[1], normal[2]);
    gluTessBeginPolygon(tess, owner);
}

void beginContour(void* tessellator)
{
    if (tessellator)
        gluTessBeginContour(static_cast<GLUtesselator*>(tessellator));
}

// The data pointer is what the vertex callback later receives, so what it points to must stay
// valid until endPolygon returns.
void vertex(void* tessellator, const double coordinates[3], void* data)
{
    if (!tessellator)
        return;
    // GLU copies the coordinates; it only keeps `data`.
    GLdouble copy[3] = {coordinates[0], coordinates[1], coordinates[2]};
    gluTessVertex(static_cast<GLUtesselator*>(tessellator), copy, data);
}

void endContour(void* tessellator)
{
    if (tessellator)
        gluTessEndContour(static_cast<GLUtesselator*>(tessellator));
}

void endPolygon(void* tessellator)
{
    if (tessellator)
        gluTessEndPolygon(static_cast<GLUtesselator*>(tessellator));
}

} // namespace TessellatorCore
} // namespace Foundation
