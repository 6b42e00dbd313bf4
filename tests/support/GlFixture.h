// One EGL pbuffer context shared by every GL test of an executable, plus pixel read-back.
#pragma once
#include "platform/gl/EglContext.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace testsupport {

class GlFixture : public ::testing::Test {
public:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 64;

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // RGBA of one pixel, (0,0) being the bottom-left as GL counts.
    static std::array<uint8_t, 4> pixelAt(int x, int y);
    // The whole surface, rows bottom first.
    static std::vector<uint8_t> readPixels();
    static platform::gl::EglContext& context();
};

} // namespace testsupport
