// PNG output for screenshots, through the engine's own bitmap encoder.
#include "PngFile.h"
#include "Foundation/Bitmap.h"

#include <cstdio>

namespace tools {

// Checks that the pixel buffer matches the given size, copies it into a bitmap, encodes that as
// PNG in memory and only then opens the file, so an encoding failure leaves an existing file
// untouched.
bool writePng(const std::string& path, const std::vector<uint8_t>& pixels, int width, int height, int channels,
              std::string& error)
{
    Foundation::Bitmap bitmap;
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels) ||
        !bitmap.create(width, height, channels == 3 ? 1 : 2, 0)) {
        error = "no pixels to write";
        return false;
    }
    bitmap.pixels = pixels;
    std::vector<uint8_t> png;
    if (!bitmap.encodePNG(png)) {
        error = "cannot encode PNG";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot open " + path + " for writing";
        return false;
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // fclose writes out what stdio still buffers, so a full disk may show only here. The file is
    // closed even after a short write, and then removed so that no partial PNG stays behind.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write PNG " + path;
        std::remove(path.c_str());
        return false;
    }
    return true;
}

} // namespace tools
