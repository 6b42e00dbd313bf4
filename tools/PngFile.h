// Writes RGB or RGBA pixels to a PNG file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// `pixels` holds width x height pixels of `channels` (3: RGB, 4: RGBA) bytes, top row first.
// False with `error` set on failure.
bool writePng(const std::string& path, const std::vector<uint8_t>& pixels, int width, int height, int channels,
              std::string& error);

} // namespace tools
