// Writers for the test images; they use the same libraries as the engine's decoders.
#include "ImageFixtures.h"

#include "support/TempDir.h"

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <stdexcept>
#include <tiffio.h>
#include <zlib.h>

namespace imagefixtures {

namespace {

void appendWrite(png_structp png, png_bytep data, size_t n)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

void noFlush(png_structp) {}

Bytes writePng(uint32_t width, uint32_t height, int bitDepth, int colorType, const Bytes& raw,
               const png_color* palette, int paletteSize, const png_byte* trans, int transSize)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        throw std::runtime_error("png fixture");
    png_set_write_fn(png, &out, appendWrite, noFlush);
    png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (palette)
        png_set_PLTE(png, info, palette, paletteSize);
    if (trans)
        png_set_tRNS(png, info, trans, transSize, nullptr);
    png_write_info(png, info);
    const size_t rowBytes = raw.size() / height;
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, raw.data() + y * rowBytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

Bytes palettePngWithTransparency()
{
    const png_color palette[2] = {{10, 20, 30}, {200, 100, 50}};
    const png_byte trans[1] = {0};
    return writePng(2, 2, 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 1, 0}, palette, 2, trans, 1);
}

Bytes grey16Png()
{
    Bytes raw;
    for (int i = 0; i < 6; ++i) {
        const uint16_t v = static_cast<uint16_t>(0x1234 * (i + 1));
        raw.push_back(static_cast<uint8_t>(v >> 8)); // PNG samples are big-endian
        raw.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    return writePng(3, 2, 16, PNG_COLOR_TYPE_GRAY, raw, nullptr, 0, nullptr, 0);
}

Bytes pngClaiming(uint32_t width, uint32_t height)
{
    Bytes png = writePng(1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3}, nullptr, 0, nullptr, 0);
    // IHDR data starts at 16: width and height big-endian, then its CRC at 29.
    const uint8_t sides[8] = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                              uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height)};
    std::memcpy(&png[16], sides, 8);
    const uLong crc = crc32(0, &png[12], 17);
    const uint8_t crcBytes[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    std::memcpy(&png[29], crcBytes, 4);
    return png;
}

Bytes rgbJpeg(int width, int height)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    Bytes row(static_cast<size_t>(width) * 3);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x) {
            row[x * 3] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            row[x * 3 + 1] = static_cast<uint8_t>(info.next_scanline * 255 / (height > 1 ? height - 1 : 1));
            row[x * 3 + 2] = 128;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

Bytes tiff(int width, int height, int samples, int bits, bool floating, bool tiled)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("image.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(samples));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, static_cast<uint16_t>(floating ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, static_cast<uint16_t>(COMPRESSION_NONE));
    const size_t pixelBytes = static_cast<size_t>(samples) * bits / 8;
    Bytes image(static_cast<size_t>(width) * height * pixelBytes);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
        Bytes tile(TIFFTileSize(t), 0);
        for (int y = 0; y < height; y += 16)
            for (int x = 0; x < width; x += 16)
                TIFFWriteTile(t, tile.data(), static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u); // several strips
        for (int y = 0; y < height; ++y)
            TIFFWriteScanline(t, image.data() + static_cast<size_t>(y) * width * pixelBytes, static_cast<uint32_t>(y), 0);
    }
    TIFFClose(t);
    const std::string content = testsupport::TempDir::read(path);
    return Bytes(content.begin(), content.end());
}

Bytes greyTgaHeader(bool runs, int width, int height)
{
    Bytes out(18, 0);
    out[2] = runs ? 11 : 3; // grey, in runs or as it is
    out[12] = static_cast<uint8_t>(width);
    out[13] = static_cast<uint8_t>(width >> 8);
    out[14] = static_cast<uint8_t>(height);
    out[15] = static_cast<uint8_t>(height >> 8);
    out[16] = 8;
    out[17] = 0x20; // top-left origin
    return out;
}

Bytes greyTga(int width, int height)
{
    Bytes out = greyTgaHeader(false, width, height);
    for (int i = 0; i < width * height; ++i)
        out.push_back(static_cast<uint8_t>(i * 10));
    return out;
}

Bytes tinyGif()
{
    static const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                                  ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
    return Bytes(gif, gif + sizeof(gif));
}

Bytes rawImage(bool mtex, uint32_t length, uint16_t width, uint16_t height, uint32_t format, const Bytes& data)
{
    Bytes out;
    auto put = [&out](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    if (mtex) {
        put("mTex", 4);
        put(&length, 4);
        put(&width, 2);
        put(&height, 2);
        put(&format, 4);
    } else {
        put("orvx1", 5);
        put(&length, 4);
        put(&width, 2);
        put(&height, 2);
        const uint8_t code = static_cast<uint8_t>(format);
        put(&code, 1);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

} // namespace imagefixtures
