// A raster tile drawn and hit-tested every frame on this thread while its reloads are loaded and
// decoded on the resource manager's own threads, its geometry rebuilt each time: what a decode
// writes must stay apart from what the frame reads until the new data is activated.
#include "MapTileFixture.h"

#include "Foundation/ImageFixtures.h"
#include "Resource/ResourceFakes.h"
#include "Threading/Clock.h"

namespace {

using MapTileReload = maptiletest::MapTileFixture;

TEST_F(MapTileReload, ATileDrawnAndHitEveryFrameWhileItsReloadsDecode)
{
    const std::array<float, 4> black = {0.0f, 0.0f, 0.0f, 1.0f};
    const imagefixtures::Bytes small = imagefixtures::rgbJpeg(8, 8);
    const imagefixtures::Bytes large = imagefixtures::rgbJpeg(32, 32);

    // Real decompress threads behind a table source on its own I/O thread.
    Resource::ResourceManager::create(2, 10);
    Foundation::SharedPtr<resourcetest::TableSource> table(new resourcetest::TableSource("tiles"));
    table->put("tile/0/0/0", std::string(small.begin(), small.end()));
    manager().addSyncSource(Foundation::SharedPtr<Resource::ISource>(table), 1);
    manager().start();
    resourcetest::RedrawProbe probe;

    Map::MapTile& made = tile(0, 0, 0);
    Map::RasterTileData& data = raster(made);
    const double origin[3] = {0.5, 0.5, 10.0};
    const double down[3] = {0.0, 0.0, -1.0};
    const int64_t deadline = Threading::getTimeMs() + 30000;
    auto frame = [&]() {
        drawTiles({made.renderable}, black);
        double distance = 1e9, hit[3], normal[3];
        if (data.isDisplayable() && !data.parts.empty()) {
            EXPECT_EQ(0, data.intersect(origin, down, distance, hit, normal));
        }
        double box[6];
        made.getBounds(box);
        manager().update(-1, false);
    };
    auto untilSettled = [&]() {
        while ((made.dataState() != Resource::Handler::StateActive || manager().jobCount(-1) > 0)
               && Threading::getTimeMs() < deadline) {
            frame();
            if (made.dataState() != Resource::Handler::StateActive)
                probe.wait(20);
        }
        ASSERT_EQ(Resource::Handler::StateActive, made.dataState());
    };
    untilSettled();

    for (int round = 0; round < 12; ++round) {
        const imagefixtures::Bytes& next = round % 2 ? small : large;
        table->put("tile/0/0/0", std::string(next.begin(), next.end()));
        made.setGeometryPending(true);
        made.reload(owner, service.get(), entry(0, 0, 0));
        EXPECT_TRUE(data.isDisplayable()) << "round " << round;
        untilSettled();
        EXPECT_EQ(round % 2 ? 8 : 32, made.width()) << "round " << round;
    }
}

} // namespace
