// The chart painter on made-up bins and small shoreline files: how pieces cut at a bin's edge
// are closed, from which level rivers show, tiles read back from their PNG, land and water of a
// shoreline thinned to a fraction of a pixel against the full one, and a damaged shoreline file
// refused.
#include "chart/ChartLook.h"
#include "chart/ChartPainter.h"
#include "chart/ChartPng.h"
#include "chart/ShoreFile.h"

#include <QPolygonF>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using chart::Bin;
using chart::Line;

bool landAt(const Bin& bin, const QPointF& p)
{
    bool inside = false;
    for (const Line& ring : chart::landRings(bin))
        if (QPolygonF(QList<QPointF>(ring.begin(), ring.end())).containsPoint(p, Qt::OddEvenFill))
            inside = !inside;
    return inside;
}

TEST(ChartPainter, APieceCutAtEachEdgeFillsItsOwnSide)
{
    // A tongue of land reaching in from one edge of the bin 10-11 E, 59-60 N, the bin's middle
    // water; each edge, the piece walked either way.
    struct Case {
        const char* edge;
        Line piece;
        QPointF inTongue;
    };
    const Case cases[] = {
        {"south", {{10.4, 59.0}, {10.4, 59.3}, {10.6, 59.3}, {10.6, 59.0}}, {10.5, 59.1}},
        {"east", {{11.0, 59.4}, {10.7, 59.4}, {10.7, 59.6}, {11.0, 59.6}}, {10.9, 59.5}},
        {"north", {{10.6, 60.0}, {10.6, 59.7}, {10.4, 59.7}, {10.4, 60.0}}, {10.5, 59.9}},
        {"west", {{10.0, 59.6}, {10.3, 59.6}, {10.3, 59.4}, {10.0, 59.4}}, {10.1, 59.5}},
    };
    // Water everywhere else: near each corner and the middle of each edge, and the bin's middle.
    const QPointF water[] = {{10.02, 59.02}, {10.98, 59.02}, {10.98, 59.98}, {10.02, 59.98}, {10.5, 59.5},
                             {10.5, 59.02}, {10.98, 59.5}, {10.5, 59.98}, {10.02, 59.5}};
    for (const Case& c : cases) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.edge) + (reversed ? ", reversed" : ""));
            Bin bin;
            bin.box = {10, 11, 59, 60};
            Line piece = c.piece;
            if (reversed)
                std::reverse(piece.begin(), piece.end());
            bin.shorelines.push_back(piece);
            chart::settleParity(bin, false);
            EXPECT_TRUE(landAt(bin, c.inTongue));
            const QRectF tongue = QPolygonF(QList<QPointF>(piece.begin(), piece.end())).boundingRect();
            for (const QPointF& p : water) {
                if (!tongue.contains(p)) {
                    EXPECT_FALSE(landAt(bin, p)) << p.x() << " " << p.y();
                }
            }
        }
    }
}

TEST(ChartPainter, RiversShowFromLevel6)
{
    // Land everywhere, one main river along 60 N from 5 to 15 E.
    Bin bin;
    bin.box = {5, 15, 55, 65};
    bin.flipped = true;
    bin.rivers.push_back({{5.0, 60.0}, {15.0, 60.0}});
    bin.riverClasses.push_back(1);
    const chart::ProjectedShore shore{std::make_shared<const chart::ProjectedBin>(chart::project(bin))};
    const QImage landOnly = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        chart::ProjectedShore none;
        Bin land;
        land.box = {5, 15, 55, 65};
        land.flipped = true;
        const chart::ProjectedShore l{std::make_shared<const chart::ProjectedBin>(chart::project(land))};
        const QPointF at = chart::unitMercator(10.0, 58.0) * (256.0 * 64);
        chart::paintBlock(l, chart::Look::Chart, 6, QRect(at.toPoint(), QSize(1, 1)), image);
        return image;
    }();
    const QRgb land = landOnly.pixel(0, 0);
    for (int level : {5, 6, 7}) {
        SCOPED_TRACE(level);
        const QPointF on = chart::unitMercator(10.0, 60.0) * (256.0 * (1 << level));
        const QRect pixels(on.toPoint() - QPoint(8, 8), QSize(16, 16));
        QImage image(pixels.size(), QImage::Format_RGB32);
        chart::paintBlock(shore, chart::Look::Chart, level, pixels, image);
        int inked = 0;
        for (int y = 0; y < 16; ++y)
            inked += std::abs(qRed(image.pixel(8, y)) - qRed(land)) > 30;
        if (level >= 6)
            EXPECT_GT(inked, 0) << "no river at level " << level;
        else
            EXPECT_EQ(inked, 0) << "a river at level " << level;
    }
}

// Tiles go out as PNG; read back by Qt's own reader they are the painted pixels exactly, the
// lines look's translucent ones too (painted premultiplied, stored straight).
TEST(ChartPainter, ATileReadsBackFromItsPngAsPainted)
{
    Bin bin;
    bin.box = {10, 11, 59, 60};
    bin.shorelines.push_back({{10.2, 59.2}, {10.5, 59.7}, {10.8, 59.3}, {10.2, 59.2}});
    bin.rivers.push_back({{10.0, 59.5}, {11.0, 59.55}});
    bin.riverClasses.push_back(1);
    chart::settleParity(bin, false);
    const chart::ProjectedShore shore{std::make_shared<const chart::ProjectedBin>(chart::project(bin))};
    const int level = 9;
    const QPointF from = chart::unitMercator(10.1, 59.8) * (256.0 * (1 << level));
    const QRect pixels(from.toPoint(), QSize(256, 256));
    for (chart::Look look : {chart::Look::Chart, chart::Look::Lines}) {
        SCOPED_TRACE(chart::lookName(look));
        QImage painted(pixels.size(), look == chart::Look::Lines ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        chart::paintBlock(shore, look, level, pixels, painted);
        const QByteArray png = chart::encodePng(painted);
        ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
        const QImage read = QImage::fromData(png, "PNG");
        ASSERT_EQ(read.size(), painted.size());
        EXPECT_EQ(read.hasAlphaChannel(), look == chart::Look::Lines);
        const QImage want = painted.convertToFormat(QImage::Format_ARGB32), got = read.convertToFormat(QImage::Format_ARGB32);
        int differing = 0, translucent = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x) {
                differing += want.pixel(x, y) != got.pixel(x, y);
                translucent += qAlpha(want.pixel(x, y)) > 0 && qAlpha(want.pixel(x, y)) < 255;
            }
        EXPECT_EQ(differing, 0);
        if (look == chart::Look::Lines)
            EXPECT_GT(translucent, 100);
    }
    EXPECT_TRUE(chart::encodePng(QImage()).isEmpty());
}

TEST(ChartPainter, ThinningKeepsWhatBinsAndSpecksNeed)
{
    // Lines of the bin 10-11 E, 59-60 N, thinned at a tolerance of about 100 m.
    const double tolerance = (chart::unitMercator(10.001, 59.5) - chart::unitMercator(10.0, 59.5)).x();
    struct Case {
        const char* what;
        Line line;
        std::vector<QPointF> kept;    // among the points left
        std::vector<QPointF> dropped; // not among them
    };
    const Case cases[] = {
        {"a bend of 10 m dropped", {{10.2, 59.2}, {10.3, 59.20009}, {10.4, 59.2}}, {{10.2, 59.2}, {10.4, 59.2}},
         {{10.3, 59.20009}}},
        {"a bend of 1 km kept", {{10.2, 59.2}, {10.3, 59.21}, {10.4, 59.2}}, {{10.3, 59.21}}, {}},
        {"a point on the bin's edge kept, however near the line",
         {{10.0002, 59.5}, {10.0, 59.7}, {10.0002, 59.9}},
         {{10.0, 59.7}},
         {}},
        {"an island smaller than the tolerance keeps its start and farthest point",
         {{10.5, 59.5}, {10.5001, 59.5}, {10.5003, 59.5001}, {10.5001, 59.5001}, {10.5, 59.5}},
         {{10.5, 59.5}, {10.5003, 59.5001}},
         {{10.5001, 59.5}, {10.5001, 59.5001}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bin bin;
        bin.box = {10, 11, 59, 60};
        bin.shorelines.push_back(c.line);
        const QPolygonF left = chart::thinned(chart::project(bin).shorelines.front(), tolerance);
        auto has = [&](const QPointF& p) { return left.contains(chart::unitMercator(p.x(), p.y())); };
        for (const QPointF& p : c.kept)
            EXPECT_TRUE(has(p)) << p.x() << " " << p.y();
        for (const QPointF& p : c.dropped)
            EXPECT_FALSE(has(p)) << p.x() << " " << p.y();
    }
}

// The chart's land is warm, its water blue, its ink dark (as ChartTilesTest reads tiles).
enum class Ground { Land, Water, Ink };

Ground groundOf(QRgb pixel)
{
    if (qGray(pixel) >= 120 && qRed(pixel) - qBlue(pixel) > 40)
        return Ground::Land;
    if (qGray(pixel) >= 120 && qBlue(pixel) - qRed(pixel) > 20)
        return Ground::Water;
    return Ground::Ink;
}

TEST(ChartPainter, AThinnedShorelinePaintsTheFullOnesLandAndWater)
{
    // Two level-9 tiles of the Stockholm archipelago, thousands of islands below a pixel, across
    // the bins' edge at 19 E: painted from the shoreline thinned to a fraction of a pixel and from
    // every point of it.
    const int level = 9;
    const QPointF at = chart::unitMercator(18.9, 59.5) * (256.0 * (1 << level));
    const QRect pixels(int(at.x()) / 256 * 256, int(at.y()) / 256 * 256, 512, 256);
    const chart::Region region = chart::paintedRegion(level, pixels);
    ASSERT_LT(region.west, 19.0);
    ASSERT_GT(region.east - 24.0 * 360.0 / (256 << level), 19.0);
    QByteArray bytes;
    QString error;
    ASSERT_TRUE(chart::extractShore({{'f', region}}, bytes, error)) << error.toStdString();
    chart::ShoreFile file;
    ASSERT_TRUE(file.adopt(bytes, error)) << error.toStdString();
    chart::ProjectedShore thinned, full;
    qsizetype points = 0, kept = 0;
    const double tolerance = chart::kThinning / (256.0 * (1 << level));
    for (double south = std::floor(region.south); south < region.north; south += 1.0) {
        for (double west = std::floor(region.west); west < region.east; west += 1.0) {
            Bin bin;
            bin.box = {west, west + 1, south, south + 1};
            ASSERT_TRUE(file.bin('f', chart::binNumber(bin.box, 1.0), bin, error)) << error.toStdString();
            auto projected = std::make_shared<chart::ProjectedBin>(chart::project(bin));
            thinned.push_back(projected);
            auto every = std::make_shared<chart::ProjectedBin>(*projected);
            for (auto* shapes : {&every->rings, &every->shorelines, &every->lakeShores, &every->rivers, &every->borders})
                for (chart::Shape& shape : *shapes) {
                    points += shape.points.size();
                    kept += chart::thinned(shape, tolerance).size();
                    shape.keep.clear();
                }
            full.push_back(every);
        }
    }
    // Many points fall below the tolerance at this scale.
    EXPECT_LT(kept, points * 4 / 5) << kept << " of " << points;

    QImage fast(pixels.size(), QImage::Format_RGB32), slow(pixels.size(), QImage::Format_RGB32);
    chart::paintBlock(thinned, chart::Look::Chart, level, pixels, fast);
    chart::paintBlock(full, chart::Look::Chart, level, pixels, slow);
    int land = 0, water = 0, opposite = 0, inkMoved = 0, ink = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const Ground a = groundOf(fast.pixel(x, y)), b = groundOf(slow.pixel(x, y));
            land += b == Ground::Land;
            water += b == Ground::Water;
            ink += b == Ground::Ink;
            inkMoved += (a == Ground::Ink) != (b == Ground::Ink);
            if (a != b && a != Ground::Ink && b != Ground::Ink && ++opposite <= 5)
                ADD_FAILURE() << "pixel " << x << " " << y << " is " << (a == Ground::Land ? "land" : "water")
                              << " thinned, not as painted from every point";
        }
    }
    EXPECT_EQ(opposite, 0);
    EXPECT_GT(land, 5000);
    EXPECT_GT(water, 5000);
    EXPECT_GT(ink, 5000);
    // The shore's ink moves by a fraction of a pixel: its antialiased edge changes class here and
    // there, never much of it.
    EXPECT_LT(inkMoved * 20, ink) << inkMoved << " of " << ink;
}

// Bins meet along whole degrees of latitude too. A coast leaves the bin 11-12 E, 58-59 N on its
// south edge, reaching the edge in a long shallow approach from 0.15 pixels above it at level 9,
// and runs on south in the bin below. Thinned, the point where it meets the edge must stay: left
// out, the ring closes from the last point above the edge straight to the bin's corner and water
// opens along the edge, where the bin below has land. At level 9 the edge at 58 N lies 0.06
// pixels below a row of pixel middles, so a sliver that thin shows.
TEST(ChartPainter, ACoastLeavingABinSouthwardMeetsTheBinBelow)
{
    const int level = 9;
    const double world = 256.0 * (1 << level);
    const double pixel = (chart::unitMercator(11.5, 58.0) - chart::unitMercator(11.5, 58.001)).y() * world / 0.001;
    Bin north, south;
    north.box = {11, 12, 58, 59};
    north.shorelines.push_back({{11.3, 59.0}, {11.3, 58.2}, {11.3, 58.0 + 0.15 / pixel}, {11.5, 58.0}});
    south.box = {11, 12, 57, 58};
    south.shorelines.push_back({{11.5, 58.0}, {11.5, 57.5}, {11.5, 57.0}});
    // Both close to the east, dry land.
    chart::ProjectedShore thinned, full;
    for (const Bin& bin : {north, south}) {
        auto projected = std::make_shared<chart::ProjectedBin>(chart::project(bin));
        thinned.push_back(projected);
        auto every = std::make_shared<chart::ProjectedBin>(*projected);
        for (auto* shapes : {&every->rings, &every->shorelines})
            for (chart::Shape& shape : *shapes)
                shape.keep.clear();
        full.push_back(every);
    }
    const QPointF from = chart::unitMercator(11.2, 58.1) * world, to = chart::unitMercator(11.9, 57.9) * world;
    const QRect pixels(from.toPoint(), to.toPoint());
    const double edge = chart::unitMercator(11.5, 58.0).y() * world - pixels.top();
    ASSERT_GT(edge - std::floor(edge), 0.5) << "a row of pixel middles just north of the edge";
    ASSERT_LT(edge - std::floor(edge), 0.6);
    QImage fast(pixels.size(), QImage::Format_RGB32), slow(pixels.size(), QImage::Format_RGB32);
    chart::paintBlock(thinned, chart::Look::Chart, level, pixels, fast);
    chart::paintBlock(full, chart::Look::Chart, level, pixels, slow);
    int land = 0, water = 0, opposite = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const Ground a = groundOf(fast.pixel(x, y)), b = groundOf(slow.pixel(x, y));
            land += b == Ground::Land;
            water += b == Ground::Water;
            if (a != b && a != Ground::Ink && b != Ground::Ink && ++opposite <= 5)
                ADD_FAILURE() << "pixel " << x << " " << y << " is " << (a == Ground::Land ? "land" : "water")
                              << " thinned, not as painted from every point";
        }
    }
    EXPECT_EQ(opposite, 0);
    EXPECT_GT(land, 1000);
    EXPECT_GT(water, 1000);
}

TEST(ChartPainter, ADamagedShorelineFileIsRefused)
{
    // One bin of Hvaler through GMT, read back whole, then cut short and spoilt.
    QByteArray bytes;
    QString error;
    ASSERT_TRUE(chart::extractShore({{'f', {10.2, 10.8, 59.2, 59.8}}}, bytes, error)) << error.toStdString();
    chart::ShoreFile whole;
    ASSERT_TRUE(whole.adopt(bytes, error)) << error.toStdString();
    Bin bin;
    bin.box = {10, 11, 59, 60};
    ASSERT_TRUE(whole.bin('f', chart::binNumber(bin.box, 1.0), bin, error)) << error.toStdString();
    EXPECT_GT(bin.shorelines.size() + bin.lakeShores.size(), 10u);
    // A bin that was not extracted says so.
    Bin away;
    EXPECT_FALSE(whole.bin('f', chart::binNumber({20, 21, 59, 60}, 1.0), away, error));
    EXPECT_TRUE(error.contains("not extracted")) << error.toStdString();
    EXPECT_FALSE(whole.hasResolution('h'));

    const struct {
        const char* what;
        QByteArray bytes;
    } damaged[] = {
        {"empty", QByteArray()},
        {"other file", QByteArray("PNG\r\n\x1a\n0000000000000000000000")},
        {"cut in its index", bytes.left(200)},
        {"cut in its last bin", bytes.left(bytes.size() - 3)},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.what);
        chart::ShoreFile file;
        Bin b;
        b.box = {10, 11, 59, 60};
        const bool opened = file.adopt(d.bytes, error);
        EXPECT_FALSE(opened && file.bin('f', chart::binNumber(b.box, 1.0), b, error));
        EXPECT_FALSE(error.isEmpty());
    }
    // A painter over a damaged file answers no tile, with the reason.
    auto cut = std::make_shared<chart::ShoreFile>();
    ASSERT_TRUE(cut->adopt(bytes.left(bytes.size() - 3), error));
    chart::ChartPainter painter(cut);
    const QPointF hvaler = chart::unitMercator(10.5, 59.5) * 1024.0;
    EXPECT_TRUE(painter.paintTile(chart::Look::Chart, 10, int(hvaler.x()), int(hvaler.y()), error).isNull());
    EXPECT_TRUE(error.contains("damaged")) << error.toStdString();
}

// A tile is painted from all the shoreline it shows, wherever the bins' edges fall: its west
// half is the same as in a wider block that reaches a bin further west. Vestfold's coast at
// level 10, whose tiles' west edges lie inside the bins of the full resolution (a degree wide).
TEST(ChartPainter, ATilesWestIsItsPartOfAWiderBlock)
{
    QByteArray bytes;
    QString error;
    ASSERT_TRUE(chart::extractShore({{'f', {8, 12, 58, 61}}}, bytes, error)) << error.toStdString();
    auto shore = std::make_shared<chart::ShoreFile>();
    ASSERT_TRUE(shore->adopt(bytes, error)) << error.toStdString();
    chart::ChartPainter painter(shore);
    const int level = 10;
    const QPointF at = chart::unitMercator(10.4, 59.25) * double(chart::kTileSize << level);
    const int x = int(at.x()) / chart::kTileSize, y = int(at.y()) / chart::kTileSize;
    for (const int column : {x, x + 1}) {
        SCOPED_TRACE("tile " + std::to_string(level) + "/" + std::to_string(column) + "/" + std::to_string(y));
        const double west = chart::unitMercatorInverse({double(column) / (1 << level), 0}).x();
        ASSERT_GT(west - std::floor(west), 0.1) << "the tile's west edge inside a bin";
        const QImage tile = painter.paintTile(chart::Look::Chart, level, column, y, error);
        ASSERT_EQ(tile.size(), QSize(256, 256)) << error.toStdString();
        // Four tiles (1.4 degrees) further west: its west edge lies in another bin.
        const QRect wide((column - 4) * 256, y * 256, 5 * 256, 256);
        const QImage block = chart::ChartPainter(shore).paint(chart::Look::Chart, level, wide, error);
        ASSERT_EQ(block.size(), wide.size()) << error.toStdString();
        const QImage part = block.copy(4 * 256, 0, 256, 256).convertToFormat(tile.format());
        int differing = 0;
        QSet<QRgb> colours;
        for (int row = 0; row < 256; ++row)
            for (int col = 0; col < 128; ++col) {
                const QRgb a = tile.pixel(col, row), b = part.pixel(col, row);
                differing += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 24;
                colours.insert(a);
            }
        EXPECT_GT(colours.size(), 2) << "land, water and the shore between";
        EXPECT_EQ(differing, 0) << "pixels unlike the wider block's";
    }
}

} // namespace
