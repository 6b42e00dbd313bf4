// The maker's map service: the "%h" server hash of a tile's 3 x 3 block, south-counted rows
// and its own cache keys, which stay as they were up to level 13 and never collide above.
#include "Map2D/TileServiceFixture.h"
#include "Talvo/TalvoMapServiceLayer.h"

#include <set>

using Talvo::TalvoMapServiceLayer;

namespace {

using TalvoMapService = testsupport::TileServiceFixture<TalvoMapServiceLayer>;

Platform::TileKey keyAt(int32_t x, int32_t y, int32_t level)
{
    Platform::TileKey key;
    key.set(x, y, level, 0);
    return key;
}

} // namespace

TEST_F(TalvoMapService, HashAndCacheKeyTable)
{
    service->urlTemplates[0] = {"https://m%h/%l/%x/%y"};
    const struct {
        Platform::TileKey key;
        const char* url;
        int32_t cacheKey;
    } cases[] = {
        {keyAt(10, 20, 5), "https://m2889451966/5/10/20", 335708170},
        {keyAt(0, 0, 0), "https://m2415664546/0/0/0", 0},
        {keyAt(2200, 1300, 12), "https://m3708404565/12/2200/1300", 815958168},
    };
    for (const auto& c : cases) {
        Resource::QueryOptions request;
        service->getTileRequest(c.key, request);
        EXPECT_EQ(c.url, request.url);
        EXPECT_EQ(c.cacheKey, request.cacheKey);
    }
    // One 3 x 3 block shares its hash.
    EXPECT_EQ(TalvoMapServiceLayer::serverHash(keyAt(9, 20, 5)), TalvoMapServiceLayer::serverHash(keyAt(11, 20, 5)));
    EXPECT_NE(TalvoMapServiceLayer::serverHash(keyAt(11, 20, 5)), TalvoMapServiceLayer::serverHash(keyAt(12, 20, 5)));
}

TEST(TalvoCacheKeys, DeepLevelsNeverShareAKey)
{
    // 13 bits of column and row would give these four tiles of level 14 one key.
    std::set<int32_t> keys;
    for (int32_t level = 0; level <= 13; ++level) {
        const int32_t last = (1 << level) - 1;
        const std::set<std::pair<int32_t, int32_t>> tiles = {{0, 0}, {last, 0}, {0, last}, {last, last}, {last / 2, last / 3}};
        for (const auto& xy : tiles)
            EXPECT_TRUE(keys.insert(TalvoMapServiceLayer::cacheKeyFor(keyAt(xy.first, xy.second, level))).second);
    }
    for (int32_t level : {14, 15}) {
        const int32_t last = (1 << level) - 1;
        for (const auto& xy : {std::make_pair(5, 7), std::make_pair(5 + 8192, 7), std::make_pair(5, 7 + 8192),
                               std::make_pair(5 + 8192, 7 + 8192), std::make_pair(last, last), std::make_pair(0, 0)}) {
            const int32_t key = TalvoMapServiceLayer::cacheKeyFor(keyAt(xy.first, xy.second, level));
            EXPECT_NE(-1, key);
            EXPECT_TRUE(keys.insert(key).second) << level << ": " << xy.first << "," << xy.second;
        }
    }
    // Past level 15 (and for tiles that do not exist) the disk cache names the tile by its URL.
    EXPECT_EQ(-1, TalvoMapServiceLayer::cacheKeyFor(keyAt(1, 1, 16)));
    EXPECT_EQ(-1, TalvoMapServiceLayer::cacheKeyFor(keyAt(-1, 0, 5)));
    EXPECT_EQ(-1, TalvoMapServiceLayer::cacheKeyFor(keyAt(32, 0, 5)));
}
