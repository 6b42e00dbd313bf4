/*
 * Encodes a picture as PNG into memory through libpng. encodePng converts the pixels and owns
 * every object, write drives libpng from header to end, and append collects the output as it
 * comes. The split matters: libpng reports errors by jumping back into write, past any destructor
 * there.
 */
#include "ChartPng.h"

#include <png.h>

#include <csetjmp>

namespace chart {

namespace {

void append(png_structp png, png_bytep data, png_size_t size)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), qsizetype(size));
}

void flush(png_structp) {}

// Writes the rows; false when libpng gives up (it longjmps here, so nothing with a destructor
// may live in this frame).
bool write(png_structp png, png_infop info, const QImage& rows, bool alpha, QByteArray* out)
{
    // Has to come before the other libpng calls, which jump back here on an error.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, append, flush);
    png_set_IHDR(png, info, png_uint_32(rows.width()), png_uint_32(rows.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < rows.height(); ++y)
        png_write_row(png, const_cast<png_bytep>(rows.constScanLine(y)));
    png_write_end(png, info);
    return true;
}

} // namespace

QByteArray encodePng(const QImage& image)
{
    if (image.isNull())
        return {};
    const bool alpha = image.hasAlphaChannel();
    // libpng is handed bytes in the order R, G, B and A, with alpha not premultiplied.
    const QImage rows = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    QByteArray bytes;
    bytes.reserve(64 * 1024);
    const bool written = png && info && write(png, info, rows, alpha, &bytes);
    // Reached after failure too; half-written bytes are then dropped.
    png_destroy_write_struct(&png, &info);
    return written ? bytes : QByteArray();
}

} // namespace chart
