/*
 * Encodes an image as JPEG in memory through libjpeg, and writes bytes to a file so that the
 * target changes only once all of them are written. The two meet in the empty array: a failed
 * encoding returns it and the write refuses it, which leaves an existing file as it was.
 */
#include "utils/JpegWriter.h"

#include <QSaveFile>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace app {

namespace {

// base must stay the first member: exitWithJump casts libjpeg's pointer to it back to the whole
// struct.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process, and a replacement must not return to the library.
void exitWithJump(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void silence(j_common_ptr) {}

} // namespace

QByteArray jpegRepresentation(const QImage& image, double quality)
{
    if (image.isNull())
        return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = exitWithJump;
    errors.base.output_message = silence;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Nothing with a destructor lives between the jump's target and the calls that may jump.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(rgb.width());
    info.image_height = static_cast<JDIMENSION>(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Quality 0.8 becomes 80 and 1.5 is held at 100; adding 0.5 rounds to the nearest step.
    jpeg_set_quality(&info, std::clamp(static_cast<int>(quality * 100 + 0.5), 0, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // Rows are fetched one by one because QImage pads each to a multiple of four bytes.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // QByteArray copies the bytes, so the buffer, which jpeg_destroy_compress leaves to the
    // caller, can be freed next.
    QByteArray encoded(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    std::free(buffer);
    return encoded;
}

bool writeFileAtomically(const QString& path, const QByteArray& data)
{
    if (data.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace app
