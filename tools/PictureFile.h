// An equirectangular picture read for the tile cutters: 8-bit RGB or RGBA samples decoded by
// the engine's bitmap codecs, sampled bilinearly with longitude wrapping.
#pragma once
#include "Foundation/Bitmap.h"

#include <cstdint>
#include <string>

namespace tools {

struct Picture {
    Foundation::Bitmap bitmap;
    int channels = 0;
    // u across (wrapping), v down (stopping at the poles), both 0..1; writes RGB.
    void sample(double u, double v, uint8_t* out) const;
};

// False with `error` set when the file cannot be read or is no 8-bit RGB or RGBA picture.
bool readPicture(const std::string& path, Picture& picture, std::string& error);
// readPicture that tells a failure on stderr as "<program>: <error>".
bool readPictureOrSay(const char* program, const std::string& path, Picture& picture);

} // namespace tools
