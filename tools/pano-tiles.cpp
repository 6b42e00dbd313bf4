// gridal-pano-tiles: cuts an equirectangular picture (azimuth 0..360 left to right, straight up
// to straight down top to bottom) into a spherical panorama: the recording description the
// spherical tile service reads (<out>/config.xml, or <out>/config.zml compressed), its tile tree
// of PNG tiles (<out>/tiles/<side>/<level>/<x>_<y>.png) and a depth image (<out>/zdata.jpg) whose
// grey value grows from the top row (0) to the bottom row (255). A tile is --tile-size pixels
// wide and as tall as its pixels must be to stay square: strips (halved in width only, level by
// level) grow taller, squares (--square) stay square.
//
// With --cube it cuts the picture into the six faces of a cube instead:
//   talvo: JPEG files <out>_<level>_<face>_<column>_<row>.jpg (1-based numbers, faces "LRTUBF"),
//          a whole face of --tile-size pixels per level, from level 5 on a grid of such tiles;
//   truview: JPEG files <out>/Img_<digit>_<size>.JPG of 128 to 1024 pixels (faces "024531"),
//          and the depth faces <out>/Pnt_<face>_64.DAT of a box room 12 x 8 x 3 around the scanner.
//
//   gridal-pano-tiles --image earth.jpg --out build/pano [--levels 3] [--tile-size 256] [--square] [--zml]
//   gridal-pano-tiles --image earth.jpg --out build/talvo/here --cube talvo [--levels 2] [--tile-size 64]
//   gridal-pano-tiles --image earth.jpg --out build/scan --cube truview [--levels 2]
#include "CommandLine.h"
#include "Foundation/FileSystem.h"
#include "LccfWriter.h"
#include "Pano/CubicTileService.h"
#include "PictureFile.h"
#include "WholeNumber.h"
#include "PngFile.h"

#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kMaxLevels = 6;
constexpr long kMaxRows = 4096;
constexpr int kDepthWidth = 256;
constexpr int kDepthHeight = 128;

const char* const kHelp =
    "gridal-pano-tiles: cuts an equirectangular picture into a spherical panorama (its description,\n"
    "tile tree and depth image), or with --cube into the six faces of a cube in the Talvo or\n"
    "TruView naming.\n"
    "\n"
    "usage: gridal-pano-tiles --image PICTURE --out FOLDER [--levels N] [--tile-size S] [--square] [--zml]\n"
    "                         [--cube talvo|truview]\n"
    "  --image PICTURE         the picture: azimuth 0..360 across, straight up to straight down\n"
    "  --out FOLDER            where the panorama is written (with --cube talvo: the files' prefix)\n"
    "  --levels N              levels of the tile tree, 1 to 8 (default 3)\n"
    "  --tile-size S           a tile's width in pixels, a power of two from 8 to 2048 (default 256)\n"
    "  --square                square tiles in place of strips\n"
    "  --zml                   the description compressed (config.zml in place of config.xml)\n"
    "  --cube talvo|truview    cube faces in place of the spherical tree\n"
    "  --help                  this text\n"
    "\n"
    "example:\n"
    "  gridal-pano-tiles --image /usr/share/xplanet/images/earth.jpg --out build/pano --levels 3\n";

int usage(const std::string& message)
{
    return tools::commandLineError("gridal-pano-tiles", message);
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

bool writeJpeg(const std::string& path, const std::vector<uint8_t>& pixels, int width, int height, int components)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(&pixels[static_cast<size_t>(info.next_scanline) * width * components]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(file) == 0;
}

class Cutter {
public:
    Cutter(const tools::Picture& picture, const std::string& out, int levels, int tileSize, bool square)
        : m_picture(picture), m_out(out), m_levels(levels), m_size(tileSize), m_square(square)
    {
    }

    // Writes the tiles of one side and appends their elements to the description.
    bool side(int side, std::string& xml, std::string& error)
    {
        return tile(side, 0, 0, 0, side * 180.0, 0.0, 180.0, 180.0, 1, xml, error);
    }

    int written = 0;

private:
    bool tile(int side, int level, int x, int y, double startx, double starty, double width, double height,
              int depth, std::string& xml, std::string& error)
    {
        const std::string name = "tiles/" + std::to_string(side) + "/" + std::to_string(level) + "/" +
                                 std::to_string(x) + "_" + std::to_string(y) + ".png";
        // The tile's pixels are as tall as they are wide: a tile that spans more degrees down
        // than across (the halves of the strips) has as many more rows.
        const int rows = std::max(1, static_cast<int>(std::lround(m_size * height / width)));
        // Row 0 of a tile is its top: the largest angle from straight down.
        std::vector<uint8_t> rgb(static_cast<size_t>(m_size) * rows * 3);
        for (int row = 0; row < rows; ++row) {
            const double polar = starty + height - (row + 0.5) / rows * height;
            for (int column = 0; column < m_size; ++column) {
                const double azimuth = startx + (column + 0.5) / m_size * width;
                m_picture.sample(azimuth / 360.0, (180.0 - polar) / 180.0,
                                 &rgb[(static_cast<size_t>(row) * m_size + column) * 3]);
            }
        }
        const std::string folder = m_out + "/tiles/" + std::to_string(side) + "/" + std::to_string(level);
        Foundation::FileSystem::createDirectories(folder, 1);
        if (!tools::writePng(m_out + "/" + name, rgb, m_size, rows, 3, error))
            return false;
        ++written;

        const std::string indent(static_cast<size_t>(depth) + 1, '\t');
        char attributes[512];
        std::snprintf(attributes, sizeof attributes,
                      "side=\"%d\" level=\"%d\" xindex=\"%d\" yindex=\"%d\" startx=\"%.12g\" starty=\"%.12g\" "
                      "width=\"%.12g\" height=\"%.12g\" bmwidth=\"%d\" bmheight=\"%d\" bmfile=\"%s\"",
                      side, level, x, y, startx, starty, width, height, m_size, rows, name.c_str());
        xml += indent + "<tile " + attributes + ">\n";
        if (level + 1 < m_levels) {
            const double w = width / 2.0;
            if (m_square) {
                const double h = height / 2.0;
                const int children[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                for (const auto& c : children)
                    if (!tile(side, level + 1, 2 * x + c[0], 2 * y + c[1], startx + c[0] * w, starty + c[1] * h, w,
                              h, depth + 1, xml, error))
                        return false;
            } else {
                for (int c = 0; c < 2; ++c)
                    if (!tile(side, level + 1, 2 * x + c, 2 * y, startx + c * w, starty, w, height, depth + 1, xml,
                              error))
                        return false;
            }
        }
        xml += indent + "</tile>\n";
        return true;
    }

    const tools::Picture& m_picture;
    std::string m_out;
    int m_levels;
    int m_size;
    bool m_square;
};

// The picture seen in a direction: azimuth a looks along (-sin a, -cos a, 0), the picture's top
// row is straight up (as the spherical cut lays it out).
void sampleDirection(const tools::Picture& picture, const double d[3], uint8_t* rgb)
{
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double azimuth = std::atan2(-d[0], -d[1]) * 180.0 / M_PI;
    if (azimuth < 0.0)
        azimuth += 360.0;
    const double polar = std::acos(std::max(-1.0, std::min(1.0, -d[2] / length))) * 180.0 / M_PI;
    picture.sample(azimuth / 360.0, (180.0 - polar) / 180.0, rgb);
}

// One image of `size` pixels covering tile (x, y) of an N x N grid on a cube face; (u, v) = (0, 0)
// is the image's first pixel corner.
std::vector<uint8_t> cubeImage(const tools::Picture& picture, const Pano::TalvoCubicTileService& service, int face,
                               int x, int y, int tiles, int size)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3);
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            const double s = (x + (column + 0.5) / size) / tiles;
            const double t = (y + (row + 0.5) / size) / tiles;
            double d[3];
            service.facePoint(face, s, t, d);
            sampleDirection(picture, d, &rgb[(static_cast<size_t>(row) * size + column) * 3]);
        }
    }
    return rgb;
}

int cutCube(const tools::Picture& picture, const std::string& kind, const std::string& out, int levels, int tileSize)
{
    const Pano::PanoServiceDescriptor descriptor;
    int written = 0;
    if (kind == "talvo") {
        const Pano::TalvoCubicTileService service(descriptor, 0, 0, 100.0);
        const size_t slash = out.find_last_of('/');
        if (slash != std::string::npos)
            Foundation::FileSystem::createDirectories(out.substr(0, slash), 1);
        for (int level = 0; level < levels; ++level) {
            const int tiles = level < service.splitLevel ? 1 : 2 << (level - service.splitLevel);
            for (int face = 0; face < 6; ++face)
                for (int y = 0; y < tiles; ++y)
                    for (int x = 0; x < tiles; ++x) {
                        const std::string name = out + "_" + std::to_string(level + 1) + "_" +
                                                 Pano::TalvoCubicTileService::kFaceLetters[face] + "_" +
                                                 std::to_string(x + 1) + "_" + std::to_string(y + 1) + ".jpg";
                        if (!writeJpeg(name, cubeImage(picture, service, face, x, y, tiles, tileSize), tileSize,
                                       tileSize, 3))
                            return -1;
                        ++written;
                    }
        }
        return written;
    }
    const Pano::TruViewCubicTileService service(descriptor, 0, 0);
    Foundation::FileSystem::createDirectories(out, 1);
    for (int level = 0; level < std::min(levels, 4); ++level) {
        const int size = Pano::TruViewCubicTileService::kFaceSizes[level];
        for (int face = 0; face < 6; ++face) {
            const std::string name = out + "/Img_" + Pano::TruViewCubicTileService::kFaceDigits[face] + "_" +
                                     std::to_string(size) + ".JPG";
            if (!writeJpeg(name, cubeImage(picture, service, face, 0, 0, 1, size), size, size, 3))
                return -1;
            ++written;
        }
    }
    const double room[3] = {6.0, 4.0, 1.5};
    for (int face = 0; face < 6; ++face) {
        if (!writeFile(out + "/Pnt_" + std::to_string(face) + "_64.DAT",
                       tools::writeLccf(tools::boxRoomFace(face, 64, room))))
            return -1;
    }
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    std::string image;
    std::string out;
    int levels = 3;
    int tileSize = 256;
    bool square = false;
    bool zml = false;
    std::string cube;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (argument == "--square") {
            square = true;
            continue;
        }
        if (argument == "--zml") {
            zml = true;
            continue;
        }
        if (const std::string wrong = tools::valuedOptionError(argument, {"--image", "--out", "--cube", "--levels", "--tile-size"}, i, argc); !wrong.empty())
            return usage(wrong);
        const std::string value = argv[++i];
        if (argument == "--image") {
            image = value;
        } else if (argument == "--out") {
            out = value;
        } else if (argument == "--cube") {
            if (value != "talvo" && value != "truview")
                return usage("the cube naming is talvo or truview");
            cube = value;
        } else if (argument == "--levels") {
            if (!tools::readWholeNumber(value, 1, kMaxLevels, levels))
                return usage("levels must be 1 to " + std::to_string(kMaxLevels));
        } else if (argument == "--tile-size") {
            if (!tools::readWholeNumber(value, 8, 2048, tileSize) || (tileSize & (tileSize - 1)) != 0)
                return usage("the tile size must be a power of two from 8 to 2048");
        } else {
            return usage("unknown option " + argument);
        }
    }
    if (image.empty() || out.empty())
        return usage("--image and --out are needed");
    // Strip tiles keep their full height while their width halves, so the deepest ones have
    // tile size x 2^(levels - 1) rows; a GPU need not take textures beyond 4096.
    if (cube.empty() && !square && (static_cast<long>(tileSize) << (levels - 1)) > kMaxRows)
        return usage("--tile-size " + std::to_string(tileSize) + " with --levels " + std::to_string(levels) +
                     " makes strip tiles of " + std::to_string(static_cast<long>(tileSize) << (levels - 1)) +
                     " rows; at most " + std::to_string(kMaxRows) + " (or use --square)");

    tools::Picture picture;
    if (!tools::readPictureOrSay("gridal-pano-tiles", image, picture))
        return 1;
    if (!cube.empty()) {
        const int written = cutCube(picture, cube, out, levels, tileSize);
        if (written < 0) {
            std::fprintf(stderr, "gridal-pano-tiles: cannot write below %s\n", out.c_str());
            return 1;
        }
        std::printf("%d cube images in %s\n", written, out.c_str());
        return 0;
    }
    Foundation::FileSystem::createDirectories(out, 1);

    std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<xml-data>\n"
                      "\t<position>\n\t\t<imageheading>180.0</imageheading>\n\t</position>\n"
                      "\t<zdata>\n\t\t<near>5</near>\n\t\t<far>200</far>\n\t</zdata>\n\t<image>\n";
    Cutter cutter(picture, out, levels, tileSize, square);
    std::string error;
    for (int side = 0; side < 2; ++side) {
        if (!cutter.side(side, xml, error)) {
            std::fprintf(stderr, "gridal-pano-tiles: %s\n", error.c_str());
            return 1;
        }
    }
    xml += "\t</image>\n</xml-data>\n";

    bool saved = false;
    if (zml) {
        uLongf packedSize = compressBound(static_cast<uLong>(xml.size()));
        std::string packed(packedSize, '\0');
        if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(xml.data()),
                      static_cast<uLong>(xml.size()), 9) != Z_OK) {
            std::fprintf(stderr, "gridal-pano-tiles: compression failed\n");
            return 1;
        }
        std::string file;
        for (uint32_t value : {static_cast<uint32_t>(xml.size()), static_cast<uint32_t>(packedSize)})
            for (int i = 0; i < 4; ++i)
                file.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        file.append(packed, 0, packedSize);
        saved = writeFile(out + "/config.zml", file);
    } else {
        saved = writeFile(out + "/config.xml", xml);
    }
    std::vector<uint8_t> depth(static_cast<size_t>(kDepthWidth) * kDepthHeight);
    for (int row = 0; row < kDepthHeight; ++row)
        for (int column = 0; column < kDepthWidth; ++column)
            depth[static_cast<size_t>(row) * kDepthWidth + column] =
                static_cast<uint8_t>(row * 255 / (kDepthHeight - 1));
    if (!saved || !writeJpeg(out + "/zdata.jpg", depth, kDepthWidth, kDepthHeight, 1)) {
        std::fprintf(stderr, "gridal-pano-tiles: cannot write into %s\n", out.c_str());
        return 1;
    }
    std::printf("%d tiles in %s\n", cutter.written, out.c_str());
    return 0;
}
