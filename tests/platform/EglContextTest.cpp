// The headless GL context: clears and reads pixels back on Mesa.
#include "support/GlFixture.h"

#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>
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
