// gridal-cloud-tiles: turns a picture into a point cloud laid out like a point-cloud server's
// URLs, so that the "CloudPoint" layer reads it from a folder: a square of points over the web
// Mercator plane, one point per picture sample, coloured by the picture and raised by its
// brightness, cut into the 2^L x 2^L tiles of one level (<out>/get-node-ecef/L/x/y/0), and the
// view answer listing every tile for each given eye and target
// (<out>/make-view-from-location/...). The tiles' planes lie at z = 0.
//
//   gridal-cloud-tiles --image earth.jpg --out build/cloud [--level 2] [--points 64]
//       [--centre X,Y] [--extent METRES] [--raise METRES] [--view EX,EY,EZ,TX,TY,TZ]...
#include "CommandLine.h"
#include "CloudPoint/CloudPointRequests.h"
#include "Foundation/FileSystem.h"
#include "PictureFile.h"
#include "WholeNumber.h"
#include "support/CloudTileWriter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Cuts a picture into a square grid of point tiles and writes each as a file under the path a
// point-cloud server would answer at. main reads the options first, then samples the picture tile
// by tile, writing each tile and noting its key. The view answers come last because each one lists
// the keys of all the tiles. Wrong options end the run before anything is written, while a failed
// write ends it at once and leaves the earlier files in place.
const char* const kHelp =
    "gridal-cloud-tiles: turns a picture into a point cloud laid out like a point-cloud server's URLs\n"
    "(FOLDER/get-node-ecef/L/X/Y/0), with the view answer of each given camera, so that the\n"
    "\"CloudPoint\" layer reads it from a folder.\n"
    "\n"
    "usage: gridal-cloud-tiles --image PICTURE --out FOLDER [--level L] [--points N] [--centre X,Y]\n"
    "                          [--extent METRES] [--raise METRES] [--view EX,EY,EZ,TX,TY,TZ]...\n"
    "  --image PICTURE        the picture that colours (and, by its brightness, raises) the points\n"
    "  --out FOLDER           where the tiles and view answers are written\n"
    "  --level L              the level cut, 2^L x 2^L tiles, 0 to 6 (default 2)\n"
    "  --points N             points a tile side, 1 to 512 (default 64)\n"
    "  --centre X,Y           the square's centre in Web-Mercator metres (default -9221486,5086651)\n"
    "  --extent METRES        the square's side (default 8000)\n"
    "  --raise METRES         the height of the brightest point (default 100)\n"
    "  --view EX,EY,EZ,TX,TY,TZ  an eye and a target whose view answer is written (may be repeated)\n"
    "  --help                 this text\n"
    "\n"
    "example:\n"
    "  gridal-cloud-tiles --image /usr/share/xplanet/images/earth.jpg --out build/cloud --level 2\n";

int usage(const std::string& message)
{
    return tools::commandLineError("gridal-cloud-tiles", message);
}

// `count` comma-separated finite numbers.
bool readNumbers(const std::string& text, size_t count, std::vector<double>& out)
{
    out.clear();
    const char* at = text.c_str();
    // Each round reads one number and then looks at the character behind it. For a count of 2,
    // "1,2" passes; "1,2," fails because a comma may not follow the last number, and "1 ,2" fails
    // on the space.
    while (out.size() < count) {
        char* end = nullptr;
        const double value = std::strtod(at, &end);
        // strtod leaves end at the start when it finds no number. It also accepts "nan" and "inf",
        // so NaN is caught by not being equal to itself and the infinities by the limits.
        if (end == at || !(value == value) || value > 1e300 || value < -1e300)
            return false;
        out.push_back(value);
        if (*end == ',' && out.size() < count)
            at = end + 1;
        else if (*end == '\0')
            break;
        else
            return false;
    }
    // Text that ends too early leaves the loop by the break, so "1" for a count of 2 is turned
    // down only here.
    return out.size() == count;
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    Foundation::FileSystem::createDirectories(path, 0);
    std::ofstream file(path, std::ios::binary);
    // If the file could not be opened, the stream is already in a failed state and this write does
    // nothing, so the one test below covers both failures.
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

} // namespace

int main(int argc, char** argv)
{
    std::string image;
    std::string out;
    int level = 2;
    int points = 64;
    // Where the fly-over camera starts.
    std::vector<double> centre{-9221486.0, 5086651.0};
    double extent = 8000.0;
    double raise = 100.0;
    std::vector<std::vector<double>> views;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (const std::string wrong = tools::valuedOptionError(argument, {"--image", "--out", "--level", "--points", "--centre", "--extent", "--raise", "--view"}, i, argc); !wrong.empty())
            return usage(wrong);
        // Steps over the value as well, so that the loop's own increment lands on the next option.
        const std::string value = argv[++i];
        std::vector<double> numbers;
        if (argument == "--image") {
            image = value;
        } else if (argument == "--out") {
            out = value;
        } else if (argument == "--level") {
            // The number of tiles grows fourfold with each level: 16 at the default level 2, 4096
            // at level 6.
            if (!tools::readWholeNumber(value, 0, 6, level))
                return usage("the level must be 0 to 6");
        } else if (argument == "--points") {
            if (!tools::readWholeNumber(value, 1, 512, points))
                return usage("points per tile side must be 1 to 512");
        } else if (argument == "--centre") {
            if (!readNumbers(value, 2, centre))
                return usage("the centre is X,Y");
        } else if (argument == "--extent" || argument == "--raise") {
            // Both lengths share this check, and the option's name then picks the variable that is
            // set. A raise of 0 is therefore refused just like an extent of 0.
            if (!readNumbers(value, 1, numbers) || numbers[0] <= 0.0)
                return usage(argument + " takes a length above 0");
            (argument == "--extent" ? extent : raise) = numbers[0];
        } else if (argument == "--view") {
            if (!readNumbers(value, 6, numbers))
                return usage("a view is EX,EY,EZ,TX,TY,TZ");
            views.push_back(numbers);
        } else {
            return usage("unknown option " + argument);
        }
    }
    if (image.empty() || out.empty())
        return usage("--image and --out are needed");

    tools::Picture picture;
    if (!tools::readPictureOrSay("gridal-cloud-tiles", image, picture))
        return 1;

    // With the defaults there are 4 tiles a side, each 8000 / 4 = 2000 metres wide.
    const uint32_t side = 1u << level;
    const double tileSize = extent / side;
    // The centre is moved half the extent west and south, since tiles are counted from the
    // south-west corner. The default centre gives west = -9225486 and south = 5082651.
    const double west = centre[0] - extent / 2.0;
    const double south = centre[1] - extent / 2.0;
    std::vector<std::array<uint32_t, 4>> keys;
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            std::vector<testsupport::CloudSample> samples;
            samples.reserve(static_cast<size_t>(points) * points);
            for (int j = 0; j < points; ++j) {
                for (int i = 0; i < points; ++i) {
                    // The half puts each point in the middle of its cell. With 64 points a side u
                    // runs from 0.0078125 to 0.9921875, so no point lies on a tile's edge and
                    // neighbouring tiles do not repeat one.
                    const float u = (i + 0.5f) / points;
                    const float v = (j + 0.5f) / points;
                    uint8_t rgb[3];
                    // The picture's top row is the north edge, its highest y.
                    picture.sample((x + u) / side, 1.0 - (y + v) / side, rgb);
                    // The plain mean of the three channels, scaled to 0 to 1. Pure red gives 255 /
                    // 765, about 0.33, which is some 33 metres up at the default raise of 100.
                    const float brightness = (rgb[0] + rgb[1] + rgb[2]) / (3.0f * 255.0f);
                    samples.push_back({u, v, brightness, rgb[0], rgb[1], rgb[2]});
                }
            }
            const CloudPointTileKey key{static_cast<uint32_t>(level), x, y, 0};
            // The samples are fractions of the tile, so its place and size travel separately: the
            // south-west corner at height 0, and the side lengths with the raise as the third.
            // Tile x = 1, y = 0 of the default square starts at -9223486, 5082651.
            const std::string block = testsupport::cloudBlock({0.0, 0.0, 1.0, 0.0}, {west + x * tileSize, south + y * tileSize, 0.0},
                                                              {tileSize, tileSize, raise}, samples);
            if (!writeFile(out + CloudPoint::kNodePath + CloudPoint::nodeSegments(key), testsupport::cloudTileReply(block))) {
                std::fprintf(stderr, "gridal-cloud-tiles: cannot write into %s\n", out.c_str());
                return 1;
            }
            // Noted only once the tile's file has been written, so the view answers name no tile
            // that failed.
            keys.push_back({key.level, key.x, key.y, key.z});
        }
    }
    // The answer is the same for every view; only the path, made from the eye and the target,
    // differs. Without --view no answer is written.
    for (const std::vector<double>& view : views) {
        const std::string segments = CloudPoint::viewQuerySegments(Platform::Vector3{view[0], view[1], view[2]},
                                                                   Platform::Vector3{view[3], view[4], view[5]});
        if (!writeFile(out + CloudPoint::kViewQueryPath + segments, testsupport::cloudViewReply(keys))) {
            std::fprintf(stderr, "gridal-cloud-tiles: cannot write into %s\n", out.c_str());
            return 1;
        }
    }
    std::printf("%u tiles of %d points, %zu views in %s\n", side * side, points * points, views.size(), out.c_str());
    return 0;
}
