// The 256 x 256 tile image the decode benchmarks share, written as PNG and JPEG by the
// libraries' own writers, and those libraries' plain decoders (RGB out) as the baselines.
#pragma once
#include "Foundation/Bitmap.h"

#include <cstdlib>
#include <jpeglib.h>
#include <png.h>
#include <vector>

namespace benchtiles {

using Bytes = std::vector<uint8_t>;
// Image width and height in pixels. tilePixels also uses it as the row length when it indexes
// pixels, so both sides of the tile follow this one value.
constexpr int kSide = 256;

// RGB with a little noise, so that neither format compresses it to nothing.
inline Foundation::Bitmap tilePixels()
{
    Foundation::Bitmap b;
    b.create(kSide, kSide, 1, 0);
    uint32_t noise = 12345;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Unsigned arithmetic wraps at 32 bits, and the seed is fixed, so each call yields the
            // same pixels. The top four bits serve as noise from 0 to 15.
            noise = noise * 1103515245u + 12345u;
            uint8_t* p = &b.pixels[(static_cast<size_t>(y) * kSide + x) * 3];
            // The sum wraps at 256: x = 250 with noise 9 gives 259, stored as 3.
            p[0] = static_cast<uint8_t>(x + (noise >> 28));
            p[1] = static_cast<uint8_t>(y ^ x);
            // A checkerboard of 32-pixel squares: (40, 0) gives 1 + 0, odd, so 200, while (40, 40)
            // gives 2, even, so 90.
            p[2] = static_cast<uint8_t>(((x / 32 + y / 32) & 1) ? 200 : 90);
        }
    return b;
}

inline const Bytes& pngTile()
{
    // Encoded on the first call only; later calls return the same bytes, and the reference stays
    // valid until the program ends.
    static const Bytes png = [] {
        Bytes out;
        tilePixels().encodePNG(out);
        return out;
    }();
    return png;
}

// An RGB bitmap written as JPEG by libjpeg.
inline Bytes encodeJpeg(const Foundation::Bitmap& b)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the output itself and may move it while growing. The
    // pointer and size are final only after jpeg_finish_compress, and the caller must free the
    // memory.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(b.width);
    info.image_height = static_cast<JDIMENSION>(b.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that has to be set first.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&b.pixels[static_cast<size_t>(info.next_scanline) * b.width * 3u]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

inline const Bytes& jpegTile()
{
    static const Bytes jpeg = encodeJpeg(tilePixels());
    return jpeg;
}

// libpng's simplified API into RGB.
inline bool decodePng(const Bytes& data, Bytes& pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        return false;
    // PNG_IMAGE_SIZE is worked out from the format, so this comes before the resize: 256 x 256 x 3
    // is 196,608 bytes.
    image.format = PNG_FORMAT_RGB;
    pixels.resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

inline bool decodeJpeg(const Bytes& data, Bytes& pixels)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    // The standard error manager ends the process on a fatal error, so a failed decode does not
    // come back as false.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // The output size is known once decompression has started; a 256-pixel RGB row takes 768
    // bytes.
    const size_t stride = static_cast<size_t>(info.output_width) * info.output_components;
    pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &pixels[stride * info.output_scanline];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace benchtiles
