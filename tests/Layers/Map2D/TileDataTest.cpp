// 2D map tile data on Mesa: decoding into 8-bit (or, when asked, 16-bit) textures and a mask, the mesh of one quad or a
// reprojected grid, drawing, the sine fade, opacity and blend modes, and reloads that keep the
// drawn mesh untouched until the new data is activated.
#include "TileDataFixture.h"
#include "support/StdoutCapture.h"

#include "Animation/AnimationList.h"
#include "Convertion/Projection.h"
#include "Orvex/IProjection.h"
#include "Resource/Job.h"

#include <cmath>
#include <cstdlib>
#include <set>

using map2dtest::TileDataFixture;

namespace {

const std::array<float, 4> kBlack = {0.0f, 0.0f, 0.0f, 1.0f};
const std::array<float, 4> kBlue = {0.0f, 0.0f, 1.0f, 1.0f};

// Compares the three colour channels and ignores alpha. The casts to int make the failure message
// print a number instead of a character.
void expectRgb(const std::array<uint8_t, 4>& pixel, int r, int g, int b, const std::string& where, int tolerance = 8)
{
    EXPECT_LE(std::abs(pixel[0] - r), tolerance) << where << ": red " << int(pixel[0]);
    EXPECT_LE(std::abs(pixel[1] - g), tolerance) << where << ": green " << int(pixel[1]);
    EXPECT_LE(std::abs(pixel[2] - b), tolerance) << where << ": blue " << int(pixel[2]);
}

std::string gradientPng(int size, uint32_t format = 2)
{
    return rendertest::ResourceFixture::gradientPng(size, size, 0, format);
}

// The RGBA gradient with its top right pixel half transparent.
std::string translucentGradientPng(int size)
{
    Foundation::Bitmap bitmap = rendertest::ResourceFixture::gradientBitmap(size, size, 0, 2);
    // Row 0, last column, fourth byte: byte 15 for a size of 4. One pixel below 255 is enough to
    // make the image count as translucent, and this corner is not one of the two that the drawing
    // test samples.
    bitmap.pixels[static_cast<size_t>(size - 1) * 4 + 3] = 128;
    std::vector<uint8_t> png;
    bitmap.encodePNG(png);
    return std::string(png.begin(), png.end());
}

// An engine raw image of one byte per pixel (format 18): 40 * column.
std::string greyGradient(int size)
{
    std::vector<uint8_t> pixels;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            pixels.push_back(static_cast<uint8_t>(40 * x));
    return TileDataFixture::rawImage(18, size, size, pixels);
}

using TileData = TileDataFixture;

// Each case loads one tile at the same URL and checks three things in turn: the texture format
// chosen, the blend mode that follows from the alpha found in the pixels, and the corners of the
// drawn frame, which show a flipped or mirrored image.
TEST_F(TileData, DecodedImagesBecomeTexturesOfTheirChannelsDrawnTheRightWayUp)
{
    struct Case {
        const char* rule;
        std::string bytes;
        bool pack16Bit;
        Render::PixelFormat format;
        bool hasAlpha;
        int topLeftGreen, bottomRightRed; // the gradient's corners on screen
    };
    const Case cases[] = {
        {"RGB PNG to 8-bit RGB", gradientPng(4, 1), false, Render::PixelFormats::RGB8, false, 0, 120},
        {"RGBA PNG with a translucent pixel to 8-bit RGBA", translucentGradientPng(4), false,
         Render::PixelFormats::RGBA8, true, 0, 120},
        // An alpha channel that is 255 throughout carries nothing: the tile is opaque.
        {"opaque RGBA PNG to 8-bit RGB", gradientPng(4, 2), false, Render::PixelFormats::RGB8, false, 0, 120},
        // Grey keeps only the red gradient, expanded into all three channels.
        {"8-bit grey expanded to RGB", greyGradient(4), false, Render::PixelFormats::RGB8, false, 0, 120},
        {"pack-16-bit: RGB PNG to 5-6-5", gradientPng(4, 1), true, Render::PixelFormats::RGB565, false, 0, 120},
        {"pack-16-bit: RGBA PNG with a translucent pixel to 4-4-4-4", translucentGradientPng(4), true,
         Render::PixelFormats::RGBA4444, true, 0, 120},
    };
    for (const Case& c : cases) {
        // Set before the query is made and served, so that the tile is decoded with this case's
        // packing.
        service->pack16Bit = c.pack16Bit;
        Map2D::Map2DTileQuery& tile = query(0, 0, 0);
        serve({{"tile/0/0/0", c.bytes}});
        Map2D::Map2DTileData& data = *tile.tileData;
        ASSERT_EQ(Resource::Handler::StateActive, data.getState()) << c.rule;
        // An assertion rather than an expectation, because the lines below index the first part.
        ASSERT_EQ(1u, data.parts.size());
        EXPECT_EQ(c.format, device().textureFormat(data.parts[0].texture)) << c.rule;
        EXPECT_EQ(c.hasAlpha, data.hasAlpha) << c.rule;
        EXPECT_TRUE(data.isBitmapEmpty()) << "pixels are freed once uploaded";
        EXPECT_EQ(Render::ShaderNames::map2d, data.parts[0].material.shaderName);
        EXPECT_EQ(c.hasAlpha ? BlendModes::Alpha : BlendModes::None, data.blendMode) << c.rule;

        drawTiles({&data}, kBlue);
        // Image row 0 at the top of the screen, column 0 on the left.
        const auto topLeft = pixelAt(3, 60);
        // Rows are counted from the bottom of the window, so y = 3 is near the lower edge. Four
        // texels over 64 pixels give 16 pixels a texel, and a sample 3 pixels in from the edge
        // lies well inside the corner texel.
        const auto bottomRight = pixelAt(60, 3);
        EXPECT_LE(std::abs(topLeft[1] - c.topLeftGreen), 8) << c.rule << ": top left green " << int(topLeft[1]);
        EXPECT_LE(std::abs(topLeft[0]), 8) << c.rule;
        EXPECT_LE(std::abs(bottomRight[0] - c.bottomRightRed), 8) << c.rule << ": bottom right red "
                                                                   << int(bottomRight[0]);
        // Drops this case's tile before the next case asks for the same URL.
        queries.clear();
    }
}

// A smooth gradient (red along x, blue along y, one level a pixel) drawn 1:1 over the window:
// every level comes back at 8 bits a channel, where 5-6-5 would merge eight reds into one.
TEST_F(TileData, ASmoothGradientKeepsEveryLevelOfItsSourceUnlessPackingIsAsked)
{
    // The expected counts below rely on a window 64 pixels wide and on one image pixel falling on
    // one window pixel.
    const int side = kWidth;
    Foundation::Bitmap bitmap;
    bitmap.create(side, side, 1, 0);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            uint8_t* p = bitmap.pixels.data() + (static_cast<size_t>(y) * side + x) * 3;
            // Over 64 pixels red runs from 64 to 127, green from 160 to 191 and blue from 120 to
            // 183, so no channel wraps. Red gives the column and blue the row, which makes all 64
            // x 64 colours different.
            p[0] = static_cast<uint8_t>(64 + x);
            p[1] = static_cast<uint8_t>(160 + (x + y) / 4);
            p[2] = static_cast<uint8_t>(120 + y);
        }
    std::vector<uint8_t> png;
    bitmap.encodePNG(png);
    for (bool pack : {false, true}) {
        service->pack16Bit = pack;
        Map2D::Map2DTileQuery& tile = query(0, 0, 0);
        serve({{"tile/0/0/0", std::string(png.begin(), png.end())}});
        ASSERT_EQ(Resource::Handler::StateActive, tile.tileData->getState());
        drawTiles({tile.tileData.get()}, kBlue);
        const std::vector<uint8_t> frame = readPixels();
        std::set<int> reds, colours;
        int worst = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const uint8_t* got = frame.data() + (static_cast<size_t>(y) * side + x) * 4;
                // Row 0 of the image is the top of the window, the last row read back.
                const uint8_t* want = bitmap.pixels.data() + (static_cast<size_t>(side - 1 - y) * side + x) * 3;
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(got[c] - want[c]));
                reds.insert(got[0]);
                // Packs the three channels into one integer so that the set counts distinct
                // colours.
                colours.insert(got[0] << 16 | got[1] << 8 | got[2]);
            }
        if (!pack) {
            EXPECT_EQ(64u, reds.size()) << "every red level of the source";
            EXPECT_EQ(64u * 64u, colours.size()) << "as many colours as the source";
            EXPECT_LE(worst, 1);
        } else {
            // Reds 64 to 127 cover 64 levels, and 5 bits keep one level in about eight, which
            // gives 8 values. The ninth leaves room for rounding at the ends.
            EXPECT_LE(reds.size(), 9u) << "5 bits of red";
            // The limit is 4096 / 8 = 512 colours. Eight reds by eight blues make 64 pairs, and
            // green follows x + y, so it adds only a few values to each pair.
            EXPECT_LT(colours.size(), 64u * 64u / 8);
        }
        queries.clear();
    }
}

// The two raw images are simply joined in one reply: the tile takes 16 + 16 = 32 bytes, so the
// mask's header starts at byte 32. The tile is opaque red throughout, so any blue in the frame
// comes from the mask.
TEST_F(TileData, AMaskImageAfterTheTileBecomesTheSecondTextureAndCutsTheTile)
{
    // A red tile, then a one-byte mask: left half opaque, right half transparent.
    const std::string bytes =
        rawImage(2, 4, 1, std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}) +
        rawImage(12, 4, 1, {255, 255, 0, 0});
    Map2D::Map2DTileQuery& tile = query(0, 0, 0);
    serve({{"tile/0/0/0", bytes}});
    Map2D::Map2DTileData& data = *tile.tileData;
    ASSERT_EQ(Resource::Handler::StateActive, data.getState());
    EXPECT_NE(0, data.parts[0].texture);
    // Must hold before the next line asks the device for this texture's format.
    ASSERT_NE(0, data.parts[0].secondTexture);
    EXPECT_EQ(Render::PixelFormats::Alpha8, device().textureFormat(data.parts[0].secondTexture));
    drawTiles({&data}, kBlue);
    // Each of the four columns covers 16 pixels and the mask changes at x = 32. The samples at 10
    // and 54 fall in the first and last column, away from the filtered edge.
    expectRgb(pixelAt(10, 32), 255, 0, 0, "under the opaque mask");
    expectRgb(pixelAt(54, 32), 0, 0, 255, "under the clear mask");
}

// The third input is a well-formed raw image of the mask format used above. On its own it gives
// the tile no picture, so it must fail like the two that are not images at all.
TEST_F(TileData, DataWithoutADecodableImageFailsAndIsNeverDisplayable)
{
    for (const std::string& bytes : {std::string("not an image at all, not even close"), std::string("x"),
                                     rawImage(12, 4, 1, {1, 2, 3, 4})}) {
        Map2D::Map2DTileQuery& tile = query(0, 0, 0);
        serve({{"tile/0/0/0", bytes}});
        EXPECT_EQ(Resource::Handler::StateFailed, tile.tileData->getState());
        EXPECT_FALSE(tile.tileData->isDisplayable());
        EXPECT_FALSE(tile.tileData->isDrawable());
        EXPECT_TRUE(tile.tileData->parts.empty());
        queries.clear();
    }
}

// The limit is inclusive and holds for each side on its own: 4096 loads, while 4097 fails as a
// width and as a height. Images one pixel thin reach the limit with about 4 KB of data.
TEST_F(TileData, ImagesWiderOrTallerThanATileMayBeAreRefusedWithAClearError)
{
    const struct {
        int width, height;
        bool loads;
    } cases[] = {{4096, 1, true}, {4097, 1, false}, {1, 4097, false}};
    for (const auto& c : cases) {
        // Created before the query so that a warning printed during the load is caught, and
        // renewed in each pass so that one case's line cannot satisfy the next.
        testsupport::StdoutCapture capture;
        Map2D::Map2DTileQuery& tile = query(0, 0, 0);
        serve({{"tile/0/0/0", rawImage(13, c.width, c.height,
                                       std::vector<uint8_t>(static_cast<size_t>(c.width * c.height), 7))}});
        const std::string line = "(GridalSDK) Warning: Tile tile/0/0/0 refused: its image is " + std::to_string(c.width) +
                                 " x " + std::to_string(c.height) + " pixels, more than 4096 a side.";
        EXPECT_EQ(c.loads ? Resource::Handler::StateActive : Resource::Handler::StateFailed, tile.tileData->getState())
            << c.width << "x" << c.height;
        // Checks both directions: a refused image must print exactly this line, and the accepted
        // one must not.
        EXPECT_EQ(!c.loads, capture.hasLine(line)) << capture.text();
        queries.clear();
    }
}

TEST_F(TileData, HighDynamicRangeImagesUseTheirShaderAndBlendModeSix)
{
    for (uint32_t format : {11u, 19u}) {
        // The byte count must match the format: 2 x 2 pixels take 32 bytes in format 11 and 8
        // bytes in format 19.
        const int bytesPerPixel = format == 11 ? 8 : 2;
        Map2D::Map2DTileQuery& tile = query(0, 0, 0);
        serve({{"tile/0/0/0", rawImage(format, 2, 2, std::vector<uint8_t>(4 * bytesPerPixel, 0x40))}});
        Map2D::Map2DTileData& data = *tile.tileData;
        ASSERT_EQ(Resource::Handler::StateActive, data.getState()) << format;
        const Render::Material& material = data.parts[0].material;
        EXPECT_EQ(Render::ShaderNames::highDynamicRange, material.shaderName) << format;
        EXPECT_EQ(BlendModes::Reserved6, material.blendMode) << format;
        EXPECT_EQ(BlendModes::Reserved6, data.blendMode) << format;
        // Both bits of the mask, 0x1 and 0x8, must be set. Other flags are left out of the
        // comparison.
        EXPECT_EQ(0x9u, material.flags & 0x9u) << "alpha written and taken from the material";
        queries.clear();
    }
}

// A grid is needed only where the tile's projection differs from the target, since straight edges
// in one are then not straight in the other. The coarser level 2 tile gets more cells than the
// level 4 one.
TEST_F(TileData, MeshIsOneQuadOrAReprojectedGridBySourceAndLevel)
{
    Orvex::IProjection* geographic = Convertion::Projection::find("EPSG:4326", 0);
    Orvex::IProjection* mercator = Convertion::Projection::find("EPSG:3857", 0);
    ASSERT_TRUE(geographic && mercator);
    service->projection = geographic;
    // A tile's side halves with each level: 256 / 4 = 64 degrees at level 2 and 256 / 16 = 16 at
    // level 4. This must be set before query, which fills the entry's bounds from the service.
    service->levelZeroSize = 256.0; // tiles in degrees: level 2 spans 64 degrees
    struct Case {
        const char* rule;
        int32_t level;
        Orvex::IProjection* target;
        size_t vertexCount, triangleCount;
    };
    // A grid of n x n vertices has (n - 1) x (n - 1) cells of two triangles: 17 gives 289 vertices
    // and 2 x 256 = 512 triangles, 9 gives 81 and 2 x 64 = 128.
    const Case cases[] = {
        {"level 2 reprojected: 17 x 17", 2, mercator, 289, 512},
        {"level 4 reprojected: 9 x 9", 4, mercator, 81, 128},
        {"same projection: one quad", 2, geographic, 4, 2},
        {"no target projection: one quad", 2, nullptr, 4, 2},
    };
    for (const Case& c : cases) {
        Map2D::Map2DTileQuery& tile = query(0, 0, c.level, 0, c.target);
        serve({{"tile/" + std::to_string(c.level) + "/0/0", gradientPng(4)}});
        Map2D::Map2DTileData& data = *tile.tileData;
        ASSERT_EQ(Resource::Handler::StateActive, data.getState()) << c.rule;
        // A vertex takes five floats, with x at offset 2 and y at offset 3, as the position check
        // below reads them.
        EXPECT_EQ(c.vertexCount * 5, data.vertices.size()) << c.rule;
        EXPECT_EQ(c.triangleCount * 3, data.indices.size()) << c.rule;
        EXPECT_EQ(0u, data.minIndex);
        // The index range runs from 0 to the last vertex, 288 for the finer grid.
        EXPECT_EQ(c.vertexCount - 1, data.maxIndex) << c.rule;
        EXPECT_EQ(static_cast<int32_t>(c.triangleCount * 3), data.parts[0].indexCount);
        queries.clear();
    }

    // Positions are relative to the reprojected corner, which the model matrix carries.
    Map2D::Map2DTileQuery& tile = query(0, 0, 2, 0, mercator);
    serve({{"tile/2/0/0", gradientPng(4)}});
    Map2D::Map2DTileData& data = *tile.tileData;
    // The far corner of tile (0, 0) at level 2, in degrees. transform overwrites it with metres,
    // about 7.1 million by 9.3 million.
    double corner[2] = {64.0, 64.0};
    ASSERT_TRUE(geographic->transform(*mercator, corner, 0, 1));
    // Vertex 288 is the last of the 17 x 17, and elements 12 and 13 of the matrix are its
    // translation. At these sizes a float steps by 0.5 to 1 metre, hence the tolerance of 1.0. The
    // bounds are checked to 1e-6.
    const double lastX = data.vertices[288 * 5 + 2] + data.localMatrix.m[12];
    const double lastY = data.vertices[288 * 5 + 3] + data.localMatrix.m[13];
    EXPECT_NEAR(corner[0], lastX, 1.0);
    EXPECT_NEAR(corner[1], lastY, 1.0);
    EXPECT_EQ(0.0, data.localMatrix.m[12]) << "the tile's min corner (0, 0) stays at the origin";
    EXPECT_NEAR(corner[0], data.boundsMax[0], 1e-6);
    EXPECT_NEAR(corner[1], data.boundsMax[1], 1e-6);
}

// No animation update is run here: with a blending time of 0 the tile must be opaque and ready
// straight after activation, not at the first animation step.
TEST_F(TileData, ZeroBlendingTimeShowsTheTileAtOnceAtItsOpacity)
{
    Map2D::Map2DTileQuery& tile = query(0, 0, 0, 0);
    serve({{"tile/0/0/0", gradientPng(4, 1)}});
    EXPECT_EQ(1.0f, tile.tileData->parts[0].material.colour[3]);
    EXPECT_TRUE(tile.isReady());
    EXPECT_EQ(BlendModes::None, tile.tileData->parts[0].material.blendMode);
}

TEST_F(TileData, FadeInFollowsTheSineOverTheBlendingTime)
{
    Map2D::Map2DTileQuery& tile = query(0, 0, 0, 500);
    serve({{"tile/0/0/0", gradientPng(4, 1)}});
    Map2D::Map2DTileData& data = *tile.tileData;
    // A reference, not a copy, so the checks below see what each animation update writes to the
    // material.
    const Render::Material& material = data.parts[0].material;
    EXPECT_EQ(0.0f, material.colour[3]);
    EXPECT_EQ(BlendModes::Alpha, material.blendMode) << "blended while it fades";
    EXPECT_FALSE(tile.isReady());

    Animation::AnimationList& animations = Animation::AnimationList::instance();
    // The first update sets the start of the fade, so the absolute time does not matter. The next
    // two are 250 and 500 ms after it, half and all of the blending time.
    animations.update(owner, 10000);
    animations.update(owner, 10250);
    // Halfway gives sin(pi / 4), about 0.707, where a linear fade would give 0.5.
    EXPECT_NEAR(std::sin(0.5 * M_PI / 2.0), material.colour[3], 1e-6);
    EXPECT_FALSE(tile.isReady());
    animations.update(owner, 10500);
    EXPECT_TRUE(tile.isReady());
    EXPECT_EQ(1.0f, material.colour[3]);
    EXPECT_EQ(BlendModes::None, material.blendMode) << "opaque once faded in";
}

// The image has no alpha of its own, so the blending comes from the service alone. It must outlast
// the fade, unlike in the test above, where the material goes back to no blending.
TEST_F(TileData, ServiceAlphaBlendsAnOpaqueImageAlsoAfterTheFade)
{
    service->alpha = 0.5f;
    Map2D::Map2DTileQuery& tile = query(0, 0, 0, 500);
    serve({{"tile/0/0/0", rawImage(1, 1, 1, {255, 0, 0})}});
    Map2D::Map2DTileData& data = *tile.tileData;
    EXPECT_EQ(BlendModes::Alpha, data.blendMode);
    // Ends the 500 ms fade at once without any animation update. The tile stops at the service's
    // 0.5, not at 1.
    EXPECT_TRUE(tile.showNow());
    EXPECT_TRUE(tile.isReady());
    EXPECT_EQ(BlendModes::Alpha, data.parts[0].material.blendMode);
    EXPECT_EQ(0.5f, data.parts[0].material.colour[3]);
    drawTiles({&data}, kBlue);
    // Half of 255 is 127.5 for both red and blue, which the default tolerance covers.
    expectRgb(pixelAt(32, 32), 128, 0, 128, "half red over blue");

    // Back to opaque: the tile stays blended.
    data.setAlpha(1.0f);
    // Raising the opacity changes the colour but does not switch the blend mode back.
    EXPECT_EQ(BlendModes::Alpha, data.blendMode);
    EXPECT_EQ(1.0f, data.parts[0].material.colour[3]);
}

// In premultiplied data no colour can exceed its alpha. The texel with red 100 and alpha 200 fits
// the service's flag, while red 100 with alpha 0 does not, so that tile falls back to plain alpha
// blending in spite of the flag.
TEST_F(TileData, PremultipliedImagesFadeTheirWholeColourUnlessAColourExceedsItsAlpha)
{
    service->flags |= Map2D::IMap2DTileService::FlagPremultipliedAlpha;
    service->alpha = 0.5f;
    struct Case {
        const char* rule;
        std::vector<uint8_t> texel;
        bool premultiplied;
        BlendModes::List mode;
    };
    const Case cases[] = {
        {"premultiplied image", {100, 0, 0, 200}, true, BlendModes::Premultiplied},
        {"colour where alpha is 0", {100, 0, 0, 0}, false, BlendModes::Alpha},
    };
    for (const Case& c : cases) {
        Map2D::Map2DTileQuery& tile = query(0, 0, 0, 500);
        serve({{"tile/0/0/0", rawImage(2, 1, 1, c.texel)}});
        Map2D::Map2DTileData& data = *tile.tileData;
        EXPECT_EQ(c.premultiplied, data.premultiplied) << c.rule;
        EXPECT_EQ(c.mode, data.blendMode) << c.rule;
        Animation::AnimationList& animations = Animation::AnimationList::instance();
        animations.update(owner, 20000);
        // 500 ms after the first update the fade is complete, so the colour has reached the
        // service's 0.5.
        animations.update(owner, 20500);
        const float* colour = data.parts[0].material.colour;
        if (c.premultiplied) {
            // Premultiplied colour must be scaled along with its alpha, or the tile would stay too
            // bright as it fades. So all four components carry the 0.5.
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(0.5f, colour[i]) << c.rule << " component " << i;
        } else {
            EXPECT_EQ(1.0f, colour[0]) << c.rule << ": only the alpha fades";
            EXPECT_EQ(0.5f, colour[3]) << c.rule;
        }
        queries.clear();
    }
}

TEST_F(TileData, RetriesFollowTheServiceSetting)
{
    service->retry = 2;
    // Built directly, outside the manager, so that the retry count is changed by these calls
    // alone. A setting of 2 allows two retries after the first load.
    Map2D::Map2DTileData data(nullptr, service.get(), entry(0, 0, 0), 0, false, false, 0.0f);
    Resource::Job job;
    EXPECT_TRUE(data.retryLoad(job));
    EXPECT_TRUE(data.retryLoad(job));
    EXPECT_FALSE(data.retryLoad(job)) << "three loads in all";
}

TEST_F(TileData, AReloadDrawsTheOldMeshUntilTheNewDataIsActivated)
{
    Orvex::IProjection* geographic = Convertion::Projection::find("EPSG:4326", 0);
    Orvex::IProjection* mercator = Convertion::Projection::find("EPSG:3857", 0);
    service->projection = geographic;
    service->levelZeroSize = 256.0;
    // Target and source projection are the same, so the first mesh is a single quad in degrees,
    // easy to tell from the grid that the reload makes.
    Map2D::Map2DTileQuery& tile = query(0, 0, 2, 0, geographic);
    serve({{"tile/2/0/0", gradientPng(4)}});
    Map2D::Map2DTileData* data = tile.tileData.get();
    ASSERT_EQ(Resource::Handler::StateActive, data->getState());
    // Copies, since the reload later replaces the contents of the same data object.
    const std::vector<float> drawn = data->vertices;
    const double drawnMax = data->boundsMax[0];

    // Only the target projection changes, so the same URL is loaded again but must give a
    // different mesh.
    tile.resubmit(owner, mercator, service.get(), entry(0, 0, 2), 0, false, false, 0.0f);
    EXPECT_EQ(data, tile.tileData.get()) << "an active tile keeps its data";
    EXPECT_TRUE(data->reloading);
    EXPECT_TRUE(data->isDisplayable()) << "displayable while queued";
    // Stops between decoding and activation. The new mesh exists by now, and the checks below
    // prove that it is kept apart from the one being drawn.
    decodeOnly({{"tile/2/0/0", gradientPng(4)}});
    EXPECT_TRUE(data->isDisplayable()) << "displayable while decoded";
    EXPECT_EQ(drawn, data->vertices) << "the decode leaves the drawn mesh alone";
    EXPECT_EQ(drawnMax, data->boundsMax[0]);

    activate();
    EXPECT_EQ(Resource::Handler::StateActive, data->getState());
    EXPECT_FALSE(data->reloading);
    EXPECT_EQ(289u * 5, data->vertices.size()) << "the reprojected mesh, published on activation";
    // The edge moves from 64 degrees to about 7.1 million metres, far above 64 x 1000, so a bound
    // still in degrees would fail.
    EXPECT_GT(data->boundsMax[0], drawnMax * 1000.0) << "metres now";
    // The part's index count must change together with the indices, or a draw would cover only
    // part of the new grid.
    EXPECT_EQ(static_cast<int32_t>(data->indices.size()), data->parts[0].indexCount);
}

} // namespace
