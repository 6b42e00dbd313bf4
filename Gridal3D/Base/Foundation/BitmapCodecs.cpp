// stb_image (BMP, GIF, PSD, PIC and TGA only), libpng, libtiff and libjpeg over memory.
// This is the one translation unit that compiles stb_image; PNG and JPEG are left out of
// it on purpose so that those files reach libpng and libjpeg.
#include "Foundation/BitmapCodecs.h"

#include "Foundation/Bitmap.h"
#include "Foundation/DecodeBudget.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_PSD
#define STBI_ONLY_PIC
#define STBI_ONLY_TGA
// The same value as Bitmap::kMaxDimension; the two should change together, or stb and withinBudget
// would disagree on which images are accepted.
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace Foundation {

namespace {

bool withinBudget(uint64_t width, uint64_t height, uint64_t bytesPerPixel)
{
    // The sides are limited before the product is formed, which therefore cannot overflow for the
    // few bytes a pixel used here. A zero side is refused. 8192 x 8192 at 4 bytes is exactly
    // kMaxBytes and passes.
    return width > 0 && height > 0 && width <= Bitmap::kMaxDimension && height <= Bitmap::kMaxDimension
        && width * height * bytesPerPixel <= Bitmap::kMaxBytes;
}

// Deflate gives at most 1032 bytes for one; LZW a little over 2700. A file smaller than its
// pixels divided by this cannot hold them, whatever its header claims.
constexpr uint64_t kMaxCompression = 4096;
// Used for PNG, whose pixel data is always deflated. The wider bound above serves the stb formats
// without a tighter rule and TIFF, which may use LZW.
constexpr uint64_t kDeflateMaxCompression = 1032;

uint16_t le16(const uint8_t* p)
{
    // Built from single bytes, so the result does not depend on the machine's byte order or on
    // alignment.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The fewest bytes the stb formats can hold the declared pixels in. TGA and BMP store them
// as they are or in runs of at most 128; the others are bounded by their compression.
uint64_t stbMinimumBytes(const uint8_t* data, uint32_t size, uint64_t width, uint64_t height)
{
    const uint64_t count = width * height;
    if (size >= 30 && data[0] == 'B' && data[1] == 'M') {
        const uint64_t bits = le16(data + 28);
        // Row padding is ignored and partial bytes are dropped, which keeps this a lower bound:
        // 100 x 100 at 24 bits needs at least 30000 bytes.
        return height * (width * bits / 8);
    }
    const bool other = size >= 4
        && (std::memcmp(data, "GIF8", 4) == 0 || std::memcmp(data, "8BPS", 4) == 0
            || std::memcmp(data, "\x53\x80\xF6\x34", 4) == 0);
    // Data below 18 bytes is too short for a TGA header, so its type and depth bytes are not read.
    if (other || size < 18)
        return count / kMaxCompression;
    // TGA: types 1 to 3 are stored as they are, 9 to 11 in runs.
    const uint64_t bytesPerPixel = std::max<uint64_t>(1, data[16] / 8);
    const uint8_t type = data[2];
    if (type >= 9)
        return (count + 127) / 128 * (1 + bytesPerPixel);
    return count * bytesPerPixel;
}

// A share of the decode budget taken inside a setjmp region: it lives in the frame that outlasts
// the jump, so an error in the library still gives the bytes back.
struct HeldBytes {
    // Volatile because it changes between setjmp and a possible longjmp; an ordinary local could
    // have an indeterminate value when the destructor reads it.
    volatile uint64_t bytes = 0;
    void take(uint64_t n)
    {
        // The count is recorded only after acquire has returned, so the destructor gives back only
        // what was obtained. Call take once per object: a second call would overwrite the first
        // count and its bytes would stay taken.
        DecodeBudget::shared().acquire(n);
        bytes = n;
    }
    ~HeldBytes()
    {
        if (bytes)
            DecodeBudget::shared().release(bytes);
    }
};

// ---- libpng ----

struct PngReader {
    const uint8_t* data;
    size_t size;
    // Never greater than size, which pngRead relies on when it subtracts the two.
    size_t position;
    // Kept in the reader, which is created before setjmp, so that the vector is still destroyed
    // normally after an error jump.
    std::vector<png_bytep> rows;
};

// libpng requires its error handler not to return. The jump lands at the setjmp in decodePng or
// encodePng, and the message is dropped.
void pngSilentError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Warnings are ignored and the work goes on.
void pngSilentWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep out, size_t n)
{
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    // libpng expects exactly n bytes or an error, so a short file cannot be answered with a
    // partial read. png_error does not return, and the copy below therefore runs only with enough
    // data.
    if (n > reader->size - reader->position)
        png_error(png, "invalid png");
    std::memcpy(out, reader->data + reader->position, n);
    reader->position += n;
}

struct PngWriter {
    // Grown with realloc and owned by encodePng, which frees it on success and failure alike.
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    std::vector<png_bytep> rows;
};

void pngWrite(png_structp png, png_bytep bytes, size_t n)
{
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    if (n > writer->capacity - writer->size) {
        size_t capacity = writer->capacity ? writer->capacity : 4096;
        // Doubles until the write fits: with 4000 of 4096 bytes used, a write of 9000 raises the
        // capacity to 8192 and then to 16384.
        while (n > capacity - writer->size)
            capacity *= 2;
        auto* grown = static_cast<uint8_t*>(std::realloc(writer->data, capacity));
        if (!grown) {
            // A failed realloc leaves the old block allocated. It is freed here and the pointer
            // cleared, so the free in encodePng after the jump does nothing.
            std::free(writer->data);
            writer->data = nullptr;
            writer->size = writer->capacity = 0;
            png_error(png, "Write Error");
        }
        writer->data = grown;
        writer->capacity = capacity;
    }
    std::memcpy(writer->data + writer->size, bytes, n);
    writer->size += n;
}

// Nothing is buffered beyond the writer's own memory, so there is nothing to flush.
void pngFlush(png_structp) {}

// ---- libtiff ----

struct TiffMemory {
    const uint8_t* data;
    // May lie beyond size after a seek; tiffRead then returns 0 bytes.
    uint64_t position;
    uint64_t size;
};

tmsize_t tiffRead(thandle_t handle, void* out, tmsize_t n)
{
    auto* m = static_cast<TiffMemory*>(handle);
    if (n <= 0 || m->position >= m->size)
        return 0;
    // Reads what is left when the request goes past the end; libtiff sees the shorter count and
    // treats it as a failed read.
    const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), m->size - m->position);
    std::memcpy(out, m->data + m->position, count);
    m->position += count;
    return static_cast<tmsize_t>(count);
}

// The file is opened for reading only; this stub is there because TIFFClientOpen takes a full set
// of callbacks.
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* m = static_cast<TiffMemory*>(handle);
    // Offsets are unsigned; a backwards move arrives wrapped and unwraps in the sum.
    switch (whence) {
    case SEEK_SET: m->position = offset; break;
    // From position 100 a move of -4 arrives as 2^64 - 4, and the sum wraps round to 96.
    case SEEK_CUR: m->position += offset; break;
    case SEEK_END: m->position = m->size + offset; break;
    default: break;
    }
    return m->position;
}

// The bytes belong to the caller, so closing releases nothing.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffMemory*>(handle)->size; }
// Answering 0 says that mapping is not available, which makes libtiff go through tiffRead.
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

// libtiff would otherwise print every complaint about the data it is offered.
void silenceTiff()
{
    // These handlers are global to the process, so the silence also applies to any other use of
    // libtiff in the program.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
}

// Closes the handle on every return path. It must be given a handle that was opened successfully.
struct TiffCloser {
    TIFF* tiff;
    ~TiffCloser() { TIFFClose(tiff); }
};

// ---- libjpeg ----

struct JpegError {
    // Must stay the first member: jpegErrorExit casts the jpeg_error_mgr pointer it gets from
    // libjpeg back to the JpegError around it.
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info)
{
    // libjpeg does not expect error_exit to return. The jump buffer must have been filled by a
    // function that is still running.
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// The constructor has already pointed the source at the whole file, so there is nothing to prepare
// or to finish.
void jpegInitSource(j_decompress_ptr) {}
void jpegTermSource(j_decompress_ptr) {}

// Truncated data ends with an end-of-image marker, so what arrived is still shown.
boolean jpegFillInput(j_decompress_ptr info)
{
    WARNMS(info, JWRN_JPEG_EOF);
    info->src->next_input_byte = kEndOfImage;
    info->src->bytes_in_buffer = 2;
    // TRUE means that bytes are available; FALSE would suspend the decoder, which the reading loop
    // in jpegDecompress does not resume from.
    return TRUE;
}

void jpegSkipInput(j_decompress_ptr info, long n)
{
    // The cast below would turn a negative count into a huge one.
    if (n <= 0)
        return;
    // A skip beyond the data runs through as many two-byte end markers as it takes. With 4 bytes
    // left, a skip of 10 uses those, then two refills in full, and finishes on the third with
    // nothing left over.
    while (static_cast<size_t>(n) > info->src->bytes_in_buffer) {
        n -= static_cast<long>(info->src->bytes_in_buffer);
        jpegFillInput(info);
    }
    info->src->next_input_byte += n;
    info->src->bytes_in_buffer -= static_cast<size_t>(n);
}

// A decompressor over memory whose errors jump back to `error.jump`; the jump is always set in
// a function the reader outlives, so the reader is never left indeterminate by it.
struct JpegReader {
    jpeg_decompress_struct info;
    JpegError error;
    jpeg_source_mgr source;

    JpegReader(const uint8_t* data, uint32_t size)
    {
        // The error manager has to be in place before jpeg_create_decompress, which already
        // reports through it. That call clears the rest of the struct, so the source is attached
        // afterwards.
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = jpegErrorExit;
        jpeg_create_decompress(&info);
        source.init_source = jpegInitSource;
        source.fill_input_buffer = jpegFillInput;
        source.skip_input_data = jpegSkipInput;
        source.resync_to_restart = jpeg_resync_to_restart;
        source.term_source = jpegTermSource;
        source.next_input_byte = data;
        source.bytes_in_buffer = size;
        info.src = &source;
    }
    ~JpegReader() { jpeg_destroy_decompress(&info); }
    // info points into this object's own error and source members, so a copy would refer to the
    // wrong object.
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;
};

bool jpegReadSize(JpegReader& reader, uint64_t& width, uint64_t& height)
{
    // Returns here a second time, with a non-zero value, when libjpeg reports an error.
    if (setjmp(reader.error.jump))
        return false;
    // TRUE demands an actual image; a stream holding only tables is an error and takes the jump.
    jpeg_read_header(&reader.info, TRUE);
    width = reader.info.image_width;
    height = reader.info.image_height;
    return true;
}

bool jpegDecompress(jpeg_decompress_struct& info, JpegError& error, Bitmap& bitmap, uint32_t size, HeldBytes& held)
{
    if (setjmp(error.jump))
        return false;
    jpeg_read_header(&info, TRUE);
    // Checked before decompression starts, so oversized headers are turned away before libjpeg
    // sets up its working buffers.
    if (!withinBudget(info.image_width, info.image_height, static_cast<uint64_t>(info.num_components)))
        return false;
    // Every 8 x 8 block of the fullest component costs at least one bit of coded data; the
    // end of data is otherwise padded, so a bare header would decode to any size.
    const uint64_t blocks = (info.image_width + 7ull) / 8 * ((info.image_height + 7ull) / 8);
    // An 800 x 600 image has 100 * 75 = 7500 blocks and so needs at least 938 bytes.
    if (static_cast<uint64_t>(size) * 8 < blocks)
        return false;
    // held belongs to the caller's frame, so its share is returned after a normal return and after
    // an error jump alike.
    held.take(static_cast<uint64_t>(info.image_width) * info.image_height * info.num_components);
    jpeg_start_decompress(&info);
    // The row size follows what libjpeg writes; for its default output it is the
    // image's own component count.
    const uint32_t components = static_cast<uint32_t>(info.output_components);
    if (!withinBudget(info.output_width, info.output_height, components))
        return false;
    const size_t stride = static_cast<size_t>(info.output_width) * components;
    bitmap.pixels.assign(stride * info.output_height, 0);
    while (info.output_scanline < info.output_height) {
        // Each row is decoded straight into its place in the bitmap. jpeg_read_scanlines advances
        // output_scanline, which drives both the loop and the row address.
        JSAMPROW row = bitmap.pixels.data() + stride * info.output_scanline;
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress(&info);
    // The dimensions are set only once the whole image has been read; after a failure the pixel
    // buffer may already have been replaced, so the bitmap should not be used.
    bitmap.width = static_cast<int32_t>(info.output_width);
    bitmap.height = static_cast<int32_t>(info.output_height);
    bitmap.channels = components;
    return true;
}

} // namespace

bool BitmapCodecs::decodeStb(Bitmap& bitmap, const uint8_t* data, uint32_t size)
{
    // stb takes the length as an int.
    if (size > static_cast<uint32_t>(INT32_MAX))
        return false;
    int width = 0, height = 0, channels = 0;
    // Reads only the header, so the size can be checked before any pixels are allocated.
    if (!stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels))
        return false;
    // GIF frames are always delivered as four channels.
    if (!withinBudget(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 4))
        return false;
    if (size < stbMinimumBytes(data, size, static_cast<uint64_t>(width), static_cast<uint64_t>(height)))
        return false;
    // stb's own buffer and the copy taken from it.
    DecodeBudget::Reservation held(DecodeBudget::shared(),
                                   2 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4);
    // The final 0 asks for the file's own channel count, reported in channels, so grey images stay
    // grey here and decodeByFormat decides about expanding them.
    stbi_uc* decoded = stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 0);
    if (!decoded)
        return false;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels);
    bitmap.pixels.assign(decoded, decoded + bytes);
    // The buffer is stb's allocation and goes back through its own function once the pixels are
    // copied.
    stbi_image_free(decoded);
    bitmap.width = width;
    bitmap.height = height;
    bitmap.channels = static_cast<uint32_t>(channels);
    return true;
}

bool BitmapCodecs::decodePng(Bitmap& bitmap, const uint8_t* data, uint32_t size, bool expandGrey)
{
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngSilentError, pngSilentWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Starts behind the 8 signature bytes checked above. png_set_sig_bytes tells libpng the same
    // number, and the two must agree.
    PngReader reader{data, size, 8, {}};
    // The reader, this share and the result flag all live outside the setjmp branch, so an error
    // jump skips none of their destructors.
    HeldBytes held;
    // Volatile because it is changed after setjmp and read after a possible jump.
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_user_limits(png, Bitmap::kMaxDimension, Bitmap::kMaxDimension);
        png_set_read_fn(png, &reader, pngRead);
        png_set_sig_bytes(png, 8);
        png_read_info(png, info);
        const int colorType = png_get_color_type(png, info);
        const int bitDepth = png_get_bit_depth(png, info);
        // Scales small samples to the full byte range, so a 1-bit white becomes 255.
        if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        // Plain grey stays one channel when asked: height maps and masks are data, not colour.
        const bool keepGrey =
            !expandGrey && colorType == PNG_COLOR_TYPE_GRAY && !png_get_valid(png, info, PNG_INFO_tRNS);
        if (!keepGrey && (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA))
            png_set_gray_to_rgb(png);
        if (colorType == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        // Transparency information becomes a real alpha channel, so a palette, RGB or grey image
        // with it ends up with four channels.
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_tRNS_to_alpha(png);
        // Keeps the high byte of each sample, since bitmaps from this decoder hold 8 bits a
        // channel.
        if (bitDepth == 16)
            png_set_strip_16(png);
        // Has to be requested before the update below, so that png_read_image runs all passes of
        // an interlaced file.
        png_set_interlace_handling(png);
        // From here on the getters describe the rows after conversion, while colorType and
        // bitDepth still describe the file. The size checks below need both views.
        png_read_update_info(png, info);
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        const unsigned channels = png_get_channels(png, info);
        // The stored rows, before any expansion, as deflate can shrink them at most.
        const uint64_t samples = colorType == PNG_COLOR_TYPE_RGB         ? 3
                               : colorType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                               : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                        : 1;
        // Counted in bits and rounded up to whole bytes: a palette row of 100 pixels at 1 bit
        // takes 13 bytes.
        const uint64_t storedRow = (static_cast<uint64_t>(width) * samples * bitDepth + 7) / 8;
        // The row test confirms one byte per channel after the conversions. The last test asks a
        // 1000 x 1000 RGB file at 8 bits for at least 2907 bytes, as 3,000,000 / 1032 is just
        // under that.
        if (withinBudget(width, height, channels) && rowBytes == static_cast<size_t>(width) * channels
            && static_cast<uint64_t>(size) * kDeflateMaxCompression >= storedRow * height) {
            held.take(static_cast<uint64_t>(rowBytes) * height);
            bitmap.pixels.assign(rowBytes * height, 0);
            reader.rows.resize(height);
            for (png_uint_32 y = 0; y < height; ++y)
                reader.rows[y] = bitmap.pixels.data() + rowBytes * y;
            png_read_image(png, reader.rows.data());
            bitmap.width = static_cast<int32_t>(width);
            bitmap.height = static_cast<int32_t>(height);
            bitmap.channels = channels;
            if (keepGrey)
                bitmap.format = 13;
            ok = true;
        }
    }
    // Reached after success, after a refused size and after an error jump, so libpng's structures
    // are released in each case.
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

bool BitmapCodecs::decodeTiff(Bitmap& bitmap, const uint8_t* data, uint32_t size)
{
    silenceTiff();

    TiffMemory memory{data, 0, size};
    TIFF* tiff = TIFFClientOpen("Stream", "r", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                tiffMap, tiffUnmap);
    if (!tiff)
        return false;
    // Declared right after the handle is known to be valid, so each return below closes it.
    TiffCloser closer{tiff};

    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 1, samplesPerPixel = 1, sampleFormat = SAMPLEFORMAT_UINT;
    // Without both dimensions there is no image to size; the other tags have defaults.
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
        return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    if (!TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat))
        sampleFormat = SAMPLEFORMAT_UINT;

    // Stays 0 for a layout that is not supported, which is refused below. One-channel data keeps
    // its depth, while three or four channels of 8 or 16 bits go through libtiff's RGBA reader and
    // come out as 8-bit RGBA.
    uint32_t format = 0;
    if (sampleFormat == SAMPLEFORMAT_IEEEFP && samplesPerPixel == 1) {
        format = bitsPerSample == 32 ? 15 : bitsPerSample == 64 ? 16 : 0;
    } else if (sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_INT) {
        if (samplesPerPixel == 1)
            format = bitsPerSample == 8 ? 13 : bitsPerSample == 16 ? 14 : 0;
        else if ((samplesPerPixel == 3 || samplesPerPixel == 4) && (bitsPerSample == 8 || bitsPerSample == 16))
            format = 2;
    }
    if (format == 0 || width > static_cast<uint32_t>(Bitmap::kMaxDimension)
        || height > static_cast<uint32_t>(Bitmap::kMaxDimension))
        return false;
    const uint64_t bitsPerPixelStored = static_cast<uint64_t>(bitsPerSample) * samplesPerPixel;
    // A 1000 x 1000 image of 16-bit grey holds 2,000,000 bytes, so a file under 489 bytes is
    // refused.
    if (static_cast<uint64_t>(size) * kMaxCompression < static_cast<uint64_t>(width) * height * bitsPerPixelStored / 8)
        return false;
    DecodeBudget::Reservation held(DecodeBudget::shared(),
                                   static_cast<uint64_t>(width) * height * std::max<uint64_t>(4, bitsPerPixelStored / 8));
    // create accepts a side of 0 and yields an empty buffer, so that case is caught separately.
    if (!bitmap.create(static_cast<int>(width), static_cast<int>(height), format, 0) || bitmap.pixels.empty())
        return false;

    if (format == 2) {
        // Asks for the top row first, the order the other decoders deliver; libtiff's default
        // would put the bottom row first. The final 1 makes it stop at the first error.
        return TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<uint32_t*>(bitmap.pixels.data()),
                                         ORIENTATION_TOPLEFT, 1) == 1;
    }
    const uint32_t strips = TIFFNumberOfStrips(tiff);
    // The loop below copies strips one after another, which would not give whole rows for a tiled
    // file.
    if (TIFFIsTiled(tiff) || strips == 0)
        return false;
    const tmsize_t stripSize = TIFFStripSize(tiff);
    const uint64_t imageBytes = static_cast<uint64_t>(width) * height * (bitmap.bitsPerPixel / 8);
    uint64_t offset = 0;
    // For 100 x 40 at 8 bits with 16 rows a strip, strips start at 0, 1600 and 3200, and the last
    // may write only the remaining 800 bytes. A strip size of 0 or less would not advance the
    // offset properly and ends the loop.
    for (uint32_t strip = 0; strip < strips && offset < imageBytes && stripSize > 0; ++strip) {
        // Never more than the buffer has left, whatever the file claims.
        TIFFReadEncodedStrip(tiff, strip, bitmap.pixels.data() + offset,
                             static_cast<tmsize_t>(imageBytes - offset));
        offset += static_cast<uint64_t>(stripSize);
    }
    return true;
}

bool BitmapCodecs::decodeJpeg(Bitmap& bitmap, const uint8_t* data, uint32_t size)
{
    // The reader and the held bytes are created here and not in jpegDecompress, which contains the
    // setjmp, so their destructors run after an error jump too. No signature is tested first:
    // libjpeg rejects other data through its error exit.
    JpegReader reader(data, size);
    HeldBytes held;
    return jpegDecompress(reader.info, reader.error, bitmap, size, held);
}

bool BitmapCodecs::declaredSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    int w = 0, h = 0, channels = 0;
    // The formats are tried in the same order as in decodeByFormat, so the size comes from the
    // decoder that would take the data.
    if (size <= static_cast<uint32_t>(INT32_MAX) && stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels)) {
        width = static_cast<uint64_t>(w);
        height = static_cast<uint64_t>(h);
        return true;
    }
    if (size >= 24 && png_sig_cmp(data, 0, 8) == 0) {
        auto be32 = [&](size_t at) {
            // The first byte is widened before the shift, because a value of 128 or more moved up
            // by 24 bits does not fit an int.
            return static_cast<uint64_t>(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
        };
        // The header chunk comes first in a PNG: 8 signature bytes, 4 of length and 4 of type put
        // the width at 16 and the height at 20. Reading them directly avoids setting up libpng.
        width = be32(16);
        height = be32(20);
        return true;
    }
    silenceTiff();
    TiffMemory memory{data, 0, size};
    if (TIFF* tiff = TIFFClientOpen("Stream", "r", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                                    tiffMap, tiffUnmap)) {
        TiffCloser closer{tiff};
        uint32_t w32 = 0, h32 = 0;
        if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w32) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h32))
            return false;
        width = w32;
        height = h32;
        return true;
    }
    JpegReader reader(data, size);
    return jpegReadSize(reader, width, height);
}

bool BitmapCodecs::encodePng(const Bitmap& bitmap, std::vector<uint8_t>& out)
{
    if (bitmap.channels != 3 && bitmap.channels != 4)
        return false;
    const int colorType = bitmap.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
    const uint64_t stride = static_cast<uint64_t>(bitmap.width) * bitmap.channels;
    // The signs are tested before the buffer size, so a stride computed from a negative width is
    // never used.
    if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.pixels.size() < stride * static_cast<uint64_t>(bitmap.height))
        return false;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngSilentError, pngSilentWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    PngWriter writer;
    writer.rows.resize(static_cast<size_t>(bitmap.height));
    // The row type of libpng is not const, but writing only reads the rows, so the bitmap is not
    // modified.
    for (int32_t y = 0; y < bitmap.height; ++y)
        writer.rows[static_cast<size_t>(y)] = const_cast<png_bytep>(bitmap.pixels.data() + stride * static_cast<uint64_t>(y));
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &writer, pngWrite, pngFlush);
        png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.width), static_cast<png_uint_32>(bitmap.height), 8,
                     colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, writer.rows.data());
        png_write_end(png, nullptr);
        // The result is copied only after the file is complete; an encoding error leaves out as
        // the caller passed it.
        out.assign(writer.data, writer.data + writer.size);
        ok = true;
    }
    std::free(writer.data);
    png_destroy_write_struct(&png, &info);
    return ok;
}

} // namespace Foundation
