// Decoding through the chain (raw headers, stb_image, libpng, libtiff, libjpeg), the
// bitmap record and its conversions.
#include "Foundation/Bitmap.h"
#include "Foundation/DecodeBudget.h"
#include "ImageFixtures.h"
#include "support/StdoutCapture.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using imagefixtures::Bytes;

namespace {

// Builds images in memory, decodes or converts them, and checks the pixels together with the
// fields that describe them. Encoded bytes enter through decodeByFormat, which returns 1 or 0,
// while the conversion tests start from create and write the pixels by hand. Two rules run through
// the expectations: pixel buffers are rounded up to a multiple of four bytes, and format, channels
// and bitsPerPixel decide which conversions are accepted. The DecodeBudget test stands apart and
// checks how concurrent decodes share a limit on bytes.
int decodeBytes(Foundation::Bitmap& bitmap, const Bytes& bytes, bool expandGrey = false)
{
    return bitmap.decodeByFormat(bytes.data(), static_cast<uint32_t>(bytes.size()), expandGrey);
}

// The index counts 16-bit values, so in a bitmap with three 16-bit channels the second pixel
// starts at index 3.
uint16_t u16At(const Foundation::Bitmap& b, size_t index)
{
    uint16_t v;
    std::memcpy(&v, &b.pixels[index * 2], 2);
    return v;
}

// Each pixel stores its own position: x in red with its high byte in blue, y in green. After
// resampling, a pixel therefore tells which source pixel it came from. Rows above 255 would wrap
// in green.
Foundation::Bitmap rgbaBitmap(int w, int h)
{
    Foundation::Bitmap b;
    b.create(w, h, 2, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &b.pixels[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x >> 8);
            p[3] = 255;
        }
    return b;
}

} // namespace

TEST(Bitmap, CreateFollowsTheFormatTable)
{
    struct Case {
        uint32_t format;
        uint32_t channels;
        uint32_t bits;
        size_t bytes; // for 6 x 5 pixels, rounded up to 4
    };
    // For formats 3 to 9 the buffer size does not follow from the bits column: 6 x 5 pixels at 24
    // bits would be 90 bytes, yet format 3 gets 16.
    const Case cases[] = {
        {1, 3, 24, 92}, {2, 4, 32, 120}, {3, 3, 24, 16}, {4, 4, 32, 8}, {5, 4, 32, 16}, {6, 3, 24, 16},
        {7, 4, 32, 16}, {8, 4, 32, 8}, {9, 4, 32, 16}, {10, 3, 48, 180}, {11, 4, 64, 240}, {12, 1, 8, 32},
        {13, 1, 8, 32}, {14, 1, 16, 60}, {15, 1, 32, 120}, {16, 1, 64, 240},
        // 17 to 19 and unknown codes keep the channel count (here 2) and derive the rest.
        {17, 2, 16, 60}, {18, 2, 16, 60}, {19, 2, 16, 60}, {42, 2, 16, 60},
    };
    for (const Case& c : cases) {
        Foundation::Bitmap b;
        // Set before create, because the last four formats read it: two channels of 8 bits make 16
        // bits a pixel and 60 bytes.
        b.channels = 2;
        ASSERT_EQ(1, b.create(6, 5, c.format, 7)) << c.format;
        EXPECT_EQ(c.channels, b.channels) << c.format;
        EXPECT_EQ(c.bits, b.bitsPerPixel) << c.format;
        EXPECT_EQ(c.bytes, b.pixels.size()) << c.format;
        EXPECT_EQ(16u, b.headerSize);
        // The fill value reaches the padding too. For format 1 the pixels end at byte 90 and the
        // buffer at 92.
        EXPECT_EQ(7, b.pixels.back());
    }
    Foundation::Bitmap b;
    EXPECT_EQ(0, b.create(-1, 4, 2, 0));
    EXPECT_EQ(0, b.create(Foundation::Bitmap::kMaxDimension + 1, 1, 2, 0));
    // At eight bytes a pixel this asks for 2^31 bytes.
    EXPECT_EQ(0, b.create(16384, 16384, 11, 0)); // over the byte budget
    EXPECT_TRUE(b.pixels.empty());
}

TEST(Bitmap, CopyMoveAndClear)
{
    Foundation::Bitmap a;
    a.create(2, 2, 2, 9);
    // A value other than the 16 set by create, so a copied header size would show in the check
    // below.
    a.headerSize = 14;
    Foundation::Bitmap b;
    b = a;
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(2u, b.format);
    EXPECT_EQ(0u, b.headerSize); // the header size belongs to the decoded stream

    Foundation::Bitmap scratch;
    scratch.create(1, 1, 13, 5);
    // Swaps the buffers instead of copying: b gets the single grey pixel padded to four bytes, and
    // scratch ends up with the 2 x 2 x 4 bytes that b held.
    b.moveFrom(scratch);
    EXPECT_EQ(13u, b.format);
    EXPECT_EQ(1, b.width);
    EXPECT_EQ(Bytes({5, 5, 5, 5}), b.pixels);
    EXPECT_EQ(16u, scratch.pixels.size()); // the old buffer went to the other bitmap

    // With true only the pixels go and the dimensions stay. The plain call also resets width and
    // channels, but the format survives both.
    b.clear(true);
    EXPECT_TRUE(b.pixels.empty());
    EXPECT_EQ(1, b.width);
    b.clear();
    EXPECT_EQ(0, b.width);
    EXPECT_EQ(0u, b.channels);
    EXPECT_EQ(13u, b.format);
}

TEST(BitmapDecode, ShortAndUnknownDataFails)
{
    Foundation::Bitmap b;
    const Bytes tga = imagefixtures::greyTga(4, 4);
    // The full data decodes, so the failure at 15 bytes comes from the length alone.
    EXPECT_EQ(1, decodeBytes(b, tga));
    EXPECT_EQ(0, b.decodeByFormat(tga.data(), 15, false)); // fewer than 16 bytes
    EXPECT_EQ(0, decodeBytes(b, Bytes(100, 0x5A)));
    EXPECT_EQ(0, b.decodeByFormat(nullptr, 100, false));
}

TEST(BitmapDecode, HostileRawHeadersFail)
{
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The numbers after the flag are the declared length, width, height and format. For example,
    // 100 x 100 pixels of format 2 need 40000 bytes, but the header declares 8 and 8 follow.
    const Case cases[] = {
        {"zero length", imagefixtures::rawImage(true, 0, 2, 2, 12, Bytes(8, 0))},
        {"zero width", imagefixtures::rawImage(true, 4, 0, 2, 12, Bytes(8, 0))},
        {"zero height", imagefixtures::rawImage(false, 4, 2, 0, 12, Bytes(8, 0))},
        {"length beyond the data", imagefixtures::rawImage(true, 9, 2, 2, 12, Bytes(8, 0))},
        {"data shorter than the pixels", imagefixtures::rawImage(true, 8, 100, 100, 2, Bytes(8, 0))},
        {"compressed data shorter than its blocks", imagefixtures::rawImage(false, 4, 64, 64, 6, Bytes(8, 0))},
        {"width above the cap", imagefixtures::rawImage(true, 8, 20000, 1, 0, Bytes(8, 0))},
    };
    for (const Case& c : cases) {
        Foundation::Bitmap b;
        EXPECT_EQ(0, decodeBytes(b, c.bytes)) << c.name;
    }
}

// Builds a 24-bit BMP with any declared size but a fixed 64 bytes of pixel data. That covers 4 x 4
// pixels, which take 48 bytes, and nothing near 8000 x 8000.
Bytes bmpHeader(uint32_t width, uint32_t height)
{
    Bytes out(54, 0);
    // BMP fields are little-endian, so the lowest byte goes first whatever the host's byte order.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    // File size, pixel offset and the length of the info header match the real buffer, which
    // leaves the dimensions as the part that can overstate the data.
    put32(2, 54 + 64);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    out[26] = 1;  // planes
    out[28] = 24; // bits per pixel
    out.resize(54 + 64, 0x11);
    return out;
}

// A real JPEG's header made to declare another size, its few coded bytes left behind it.
Bytes jpegDeclaring(uint16_t width, uint16_t height)
{
    Bytes jpeg = imagefixtures::rgbJpeg(16, 16);
    // Looks for the baseline frame marker FF C0. After it come two length bytes and one precision
    // byte, then height and width, high byte first. The loop bound keeps the last write, at i + 8,
    // inside the data. Without such a marker the JPEG is returned unchanged.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

TEST(BitmapDecode, ImagesTheirDataCannotFillAreRefused)
{
    // Each header declares up to 256 MB of pixels behind a few bytes; the decoders would read
    // zeros past the end (or pad the coded data) and hand over the whole size.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"TGA stored as it is", imagefixtures::greyTgaHeader(false, 8192, 8192)},
        {"TGA in runs", imagefixtures::greyTgaHeader(true, 8192, 8192)},
        {"BMP", bmpHeader(8000, 8000)},
        {"JPEG", jpegDeclaring(8000, 8000)},
        {"PNG", imagefixtures::pngClaiming(9000, 9000)},
    };
    for (const auto& c : cases) {
        Foundation::Bitmap b;
        EXPECT_EQ(0, decodeBytes(b, c.bytes)) << c.what;
        // A refusal must also leave no pixel buffer behind, not just return 0.
        EXPECT_TRUE(b.pixels.empty()) << c.what;
    }
    // The same kinds at a size their data does cover still decode.
    Foundation::Bitmap small;
    EXPECT_EQ(1, decodeBytes(small, bmpHeader(4, 4)));
    EXPECT_EQ(1, decodeBytes(small, jpegDeclaring(16, 16)));
    Bytes runs = imagefixtures::greyTgaHeader(true, 256, 1);
    // In a run packet the high bit marks the run and the low seven bits hold its length minus one,
    // so 0xFF stands for 127 + 1 pixels. Two packets fill the 256 declared.
    runs.insert(runs.end(), {0xFF, 7, 0xFF, 9}); // two runs of 128 pixels
    ASSERT_EQ(1, decodeBytes(small, runs));
    // The last pixel belongs to the second run. The same bitmap has served three decodes, so each
    // one replaces what the last one left.
    EXPECT_EQ(9, small.pixels[255]);
}

TEST(BitmapDecode, TheByteBudgetHoldsForDataThatCouldFillIt)
{
    // Grey runs that really cover 16384 x 4097 pixels: decoded as four channels that passes
    // the per-image budget.
    Bytes runs = imagefixtures::greyTgaHeader(true, 16384, 4097);
    // One packet covers 128 pixels, which makes 524416 packets of two bytes: about 1 MB of input
    // for the whole image.
    const size_t packets = 16384u * 4097u / 128u;
    runs.reserve(runs.size() + packets * 2);
    for (size_t i = 0; i < packets; ++i)
        runs.insert(runs.end(), {0xFF, 1});
    Foundation::Bitmap b;
    EXPECT_EQ(0, decodeBytes(b, runs));
    EXPECT_TRUE(b.pixels.empty());
}

TEST(BitmapDecode, HeadersDeclareTheirSizeWithoutDecoding)
{
    const struct {
        const char* what;
        Bytes bytes;
        uint64_t width, height;
    } cases[] = {
        {"TGA", imagefixtures::greyTgaHeader(false, 8192, 300), 8192, 300},
        {"PNG", imagefixtures::pngClaiming(100000, 5), 100000, 5},
        {"JPEG", jpegDeclaring(4097, 1), 4097, 1},
        {"TIFF", imagefixtures::tiff(3, 5, 1, 16, false, false), 3, 5},
        {"raw", imagefixtures::rawImage(true, 8, 2, 1, 2, Bytes(8, 0)), 2, 1},
    };
    for (const auto& c : cases) {
        uint64_t width = 0, height = 0;
        ASSERT_TRUE(Foundation::Bitmap::declaredSize(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), width, height))
            << c.what;
        EXPECT_EQ(c.width, width) << c.what;
        EXPECT_EQ(c.height, height) << c.what;
    }
    uint64_t width = 0, height = 0;
    const Bytes noise(100, 0x5A);
    EXPECT_FALSE(Foundation::Bitmap::declaredSize(noise.data(), 100, width, height));
}

TEST(DecodeBudget, ADecodeWaitsWhileOthersHoldTheBudget)
{
    Foundation::DecodeBudget budget(100);
    // Held by pointer so that it can be released in the middle of the test, while the other
    // reservations live on.
    auto first = std::make_unique<Foundation::DecodeBudget::Reservation>(budget, 60);
    {
        // Alone, a decode larger than the whole budget still goes ahead.
        Foundation::DecodeBudget alone(10);
        Foundation::DecodeBudget::Reservation big(alone, 50);
        EXPECT_EQ(50u, alone.inFlight());
    }
    // 60 + 40 is exactly the budget, which still fits. If it did not, this line would block and
    // the test would hang.
    Foundation::DecodeBudget::Reservation fits(budget, 40);
    uint64_t seenBySecond = 0;
    std::thread second([&] {
        // 50 more would make 150, so the constructor blocks here until the first 60 are given
        // back.
        Foundation::DecodeBudget::Reservation held(budget, 50);
        seenBySecond = budget.inFlight();
    });
    // Waits until the second thread is really queued. Releasing the first reservation earlier
    // could let it through without ever having waited.
    while (budget.waiting() == 0)
        std::this_thread::yield();
    EXPECT_EQ(100u, budget.inFlight());
    first.reset();
    // The join has to come before seenBySecond is read, as the other thread writes it without a
    // lock. It saw 40 + 50 = 90.
    second.join();
    EXPECT_EQ(90u, seenBySecond);
    // The second reservation ended with its thread and gave its 50 back.
    EXPECT_EQ(40u, budget.inFlight());
}

TEST(BitmapDecode, MonoExpansion)
{
    testsupport::StdoutCapture capture;
    Foundation::Bitmap b;
    // A 64-bit channel cannot be expanded, but the decode still succeeds: the data stays
    // single-channel and only a warning is printed.
    ASSERT_EQ(1, decodeBytes(b, imagefixtures::rawImage(true, 8, 1, 1, 16, Bytes(8, 0)), true));
    EXPECT_EQ(1u, b.channels);
    EXPECT_EQ(64u, b.bitsPerPixel);
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Warning: cannot convert mono to RGB, invalid BPP (64)"));

    Foundation::Bitmap grey16;
    ASSERT_EQ(1, decodeBytes(grey16, imagefixtures::rawImage(true, 4, 2, 1, 14, {1, 2, 3, 4}), true));
    // Each 16-bit value is repeated for three channels, so format 14 turns into 10. Values 0 to 2
    // are the first pixel, and value 3 starts the second.
    EXPECT_EQ(10u, grey16.format);
    EXPECT_EQ(48u, grey16.bitsPerPixel);
    EXPECT_EQ(0x0201, u16At(grey16, 0));
    EXPECT_EQ(0x0201, u16At(grey16, 2));
    EXPECT_EQ(0x0403, u16At(grey16, 3));
}

TEST(BitmapDecode, StbReadsGreyTgaAndGif)
{
    const Bytes tga = imagefixtures::greyTga(3, 2);
    Foundation::Bitmap plain;
    ASSERT_EQ(1, decodeBytes(plain, tga));
    EXPECT_EQ(1u, plain.channels);
    EXPECT_EQ(8u, plain.bitsPerPixel);
    EXPECT_EQ(0u, plain.format); // a new bitmap's format is left alone
    // Six grey bytes, then two zero bytes that round the buffer up to eight.
    EXPECT_EQ(Bytes({0, 10, 20, 30, 40, 50, 0, 0}), plain.pixels);

    Foundation::Bitmap expanded;
    ASSERT_EQ(1, decodeBytes(expanded, tga, true));
    EXPECT_EQ(1u, expanded.format);
    EXPECT_EQ(24u, expanded.bitsPerPixel);
    // Bytes 3 to 5 are the second pixel, with its grey value 10 repeated in each channel.
    EXPECT_EQ(10, expanded.pixels[3]);
    EXPECT_EQ(10, expanded.pixels[5]);

    // stb_image always hands GIF frames over as RGBA.
    Foundation::Bitmap gif;
    ASSERT_EQ(1, decodeBytes(gif, imagefixtures::tinyGif()));
    EXPECT_EQ(4u, gif.channels);
    EXPECT_EQ(2u, gif.format);
}

TEST(BitmapDecode, Png)
{
    Foundation::Bitmap palette;
    ASSERT_EQ(1, decodeBytes(palette, imagefixtures::palettePngWithTransparency()));
    // The palette is resolved to colours and its transparency becomes an alpha channel, so no
    // indices reach the bitmap.
    EXPECT_EQ(4u, palette.channels);
    EXPECT_EQ(2u, palette.format);
    EXPECT_EQ(32u, palette.bitsPerPixel);
    EXPECT_EQ(Bytes({10, 20, 30, 0, 200, 100, 50, 255, 200, 100, 50, 255, 10, 20, 30, 0}), palette.pixels);

    // Grey stays one 8-bit channel unless expansion is asked for: height maps arrive as data.
    Foundation::Bitmap single;
    ASSERT_EQ(1, decodeBytes(single, imagefixtures::grey16Png()));
    EXPECT_EQ(1u, single.channels);
    EXPECT_EQ(8u, single.bitsPerPixel);
    // Grey from a PNG sets the format to 13, unlike the grey TGA above, which leaves a new
    // bitmap's format at 0.
    EXPECT_EQ(13u, single.format);
    EXPECT_EQ(0x24, single.pixels[1]);

    Foundation::Bitmap grey;
    ASSERT_EQ(1, decodeBytes(grey, imagefixtures::grey16Png(), true));
    EXPECT_EQ(3u, grey.channels);
    EXPECT_EQ(24u, grey.bitsPerPixel);
    EXPECT_EQ(1u, grey.format);
    EXPECT_EQ(3, grey.width);
    EXPECT_EQ(20u, grey.pixels.size()); // 18 rounded up to 4
    EXPECT_EQ(0x24, grey.pixels[3]);    // 0x2468 stripped to its high byte, three times
    EXPECT_EQ(0x24, grey.pixels[5]);

    // Truncated and oversized images fail cleanly.
    Bytes cut = imagefixtures::palettePngWithTransparency();
    // Takes away the 12-byte end chunk and the eight bytes before it.
    cut.resize(cut.size() - 20);
    Foundation::Bitmap b;
    EXPECT_EQ(0, decodeBytes(b, cut));
    EXPECT_EQ(0, decodeBytes(b, imagefixtures::pngClaiming(100000, 100000)));
    EXPECT_EQ(0, decodeBytes(b, imagefixtures::pngClaiming(16384, 16384))); // no pixel data behind it
}

TEST(BitmapDecode, Tiff)
{
    Foundation::Bitmap grey16;
    const Bytes tiff16 = imagefixtures::tiff(3, 5, 1, 16, false, false);
    ASSERT_EQ(1, decodeBytes(grey16, tiff16));
    EXPECT_EQ(14u, grey16.format);
    EXPECT_EQ(16u, grey16.bitsPerPixel);
    EXPECT_EQ(1u, grey16.channels);
    // 3 x 5 pixels of two bytes are 30, rounded up to 32. The loop below stops at 30 because the
    // padding is not part of the fixture's pattern.
    ASSERT_EQ(32u, grey16.pixels.size());
    for (size_t i = 0; i < 30; ++i)
        EXPECT_EQ(static_cast<uint8_t>(i * 7 + 3), grey16.pixels[i]) << i;

    Foundation::Bitmap floats;
    ASSERT_EQ(1, decodeBytes(floats, imagefixtures::tiff(2, 2, 1, 64, true, false)));
    EXPECT_EQ(16u, floats.format);
    EXPECT_EQ(64u, floats.bitsPerPixel);

    Foundation::Bitmap rgb;
    ASSERT_EQ(1, decodeBytes(rgb, imagefixtures::tiff(2, 2, 3, 8, false, false)));
    // Three-channel TIFF data comes out as RGBA: the pattern's 3, 10, 17 are the colour and 255 is
    // the added opaque alpha.
    EXPECT_EQ(2u, rgb.format);
    EXPECT_EQ(4u, rgb.channels);
    EXPECT_EQ(Bytes({3, 10, 17, 255}), Bytes(rgb.pixels.begin(), rgb.pixels.begin() + 4));

    Foundation::Bitmap tiled;
    // Tiled TIFFs are refused, even when the data is complete.
    EXPECT_EQ(0, decodeBytes(tiled, imagefixtures::tiff(32, 32, 1, 8, false, true)));

    // Strips cut off at the end of the data: what is there is read, nothing more.
    Bytes cut = imagefixtures::tiff(64, 64, 1, 8, false, false);
    cut.resize(cut.size() / 3);
    Foundation::Bitmap partial;
    // Neither the return value nor the pixels are asserted; the call only has to come back.
    decodeBytes(partial, cut);
}

TEST(BitmapDecode, Jpeg)
{
    const Bytes jpeg = imagefixtures::rgbJpeg(128, 64);
    Foundation::Bitmap full;
    ASSERT_EQ(1, decodeBytes(full, jpeg));
    EXPECT_EQ(3u, full.channels);
    EXPECT_EQ(1u, full.format);
    EXPECT_EQ(24u, full.bitsPerPixel);
    EXPECT_EQ(128, full.width);
    EXPECT_EQ(64, full.height);
    EXPECT_EQ(128u * 64u * 3u, full.pixels.size());
    // JPEG is lossy, so the blue of the first pixel is compared within a margin.
    EXPECT_NEAR(128, full.pixels[2], 12);

    Bytes cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() * 2 / 3));
    Foundation::Bitmap truncated;
    // A JPEG that loses its last third still counts as decoded and keeps its full size, unlike one
    // whose few bytes could never fill the declared size.
    ASSERT_EQ(1, decodeBytes(truncated, cut));
    EXPECT_EQ(128, truncated.width);
    EXPECT_EQ(64, truncated.height);
    EXPECT_EQ(full.pixels.size(), truncated.pixels.size());

    // 20 bytes pass the minimum of 16, so the refusal comes from the decoders and not from the
    // length check.
    Bytes headerOnly(jpeg.begin(), jpeg.begin() + 20);
    Foundation::Bitmap broken;
    EXPECT_EQ(0, decodeBytes(broken, headerOnly));
}

TEST(BitmapConvert, DownscaleToPowerOfTwo)
{
    testsupport::StdoutCapture capture;
    Foundation::Bitmap b = rgbaBitmap(300, 200);
    // Each side drops to the largest power of two that fits: 300 to 256 and 200 to 128.
    ASSERT_EQ(1, b.downscaleToPowerOfTwo());
    EXPECT_EQ(256, b.width);
    EXPECT_EQ(128, b.height);
    EXPECT_EQ(256u * 128u * 4u, b.pixels.size());
    // Output (255, 127) samples source column trunc(255 * 300/256 + 0.5) and row trunc(127 * 200/128 + 0.5).
    const uint8_t* last = &b.pixels[(127u * 256u + 255u) * 4u];
    // 298.83 + 0.5 truncates to 299, stored as 43 in red and 1 in blue. The row, 198.44 + 0.5,
    // truncates to 198.
    EXPECT_EQ(299, last[0] | (last[2] << 8));
    EXPECT_EQ(198, last[1]);
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: Texture downscaled from 300x200 to power of two 256x128"));

    Foundation::Bitmap square = rgbaBitmap(256, 256);
    const Bytes before = square.pixels;
    ASSERT_EQ(1, square.downscaleToPowerOfTwo());
    EXPECT_EQ(before, square.pixels);
    // The message is printed even when the size does not change.
    EXPECT_TRUE(capture.hasLine("(GridalSDK) Info: Texture downscaled from 256x256 to power of two 256x256"));

    Foundation::Bitmap rgb;
    rgb.create(5, 3, 1, 1);
    // Counted before the call, since the capture already holds the messages of the two bitmaps
    // above.
    const size_t lines = capture.lines().size();
    ASSERT_EQ(1, rgb.downscaleToPowerOfTwo());
    EXPECT_EQ(4, rgb.width);
    EXPECT_EQ(2, rgb.height);
    EXPECT_EQ(24u, rgb.pixels.size());
    EXPECT_EQ(lines, capture.lines().size()); // the 24-bit layout is silent

    Foundation::Bitmap grey;
    grey.create(5, 3, 13, 0);
    EXPECT_EQ(0, grey.downscaleToPowerOfTwo());
}

TEST(BitmapConvert, PadToPowerOfTwo)
{
    Foundation::Bitmap b;
    b.create(3, 3, 1, 9);
    ASSERT_EQ(1, b.padToPowerOfTwo());
    EXPECT_EQ(4, b.width);
    EXPECT_EQ(4, b.height);
    ASSERT_EQ(48u, b.pixels.size());
    // The old image keeps the top left corner and the new column and row are zero. A row grows
    // from 9 to 12 bytes, so the rows cannot be moved as one block.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(x < 3 && y < 3 ? 9 : 0, b.pixels[(y * 4 + x) * 3 + c]) << x << "," << y;

    Foundation::Bitmap data;
    data.create(3, 3, 13, 0);
    EXPECT_EQ(0, data.padToPowerOfTwo());
    // Format 13 is refused only when padding is really needed; a bitmap that already fits returns
    // 1.
    data.create(4, 2, 13, 0);
    EXPECT_EQ(1, data.padToPowerOfTwo()); // already powers of two
}

TEST(BitmapConvert, PackedLayouts)
{
    Foundation::Bitmap rgb;
    rgb.create(3, 1, 1, 0);
    rgb.pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    ASSERT_EQ(1, rgb.convertToRGB565());
    EXPECT_EQ(0xF800, u16At(rgb, 0));
    EXPECT_EQ(0x07E0, u16At(rgb, 1));
    EXPECT_EQ(0x001F, u16At(rgb, 2));
    // Three pixels of two bytes are six, rounded up to eight.
    EXPECT_EQ(8u, rgb.pixels.size());
    EXPECT_EQ(16u, rgb.bitsPerPixel);
    // The format stays 1 after packing, so bitsPerPixel is what tells a packed bitmap from a
    // 24-bit one.
    EXPECT_EQ(1u, rgb.format);
    // Packing again would read three bytes a pixel from a two-byte buffer: refused.
    const Bytes packed = rgb.pixels;
    EXPECT_EQ(0, rgb.convertToRGB565());
    EXPECT_EQ(packed, rgb.pixels);

    Foundation::Bitmap rgba;
    rgba.create(1, 1, 2, 0);
    rgba.pixels = {0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ(1, rgba.convertToRGBA4444());
    // Each channel keeps its high four bits, red uppermost: 0x12, 0x34, 0x56, 0x78 give 1, 3, 5,
    // 7.
    EXPECT_EQ(0x1357, u16At(rgba, 0));
    EXPECT_EQ(17u, rgba.format);
    EXPECT_EQ(16u, rgba.bitsPerPixel);

    Foundation::Bitmap grey;
    grey.create(2, 2, 13, 0);
    EXPECT_EQ(0, grey.convertToRGB565());
    EXPECT_EQ(0, grey.convertToRGBA4444());
}

TEST(BitmapConvert, FloatsAndGrey)
{
    Foundation::Bitmap doubles;
    doubles.create(2, 1, 16, 0);
    const double d[2] = {1.5, -2.25};
    std::memcpy(doubles.pixels.data(), d, sizeof(d));
    ASSERT_EQ(1, doubles.convertDoubleToFloat());
    EXPECT_EQ(15u, doubles.format);
    float f[2];
    std::memcpy(f, doubles.pixels.data(), sizeof(f));
    EXPECT_EQ(1.5f, f[0]);
    EXPECT_EQ(-2.25f, f[1]);

    Foundation::Bitmap bytes;
    bytes.create(2, 1, 13, 0);
    bytes.pixels[0] = 255;
    bytes.pixels[1] = 51;
    ASSERT_EQ(1, bytes.convertByteToFloat());
    std::memcpy(f, bytes.pixels.data(), sizeof(f));
    EXPECT_EQ(1.0f, f[0]);
    // Bytes are divided by 255, so 51 becomes 0.2, which a float holds only approximately.
    EXPECT_FLOAT_EQ(0.2f, f[1]);

    // ln(v) / ln(9000) * 255: 0.5 -> 0, e -> 28, 9000 -> 254/255, larger values stay white.
    Foundation::Bitmap heights;
    heights.create(6, 1, 15, 0);
    const float values[6] = {0.5f, 2.7182817f, 9000.0f, 1.0e6f, INFINITY, NAN};
    std::memcpy(heights.pixels.data(), values, sizeof(values));
    ASSERT_EQ(1, heights.convertFloatToLogGrey());
    EXPECT_EQ(1u, heights.format);
    EXPECT_EQ(3u, heights.channels);
    EXPECT_EQ(0, heights.pixels[0]);
    EXPECT_EQ(28, heights.pixels[3]);
    // The quotient for 9000 is 1 in theory, but rounding may leave the product just under 255,
    // which truncates to 254.
    EXPECT_GE(heights.pixels[6], 254);
    EXPECT_EQ(255, heights.pixels[9]);
    EXPECT_EQ(255, heights.pixels[10]);
    EXPECT_EQ(255, heights.pixels[12]);
    // Every value takes three bytes, so this is the sixth one: NaN comes out black, while infinity
    // at byte 12 is white.
    EXPECT_EQ(0, heights.pixels[15]);

    Foundation::Bitmap grey;
    grey.create(1, 1, 13, 4);
    ASSERT_EQ(1, grey.greyToRGB());
    EXPECT_EQ(12u, grey.pixels.size()); // the padding is expanded too
    // The first call left three channels, so there is no grey left to expand and both variants
    // refuse.
    EXPECT_EQ(0, grey.greyToRGB());
    EXPECT_EQ(0, grey.greyToRGB16());
}

TEST(BitmapConvert, GaussianBlur)
{
    Foundation::Bitmap mask;
    mask.create(9, 9, 12, 0);
    // A single white pixel in the middle, so the blurred image shows the shape of the kernel.
    mask.pixels[4 * 9 + 4] = 255;
    const Bytes sharp = mask.pixels;
    EXPECT_EQ(0, mask.gaussianBlur(0.0));
    EXPECT_EQ(0, mask.gaussianBlur(-1.0));
    EXPECT_EQ(sharp, mask.pixels);

    ASSERT_EQ(1, mask.gaussianBlur(1.0));
    auto at = [&mask](int x, int y) { return mask.pixels[static_cast<size_t>(y * 9 + x)]; };
    EXPECT_GT(at(4, 4), at(3, 4));
    EXPECT_GT(at(3, 4), at(2, 4));
    // The blur has to spread equally along rows and columns.
    EXPECT_EQ(at(3, 4), at(4, 3));
    EXPECT_LT(at(4, 4), 255);
    EXPECT_EQ(0, at(0, 0));

    Foundation::Bitmap data;
    data.create(4, 4, 13, 0);
    // Format 13 is refused although it has one 8-bit channel, just like format 12, which is
    // blurred above.
    EXPECT_EQ(0, data.gaussianBlur(1.0));
}

TEST(BitmapTests, PowerOfTwoAndPremultiplied)
{
    struct Case {
        int w, h, expected;
    };
    // Both sides have to be powers of two, and zero counts as one.
    const Case cases[] = {{0, 0, 1}, {1, 1, 1}, {256, 64, 1}, {3, 4, 0}, {4, 300, 0}};
    for (const Case& c : cases) {
        Foundation::Bitmap b;
        b.width = c.w;
        b.height = c.h;
        EXPECT_EQ(c.expected, b.isPowerOfTwo()) << c.w << "x" << c.h;
    }

    Foundation::Bitmap b;
    b.create(2, 1, 2, 0);
    b.pixels = {10, 0, 0, 1, 0, 0, 0, 0};
    // Red 10 under alpha 1 is accepted: the bitmap fails only through colour where alpha is zero,
    // not through colour above its alpha.
    EXPECT_EQ(1, b.isPremultiplied());
    b.pixels[4] = 1; // colour under full transparency
    EXPECT_EQ(0, b.isPremultiplied());
    Foundation::Bitmap grey;
    grey.create(1, 1, 13, 0);
    EXPECT_EQ(0, grey.isPremultiplied());
}

TEST(BitmapEncode, PngRoundTripAndRefusals)
{
    Foundation::Bitmap b;
    b.create(3, 2, 1, 0);
    for (size_t i = 0; i < 18; ++i)
        b.pixels[i] = static_cast<uint8_t>(i * 13);
    std::vector<uint8_t> png;
    ASSERT_EQ(1, b.encodePNG(png));
    Foundation::Bitmap back;
    ASSERT_EQ(1, decodeBytes(back, png));
    // The comparison includes the two padding bytes after the 18 colour bytes, so the decoder must
    // leave them zero as create did.
    EXPECT_EQ(b.pixels, back.pixels);

    Foundation::Bitmap grey;
    grey.create(2, 2, 13, 0);
    std::vector<uint8_t> untouched = {1, 2, 3};
    EXPECT_EQ(0, grey.encodePNG(untouched));
    // A refused encode leaves the caller's vector as it was.
    EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), untouched);

    Foundation::Bitmap lying;
    lying.create(2, 2, 2, 0);
    // The buffer holds 16 bytes, while two rows of 100 pixels would need 800.
    lying.width = 100; // the buffer no longer covers the rows
    EXPECT_EQ(0, lying.encodePNG(untouched));
}
