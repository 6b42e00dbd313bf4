// The headless GL context: clears and reads pixels back on Mesa.
#include "support/GlFixture.h"

#include <GLES2/gl2.h>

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
