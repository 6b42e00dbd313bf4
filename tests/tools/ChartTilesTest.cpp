// gridal-chart-tiles run as `make tiles` runs it, on small areas: where its chart puts land and
// water against GMT's own point-in-land test, where its level-14 shoreline lies against PROJ's
// Web Mercator, and what it refuses.
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <proj.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A status of -1 stands for a program that did not start, ran too long or crashed, so a test
// expecting 0 or 2 fails in each of these cases. After the first two, output and errors are empty
// as well.
struct Finished {
    int status = -1;
    QString output, errors;
};

Finished runProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    // Relative paths in the arguments resolve in this folder, which is deleted on return, so
    // anything a test wants to read afterwards needs an absolute path.
    QTemporaryDir scratch; // GMT leaves a history file where it runs
    QProcess process;
    process.setWorkingDirectory(scratch.path());
    process.start(program, arguments);
    Finished result;
    if (!process.waitForStarted())
        return result;
    // The input is only queued here, and closing the channel takes effect once it has been
    // written. The program then sees the end of its input; without that, gmt select would go on
    // waiting for more points. waitForFinished moves data both ways, so long input and long output
    // cannot block each other.
    process.write(input);
    process.closeWriteChannel();
    // The limit is in milliseconds: five minutes. The second wait after the kill lets the process
    // end before its QProcess is destroyed.
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // exitCode means something only after a normal exit, so a crash is turned into -1.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

Finished chartTiles(const QStringList& arguments)
{
    return runProgram(GRIDAL_CHART_TILES_PATH, arguments);
}

constexpr double kPi = 3.14159265358979323846;

// A tile pixel's centre in longitude and latitude, from the spherical Mercator's own inverse.
void pixelToLonLat(int level, int tileX, int tileY, double px, double py, double& lon, double& lat)
{
    // The world's width in pixels at this level, 4194304 at level 14. Dividing by it gives
    // fractions of the world, counted from the west edge and from the north edge. Column 8690 at
    // level 14 starts at 8690 / 16384 * 360 - 180, about 10.9424 E.
    const double world = 256.0 * std::pow(2.0, level);
    const double x = (tileX * 256.0 + px) / world, y = (tileY * 256.0 + py) / world;
    lon = x * 360.0 - 180.0;
    // y = 0 gives about 85.05 N, y = 0.5 the equator and y = 1 about 85.05 S. A pixel's centre
    // needs px and py ending in .5, while 0 and 256 give the tile's edges.
    lat = std::atan(std::sinh(kPi * (1.0 - 2.0 * y))) * 180.0 / kPi;
}

enum class Ground { Land, Water, Other };

// The chart's land is warm (red above blue), its water blue (blue above red); its ink neither.
Ground groundOf(QRgb pixel)
{
    const int r = qRed(pixel), b = qBlue(pixel);
    // Darkness is tested first, so that dark ink with a red or blue tinge is not taken for ground.
    // For lighter pixels, a red minus blue from -20 to 40 stays Other: doubtful colours are left
    // out, not guessed.
    if (qGray(pixel) < 120)
        return Ground::Other;
    if (r - b > 40)
        return Ground::Land;
    if (b - r > 20)
        return Ground::Water;
    return Ground::Other;
}

// land is what the chart painted, not GMT's answer; the tests compare the two by the sample's
// index.
struct Sample {
    double lon, lat;
    bool land;
};

// Chart pixels on a grid whose whole neighbourhood has one ground: clear of the shore's line and
// of the one-pixel doubt any rasteriser has at an edge.
std::vector<Sample> clearSamples(const QString& chart, int level, int step)
{
    std::vector<Sample> samples;
    // Tiles lie at level/column/row.png. A missing level folder lists nothing and yields no
    // samples, so the caller has to check how many it got.
    QDir levelDir(chart + "/" + QString::number(level));
    for (const QString& column : levelDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir columnDir(levelDir.filePath(column));
        for (const QString& file : columnDir.entryList({"*.png"}, QDir::Files)) {
            const QImage tile(columnDir.filePath(file));
            // An image that cannot be read has size 0 by 0 and is reported here too. Skipping it
            // keeps the pixel reads below inside the image.
            if (tile.size() != QSize(256, 256)) {
                ADD_FAILURE() << "not a 256-pixel tile: " << file.toStdString();
                continue;
            }
            // Positions run from 3 to at most 252, so the 7 by 7 neighbourhood stays within 0 to
            // 255. A step of 12 gives 21 positions each way, 441 candidates a tile.
            for (int py = 3; py < 253; py += step) {
                for (int px = 3; px < 253; px += step) {
                    const Ground ground = groundOf(tile.pixel(px, py));
                    bool clear = ground != Ground::Other;
                    for (int dy = -3; dy <= 3 && clear; ++dy)
                        for (int dx = -3; dx <= 3 && clear; ++dx)
                            clear = groundOf(tile.pixel(px + dx, py + dy)) == ground;
                    if (!clear)
                        continue;
                    Sample s;
                    // The folder's name is the tile's column and the file's name its row.
                    pixelToLonLat(level, column.toInt(), QFileInfo(file).baseName().toInt(), px + 0.5, py + 0.5, s.lon,
                                  s.lat);
                    s.land = ground == Ground::Land;
                    samples.push_back(s);
                }
            }
        }
    }
    return samples;
}

// GMT's own answer for each sample: true where it is dry land.
std::vector<bool> gmtDry(const std::vector<Sample>& samples, char resolution)
{
    QByteArray input;
    // The index travels as a third field because GMT drops the points it rejects, so a line's
    // position in the output no longer tells which sample it is.
    for (size_t i = 0; i < samples.size(); ++i)
        input += QByteArray::number(samples[i].lon, 'f', 9) + ' ' + QByteArray::number(samples[i].lat, 'f', 9) + ' ' +
                 QByteArray::number(static_cast<qulonglong>(i)) + '\n';
    // -Ns/k skips points in wet areas and keeps those in dry ones; lakes count as wet. The
    // resolution should be the one the chart was painted from, or the two shorelines differ.
    const Finished select = runProgram("gmt", {"select", "-Rd", QString("-D") + resolution, "-Ns/k"}, input);
    EXPECT_EQ(select.status, 0) << select.errors.toStdString();
    // A sample missing from GMT's output stays false, that is, water.
    std::vector<bool> dry(samples.size(), false);
    for (const QString& line : select.output.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.simplified().split(' ');
        if (fields.size() >= 3 && fields[2].toULongLong() < dry.size())
            dry[fields[2].toULongLong()] = true;
    }
    return dry;
}

TEST(ChartTiles, LandAndWaterLieWhereGmtPutsThem)
{
    // level is the one level sampled, even where the arguments make several: the world case makes
    // 0 to 2 and checks 2.
    struct Case {
        const char* what;
        QStringList arguments;
        int level;
        char resolution;
        int step;
    };
    const Case cases[] = {
        // Hvaler's islands and sounds at harbour scale, from the full resolution.
        {"harbour scale", {"--world-levels", "none", "--area", "59.00/59.03/10.95/11.02", "--area-levels", "14"}, 14, 'f', 12},
        // The whole world from the low resolution: continents, the Caspian (a lake), Antarctica
        // and the bins either side of the date line.
        {"world", {"--world-levels", "0-2", "--area-levels", "none"}, 2, 'l', 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir out;
        const Finished made = chartTiles(QStringList{"--out", out.path(), "--threads", "2"} + c.arguments);
        ASSERT_EQ(made.status, 0) << made.errors.toStdString();
        const std::vector<Sample> samples = clearSamples(out.filePath("chart"), c.level, c.step);
        const std::vector<bool> dry = gmtDry(samples, c.resolution);
        int land = 0, water = 0, wrong = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            (samples[i].land ? land : water) += 1;
            // wrong counts each mismatch, but only the first five are printed, so a badly shifted
            // chart does not flood the log.
            if (samples[i].land != dry[i] && ++wrong <= 5)
                ADD_FAILURE() << (samples[i].land ? "land" : "water") << " painted at " << samples[i].lon << " "
                              << samples[i].lat;
        }
        EXPECT_EQ(wrong, 0);
        // Both grounds were checked, many times each.
        EXPECT_GT(land, 100);
        // A chart without tiles would give no samples and wrong would still be 0; these floors
        // make that fail.
        EXPECT_GT(water, 100);
    }
}

TEST(ChartTiles, AnAreasEdgeTilesArePaintedFromAllTheirShore)
{
    // The home waters at level 7: their tiles reach far past the area (west to 8.4 E, east to
    // 14.1 E), inland Norway and Sweden on both sides; every corner and centre as GMT has it
    // (level 7 is painted from the high resolution).
    QTemporaryDir out;
    const Finished made = chartTiles({"--out", out.path(), "--world-levels", "none", "--area", "58.9/60.5/9.9/11.5",
                                      "--area-levels", "7", "--threads", "2"});
    ASSERT_EQ(made.status, 0) << made.errors.toStdString();
    std::vector<Sample> samples;
    QDir levelDir(out.filePath("chart/7"));
    int tiles = 0;
    for (const QString& column : levelDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir columnDir(levelDir.filePath(column));
        for (const QString& file : columnDir.entryList({"*.png"}, QDir::Files)) {
            const QImage tile(columnDir.filePath(file));
            ASSERT_EQ(tile.size(), QSize(256, 256)) << file.toStdString();
            ++tiles;
            // Unlike clearSamples, this judges each point by its own pixel alone, so a point just
            // beside the shore would be compared too.
            for (const QPoint at : {QPoint(5, 5), QPoint(250, 5), QPoint(5, 250), QPoint(250, 250), QPoint(128, 128)}) {
                const Ground ground = groundOf(tile.pixel(at));
                if (ground == Ground::Other)
                    continue; // the shore's ink
                Sample s;
                pixelToLonLat(7, column.toInt(), QFileInfo(file).baseName().toInt(), at.x() + 0.5, at.y() + 0.5, s.lon, s.lat);
                s.land = ground == Ground::Land;
                samples.push_back(s);
            }
        }
    }
    // A level-7 tile is 2.8125 degrees wide, so 9.9 to 11.5 E touches columns 67 and 68; the
    // latitudes touch rows 36 and 37.
    EXPECT_EQ(tiles, 4);
    // Four tiles have 20 points, of which at least 16 must show land or water, so ink can hide no
    // more than four.
    ASSERT_GE(samples.size(), size_t(tiles) * 4);
    const std::vector<bool> dry = gmtDry(samples, 'h');
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(samples[i].land, bool(dry[i])) << (samples[i].land ? "land" : "water") << " painted at "
                                                 << samples[i].lon << " " << samples[i].lat;
}

TEST(ChartTiles, TheShorelineLiesOnWebMercatorAtLevel14)
{
    // One level-14 tile in Hvaler, from its corner's number.
    const int tileX = 8690, tileY = 4837, level = 14;
    QTemporaryDir out;
    double west, north, east, south;
    // Pixel 0 is the tile's north-west corner and 256 its south-east one, shared with the next
    // tile.
    pixelToLonLat(level, tileX, tileY, 0, 0, west, north);
    pixelToLonLat(level, tileX, tileY, 256, 256, east, south);
    // The chart program takes south/north/west/east, whereas GMT's -R below takes
    // west/east/south/north.
    const QString area = QString("%1/%2/%3/%4").arg(south, 0, 'f', 6).arg(north, 0, 'f', 6).arg(west, 0, 'f', 6).arg(east, 0, 'f', 6);
    const Finished made = chartTiles({"--out", out.path(), "--world-levels", "none", "--area", area, "--area-levels", "14"});
    ASSERT_EQ(made.status, 0) << made.errors.toStdString();
    const QImage lines(out.filePath(QString("lines/14/%1/%2.png").arg(tileX).arg(tileY)));
    // A tile that was not made loads as an empty image and stops the test here, before its pixels
    // are read.
    ASSERT_EQ(lines.size(), QSize(256, 256));

    // The shoreline's points as GMT has them, through PROJ's EPSG:3857.
    const Finished coast = runProgram("gmt", {"coast", QString("-R%1/%2/%3/%4").arg(west, 0, 'f', 6).arg(east, 0, 'f', 6).arg(south, 0, 'f', 6).arg(north, 0, 'f', 6),
                                  "-Df", "-W", "-M"});
    ASSERT_EQ(coast.status, 0) << coast.errors.toStdString();
    PJ_CONTEXT* context = proj_context_create();
    PJ* raw = proj_create_crs_to_crs(context, "EPSG:4326", "EPSG:3857", nullptr);
    ASSERT_NE(raw, nullptr);
    PJ* mercator = proj_normalize_for_visualization(context, raw); // longitude first
    // The normalised transformation is an object of its own, so the first can go at once.
    proj_destroy(raw);
    ASSERT_NE(mercator, nullptr);
    // half is the distance in metres from the map's centre to its edge. A level-14 tile spans
    // about 2446 projected metres, so a pixel is about 9.55.
    const double half = 20037508.342789244, tileMetres = 2 * half / (1 << level);
    int points = 0, onLine = 0;
    for (const QString& line : coast.output.split('\n', Qt::SkipEmptyParts)) {
        // Lines starting with > separate the shoreline's segments and hold no point.
        if (line.startsWith('>'))
            continue;
        const QStringList fields = line.simplified().split(' ');
        const PJ_COORD xy = proj_trans(mercator, PJ_FWD, proj_coord(fields[0].toDouble(), fields[1].toDouble(), 0, 0));
        // Metres from the world's west edge become world pixels, less those before this tile. The
        // next line measures from the north edge, since northings grow upwards and rows downwards.
        const double px = (xy.xy.x + half) / tileMetres * 256.0 - tileX * 256.0;
        const double py = (half - xy.xy.y) / tileMetres * 256.0 - tileY * 256.0;
        // Points off the tile or within a pixel of its border are dropped, since the ink around
        // them may lie on another tile.
        if (px < 1 || py < 1 || px > 255 || py > 255)
            continue;
        ++points;
        // A point counts as drawn if any of the nine pixels around it is inked: 100.7 is looked
        // for in columns 99 to 101.
        bool inked = false;
        for (int dy = -1; dy <= 1 && !inked; ++dy)
            for (int dx = -1; dx <= 1 && !inked; ++dx)
                inked = qAlpha(lines.pixel(static_cast<int>(px) + dx, static_cast<int>(py) + dy)) > 64;
        onLine += inked;
    }
    proj_destroy(mercator);
    proj_context_destroy(context);
    // With no points the equality below would hold as 0 == 0.
    ASSERT_GT(points, 20);
    EXPECT_EQ(onLine, points);
}

TEST(ChartTiles, RefusesBadArguments)
{
    struct Case {
        QStringList arguments;
        const char* message;
    };
    // Each message is a fragment looked for in the error, not its whole text. The last case would
    // need about 13 million tiles: 4096 columns by some 3176 rows.
    const Case cases[] = {
        {{}, "--out is needed"},
        {{"--out"}, "missing value after --out"},
        {{"--frobnicate", "1"}, "unknown option --frobnicate"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--world-levels", "3-1"}, "--world-levels is FIRST-LAST"},
        {{"--world-levels", "0-9"}, "--world-levels is FIRST-LAST"},
        {{"--area-levels", "seven"}, "--area-levels is FIRST-LAST"},
        {{"--area", "60/59/10/11"}, "--area is SOUTH/NORTH/WEST/EAST"},
        {{"--area", "59/60/10"}, "--area is SOUTH/NORTH/WEST/EAST"},
        {{"--area", "59/89/10/11"}, "--area is SOUTH/NORTH/WEST/EAST"},
        {{"--area", "59/60/10/11/12"}, "--area is SOUTH/NORTH/WEST/EAST"},
        {{"--area", "59/60/1e999/11"}, "--area is SOUTH/NORTH/WEST/EAST"},
        {{"--threads", "0"}, "--threads is 1 to 256"},
        {{"--world-levels", "0-6", "--area-levels", "5-8"}, "--area-levels must lie above --world-levels"},
        {{"--world-levels", "none", "--area-levels", "none"}, "nothing to make"},
        {{"--write-shore", "x.bin", "--shore", "y.bin"}, "--write-shore takes no --out or --shore"},
        {{"--world-levels", "none", "--area", "-80/80/-180/180", "--area-levels", "12"}, "choose a smaller area"},
    };
    for (const Case& c : cases) {
        // The folder exists already, so the output is a child of it that the test never creates;
        // its absence at the end shows that nothing was written.
        QTemporaryDir home;
        const QString out = home.filePath("tiles");
        QStringList arguments = c.arguments;
        // A valid --out is added so that the refusal concerns the case's own arguments. It also
        // completes the --write-shore case, and it follows --frobnicate when that stands alone.
        if (!arguments.contains("--out") && QString(c.message) != "--out is needed")
            arguments << "--out" << out;
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Finished refused = chartTiles(arguments);
        EXPECT_EQ(refused.status, 2);
        EXPECT_TRUE(refused.errors.startsWith("gridal-chart-tiles: ")) << refused.errors.toStdString();
        EXPECT_TRUE(refused.errors.contains(c.message)) << refused.errors.toStdString();
        EXPECT_TRUE(refused.errors.endsWith(" (see --help)\n")) << refused.errors.toStdString();
        // Together with the required ending, this makes the error exactly one line.
        EXPECT_EQ(refused.errors.count('\n'), 1) << refused.errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

} // namespace
