// The chart painter on made-up bins and a small shoreline file: how pieces cut at a bin's edge
// are closed, from which level rivers show, and a damaged shoreline file refused.
#include "chart/ChartLook.h"
#include "chart/ChartPainter.h"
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
