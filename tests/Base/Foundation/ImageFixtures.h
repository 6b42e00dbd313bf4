// Small images made at run time with the libraries' own writers, for the decode tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace imagefixtures {

using Bytes = std::vector<uint8_t>;

// 8-bit palette PNG (2 x 2) whose first palette entry is fully transparent.
Bytes palettePngWithTransparency();
// 16-bit grey PNG, 3 x 2, samples 0x1234 * (i + 1).
Bytes grey16Png();
// PNG of any size claimed in its header (CRC fixed up), with no image data behind it.
Bytes pngClaiming(uint32_t width, uint32_t height);
// Baseline JPEG of a smooth RGB gradient.
Bytes rgbJpeg(int width, int height);
// TIFF written by libtiff: one channel of `bits` (8, 16, or 32/64 float), or 3 channels
// of 8 bits; tiled when asked.
Bytes tiff(int width, int height, int samples, int bits, bool floating, bool tiled);
// The 18-byte header of an 8-bit grey TGA, stored in runs or as it is, with no pixels behind it.
Bytes greyTgaHeader(bool runs, int width, int height);
// Uncompressed 8-bit grey TGA, top-left origin, pixel i = i * 10.
Bytes greyTga(int width, int height);
// The classic 1 x 1 GIF with a two-colour palette.
Bytes tinyGif();
// A raw texture header ("mTex" or "orvx1") followed by `data` (not padded).
Bytes rawImage(bool mtex, uint32_t length, uint16_t width, uint16_t height, uint32_t format, const Bytes& data);

} // namespace imagefixtures
