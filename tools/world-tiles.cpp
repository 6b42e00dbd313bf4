// gridal-world-tiles: cuts an equirectangular world picture (longitude -180..180 left to right,
// latitude 90..-90 top to bottom) into a Web-Mercator XYZ tile pyramid of 256-pixel PNG tiles,
// <out>/<level>/<x>/<y>.png with rows counted from the north. Each tile pixel's centre goes
// through the engine's EPSG:3857 projection back to longitude and latitude and is sampled
// bilinearly from the picture, decoded by the engine's bitmap codecs.
//
//   gridal-world-tiles --image earth.jpg --out build/world-tiles [--levels 3]
#include "CommandLine.h"
#include "Convertion/Projection.h"
#include "Foundation/Bitmap.h"
#include "Foundation/FileSystem.h"
#include "PictureFile.h"
#include "PngFile.h"
#include "WholeNumber.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kTileSize = 256;
// Half the side of the Web-Mercator square, metres.
constexpr double kHalfWorld = 20037508.342789244;
// Level 8 has 256 columns and 256 rows, and a full run from level 0 writes 87381 tiles. The help
// text and the usage comment spell the limit or default out by hand, so a change here has to be
// repeated in kHelp.
constexpr int kMaxLevels = 8;

const char* const kHelp =
    "gridal-world-tiles: cuts an equirectangular world picture into a Web-Mercator XYZ pyramid of\n"
    "256-pixel PNG tiles, FOLDER/LEVEL/X/Y.png (rows counted from the north).\n"
    "\n"
    "usage: gridal-world-tiles --image PICTURE --out FOLDER [--levels N]\n"
    "  --image PICTURE  the world picture: longitude -180..180 across, latitude 90..-90 down\n"
    "  --out FOLDER     where the pyramid is written\n"
    "  --levels N       the deepest level, 0 to 8 (default 3)\n"
    "  --help           this text\n"
    "\n"
    "example:\n"
    "  gridal-world-tiles --image /usr/share/xplanet/images/earth.jpg --out build/world-tiles --levels 3\n";

// The result is handed back so that main can return it directly as the exit code.
int usage(const std::string& message)
{
    return tools::commandLineError("gridal-world-tiles", message);
}

} // namespace

int main(int argc, char** argv)
{
    std::string image;
    std::string out;
    int levels = 3;
    // Options come as name and value pairs, so each pass moves two arguments on. When an option is
    // repeated, the last value wins.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        // An empty string means the option may proceed. This has to run before the next line,
        // which steps i to the value and reads it without a check of its own.
        if (const std::string wrong = tools::valuedOptionError(argument, {"--image", "--out", "--levels"}, i, argc); !wrong.empty())
            return usage(wrong);
        const std::string value = argv[++i];
        if (argument == "--image") {
            image = value;
        } else if (argument == "--out") {
            out = value;
        } else if (argument == "--levels") {
            if (!tools::readWholeNumber(value, 0, kMaxLevels, levels))
                return usage("levels must be 0 to " + std::to_string(kMaxLevels));
        } else {
            return usage("unknown option " + argument);
        }
    }
    // An option given with an empty value is treated the same as one left out.
    if (image.empty() || out.empty())
        return usage("--image and --out are needed");

    tools::Picture picture;
    if (!tools::readPictureOrSay("gridal-world-tiles", image, picture))
        return 1;
    Convertion::Projection::registerBuiltins(false, nullptr);
    // The lookup comes after registerBuiltins, which supplies the projections to search.
    Orvex::IProjection* mercator = Convertion::Projection::find("EPSG:3857", 1);
    if (!mercator) {
        std::fprintf(stderr, "gridal-world-tiles: no EPSG:3857 projection\n");
        return 1;
    }

    // One x, y pair per pixel, row by row. The buffer is allocated once and refilled for each
    // tile.
    std::vector<double> points(static_cast<size_t>(kTileSize) * kTileSize * 2);
    // Tiles are opaque: RGB, so a reader takes its opaque path (no alpha to blend or store).
    std::vector<uint8_t> rgb(static_cast<size_t>(kTileSize) * kTileSize * 3);
    int written = 0;
    std::string error;
    for (int level = 0; level <= levels; ++level) {
        // The grid doubles each way per level: 1 tile at level 0, 8 by 8 at level 3.
        const int count = 1 << level;
        // Metres covered by one pixel: about 156543 at level 0, half that at each deeper level.
        const double pixel = 2.0 * kHalfWorld / (static_cast<double>(kTileSize) * count);
        for (int x = 0; x < count; ++x) {
            for (int y = 0; y < count; ++y) {
                for (int py = 0; py < kTileSize; ++py) {
                    for (int px = 0; px < kTileSize; ++px) {
                        const size_t at = (static_cast<size_t>(py) * kTileSize + px) * 2;
                        // The 0.5 picks the pixel's centre. At level 0 the first pixel lies half a
                        // pixel, about 78272 m, inside the western edge.
                        points[at] = -kHalfWorld + (x * kTileSize + px + 0.5) * pixel;
                        // Subtracted from the top edge because rows run southwards while projected
                        // y grows northwards.
                        points[at + 1] = kHalfWorld - (y * kTileSize + py + 0.5) * pixel;
                    }
                }
                // Converts in place: the metres in points become longitude and latitude in
                // degrees, which the sampling loop below relies on.
                if (!mercator->toLonLat(points.data(), 0, kTileSize * kTileSize)) {
                    std::fprintf(stderr, "gridal-world-tiles: projection failed for tile %d/%d/%d\n", level, x, y);
                    return 1;
                }
                for (size_t i = 0; i < static_cast<size_t>(kTileSize) * kTileSize; ++i) {
                    // Degrees become fractions of the picture: longitude 0, latitude 0 gives 0.5,
                    // 0.5. The Mercator square ends near latitude 85.05, so v stays between about
                    // 0.027 and 0.973 and the polar strips go unused.
                    const double u = (points[i * 2] + 180.0) / 360.0;
                    const double v = (90.0 - points[i * 2 + 1]) / 180.0;
                    picture.sample(u, v, &rgb[i * 3]);
                }
                const std::string folder = out + "/" + std::to_string(level) + "/" + std::to_string(x);
                Foundation::FileSystem::createDirectories(folder, 1);
                // A failed write ends the run with exit code 1, leaving the tiles already written
                // in place.
                if (!tools::writePng(folder + "/" + std::to_string(y) + ".png", rgb, kTileSize, kTileSize, 3, error)) {
                    std::fprintf(stderr, "gridal-world-tiles: %s\n", error.c_str());
                    return 1;
                }
                ++written;
            }
        }
    }
    // The default of 3 levels reports 1 + 4 + 16 + 64 = 85 tiles.
    std::printf("%d tiles in %s\n", written, out.c_str());
    return 0;
}
