// What the version-2 tile loader works out from a read tile before it is drawn: the coverage
// of the tile's rectangle, the height map, the sub-grid of a held ancestor tile, the skirts
// under draped tiles, the merge of quantised parts and ray hits.
#pragma once
#include "Foundation/Bitmap.h"
#include "Map3D/Tile3Dv2Reader.h"

#include <cstddef>

namespace Map3D {

// The share (0 to 1) of a 32 x 32 grid over bounds (min x, min y, max x, max y, Web Mercator)
// that the tile's triangles cover. Not for quantised tiles (0).
double tileCoverage(const Tile3Dv2Data& tile, const double bounds[4]);

// A 128 x 128 float map of ellipsoidal heights over bounds (0 where no triangle reaches or the
// height is below 0) and the mean of its cells. Not for quantised tiles (empty map).
void buildHeightMap(const Tile3Dv2Data& tile, const double bounds[4], Foundation::Bitmap& map, double& mean);

// Height at Web Mercator (x, y) from a map made by buildHeightMap; false outside bounds.
bool sampleHeightMap(const Foundation::Bitmap& map, const double bounds[4], double x, double y, double& height);

// Replaces the part's triangles by the quarter-per-level that tile (x, y) takes of the regular
// vertex grid `levels` levels above it, and zooms the block's texture matrix onto it. False
// when the part is too small or a rewritten index would leave its block.
bool selectSubGrid(Tile3Dv2Data& tile, size_t part, int levels, int tileX, int tileY);

// Appends a part that hangs a 100-unit wall below the part's boundary edges, against `up`
// (a unit vector, world frame). False when the part's triangles do not form a surface; a
// part whose skirt cannot be indexed in 16 bits gets none and answers true.
bool addSkirt(Tile3Dv2Data& tile, size_t part, const double up[3]);

// Merges neighbouring quantised parts while their vertices fit 16-bit indices, requantising
// positions into the union of their boxes.
void mergeQuantisedParts(Tile3Dv2Data& tile);

// Nearest hit of a ray (normalised frame) on the tile's triangles: ray parameter, point
// (normalised frame) and the triangle's normal. Quantised tiles never hit.
bool intersectTile(const Tile3Dv2Data& tile, const double origin[3], const double direction[3], double& distance,
                    double hit[3], double normal[3]);

} // namespace Map3D
