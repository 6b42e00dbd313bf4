// Discs and rings of circle entities.
#include "MapObject/VectorEntityGeneratorCircle.h"

#include "MapObject/MeshCircle.h"
#include "MapObject/VectorEntity.h"

#include <algorithm>
#include <cmath>

namespace MapObject {

namespace {

using Vec = Foundation::Vector3d;

// Turns every local point of an entity into a flat disc and, when the outer size exceeds the inner
// one, a ring around it. The generate method walks the points in batches small enough for 16-bit
// indices and calls addRing for both shapes; addRing turns one sideways offset about the up axis
// and appends a quad per step. Ring parts enter the mesh as soon as their batch is done, while
// disc parts wait in side lists until the loop ends, because list order decides what is drawn on
// top.
Vec cross(const Vec& a, const Vec& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double length(const Vec& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// A zero vector comes back unchanged, so no division by zero can put NaN into the positions.
Vec normalised(const Vec& v)
{
    const double l = length(v);
    return l > 0.0 ? Vec{v.x / l, v.y / l, v.z / l} : v;
}

// Right-handed rotation of v by theta about the unit axis k (Rodrigues' formula, the same
// rotation as the unit quaternion (k sin(theta/2), cos(theta/2))).
Vec rotate(const Vec& v, const Vec& k, double theta)
{
    const double c = std::cos(theta), s = std::sin(theta);
    const Vec kv = cross(k, v);
    // Part of v along the axis, which the rotation must keep. The offsets from addRing are
    // perpendicular to the axis, so for them it is about zero.
    const double kd = k.x * v.x + k.y * v.y + k.z * v.z;
    return {v.x * c + kv.x * s + k.x * kd * (1.0 - c), v.y * c + kv.y * s + k.y * kd * (1.0 - c),
            v.z * c + kv.z * s + k.z * kd * (1.0 - c)};
}

} // namespace

VectorEntityGeneratorCircle::VectorEntityGeneratorCircle(int)
{
    makeWhiteTexture();
}

void VectorEntityGeneratorCircle::addRing(const Vec& c, const Vec& up, std::vector<TexturedVertex>& vertices,
                                          std::vector<uint16_t>& indices, double r0, double r1)
{
    const Vec toUpY{up.x, up.y - 1.0, up.z};
    // The cross product with Y vanishes when up is Y itself, so Z takes over there. For up (0, 0,
    // 1) the reference is Y and side becomes (-1, 0, 0).
    const Vec reference = length(toUpY) <= 1.1920928955078125e-07 ? Vec{0.0, 0.0, 1.0} : Vec{0.0, 1.0, 0.0};
    const Vec side = normalised(cross(up, reference));
    const Vec axis = normalised(up);
    const Vec in0{side.x * r0, side.y * r0, side.z * r0};
    const Vec out0{side.x * r1, side.y * r1, side.z * r1};
    auto push = [&](float u, float v, const Vec& offset) {
        vertices.push_back(TexturedVertex{u, v, static_cast<float>(c.x + offset.x), static_cast<float>(c.y + offset.y),
                                          static_cast<float>(c.z + offset.z)});
    };
    const double step = 0.12566370614359174; // 2 pi / 50
    for (int i = 1; i <= kSegments; ++i) {
        // Angles come from the index instead of a running sum: one quad's end and the next quad's
        // start are the same product, so their vertices coincide without a crack.
        const double previous = (i - 1) * step;
        const double current = i * step;
        // Indices start after the vertices already present, which lets many circles share one
        // buffer. The caller must keep the total within 65536, or the 16-bit cast below wraps.
        const int b = static_cast<int>(vertices.size());
        push(0.0f, 0.0f, rotate(in0, axis, previous));
        push(0.0f, 1.0f, rotate(out0, axis, previous));
        push(1.0f, 1.0f, rotate(out0, axis, current));
        push(1.0f, 0.0f, rotate(in0, axis, current));
        // With r0 = 0 both inner corners, b and b + 3, lie on the centre: the first triangle is
        // then the slice of the disc and the second has no area.
        for (int index : {b, b + 1, b + 2, b + 2, b, b + 3})
            indices.push_back(static_cast<uint16_t>(index));
    }
}

bool VectorEntityGeneratorCircle::generate(int ownerId, const Platform::Camera&, VectorEntity& entity,
                                           const Foundation::Vector3d& up, const Compositing::Composite*, double)
{
    if (entity.localPoints.empty())
        return false;
    Foundation::SharedPtr<MeshCircle> mesh(new MeshCircle());
    mesh->ownerId = ownerId;
    mesh->id = entity.config.id;
    entity.mesh = mesh;

    const VectorEntity::Configuration& config = entity.config;
    // Every circle must lie inside: the box of the centres, widened by the larger radius.
    entity.computeBounds();
    mesh->setOrigin(entity.origin);

    // Sizes are used directly as radii, neither halved nor scaled by the pixel size: inner 5 and
    // outer 8 give a disc of radius 5 and a ring from 5 to 8.
    const bool withRing = config.innerSize < config.outerSize;
    const size_t count = entity.localPoints.size();
    std::vector<Render::MeshPart> discParts;
    std::vector<VectorMesh::PartArrays> discArrays;
    std::vector<TexturedVertex> discVertices, ringVertices;
    std::vector<uint16_t> discIndices, ringIndices;
    const size_t perPart = static_cast<size_t>(kCirclesPerPart);
    // At 200 vertices per circle a part takes 327 circles, with 65399 as its highest index. So 700
    // points are split into 327, 327 and 46.
    for (size_t first = 0; first < count; first += perPart) {
        const size_t last = std::min(count, first + perPart);
        discVertices.clear();
        discIndices.clear();
        ringVertices.clear();
        ringIndices.clear();
        const size_t circles = last - first;
        discVertices.reserve(circles * kVerticesPerCircle);
        discIndices.reserve(circles * 6 * kSegments);
        for (size_t i = first; i < last; ++i) {
            const Vec& p = entity.localPoints[i];
            if (withRing)
                addRing(p, up, ringVertices, ringIndices, config.innerSize, config.outerSize);
            addRing(p, up, discVertices, discIndices, 0.0, config.innerSize);
        }
        if (withRing) {
            mesh->addPart(makePart(entity, config.outerColor, false, ringVertices.size(), ringIndices.size()),
                          ringVertices, ringIndices);
        }
        discParts.push_back(makePart(entity, config.innerColor, false, discVertices.size(), discIndices.size()));
        // The arrays have to be made inside the loop, since the next batch clears both buffers.
        discArrays.push_back(VectorMesh::makeArrays(discVertices, discIndices));
    }
    // Every ring part comes before the discs, so discs are drawn over all rings.
    for (size_t i = 0; i < discParts.size(); ++i) {
        mesh->parts.push_back(discParts[i]);
        mesh->partArrays.push_back(std::move(discArrays[i]));
    }
    mesh->setBounds(entity.bounds);
    return true;
}

} // namespace MapObject
