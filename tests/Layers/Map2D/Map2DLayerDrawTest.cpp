// The 2D map layer's drawing on Mesa: the repeating background square under the view and the
// upload of a service's colour table, read back as pixels.
#include "RendererFixture.h"

#include "Compositing/FrameDamage.h"
#include "Compositing/LayerFrameContext.h"
#include "Map2D/Map2DLayer.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "support/GridTileService.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

class Map2DLayerDrawTest : public rendertest::RendererFixture {
protected:
    // Renders the layer into a list for the camera, as the composite's frame does.
    Render::RenderList renderLayer(Map2D::Map2DLayer& layer, Platform::Camera& cam)
    {
        Render::RenderList list;
        Compositing::LayerFrameContext context;
        context.camera = &cam;
        context.renderList = &list;
        layer.render(context);
        return list;
    }
    // Looking straight down at (tx, ty), 192 units across the 64-pixel view.
    static Platform::Camera cameraAt(double tx, double ty)
    {
        Platform::Camera cam = camera();
        cam.flags |= Platform::Camera::orthographic;
        cam.orthoSize[0] = 192.0;
        cam.orthoSize[1] = 192.0;
        cam.target = Platform::Vector3{tx, ty, 0.0};
        cam.eye = Platform::Vector3{tx, ty, 100.0};
        cam.projectionMatrix.m[0] = 2.0 / 192.0;
        cam.projectionMatrix.m[5] = 2.0 / 192.0;
        cam.projectionMatrix.m[10] = 0.5;
        cam.projectionMatrix.m[12] = -tx * 2.0 / 192.0;
        cam.projectionMatrix.m[13] = -ty * 2.0 / 192.0;
        return cam;
    }
};

TEST_F(Map2DLayerDrawTest, BackgroundSquareRepeatsOnAGridUnderTheCameraTarget)
{
    // An 8 x 8 gradient: red = 30 x column, green = 30 x row.
    std::vector<uint8_t> texels;
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            texels.insert(texels.end(), {static_cast<uint8_t>(30 * column), static_cast<uint8_t>(30 * row), 77, 255});
        }
    }
    const Render::TextureId texture = device().createTexture(Render::kTexture2D, 8, 8, Render::PixelFormats::RGBA8, 0);
    device().uploadTexture(texture, 0, texels.data(), 1);

    Map2D::Map2DLayer layer(4);
    Compositing::LayerFrameContext update;
    layer.update(update);
    ASSERT_TRUE(layer.backgroundMesh());
    Render::MeshResourceData& mesh = *layer.backgroundMesh()->data();
    // Made drawable the way the resource system activates it.
    mesh.activate();
    layer.setDefaultTexture(Foundation::SharedPtr<Render::TextureResource>(new Render::TextureResource(0, texture)));

    struct Case {
        double tx, ty;
        double x0, y0;
        int column, row;
    };
    // A pixel is 3 units (192 units over 64 pixels): the square is 40000 wide on a grid of 10000.
    const Case cases[] = {
        {12345.0, 6789.0, -10000.0, -20000.0, 4, 5},
        {17500.0, -2500.0, -10000.0, -20000.0, 5, 3},
    };
    for (const Case& c : cases) {
        Platform::Camera cam = cameraAt(c.tx, c.ty);
        Render::RenderList list = renderLayer(layer, cam);
        ASSERT_EQ(1u, list.items.size());
        EXPECT_EQ(&mesh, list.items[0].renderable);
        EXPECT_EQ(0u, list.items[0].flags);
        EXPECT_EQ(40000.0, mesh.localMatrix.m[0]);
        EXPECT_EQ(40000.0, mesh.localMatrix.m[5]);
        EXPECT_EQ(c.x0, mesh.localMatrix.m[12]);
        EXPECT_EQ(c.y0, mesh.localMatrix.m[13]);

        drawFrame(list, Compositing::RenderOptions(), {0.0f, 0.0f, 0.0f, 1.0f}, cam);
        const std::array<uint8_t, 4> pixel = pixelAt(32, 32);
        EXPECT_EQ(30 * c.column, pixel[0]) << c.tx;
        EXPECT_EQ(30 * c.row, pixel[1]) << c.ty;
        EXPECT_EQ(77, pixel[2]);
        // First in the frame, the square tests no depth: a frame of it needs no depth clear.
        EXPECT_FALSE(renderer().drawsWithDepthOrStencil(list)) << c.tx;
    }

    {
        // After an item that wrote a nearer depth over the left half, the square keeps its depth
        // test and stays hidden there.
        const float x = static_cast<float>(cases[0].tx);
        const float y = static_cast<float>(cases[0].ty);
        const float z = -1.9f;
        Render::RenderableMesh& nearer = triangleMesh(
            {x - 96, y - 96, z, x, y - 96, z, x - 96, y + 96, z, x, y - 96, z, x, y + 96, z, x - 96, y + 96, z}, 1);
        const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        std::copy(blue, blue + 4, nearer.parts[0].material.colour);
        Platform::Camera cam = cameraAt(cases[0].tx, cases[0].ty);
        Render::RenderList list;
        addItem(list, nearer);
        Compositing::LayerFrameContext context;
        context.camera = &cam;
        context.renderList = &list;
        layer.render(context);
        ASSERT_EQ(2u, list.items.size());
        drawFrame(list, Compositing::RenderOptions(), {0.0f, 0.0f, 0.0f, 1.0f}, cam);
        const std::array<uint8_t, 4> left = pixelAt(16, 32);
        EXPECT_EQ(0, left[0]);
        EXPECT_EQ(0, left[1]);
        EXPECT_EQ(255, left[2]);
        EXPECT_EQ(77, pixelAt(48, 32)[2]) << "the square beside it";
    }

    // Without a device texture there is no background.
    layer.setDefaultTexture(Foundation::SharedPtr<Render::TextureResource>(new Render::TextureResource()));
    Platform::Camera cam = camera();
    EXPECT_TRUE(renderLayer(layer, cam).items.empty());
}

TEST_F(Map2DLayerDrawTest, ColourTableIsUploadedAsARowOfTexelsOnce)
{
    Map2D::Map2DLayer layer(4);
    testsupport::GridTileService service(9);
    layer.onLayerAdded(&service);
    // Packed RGBA words, red in the lowest byte.
    service.colorTable = {0xFF0000FFu, 0xFF00FF00u, 0x80FF0000u};
    service.colorTableChanged = true;
    Platform::Camera cam = camera();
    renderLayer(layer, cam);

    EXPECT_FALSE(service.colorTableChanged);
    ASSERT_NE(0u, service.colorTableTexture);
    const Render::TextureId texture = static_cast<Render::TextureId>(service.colorTableTexture);
    EXPECT_EQ(3, device().textureWidth(texture));
    EXPECT_EQ(1, device().textureHeight(texture));
    const uint32_t name = device().textureHandle(texture);
    const std::array<std::array<uint8_t, 4>, 3> expected = {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 128}}};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(expected[static_cast<size_t>(i)], texturePixel(GL_TEXTURE_2D, name, i, 0)) << i;

    // A changed table reuses the texture of the service id.
    service.colorTable = {0xFF102030u};
    service.colorTableChanged = true;
    renderLayer(layer, cam);
    EXPECT_EQ(texture, static_cast<Render::TextureId>(service.colorTableTexture));
    EXPECT_EQ(1, device().textureWidth(texture));
    EXPECT_EQ((std::array<uint8_t, 4>{0x30, 0x20, 0x10, 0xFF}), texturePixel(GL_TEXTURE_2D, name, 0, 0));

    // An empty table: no texture handle, and no texture is made for it.
    testsupport::GridTileService other(10);
    layer.onLayerAdded(&other);
    other.colorTableTexture = 99;
    other.colorTableChanged = true;
    renderLayer(layer, cam);
    EXPECT_EQ(0u, other.colorTableTexture);
    EXPECT_FALSE(other.colorTableChanged);
    EXPECT_EQ(0u, layer.serviceStates().count(static_cast<uint32_t>(other.getServiceId())));
    layer.onLayerRemoved(&other);
    layer.onLayerRemoved(&service);
}

} // namespace

namespace {

// For partial frames the map reports a change of its own drawing only: whatever changes its
// tiles, background or services' settings counts as the whole view; a frame like the last, none.
TEST_F(Map2DLayerDrawTest, TheMapReportsAChangeOnlyWhenItsDrawingChanged)
{
    const Render::TextureId texture = device().createTexture(Render::kTexture2D, 1, 1, Render::PixelFormats::RGBA8, 0);
    const uint8_t texel[4] = {10, 20, 30, 255};
    device().uploadTexture(texture, 0, texel, 1);
    Map2D::Map2DLayer layer(4);
    Compositing::LayerFrameContext update;
    layer.update(update);
    ASSERT_TRUE(layer.backgroundMesh());
    layer.backgroundMesh()->data()->activate();
    layer.setDefaultTexture(Foundation::SharedPtr<Render::TextureResource>(new Render::TextureResource(0, texture)));
    testsupport::GridTileService service(9);
    layer.onLayerAdded(&service);

    Platform::Camera cam = cameraAt(100.0, 200.0);
    const auto damageOfFrame = [&] {
        Render::RenderList list;
        Compositing::FrameDamage damage;
        Compositing::LayerFrameContext context;
        context.camera = &cam;
        context.renderList = &list;
        context.damage = &damage;
        layer.render(context);
        layer.reportDamage(context);
        return damage.isAll() ? "all" : damage.isEmpty() ? "none" : "part";
    };
    damageOfFrame();
    EXPECT_STREQ("none", damageOfFrame()) << "the same frame again";
    service.colorMatrix[0] = 0.5f;
    EXPECT_STREQ("all", damageOfFrame()) << "a service's colour matrix";
    EXPECT_STREQ("none", damageOfFrame());
    service.setVisible(false);
    EXPECT_STREQ("all", damageOfFrame()) << "a service hidden";
    cam = cameraAt(30000.0, 200.0);
    EXPECT_STREQ("all", damageOfFrame()) << "the background moved on under another camera";
    EXPECT_STREQ("none", damageOfFrame());
    layer.onLayerRemoved(&service);
}

} // namespace
