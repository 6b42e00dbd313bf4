// Binary scene-graph tiles on a real device: activated and drawn through the renderer, still
// answering ray hits when active, and loaded through the resource manager.
#include "OSGB/OSGBLoader.h"

#include "RendererFixture.h"
#include "ResourceFixture.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "support/OsgbWriter.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testsupport;

namespace {

// Has no red, so a pixel left in this colour cannot pass the red check in the draw test.
const std::array<float, 4> kGreen = {0.0f, 1.0f, 0.0f, 1.0f};

std::vector<uint8_t> redPng()
{
    Foundation::Bitmap bitmap;
    bitmap.create(2, 2, 1, 0);
    // Three bytes a pixel: offsets 0, 3, 6 and 9 are the first channel of the four pixels, and the
    // rest stay 0.
    for (int i = 0; i < 4; ++i)
        bitmap.pixels[size_t(i) * 3] = 255;
    std::vector<uint8_t> out;
    bitmap.encodePNG(out);
    return out;
}

// Two quads in clip space, left and right, sharing one red-textured state set.
std::vector<uint8_t> texturedTile()
{
    OsgbFile file;
    file.version = 120;
    // The key 9 is what both quads name in stateSetId, so the image is written for one state set
    // and shared by reference.
    file.stateSets[9].image = OsgbImage{1, redPng(), 2, 2};
    OsgbNode geode;
    geode.className = "osg::Geode";
    // left = -1 covers x from -1 to 0 and left = 0 covers 0 to 1, so the quads meet exactly at x =
    // 0, where the ray is sent later.
    for (float left : {-1.0f, 0.0f}) {
        OsgbNode quad;
        quad.className = "osg::Geometry";
        quad.geometry.positions = {left, -1, 0, left + 1, -1, 0, left + 1, 1, 0, left, 1, 0};
        quad.geometry.texCoords = {0, 0, 1, 0, 1, 1, 0, 1};
        // Clockwise on screen: the side the renderer's default culling keeps.
        quad.geometry.indexLists = {{0, 2, 1, 0, 3, 2}};
        quad.geometry.stateSetId = 9;
        geode.children.push_back(quad);
    }
    file.root.children = {geode};
    return osgbFile(file);
}

// Allows 2 steps a channel for rounding and leaves alpha out. The bytes are promoted to int before
// subtracting, so a pixel below the wanted value gives a small negative number instead of
// wrapping.
bool near(const std::array<uint8_t, 4>& pixel, int r, int g, int b)
{
    return std::abs(pixel[0] - r) <= 2 && std::abs(pixel[1] - g) <= 2 && std::abs(pixel[2] - b) <= 2;
}

class OSGBDrawTest : public rendertest::RendererFixture {};

} // namespace

TEST_F(OSGBDrawTest, ActiveTileShowsItsSharedTextureAndStillAnswersRays)
{
    OSGB::OSGBLoader tile{Platform::TileKey()};
    const std::vector<uint8_t> bytes = texturedTile();
    StdoutCapture quiet;
    ASSERT_TRUE(tile.load(bytes.data(), bytes.size()));
    // Set after load, because load works out translation itself and would replace an earlier
    // value. It precedes activate, whose bounds are checked below to include it.
    tile.translation[2] = 0.5;
    ASSERT_TRUE(tile.activate());
    tile.setState(Resource::Handler::StateActive);
    EXPECT_TRUE(tile.isActive());
    // Activation moves the tile from geometryParts to parts, one for each quad.
    EXPECT_TRUE(tile.geometryParts.empty());
    ASSERT_EQ(2u, tile.parts.size());
    EXPECT_NE(0, tile.parts[0].texture);
    EXPECT_EQ(tile.parts[0].texture, tile.parts[1].texture);
    EXPECT_EQ(Render::kKindMeshPackedTextured, tile.kind);
    EXPECT_DOUBLE_EQ(0.5, tile.boundsMax[2]);

    Render::RenderList list;
    addItem(list, tile);
    drawFrame(list, Compositing::RenderOptions(), kGreen);
    // One sample in each quad, so a quad that is missing or untextured is noticed on its own.
    for (int x : {16, 48}) {
        const auto pixel = pixelAt(x, 32);
        EXPECT_TRUE(near(pixel, 255, 0, 0)) << x << ": " << int(pixel[0]) << "," << int(pixel[1]) << "," << int(pixel[2]);
    }

    // Through the shared edge of the two quads (x = 0), in the translated frame.
    const double origin[3] = {0.0, 0.25, 5.0}, down[3] = {0.0, 0.0, -1.0};
    double hit[3], normal[3];
    // geometryParts is already empty here, so the hit has to come from what the tile keeps while
    // active. The quads lie at z = 0 and the translation lifts them to 0.5.
    ASSERT_TRUE(tile.intersectRay(origin, down, hit, normal));
    EXPECT_DOUBLE_EQ(0.5, hit[2]);

    EXPECT_TRUE(tile.deactivate());
    EXPECT_TRUE(tile.parts.empty());
    // The same ray that hit before must miss once the tile is deactivated.
    EXPECT_FALSE(tile.intersectRay(origin, down, hit, normal));
}

namespace {

class OSGBResourceTest : public rendertest::ResourceFixture {};

} // namespace

TEST_F(OSGBResourceTest, TheResourceManagerActivatesATileAndPassesOverACutOne)
{
    const std::vector<uint8_t> bytes = texturedTile();
    struct Case {
        const char* url;
        std::string file;
        bool drawable;
    };
    // The second file lacks its last three bytes, which is enough to make the load fail and leave
    // the tile without parts.
    const Case cases[] = {
        {"tile.osgb", std::string(bytes.begin(), bytes.end()), true},
        {"cut.osgb", std::string(bytes.begin(), bytes.end() - 3), false},
    };
    for (const Case& c : cases) {
        Foundation::SharedPtr<OSGB::OSGBLoader> tile(new OSGB::OSGBLoader(Platform::TileKey()));
        Resource::QueryOptions query;
        query.url = c.url;
        StdoutCapture quiet;
        // The request has to be outstanding before serve answers it under the same url.
        manager().request(tile, 1, Resource::ResourcePriorityGroup::defaultGroup(), query);
        serve({{c.url, c.file}});
        EXPECT_EQ(c.drawable, tile->isDrawable()) << c.url;
        EXPECT_EQ(c.drawable ? 2u : 0u, tile->parts.size()) << c.url;
        // Each tile is withdrawn from the manager before its pointer goes out of scope and the
        // next case begins.
        manager().cancel(tile);
    }
}
