// A flat web Mercator map goes on across the 180 degree meridian: the world repeats every
// width in x. What lies in it is drawn in the repeat nearest the view, so a boat, a pin or a
// line just across the meridian shows beside the one on this side rather than a world away.
#pragma once

#include <cmath>

namespace Compositing {

// The world's width in x on a web Mercator map (EPSG:3857), in metres.
constexpr double kMercatorWorldWidth = 2.0 * 20037508.342789244;

// The shift by whole worlds of `width` (0: the map does not wrap) that brings x nearest to
// `viewX`.
inline double nearestCopyShift(double width, double viewX, double x)
{
    if (!(width > 0.0) || !std::isfinite(viewX) || !std::isfinite(x))
        return 0.0;
    return width * std::round((viewX - x) / width);
}

} // namespace Compositing
