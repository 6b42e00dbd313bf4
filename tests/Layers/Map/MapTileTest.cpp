// Map layer tiles on Mesa: the kinds the factory makes, decoding tile blobs (mask, float images,
// power-of-two sides), the sine fade and display state, reloads, following the service, the map
// geometry's meshes and retries, drawing through the map shader and ray hits.
#include "MapTileFixture.h"

#include "Animation/AnimationList.h"
#include "Foundation/ImageFixtures.h"
#include "Map3D/Tile3Dv2Loader.h"
#include "Render/Map2DParameters.h"

#include <cmath>
#include <cstring>

using maptiletest::MapTileFixture;

namespace {

// The clear colour behind drawn tiles. Pixels that a tile leaves uncovered or shows translucently
// keep some of this blue, which the opacity and mask checks below count on.
const std::array<float, 4> kBlue = {0.0f, 0.0f, 1.0f, 1.0f};

// Compares red, green and blue only; the pixel's alpha is not looked at. The bytes promote to int
// before the subtraction, so a difference may be negative without wrapping, and the int() casts
// print a number where a uint8_t would print a character.
void expectRgb(const std::array<uint8_t, 4>& pixel, int r, int g, int b, const std::string& where, int tolerance = 8)
{
    EXPECT_LE(std::abs(pixel[0] - r), tolerance) << where << ": red " << int(pixel[0]);
    EXPECT_LE(std::abs(pixel[1] - g), tolerance) << where << ": green " << int(pixel[1]);
    EXPECT_LE(std::abs(pixel[2] - b), tolerance) << where << ": blue " << int(pixel[2]);
}

// Built from the iterator range, not from a C string, so zero bytes inside the JPEG do not cut the
// blob short.
std::string jpeg(int size)
{
    const imagefixtures::Bytes bytes = imagefixtures::rgbJpeg(size, size);
    return std::string(bytes.begin(), bytes.end());
}

// Packs the values as one row, one pixel per value. The floats are copied bit for bit, four bytes
// each, so the decoder sees exactly the numbers listed in the test.
std::string floatImage(const std::vector<float>& values)
{
    std::vector<uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return MapTileFixture::rawImage(15, static_cast<int>(values.size()), 1, bytes);
}

// A single pixel makes the whole tile one colour, so a drawn sample does not depend on where in
// the tile it is read.
std::string solid(uint8_t r, uint8_t g, uint8_t b)
{
    return MapTileFixture::rawImage(1, 1, 1, {r, g, b});
}

using MapTiles = MapTileFixture;

// Runs MapTile::create for each case with the same owner and key and tells the kinds apart by
// dynamic_cast, so a subclass of the expected kind would pass too.
TEST_F(MapTiles, TheFactoryMakesTheKindTheServiceAsksForAtTheKeysPriority)
{
    struct Case {
        const char* rule;
        uint32_t flags;
        const char* typeName;
        bool raster, threeD;
    };
    // The second and third cases carry the same flag and differ in the type name alone. The third
    // therefore shows that a registered factory wins over the 3D kind the flag would give.
    const Case cases[] = {
        {"plain service: raster", 0, "grid", true, false},
        {"have-geometry: 3D", Map2D::IMap2DTileService::FlagHaveGeometry, "grid", false, true},
        {"registered kind: its factory's", Map2D::IMap2DTileService::FlagHaveGeometry, "registered-kind", false,
         false},
    };
    // Kinds of services above the map family come from the factory registered for their type.
    Map::MapTile::registerKind("registered-kind", [](int32_t ownerId, Map2D::IMap2DTileService*,
                                                     const Map2D::TileEntry& key, const std::string& name) {
        // Returns a plain MapTile without data. The name is built from the argument, so "n by its
        // factory" later proves both that this function ran and that create passed the name on.
        Foundation::SharedPtr<Map::MapTile> made(new Map::MapTile(ownerId, key));
        made->name = name + " by its factory";
        return made;
    });
    for (const Case& c : cases) {
        service->flags = c.flags;
        service->setTypeName(c.typeName);
        Map2D::TileEntry key = entry(0, 0, 0);
        key.priority = 0.25f;
        Foundation::SharedPtr<Map::MapTile> made = Map::MapTile::create(owner, service.get(), key, 0, false, "n");
        EXPECT_EQ(c.raster, dynamic_cast<Map::MapTileRaster*>(made.get()) != nullptr) << c.rule;
        EXPECT_EQ(c.threeD, dynamic_cast<Map::MapTile3D*>(made.get()) != nullptr) << c.rule;
        if (c.raster || c.threeD) {
            ASSERT_TRUE(made->data) << c.rule;
            EXPECT_EQ(0.25f, made->data->priority.load()) << c.rule;
            // Both sides are brought to Render::Renderable before the comparison. It thus checks
            // that the tile draws its own data object, whatever base the two pointers were
            // declared with.
            EXPECT_EQ(static_cast<Render::Renderable*>(made->renderable),
                      dynamic_cast<Render::Renderable*>(made->data.get())) << c.rule;
        } else {
            EXPECT_FALSE(made->data) << c.rule;
            EXPECT_EQ("n by its factory", made->name) << c.rule;
        }
        // The registered kind is a plain MapTile and so reports 512 like the 3D tile. A raster
        // tile takes its size from its image and has 0 until one is decoded.
        EXPECT_EQ(c.raster ? 0 : 512, made->width()) << c.rule << ": before any image";
    }
}

// Creates one raster and one 3D tile while the service has no URL templates, then checks that
// neither gets data, a renderable, bounds or a load.
TEST_F(MapTiles, WithoutAUrlATileHasNothingToShow)
{
    service->urlTemplates.clear();
    for (uint32_t flags : {0u, static_cast<uint32_t>(Map2D::IMap2DTileService::FlagHaveGeometry)}) {
        service->flags = flags;
        // The tiles are not cleared between the rounds, so after the loop tiles[0] is the raster
        // tile and tiles[1] the 3D one.
        Map::MapTile& empty = tile(0, 0, 0);
        serve({});
        EXPECT_FALSE(empty.data);
        EXPECT_EQ(nullptr, empty.renderable);
        EXPECT_FALSE(empty.isLoaded());
        double box[6];
        EXPECT_FALSE(empty.getBounds(box));
        // The templates are still empty here, so the reload has nothing to request and must not
        // leave the tile waiting for a load that never ends.
        empty.reload(owner, service.get(), entry(0, 0, 0));
        EXPECT_FALSE(empty.isLoading());
    }
    EXPECT_EQ(0, tiles[0]->width()) << "a raster tile without an image";
    EXPECT_EQ(512, tiles[1]->width()) << "a 3D tile";
    EXPECT_EQ(512, tiles[1]->height());
}

// First checks size, texture format and mask of each kind of blob after activation, then draws the
// float image to read its grey values back.
TEST_F(MapTiles, BlobsGiveTheImageItsMaskAndFloatsAsLogarithmicGrey)
{
    struct Case {
        const char* rule;
        std::string bytes;
        bool nonPowerOfTwo;
        int width;
        bool mask;
    };
    // A mask is a second image appended straight after the first in the same blob. Here it has 4 x
    // 4 = 16 bytes, one per pixel. The last two cases share their bytes and differ in the device
    // setting alone: 3 stays 3, or falls to the power of two below it, 2.
    const Case cases[] = {
        {"JPEG then a one-byte mask", jpeg(4) + rawImage(12, 4, 4, std::vector<uint8_t>(16, 255)), true, 4, true},
        {"PNG alone", rendertest::ResourceFixture::gradientPng(4, 4, 0, 1), true, 4, false},
        {"float samples", floatImage({9000.0f, 1.0f, 0.5f, 90.0f}), true, 4, false},
        {"a 3-pixel side kept where the device takes it", jpeg(3), true, 3, false},
        {"a 3-pixel side brought down where the device needs powers of two", jpeg(3), false, 2, false},
    };
    for (const Case& c : cases) {
        // A static setting shared by all devices, so each case sets it. The last case leaves it
        // false for the float image below, whose sides of 4 and 1 are powers of two and keep their
        // size.
        Render::IDevice::supportsNonPowerOfTwo = c.nonPowerOfTwo;
        Map::MapTile& made = tile(0, 0, 0);
        serve({{"tile/0/0/0", c.bytes}});
        ASSERT_EQ(Resource::Handler::StateActive, made.dataState()) << c.rule;
        Map::RasterTileData& data = raster(made);
        ASSERT_EQ(1u, data.parts.size()) << c.rule;
        EXPECT_EQ(c.width, made.width()) << c.rule;
        // The format holds for every case: float samples are turned into 8-bit grey during
        // decoding and do not reach the device as floats.
        EXPECT_EQ(Render::PixelFormats::RGB8, device().textureFormat(data.parts[0].texture)) << c.rule;
        EXPECT_EQ(c.mask, data.parts[0].secondTexture != 0) << c.rule;
        EXPECT_TRUE(data.image.pixels.empty()) << c.rule << ": pixels freed once uploaded";
        // Ends the references made and data, which point into the tile, and lets the next round
        // build the same key afresh.
        tiles.clear();
    }

    // ln(max(v, 1)) / ln(9000) x 255, column by column.
    Map::MapTile& grey = tile(0, 0, 0);
    serve({{"tile/0/0/0", floatImage({9000.0f, 1.0f, 0.5f, 90.0f})}});
    drawTiles({grey.renderable}, kBlue);
    // The samples lie 16 pixels apart, one in each of the image's four columns.
    expectRgb(pixelAt(4, 32), 255, 255, 255, "9000");
    expectRgb(pixelAt(20, 32), 0, 0, 0, "1");
    // Values below 1 are raised to 1 first, so 0.5 gives ln 1 = 0 and not a negative grey.
    expectRgb(pixelAt(36, 32), 0, 0, 0, "0.5");
    // ln 90 = 4.4998, divided by ln 9000 = 9.1050, is 0.4942; times 255 and cut to an integer
    // gives 126.
    const int ninety = static_cast<int>(std::log(90.0) / 9.104979856318357 * 255.0);
    expectRgb(pixelAt(52, 32), ninety, ninety, ninety, "90");
}

// Each case loads one tile and moves the animation clock by hand to the start, the middle and the
// end of a 500 ms fade. Cases that do not fade must already show their final state at the first
// stop.
TEST_F(MapTiles, TilesFadeInAlongTheSineToTheirOpacityAndEndInTheirFinalState)
{
    struct Case {
        const char* rule;
        float opacity;
        int64_t blending;
        std::string bytes;
        bool replacing;
        float alphaAtHalf;
        BlendModes::List finalBlend;
    };
    // Halfway through the fade the sine has gone half of its quarter turn: sin(0.5 x 90 degrees) =
    // 0.7071. With an opacity of 0.5 the alpha there is 0.3536.
    const float halfSine = static_cast<float>(std::sin(M_PI / 4.0));
    // Blending ends as None only at full opacity with an image that has no mask; a tile at 0.5 has
    // to stay on Alpha after its fade.
    const Case cases[] = {
        {"half opacity", 0.5f, 500, jpeg(4), false, 0.5f * halfSine, BlendModes::Alpha},
        {"opaque JPEG", 1.0f, 500, jpeg(4), false, halfSine, BlendModes::None},
        {"no blending time", 0.5f, 0, jpeg(4), false, 0.5f, BlendModes::Alpha},
        {"replacing shown data", 1.0f, 500, jpeg(4), true, 1.0f, BlendModes::None},
    };
    Animation::AnimationList& animations = Animation::AnimationList::instance();
    for (const Case& c : cases) {
        // Set before the tile is created and served, so the opacity is in place when the fade
        // starts.
        service->alpha = c.opacity;
        Map::MapTile& made = tile(0, 0, 0, c.blending);
        Map::RasterTileData& data = raster(made);
        // Has to be stored before serve, because activation decides there whether to fade. Data
        // that takes the place of a shown image appears at full opacity at once, so the map does
        // not blink.
        data.replacing.store(c.replacing);
        // Earlier cases have already added fades to this shared status, so only the difference
        // across the load counts.
        const int fadesBefore = Animation::AnimationList::tileFadeStatus()->addedCount;
        serve({{"tile/0/0/0", c.bytes}});
        ASSERT_EQ(1u, data.parts.size()) << c.rule;
        const Render::Material& material = data.parts[0].material;
        const bool fades = c.blending > 0 && !c.replacing;
        EXPECT_EQ(fades ? 1 : 0, Animation::AnimationList::tileFadeStatus()->addedCount - fadesBefore) << c.rule;
        if (fades) {
            EXPECT_EQ(0.0f, material.colour[3]) << c.rule;
            EXPECT_EQ(BlendModes::Alpha, material.blendMode) << c.rule << ": blended while it fades";
        }
        // The first update fixes the start of the fade at 10000. The next, at 10250, is 250 of 500
        // ms in, and the one at 10500 is the end.
        animations.update(owner, 10000);
        animations.update(owner, 10250);
        EXPECT_NEAR(c.alphaAtHalf, material.colour[3], 1e-6) << c.rule;
        // A tile counts as loaded only when its fade is over, not when its data becomes active.
        EXPECT_EQ(!fades, made.isLoaded()) << c.rule;
        animations.update(owner, 10500);
        EXPECT_TRUE(made.isLoaded()) << c.rule;
        EXPECT_FLOAT_EQ(c.opacity, material.colour[3]) << c.rule;
        EXPECT_EQ(c.finalBlend, material.blendMode) << c.rule;
        // The mark holds for one activation. If it stayed set, a later load would skip its fade as
        // well.
        EXPECT_FALSE(data.replacing.load()) << c.rule;
        tiles.clear();
    }
}

// Does not advance the animation list at all: the tile leaves its fade through applyDisplayState
// alone, which writes the final alpha and blend mode to the parts.
TEST_F(MapTiles, DisplayStateAndColourSettleEveryPart)
{
    Map::MapTile& made = tile(0, 0, 0, 500);
    serve({{"tile/0/0/0", jpeg(4)}});
    Map::RasterTileData& data = raster(made);
    EXPECT_FALSE(made.isLoaded()) << "fading";
    // Made translucent while opaque: it blends from now on.
    data.setColour(0.5f);
    EXPECT_TRUE(made.applyDisplayState());
    EXPECT_EQ(0.5f, data.parts[0].material.colour[3]);
    EXPECT_EQ(BlendModes::Alpha, data.parts[0].material.blendMode);
    EXPECT_TRUE(made.isLoaded());
    // The display state was applied: a new fade shows the final values at once.
    made.startFade();
    EXPECT_EQ(0.5f, data.parts[0].material.colour[3]);
}

// Splits the load into decoding and activation, so the tile can be drawn in the gap between them,
// where the old parts must still be the ones on screen.
TEST_F(MapTiles, AReloadKeepsTheShownTileUntilTheNewDataIsActive)
{
    Map::MapTile& made = tile(0, 0, 0, 500);
    serve({{"tile/0/0/0", solid(255, 0, 0)}});
    Map::RasterTileData& data = raster(made);
    // Runs the 500 ms fade to its end, so the reload starts from a fully shown tile.
    Animation::AnimationList::instance().update(owner, 10000);
    Animation::AnimationList::instance().update(owner, 10500);
    ASSERT_TRUE(made.isLoaded());
    // The handles are kept by value. If decoding replaced the buffer or the texture early, the
    // comparisons below would see a different id.
    const Render::BufferId drawnBuffer = data.parts[0].vertexBuffers[0];
    const Render::TextureId drawnTexture = data.parts[0].texture;

    made.reload(owner, service.get(), entry(0, 0, 0));
    EXPECT_TRUE(made.isLoading());
    EXPECT_EQ(&data, made.data.get()) << "the same data loads again";
    // Stops before activation: the green image is decoded but not yet uploaded.
    decodeOnly({{"tile/0/0/0", solid(0, 255, 0)}});
    EXPECT_TRUE(data.isDrawable()) << "shown while the new image waits";
    EXPECT_EQ(drawnTexture, data.parts[0].texture) << "the decode leaves the drawn parts alone";
    EXPECT_EQ(drawnBuffer, data.parts[0].vertexBuffers[0]);
    double box[6];
    EXPECT_TRUE(made.getBounds(box));
    drawTiles({made.renderable}, kBlue);
    expectRgb(pixelAt(32, 32), 255, 0, 0, "the old image");

    // Activation exchanges the parts. No animation update follows, so an alpha of 1 right
    // afterwards shows that no new fade was started.
    activate();
    EXPECT_FALSE(made.isLoading());
    EXPECT_EQ(1.0f, data.parts[0].material.colour[3]) << "shown again without a fade";
    drawTiles({made.renderable}, kBlue);
    expectRgb(pixelAt(32, 32), 0, 255, 0, "the new image");

    // A second reload while the first loads drops the load and keeps the data.
    made.reload(owner, service.get(), entry(0, 0, 0));
    made.reload(owner, service.get(), entry(0, 0, 0));
    EXPECT_EQ(&data, made.data.get());
    activate();
    // No job is left in the manager: the second call cancelled the first one's load and queued
    // none of its own.
    EXPECT_EQ(0, manager().jobCount(-1)) << "the load was cancelled";
    made.reload(owner, service.get(), entry(0, 0, 0));
    EXPECT_EQ(1, manager().jobCount(-1)) << "the next reload starts clean";
}

// Changes the service after the tile is active and calls update by hand, since the tile picks up
// new bounds and render settings only there.
TEST_F(MapTiles, UpdatesFollowTheServicesBoundsAndRenderSettings)
{
    Map::MapTile& made = tile(1, 1, 1);
    serve({{"tile/1/1/1", jpeg(4)}});
    Map::RasterTileData& data = raster(made);

    // Doubles the map's extent. At level 1 a side becomes 4 / 2 = 2, so the tile at column 1 would
    // run from 2 to 4 where it ran from 1 to 2.
    service->levelZeroSize = 4.0;
    made.update(service.get());
    EXPECT_EQ(1.0, data.tileKey().bounds[0]) << "bounds stay without kind flag 0x1";
    service->flags |= Map2D::IMap2DTileService::FlagBoundsChange;
    made.update(service.get());
    EXPECT_EQ(2.0, data.tileKey().bounds[0]);
    EXPECT_EQ(4.0, data.tileKey().bounds[3]);

    struct Step {
        uint32_t serviceFlags;
        int32_t generation;
        uint32_t partFlags;
    };
    data.parts[0].material.flags = 0x101;
    // Step one merges 0xFF into 0x101: bit 0x100 of the part stays and bit 0x10 of the service is
    // not taken over, which gives 0x1EF. Step two changes the flags but not the generation, so
    // nothing moves. Step three, with a new generation, turns 0x11 into 0x01 and gives 0x101.
    for (const Step& step : {Step{0xFFu, 1, 0x1EFu}, Step{0xFFu ^ 0x20u, 1, 0x1EFu}, Step{0x11u, 2, 0x101u}}) {
        service->renderFlags = step.serviceFlags;
        service->renderGeneration = step.generation;
        made.update(service.get());
        EXPECT_EQ(step.partFlags, data.parts[0].material.flags) << "generation " << step.generation;
        EXPECT_EQ(static_cast<Render::Map2DParameters*>(service.get()), data.parts[0].material.parameters);
    }
}

// Uses a geometry that counts its calls, first failing every build and then succeeding, to tell
// builds from annotation passes.
TEST_F(MapTiles, TheMapGeometryGivesTheMeshAndAFailedBuildIsRetriedAsOftenAsAllowed)
{
    maptiletest::QuadGeometry geometry;
    service->setMapGeometryService(&geometry);
    service->retry = 2;
    geometry.fail = true;
    Map::MapTile& failing = tile(0, 0, 0);
    serve({{"tile/0/0/0", jpeg(4)}});
    EXPECT_EQ(Resource::Handler::StateFailed, failing.dataState());
    // retry counts the attempts after the first: 1 + 2 = 3 builds before the tile fails.
    EXPECT_EQ(3, geometry.builds.load()) << "two retries, then the build gives up";
    tiles.clear();

    geometry.fail = false;
    geometry.builds = 0;
    Map::MapTile& made = tile(1, 0, 1);
    EXPECT_TRUE(made.isGeometryPending());
    // The helper takes column, row and level, while the URL puts the level first: tile(1, 0, 1)
    // asks for tile/1/1/0.
    serve({{"tile/1/1/0", jpeg(4)}});
    ASSERT_EQ(Resource::Handler::StateActive, made.dataState());
    EXPECT_FALSE(made.isGeometryPending());
    EXPECT_EQ(1, geometry.builds.load());
    EXPECT_EQ(1, geometry.annotations.load());
    double box[6];
    ASSERT_TRUE(made.getBounds(box));
    // At level 1 a side is 1 long, so column 1 spans 1 to 2 in x; box[0] and box[3] are the two x
    // limits.
    EXPECT_EQ(1.0, box[0]);
    EXPECT_EQ(2.0, box[3]);

    // A new geometry version applies the annotations again; the change reaches bounds and buffer.
    geometry.annotationLift = 0.5f;
    geometry.version = 1;
    made.update(service.get());
    EXPECT_EQ(2, geometry.annotations.load());
    ASSERT_TRUE(made.getBounds(box));
    EXPECT_EQ(0.5, box[5]);
    // The version is unchanged, so this update must leave the annotations alone; applying them on
    // each update would repeat the work every time.
    made.update(service.get());
    EXPECT_EQ(2, geometry.annotations.load()) << "once per version";
    // The geometry lives on this test's stack, so the service must let go of its pointer before
    // the function returns.
    service->setMapGeometryService(nullptr);
}

TEST_F(MapTiles, DrawnThroughTheMapShaderTheRightWayUpWithOpacityAndMask)
{
    Map::MapTile& gradient = tile(0, 0, 0);
    serve({{"tile/0/0/0", rendertest::ResourceFixture::gradientPng(4, 4, 0, 1)}});
    drawTiles({gradient.renderable}, kBlue);
    // Red grows to the right, green downwards: the image's first row at the top.
    expectRgb(pixelAt(3, 60), 0, 0, 0, "top left");
    // Rows are read from the bottom up: y = 60 lies near the top edge and y = 3 near the bottom.
    expectRgb(pixelAt(60, 60), 120, 0, 0, "top right");
    expectRgb(pixelAt(3, 3), 0, 120, 0, "bottom left");
    expectRgb(pixelAt(60, 3), 120, 120, 0, "bottom right");
    tiles.clear();

    service->alpha = 0.5f;
    Map::MapTile& translucent = tile(0, 0, 0);
    serve({{"tile/0/0/0", solid(255, 0, 0)}});
    drawTiles({translucent.renderable}, kBlue);
    // Half of 255 red and half of the blue behind it, each rounded to 128.
    expectRgb(pixelAt(32, 32), 128, 0, 128, "half red over blue");
    tiles.clear();

    service->alpha = 1.0f;
    Map::MapTile& masked = tile(0, 0, 0);
    // Four black pixels followed by a mask of 255, 255, 0, 0: the left half of the tile is opaque
    // and the right half clear. The samples at x = 10 and x = 54 lie in the outer columns, well
    // away from the edge between them.
    serve({{"tile/0/0/0", rawImage(1, 4, 1, std::vector<uint8_t>(12, 0)) + rawImage(12, 4, 1, {255, 255, 0, 0})}});
    ASSERT_NE(0, raster(masked).parts[0].secondTexture);
    drawTiles({masked.renderable}, kBlue);
    expectRgb(pixelAt(10, 32), 0, 0, 0, "under the opaque mask");
    expectRgb(pixelAt(54, 32), 0, 0, 255, "under the clear mask");
}

// At level 2 a side is 0.5, so tile(3, 2, 2) covers x from 1.5 to 2 and y from 1 to 1.5 in the
// plane z = 0. The hits aim at its centre.
TEST_F(MapTiles, RaysHitTheTileWhereItLies)
{
    Map::MapTile& made = tile(3, 2, 2);
    serve({{"tile/2/3/2", jpeg(4)}});
    Map::RasterTileData& data = raster(made);
    struct Case {
        double origin[3];
        double direction[3];
        bool hit;
        double point[3];
    };
    // The hits use a direction of length 2 and a slanted one, so unnormalised directions must
    // work. The misses are a plane behind the origin, a crossing at (0.5, 0.5) outside the tile,
    // and a ray parallel to the plane.
    const Case cases[] = {
        {{1.75, 1.25, 10.0}, {0.0, 0.0, -2.0}, true, {1.75, 1.25, 0.0}},
        {{1.0, 1.0, 1.0}, {0.75, 0.25, -1.0}, true, {1.75, 1.25, 0.0}},
        {{1.75, 1.25, 10.0}, {0.0, 0.0, 1.0}, false, {}},
        {{0.5, 0.5, 10.0}, {0.0, 0.0, -1.0}, false, {}},
        {{1.75, 1.25, 10.0}, {1.0, 0.0, 0.0}, false, {}},
    };
    for (const Case& c : cases) {
        double point[3], normal[3], distance = 1e9;
        EXPECT_EQ(c.hit ? 0 : -1, data.intersect(c.origin, c.direction, distance, point, normal));
        if (!c.hit)
            continue;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(c.point[i], point[i], 1e-9);
        // Only the size of the z part is checked, so the winding of the triangles, which sets the
        // sign, may be either way.
        EXPECT_NEAR(1.0, std::fabs(normal[2]), 1e-9);
        // The distance passed in is the limit of the search. The first ray meets the tile 10 units
        // away, so a limit of 1 must turn its hit into a miss.
        double nearer = 1.0;
        EXPECT_EQ(-1, data.intersect(c.origin, c.direction, nearer, point, normal)) << "beyond the distance";
    }
}

} // namespace
