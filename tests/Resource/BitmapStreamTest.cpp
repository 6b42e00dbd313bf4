// Bitmaps decoded from a resource stream: each image steps the stream over its own bytes.
#include "Foundation/Bitmap.h"
#include "Foundation/ImageFixtures.h"
#include "Resource/ResourceData.h"

#include <gtest/gtest.h>

using imagefixtures::Bytes;

// Decodes two raw images back to back, then asks for a third. The second call gets no offset of
// its own, so each successful decode has to leave the stream at the first byte of the next image.
// With nothing left to read, or on an empty stream, decode returns 0.
TEST(BitmapDecode, RawHeaders)
{
    // An 5 x 2 data image of 10 bytes, padded to 12, then a 2 x 2 mask.
    Bytes stream = imagefixtures::rawImage(true, 10, 5, 2, 13, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    stream.insert(stream.end(), {0, 0});
    const Bytes mask = imagefixtures::rawImage(false, 4, 2, 2, 12, {0xFF, 0, 0xFF, 0});
    stream.insert(stream.end(), mask.begin(), mask.end());

    Resource::ResourceData data;
    data.assign(stream);
    Foundation::Bitmap b;
    ASSERT_EQ(1, b.decode(data, false));
    // 16 header bytes plus 12 pixel bytes, padding included. Stepping over only the 10 image bytes
    // would start the mask two bytes early.
    EXPECT_EQ(28, data.tell());
    EXPECT_EQ(16u, b.headerSize);
    EXPECT_EQ(13u, b.format);
    EXPECT_EQ(5, b.width);
    EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}), b.pixels);
    ASSERT_EQ(1, b.decode(data, false));
    EXPECT_EQ(12u, b.format);
    EXPECT_EQ(14u, b.headerSize);
    EXPECT_EQ(Bytes({0xFF, 0, 0xFF, 0}), b.pixels);
    EXPECT_EQ(data.size(), data.tell());
    EXPECT_EQ(0, b.decode(data, false));
    Resource::ResourceData empty;
    EXPECT_EQ(0, b.decode(empty, false));
}

TEST(BitmapDecode, RawGreyExpandedStillStepsOverItsBytes)
{
    Bytes stream = imagefixtures::rawImage(true, 4, 2, 2, 13, {10, 20, 30, 40});
    const Bytes second = imagefixtures::rawImage(true, 12, 2, 2, 1, Bytes(12, 7));
    stream.insert(stream.end(), second.begin(), second.end());
    Resource::ResourceData data;
    data.assign(stream);
    Foundation::Bitmap b;
    ASSERT_EQ(1, b.decode(data, true));
    EXPECT_EQ(1u, b.format);
    EXPECT_EQ(3u, b.channels);
    // The grey 2 x 2 image takes 4 bytes in the stream but 12 once expanded to 3 channels. The
    // step follows the stored size, 16 + 4 = 20; the expanded size would give 28 and miss the
    // second header.
    EXPECT_EQ(20, data.tell());
    ASSERT_EQ(1, b.decode(data, true));
    EXPECT_EQ(Bytes(12, 7), b.pixels);
}

TEST(BitmapDecode, CompressedImagesStepOverTheirOwnBytesSoAMaskCanFollow)
{
    const Bytes mask = imagefixtures::rawImage(false, 4, 2, 2, 12, {0xFF, 0, 0xFF, 0});
    struct Case {
        const char* name;
        Bytes image;
    };
    for (const Case& c : {Case{"JPEG", imagefixtures::rgbJpeg(16, 16)}, Case{"PNG", imagefixtures::grey16Png()}}) {
        Bytes stream = c.image;
        stream.insert(stream.end(), mask.begin(), mask.end());
        Resource::ResourceData data;
        data.assign(stream);
        Foundation::Bitmap b;
        ASSERT_EQ(1, b.decode(data, false)) << c.name;
        EXPECT_EQ(static_cast<int32_t>(c.image.size()), data.tell()) << c.name;
        ASSERT_EQ(1, b.decode(data, false)) << c.name;
        EXPECT_EQ(12u, b.format) << c.name;
        EXPECT_EQ(data.size(), data.tell()) << c.name;
    }
    // Cut short, an image still consumes what is left.
    const Bytes jpeg = imagefixtures::rgbJpeg(16, 16);
    Resource::ResourceData cut;
    cut.assign(Bytes(jpeg.begin(), jpeg.end() - 2));
    Foundation::Bitmap b;
    // Whether a cut JPEG decodes at all is left open; the position is checked only when decode
    // reports 1.
    if (b.decode(cut, false) == 1) {
        EXPECT_EQ(cut.size(), cut.tell());
    }
}
