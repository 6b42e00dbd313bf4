// The headless GL context: clears and reads pixels back on Mesa.
#include "support/GlFixture.h"

#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <string>
#include <vector>

class EglContextTest : public testsupport::GlFixture {};

TEST_F(EglContextTest, ClearColourReadsBack)
{
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const auto rgba = pixelAt(10, 10);
    EXPECT_EQ(255, rgba[0]);
    EXPECT_EQ(0, rgba[1]);
    EXPECT_EQ(0, rgba[2]);
    EXPECT_EQ(255, rgba[3]);
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(EglContextTest, ResizeGivesSurfaceOfTheNewSize)
{
    ASSERT_TRUE(context().resize(32, 16));
    EXPECT_EQ(32, context().width());
    glViewport(0, 0, 32, 16);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(255, pixelAt(31, 15)[2]);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(nullptr, version);
    EXPECT_NE(std::string::npos, std::string(version).find("OpenGL ES"));
}

// Made on a thread of its own and handed over: current on the caller only once finished, and
// drawing there reads back like a context made in place.
TEST(EglContextStart, AContextMadeOnItsOwnThreadDrawsOnTheCaller)
{
    platform::gl::EglContext started;
    started.beginCreate(8, 4);
    ASSERT_TRUE(started.finishCreate()) << started.error();
    EXPECT_EQ(8, started.width());
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<unsigned char> rgba;
    ASSERT_TRUE(started.readPixels(rgba));
    ASSERT_EQ(8u * 4u * 4u, rgba.size());
    EXPECT_EQ((std::vector<unsigned char>{0, 255, 0, 255}), std::vector<unsigned char>(rgba.end() - 4, rgba.end()));
    // Finishing again changes nothing; a context never started says so.
    EXPECT_TRUE(started.finishCreate());
    platform::gl::EglContext never;
    EXPECT_FALSE(never.finishCreate());
    EXPECT_FALSE(never.error().empty());
}

// Dropped before it is finished: the thread is joined and the context released.
TEST(EglContextStart, DroppingAStartedContextJoinsItsThread)
{
    for (int i = 0; i < 3; ++i) {
        platform::gl::EglContext started;
        started.beginCreate(4, 4);
    }
    platform::gl::EglContext after;
    EXPECT_TRUE(after.create(4, 4)) << after.error();
}

// Every read gives the rows top first (GL counts them from the bottom), the same pixels; a
// caller's buffer too small for the surface is refused and left as it was.
TEST_F(EglContextTest, ReadsRowsTopFirstIntoEitherBuffer)
{
    ASSERT_TRUE(context().resize(4, 3));
    glViewport(0, 0, 4, 3);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // GL's top row (y 2) red, its middle one green.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 2, 4, 1);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 1, 4, 1);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    std::vector<unsigned char> vector;
    ASSERT_TRUE(context().readPixels(vector));
    ASSERT_EQ(vector.size(), 4u * 3u * 4u);
    std::vector<unsigned char> buffer(vector.size(), 7);
    ASSERT_TRUE(context().readPixels(buffer.data(), buffer.size()));
    EXPECT_EQ(vector, buffer);
    const int expected[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 4; ++x)
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_EQ(expected[row][channel], buffer[static_cast<size_t>((row * 4 + x) * 4 + channel)])
                    << "row " << row << " x " << x;

    // In B, G, R, A order where GL names that read format, the same rows.
    const std::string extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    std::vector<unsigned char> bgra(vector.size(), 7);
    const bool bgraRead = context().readPixelsBgra(bgra.data(), bgra.size());
    EXPECT_EQ(bgraRead, (" " + extensions + " ").find(" GL_EXT_read_format_bgra ") != std::string::npos);
    if (bgraRead) {
        for (size_t pixel = 0; pixel < vector.size(); pixel += 4) {
            EXPECT_EQ(std::vector<unsigned char>({vector[pixel + 2], vector[pixel + 1], vector[pixel], vector[pixel + 3]}),
                      std::vector<unsigned char>(bgra.begin() + static_cast<long>(pixel),
                                                 bgra.begin() + static_cast<long>(pixel) + 4))
                << "pixel " << pixel / 4;
        }
    }

    std::vector<unsigned char> small(vector.size() - 1, 7);
    EXPECT_FALSE(context().readPixels(small.data(), small.size()));
    EXPECT_FALSE(context().readPixelsBgra(small.data(), small.size()));
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](unsigned char byte) { return byte == 7; }));
    EXPECT_FALSE(context().readPixels(nullptr, vector.size()));
}

TEST_F(EglContextTest, ARectangleLandsInItsPlaceOfTheImageAndNothingElseChanges)
{
    constexpr int kW = 8, kH = 6;
    ASSERT_TRUE(context().resize(kW, kH));
    // Every pixel its own colour: x in red, GL's row in green.
    glEnable(GL_SCISSOR_TEST);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            glScissor(x, y, 1, 1);
            glClearColor(x * 30 / 255.0f, y * 40 / 255.0f, 0.5f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    glDisable(GL_SCISSOR_TEST);
    std::vector<unsigned char> whole;
    ASSERT_TRUE(context().readPixels(whole));

    const std::string extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const bool bgraReadable = (" " + extensions + " ").find(" GL_EXT_read_format_bgra ") != std::string::npos;
    // Rows padded past the surface's width, as an image's may be.
    const size_t stride = kW * 4 + 8;
    struct Case {
        int x, y, width, height;
    };
    for (const Case c : {Case{0, 0, kW, kH}, Case{2, 1, 3, 4}, Case{7, 5, 1, 1}, Case{0, 3, kW, 2}}) {
        for (const bool bgra : {false, true}) {
            std::vector<unsigned char> image(stride * kH, 7);
            const bool read = context().readRect(c.x, c.y, c.width, c.height, image.data(), stride, image.size(), bgra);
            ASSERT_EQ(read, !bgra || bgraReadable) << c.x << "," << c.y;
            if (!read)
                continue;
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    const unsigned char* got = image.data() + y * stride + x * 4;
                    const unsigned char* want = whole.data() + (y * kW + x) * 4;
                    const bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
                    const std::vector<unsigned char> expected =
                        !inside ? std::vector<unsigned char>{7, 7, 7, 7}
                        : bgra  ? std::vector<unsigned char>{want[2], want[1], want[0], want[3]}
                                : std::vector<unsigned char>{want[0], want[1], want[2], want[3]};
                    EXPECT_EQ(std::vector<unsigned char>(got, got + 4), expected)
                        << "rectangle " << c.x << "," << c.y << " pixel " << x << "," << y << (bgra ? " bgra" : "");
                }
            }
        }
    }

    // Outside the surface, or into an image too small for it: nothing read, nothing written.
    std::vector<unsigned char> image(stride * kH, 7);
    EXPECT_FALSE(context().readRect(6, 0, 3, 1, image.data(), stride, image.size(), false));
    EXPECT_FALSE(context().readRect(-1, 0, 2, 1, image.data(), stride, image.size(), false));
    EXPECT_FALSE(context().readRect(0, 0, 0, 1, image.data(), stride, image.size(), false));
    EXPECT_FALSE(context().readRect(0, 0, 1, 1, image.data(), stride, stride * (kH - 1), false));
    EXPECT_FALSE(context().readRect(0, 0, 1, 1, image.data(), kW * 4 - 1, image.size(), false));
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](unsigned char byte) { return byte == 7; }));
}
