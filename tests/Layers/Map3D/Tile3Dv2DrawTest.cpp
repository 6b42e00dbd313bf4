// Version-2 tiles on a real device: drawn through the renderer and read back, loaded and
// activated through the resource manager, and covered by overlays.
#include "Map3D/Tile3Dv2Loader.h"

#include "RendererFixture.h"
#include "ResourceFixture.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Resource/ResourceData.h"
#include "support/StdoutCapture.h"
#include "support/Tile3Dv2Writer.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace testsupport;

namespace {

// Drawn behind the tiles, so a part that blends shows a share of green and an opaque one shows
// none.
const std::array<float, 4> kGreen = {0.0f, 1.0f, 0.0f, 1.0f};

std::vector<uint8_t> redPng()
{
    Foundation::Bitmap bitmap;
    bitmap.create(2, 2, 1, 0);
    // Four texels of three tightly packed bytes: only the first byte of each is set, at offsets 0,
    // 3, 6 and 9, with no padding between rows.
    for (int i = 0; i < 4; ++i)
        bitmap.pixels[size_t(i) * 3] = 255;
    std::vector<uint8_t> out;
    bitmap.encodePNG(out);
    return out;
}

// Two quads in clip space: the left one with an image, the right one with a colour of alpha 0.5.
V2File twoPartFile(float leftTextureMax = 1.0f)
{
    V2File file;
    V2Object object;
    V2Texture image;
    image.type = 1;
    image.image = redPng();
    V2Texture colour;
    // Blue keeps the default of V2Texture. The blended pixel expected below relies on that default
    // being 1.
    colour.colour[0] = 0.0f;
    colour.colour[1] = 0.0f;
    colour.colour[3] = 0.5f;
    object.textures = {image, colour};
    for (int side = 0; side < 2; ++side) {
        V2Block block;
        // Only the left block's range can pass 1; its vertices keep u between 0 and 1 either way.
        block.textureRange[1] = side == 0 ? leftTextureMax : 1.0f;
        for (auto [x, y] : {std::pair<double, double>{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
            V2Vertex v;
            // Side 0 spans x from -1 to 0 and side 1 from 0 to 1, while y runs from -1 to 1, so
            // the quads meet at x = 0 and fill clip space.
            v.x = side - 1 + x;
            v.y = y * 2 - 1;
            v.u = x;
            v.v = y;
            block.vertices.push_back(v);
        }
        // Block and texture share the number of the side. The part may name its block before it is
        // pushed, because the block lands at that same index.
        object.parts.push_back(V2Part{static_cast<uint16_t>(side), static_cast<uint16_t>(side), {0, 1, 2, 0, 2, 3}});
        object.blocks.push_back(block);
    }
    file.objects.push_back(object);
    return file;
}

bool near(const std::array<uint8_t, 4>& pixel, int r, int g, int b)
{
    // Two steps of slack per channel absorb rounding in blending and in 8-bit storage. Alpha is
    // not compared.
    return std::abs(pixel[0] - r) <= 2 && std::abs(pixel[1] - g) <= 2 && std::abs(pixel[2] - b) <= 2;
}

std::string describe(const std::array<uint8_t, 4>& p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

class Tile3Dv2DrawTest : public rendertest::RendererFixture {
protected:
    // Loaded from the writer's bytes and activated as the resource manager does.
    std::unique_ptr<Map3D::Tile3Dv2Loader> activeTile(const V2File& file, bool placeholders)
    {
        Platform::TileKey key;
        // A minimum coverage of 0.0 keeps these clip-space quads from being rejected for covering
        // too little of the tile.
        auto loader = std::make_unique<Map3D::Tile3Dv2Loader>(key, placeholders, false, 0.0, 0);
        Resource::ResourceData stream;
        stream.assign(v2File(file));
        StdoutCapture quiet;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns the loader.
        EXPECT_TRUE(loader->load(stream));
        EXPECT_TRUE(loader->activate());
        loader->setState(Resource::Handler::StateActive);
        return loader;
    }
    void draw(Render::Renderable& tile)
    {
        Render::RenderList list;
        addItem(list, tile);
        drawFrame(list, Compositing::RenderOptions(), kGreen);
    }
};

} // namespace

TEST_F(Tile3Dv2DrawTest, ImagePartIsOpaqueAndAHalfTransparentColourBlendsWithOrWithoutPlaceholders)
{
    // The same colour travels two ways: as a small texture with placeholders, as the material's
    // colour without. Both must give the same pixels.
    for (bool placeholders : {true, false}) {
        std::unique_ptr<Map3D::Tile3Dv2Loader> tile = activeTile(twoPartFile(), placeholders);
        ASSERT_EQ(2u, tile->parts.size());
        const Render::MeshPart& colour = tile->parts[1];
        EXPECT_EQ(BlendModes::Alpha, colour.material.blendMode);
        if (placeholders) {
            ASSERT_NE(0, colour.texture);
            EXPECT_EQ(16, device().textureWidth(colour.texture));
            const auto texel = texturePixel(GL_TEXTURE_2D, device().textureHandle(colour.texture), 5, 5);
            // 0.5 * 255 is 127.5, and the texel holds it cut down to 127.
            EXPECT_EQ(127, texel[3]);
        } else {
            EXPECT_EQ(0, colour.texture);
            EXPECT_FLOAT_EQ(0.5f, colour.material.colour[3]);
        }
        draw(*tile);
        const auto left = pixelAt(16, 32), right = pixelAt(48, 32);
        EXPECT_TRUE(near(left, 255, 0, 0)) << describe(left);
        // Blue at alpha 127/255 over green: blue gives 127 and the green behind keeps 255 - 127 =
        // 128.
        EXPECT_TRUE(near(right, 0, 128, 127)) << placeholders << ": " << describe(right);
        Render::RenderableMesh::releaseParts(*tile, true);
    }
}

TEST_F(Tile3Dv2DrawTest, TexturesRepeatOnlyWhereTextureCoordinatesLeaveTheUnitSquare)
{
    // A range ending exactly at 1 still clamps; 2 is the case that must repeat.
    for (auto [top, wrap] : {std::pair<float, int>{1.0f, GL_CLAMP_TO_EDGE}, {2.0f, GL_REPEAT}}) {
        std::unique_ptr<Map3D::Tile3Dv2Loader> tile = activeTile(twoPartFile(top), true);
        const uint32_t name = device().textureHandle(tile->parts[0].texture);
        EXPECT_EQ(wrap, textureParameter(GL_TEXTURE_2D, name, GL_TEXTURE_WRAP_S)) << top;
        Render::RenderableMesh::releaseParts(*tile, true);
    }
}

TEST_F(Tile3Dv2DrawTest, AnOverlayReplacesThePartsOwnTexturesAndBlends)
{
    std::unique_ptr<Map3D::Tile3Dv2Loader> tile = activeTile(twoPartFile(), true);
    const Render::TextureId overlay = rowTexture({255, 255, 0, 255});
    // Applied as 0, the overlay adds nothing to the mask; applied as 2, it makes the mask 2. Both
    // calls reach every part, hence two layers on part 1.
    tile->applyOverlayTexture(0, overlay, true);
    tile->applyOverlayTexture(2, overlay, true);
    EXPECT_EQ(overlay, tile->parts[1].texture);
    EXPECT_EQ(2, tile->parts[1].layerCount);
    EXPECT_EQ(2u, tile->overlayMask());
    // Part 0's image has no transparency of its own, so blending here has to come from the
    // overlay.
    EXPECT_EQ(BlendModes::Alpha, tile->parts[0].material.blendMode);
    draw(*tile);
    EXPECT_TRUE(near(pixelAt(16, 32), 255, 255, 0)) << describe(pixelAt(16, 32));
    EXPECT_TRUE(near(pixelAt(48, 32), 255, 255, 0)) << describe(pixelAt(48, 32));
    tile->applyOverlayTexture(2, overlay, false);
    EXPECT_EQ(0u, tile->overlayMask());
    // The overlay is not the tile's to free.
    Render::RenderableMesh::releaseParts(*tile, false);
    // A width that can still be read shows the texture outlived the release of the parts.
    EXPECT_EQ(1, device().textureWidth(overlay));
}

namespace {

class Tile3Dv2ResourceTest : public rendertest::ResourceFixture {};

} // namespace

TEST_F(Tile3Dv2ResourceTest, TheResourceManagerLoadsAndActivatesATileAndPassesOverABrokenOne)
{
    const std::vector<uint8_t> bytes = v2File(twoPartFile());
    struct Case {
        const char* url;
        std::string file;
        bool drawable;
    };
    // The strings are built from iterators, so zero bytes in the binary file do not end them
    // early. The broken case keeps just the first 40 bytes.
    const Case cases[] = {
        {"tile.v2", std::string(bytes.begin(), bytes.end()), true},
        {"broken.v2", std::string(bytes.begin(), bytes.begin() + 40), false},
    };
    for (const Case& c : cases) {
        Foundation::SharedPtr<Map3D::Tile3Dv2Loader> tile(
            new Map3D::Tile3Dv2Loader(Platform::TileKey(), false, false, 0.0, 0));
        Resource::QueryOptions query;
        query.url = c.url;
        StdoutCapture quiet;
        // Unlike activeTile(), nothing here calls load() or activate(): the request must come
        // first, then serve() answers it under the same url.
        manager().request(tile, 1, Resource::ResourcePriorityGroup::defaultGroup(), query);
        serve({{c.url, c.file}});
        EXPECT_EQ(c.drawable, tile->isDrawable()) << c.url;
        EXPECT_EQ(c.drawable, tile->isFlagged()) << c.url;
        EXPECT_EQ(c.drawable ? 2u : 0u, tile->parts.size()) << c.url;
        if (c.drawable) {
            EXPECT_NE(0, tile->parts[0].vertexBuffers[0]);
            EXPECT_NE(0, tile->parts[0].indexBuffer);
            // Two triangles of three indices make up the quad.
            EXPECT_EQ(6, tile->parts[0].indexCount);
            EXPECT_EQ(1u, tile->kind);
        }
        // Runs for the broken tile too, so no request is left with the manager when the next case
        // starts.
        manager().cancel(tile);
    }
}
