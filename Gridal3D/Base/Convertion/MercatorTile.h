// Web-Mercator tile arithmetic shared by the tiled layers and the feature shaders: the level
// whose tiles match a ground resolution, a level's tile size and a tile's bounds in metres.
// Header-only on the base floor, so the shaders below the scene can use it.
#pragma once
#include "Foundation/Vector.h"

#include <cmath>

namespace Convertion {

// The width of the level-0 tile, the equator's length in metres.
constexpr double kMercatorWorldSize = 40075016.68557849;

inline double mercatorOriginShift()
{
    static const double shift = kMercatorWorldSize / 2.0;
    return shift;
}

// The level whose tiles are one `resolution` wide, truncated toward zero. Clamped to 0..30
// before the conversion: a resolution of 0 or below (infinity or NaN) must not reach an int.
inline int SIZE2LOD(double resolution)
{
    const double level = std::log2(kMercatorWorldSize / resolution);
    if (!(level > 0.0))
        return 0;
    if (level >= 30.0)
        return 30;
    return static_cast<int>(level);
}

inline double MERCATORTILESIZE(int level)
{
    return kMercatorWorldSize / std::ldexp(1.0, level);
}

// minX, minY, maxX, maxY of a tile {x, y, level}; y counts southwards from the north edge.
inline void MERCATORTILE2MMBOUNDS(const Foundation::Vector3<int>& tile, double& minX, double& minY, double& maxX,
                                  double& maxY)
{
    const double size = MERCATORTILESIZE(tile.z);
    const double shift = mercatorOriginShift();
    minX = size * tile.x - shift;
    maxX = size * (tile.x + 1.0) - shift;
    maxY = shift - size * tile.y;
    minY = shift - size * (tile.y + 1.0);
}

} // namespace Convertion
