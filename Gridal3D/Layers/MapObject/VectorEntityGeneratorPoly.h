// Builds polygon meshes: the outer ring minus its holes, triangulated in the longitude and
// latitude plane, filled in the inner colour, with texture coordinates over the ring's box
// and, once per entity, a footprint mask for drawing the polygon as water.
#pragma once
#include "MapObject/IVectorEntityGenerator.h"

namespace MapObject {

class VectorEntityGeneratorPoly final : public IVectorEntityGenerator {
public:
    explicit VectorEntityGeneratorPoly(int ownerId);

    int getType() const override { return 3; }
    bool generate(int ownerId, const Platform::Camera& camera, VectorEntity& entity, const Foundation::Vector3d& up,
                  const Compositing::Composite* composite, double pixelSize) override;

private:
    // Replaces the entity's vertex lists, tree and indices by a new triangulation; false
    // (entity unchanged) when the tessellator fails.
    bool triangulate(VectorEntity& entity, const Foundation::Vector3d& up, const Compositing::Composite* composite);
};

} // namespace MapObject
