// Line strips of vector entities.
#include "MapObject/VectorEntityGeneratorLine.h"

#include "MapObject/MeshLine.h"
#include "MapObject/VectorEntity.h"

#include <algorithm>
#include <cmath>

namespace MapObject {

// Builds a line as a strip of quads, one per segment, whose soft edges come from the alpha profile
// made in the constructor. The generate method turns the configured sizes into half widths and
// runs buildStrip for the outline, if there is one, and then for the core. For each segment
// buildStrip appends a quad and its indices to two member buffers, and addPart hands them to the
// mesh whenever they are full and once at the end. Both strips share these buffers, so they are
// cleared before each strip and after each full part.
VectorEntityGeneratorLine::VectorEntityGeneratorLine(int)
{
    // White, with alpha across the line: transparent edge rows, one soft row, opaque inside.
    textureWidth = 16;
    textureHeight = 16;
    // Fills all four channels with 255; the loop then overwrites only the fourth byte of each
    // pixel. Row 1, column 2 has its alpha at (16 + 2) * 4 + 3 = 75 and gets 224.
    texturePixels.assign(16 * 16 * 4, 255);
    for (int row = 0; row < 16; ++row) {
        const uint8_t alpha = (row == 0 || row == 15) ? 0 : ((row == 1 || row == 14) ? 224 : 255);
        for (int column = 0; column < 16; ++column)
            texturePixels[static_cast<size_t>((row * 16 + column) * 4 + 3)] = alpha;
    }
}

bool VectorEntityGeneratorLine::generate(int ownerId, const Platform::Camera&, VectorEntity& entity,
                                         const Foundation::Vector3d& up, const Compositing::Composite*,
                                         double pixelSize)
{
    // One point has no direction to build a quad from. The entity keeps its former mesh, as
    // entity.mesh is not yet replaced.
    if (entity.localPoints.size() < 2)
        return false;
    Foundation::SharedPtr<MeshLine> mesh(new MeshLine());
    mesh->id = entity.config.id;
    // The bounds are taken as they stand, not computed here as for circles, so they must be up to
    // date before the call.
    mesh->setBounds(entity.bounds);
    mesh->ownerId = ownerId;
    entity.mesh = mesh;

    // With a fixed scale the sizes are world units, otherwise pixels. Inner 4 and outer 6 at a
    // pixel size of 2.5 give half widths of 5 and 7.5.
    const double factor = entity.config.fixedScale ? 1.0 : pixelSize;
    // The outline goes first so that the core is drawn over it.
    if (entity.config.outerSize > entity.config.innerSize)
        buildStrip(*mesh, entity, up, entity.config.outerSize * factor * 0.5, entity.config.outerColor);
    buildStrip(*mesh, entity, up, entity.config.innerSize * factor * 0.5, entity.config.innerColor);
    mesh->setOrigin(entity.origin);
    return true;
}

void VectorEntityGeneratorLine::buildStrip(MeshLine& mesh, const VectorEntity& entity, const Foundation::Vector3d& up,
                                           double halfWidth, const Foundation::Vector4f& colour)
{
    m_vertices.clear();
    m_indices.clear();
    const std::vector<Foundation::Vector3d>& p = entity.localPoints;
    const size_t n = p.size();
    const bool closed = entity.config.closed;
    // A closed line has one more segment, from the last point back to the first; only then does k
    // reach n below.
    const size_t segments = closed ? n : n - 1;
    const size_t reserved = std::min<size_t>(segments, kMaxPartVertices / 4 + 1);
    m_vertices.reserve(reserved * 4);
    m_indices.reserve(reserved * 6);

    int base = 0;
    for (size_t k = 1; k <= segments; ++k) {
        const Foundation::Vector3d& p0 = p[k - 1];
        const Foundation::Vector3d& p1 = (k == n) ? p[0] : p[k];
        int cap = 0;
        if (!closed)
            cap = (k == segments) ? 2 : (k == 1 ? 1 : 0);
        addSegmentQuad(p0, p1, up, halfWidth, cap);
        // The first segment has no quad before it, and a join would reach back to indices below
        // zero.
        addSegmentIndices(base, k != 1);
        base += 4;
        // First true at 12004, after 3001 quads. The highest index in the part is then 12003.
        if (base > 12000) {
            addPart(mesh, entity, colour);
            m_vertices.clear();
            m_indices.clear();
            // The next part starts with this segment again, without a join.
            addSegmentQuad(p0, p1, up, halfWidth, cap);
            // Repeating the segment puts its end edge into the new buffer, where the next
            // segment's join looks for it at a - 2 and a - 1. The base goes on at 4, after this
            // quad.
            addSegmentIndices(0, false);
            base = 4;
        }
    }
    if (!m_indices.empty())
        addPart(mesh, entity, colour);
}

void VectorEntityGeneratorLine::addSegmentQuad(const Foundation::Vector3d& p0, const Foundation::Vector3d& p1,
                                               const Foundation::Vector3d& up, double halfWidth, int cap)
{
    const double a[3] = {p0.x - p1.x, p0.y - p1.y, p0.z - p1.z};
    // Cross product of the reversed direction and up. From (0, 0, 0) to (10, 0, 0) with up (0, 0,
    // 1) it is (0, 10, 0), so the positive side lies left of the direction of travel.
    double side[3] = {a[1] * up.z - a[2] * up.y, a[2] * up.x - a[0] * up.z, a[0] * up.y - a[1] * up.x};
    const double length = std::sqrt(side[0] * side[0] + side[1] * side[1] + side[2] * side[2]);
    // Two equal points, or a segment along up, leave side at zero: the quad collapses to no area
    // instead of carrying NaN.
    if (length > 0.0) {
        for (double& c : side)
            c /= length;
    }
    for (double& c : side)
        c *= halfWidth;
    const int16_t uStart = cap == 1 ? 0 : 1;
    const int16_t uEnd = cap == 2 ? 2 : 1;
    auto vertex = [&](int16_t u, int16_t v, const Foundation::Vector3d& p, double sign) {
        m_vertices.push_back(LineVertex{u, v, static_cast<float>(p.x + sign * side[0]),
                                        static_cast<float>(p.y + sign * side[1]),
                                        static_cast<float>(p.z + sign * side[2])});
    };
    // The order matters to addSegmentIndices: the start edge comes first, then the end edge, each
    // with its positive side before its negative one.
    vertex(uStart, 0, p0, 1.0);
    vertex(uStart, 2, p0, -1.0);
    vertex(uEnd, 0, p1, 1.0);
    vertex(uEnd, 2, p1, -1.0);
}

void VectorEntityGeneratorLine::addSegmentIndices(int a, bool join)
{
    auto push = [this](int i) { m_indices.push_back(static_cast<uint16_t>(i)); };
    // Needs the previous quad in the same buffer. With a = 4 the join is 2, 3, 4 and 4, 3, 5.
    if (join) {
        // Fills the wedge between the previous quad's end edge and this quad's start edge.
        push(a - 2);
        push(a - 1);
        push(a);
        push(a);
        push(a - 1);
        push(a + 1);
    }
    push(a);
    push(a + 1);
    push(a + 2);
    push(a + 2);
    push(a + 1);
    push(a + 3);
}

void VectorEntityGeneratorLine::addPart(MeshLine& mesh, const VectorEntity& entity, const Foundation::Vector4f& colour)
{
    Render::MeshPart part = makePart(entity, colour, false, m_vertices.size(), m_indices.size());
    // Texture coordinates 0..2 become 0..1: v spans the whole profile, u runs along the line.
    part.textureMatrix[0] = 0.5f;
    part.textureMatrix[5] = 0.5f;
    part.textureMatrix[10] = 0.0f;
    mesh.addPart(part, m_vertices, m_indices);
}

} // namespace MapObject
