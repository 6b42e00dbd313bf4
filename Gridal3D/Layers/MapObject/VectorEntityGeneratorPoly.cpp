// Filled polygons of vector entities.
#include "MapObject/VectorEntityGeneratorPoly.h"

#include "Compositing/Composite.h"
#include "Foundation/Log.h"
#include "Foundation/Triangulation.h"
#include "Map3D/RasterizeTriangleMask.h"
#include "MapObject/MeshPoly.h"
#include "MapObject/VectorEntity.h"

#include <algorithm>
#include <cfloat>

namespace MapObject {

// Fills a polygon by triangulating its ring and holes once and reusing the result for entities
// that are not dynamic. The generate method calls triangulate when no usable indices exist; that
// call replaces the geographic vertices, world points, search tree, local points and indices
// together, because they all share one numbering. The mesh then pairs local positions with texture
// coordinates taken from the geographic ones. The same vertices and indices finally yield the
// footprint mask, if the entity has none yet.
VectorEntityGeneratorPoly::VectorEntityGeneratorPoly(int)
{
    makeWhiteTexture();
}

bool VectorEntityGeneratorPoly::triangulate(VectorEntity& entity, const Foundation::Vector3d& up,
                                            const Compositing::Composite* composite)
{
    // A copy, so that the sampled heights reach the triangulation without changing the entity's
    // own points.
    std::vector<Foundation::Vector3d> ring = entity.points;
    if (entity.config.sampleHeight) {
        // The two lists may differ in length; points without a sampled height keep their own z.
        const size_t n = std::min(ring.size(), entity.sampledHeights.size());
        for (size_t i = 0; i < n; ++i)
            ring[i].z = entity.sampledHeights[i];
    }
    Foundation::TriangulationContext context;
    const double outputNormal[3] = {up.x, up.y, up.z};
    const double planeNormal[3] = {0.0, 0.0, 1.0};
    // Fails too when the result would need more vertices than 16-bit indices can name.
    if (!Foundation::triangulatePolygon(context, ring, entity.holes, outputNormal, planeNormal)) {
        if (context.refusal)
            Foundation::logWarning("Polygon %lld not triangulated: %s", static_cast<long long>(entity.config.id),
                                   context.refusal);
        return false;
    }

    // Reached only after success, so a refused polygon leaves the old lists in place. Everything
    // below is rebuilt from the triangulator's vertices, which its indices refer to.
    entity.vertices.clear();
    entity.worldPoints.clear();
    entity.vertexTree.reset();
    const std::vector<Foundation::PositionVertex>& result = context.plainMesh.vertices();
    for (size_t i = 0; i < result.size(); ++i) {
        const Foundation::Vector3d v{result[i].x, result[i].y, result[i].z};
        entity.vertices.push_back(v);
        const double in[3] = {v.x, v.y, v.z};
        // Without a composite the geographic values themselves serve as world points.
        double out[3] = {v.x, v.y, v.z};
        if (composite)
            composite->convertFromLatLon(in, out);
        entity.worldPoints.push_back({out[0], out[1], out[2]});
        // The tree stores the vertex number, so a search by degrees leads straight to the matching
        // entry in worldPoints.
        entity.vertexTree.add(v, static_cast<int>(i));
    }
    entity.vertexTree.rebuild();
    // Has to follow the loop, since the local points must match the new world points before the
    // mesh is filled.
    entity.updateLocalPoints();
    entity.indices = context.plainMesh.indices();
    return true;
}

bool VectorEntityGeneratorPoly::generate(int ownerId, const Platform::Camera&, VectorEntity& entity,
                                         const Foundation::Vector3d& up, const Compositing::Composite* composite,
                                         double)
{
    if (entity.localPoints.size() < 3)
        return false;
    Foundation::SharedPtr<MeshPoly> mesh(new MeshPoly());
    mesh->ownerId = ownerId;
    // From here on a false return leaves the entity with this new mesh, to which no part was
    // added, in place of the former one.
    entity.mesh = mesh;
    mesh->setOrigin(entity.origin);

    // A dynamic entity is triangulated again on every call; others keep their indices while they
    // have any.
    const bool keep = !entity.indices.empty() && !entity.config.dynamic;
    if (!keep) {
        entity.indices.clear();
        // A failure is final for these points: tried again only once they change.
        if (!entity.triangulationFailed && !triangulate(entity, up, composite)) {
            Foundation::logLine(Foundation::LogLevel::Warning, "Failed to triangulate poly.");
            entity.triangulationFailed = true;
        }
    }

    // The box covers the outer ring only, not the triangulated vertices, and is in degrees like
    // the ring itself.
    double minX = DBL_MAX, minY = DBL_MAX, maxX = -DBL_MAX, maxY = -DBL_MAX;
    for (const Foundation::Vector3d& p : entity.points) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    // Covers a triangulation that failed just now as well as one skipped because it had failed
    // before; in both cases the indices were cleared above.
    if (entity.indices.empty())
        return false;

    // Indices that did not come from triangulate refer to the points themselves, and then the
    // vertex list is empty.
    const std::vector<Foundation::Vector3d>& geographic = entity.vertices.empty() ? entity.points : entity.vertices;
    // Taken after a possible triangulation, which changes both lists. The smaller size counts, as
    // each mesh vertex needs an entry in both.
    const size_t count = std::min(entity.localPoints.size(), geographic.size());
    // Indices past the vertices would make the device read outside the buffer.
    for (uint16_t index : entity.indices) {
        // One bad index rejects the whole polygon: with 4 vertices only 0 to 3 pass.
        if (index >= count)
            return false;
    }

    mesh->id = entity.config.id;
    // A ring without extent on an axis gets 0 there instead of a division by zero.
    const double spanX = maxX - minX, spanY = maxY - minY;
    std::vector<TexturedVertex> vertices;
    vertices.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const Foundation::Vector3d& g = geographic[i];
        const Foundation::Vector3d& l = entity.localPoints[i];
        // Position within the ring's box: with longitudes from 10 to 14, a vertex at 11 gets u =
        // 0.25.
        const double u = spanX > 0.0 ? (g.x - minX) / spanX : 0.0;
        const double v = spanY > 0.0 ? (g.y - minY) / spanY : 0.0;
        vertices.push_back(TexturedVertex{static_cast<float>(u), static_cast<float>(v), static_cast<float>(l.x),
                                          static_cast<float>(l.y), static_cast<float>(l.z)});
    }
    const bool depthTest = entity.config.depthTest;
    mesh->addPart(makePart(entity, entity.config.innerColor, depthTest, vertices.size(), entity.indices.size()),
                  vertices, entity.indices);
    mesh->setBounds(entity.bounds);

    // Made only while the entity has no mask; later calls keep the existing one, even after a new
    // triangulation.
    if (!entity.maskBitmap) {
        std::vector<float> footprint;
        footprint.reserve(geographic.size() * 3);
        for (const Foundation::Vector3d& g : geographic) {
            footprint.push_back(static_cast<float>(g.x));
            footprint.push_back(static_cast<float>(g.y));
            // The mask is flat, so the height is dropped, but the slot stays to match the stride
            // of 3 passed below.
            footprint.push_back(0.0f);
        }
        Foundation::SharedPtr<Foundation::Bitmap> mask(new Foundation::Bitmap());
        // The footprint lists all geographic vertices in their order, so the mesh's indices,
        // checked above, fit it unchanged.
        Map3D::rasterizeTriangleMask(*mask, footprint, 0, 3, entity.indices);
        entity.maskBitmap = mask;
    }
    return true;
}

} // namespace MapObject
