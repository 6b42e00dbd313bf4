// The mesh of a line entity: strips of quads drawn with the line profile texture. Rays are
// tested against the last part of its core strip.
#pragma once
#include "MapObject/VectorMesh.h"

namespace MapObject {

class MeshLine final : public VectorMesh {
public:
    MeshLine();

    bool isFlagged() override { return true; }
    int64_t intersect(const double origin[3], const double direction[3], double& distance, double hit[3],
                      double normal[3]) override;
};

} // namespace MapObject
