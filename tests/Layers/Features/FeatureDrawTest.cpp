// Feature fill patterns and style icons drawn through the real OpenGL ES 2.0 renderer and read
// back pixel by pixel (64 x 64 pixels, identity camera: clip space is the window).
#include "Features/FeatureIcon.h"
#include "Features/FillPatterns.h"
#include "RendererFixture.h"

#include "Foundation/Bitmap.h"
#include "Render/BillboardParameters.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/TextureResource.h"
#include "Resource/EngineHooks.h"
#include "Resource/ResourceManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};

bool onEngineThread()
{
    return true;
}

class FeatureDraw : public rendertest::RendererFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RendererFixture::SetUp());
        Resource::EngineHooks::setEngineThreadFunction(&onEngineThread);
        Resource::ResourceManager::create(0, 100);
        Resource::ResourceManager::instance()->start();
    }
    void TearDown() override
    {
        Resource::ResourceManager::instance()->update(-1, true);
        Resource::ResourceManager::instance().reset();
        Resource::EngineHooks::setEngineThreadFunction(nullptr);
        RendererFixture::TearDown();
    }
    static void settle() { Resource::ResourceManager::instance()->update(-1, true); }
    static int red(int x, int y) { return pixelAt(x, y)[0]; }
};

// Each texel of a pattern as drawn: two pixels per texel from the bottom-left corner, white
// blended over black by the pattern's alpha, so the red channel is the alpha.
TEST_F(FeatureDraw, TheSixteenFillPatternsTexelByTexel)
{
    Features::createPatternTextures();
    const Render::TextureId first = Features::patternTexture(0);
    ASSERT_NE(0, first);
    Features::createPatternTextures();
    EXPECT_EQ(first, Features::patternTexture(0)) << "a second layer makes nothing";

    // The written-out images of two patterns, rows from the first uploaded.
    const std::vector<std::string> check = {".#", "#."};
    const std::vector<std::string> circles = {
        "................", "................", "................", ".....:+##+:.....",
        "....o######o....", "...:########:...", "...+########+...", "...##########...",
        "...##########...", "...+########+...", "...:########:...", "....o######o....",
        ".....:+##+:.....", "................", "................", "................"};
    auto alpha = [](char c) { return c == '#' ? 255 : c == '+' ? 191 : c == 'o' ? 127 : c == ':' ? 95 : 0; };

    for (int n = 0; n < Features::kFillPatternCount; ++n) {
        int width = 0, height = 0;
        std::vector<uint8_t> image;
        ASSERT_TRUE(Features::fillPatternImage(n, width, height, image));
        const float side = static_cast<float>(width) * 2.0f / 32.0f;
        Render::RenderableMesh& quad = quadMesh(-1, -1, -1 + side, -1 + side, 0, 1);
        quad.parts[0].texture = Features::patternTexture(n);
        quad.parts[0].material.blendMode = BlendModes::Alpha;
        Render::RenderList list;
        addItem(list, quad);
        drawFrame(list, Compositing::RenderOptions(), kBlack);
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                int expected = image[(static_cast<size_t>(row) * width + column) * 4 + 3];
                if (n == 9)
                    expected = alpha(check[static_cast<size_t>(row)][static_cast<size_t>(column)]);
                if (n == 15)
                    expected = alpha(circles[static_cast<size_t>(row)][static_cast<size_t>(column)]);
                EXPECT_LE(std::abs(red(column * 2, row * 2) - expected), 2)
                    << "pattern " << n << " column " << column << " row " << row;
            }
        }
        EXPECT_EQ(0, red(width * 2 + 1, 1)) << "pattern " << n << " ends at its side";
    }
    int width = 0, height = 0;
    std::vector<uint8_t> none;
    EXPECT_FALSE(Features::fillPatternImage(16, width, height, none));
}

// A 128 x 32 image of four frames: red, green, blue, white.
Foundation::SharedPtr<Render::TextureResource> fourFrames()
{
    static const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    Foundation::Bitmap sheet;
    sheet.create(128, 32, 2, 0);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 128; ++x) {
            uint8_t* p = sheet.pixels.data() + (static_cast<size_t>(y) * 128 + x) * 4;
            for (int c = 0; c < 3; ++c)
                p[c] = colours[x / 32][c];
            p[3] = 255;
        }
    }
    return Foundation::SharedPtr<Render::TextureResource>(new Render::TextureResource(1, sheet, 128, 32, 0));
}

TEST_F(FeatureDraw, AFourStateIconDrawsOneFrameOfItsImage)
{
    Render::BillboardParameters settings;
    settings.billboard = 0;
    // One quad unit is one 32nd of the window's half: 32 units are 32 pixels.
    settings.minScale = settings.maxScale = 1.0f / 32.0f;
    const double noOffset[2] = {0.0, 0.0};

    struct Case {
        int32_t anchor;
        int x0, x1, y0, y1; // the drawn pixels around the point at the window's centre
    };
    const Case cases[] = {
        {2 | 32, 32, 64, 32, 64}, // left + bottom
        {1 | 16, 16, 48, 0, 32},  // hcenter + top
        {4 | 8, 0, 32, 16, 48},   // right + vcenter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchor);
        Features::FeatureIcon icon("sheet", c.anchor, noOffset, 4, fourFrames());
        icon.drawSettings = settings;
        icon.buildMesh(1);
        EXPECT_FALSE(icon.mesh) << "the texture is not on the device yet";
        settle();
        icon.buildMesh(1);
        ASSERT_TRUE(icon.mesh);
        settle();
        ASSERT_TRUE(icon.mesh->isReady());
        EXPECT_EQ(32.0, icon.mesh->boundsMax[0] - icon.mesh->boundsMin[0]) << "one frame wide";
        ASSERT_EQ(4u, icon.frameMatrices.size());
        EXPECT_EQ(0.5f, icon.frameMatrix(2)[12]);
        EXPECT_EQ(0.25f, icon.frameMatrix(2)[0]);
        EXPECT_EQ(0.0f, icon.frameMatrix(9)[12]) << "a state outside the frames shows frame 0";

        Features::FeatureIconGroup group;
        EXPECT_EQ(nullptr, group.groupMesh(0));
        group.icon = &icon;
        Render::RenderInstance instance;
        instance.id = 5;
        const Features::FeatureIcon::FrameMatrix frame = icon.frameMatrix(2);
        std::copy(frame.begin(), frame.end(), instance.textureMatrix);
        group.instances[0].push_back(instance);
        Render::RenderList list;
        addItem(list, group, 0, 0, Render::kKindRenderGroup);
        drawFrame(list, Compositing::RenderOptions(), kBlack);

        const auto inside = pixelAt((c.x0 + c.x1) / 2, (c.y0 + c.y1) / 2);
        EXPECT_LE(inside[0], 2);
        EXPECT_LE(inside[1], 2);
        EXPECT_GE(inside[2], 253) << "frame 2 is the blue one";
        EXPECT_GE(pixelAt(c.x0 + 1, c.y0 + 1)[2], 253);
        EXPECT_GE(pixelAt(c.x1 - 2, c.y1 - 2)[2], 253);
        if (c.x0 > 0) {
            EXPECT_EQ(0, pixelAt(c.x0 - 2, (c.y0 + c.y1) / 2)[2]) << "nothing left of the quad";
        }
        if (c.y1 < 64) {
            EXPECT_EQ(0, pixelAt((c.x0 + c.x1) / 2, c.y1 + 1)[2]) << "nothing above the quad";
        }
    }
}

TEST_F(FeatureDraw, IconMeshesNeedAnImageAndAFrameCountThatFitsIt)
{
    const double noOffset[2] = {0.0, 0.0};
    const struct {
        int32_t states;
        int32_t frames;
    } counts[] = {{0, 1}, {-5, 1}, {1, 1}, {1000000, 128}};
    for (const auto& c : counts) {
        Features::FeatureIcon icon("sheet", 17, noOffset, c.states, fourFrames());
        settle();
        EXPECT_EQ(c.frames, icon.frameCount()) << c.states;
        icon.buildMesh(1);
        settle();
        ASSERT_TRUE(icon.mesh);
        EXPECT_TRUE(icon.mesh->isReady());
        EXPECT_EQ(c.frames == 1 ? 0u : static_cast<size_t>(c.frames), icon.frameMatrices.size());
        EXPECT_DOUBLE_EQ(128.0 / c.frames, icon.mesh->boundsMax[0] - icon.mesh->boundsMin[0]);
    }

    Features::FeatureIcon unnamed("", 17, noOffset, 1, fourFrames());
    settle();
    unnamed.buildMesh(1);
    EXPECT_FALSE(unnamed.mesh) << "no URL, no mesh";
}

} // namespace
