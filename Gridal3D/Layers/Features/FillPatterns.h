// The sixteen built-in polygon fill patterns: white with the pattern in the alpha channel,
// made once per process as repeating device textures.
#pragma once
#include "Render/IDevice.h"

#include <cstdint>
#include <vector>

namespace Features {

constexpr int kFillPatternCount = 16;

// The RGBA image of pattern 0..15 (rows from the first uploaded); false for other numbers.
bool fillPatternImage(int number, int& width, int& height, std::vector<uint8_t>& rgba);
// Makes the sixteen textures on the calling thread's device, once per process; later calls
// (another feature layer) make nothing.
void createPatternTextures();
// The texture of pattern 0..15, 0 before they are made or for other numbers.
Render::TextureId patternTexture(int number);

} // namespace Features
