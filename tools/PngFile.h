// Writes RGBA pixels to a PNG file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// `rgba` holds width x height pixels, top row first. False with `error` set on failure.
bool writePng(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height, std::string& error);

} // namespace tools
