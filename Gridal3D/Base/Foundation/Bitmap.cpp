// Bitmap record, decode chain and in-place conversions. Every conversion checks that the
// buffer really covers the pixels it is about to touch: bitmaps come from outside data.
#include "Foundation/Bitmap.h"

#include "Foundation/BitmapCodecs.h"
#include "Foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <algorithm>
#include <cstring>

namespace Foundation {

namespace {

// Pixels of a bitmap whose dimensions may be unset (negative counts as none).
// The length of the PNG or JPEG file at the start of data, from its own structure (PNG chunks up
// to IEND, JPEG segments and entropy-coded data up to EOI); 0 when it is neither or ends early.
// An image followed by another one (a tile and its mask) is thus stepped over exactly.
uint64_t encodedLength(const uint8_t* data, uint32_t size)
{
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        // The walk keeps its position in 64 bits, so a chunk length near 4 GB only moves it past
        // size and ends the loop. The 12 fixed bytes of a chunk are its length, its type and its
        // checksum; the checksum is not verified here.
        uint64_t at = 8;
        while (at + 12 <= size) {
            const uint64_t length = (uint64_t(data[at]) << 24) | (uint64_t(data[at + 1]) << 16)
                                    | (uint64_t(data[at + 2]) << 8) | uint64_t(data[at + 3]);
            const bool end = std::memcmp(data + at + 4, "IEND", 4) == 0;
            at += 12 + length;
            // An IEND chunk whose declared length runs past the buffer counts as a truncated file,
            // so the result never exceeds size.
            if (end)
                return at <= size ? at : 0;
        }
        return 0;
    }
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    uint64_t at = 2;
    // True while the walk is inside entropy-coded data. There a byte other than 0xFF is image data
    // and is skipped; between segments the same byte means the structure is broken.
    bool scan = false;
    while (at + 1 < size) {
        if (data[at] != 0xFF) {
            if (!scan)
                return 0;
            ++at;
            continue;
        }
        const uint8_t marker = data[at + 1];
        if (marker == 0xD9)
            return at + 2;
        // Stuffed bytes, fill bytes and restart markers inside the entropy-coded data.
        if (scan && (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7))) {
            // A fill byte advances by one only, because the second 0xFF may itself start the real
            // marker; a stuffed zero or a restart marker is consumed as a pair.
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (at + 3 >= size)
            return 0;
        const uint64_t length = (uint64_t(data[at + 2]) << 8) | uint64_t(data[at + 3]);
        // A segment's length counts its own two bytes but not the marker, hence the extra 2: FF E0
        // 00 10 moves on by 18 bytes.
        at += 2 + length;
        // Only a start-of-scan segment is followed by coded data. Any other segment switches the
        // flag off again, which is how the tables between the scans of a progressive file are
        // walked.
        scan = marker == 0xDA;
    }
    return 0;
}

// Both sides are widened before the multiplication, so the product of two 32-bit dimensions cannot
// overflow.
uint64_t pixelCount(int32_t width, int32_t height)
{
    return static_cast<uint64_t>(std::max(width, 0)) * static_cast<uint64_t>(std::max(height, 0));
}

// The bitmap takes `floats` as its pixels: one 32-bit float channel.
void adoptFloatGrey(Bitmap& bitmap, std::vector<uint8_t>& floats)
{
    // The swap leaves the old pixels in the caller's vector, which frees them when it goes out of
    // scope. Width and height stay as they are, so floats must hold one value for each existing
    // pixel.
    bitmap.pixels.swap(floats);
    bitmap.channels = 1;
    bitmap.bitsPerPixel = 32;
    bitmap.format = 15;
}

// Adding 3 and clearing the two low bits rounds up: 27 becomes 28, and 28 stays 28.
uint64_t roundUp4(uint64_t n)
{
    return (n + 3) & ~static_cast<uint64_t>(3);
}

// Header fields may sit at odd offsets, so the bytes are copied instead of read through a cast
// pointer. They are taken in the machine's own byte order.
uint16_t readU16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

uint32_t readU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void writeU16(uint8_t* p, uint16_t v)
{
    std::memcpy(p, &v, 2);
}

struct RawHeader {
    uint32_t headerSize;
    uint32_t length;
    uint32_t width;
    uint32_t height;
    uint32_t format;
};

// The engine's own raw texture headers, "mTex" (16 bytes) and "orvx1" (14 bytes).
bool parseRawHeader(const uint8_t* data, uint32_t size, RawHeader& header)
{
    if (size >= 16 && std::memcmp(data, "mTex", 4) == 0) {
        // The length covers the data after the header. This function only unpacks the fields;
        // decodeRaw checks them against the buffer and the limits.
        header = {16, readU32(data + 4), readU16(data + 8), readU16(data + 10), readU32(data + 12)};
        return true;
    }
    if (size >= 14 && std::memcmp(data, "orvx1", 5) == 0) {
        // With a five-byte tag all later fields sit at odd offsets, and the format code is a
        // single byte.
        header = {14, readU32(data + 5), readU16(data + 9), readU16(data + 11), data[13]};
        return true;
    }
    return false;
}

// Bytes a compressed format needs for its pixels; 0 for uncompressed formats.
uint64_t compressedBytes(uint32_t format, uint64_t pixelCount)
{
    // Half a byte or a quarter of a byte per pixel: 256 x 256 takes 32768 or 16384 bytes. These
    // ratios must stay the same as those in Bitmap::create.
    switch (format) {
    case 3: case 5: case 6: case 7: case 9: return pixelCount / 2;
    case 4: case 8: return pixelCount / 4;
    default: return 0;
    }
}

bool isCompressed(uint32_t format)
{
    // This range has to match the codes listed in compressedBytes. A code accepted here but
    // missing there would need 0 bytes, and decodeRaw's size check would let anything through.
    return format >= 3 && format <= 9;
}

uint32_t floorPowerOfTwo(uint32_t v)
{
    if (v == 0)
        return 0;
    uint32_t p = 1;
    // Comparing with v / 2 stops before p could overflow. For 1000 the loop doubles 256 to 512 and
    // stops, since 512 is more than 500.
    while (p <= v / 2)
        p *= 2;
    return p;
}

// Gives 1 for 0. The argument must not exceed 2^31, or p would wrap to 0 and the loop would not
// end; padToPowerOfTwo passes non-negative 32-bit signed sizes, which stay below that.
uint32_t ceilPowerOfTwo(uint32_t v)
{
    uint32_t p = 1;
    while (p < v)
        p *= 2;
    return p;
}

bool isPowerOfTwoOrZero(int32_t v)
{
    // Clearing the lowest set bit leaves nothing when at most one bit is set: 64 & 63 is 0, while
    // 96 & 95 is 64. The sign test comes first so that v - 1 is not evaluated for the smallest
    // integer.
    return v >= 0 && (v & (v - 1)) == 0;
}

} // namespace

// The members start from their defaults and the assignment fills them, so the list of copied
// fields is kept in one place.
Bitmap::Bitmap(const Bitmap& other)
{
    *this = other;
}

Bitmap& Bitmap::operator=(const Bitmap& other)
{
    if (this == &other)
        return *this;
    format = other.format;
    width = other.width;
    height = other.height;
    channels = other.channels;
    bitsPerPixel = other.bitsPerPixel;
    pixels = other.pixels;
    return *this;
}

void Bitmap::clear(bool keepDimensions)
{
    // Swapping with an empty temporary releases the memory at once; a plain clear would keep the
    // capacity allocated.
    std::vector<uint8_t>().swap(pixels);
    if (!keepDimensions) {
        width = 0;
        height = 0;
        channels = 0;
        bitsPerPixel = 0;
    }
}

// Takes over the buffer by swapping, without copying pixels. Afterwards other holds this bitmap's
// former pixels under its own unchanged dimensions, so it has to be cleared or refilled before it
// is used as an image.
void Bitmap::moveFrom(Bitmap& other)
{
    pixels.swap(other.pixels);
    width = other.width;
    height = other.height;
    channels = other.channels;
    bitsPerPixel = other.bitsPerPixel;
    format = other.format;
}

int Bitmap::create(int newWidth, int newHeight, uint32_t newFormat, uint8_t fill)
{
    if (newWidth < 0 || newHeight < 0 || newWidth > kMaxDimension || newHeight > kMaxDimension)
        return 0;
    // With both sides limited to 16384 the count is at most 2^28, so the byte counts in the table
    // below fit easily in 64 bits.
    const uint64_t count = static_cast<uint64_t>(newWidth) * static_cast<uint64_t>(newHeight);
    uint32_t newChannels;
    uint32_t newBits;
    uint64_t bytes;
    switch (newFormat) {
    case 1: newChannels = 3; newBits = 24; bytes = count * 3; break;
    case 2: newChannels = 4; newBits = 32; bytes = count * 4; break;
    case 3: case 6: newChannels = 3; newBits = 24; bytes = count / 2; break;
    case 4: case 8: newChannels = 4; newBits = 32; bytes = count / 4; break;
    case 5: case 7: case 9: newChannels = 4; newBits = 32; bytes = count / 2; break;
    case 10: newChannels = 3; newBits = 48; bytes = count * 6; break;
    case 11: newChannels = 4; newBits = 64; bytes = count * 8; break;
    case 12: case 13: newChannels = 1; newBits = 8; bytes = count; break;
    case 14: newChannels = 1; newBits = 16; bytes = count * 2; break;
    case 15: newChannels = 1; newBits = 32; bytes = count * 4; break;
    case 16: newChannels = 1; newBits = 64; bytes = count * 8; break;
    // A code outside the table keeps the bitmap's present channel count at one byte each, so the
    // result depends on what the bitmap held before. With no channels the buffer ends up empty.
    default: newChannels = channels; newBits = channels * 8; bytes = count * channels; break;
    }
    bytes = roundUp4(bytes);
    // The fields are assigned only after this last check, so a refused size leaves the bitmap as
    // it was. An 8192 x 8192 image at 4 bytes a pixel is exactly the limit and still passes.
    if (bytes > kMaxBytes)
        return 0;
    format = newFormat;
    width = newWidth;
    height = newHeight;
    channels = newChannels;
    bitsPerPixel = newBits;
    pixels.resize(static_cast<size_t>(bytes), fill);
    // bytesConsumed adds this to the buffer size for data that is neither raw nor PNG nor JPEG,
    // which includes a TIFF decoded through create.
    headerSize = 16;
    return 1;
}

void Bitmap::padBuffer()
{
    pixels.resize(static_cast<size_t>(roundUp4(pixels.size())), 0);
}

int Bitmap::decodeRaw(const uint8_t* data, uint32_t size)
{
    RawHeader header;
    if (!parseRawHeader(data, size, header))
        return 0;
    headerSize = header.headerSize;
    width = static_cast<int32_t>(header.width);
    height = static_cast<int32_t>(header.height);
    format = header.format;
    // The subtraction cannot wrap, because parseRawHeader accepts a header only when size covers
    // it.
    if (header.length == 0 || header.width == 0 || header.height == 0 || header.length > size - header.headerSize)
        return 0;
    if (header.width > static_cast<uint32_t>(kMaxDimension) || header.height > static_cast<uint32_t>(kMaxDimension))
        return 0;
    switch (format) {
    case 1: channels = 3; bitsPerPixel = 24; break;
    case 2: channels = 4; bitsPerPixel = 32; break;
    case 3: case 4: case 5: case 6: channels = 3; break;
    case 7: case 8: case 9: channels = 4; break;
    case 10: channels = 3; bitsPerPixel = 48; break;
    case 11: channels = 4; bitsPerPixel = 64; break;
    case 12: case 13: case 18: channels = 1; bitsPerPixel = 8; break;
    case 14: case 19: channels = 1; bitsPerPixel = 16; break;
    case 15: channels = 1; bitsPerPixel = 32; break;
    case 16: channels = 1; bitsPerPixel = 64; break;
    default: break;
    }
    // The data must cover the image, so later conversions never read past it.
    const uint64_t count = static_cast<uint64_t>(header.width) * header.height;
    // Compressed formats are measured by their own ratio, the others by bits per pixel: 100 x 50
    // in format 10 needs 5000 * 48 / 8 = 30000 bytes.
    const uint64_t needed = isCompressed(format) ? compressedBytes(format, count) : count * bitsPerPixel / 8;
    if (header.length < needed)
        return 0;
    // Everything the header announces is kept, including bytes beyond those needed for the pixels,
    // so the buffer can be larger than the dimensions suggest.
    pixels.assign(data + header.headerSize, data + header.headerSize + header.length);
    padBuffer();
    return 1;
}

int Bitmap::decodeByFormat(const uint8_t* data, uint32_t size, bool expandGrey)
{
    if (!data || size < 16)
        return 0;
    RawHeader header;
    if (parseRawHeader(data, size, header)) {
        if (!decodeRaw(data, size))
            return 0;
    } else {
        bool byteSamples = true;
        // The order matters: the first decoder to accept the data ends the chain. The empty body
        // is the success case of the first two, which leave the bits per pixel to be set below.
        if (BitmapCodecs::decodeStb(*this, data, size) || BitmapCodecs::decodePng(*this, data, size, expandGrey)) {
        } else if (BitmapCodecs::decodeTiff(*this, data, size)) {
            // decodeTiff sizes the bitmap through create, which has already set the true depth; a
            // 16-bit or float image must not be relabelled as 8 bits per channel.
            byteSamples = false;
        } else if (!BitmapCodecs::decodeJpeg(*this, data, size)) {
            return 0;
        }
        if (byteSamples)
            bitsPerPixel = channels * 8;
        // Other channel counts keep the format they have, such as the 13 that decodePng sets for
        // plain grey.
        if (channels == 4)
            format = 2;
        else if (channels == 3)
            format = 1;
    }
    // This also covers raw and TIFF images. A grey PNG was already expanded inside decodePng and
    // arrives with three or more channels. A depth that cannot be expanded is only logged, and the
    // decode still succeeds with one channel.
    if (expandGrey && channels == 1) {
        if (bitsPerPixel == 8)
            greyToRGB();
        else if (bitsPerPixel == 16)
            greyToRGB16();
        else
            logWarning("cannot convert mono to RGB, invalid BPP (%d)", static_cast<int>(bitsPerPixel));
    }
    padBuffer();
    return 1;
}

// Tries the raw headers first, as decodeByFormat does, and touches no bitmap. The size is reported
// as declared, so it may exceed the limits and the caller has to compare it.
bool Bitmap::declaredSize(const uint8_t* data, uint32_t size, uint64_t& width, uint64_t& height)
{
    if (!data || size < 16)
        return false;
    RawHeader header;
    if (parseRawHeader(data, size, header)) {
        width = header.width;
        height = header.height;
        return true;
    }
    return BitmapCodecs::declaredSize(data, size, width, height);
}

uint64_t Bitmap::bytesConsumed(const uint8_t* data, uint32_t size) const
{
    // A raw image is stepped over by its header and its data rounded up to 4 bytes, even
    // when grey expansion made the buffer larger; a PNG or JPEG by its own length; anything
    // else consumes what it can.
    RawHeader header;
    uint64_t step = 0;
    if (parseRawHeader(data, size, header))
        step = header.headerSize + roundUp4(header.length);
    else if ((step = encodedLength(data, size)) == 0)
        step = pixels.size() + static_cast<uint64_t>(headerSize);
    // The step is clamped so that a stream is never moved past the bytes it was given, even when
    // rounding up to 4 goes beyond the end.
    return std::min<uint64_t>(step, size);
}

int Bitmap::encodePNG(std::vector<uint8_t>& out) const
{
    // The channel count, not the format code, decides whether RGB or RGBA is written; one-channel
    // bitmaps are refused by the encoder.
    return BitmapCodecs::encodePng(*this, out) ? 1 : 0;
}

int Bitmap::greyToRGB()
{
    if (bitsPerPixel != 8 || channels != 1)
        return 0;
    // The whole buffer is tripled, padding included: 5 pixels padded to 8 bytes become 24 bytes,
    // of which the first 15 are the image.
    std::vector<uint8_t> rgb(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
        rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = pixels[i];
    pixels.swap(rgb);
    channels = 3;
    bitsPerPixel = 24;
    format = 1;
    return 1;
}

int Bitmap::greyToRGB16()
{
    if (bitsPerPixel != 16 || channels != 1 || pixels.empty())
        return 0;
    // Works on whole 16-bit values; an odd last byte is dropped. Each value is copied as two
    // bytes, so its byte order is kept.
    const size_t values = pixels.size() / 2;
    std::vector<uint8_t> rgb(values * 6);
    for (size_t i = 0; i < values; ++i)
        for (int c = 0; c < 3; ++c)
            std::memcpy(&rgb[i * 6 + c * 2], &pixels[i * 2], 2);
    pixels.swap(rgb);
    padBuffer();
    channels = 3;
    bitsPerPixel = 48;
    format = 10;
    return 1;
}

int Bitmap::convertToRGB565()
{
    if (format != 1 && bitsPerPixel != 24)
        return 0;
    const uint64_t count = pixelCount(width, height);
    // A buffer that no longer holds three bytes a pixel (one packed already) is refused
    // rather than read past its end.
    if (channels < 3 || pixels.size() < count * channels)
        return 0;
    uint8_t* p = pixels.data();
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* s = p + i * channels;
        // Keeps the top 5, 6 and 5 bits of red, green and blue: (255, 128, 8) gives 0xF800 |
        // 0x0400 | 0x0001 = 0xFC01. The value is complete before it is stored, and pixel i is
        // written at 2i, never past its source, so the buffer can be reused.
        const uint16_t v = static_cast<uint16_t>(((s[0] << 8) & 0xF800) | ((s[1] << 3) & 0x07E0) | (s[2] >> 3));
        writeU16(p + i * 2, v);
    }
    pixels.resize(static_cast<size_t>(roundUp4(count * 2)));
    // The format stays 1, so packed pixels are told apart by their 16 bits alone;
    // downscaleToPowerOfTwo relies on that pair to choose 2 bytes a pixel.
    bitsPerPixel = 16;
    return 1;
}

int Bitmap::convertToRGBA4444()
{
    if (format != 2 && bitsPerPixel != 32)
        return 0;
    const uint64_t count = pixelCount(width, height);
    if (pixels.size() < count * 4)
        return 0;
    uint8_t* p = pixels.data();
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* s = p + i * 4;
        // Keeps the top four bits of each channel, red highest: bytes 12 34 56 78 in hex become
        // 0x1357. Packing in place works because the write position 2i never overtakes the read
        // position 4i.
        const uint16_t v = static_cast<uint16_t>(((s[0] << 8) & 0xF000) | ((s[1] << 4) & 0x0F00) | (s[2] & 0xF0) | (s[3] >> 4));
        writeU16(p + i * 2, v);
    }
    pixels.resize(static_cast<size_t>(roundUp4(count * 2)));
    bitsPerPixel = 16;
    format = 17;
    return 1;
}

int Bitmap::dropOpaqueAlpha()
{
    if (format != 2 || bitsPerPixel != 32 || channels != 4)
        return 0;
    const uint64_t count = pixelCount(width, height);
    if (pixels.size() < count * 4)
        return 0;
    // All alphas are checked before anything is moved, so a refusal leaves the pixels untouched.
    for (uint64_t i = 0; i < count; ++i) {
        if (pixels[i * 4 + 3] != 255)
            return 0;
    }
    uint8_t* p = pixels.data();
    for (uint64_t i = 0; i < count; ++i) {
        // Packing forward within the buffer works because byte 3i is never after byte 4i, so no
        // pixel is overwritten before it has been read.
        p[i * 3] = p[i * 4];
        p[i * 3 + 1] = p[i * 4 + 1];
        p[i * 3 + 2] = p[i * 4 + 2];
    }
    pixels.resize(static_cast<size_t>(count * 3));
    channels = 3;
    bitsPerPixel = 24;
    format = 1;
    return 1;
}

int Bitmap::convertDoubleToFloat()
{
    if (format != 16 && bitsPerPixel != 64)
        return 0;
    const uint64_t count = pixelCount(width, height);
    if (pixels.size() < count * 8)
        return 0;
    std::vector<uint8_t> out(static_cast<size_t>(count * 4));
    for (uint64_t i = 0; i < count; ++i) {
        double d;
        // The values are copied through locals because the byte buffer is not accessed as an array
        // of doubles.
        std::memcpy(&d, &pixels[i * 8], 8);
        const float f = static_cast<float>(d);
        std::memcpy(&out[i * 4], &f, 4);
    }
    adoptFloatGrey(*this, out);
    return 1;
}

int Bitmap::convertByteToFloat()
{
    if (format != 13 && bitsPerPixel != 8)
        return 0;
    const uint64_t count = pixelCount(width, height);
    // This conversion grows the data fourfold, so the result is checked against the size limit as
    // well as the source against its pixel count.
    if (pixels.size() < count || count * 4 > kMaxBytes)
        return 0;
    std::vector<uint8_t> out(static_cast<size_t>(count * 4));
    for (uint64_t i = 0; i < count; ++i) {
        // Maps 0..255 onto 0..1, so 51 becomes 0.2.
        const float f = pixels[i] / 255.0f;
        std::memcpy(&out[i * 4], &f, 4);
    }
    adoptFloatGrey(*this, out);
    return 1;
}

int Bitmap::convertFloatToLogGrey()
{
    if (format != 15 && bitsPerPixel != 32)
        return 0;
    const uint64_t count = pixelCount(width, height);
    if (pixels.size() < count * 4)
        return 0;
    std::vector<uint8_t> out(static_cast<size_t>(roundUp4(count * 3)));
    for (uint64_t i = 0; i < count; ++i) {
        float v;
        std::memcpy(&v, &pixels[i * 4], 4);
        // ln(9000) maps 1..9000 onto 0..255; larger values (and infinity) stay white
        // instead of wrapping, and a NaN is black.
        const double value = std::isnan(v) || v < 1.0f ? 1.0 : static_cast<double>(v);
        // An input of 90 gives 4.4998 / 9.1050 * 255, about 126.02, which is cut to grey 126.
        // Inputs of 1 or less give 0.
        const float g = static_cast<float>(std::log(value) / 9.104979856318357 * 255.0);
        const uint8_t grey = g >= 255.0f ? 255 : static_cast<uint8_t>(static_cast<int>(g));
        out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = grey;
    }
    pixels.swap(out);
    channels = 3;
    bitsPerPixel = 24;
    format = 1;
    return 1;
}

int Bitmap::downscaleToPowerOfTwo()
{
    uint32_t bytesPerPixel;
    if (format == 1 && bitsPerPixel == 16)
        bytesPerPixel = 2;
    else if (format == 1 && bitsPerPixel == 24)
        bytesPerPixel = 3;
    else if (format == 2 && bitsPerPixel == 32)
        bytesPerPixel = 4;
    else
        return 0;
    if (width < 0 || height < 0)
        return 0;
    const uint32_t oldWidth = static_cast<uint32_t>(width);
    const uint32_t oldHeight = static_cast<uint32_t>(height);
    if (pixels.size() < static_cast<uint64_t>(oldWidth) * oldHeight * bytesPerPixel)
        return 0;
    const uint32_t newWidth = floorPowerOfTwo(oldWidth);
    const uint32_t newHeight = floorPowerOfTwo(oldHeight);
    if (newWidth > 0 && newHeight > 0) {
        // Every source sample lies at or after the place it is written to, so one
        // forward pass can work in the same buffer.
        const float rowStep = static_cast<float>(oldHeight) / static_cast<float>(newHeight);
        const float columnStep = static_cast<float>(oldWidth) / static_cast<float>(newWidth);
        uint8_t* p = pixels.data();
        float y = 0.0f;
        for (uint32_t i = 0; i < newHeight; ++i, y += rowStep) {
            // Adding 0.5 and truncating rounds to the nearest row. The minimum keeps accumulated
            // float error from selecting a row past the last one.
            const uint32_t r = std::min(static_cast<uint32_t>(y + 0.5f), oldHeight - 1);
            float x = 0.0f;
            for (uint32_t j = 0; j < newWidth; ++j, x += columnStep) {
                const uint32_t c = std::min(static_cast<uint32_t>(x + 0.5f), oldWidth - 1);
                std::memmove(p + (static_cast<size_t>(i) * newWidth + j) * bytesPerPixel,
                             p + (static_cast<size_t>(r) * oldWidth + c) * bytesPerPixel, bytesPerPixel);
            }
        }
    }
    // Shrinks only after the pass has read its last source pixel. When a side is 0 the loop is
    // skipped and the buffer becomes empty.
    pixels.resize(static_cast<size_t>(roundUp4(static_cast<uint64_t>(newWidth) * newHeight * bytesPerPixel)));
    width = static_cast<int32_t>(newWidth);
    height = static_cast<int32_t>(newHeight);
    if (bytesPerPixel != 3)
        logInfo("Texture downscaled from %dx%d to power of two %dx%d", static_cast<int>(oldWidth),
                static_cast<int>(oldHeight), width, height);
    return 1;
}

int Bitmap::padToPowerOfTwo()
{
    if (isPowerOfTwo())
        return 1;
    if (format != 1 && format != 2 && format != 12)
        return 0;
    if (width < 0 || height < 0)
        return 0;
    // Taken from the actual depth and not from the format, so a format 1 image packed to 16 bits
    // is padded with 2 bytes a pixel.
    const uint64_t bytesPerPixel = bitsPerPixel / 8;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * bytesPerPixel;
    if (pixels.size() < rowBytes * static_cast<uint64_t>(height))
        return 0;
    const uint32_t newWidth = ceilPowerOfTwo(static_cast<uint32_t>(width));
    const uint32_t newHeight = ceilPowerOfTwo(static_cast<uint32_t>(height));
    const uint64_t newRowBytes = newWidth * bytesPerPixel;
    if (newRowBytes * newHeight > kMaxBytes)
        return 0;
    // The image stays in the top left corner and the added columns and rows are zero. A 5 x 3
    // image becomes 8 x 4, so anyone placing it must scale by the old size over the new.
    std::vector<uint8_t> out(static_cast<size_t>(newRowBytes * newHeight), 0);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(out.data() + newRowBytes * static_cast<uint64_t>(y),
                    pixels.data() + rowBytes * static_cast<uint64_t>(y), static_cast<size_t>(rowBytes));
    pixels.swap(out);
    padBuffer();
    width = static_cast<int32_t>(newWidth);
    height = static_cast<int32_t>(newHeight);
    return 1;
}

int Bitmap::gaussianBlur(double sigma)
{
    size_t bytesPerPixel;
    switch (format) {
    case 12: bytesPerPixel = 1; break;
    case 2: bytesPerPixel = 4; break;
    case 1: bytesPerPixel = 3; break;
    default: return 0;
    }
    // A sigma of zero or less has no kernel weight to divide by; a huge one no sensible kernel.
    if (!(sigma > 0.0) || sigma > 100000.0 || width <= 0 || height <= 0)
        return 0;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    if (pixels.size() < w * h * bytesPerPixel)
        return 0;

    // The kernel spans about three sigmas to each side: a sigma of 1 gives 6 weights at offsets -3
    // to 2.
    const int m = static_cast<int>(std::ceil(6.0 * sigma));
    const int half = m / 2;
    std::vector<double> kernel(static_cast<size_t>(m));
    for (int n = 0; n < m; ++n) {
        const double t = n - m / 2.0;
        kernel[static_cast<size_t>(n)] = std::exp(-t * t / (2.0 * sigma * sigma)) / std::sqrt(2.0 * M_PI * sigma * sigma);
    }

    // The second buffer is needed because each output depends on neighbours that must still hold
    // their unblurred values.
    std::vector<uint8_t> scratch(pixels.size(), 0);
    auto pass = [&](const uint8_t* source, uint8_t* target, bool horizontal) {
        const size_t length = horizontal ? w : h;
        for (size_t y = 0; y < h; ++y) {
            for (size_t x = 0; x < w; ++x) {
                const long long along = static_cast<long long>(horizontal ? x : y);
                for (size_t c = 0; c < bytesPerPixel; ++c) {
                    double sum = 0.0;
                    double weights = 0.0;
                    for (int n = 0; n < m; ++n) {
                        const long long at = along + n - half;
                        // Samples outside the image are left out, and the division by the weights
                        // actually used keeps the borders from darkening.
                        if (at < 0 || at >= static_cast<long long>(length))
                            continue;
                        const size_t sx = horizontal ? static_cast<size_t>(at) : x;
                        const size_t sy = horizontal ? y : static_cast<size_t>(at);
                        sum += kernel[static_cast<size_t>(n)] * source[(sy * w + sx) * bytesPerPixel + c];
                        weights += kernel[static_cast<size_t>(n)];
                    }
                    target[(y * w + x) * bytesPerPixel + c] =
                        weights > 0.0 ? static_cast<uint8_t>(std::min(255.0, sum / weights)) : 0;
                }
            }
        }
    };
    // A two-dimensional Gaussian is the product of two one-dimensional ones, so a row pass
    // followed by a column pass costs 2m samples per value instead of m * m. The second pass
    // writes back into pixels, and padding bytes after the image are not touched.
    pass(pixels.data(), scratch.data(), true);
    pass(scratch.data(), pixels.data(), false);
    return 1;
}

int Bitmap::isPowerOfTwo() const
{
    // A side of 0 counts as a power of two, so padToPowerOfTwo reports success for an empty bitmap
    // without changing it.
    return isPowerOfTwoOrZero(width) && isPowerOfTwoOrZero(height) ? 1 : 0;
}

int Bitmap::isPremultiplied() const
{
    if (format != 2 && bitsPerPixel != 32)
        return 0;
    const uint64_t count = pixelCount(width, height);
    // Limits the scan to whole pixels present in the buffer, since the dimensions may promise more
    // than it holds.
    const uint64_t n = std::min<uint64_t>(count, pixels.size() / 4);
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* p = &pixels[i * 4];
        const unsigned limit = 255u * p[3];
        if (p[0] > limit || p[1] > limit || p[2] > limit)
            return 0;
    }
    return 1;
}

} // namespace Foundation
