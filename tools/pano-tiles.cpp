// gridal-pano-tiles: cuts an equirectangular picture (azimuth 0..360 left to right, straight up
// to straight down top to bottom) into a spherical panorama: the recording description the
// spherical tile service reads (<out>/config.xml, or <out>/config.zml compressed), its tile tree
// of PNG tiles (<out>/tiles/<side>/<level>/<x>_<y>.png) and a depth image (<out>/zdata.jpg) whose
// grey value grows from the top row (0) to the bottom row (255).
//
//   gridal-pano-tiles --image earth.jpg --out build/pano [--levels 3] [--tile-size 256] [--square] [--zml]
#include "Foundation/FileSystem.h"
#include "PictureFile.h"
#include "PngFile.h"

#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kMaxLevels = 6;
constexpr int kDepthWidth = 256;
constexpr int kDepthHeight = 128;

int usage(const std::string& message)
{
    std::fprintf(stderr,
                 "gridal-pano-tiles: %s\nusage: gridal-pano-tiles --image PICTURE --out FOLDER [--levels N] "
                 "[--tile-size S] [--square] [--zml]\n",
                 message.c_str());
    return 2;
}

bool readInt(const std::string& text, long low, long high, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high)
        return false;
    out = static_cast<int>(value);
    return true;
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

bool writeGreyJpeg(const std::string& path, const std::vector<uint8_t>& grey, int width, int height)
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
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&grey[static_cast<size_t>(info.next_scanline) * width]);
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
        // Row 0 of a tile is its top: the largest angle from straight down.
        std::vector<uint8_t> rgb(static_cast<size_t>(m_size) * m_size * 3);
        for (int row = 0; row < m_size; ++row) {
            const double polar = starty + height - (row + 0.5) / m_size * height;
            for (int column = 0; column < m_size; ++column) {
                const double azimuth = startx + (column + 0.5) / m_size * width;
                m_picture.sample(azimuth / 360.0, (180.0 - polar) / 180.0,
                                 &rgb[(static_cast<size_t>(row) * m_size + column) * 3]);
            }
        }
        const std::string folder = m_out + "/tiles/" + std::to_string(side) + "/" + std::to_string(level);
        Foundation::FileSystem::createDirectories(folder, 1);
        if (!tools::writePng(m_out + "/" + name, rgb, m_size, m_size, 3, error))
            return false;
        ++written;

        const std::string indent(static_cast<size_t>(depth) + 1, '\t');
        char attributes[512];
        std::snprintf(attributes, sizeof attributes,
                      "side=\"%d\" level=\"%d\" xindex=\"%d\" yindex=\"%d\" startx=\"%.12g\" starty=\"%.12g\" "
                      "width=\"%.12g\" height=\"%.12g\" bmwidth=\"%d\" bmheight=\"%d\" bmfile=\"%s\"",
                      side, level, x, y, startx, starty, width, height, m_size, m_size, name.c_str());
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

} // namespace

int main(int argc, char** argv)
{
    std::string image;
    std::string out;
    int levels = 3;
    int tileSize = 256;
    bool square = false;
    bool zml = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--square") {
            square = true;
            continue;
        }
        if (argument == "--zml") {
            zml = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage("missing value after " + argument);
        const std::string value = argv[++i];
        if (argument == "--image") {
            image = value;
        } else if (argument == "--out") {
            out = value;
        } else if (argument == "--levels") {
            if (!readInt(value, 1, kMaxLevels, levels))
                return usage("levels must be 1 to " + std::to_string(kMaxLevels));
        } else if (argument == "--tile-size") {
            if (!readInt(value, 8, 2048, tileSize) || (tileSize & (tileSize - 1)) != 0)
                return usage("the tile size must be a power of two from 8 to 2048");
        } else {
            return usage("unknown option " + argument);
        }
    }
    if (image.empty() || out.empty())
        return usage("--image and --out are needed");

    tools::Picture picture;
    std::string error;
    if (!tools::readPicture(image, picture, error)) {
        std::fprintf(stderr, "gridal-pano-tiles: %s\n", error.c_str());
        return 1;
    }
    Foundation::FileSystem::createDirectories(out, 1);

    std::string xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<xml-data>\n"
                      "\t<position>\n\t\t<imageheading>180.0</imageheading>\n\t</position>\n"
                      "\t<zdata>\n\t\t<near>5</near>\n\t\t<far>200</far>\n\t</zdata>\n\t<image>\n";
    Cutter cutter(picture, out, levels, tileSize, square);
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
    if (!saved || !writeGreyJpeg(out + "/zdata.jpg", depth, kDepthWidth, kDepthHeight)) {
        std::fprintf(stderr, "gridal-pano-tiles: cannot write into %s\n", out.c_str());
        return 1;
    }
    std::printf("%d tiles in %s\n", cutter.written, out.c_str());
    return 0;
}
