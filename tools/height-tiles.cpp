// gridal-height-tiles: cuts a GTX height grid (a 40-byte big-endian header: latitude and
// longitude of the lower-left sample, latitude and longitude spacing as doubles, then rows and
// columns as int32; then rows x columns big-endian float32 heights, rows from the south) into a
// Web-Mercator XYZ pyramid of float32 TIFF height tiles, <out>/<level>/<x>/<y>.tif with rows
// counted from the north. Sample (a, r) of a tile of n samples a side stands at a / n across the
// tile from its west edge and (n - 1 - r) / n up from its south edge, where the map geometry's
// sampler reads it; its height is interpolated bilinearly in the grid. With "--encoding terrain"
// a tile holds height / 3.28084 + 3047.7014 in place of the height in metres: the encoding the
// 3D terrain layer's "GEOTIFF" sources are read in.
//
//   gridal-height-tiles --grid egm96_15.gtx --out build/height-tiles [--levels 3] [--size 64]
//                       [--encoding metres|terrain]
#include "CommandLine.h"
#include "Convertion/Projection.h"
#include "Foundation/FileSystem.h"
#include "WholeNumber.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Turns one height grid into a folder tree of tiles, holding the whole grid in memory but one tile
// at a time. For each tile main fills a buffer with Web-Mercator points, has the projection turn
// them in place into longitudes and latitudes, samples the grid at each and hands the heights to
// the TIFF writer. The buffers are reused, so each tile must refill them completely. The grid has
// to pass its header checks before it is sampled, and the projections have to be registered before
// one is looked up. A failed tile stops the run; tiles written earlier stay on disk.
constexpr double kHalfWorld = 20037508.342789244;
// Each level has four times the tiles of the one above: level 8 alone has 256 x 256 = 65536, and
// levels 0 to 8 together 87381.
constexpr int kMaxLevels = 8;
constexpr int kMaxSize = 512;
// The terrain encoding: raw = height / kFeet + kOffset.
constexpr double kFeet = 3.28084;
constexpr double kOffset = 3047.7014;
// Beyond this many samples a file is no height grid this tool is meant for.
constexpr int64_t kMaxSamples = 64LL * 1024 * 1024;

const char* const kHelp =
    "gridal-height-tiles: cuts a GTX height grid into a Web-Mercator XYZ pyramid of float32 TIFF\n"
    "height tiles, FOLDER/LEVEL/X/Y.tif (rows counted from the north).\n"
    "\n"
    "usage: gridal-height-tiles --grid GTX --out FOLDER [--levels N] [--size N] [--encoding metres|terrain]\n"
    "  --grid GTX                 the height grid (e.g. /usr/share/proj/egm96_15.gtx)\n"
    "  --out FOLDER               where the pyramid is written\n"
    "  --levels N                 the deepest level, 0 to 8 (default 3)\n"
    "  --size N                   samples a tile side, 2 to 512 (default 64)\n"
    "  --encoding metres|terrain  heights in metres, or in the 3D terrain layer's encoding\n"
    "                             (height / 3.28084 + 3047.7014) (default metres)\n"
    "  --help                     this text\n"
    "\n"
    "example:\n"
    "  gridal-height-tiles --grid /usr/share/proj/egm96_15.gtx --out build/height-tiles --levels 3\n";

int usage(const std::string& message)
{
    return tools::commandLineError("gridal-height-tiles", message);
}

// Puts the number together from the high byte down, so the result does not depend on the host's
// byte order; 3F F0 and six zero bytes give 1.0. Eight bytes must be readable at p.
double bigEndianDouble(const uint8_t* p)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Each byte is widened to unsigned before its shift: a byte of 128 or more moved up 24 places
// would not fit a signed int. 00 00 02 D1 gives 721.
uint32_t bigEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Heights lie row by row from the south, west to east in a row. The methods divide by the spacing
// and the column count, so they need a grid that readGrid accepted, not a default one.
struct Grid {
    double south = 0.0, west = 0.0, dLat = 0.0, dLon = 0.0;
    int32_t rows = 0, columns = 0;
    std::vector<float> heights;

    float at(int32_t row, int32_t column) const
    {
        // On the northern edge sample asks for one row past the end, and this gives it the last
        // row again.
        row = std::min(std::max(row, 0), rows - 1);
        // The remainder keeps the sign of a negative column, hence the addition: of 1440 columns,
        // -1 becomes 1439 and 1440 becomes 0.
        column = ((column % columns) + columns) % columns;
        return heights[static_cast<size_t>(row) * columns + column];
    }

    // Bilinear, longitude wrapping round the world, latitude stopping at the grid's edges.
    double sample(double longitude, double latitude) const
    {
        const double r = (latitude - south) / dLat;
        double c = (longitude - west) / dLon;
        const double wrap = 360.0 / dLon;
        // The inner fmod may be negative, so a full turn is added and any excess taken off. With
        // west at 0 and a quarter-degree step, longitude -90 gives -360, then 1080, which is 270
        // degrees east.
        c = std::fmod(std::fmod(c, wrap) + wrap, wrap);
        const double rr = std::min(std::max(r, 0.0), static_cast<double>(rows - 1));
        const int32_t r0 = static_cast<int32_t>(std::floor(rr));
        const int32_t c0 = static_cast<int32_t>(std::floor(c));
        const double fr = rr - r0;
        const double fc = c - c0;
        // Blends along the southern row, then the northern, then between the two: 10 and 20 with
        // fc 0.25 give 12.5.
        const double bottom = at(r0, c0) * (1.0 - fc) + at(r0, c0 + 1) * fc;
        const double top = at(r0 + 1, c0) * (1.0 - fc) + at(r0 + 1, c0 + 1) * fc;
        return bottom * (1.0 - fr) + top * fr;
    }
};

// Returns false with error set on failure; the grid may then be partly filled and must not be
// sampled. Each check guards the step after it: the file's length before the header is read, the
// header before the heights are.
bool readGrid(const std::string& path, Grid& grid, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 40) {
        error = path + " is too short for a GTX header";
        return false;
    }
    grid.south = bigEndianDouble(bytes.data());
    grid.west = bigEndianDouble(bytes.data() + 8);
    grid.dLat = bigEndianDouble(bytes.data() + 16);
    grid.dLon = bigEndianDouble(bytes.data() + 24);
    grid.rows = static_cast<int32_t>(bigEndian32(bytes.data() + 32));
    grid.columns = static_cast<int32_t>(bigEndian32(bytes.data() + 36));
    // Widened first, since two 32-bit counts can overflow a 32-bit product.
    const int64_t count = static_cast<int64_t>(grid.rows) * grid.columns;
    // Writing the spacing tests as !(x > 0) refuses NaN as well, which x <= 0 would let through.
    // The limit on count has to come before the heights are allocated from it.
    if (grid.rows < 2 || grid.columns < 2 || count > kMaxSamples || !(grid.dLat > 0.0) || !(grid.dLon > 0.0)
        || !std::isfinite(grid.south) || !std::isfinite(grid.west)) {
        error = path + " has no usable GTX header";
        return false;
    }
    // A grid of 721 x 1440 samples needs 4153000 bytes with its header; bytes beyond the declared
    // heights are ignored.
    if (bytes.size() < 40 + static_cast<size_t>(count) * 4) {
        error = path + " holds fewer heights than its header declares";
        return false;
    }
    grid.heights.resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t bits = bigEndian32(bytes.data() + 40 + i * 4);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        // Grids mark missing samples with huge values; they count as sea level.
        grid.heights[static_cast<size_t>(i)] = std::isfinite(value) && std::fabs(value) < 1e6f ? value : 0.0f;
    }
    return true;
}

// Writes size x size heights, northern row first, as one uncompressed strip; the folder must
// already exist. On failure it sets error, and a file already begun is not removed.
bool writeTiff(const std::string& path, const std::vector<float>& heights, int size, std::string& error)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) {
        error = "cannot write " + path;
        return false;
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(size));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(size));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Without this tag readers take the 32-bit samples for unsigned integers, the TIFF default.
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(size));
    bool ok = true;
    // The write call takes a non-const buffer, so each row goes through this copy and the caller's
    // heights can stay const.
    std::vector<float> row(static_cast<size_t>(size));
    for (int r = 0; r < size && ok; ++r) {
        std::copy(heights.begin() + static_cast<ptrdiff_t>(r) * size,
                  heights.begin() + static_cast<ptrdiff_t>(r + 1) * size, row.begin());
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(r), 0) == 1;
    }
    TIFFClose(tiff);
    if (!ok)
        error = "cannot write " + path;
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    std::string gridPath;
    std::string out;
    int levels = 3;
    int size = 64;
    bool terrain = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (const std::string wrong = tools::valuedOptionError(argument, {"--grid", "--out", "--levels", "--size", "--encoding"}, i, argc); !wrong.empty())
            return usage(wrong);
        const std::string value = argv[++i];
        if (argument == "--grid") {
            gridPath = value;
        } else if (argument == "--out") {
            out = value;
        } else if (argument == "--levels") {
            if (!tools::readWholeNumber(value, 0, kMaxLevels, levels))
                return usage("levels must be 0 to " + std::to_string(kMaxLevels));
        } else if (argument == "--size") {
            if (!tools::readWholeNumber(value, 2, kMaxSize, size))
                return usage("size must be 2 to " + std::to_string(kMaxSize));
        } else if (argument == "--encoding") {
            if (value != "metres" && value != "terrain")
                return usage("encoding must be metres or terrain");
            terrain = value == "terrain";
        } else {
            return usage("unknown option " + argument);
        }
    }
    if (gridPath.empty() || out.empty())
        return usage("--grid and --out are needed");

    Grid grid;
    std::string error;
    if (!readGrid(gridPath, grid, error)) {
        std::fprintf(stderr, "gridal-height-tiles: %s\n", error.c_str());
        return 1;
    }
    Convertion::Projection::registerBuiltins(false, nullptr);
    Orvex::IProjection* mercator = Convertion::Projection::find("EPSG:3857", 1);
    if (!mercator) {
        std::fprintf(stderr, "gridal-height-tiles: no EPSG:3857 projection\n");
        return 1;
    }

    const size_t samples = static_cast<size_t>(size) * size;
    std::vector<double> points(samples * 2);
    std::vector<float> heights(samples);
    int written = 0;
    float lowest = 0.0f, highest = 0.0f;
    for (int level = 0; level <= levels; ++level) {
        const int count = 1 << level;
        const double tile = 2.0 * kHalfWorld / count;
        for (int x = 0; x < count; ++x) {
            for (int y = 0; y < count; ++y) {
                // y counts from the north; the tile's south edge in metres.
                const double west = -kHalfWorld + x * tile;
                // At level 1, row 0 has its south edge on the equator (0) and row 1 at
                // -kHalfWorld.
                const double south = kHalfWorld - (y + 1) * tile;
                for (int r = 0; r < size; ++r) {
                    for (int a = 0; a < size; ++a) {
                        const size_t at = (static_cast<size_t>(r) * size + a) * 2;
                        // Multiplying by tile first keeps the division in floating point; a / size
                        // in integers would be 0 throughout. With 64 samples the last stands at
                        // 63/64, and the east edge is the next tile's first column.
                        points[at] = west + tile * a / size;
                        // The last row lies on the south edge and row 0 one step below the north
                        // edge, which is the last row of the tile above.
                        points[at + 1] = south + tile * (size - 1 - r) / size;
                    }
                }
                // Overwrites the metres with longitude and latitude pairs, the order sample takes
                // them in below.
                if (!mercator->toLonLat(points.data(), 0, static_cast<int>(samples))) {
                    std::fprintf(stderr, "gridal-height-tiles: projection failed for tile %d/%d/%d\n", level, x, y);
                    return 1;
                }
                for (size_t i = 0; i < samples; ++i) {
                    const double height = grid.sample(points[i * 2], points[i * 2 + 1]);
                    // The range is taken before encoding, so the closing line reports metres with
                    // either encoding.
                    lowest = std::min(lowest, static_cast<float>(height));
                    highest = std::max(highest, static_cast<float>(height));
                    // In the terrain encoding 0 m is stored as 3047.7014 and 100 m as about
                    // 3078.1814.
                    heights[i] = static_cast<float>(terrain ? height / kFeet + kOffset : height);
                }
                const std::string folder = out + "/" + std::to_string(level) + "/" + std::to_string(x);
                Foundation::FileSystem::createDirectories(folder, 1);
                if (!writeTiff(folder + "/" + std::to_string(y) + ".tif", heights, size, error)) {
                    std::fprintf(stderr, "gridal-height-tiles: %s\n", error.c_str());
                    return 1;
                }
                ++written;
            }
        }
    }
    std::printf("%d tiles in %s, heights %.1f to %.1f\n", written, out.c_str(), lowest, highest);
    return 0;
}
