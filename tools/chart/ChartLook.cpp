// Web Mercator and the looks' colours and pens.
#include "ChartLook.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <cmath>

namespace chart {

namespace {

// Turns the shoreline from longitude and latitude into the unit Mercator square, then paints
// blocks of tiles from that one projection at whatever level is asked. The projection does not
// depend on the level, so paintBlock only needs a scale and a shift to reach a block's pixels. The
// bounds kept beside the points let it pass over what lies outside the block. Colours and pens
// come from styleOf, and the layers go down in a fixed order: water, shallows, land, rivers,
// borders, lake shores and last the sea's shoreline.
constexpr double kMaxLatitude = 85.05112878;
constexpr double kPi = 3.14159265358979323846;

std::vector<Shape> projectLines(const std::vector<Line>& lines)
{
    std::vector<Shape> shapes;
    shapes.reserve(lines.size());
    for (const Line& line : lines) {
        Shape shape;
        shape.points.reserve(static_cast<qsizetype>(line.size()));
        for (const QPointF& p : line)
            shape.points.append(unitMercator(p.x(), p.y()));
        // Taken once here, so that paintBlock can dismiss a shape with four comparisons instead of
        // walking its points for each block.
        shape.bounds = shape.points.boundingRect();
        shapes.push_back(std::move(shape));
    }
    return shapes;
}

struct Style {
    QColor water, land;
    QColor shallow;      // a band of darker water along the shore, as paper charts tint it
    double shallowWidth; // 0: none
    QPen shore, river, border;
    bool rivers = true;
};

QPen pen(const QColor& colour, double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen p(colour, width, style, Qt::RoundCap, Qt::RoundJoin);
    return p;
}

Style styleOf(Look look, int level)
{
    // Lines thicken a little as the scale grows, so the shore reads at harbour scale.
    const double shoreWidth = level <= 4 ? 0.6 : level <= 8 ? 0.9 : 1.3;
    const double borderWidth = level <= 4 ? 0.6 : 1.0;
    Style s;
    // This holds back only the rivers themselves. The river pen is set at every level, because
    // paintBlock also strokes the lake shores with it below level 8.
    s.rivers = level >= 6;
    s.shallowWidth = 0;
    switch (look) {
    case Look::Chart:
        s.water = QColor(0xc6, 0xe1, 0xf4);
        s.shallow = QColor(0x99, 0xc4, 0xe8);
        // Level 9 gives a band of 4 pixels and level 12 one of 10. The stroke is centred on the
        // shoreline and the land later covers its inner half, so about 2 of the 4 pixels remain to
        // be seen.
        s.shallowWidth = level >= 9 ? 2.0 * (level - 7) : 0.0;
        s.land = QColor(0xf3, 0xe2, 0xb8);
        s.shore = pen(QColor(0x35, 0x35, 0x35), shoreWidth);
        s.river = pen(QColor(0x6a, 0x9c, 0xcf, 150), 0.8);
        s.border = pen(QColor(0x8e, 0x6e, 0x98, 150), borderWidth, Qt::DashLine);
        break;
    case Look::Standard:
        s.water = QColor(0xaa, 0xd3, 0xdf);
        s.land = QColor(0xf2, 0xef, 0xe9);
        s.shore = pen(QColor(0x8c, 0xb6, 0xc6), shoreWidth);
        s.river = pen(QColor(0x8a, 0xc0, 0xd6), 1.4);
        s.border = pen(QColor(0x9e, 0x80, 0xa8), borderWidth + 0.4, Qt::DashLine);
        break;
    case Look::Lines:
        // An alpha of 0 does two things in paintBlock: the fill clears the image to transparent,
        // and the land is not filled at all.
        s.water = Qt::transparent;
        s.land = Qt::transparent;
        s.shore = pen(QColor(0xff, 0xe8, 0x8a), shoreWidth + 0.4);
        s.river = pen(QColor(0xa8, 0xd4, 0xff, 170), 1.0);
        s.border = pen(QColor(0xff, 0xff, 0xff, 190), borderWidth + 0.3, Qt::DashLine);
        break;
    }
    return s;
}

// Closed bounds: a line along a meridian has no width but is still seen.
bool overlaps(const QRectF& a, const QRectF& b)
{
    return a.right() >= b.left() && a.left() <= b.right() && a.bottom() >= b.top() && a.top() <= b.bottom();
}

// The shapes the block can see, in the block's own pixels.
QPainterPath linesPath(const std::vector<Shape>& shapes, const QTransform& toBlock, const QRectF& seen)
{
    QPainterPath path;
    for (const Shape& shape : shapes)
        if (overlaps(shape.bounds, seen))
            path.addPolygon(toBlock.map(shape.points));
    // addPolygon starts a subpath of its own and leaves it open, so separate lines are not joined
    // to each other and an open line gets no closing stroke.
    return path;
}

} // namespace

const char* lookName(Look look)
{
    switch (look) {
    case Look::Chart:
        return "chart";
    case Look::Standard:
        return "standard";
    case Look::Lines:
        return "lines";
    }
    return "chart";
}

QPointF unitMercator(double lon, double lat)
{
    // At the poles the logarithm below would run off towards infinity. At the clamped latitude it
    // comes to pi, which puts y on the square's edge: 0 in the north, 1 in the south.
    const double clamped = std::clamp(lat, -kMaxLatitude, kMaxLatitude);
    // The factor pi / 360 gives half the latitude in radians. At the equator the tangent is 1 and
    // its logarithm 0, so the returned y is 0.5.
    const double y = std::log(std::tan(kPi / 4.0 + clamped * kPi / 360.0));
    return {(lon + 180.0) / 360.0, (1.0 - y / kPi) / 2.0};
}

QPointF unitMercatorInverse(const QPointF& unit)
{
    const double lon = unit.x() * 360.0 - 180.0;
    // Undoes unitMercator step by step: y = 0.5 gives exp(0) = 1, whose arctangent is pi / 4, and
    // twice that less pi / 2 is latitude 0. Latitudes that were clamped come back as the limit.
    const double lat = (2.0 * std::atan(std::exp(kPi * (1.0 - 2.0 * unit.y()))) - kPi / 2.0) * 180.0 / kPi;
    return {lon, lat};
}

ProjectedShore project(const Shore& shore)
{
    ProjectedShore projected;
    projected.bins.reserve(shore.bins.size());
    for (const Bin& bin : shore.bins) {
        ProjectedShore::ProjectedBin p;
        // The north-west corner comes first because y grows southward; this keeps left <= right
        // and top <= bottom, which overlaps relies on.
        p.bounds = QRectF(unitMercator(bin.box.west, bin.box.north), unitMercator(bin.box.east, bin.box.south));
        for (const Line& ring : bin.rings) {
            QPolygonF polygon;
            polygon.reserve(static_cast<qsizetype>(ring.size()));
            for (const QPointF& point : ring)
                polygon.append(unitMercator(point.x(), point.y()));
            p.rings.push_back(std::move(polygon));
        }
        projected.bins.push_back(std::move(p));
    }
    projected.shorelines = projectLines(shore.shorelines);
    projected.lakeShores = projectLines(shore.lakeShores);
    projected.rivers = projectLines(shore.rivers);
    projected.borders = projectLines(shore.borders);
    return projected;
}

void paintBlock(const ProjectedShore& shore, Look look, int level, const QRect& pixels, QImage& image)
{
    const Style style = styleOf(look, level);
    const double world = static_cast<double>(kTileSize) * std::ldexp(1.0, level);
    // Scales by the world's width in pixels, then moves the block's corner to the origin. At level
    // 3 the world is 2048 pixels wide, so x = 0.5 falls on 1024, or on 256 in a block that starts
    // at 768.
    const QTransform toBlock(world, 0, 0, world, -pixels.x(), -pixels.y());
    // What the block sees in unit Mercator, with a margin for the widest pen.
    const double margin = 24.0 / world;
    // The margin is 24 pixels on each side. A stroke reaches half its width beyond its line, which
    // for the shallows is level - 7 pixels, so the margin suffices up to level 31.
    const QRectF seen(pixels.x() / world - margin, pixels.y() / world - margin, pixels.width() / world + 2 * margin,
                      pixels.height() / world + 2 * margin);

    QPainterPath land;
    land.setFillRule(Qt::OddEvenFill);
    for (const ProjectedShore::ProjectedBin& bin : shore.bins) {
        if (!overlaps(bin.bounds, seen))
            continue;
        for (const QPolygonF& ring : bin.rings)
            land.addPolygon(toBlock.map(ring));
    }
    const QPainterPath shorelines = linesPath(shore.shorelines, toBlock, seen);

    image.fill(style.water);
    QPainter painter(&image);
    if (style.shallowWidth > 0) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Must come before the land fill, which hides the half of the band that falls ashore.
        painter.strokePath(shorelines, pen(style.shallow, style.shallowWidth));
    }
    if (style.land.alpha() > 0) {
        // Bins meet edge to edge: filled without antialiasing their shared edges leave no seam;
        // the shoreline drawn over it smooths the coast.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillPath(land, style.land);
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (style.rivers)
        painter.strokePath(linesPath(shore.rivers, toBlock, seen), style.river);
    painter.strokePath(linesPath(shore.borders, toBlock, seen), style.border);
    // At small scales the many lakes would speckle the land with the shore's dark ink.
    painter.strokePath(linesPath(shore.lakeShores, toBlock, seen), level >= 8 ? style.shore : style.river);
    painter.strokePath(shorelines, style.shore);
}

} // namespace chart
