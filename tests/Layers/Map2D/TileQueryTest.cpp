// 2D tile requests: a service without servers, resubmitting a loading, active or no longer
// served tile, cancelling on the last reference, and render options reaching the drawn tile.
#include "TileDataFixture.h"

#include "Render/Map2DParameters.h"
#include "Resource/SourceWeb.h"
#include "Threading/Clock.h"
#include "support/LoopbackHttpServer.h"
#include "support/ServicesForTest.h"
#include "support/StdoutCapture.h"

#include <cstdlib>
#include <zlib.h>

using map2dtest::TileDataFixture;

namespace {

using TileQuery = TileDataFixture;

// Opaque black behind the tile, so what a pixel reads back comes from the tile alone: a half
// transparent blue of 255 ends near 128.
const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};

// Two equal red texels, three bytes each, so the test may read a pixel anywhere on the tile
// without caring which texel it hits.
std::string redTile()
{
    return TileDataFixture::rawImage(1, 2, 1, {255, 0, 0, 255, 0, 0});
}

// Without a URL template there is nothing to request, so the query leaves its data idle and the
// forced update finds no job to hand to the source. The owner is still recorded, although no load
// was started.
TEST_F(TileQuery, AServiceWithoutServersNeverReachesTheManager)
{
    service->urlTemplates.clear();
    Map2D::Map2DTileQuery& tile = query(0, 0, 0);
    EXPECT_EQ(0, manager().jobCount(-1));
    manager().update(-1, true);
    EXPECT_TRUE(source->pending.empty());
    EXPECT_EQ(Resource::Handler::StateIdle, tile.tileData->getState());
    EXPECT_EQ(owner, tile.tileData->ownerId.load());
    EXPECT_FALSE(tile.tileData->isDisplayable());
    EXPECT_FALSE(tile.isDrawable());
}

// The test source only collects requests in its pending list until serve() answers them, so the
// options can be read here while the load is still open.
TEST_F(TileQuery, EveryLoadIsUnmergedAndOwnedByTheComposite)
{
    query(0, 0, 0);
    manager().update(-1, true);
    ASSERT_EQ(1u, source->pending.size());
    EXPECT_EQ("tile/0/0/0", source->pending[0]->options.url);
    // A bit test rather than an equality, because other request flags may be set beside this one.
    EXPECT_NE(0, source->pending[0]->options.flags & Resource::QueryOptions::FlagNoMerge);
    EXPECT_EQ(owner, source->pending[0]->ownerId);
}

// A load still in progress has no image worth keeping, so resubmit() cancels it and starts over in
// a new data object. An active tile takes the other path and keeps its object.
TEST_F(TileQuery, ResubmittingALoadingTileCancelsItAndReplacesTheData)
{
    Map2D::Map2DTileQuery& tile = query(0, 0, 0);
    manager().update(-1, true);
    ASSERT_EQ(1u, source->pending.size());
    // The extra reference keeps the first object alive after the tile lets go of it. Its state can
    // then still be read, and its address cannot be reused by the new object, which would spoil
    // the comparison below.
    const Foundation::SharedPtr<Map2D::Map2DTileData> first = tile.tileData;

    tile.resubmit(owner, nullptr, service.get(), entry(0, 0, 0), 0, false, false, 0.0f);
    EXPECT_NE(first.get(), tile.tileData.get());
    // Minus one marks render options as not yet applied, so the next applyRenderOptions() on
    // loaded data does its work even if the service's generation has not moved.
    EXPECT_EQ(-1, tile.renderGeneration);
    EXPECT_TRUE(source->pending[0]->isCancelled()) << "the first load is cancelled";
    EXPECT_FALSE(tile.tileData->isDisplayable()) << "nothing to show until the new data is active";

    // Both loads asked for the same URL. Only the new data may become active from this answer, and
    // the cancelled load must not leave a job counted.
    serve({{"tile/0/0/0", redTile()}});
    EXPECT_EQ(Resource::Handler::StateActive, tile.tileData->getState());
    EXPECT_NE(Resource::Handler::StateActive, first->getState());
    EXPECT_EQ(0, manager().jobCount(-1));
}

// An active tile reloads in place: the data object stays, its state leaves active, and the
// reloading flag is what keeps it drawable with the old image in the meantime.
TEST_F(TileQuery, ResubmittingAnActiveTileKeepsItDrawnWithItsOldImageUntilTheNewOne)
{
    Map2D::Map2DTileQuery& tile = query(0, 0, 0);
    serve({{"tile/0/0/0", redTile()}});
    Map2D::Map2DTileData* data = tile.tileData.get();
    ASSERT_EQ(Resource::Handler::StateActive, data->getState());
    // Ends the fade-in, so the old image is drawn at full opacity and the red threshold below
    // holds without waiting.
    tile.showNow();

    tile.resubmit(owner, nullptr, service.get(), entry(0, 0, 0), 0, false, false, 0.0f);
    EXPECT_EQ(data, tile.tileData.get());
    EXPECT_TRUE(data->reloading);
    EXPECT_NE(Resource::Handler::StateActive, data->getState());
    // What the layer's draw list asks of it.
    EXPECT_TRUE(tile.isDrawable());
    EXPECT_EQ(data, tile.renderable());
    EXPECT_EQ(service->serviceId, tile.drawServiceId());
    drawTiles({data}, kBlack);
    EXPECT_GE(pixelAt(32, 32)[0], 247) << "the old image while the new one loads";

    serve({{"tile/0/0/0", TileDataFixture::rawImage(1, 2, 1, {0, 255, 0, 0, 255, 0})}});
    EXPECT_EQ(Resource::Handler::StateActive, data->getState());
    EXPECT_FALSE(data->reloading);
    drawTiles({data}, kBlack);
    const auto pixel = pixelAt(32, 32);
    EXPECT_LE(pixel[0], 8);
    EXPECT_GE(pixel[1], 247) << "the new image once active";
    EXPECT_EQ(1.0f, data->parts[0].material.colour[3]) << "a finished fade shows the new image at once";
}

// With no URL left, resubmit() does not take the reloading path: the data falls back to idle and
// its parts are freed, so the tile has no old image to show.
TEST_F(TileQuery, ResubmittingAfterTheUrlBecameEmptyLeavesTheTileIdle)
{
    Map2D::Map2DTileQuery& tile = query(0, 0, 0);
    serve({{"tile/0/0/0", redTile()}});
    ASSERT_EQ(Resource::Handler::StateActive, tile.tileData->getState());
    service->urlTemplates.clear();
    tile.resubmit(owner, nullptr, service.get(), entry(0, 0, 0), 0, false, false, 0.0f);
    manager().update(-1, true);
    EXPECT_EQ(Resource::Handler::StateIdle, tile.tileData->getState());
    EXPECT_TRUE(tile.tileData->parts.empty()) << "its device objects are released";
    EXPECT_FALSE(tile.tileData->isDisplayable());

    // Served again later, the same data loads again and gets the render options anew.
    service->urlTemplates[0] = {"tile/%l/%x/%y"};
    tile.resubmit(owner, nullptr, service.get(), entry(0, 0, 0), 0, false, false, 0.0f);
    EXPECT_FALSE(tile.tileData->isDisplayable()) << "an idle tile has no image to keep showing";
    serve({{"tile/0/0/0", redTile()}});
    EXPECT_EQ(Resource::Handler::StateActive, tile.tileData->getState());
    tile.applyRenderOptions();
    // The cast yields the Map2DParameters part of the service, which is the pointer type the
    // material holds, so the comparison is between pointers of one type.
    EXPECT_EQ(static_cast<Render::Map2DParameters*>(service.get()), tile.tileData->parts[0].material.parameters);
}

// The fixture's list holds the tiles, so clearing it drops the last reference. That alone must
// cancel the request, without an explicit call.
TEST_F(TileQuery, DroppingTheLastReferenceCancelsTheLoad)
{
    query(0, 0, 0);
    manager().update(-1, true);
    ASSERT_EQ(1u, source->pending.size());
    queries.clear();
    EXPECT_TRUE(source->pending[0]->isCancelled());
    // Answers nothing, but lets the source and manager finish with the cancelled request before
    // the jobs are counted.
    serve({});
    EXPECT_EQ(0, manager().jobCount(-1));
}

// Options are copied to a tile only when it has loaded data and its stored generation differs from
// the service's. Changing a field of the service without raising the generation therefore has no
// effect on tiles already up to date.
TEST_F(TileQuery, RenderOptionsReachALoadingTileOnceItIsActive)
{
    service->renderFlags = 0x2 | 0x20;
    service->alpha = 1.0f;
    service->renderGeneration = 3;
    // The service's colour matrix swaps red and blue.
    const float swap[16] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    std::copy(swap, swap + 16, service->colorMatrix);

    Map2D::Map2DTileQuery& tile = query(0, 0, 0);
    tile.applyRenderOptions();
    EXPECT_EQ(-1, tile.renderGeneration) << "nothing to apply to while loading";

    serve({{"tile/0/0/0", redTile()}});
    Render::MeshPart& part = tile.tileData->parts[0];
    part.material.flags |= 0x1u; // a bit of the tile's own
    tile.applyRenderOptions();
    EXPECT_EQ(3, tile.renderGeneration);
    EXPECT_EQ(static_cast<Render::Map2DParameters*>(service.get()), part.material.parameters);
    EXPECT_EQ(0x2u | 0x20u | 0x1u, part.material.flags);

    // The new flags replace the service's old bits but not the tile's own: 0x23 loses 0x2 and
    // 0x20, gains 0x8 and keeps 0x1, which makes 0x9. That happens only after the generation goes
    // from 3 to 4.
    service->renderFlags = 0x8;
    service->alpha = 0.5f;
    tile.applyRenderOptions();
    EXPECT_EQ(0x23u, part.material.flags) << "unchanged generation, nothing applied";
    ++service->renderGeneration;
    tile.applyRenderOptions();
    EXPECT_EQ(0x8u | 0x1u, part.material.flags);
    EXPECT_EQ(0.5f, tile.tileData->opacity[3]);
    EXPECT_EQ(0.5f, part.material.colour[3]);

    // Drawn: red becomes blue through the service's matrix; alpha from the material (flag 8).
    tile.showNow();
    // The swap matrix turns red 255 into blue 255, and alpha 0.5 over black leaves 127.5. The
    // tolerance of 8 covers the rounding of the stored image.
    drawTiles({tile.tileData.get()}, kBlack);
    const auto pixel = pixelAt(32, 32);
    EXPECT_LE(pixel[0], 8);
    EXPECT_LE(std::abs(pixel[2] - 128), 8) << "blue " << int(pixel[2]);
}

TEST_F(TileQuery, ATileFromALoopbackServerIsDecodedOnADecompressThreadAndDrawn)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    testsupport::LoopbackHttpServer::Reply reply;
    reply.body = rendertest::ResourceFixture::gradientPng(4, 4, 0, 1);
    server.setReply("/tiles/0/0/0.png", reply);
    testsupport::ServicesForTest services;

    // A manager with a real decompress thread and the web source on its own I/O thread.
    Resource::ResourceManager::create(1, 10);
    manager().addSyncSource(Foundation::SharedPtr<Resource::ISource>(new Resource::SourceWeb("", 0)), 1);
    manager().start();
    resourcetest::RedrawProbe probe;
    service->urlTemplates[0] = {server.url("/tiles/%l/%x/%y.png")};

    Map2D::Map2DTileQuery& tile = query(0, 0, 0);
    // A limit of ten seconds, so a load that never finishes ends in the assertion after the loop
    // instead of hanging the test run.
    const int64_t end = Threading::getTimeMs() + 10000;
    // update() has to be called repeatedly from this thread for the answer to reach the tile. The
    // state is asked again before waiting, so the loop ends without one more pause once the tile
    // is active.
    while (tile.tileData->getState() != Resource::Handler::StateActive && Threading::getTimeMs() < end) {
        manager().update(-1, false);
        if (tile.tileData->getState() != Resource::Handler::StateActive)
            probe.wait(20);
    }
    ASSERT_EQ(Resource::Handler::StateActive, tile.tileData->getState());
    // Polling the manager many times must not send the request again.
    ASSERT_EQ(1u, server.requestCount());

    drawTiles({tile.tileData.get()}, kBlack);
    // Column 3 of the gradient on the right, row 3 at the bottom (5-6-5 rounding).
    const auto bottomRight = pixelAt(60, 3);
    EXPECT_LE(std::abs(bottomRight[0] - 120), 8) << int(bottomRight[0]);
    EXPECT_LE(std::abs(bottomRight[1] - 120), 8) << int(bottomRight[1]);
    // pixelAt() counts y upwards, so this is the corner opposite the bright one. Checking both
    // catches an image drawn upside down or mirrored.
    const auto topLeft = pixelAt(3, 60);
    EXPECT_LE(topLeft[0] + topLeft[1], 8);
    // The tiles go first, which cancels a load that is still open, and only then does the server
    // stop.
    queries.clear();
    server.stop();
}

// A tile answer that inflates past the tile limit (a small gzip of zeros), or declares a length
// past it, fails at the limit with its reason; the tile is never loaded.
TEST_F(TileQuery, ATileAnswerPastTheTileLimitFailsAtTheLimit)
{
    testsupport::LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    const uint64_t limit = Map2D::IMap2DTileService::kMaxTileBytes;
    z_stream stream{};
    // Window bits of 31 are 15 for the largest window plus 16, which tells zlib to write a gzip
    // header and trailer as the Content-Encoding below promises.
    ASSERT_EQ(Z_OK, deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY));
    // One byte more than the limit is the smallest content that has to fail. Deflate shrinks zeros
    // by roughly a thousand to one, so a five-hundredth of the limit is enough room for the
    // output.
    std::string zeros(limit + 1, '\0'), bomb(limit / 500, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(&zeros[0]);
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(&bomb[0]);
    stream.avail_out = static_cast<uInt>(bomb.size());
    // Z_STREAM_END confirms that the whole stream fitted into the buffer. Any other result would
    // leave a truncated gzip, which could fail for a different reason than its size.
    ASSERT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
    bomb.resize(bomb.size() - stream.avail_out);
    deflateEnd(&stream);
    testsupport::LoopbackHttpServer::Reply inflating;
    inflating.body = bomb;
    inflating.headers = {{"Content-Encoding", "gzip"}};
    server.setReply("/tiles/0/0/0.png", inflating);
    testsupport::LoopbackHttpServer::Reply declared;
    // Two gibibytes sent in slow portions cannot arrive within the ten seconds allowed below, so a
    // failure in time has to come from the declared length and not from counting received bytes.
    declared.generatedBytes = 2LL << 30;
    declared.dripIntervalMs = 1000;
    server.setReply("/tiles/1/0/0.png", declared);
    testsupport::ServicesForTest services;
    Resource::ResourceManager::create(1, 10);
    manager().addSyncSource(Foundation::SharedPtr<Resource::ISource>(new Resource::SourceWeb("", 0)), 1);
    manager().start();
    resourcetest::RedrawProbe probe;
    service->urlTemplates[0] = {server.url("/tiles/%l/%x/%y.png")};
    testsupport::StdoutCapture capture;
    // The level selects the answer through the URL: level 0 asks for the inflating reply, level 1
    // for the one with the declared length.
    for (const int level : {0, 1}) {
        SCOPED_TRACE(level);
        Map2D::Map2DTileQuery& tile = query(0, 0, level);
        const int64_t end = Threading::getTimeMs() + 10000;
        while (tile.tileData->getState() != Resource::Handler::StateFailed && Threading::getTimeMs() < end) {
            manager().update(-1, false);
            if (tile.tileData->getState() != Resource::Handler::StateFailed)
                probe.wait(20);
        }
        EXPECT_EQ(Resource::Handler::StateFailed, tile.tileData->getState());
        // The reason is looked up in the captured output by the tile's own URL, so the message of
        // level 0 cannot satisfy the check for level 1.
        EXPECT_TRUE(capture.contains("GridalSDK: error in request " + server.url("/tiles/" + std::to_string(level) +
                                                                              "/0/0.png") +
                                     ": the answer is larger than " + std::to_string(limit) + " bytes"))
            << capture.text();
    }
    queries.clear();
    // The slow reply may still be open on the server's side, so it is let go before the server is
    // stopped.
    server.releaseStalled();
    server.stop();
}

} // namespace
