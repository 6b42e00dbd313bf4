// Polygon-with-holes to indexed triangles, over the GLU tessellator.
#pragma once
#include <array>
#include <deque>
#include <vector>

#include "Foundation/MeshBuilder.h"
#include "Foundation/Vector.h"

namespace Foundation {

// What the tessellator's callbacks work on while one polygon is triangulated; owned by the caller.
struct TriangulationContext {
    int primitive = 0;         // GL primitive kind of the current run: 4 triangles, 5 strip, 6 fan
    double pending[2][3] = {}; // first two vertices of the run, then the sliding pair
    int pendingCount = 0;
    bool stripParity = false;
    bool error = false;
    // Why the rings were refused before tessellation (too many points or crossings, a
    // coordinate that is no finite number); null otherwise.
    const char* refusal = nullptr;
    bool withNormals = false;  // when set, output vertices carry `normal`
    double normal[3] = {};
    MeshBuilder<PositionVertex> plainMesh;
    MeshBuilder<PositionNormalVertex> normalMesh;
    std::deque<std::array<double, 3>> combinedVertices; // made by the tessellator; stable addresses
};

// Appends the triangles of `outer` minus `holes` to the context's mesh. Holes are given with
// the same orientation as the outer ring. Answers 1 when the tessellator reported no error
// and every vertex fitted in 16-bit indices, else 0. Rings with more points than 16-bit
// indices name, or that cross themselves more often than a bounded tessellation allows, are
// refused without tessellating (`refusal` says why).
int triangulatePolygon(TriangulationContext& context, const std::vector<Vector3d>& outer,
                       const std::vector<std::vector<Vector3d>>& holes, const double outputNormal[3],
                       const double tessellationNormal[3]);

} // namespace Foundation
