// Tile key packing: x and y modulo 2^28, the level in the top byte.
#include "Platform/TileKey.h"

#include <gtest/gtest.h>

TEST(TileKey, PackingTable)
{
    const struct {
        int32_t x, y, level;
        uint64_t key;
    } cases[] = {
        {0, 0, 0, 0},
        {(1 << 28) + 5, 0, 0, 5},                                 // x wraps at 2^28
        {0, 1, 0, 1ull << 28},
        {0, 0, 1, 1ull << 56},                                    // level 0 keys stay below 2^56
        {5, 0, 20, (20ull << 56) + 5},
        {3, 0x0FFFFFFF, 255, (255ull << 56) | (0x0FFFFFFFull << 28) | 3},
        {-1, 0, 0, 0x0FFFFFFFull},                                // negatives are masked, not sign-extended
        {0, -1, 0, 0x0FFFFFFFull << 28},
        {0, 0, 256, 0},                                           // level modulo 256
    };
    for (const auto& c : cases) {
        Platform::TileKey key;
        key.bounds[0] = 7.0;
        key.set(c.x, c.y, c.level, 42);
        EXPECT_EQ(c.key, key.key) << c.x << "," << c.y << "," << c.level;
        EXPECT_EQ(c.x, key.x);
        EXPECT_EQ(42, key.serviceId);
        EXPECT_EQ(7.0, key.bounds[0]) << "bounds are left to the enumerations";
    }
}
