// What the element builders share: the mesh an element is built into before it is handed to the
// sinks whole, the payload reader of a record, the loops of a face, and the builders of the
// swept and curved kinds the dispatcher calls.
#pragma once
#include "Parametrics/ElementDecoder.h"
#include "Parametrics/PayloadReader.h"

#include <cstdint>
#include <vector>

namespace Parametrics {

struct ElementMesh {
    std::vector<Vec3> positions;
    // Empty: the element gives no normals (the leaf derives them).
    std::vector<Vec3> normals;
    std::vector<uint32_t> triangles;

    void add(const Vec3& position, const Vec3& normal)
    {
        positions.push_back(position);
        normals.push_back(normal);
    }
    // One index at a time: an inserted list of three is written to the stack and read back
    // wider, which stalls the store forwarding on every triangle.
    void triangle(uint32_t a, uint32_t b, uint32_t c)
    {
        triangles.push_back(a);
        triangles.push_back(b);
        triangles.push_back(c);
    }
    // Vertices added so far: the number the next one gets.
    uint32_t size() const { return static_cast<uint32_t>(positions.size()); }
    // One vertex per corner of a tessellator's triangle list, all with `normal`, `lift` added to
    // each position; `reversed` takes the corners last first (the opposite winding).
    void addCorners(const Orvex::complexTess& sink, const Vec3& normal, const Vec3& lift = Vec3{}, bool reversed = false);
};

// The calling thread's mesh, emptied; its storage is kept from one element to the next. One
// element at a time: a builder takes it once and hands it to emitMesh.
ElementMesh& scratchMesh();

// Streams a whole mesh, vertex then normal, then triangles numbered from the vertex count; a mesh
// past 16-bit indices, with a non-finite value or an index outside it emits nothing.
void emitMesh(ElementDecoder& decoder, const ElementMesh& mesh);

PayloadReader openPayload(const ElementDecoder& decoder, const ElementRecord& record);

// The segment lists of a face's loops: the kind-13 children up to the first other kind; loops
// without segments are dropped. False when a link leaves the face or does not move forward.
bool collectLoops(const ElementDecoder& decoder, const ElementRecord& face, std::vector<std::vector<SegmentRef>>& loops);

// collectLoops and buildOutlines.
bool faceOutlines(const ElementDecoder& decoder, const ElementRecord& face, std::vector<ParametricOutline>& outlines);

void buildRevolvedProfile(ElementDecoder& decoder, const ElementRecord& record);
void buildExtrudedProfile(ElementDecoder& decoder, const ElementRecord& record);
void buildLoft(ElementDecoder& decoder, const ElementRecord& record);
void buildTriangleMesh(ElementDecoder& decoder, const ElementRecord& record);
void buildCylindricalFace(ElementDecoder& decoder, const ElementRecord& record);
void buildTorusFace(ElementDecoder& decoder, const ElementRecord& record);

} // namespace Parametrics
