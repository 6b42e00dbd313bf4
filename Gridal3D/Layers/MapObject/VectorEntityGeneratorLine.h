// Builds line meshes: one quad per segment with two join triangles at each bend, an optional
// wider outline strip underneath, widths in pixels or world units, soft edges from the
// profile texture.
#pragma once
#include "MapObject/IVectorEntityGenerator.h"
#include "MapObject/VectorMesh.h"

namespace MapObject {

class MeshLine;

class VectorEntityGeneratorLine final : public IVectorEntityGenerator {
public:
    // Vertices per part: 3001 segments, so that every index fits in 16 bits.
    static constexpr int kMaxPartVertices = 12004;

    explicit VectorEntityGeneratorLine(int ownerId);

    int getType() const override { return 1; }
    bool generate(int ownerId, const Platform::Camera& camera, VectorEntity& entity, const Foundation::Vector3d& up,
                  const Compositing::Composite* composite, double pixelSize) override;

private:
    void buildStrip(MeshLine& mesh, const VectorEntity& entity, const Foundation::Vector3d& up, double halfWidth,
                    const Foundation::Vector4f& colour);
    // Cap 1 starts a line, cap 2 ends it; 0 inside or closed.
    void addSegmentQuad(const Foundation::Vector3d& p0, const Foundation::Vector3d& p1, const Foundation::Vector3d& up,
                        double halfWidth, int cap);
    void addSegmentIndices(int base, bool join);
    void addPart(MeshLine& mesh, const VectorEntity& entity, const Foundation::Vector4f& colour);

    std::vector<LineVertex> m_vertices;
    std::vector<uint16_t> m_indices;
};

} // namespace MapObject
