// The mesh of a polygon entity: one filled part over the entity's triangulation.
#pragma once
#include "MapObject/VectorMesh.h"

namespace MapObject {

class MeshPoly final : public VectorMesh {
public:
    bool isFlagged() override { return !parts.empty(); }
    int64_t intersect(const double origin[3], const double direction[3], double& distance, double hit[3],
                      double normal[3]) override;
};

} // namespace MapObject
