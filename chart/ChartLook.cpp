// Web Mercator and the looks' colours and pens.
#include "ChartLook.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>

namespace chart {

namespace {

constexpr double kMaxLatitude = 85.05112878;
constexpr double kPi = 3.14159265358979323846;

constexpr double kPenMargin = 24.0; // pixels: wider than any pen
constexpr int kBevelLevel = 11;

// Douglas-Peucker's distances of the points between the kept ones, made monotone (a point is no
// more needed than the one whose split found it), so one pass keeps exactly what the algorithm
// would keep at any tolerance. `keep` arrives with the fixed points infinite, the rest zero.
void settleKeep(const QPolygonF& p, std::vector<float>& keep)
{
    const qsizetype n = p.size();
    constexpr float kAlways = std::numeric_limits<float>::infinity();
    struct Range {
        qsizetype from, to;
        float limit;
    };
    std::vector<Range> ranges;
    for (qsizetype a = 0, b = 1; b < n; ++b) {
        if (keep[size_t(b)] == kAlways) {
            ranges.push_back({a, b, kAlways});
            a = b;
        }
    }
    while (!ranges.empty()) {
        const Range r = ranges.back();
        ranges.pop_back();
        if (r.to - r.from < 2)
            continue;
        // The point farthest from the segment between the range's ends.
        const QPointF a = p[r.from], ab = p[r.to] - a;
        const double length2 = QPointF::dotProduct(ab, ab);
        double farthest = -1.0;
        qsizetype at = r.from + 1;
        for (qsizetype i = r.from + 1; i < r.to; ++i) {
            QPointF d = p[i] - a;
            if (length2 > 0) {
                const double t = std::clamp(QPointF::dotProduct(d, ab) / length2, 0.0, 1.0);
                d -= ab * t;
            }
            const double distance2 = QPointF::dotProduct(d, d);
            if (distance2 > farthest) {
                farthest = distance2;
                at = i;
            }
        }
        const float k = std::min(static_cast<float>(std::sqrt(farthest)), r.limit);
        keep[size_t(at)] = k;
        ranges.push_back({r.from, at, k});
        ranges.push_back({at, r.to, k});
    }
}

// Points snapped onto the bin's edge are exactly its box's values; the neighbouring bin has the
// same points on its own edge, so neither may drop them.
bool onEdge(const QPointF& p, const Region& box)
{
    return p.x() == box.west || p.x() == box.east || p.y() == box.south || p.y() == box.north;
}

// A line of a bin in unit Mercator, with its points' tolerances (see Shape::keep).
Shape projectLine(const Line& line, const Region& box, int lineClass = 1)
{
    constexpr float kAlways = std::numeric_limits<float>::infinity();
    Shape shape;
    shape.points.reserve(static_cast<qsizetype>(line.size()));
    shape.keep.assign(line.size(), 0.0f);
    for (size_t i = 0; i < line.size(); ++i) {
        const QPointF& p = line[i];
        shape.points.append(unitMercator(p.x(), p.y()));
        if (i == 0 || i + 1 == line.size() || onEdge(p, box))
            shape.keep[i] = kAlways;
    }
    // A ring with nothing else fixed keeps its point farthest from its start: an island smaller
    // than the tolerance stays a speck of shore, not nothing.
    if (line.size() > 2 && line.front() == line.back() &&
        std::count(shape.keep.begin(), shape.keep.end(), kAlways) == 2) {
        size_t far = 1;
        double best = -1;
        for (size_t i = 1; i + 1 < line.size(); ++i) {
            const QPointF d = shape.points[qsizetype(i)] - shape.points.front();
            if (QPointF::dotProduct(d, d) > best) {
                best = QPointF::dotProduct(d, d);
                far = i;
            }
        }
        shape.keep[far] = kAlways;
    }
    settleKeep(shape.points, shape.keep);
    shape.bounds = shape.points.boundingRect();
    shape.lineClass = lineClass;
    return shape;
}

std::vector<Shape> projectLines(const std::vector<Line>& lines, const Region& box,
                                const std::vector<int>* classes = nullptr)
{
    std::vector<Shape> shapes;
    shapes.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        shapes.push_back(projectLine(lines[i], box, classes && i < classes->size() ? (*classes)[i] : 1));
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
    s.rivers = level >= 6;
    s.shallowWidth = 0;
    switch (look) {
    case Look::Chart:
        s.water = QColor(0xc6, 0xe1, 0xf4);
        s.shallow = QColor(0x99, 0xc4, 0xe8);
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

// The polylines' runs of segments the block can see, in the block's own pixels: a busy coast's
// bin holds far more than one tile shows, and the stroker would widen every point of it.
void lineRuns(const std::vector<Shape>& shapes, const QTransform& toBlock, const QRectF& seen, double tolerance,
              int highestClass, std::vector<QPolygonF>& runs)
{
    for (const Shape& shape : shapes) {
        if (shape.lineClass > highestClass || !overlaps(shape.bounds, seen))
            continue;
        const QPolygonF p = thinned(shape, tolerance);
        if (seen.contains(shape.bounds)) {
            runs.push_back(toBlock.map(p));
            continue;
        }
        bool open = false;
        for (qsizetype i = 1; i < p.size(); ++i) {
            const QRectF segment = QRectF(p[i - 1], p[i]).normalized();
            const bool visible = segment.right() >= seen.left() && segment.left() <= seen.right() &&
                                 segment.bottom() >= seen.top() && segment.top() <= seen.bottom();
            if (!visible) {
                open = false;
                continue;
            }
            if (!open) {
                runs.emplace_back();
                runs.back().append(toBlock.map(p[i - 1]));
            }
            runs.back().append(toBlock.map(p[i]));
            open = true;
        }
    }
}

// Strokes the runs. An opaque solid pen strokes them one by one: Qt's antialiasing rasteriser
// works in bands once an outline outgrows its memory, going over the whole outline again for
// each, and an archipelago's shore in one path costs it ten times as much. Overlaps of one
// opaque colour look the same either way; a translucent or dashed pen keeps one path, so
// crossings are not inked twice and dashes run on.
void strokeRuns(QPainter& painter, const std::vector<QPolygonF>& runs, QPen pen, int level)
{
    // Where the full shoreline has points closer than a pixel, a round join (an arc for each
    // point) is not told apart from a bevel and costs the stroker twice as much.
    if (level <= kBevelLevel)
        pen.setJoinStyle(Qt::BevelJoin);
    if (pen.color().alpha() == 255 && pen.style() == Qt::SolidLine) {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        for (const QPolygonF& run : runs)
            painter.drawPolyline(run);
        return;
    }
    QPainterPath path;
    for (const QPolygonF& run : runs)
        path.addPolygon(run);
    painter.strokePath(path, pen);
}

// The ring cut to the rectangle (Sutherland-Hodgman): inside the rectangle it fills as the whole
// ring does, under the odd-even rule too, and what lies outside costs the filler nothing.
QPolygonF clipRing(const QPolygonF& ring, const QRectF& r)
{
    QPolygonF in = ring, out;
    for (int edge = 0; edge < 4; ++edge) {
        auto inside = [&](const QPointF& p) {
            switch (edge) {
            case 0: return p.x() >= r.left();
            case 1: return p.x() <= r.right();
            case 2: return p.y() >= r.top();
            default: return p.y() <= r.bottom();
            }
        };
        auto cross = [&](const QPointF& a, const QPointF& b) {
            const double t = edge == 0   ? (r.left() - a.x()) / (b.x() - a.x())
                             : edge == 1 ? (r.right() - a.x()) / (b.x() - a.x())
                             : edge == 2 ? (r.top() - a.y()) / (b.y() - a.y())
                                         : (r.bottom() - a.y()) / (b.y() - a.y());
            return a + (b - a) * t;
        };
        out.clear();
        out.reserve(in.size());
        for (qsizetype i = 0; i < in.size(); ++i) {
            const QPointF& a = in[i];
            const QPointF& b = in[(i + 1) % in.size()];
            const bool aIn = inside(a), bIn = inside(b);
            if (aIn)
                out.append(a);
            if (aIn != bIn)
                out.append(cross(a, b));
        }
        in.swap(out);
        if (in.isEmpty())
            break;
    }
    return in;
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
    const double clamped = std::clamp(lat, -kMaxLatitude, kMaxLatitude);
    const double y = std::log(std::tan(kPi / 4.0 + clamped * kPi / 360.0));
    return {(lon + 180.0) / 360.0, (1.0 - y / kPi) / 2.0};
}

QPointF unitMercatorInverse(const QPointF& unit)
{
    const double lon = unit.x() * 360.0 - 180.0;
    const double lat = (2.0 * std::atan(std::exp(kPi * (1.0 - 2.0 * unit.y()))) - kPi / 2.0) * 180.0 / kPi;
    return {lon, lat};
}

ProjectedBin project(const Bin& bin)
{
    ProjectedBin p;
    p.bounds = QRectF(unitMercator(bin.box.west, bin.box.north), unitMercator(bin.box.east, bin.box.south));
    p.shorelines = projectLines(bin.shorelines, bin.box);
    p.lakeShores = projectLines(bin.lakeShores, bin.box);
    p.rivers = projectLines(bin.rivers, bin.box, &bin.riverClasses);
    p.borders = projectLines(bin.borders, bin.box, &bin.borderClasses);
    // The land's rings from the shore's shapes, as landRings closes them: a closed shore is its
    // own ring (its points shared), a piece ending on the edge keeps the same points as its ring
    // (the same fixed points on the edge split both into the same runs), so only the corners
    // and the closing point are added, all fixed. Anything else is projected afresh.
    constexpr float kAlways = std::numeric_limits<float>::infinity();
    const Region& box = bin.box;
    p.rings.reserve(bin.shorelines.size() + bin.lakeShores.size() + 1);
    for (const auto& [lines, shapes] : {std::make_pair(&bin.shorelines, &p.shorelines), std::make_pair(&bin.lakeShores, &p.lakeShores)}) {
        for (size_t i = 0; i < lines->size(); ++i) {
            const Line& piece = (*lines)[i];
            const Shape& shape = (*shapes)[i];
            if (piece.front() == piece.back()) {
                p.rings.push_back(shape);
                continue;
            }
            if (!onEdge(piece.back(), box) || shape.keep.size() != piece.size()) {
                p.rings.push_back(projectLine(closeAlongEdge(box, piece), box));
                continue;
            }
            const Line closed = closeAlongEdge(box, piece);
            Shape ring = shape;
            for (size_t k = piece.size(); k < closed.size(); ++k) {
                ring.points.append(unitMercator(closed[k].x(), closed[k].y()));
                ring.keep.push_back(kAlways);
            }
            ring.bounds = ring.points.boundingRect();
            ring.lineClass = 1;
            p.rings.push_back(std::move(ring));
        }
    }
    if (bin.flipped)
        p.rings.push_back(projectLine({{box.west, box.south}, {box.east, box.south}, {box.east, box.north},
                                       {box.west, box.north}, {box.west, box.south}},
                                      box));
    return p;
}

QPolygonF thinned(const Shape& shape, double tolerance)
{
    if (shape.keep.empty())
        return shape.points;
    const float above = static_cast<float>(tolerance);
    QPolygonF kept;
    for (qsizetype i = 0; i < shape.points.size(); ++i)
        if (shape.keep[size_t(i)] > above)
            kept.append(shape.points[i]);
    return kept;
}

char resolutionForLevel(int level)
{
    return level <= 3 ? 'l' : level <= 6 ? 'i' : level <= 8 ? 'h' : 'f';
}

Region paintedRegion(int level, const QRect& pixels)
{
    const double world = static_cast<double>(kTileSize) * std::ldexp(1.0, level);
    const QPointF northWest = unitMercatorInverse({(pixels.left() - kPenMargin) / world, (pixels.top() - kPenMargin) / world});
    const QPointF southEast = unitMercatorInverse(
        {(pixels.left() + pixels.width() + kPenMargin) / world, (pixels.top() + pixels.height() + kPenMargin) / world});
    return {northWest.x(), southEast.x(), std::max(-90.0, southEast.y()), std::min(90.0, northWest.y())};
}

void paintBlock(const ProjectedShore& shore, Look look, int level, const QRect& pixels, QImage& image)
{
    const Style style = styleOf(look, level);
    const double world = static_cast<double>(kTileSize) * std::ldexp(1.0, level);
    const QTransform toBlock(world, 0, 0, world, -pixels.x(), -pixels.y());
    // What the block sees in unit Mercator with a margin of `pixels`: what lies further out
    // leaves every pixel of the block alone.
    auto seenWith = [&](double margin) {
        return QRectF(pixels.x() / world - margin / world, pixels.y() / world - margin / world,
                      (pixels.width() + 2 * margin) / world, (pixels.height() + 2 * margin) / world);
    };
    // A solid pen reaches half its width and the antialiased pixel beyond; the filler samples
    // pixel middles. A dashed pen keeps the widest margin: where its runs start sets the dashes.
    auto reach = [](const QPen& pen) { return pen.style() == Qt::SolidLine ? pen.widthF() / 2 + 2.0 : kPenMargin; };
    // The small scales show the main rivers and the countries' borders only.
    const int highestClass = level >= 7 ? 255 : 1;
    // A busy coast's full shoreline has many points to a pixel: the stroker and filler get those
    // that move the line by more than a fraction of one.
    const double tolerance = kThinning / world;

    QPainterPath land;
    land.setFillRule(Qt::OddEvenFill);
    const QRectF filled = seenWith(2.0);
    for (const std::shared_ptr<const ProjectedBin>& bin : shore) {
        if (!overlaps(bin->bounds, filled))
            continue;
        for (const Shape& ring : bin->rings) {
            if (!overlaps(ring.bounds, filled))
                continue;
            const QPolygonF kept = thinned(ring, tolerance);
            const QPolygonF cut = filled.contains(ring.bounds) ? kept : clipRing(kept, filled);
            if (cut.size() >= 3)
                land.addPolygon(toBlock.map(cut));
        }
    }
    auto lines = [&](std::vector<Shape> ProjectedBin::*member, int highest, const QPen& pen, double thinning) {
        const QRectF reached = seenWith(reach(pen));
        std::vector<QPolygonF> runs;
        for (const std::shared_ptr<const ProjectedBin>& bin : shore)
            if (overlaps(bin->bounds, reached))
                lineRuns((*bin).*member, toBlock, reached, thinning / world, highest, runs);
        return runs;
    };
    const QPen lakePen = level >= 8 ? style.shore : style.river;

    image.fill(style.water);
    QPainter painter(&image);
    if (style.shallowWidth > 0) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QPen shallow = pen(style.shallow, style.shallowWidth);
        strokeRuns(painter, lines(&ProjectedBin::shorelines, 255, shallow, kShallowThinning), shallow, level);
    }
    if (style.land.alpha() > 0) {
        // Bins meet edge to edge: filled without antialiasing their shared edges leave no seam;
        // the shoreline drawn over it smooths the coast.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillPath(land, style.land);
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (style.rivers)
        strokeRuns(painter, lines(&ProjectedBin::rivers, highestClass, style.river, kThinning), style.river, level);
    strokeRuns(painter, lines(&ProjectedBin::borders, highestClass, style.border, kThinning), style.border, level);
    // At small scales the many lakes would speckle the land with the shore's dark ink.
    strokeRuns(painter, lines(&ProjectedBin::lakeShores, 255, lakePen, kThinning), lakePen, level);
    strokeRuns(painter, lines(&ProjectedBin::shorelines, 255, style.shore, kThinning), style.shore, level);
}

} // namespace chart
