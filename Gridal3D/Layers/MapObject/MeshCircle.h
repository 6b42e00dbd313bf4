// The mesh of a circle entity: one part of rings and one of discs. It is never picked.
#pragma once
#include "MapObject/VectorMesh.h"

namespace MapObject {

class MeshCircle final : public VectorMesh {
public:
    bool isFlagged() override { return true; }
};

} // namespace MapObject
