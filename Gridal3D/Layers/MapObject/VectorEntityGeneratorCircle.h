// Builds circle meshes: a disc around every point and, when the outer size is larger, a
// ring around it, both in the plane across the up direction, 50 segments each.
#pragma once
#include "MapObject/IVectorEntityGenerator.h"
#include "MapObject/VectorMesh.h"

namespace MapObject {

class VectorEntityGeneratorCircle final : public IVectorEntityGenerator {
public:
    static constexpr int kSegments = 50;
    static constexpr int kVerticesPerCircle = 4 * kSegments;
    // Circles in one part, so that its vertices stay addressable by 16-bit indices.
    static constexpr int kCirclesPerPart = 65536 / kVerticesPerCircle;

    explicit VectorEntityGeneratorCircle(int ownerId);

    int getType() const override { return 2; }
    bool generate(int ownerId, const Platform::Camera& camera, VectorEntity& entity, const Foundation::Vector3d& up,
                  const Compositing::Composite* composite, double pixelSize) override;

    // Appends the annulus from r0 to r1 around `centre` (a disc when r0 is 0).
    static void addRing(const Foundation::Vector3d& centre, const Foundation::Vector3d& up,
                        std::vector<TexturedVertex>& vertices, std::vector<uint16_t>& indices, double r0, double r1);
};

} // namespace MapObject
