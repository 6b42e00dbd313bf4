// GMT's dumps read into bins of closed rings; see ChartShore.h for the odd-even rule.
#include "ChartShore.h"

#include <QByteArray>
#include <QHash>
#include <QPolygonF>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>

namespace chart {

namespace {

// Long enough for the whole world at a fine resolution on a slow machine.
constexpr int kGmtTimeoutMs = 10 * 60 * 1000;

// Runs one gmt command to its end and appends its standard output to `output`. An exit code other
// than 0, a crash or a stall gives false with a message; output gathered until then stays in
// `output`, so callers use it only on true.
bool runGmt(const QStringList& arguments, const QByteArray& input, QByteArray& output, QString& error)
{
    // GMT leaves a history file in the folder it runs in: a folder of its own, dropped after.
    QTemporaryDir scratch;
    QProcess gmt;
    if (scratch.isValid())
        gmt.setWorkingDirectory(scratch.path());
    gmt.start("gmt", arguments);
    if (!gmt.waitForStarted()) {
        error = "cannot run gmt (Debian package gmt): " + gmt.errorString();
        return false;
    }
    if (!input.isEmpty())
        gmt.write(input);
    // Tells gmt that its input has ended; a command reading points from standard input would
    // otherwise keep waiting for more. What was written before is still delivered.
    gmt.closeWriteChannel();
    // Read as it comes: a world dump is tens of megabytes.
    while (gmt.state() != QProcess::NotRunning) {
        // The timeout starts anew with every wait, so it limits silence and not the whole run. The
        // wait also returns false when gmt simply ends, hence the second look at the state.
        if (!gmt.waitForReadyRead(kGmtTimeoutMs) && gmt.state() != QProcess::NotRunning) {
            gmt.kill();
            gmt.waitForFinished();
            error = "gmt " + arguments.value(0) + " did not finish";
            return false;
        }
        output += gmt.readAllStandardOutput();
    }
    // Picks up what came between the last read and the end of the process.
    output += gmt.readAllStandardOutput();
    if (gmt.exitStatus() != QProcess::NormalExit || gmt.exitCode() != 0) {
        error = "gmt " + arguments.join(' ') + " failed: " + QString::fromLocal8Bit(gmt.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

QString regionArgument(const Region& r)
{
    return QString("-R%1/%2/%3/%4").arg(r.west, 0, 'g', 12).arg(r.east, 0, 'g', 12).arg(r.south, 0, 'g', 12).arg(r.north, 0, 'g', 12);
}

// One piece of a dump: the bin number of its header (-1 when the header names none) and points.
struct Piece {
    int bin = -1;
    int level = 1; // 1 the sea's shore, 2 and up the shores of lakes and what lies in them
    Line points;
};

// The dump's segments. Headers look like "> Shore Bin # 10810, Level 1".
bool parseDump(const QByteArray& text, std::vector<Piece>& pieces, QString& error)
{
    const char* at = text.constData();
    const char* const end = at + text.size();
    while (at < end) {
        const char* eol = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (!eol)
            eol = end;
        // A copy of the one line, ended by a zero, so that strtod and atoi cannot read on into the
        // next line.
        const std::string line(at, eol);
        at = eol + 1;
        if (line.empty())
            continue;
        if (line[0] == '>') {
            Piece piece;
            const size_t hash = line.find("Bin # ");
            // Skips the six characters of the label; atoi then stops at the comma, so "Bin #
            // 10810, Level 1" gives 10810.
            if (hash != std::string::npos)
                piece.bin = std::atoi(line.c_str() + hash + 6);
            const size_t level = line.find("Level ");
            if (level != std::string::npos)
                piece.level = std::atoi(line.c_str() + level + 6);
            pieces.push_back(std::move(piece));
            continue;
        }
        char* next = nullptr;
        const double lon = std::strtod(line.c_str(), &next);
        char* after = nullptr;
        const double lat = std::strtod(next, &after);
        // One test catches both numbers: when the longitude does not parse, `next` stays at the
        // line's start, the second strtod fails at the same place and `after` equals `next`.
        if (after == next || !std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lat) > 90.0) {
            error = QString("gmt wrote a line that is no point: %1").arg(QString::fromStdString(line).left(80));
            return false;
        }
        // Points ahead of any header go to a piece with bin -1, which readPieces refuses when it
        // looks up the bin.
        if (pieces.empty())
            pieces.emplace_back();
        pieces.back().points.emplace_back(lon, lat);
    }
    return true;
}

// Where a point on the box's edge lies along it, counter-clockwise from the south-west corner:
// 0..1 the south edge, 1..2 the east, 2..3 the north, 3..4 the west.
double perimeter(const Region& box, const QPointF& p)
{
    const double width = box.east - box.west, height = box.north - box.south;
    const double south = std::fabs(p.y() - box.south), east = std::fabs(p.x() - box.east);
    const double north = std::fabs(p.y() - box.north), west = std::fabs(p.x() - box.west);
    // The nearest edge is taken and not an exact match, so a point slightly off the edge still
    // gets a place. In a box from 10 to 12 east and 40 to 42 north, the point (12, 40.5) lies at 1
    // + 0.5 / 2 = 1.25. At a corner two edges tie, and the order of the tests gives 0, 1, 2 and 3
    // for the corners from the south-west round.
    const double nearest = std::min(std::min(south, east), std::min(north, west));
    if (nearest == south)
        return std::clamp((p.x() - box.west) / width, 0.0, 1.0);
    if (nearest == east)
        return 1.0 + std::clamp((p.y() - box.south) / height, 0.0, 1.0);
    if (nearest == north)
        return 2.0 + std::clamp((box.east - p.x()) / width, 0.0, 1.0);
    return 3.0 + std::clamp((box.north - p.y()) / height, 0.0, 1.0);
}

// The corner at the whole number k of perimeter's scale. The remainder lets a walk run on past the
// south-west corner, where 4 stands for 0 again.
QPointF corner(const Region& box, int k)
{
    switch (k % 4) {
    case 0:
        return {box.west, box.south};
    case 1:
        return {box.east, box.south};
    case 2:
        return {box.east, box.north};
    default:
        return {box.west, box.north};
    }
}

bool oddEvenInside(const std::vector<Line>& rings, const QPointF& p)
{
    bool inside = false;
    // Flipping once per ring gives the same answer as one odd-even fill of all rings together, so
    // the order of the rings does not matter.
    for (const Line& ring : rings)
        if (QPolygonF(QList<QPointF>(ring.begin(), ring.end())).containsPoint(p, Qt::OddEvenFill))
            inside = !inside;
    return inside;
}

// The longitude moved by whole turns next to the reference.
double near(double lon, double reference)
{
    // For example 359.5 beside a reference of 0 becomes -0.5. A difference of exactly 180 is left
    // as it is.
    while (lon - reference > 180.0)
        lon -= 360.0;
    while (lon - reference < -180.0)
        lon += 360.0;
    return lon;
}

// The dump's pieces with points moved next to their bin's middle and snapped to its grid, each
// handed to `take` with its bin.
bool readPieces(char resolution, const Region& region, const QString& option, int steps,
                const QHash<int, size_t>& binOf, Shore& shore, const std::function<void(Bin&, Piece&)>& take,
                QString& error)
{
    QByteArray text;
    if (!runGmt({"coast", regionArgument(region), QString("-D") + resolution, option, "-M"}, {}, text, error))
        return false;
    std::vector<Piece> pieces;
    if (!parseDump(text, pieces, error))
        return false;
    text.clear();
    for (Piece& piece : pieces) {
        // A single point draws no line, and the shore file's reader refuses lines of fewer than
        // two points.
        if (piece.points.size() < 2)
            continue;
        const auto found = binOf.constFind(piece.bin);
        if (found == binOf.cend()) {
            error = QString("gmt dumped a line of bin %1, outside the region").arg(piece.bin);
            return false;
        }
        Bin& bin = shore.bins[*found];
        const Region& b = bin.box;
        const double middle = (b.west + b.east) / 2.0;
        for (QPointF& p : piece.points) {
            p.setX(near(p.x(), middle));
            if (steps > 0) {
                const double w = b.east - b.west, h = b.north - b.south;
                // Rounds to the nearest grid step and stays within the box: with 4 steps in a bin
                // from 10 to 12, 10.26 is 0.52 steps in, rounds to 1 and becomes 10.5. Cut ends
                // land on the box's edge again, where closeAlongEdge expects them. The longitude
                // must have been moved by near() first, or the clamp would push it to the wrong
                // side.
                p.setX(b.west + std::clamp(std::round((p.x() - b.west) / w * steps), 0.0, double(steps)) * w / steps);
                p.setY(b.south + std::clamp(std::round((p.y() - b.south) / h * steps), 0.0, double(steps)) * h / steps);
            }
        }
        take(bin, piece);
    }
    return true;
}

} // namespace

double binSize(char resolution)
{
    // Each size divides 360 and 180 evenly, so the world is a whole number of columns and rows:
    // 360 by 180 bins for 'f', 36 by 18 for 'l'. Callers take 0 as an unknown letter.
    switch (resolution) {
    case 'f':
        return 1.0;
    case 'h':
        return 2.0;
    case 'i':
        return 5.0;
    case 'l':
        return 10.0;
    default:
        return 0.0;
    }
}

// Walks the box's edge from the piece's end to its start and adds the corners passed on the way.
// An end at 1.25 and a start at 3.5 add corners 2 and 3, the north-east and north-west. The piece
// must have at least one point.
Line closeAlongEdge(const Region& box, Line piece)
{
    const double from = perimeter(box, piece.back());
    // A start behind the end is reached by going on round the box: from 3.5 to 0.5 becomes 3.5 to
    // 4.5, which passes corner 4, the south-west.
    double to = perimeter(box, piece.front());
    if (to < from)
        to += 4.0;
    // Both limits leave out a corner where the piece itself ends or starts, so that no point is
    // doubled.
    for (int k = static_cast<int>(std::floor(from)) + 1; k < to; ++k)
        piece.push_back(corner(box, k));
    piece.push_back(piece.front());
    return piece;
}

std::vector<Line> landRings(const Bin& bin)
{
    std::vector<Line> rings;
    rings.reserve(bin.shorelines.size() + bin.lakeShores.size() + 1);
    for (const std::vector<Line>* lines : {&bin.shorelines, &bin.lakeShores})
        for (const Line& piece : *lines)
            rings.push_back(piece.front() == piece.back() ? piece : closeAlongEdge(bin.box, piece));
    // One more ring round the whole box flips every point inside it, which turns painted water
    // into painted land.
    if (bin.flipped) {
        const Region& b = bin.box;
        rings.push_back({{b.west, b.south}, {b.east, b.south}, {b.east, b.north}, {b.west, b.north}, {b.west, b.south}});
    }
    return rings;
}

void settleParity(Bin& bin, bool middleDry)
{
    // Cleared first because landRings reads it: the test has to see the pieces without the box. If
    // they cover the middle and GMT calls it wet, true differs from false and the bin is flipped.
    bin.flipped = false;
    const QPointF middle((bin.box.west + bin.box.east) / 2.0, (bin.box.south + bin.box.north) / 2.0);
    bin.flipped = oddEvenInside(landRings(bin), middle) != middleDry;
}

// With 1 degree bins, a box with its north edge at 50 and its west edge at -5 is in row 40 and
// column 355: 40 * 360 + 355 = 14755. Boxes at 181 and -179 get the same number, and the remainder
// brings a west edge of 360 back to column 0.
int binNumber(const Region& box, double size)
{
    const int columns = static_cast<int>(std::lround(360.0 / size));
    const int row = static_cast<int>(std::lround((90.0 - box.north) / size));
    const int column = static_cast<int>(std::lround((box.west < 0 ? box.west + 360.0 : box.west) / size)) % columns;
    return row * columns + column;
}

bool readShore(char resolution, const Region& wanted, Shore& shore, QString& error, int steps)
{
    const double size = binSize(resolution);
    if (size <= 0.0) {
        error = QString("no GSHHG bins known for resolution %1").arg(resolution);
        return false;
    }
    // GMT cuts its pieces at the bins' edges and at the region's: a region made of whole bins
    // leaves only the bins' edges to close along.
    Region region;
    region.west = std::floor(wanted.west / size) * size;
    region.east = std::ceil(wanted.east / size) * size;
    region.south = std::max(-90.0, std::floor(wanted.south / size) * size);
    region.north = std::min(90.0, std::ceil(wanted.north / size) * size);
    // More than one turn would list the same bin number twice, and binOf can hold only one index
    // for it.
    if (region.east - region.west > 360.0)
        region.east = region.west + 360.0;

    shore = Shore();
    shore.resolution = resolution;
    QHash<int, size_t> binOf; // GSHHG bin number to index in shore.bins
    for (double south = region.south; south < region.north - 1e-9; south += size) {
        for (double west = region.west; west < region.east - 1e-9; west += size) {
            Bin bin;
            bin.box = {west, west + size, south, south + size};
            // An index and not a pointer, as the vector still grows and may move its bins.
            binOf.insert(binNumber(bin.box, size), shore.bins.size());
            shore.bins.push_back(std::move(bin));
        }
    }

    auto takeShore = [](Bin& bin, Piece& piece) {
        (piece.level >= 2 ? bin.lakeShores : bin.shorelines).push_back(std::move(piece.points));
    };
    // For rivers and borders the header's level is their class. It is stored side by side with the
    // line, so both lists must grow together.
    auto takeRiver = [](Bin& bin, Piece& piece) {
        bin.riverClasses.push_back(piece.level);
        bin.rivers.push_back(std::move(piece.points));
    };
    auto takeBorder = [](Bin& bin, Piece& piece) {
        bin.borderClasses.push_back(piece.level);
        bin.borders.push_back(std::move(piece.points));
    };
    if (!readPieces(resolution, region, "-W", steps, binOf, shore, takeShore, error) ||
        !readPieces(resolution, region, "-Ia", steps, binOf, shore, takeRiver, error) ||
        !readPieces(resolution, region, "-Na", steps, binOf, shore, takeBorder, error))
        return false;

    // Settle each bin's parity with GMT's point-in-land test at its middle.
    std::vector<QPointF> middles;
    for (const Bin& bin : shore.bins)
        middles.emplace_back((bin.box.west + bin.box.east) / 2.0, (bin.box.south + bin.box.north) / 2.0);
    // One run of gmt answers for all bins; dry[i] belongs to bins[i] because the middles were
    // listed in the same order.
    std::vector<bool> dry;
    if (!dryPoints(resolution, middles, dry, error))
        return false;
    for (size_t i = 0; i < shore.bins.size(); ++i)
        settleParity(shore.bins[i], dry[i]);
    return true;
}

bool dryPoints(char resolution, const std::vector<QPointF>& points, std::vector<bool>& dry, QString& error)
{
    // All points start as wet. GMT writes back only the dry ones, so a point missing from its
    // answer stays false.
    dry.assign(points.size(), false);
    if (points.empty())
        return true;
    QByteArray input;
    for (size_t i = 0; i < points.size(); ++i) {
        const double lon = near(points[i].x(), 0.0);
        input += QByteArray::number(lon, 'g', 15) + ' ' + QByteArray::number(points[i].y(), 'g', 15) + ' ' +
                 QByteArray::number(static_cast<qulonglong>(i)) + '\n';
    }
    QByteArray output;
    // "-Ns/k": skip what is wet, keep what is dry; the point's number rides along.
    if (!runGmt({"select", "-Rd", QString("-D") + resolution, "-Ns/k"}, input, output, error))
        return false;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Skips the empty piece after the last newline as well.
        if (fields.size() < 3)
            continue;
        bool ok = false;
        const qulonglong index = fields[2].toULongLong(&ok);
        // The number comes from another program's output, so it is checked before it is used as an
        // index.
        if (!ok || index >= points.size()) {
            error = "gmt select answered a point it was not asked: " + QString::fromUtf8(line.left(80));
            return false;
        }
        dry[index] = true;
    }
    return true;
}

} // namespace chart
