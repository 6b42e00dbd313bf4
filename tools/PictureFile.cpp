// Reading and sampling of the cutters' pictures.
#include "PictureFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace tools {

// Decodes a picture file into memory, accepts it only as 8-bit RGB or RGBA, and then blends
// colours out of it. readPicture settles the channel count that sample steps through the pixels
// with, so it has to succeed before sample is called. readPictureOrSay wraps it and turns the
// error text into a line on stderr.
void Picture::sample(double u, double v, uint8_t* out) const
{
    const int w = bitmap.width;
    const int h = bitmap.height;
    // Longitude wraps; latitude stops at the poles.
    const double x = u * w - 0.5;
    const double y = std::min(std::max(v * h - 0.5, 0.0), static_cast<double>(h - 1));
    // floor rather than a plain cast, because x can be negative: u = 0 gives x = -0.5, so x0 is -1
    // and fx is 0.5, an even blend of the last and the first column.
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    const int y1 = std::min(y0 + 1, h - 1);
    auto texel = [&](int px, int py, int c) {
        // The % of C++ keeps the sign, so w is added before the second one: with w = 100, column
        // -1 becomes 99 and column 100 becomes 0.
        px = ((px % w) + w) % w;
        return static_cast<double>(bitmap.pixels[(static_cast<size_t>(py) * w + px) * channels + c]);
    };
    for (int c = 0; c < 3; ++c) {
        const double top = texel(x0, y0, c) * (1.0 - fx) + texel(x0 + 1, y0, c) * fx;
        const double bottom = texel(x0, y1, c) * (1.0 - fx) + texel(x0 + 1, y1, c) * fx;
        out[c] = static_cast<uint8_t>(std::lround(top * (1.0 - fy) + bottom * fy));
    }
}

bool readPicture(const std::string& path, Picture& picture, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty() || !picture.bitmap.decodeByFormat(bytes.data(), static_cast<uint32_t>(bytes.size()), true)) {
        error = "cannot decode " + path;
        return false;
    }
    const Foundation::Bitmap& b = picture.bitmap;
    if (b.bitsPerPixel == 24 && b.channels == 3)
        picture.channels = 3;
    else if (b.bitsPerPixel == 32 && b.channels == 4)
        picture.channels = 4;
    // The size test keeps the index in texel inside the pixels, since sample itself checks
    // nothing.
    if (picture.channels == 0 || b.width < 2 || b.height < 2 ||
        b.pixels.size() < static_cast<size_t>(b.width) * b.height * picture.channels) {
        error = path + " is no 8-bit RGB or RGBA picture";
        return false;
    }
    return true;
}

bool readPictureOrSay(const char* program, const std::string& path, Picture& picture)
{
    std::string error;
    if (readPicture(path, picture, error))
        return true;
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return false;
}

} // namespace tools
