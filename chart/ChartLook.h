// The shoreline in spherical Web Mercator and its looks painted with QPainter onto a block of
// tiles: the nautical chart, the land map ("standard") and the transparent lines drawn over the
// aerial picture (hybrid).
#pragma once

#include "ChartShore.h"

#include <QImage>
#include <QPolygonF>
#include <QRect>
#include <QRectF>

#include <memory>
#include <vector>

namespace chart {

constexpr int kTileSize = 256;

enum class Look { Chart, Standard, Lines };

// The folder name of a look in the pyramid.
const char* lookName(Look look);

// Spherical Web Mercator (EPSG:3857) scaled to the unit square: x east from longitude -180,
// y south from latitude 85.05112878 (the square's top), as XYZ tiles count their rows.
QPointF unitMercator(double lon, double lat);
// Longitude and latitude of a point of the unit square.
QPointF unitMercatorInverse(const QPointF& unit);

// A polyline or ring in unit Mercator with its bounds, so a block skips what it cannot see.
struct Shape {
    QPolygonF points;
    QRectF bounds;
    int lineClass = 1; // GMT's class of a river or border (1 the main ones)
    // Per point, the largest distance (unit Mercator) the line may stray from its full course
    // before the point is needed (Douglas-Peucker's test, made once when the bin is projected):
    // a block keeps the points above its fraction of a pixel. Infinite for the ends and for
    // points on the bin's edges, so neighbouring bins still meet. Empty: every point is kept.
    std::vector<float> keep;
};

// One bin in unit Mercator: its land as closed rings, and its lines.
struct ProjectedBin {
    QRectF bounds;
    std::vector<Shape> rings, shorelines, lakeShores, rivers, borders;
};

using ProjectedShore = std::vector<std::shared_ptr<const ProjectedBin>>;

ProjectedBin project(const Bin& bin);

// The GSHHG resolution a level is painted from: coarse data for the small scales (finer would
// only add points no pixel shows), the full resolution from where its detail shows.
char resolutionForLevel(int level);

// The share of a pixel by which the painted shoreline may stray from the full one: the pens
// are wider, so land and water differ nowhere the shore's own ink leaves uncovered.
constexpr double kThinning = 0.25;
// The same for the shallow band, a soft band of several pixels under the land: its outer edge,
// the only one seen, may stray by half a pixel.
constexpr double kShallowThinning = 0.5;

// The shape's points needed at a tolerance in unit Mercator (see Shape::keep).
QPolygonF thinned(const Shape& shape, double tolerance);

// Paints the look of the block `pixels` (in the level's whole-world pixels) into `image`, which
// has the block's size: RGB32 for the opaque looks, ARGB32 premultiplied for the lines. The
// shore must hold every bin the block and its widest pen reach (see paintedRegion).
void paintBlock(const ProjectedShore& shore, Look look, int level, const QRect& pixels, QImage& image);

// What a block of `pixels` at a level shows, in degrees, with the margin its widest pen reaches.
Region paintedRegion(int level, const QRect& pixels);

} // namespace chart
