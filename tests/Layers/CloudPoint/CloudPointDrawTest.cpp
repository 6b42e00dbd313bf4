// Point-cloud tiles loaded through a resource manager and drawn by the real renderer on a
// headless context (identity camera, so the tile's box maps onto clip space): points land where
// the tile's origin and extent put them, in their colours, and intersection points show through
// nearer cloud points.
#include "ModelFixture.h"
#include "RendererFixture.h"

#include "CloudPoint/CloudPointTiles.h"
#include "support/CloudTileWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using testsupport::CloudSample;

// The tile box [-1, 1] x [-1, 1] x [-1, 1]: unit coordinates u map to clip 2u - 1.
std::string clipTile(const std::vector<CloudSample>& points)
{
    return testsupport::cloudTileReply(testsupport::cloudBlock({0, 0, 1, 0}, {-1, -1, -1}, {2, 2, 2}, points));
}

class CloudPointDrawTest : public modelstest::ModelFixture {
protected:
    template <class Tile>
    Foundation::SharedPtr<Tile> load(const std::string& url, const std::string& reply)
    {
        Foundation::SharedPtr<Tile> tile(new Tile);
        request(tile, url);
        serve({{url, reply}});
        EXPECT_EQ(Resource::Handler::StateActive, tile->getState());
        return tile;
    }
    void expectColour(int x, int y, const std::array<uint8_t, 3>& rgb)
    {
        SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
        const std::array<uint8_t, 4> pixel = pixelAt(x, y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rgb[c], pixel[c], 2);
    }
};

TEST_F(CloudPointDrawTest, PointsLandWhereTheTileBoxPutsThem)
{
    const auto tile = load<CloudPoint::CloudPointTileData>(
        "tile", testsupport::cloudTileReply(testsupport::cloudBlock(
                    {0, 0, 1, 0}, {-1, -1, 0}, {2, 2, 1},
                    {{0.25f, 0.25f, 0.5f, 255, 0, 0}, {0.75f, 0.25f, 0.5f, 0, 255, 0},
                     {0.25f, 0.75f, 0.5f, 0, 0, 255}, {0.75f, 0.75f, 0.5f, 255, 255, 255}})));
    drawOnce(*tile);
    const int lo = kWidth / 4;
    const int hi = 3 * kWidth / 4;
    expectColour(lo, lo, {255, 0, 0});
    expectColour(hi, lo, {0, 255, 0});
    expectColour(lo, hi, {0, 0, 255});
    expectColour(hi, hi, {255, 255, 255});
    expectColour(kWidth / 2, kHeight / 2, {0, 0, 0});
}

TEST_F(CloudPointDrawTest, IntersectionPointsShowThroughTheCloud)
{
    // A red cloud point in front; behind it a green one, as a cloud tile or an intersection.
    const auto front = load<CloudPoint::CloudPointTileData>("front", clipTile({{0.5f, 0.5f, 0.25f, 255, 0, 0}}));
    const std::string behind = clipTile({{0.5f, 0.5f, 0.75f, 0, 255, 0}});
    const auto cloud = load<CloudPoint::CloudPointTileData>("behind", behind);
    const auto intersection = load<CloudPoint::CloudPointTileIntersectData>(
        "cylinder", testsupport::cloudIntersectReply(1, behind));
    for (const auto& c : {std::make_pair(static_cast<Render::Renderable*>(cloud.get()), std::array<uint8_t, 3>{255, 0, 0}),
                          std::make_pair(static_cast<Render::Renderable*>(intersection.get()),
                                         std::array<uint8_t, 3>{0, 255, 0})}) {
        Render::RenderList list;
        rendertest::RendererFixture::addItem(list, *front, 0, 0, front->kind);
        rendertest::RendererFixture::addItem(list, *c.first, 0, 0, 10);
        drawList(list, rendertest::RendererFixture::camera());
        expectColour(kWidth / 2, kHeight / 2, c.second);
    }
    // Intersection points are drawn 8 pixels wide, cloud points 5.
    expectColour(kWidth / 2 + 3, kHeight / 2, {0, 255, 0});
}

} // namespace
