// gridal-chart-tiles: XYZ tile pyramids of 256-pixel PNG tiles in spherical Web Mercator, painted
// from the GSHHG shoreline (with its lakes, rivers and borders) read through GMT: the whole world
// at small scales and one sea area at harbour scale from the full resolution. It also writes
// the shoreline file the application paints its chart tiles from on demand.
//
//   gridal-chart-tiles --out FOLDER [--world-levels 0-6] [--area SOUTH/NORTH/WEST/EAST]
//                      [--area-levels 7-14] [--threads N] [--shore FILE]
//   gridal-chart-tiles --write-shore FILE [--area SOUTH/NORTH/WEST/EAST]
//
// --write-shore extracts the whole world's shoreline at every resolution the painting uses into
// FILE (about a minute; with --area, the fine resolutions of that area only); --shore paints
// from such a file, else what the tiles need is read through GMT first.
//
// Writes FOLDER/chart (the nautical chart), FOLDER/standard (a land map) and FOLDER/lines (the
// chart's lines on a transparent ground, drawn over the aerial picture), each <level>/<x>/<y>.png
// with rows counted from the north. Blocks of tiles are painted in parallel; a tile of one colour
// (open sea, inland) is a hard link to one shared picture of that colour. "none" for a level
// range leaves that part out.
#include "CommandLine.h"
#include "chart/ChartLook.h"
#include "chart/ChartPainter.h"
#include "chart/ChartPng.h"
#include "chart/ShoreFile.h"

#include <QFile>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using chart::kTileSize;
using chart::Look;

// Paints map tiles on several threads and saves them as PNG files, or writes only a shoreline
// file. main reads the options into level ranges, turns those into tile ranges and, after a check
// of the total, into blocks of tiles. The shoreline has to be loaded before the painting starts;
// then the workers draw job numbers from one atomic counter, paint a block once for each look, cut
// it into tiles and hand these to a shared TileWriter. A failure in one worker sets a flag that
// keeps the others from starting another block.
constexpr int kMaxLevel = 16;
// The world's tile count grows fourfold with each level: level 8 alone has 256 x 256 = 65,536
// tiles.
constexpr int kMaxWorldLevel = 8;
// A pyramid larger than this is a typing error, not a chart (the default one is about 14,000).
constexpr long long kMaxTiles = 400000;
// Side of a painted block in tiles. With 256-pixel tiles a full block is one image of 2048 x 2048
// pixels.
constexpr int kBlockTiles = 8;
constexpr Look kLooks[] = {Look::Chart, Look::Standard, Look::Lines};

const char* const kHelp =
    "gridal-chart-tiles: paints the chart's tile pyramids (FOLDER/chart, FOLDER/standard and\n"
    "FOLDER/lines, each LEVEL/X/Y.png in Web Mercator) from the GSHHG shoreline read through GMT:\n"
    "the whole world at small scales and one sea area at harbour scale. It also writes the\n"
    "shoreline file the application paints its chart tiles from on demand.\n"
    "\n"
    "usage: gridal-chart-tiles --out FOLDER [--world-levels 0-6|none] [--area SOUTH/NORTH/WEST/EAST]\n"
    "                          [--area-levels 7-14|none] [--threads N] [--shore FILE]\n"
    "       gridal-chart-tiles --write-shore FILE [--area SOUTH/NORTH/WEST/EAST]\n"
    "  --out FOLDER                    where the pyramids are written\n"
    "  --world-levels FIRST-LAST|none  the whole world's levels (default 0-6)\n"
    "  --area SOUTH/NORTH/WEST/EAST    the harbour-scale area in degrees (default 58.9/60.0/9.9/11.2)\n"
    "  --area-levels FIRST-LAST|none   the area's levels (default 7-14)\n"
    "  --threads N                     tiles painted in parallel (default: one a processor)\n"
    "  --shore FILE                    paints from a shoreline file written by --write-shore\n"
    "                                  (default: what the tiles need is read through GMT first)\n"
    "  --write-shore FILE              writes the whole world's shoreline at every resolution the\n"
    "                                  painting uses into FILE (about a minute; with --area, the\n"
    "                                  fine resolutions of that area only), then stops\n"
    "  --help                          this text\n"
    "\n"
    "example:\n"
    "  gridal-chart-tiles --out build/chart-tiles --area 57.5/59.2/10.0/12.0 --area-levels 7-14\n";

int usage(const std::string& message)
{
    return tools::commandLineError("gridal-chart-tiles", message);
}

// Takes plain digits only, so "-1", "+7" and " 7" are refused. Nine digits at most keep atoi from
// overflowing, as 999,999,999 still fits an int. A number outside low to high is stored in value
// all the same, so value counts only when the result is true.
bool readInt(const std::string& text, int low, int high, int& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::atoi(text.c_str());
    return value >= low && value <= high;
}

struct Levels {
    int first = 0, last = -1; // empty when last < first
    bool empty() const { return last < first; }
};

// A single number gives a range of one level: "9" becomes 9 to 9. Otherwise the text is split at
// its first dash, so "7-14" gives 7 and 14, while "14-7" fails the order test, "7-" has an empty
// second half and "7-9-11" leaves "9-11", which is not all digits.
bool readLevels(const std::string& text, int highest, Levels& levels)
{
    if (text == "none") {
        levels = Levels();
        return true;
    }
    const size_t dash = text.find('-');
    if (dash == std::string::npos)
        return readInt(text, 0, highest, levels.first) && readInt(text, 0, highest, levels.last);
    return readInt(text.substr(0, dash), 0, highest, levels.first) &&
           readInt(text.substr(dash + 1), 0, highest, levels.last) && levels.first <= levels.last;
}

bool readNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The end test refuses trailing characters as in "59N"; isfinite refuses "nan", "inf" and
    // overflowing numbers such as "1e999", which strtod itself accepts.
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// Reads four numbers parted by slashes. The fourth piece runs to the end of the text, so a fifth
// number makes it "4/5", which readNumber refuses; with fewer than three slashes find comes back
// empty-handed.
bool readArea(const std::string& text, chart::Region& area)
{
    double v[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t slash = i < 3 ? text.find('/', at) : text.size();
        if (slash == std::string::npos || !readNumber(text.substr(at, slash - at), v[i]))
            return false;
        at = slash + 1;
    }
    if (at != text.size() + 1)
        return false;
    // The option names south, north, west, east, while a Region starts with west and east:
    // "58.9/60.0/9.9/11.2" becomes {9.9, 11.2, 58.9, 60.0}. West must be below east, so an area
    // cannot cross the 180 degree meridian. The limit of 85 degrees stays just inside the square
    // Web Mercator map, which ends near 85.05.
    area = {v[2], v[3], v[0], v[1]};
    return area.south < area.north && area.west < area.east && area.south >= -85.0 && area.north <= 85.0 &&
           area.west >= -180.0 && area.east <= 180.0;
}

// Tiles of one level, in tile numbers (rows from the north), both ends included.
struct TileRange {
    int level;
    int x0, x1, y0, y1;
    long long count() const { return static_cast<long long>(x1 - x0 + 1) * (y1 - y0 + 1); }
};

// A level has 2^level tiles a side, so level 6 runs from 0 to 63 both ways and counts 4,096 tiles.
TileRange worldRange(int level)
{
    return {level, 0, (1 << level) - 1, 0, (1 << level) - 1};
}

// The north-west corner gives the lowest column and row, because rows count from the north. At
// level 7 the longitudes 9.9 and 11.2 fall at 67.52 and 67.98 of 128 columns, so the range is the
// single column 67.
TileRange areaRange(int level, const chart::Region& area)
{
    const int last = (1 << level) - 1;
    const QPointF northWest = chart::unitMercator(area.west, area.north);
    const QPointF southEast = chart::unitMercator(area.east, area.south);
    // The clamp is needed at the far edge: longitude 180 lies at 1.0, which would give tile
    // 2^level, one past the last.
    auto tile = [level, last](double unit) { return std::clamp(static_cast<int>(std::floor(unit * (1 << level))), 0, last); };
    return {level, tile(northWest.x()), tile(southEast.x()), tile(northWest.y()), tile(southEast.y())};
}

// One piece of work for a thread. Blocks at the right and lower edge of a range can be smaller
// than kBlockTiles.
struct Job {
    int level;
    int x0, y0, columns, rows; // the block, in tiles
};

// Writes the tiles of painted blocks; tiles of one colour become links to one shared picture.
class TileWriter {
public:
    explicit TileWriter(std::filesystem::path out) : m_out(std::move(out)) {}

    // Called from several threads at once. Each tile has a path of its own, so only the shared
    // pictures and the count of plain tiles need guarding.
    bool write(Look look, int level, int x, int y, const QImage& tile, std::string& error)
    {
        const std::filesystem::path folder = m_out / chart::lookName(look) / std::to_string(level) / std::to_string(x);
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // The folder itself decides, not the error code: several threads may be creating the same
        // folders, and it is enough that the folder is there afterwards.
        if (!std::filesystem::is_directory(folder)) {
            error = "cannot create " + folder.string();
            return false;
        }
        const std::filesystem::path file = folder / (std::to_string(y) + ".png");
        std::filesystem::remove(file, ec); // a link from an earlier run must not be written through
        QRgb colour = 0;
        if (plain(tile, colour)) {
            ++m_plain;
            const std::filesystem::path shared = sharedPicture(look, tile, colour, error);
            if (shared.empty())
                return false;
            // The link can also fail where a file system caps the number of links to one file; any
            // such error leads to the copy below, and only a failed copy is reported.
            std::filesystem::create_hard_link(shared, file, ec);
            if (!ec)
                return true;
            std::filesystem::copy_file(shared, file, ec); // a file system without hard links
            if (!ec)
                return true;
            error = "cannot write " + file.string() + ": " + ec.message();
            return false;
        }
        if (!save(tile, file)) {
            error = "cannot write " + file.string();
            return false;
        }
        return true;
    }

    long long plainTiles() const { return m_plain; }

private:
    static bool save(const QImage& tile, const std::filesystem::path& path)
    {
        const QByteArray bytes = chart::encodePng(tile);
        QFile out(QString::fromStdString(path.string()));
        // An empty result from the encoder counts as a failure, so no empty file is passed off as
        // a tile.
        return !bytes.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    }

    // Reads pixels as QRgb, so the tile must not be empty and must have a 32-bit format. Alpha is
    // compared too, which keeps a transparent tile apart from an opaque one of the same colour.
    // Most mixed tiles need no full scan, since the first differing pixel ends it.
    static bool plain(const QImage& tile, QRgb& colour)
    {
        colour = reinterpret_cast<const QRgb*>(tile.constScanLine(0))[0];
        for (int y = 0; y < tile.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(tile.constScanLine(y));
            for (int x = 0; x < tile.width(); ++x)
                if (row[x] != colour)
                    return false;
        }
        return true;
    }

    // Returns the path of the one picture for this look and colour, writing it at its first use in
    // this run; an empty path means failure. The name holds alpha, red, green and blue in
    // hexadecimal, so opaque white is plain-ffffffff.png.
    std::filesystem::path sharedPicture(Look look, const QImage& tile, QRgb colour, std::string& error)
    {
        char name[32];
        std::snprintf(name, sizeof name, "plain-%08x.png", static_cast<unsigned>(colour));
        const std::filesystem::path path = m_out / chart::lookName(look) / name;
        // Held while the picture is written, so that a second thread with the same colour waits
        // and does not link to or copy a half-written file.
        const std::lock_guard<std::mutex> lock(m_mutex);
        // insert reports true only for the first caller, who then saves the picture. If that fails
        // the entry is taken out again, so the set holds just pictures that were written.
        if (m_shared.insert(path.string()).second && !save(tile, path)) {
            m_shared.erase(path.string());
            error = "cannot write " + path.string();
            return {};
        }
        return path;
    }

    std::filesystem::path m_out;
    std::mutex m_mutex;
    // Paths of the shared pictures written in this run; use it only with m_mutex held.
    std::set<std::string> m_shared;
    // Atomic because write counts before sharedPicture takes the mutex.
    std::atomic<long long> m_plain{0};
};

// The block's pixels at its level.
QRect blockPixels(int x0, int y0, int columns, int rows)
{
    // The products fit an int: at level 16 the right edge of the last tile is 65,536 x 256 =
    // 16,777,216.
    return QRect(x0 * kTileSize, y0 * kTileSize, columns * kTileSize, rows * kTileSize);
}

// The shoreline the ranges' tiles show, with the margin of their widest pen, read through GMT:
// one region per resolution, the union of its tiles' own bounds.
bool readNeededShore(const std::vector<TileRange>& ranges, chart::ShoreFile& shore)
{
    // Several levels can use the same resolution, and each resolution is to be read only once, so
    // their regions are merged under its key.
    std::map<char, chart::Region> needed;
    for (const TileRange& r : ranges) {
        const chart::Region region = chart::paintedRegion(
            r.level, blockPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1));
        const char resolution = chart::resolutionForLevel(r.level);
        // emplace leaves an existing entry alone and reports fresh as false; the stored region is
        // then widened to the box around both.
        auto [at, fresh] = needed.emplace(resolution, region);
        if (!fresh) {
            chart::Region& u = at->second;
            u = {std::min(u.west, region.west), std::max(u.east, region.east), std::min(u.south, region.south),
                 std::max(u.north, region.north)};
        }
    }
    std::vector<chart::ShorePart> parts;
    for (const auto& [resolution, region] : needed)
        parts.push_back({resolution, region});
    QByteArray bytes;
    QString error;
    // Both calls report through the same error text. adopt takes over the bytes, so they are not
    // to be used after it.
    if (!chart::extractShore(parts, bytes, error) || !shore.adopt(std::move(bytes), error)) {
        std::fprintf(stderr, "gridal-chart-tiles: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

// The shoreline at every resolution the painting uses, written beside FILE and renamed over it
// when whole: the coarse ones of the whole world, the fine ones of the area (null: the world).
bool writeShore(const std::string& file, const chart::Region* area)
{
    // West, east, south, north: another order than on the command line.
    const chart::Region world{-180, 180, -90, 90};
    std::vector<chart::ShorePart> parts;
    // 'l' and 'i' cover the whole world in either case; a given area narrows only 'h' and 'f'.
    for (char resolution : {'l', 'i', 'h', 'f'})
        parts.push_back({resolution, area && (resolution == 'h' || resolution == 'f') ? *area : world});
    QByteArray bytes;
    QString error;
    const auto progress = [](const QString& what) {
        std::printf("gridal-chart-tiles: reading the shoreline through GMT: %s\n", qPrintable(what));
        // Without the flush the messages would sit in the buffer when stdout is a pipe or a file,
        // and the long read would look stuck.
        std::fflush(stdout);
    };
    if (!chart::extractShore(parts, bytes, error, progress)) {
        std::fprintf(stderr, "gridal-chart-tiles: %s\n", qPrintable(error));
        return false;
    }
    const std::filesystem::path path(file);
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    // In the same folder as the target, so the rename stays within one file system and an existing
    // file is replaced only by a complete one.
    const std::string partial = file + ".partial";
    QFile out(QString::fromStdString(partial));
    // flush is part of the test because QFile buffers: a full disk may show only when the bytes
    // are really written out.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush()) {
        std::fprintf(stderr, "gridal-chart-tiles: cannot write %s\n", partial.c_str());
        return false;
    }
    // Closed before the rename, since Windows does not rename a file that is open in this way.
    out.close();
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::fprintf(stderr, "gridal-chart-tiles: cannot write %s: %s\n", file.c_str(), ec.message().c_str());
        return false;
    }
    std::printf("gridal-chart-tiles: wrote the shoreline file %s (%lld bytes)\n", file.c_str(),
                static_cast<long long>(bytes.size()));
    return true;
}

// Cuts a range into blocks row by row. Ten columns give one block of 8 and one of 10 - 8 = 2, so
// no block reaches past the range and no tile is in two blocks.
void addJobs(const TileRange& range, std::vector<Job>& jobs)
{
    for (int y = range.y0; y <= range.y1; y += kBlockTiles)
        for (int x = range.x0; x <= range.x1; x += kBlockTiles)
            jobs.push_back({range.level, x, y, std::min(kBlockTiles, range.x1 - x + 1),
                            std::min(kBlockTiles, range.y1 - y + 1)});
}

} // namespace

// Works in two modes: --write-shore makes the shoreline file and stops, anything else paints
// tiles. Options are checked together before the slow reading starts. Work that fails ends with
// status 1, after its reason has gone to stderr.
int main(int argc, char** argv)
{
    std::string out, shorePath, writeShorePath;
    // area holds a default, so its value cannot tell whether --area was given, and --write-shore
    // takes the whole world when it was not.
    bool areaGiven = false;
    Levels world{0, 6};
    Levels areaLevels{7, 14};
    chart::Region area{9.9, 11.2, 58.9, 60.0};
    // hardware_concurrency may return 0 when the number is unknown; at least one worker is needed.
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (const std::string wrong = tools::valuedOptionError(argument, {"--out", "--world-levels", "--area-levels", "--area", "--shore", "--write-shore", "--threads"}, i, argc); !wrong.empty())
            return usage(wrong);
        // Steps over the value as well, so the next turn of the loop starts at the next option.
        const std::string value = argv[++i];
        if (argument == "--out") {
            out = value;
        } else if (argument == "--world-levels") {
            if (!readLevels(value, kMaxWorldLevel, world))
                return usage("--world-levels is FIRST-LAST within 0-" + std::to_string(kMaxWorldLevel) + ", or none");
        } else if (argument == "--area-levels") {
            if (!readLevels(value, kMaxLevel, areaLevels))
                return usage("--area-levels is FIRST-LAST within 0-" + std::to_string(kMaxLevel) + ", or none");
        } else if (argument == "--area") {
            areaGiven = true;
            if (!readArea(value, area))
                return usage("--area is SOUTH/NORTH/WEST/EAST in degrees, south below north within 85, west below "
                             "east within 180");
        } else if (argument == "--shore") {
            shorePath = value;
        } else if (argument == "--write-shore") {
            writeShorePath = value;
        } else if (argument == "--threads") {
            if (!readInt(value, 1, 256, threads))
                return usage("--threads is 1 to 256");
        } else {
            return usage("unknown option " + argument);
        }
    }
    if (!writeShorePath.empty()) {
        if (!out.empty() || !shorePath.empty())
            return usage("--write-shore takes no --out or --shore");
        return writeShore(writeShorePath, areaGiven ? &area : nullptr) ? 0 : 1;
    }
    if (out.empty())
        return usage("--out is needed");
    if (world.empty() && areaLevels.empty())
        return usage("nothing to make: both level ranges are none");
    // Ranges that shared a level would put the same tile into two jobs, and two threads could then
    // write one file at the same time. The defaults, 0-6 and 7-14, just meet this rule.
    if (!world.empty() && !areaLevels.empty() && areaLevels.first <= world.last)
        return usage("--area-levels must lie above --world-levels");

    std::vector<TileRange> ranges;
    for (int level = world.first; !world.empty() && level <= world.last; ++level)
        ranges.push_back(worldRange(level));
    for (int level = areaLevels.first; !areaLevels.empty() && level <= areaLevels.last; ++level)
        ranges.push_back(areaRange(level, area));
    // Counts the tiles of one look; three times as many files are written. It is at least 1 here,
    // as one level range is left and each of its levels has a tile.
    long long total = 0;
    for (const TileRange& range : ranges)
        total += range.count();
    if (total > kMaxTiles)
        return usage(std::to_string(total) + " tiles is more than " + std::to_string(kMaxTiles) +
                     ": choose a smaller area or fewer levels");

    // Started before the shoreline is loaded, so the time printed at the end includes that.
    const auto start = std::chrono::steady_clock::now();
    auto shore = std::make_shared<chart::ShoreFile>();
    if (!shorePath.empty()) {
        QString error;
        if (!shore->open(QString::fromStdString(shorePath), error)) {
            std::fprintf(stderr, "gridal-chart-tiles: %s\n", qPrintable(error));
            return 1;
        }
    } else {
        std::printf("gridal-chart-tiles: reading the GSHHG shoreline through GMT\n");
        std::fflush(stdout);
        if (!readNeededShore(ranges, *shore))
            return 1;
    }
    chart::ChartPainter painter(shore, 256);

    std::vector<Job> jobs;
    for (const TileRange& range : ranges)
        addJobs(range, jobs);

    TileWriter writer{std::filesystem::path(out)};
    // Index of the next job to hand out. Threads take a new one when they are done, so blocks that
    // paint slowly do not hold up the rest.
    std::atomic<size_t> next{0};
    std::atomic<long long> done{0};
    // Set by the first worker that fails. The others look at it only between jobs, so they still
    // finish the block they are on.
    std::atomic<bool> failed{false};
    std::mutex reportMutex;
    // Last tenth of the work printed; read and changed under reportMutex.
    int reportedTenth = 0;
    std::printf("gridal-chart-tiles: painting %lld tiles into %s with %d threads\n", total, out.c_str(), threads);
    std::fflush(stdout);
    // Captures the locals of main by reference, which holds because main joins every worker before
    // they go out of scope.
    auto work = [&]() {
        // The atomic increment gives each thread a different index. At the end each thread draws
        // one index past the list and stops there.
        for (size_t j = next++; j < jobs.size() && !failed; j = next++) {
            const Job& job = jobs[j];
            const QRect pixels = blockPixels(job.x0, job.y0, job.columns, job.rows);
            for (Look look : kLooks) {
                QString paintError;
                // All workers share this one painter, so paint has to allow calls from several
                // threads at the same time.
                const QImage block = painter.paint(look, job.level, pixels, paintError);
                if (block.isNull()) {
                    const std::lock_guard<std::mutex> lock(reportMutex);
                    std::fprintf(stderr, "gridal-chart-tiles: %s\n", qPrintable(paintError));
                    failed = true;
                    return;
                }
                for (int row = 0; row < job.rows; ++row) {
                    for (int column = 0; column < job.columns; ++column) {
                        // Cut out as an image of its own, so that the test for a single colour
                        // sees just this tile and not its neighbours in the block.
                        const QImage tile = block.copy(column * kTileSize, row * kTileSize, kTileSize, kTileSize);
                        std::string error;
                        if (!writer.write(look, job.level, job.x0 + column, job.y0 + row, tile, error)) {
                            const std::lock_guard<std::mutex> lock(reportMutex);
                            std::fprintf(stderr, "gridal-chart-tiles: %s\n", error.c_str());
                            failed = true;
                            return;
                        }
                    }
                }
            }
            // The sum comes back from the same atomic step, so no two threads see the same value.
            // A block counts once, after all three looks, which matches how total was counted.
            const long long now = done += static_cast<long long>(job.columns) * job.rows;
            const std::lock_guard<std::mutex> lock(reportMutex);
            // Whole tenths, rounded down: 4,200 of 14,000 tiles give 3, printed as 30%.
            const int tenth = static_cast<int>(now * 10 / total);
            // Threads can reach the lock in another order than they counted, so a lower tenth
            // arriving late is dropped. A large block may also jump over a tenth.
            if (tenth > reportedTenth) {
                reportedTenth = tenth;
                std::printf("gridal-chart-tiles: %d%% (%lld of %lld tiles)\n", tenth * 10, now, total);
                std::fflush(stdout);
            }
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(work);
    // The failure flag and the count of plain tiles are final only when all workers have ended.
    for (std::thread& worker : workers)
        worker.join();
    // The worker has already printed the reason. Tiles written before the failure stay in the
    // folder.
    if (failed)
        return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The count of plain tiles runs over the three looks together, so it can be up to three times
    // the total printed before it.
    std::printf("gridal-chart-tiles: %lld tiles in each of chart, standard and lines (%lld of all plain, shared) "
                "in %.1f s\n",
                total, writer.plainTiles(), seconds);
    return 0;
}
