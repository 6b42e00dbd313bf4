// Pixel comparisons shared by the shader and filter tests: a colour byte from a value and an
// RGB check with a tolerance that names where it looked.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace rendertest {

inline int toByte(double value)
{
    return static_cast<int>(std::lround(std::min(std::max(value, 0.0), 1.0) * 255.0));
}

inline void expectRgb(const std::array<uint8_t, 4>& pixel, const std::array<int, 3>& rgb, int tolerance,
                      const std::string& where)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(pixel[static_cast<size_t>(c)] - rgb[static_cast<size_t>(c)]), tolerance)
            << where << ": channel " << c << " is " << int(pixel[static_cast<size_t>(c)]) << ", expected "
            << rgb[static_cast<size_t>(c)];
}

// The largest byte difference between two pictures (256 when their sizes differ).
inline int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int most = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

} // namespace rendertest
