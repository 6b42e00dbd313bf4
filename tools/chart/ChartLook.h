// The shoreline in spherical Web Mercator and its looks painted with QPainter onto a block of
// tiles: the nautical chart, the land map ("standard") and the transparent lines drawn over the
// aerial picture (hybrid).
#pragma once

#include "ChartShore.h"

#include <QImage>
#include <QPolygonF>
#include <QRect>
#include <QRectF>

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
};

struct ProjectedShore {
    struct ProjectedBin {
        QRectF bounds;
        std::vector<QPolygonF> rings;
    };
    std::vector<ProjectedBin> bins;
    std::vector<Shape> shorelines, lakeShores, rivers, borders;
};

ProjectedShore project(const Shore& shore);

// Paints the look of the block `pixels` (in the level's whole-world pixels) into `image`, which
// has the block's size: RGB32 for the opaque looks, ARGB32 premultiplied for the lines.
void paintBlock(const ProjectedShore& shore, Look look, int level, const QRect& pixels, QImage& image);

} // namespace chart
