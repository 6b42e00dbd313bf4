// Elevation tiles of height-map services: what their data decodes into heights, what it hands to
// the map geometry, and that a tile taken back or failing everywhere leaves the right trace.
#include "MapTileFixture.h"

#include "Foundation/ImageFixtures.h"
#include "Map/Tile/ElevationTileData.h"
#include "Resource/Job.h"

#include <png.h>

#include <cstring>

using maptiletest::MapTileFixture;

namespace {

// Records what the elevation tiles register.
class HeightRecorder : public maptiletest::QuadGeometry {
public:
    // Heights whose tile was withdrawn are dropped before anything is recorded. The flag is
    // optional, so a null pointer counts as not withdrawn.
    void addElevationData(const Platform::TileKey& key, const Foundation::Bitmap& heights,
                          const std::atomic<bool>* withdrawn) override
    {
        if (withdrawn && withdrawn->load())
            return;
        // Counts registrations, including those with an empty bitmap, which is how a failed tile
        // shows up here.
        ++added;
        // Keeps a copy, because the tile empties its own samples after the hand-over while the
        // tests read these later.
        last = heights;
        lastKey = key.key;
    }
    void removeElevationData(const Platform::TileKey&) override { ++removed; }

    int added = 0;
    int removed = 0;
    Foundation::Bitmap last;
    uint64_t lastKey = 0;
};

// Encodes tightly packed 8-bit rows, so grey must hold width * height values.
std::string greyPng(const std::vector<uint8_t>& grey, int width, int height)
{
    png_image image;
    // libpng's simplified interface needs the struct zeroed, with the opaque pointer null, and the
    // version set before its first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // With a null buffer this call just stores the number of bytes needed in size; the second call
    // writes the PNG into a string of that length.
    png_image_write_to_memory(&image, nullptr, &size, 0, grey.data(), 0, nullptr);
    std::string bytes(size, '\0');
    png_image_write_to_memory(&image, &bytes[0], &size, 0, grey.data(), 0, nullptr);
    return bytes;
}

std::string text(const imagefixtures::Bytes& bytes)
{
    // The iterator range keeps zero bytes inside the data, where a C string would end at the first
    // one.
    return std::string(bytes.begin(), bytes.end());
}

// The index counts samples of four bytes, not bytes, and must lie inside the bitmap. Copying with
// memcpy avoids reading a float through a byte pointer that may not be aligned for it.
float sampleAt(const Foundation::Bitmap& bitmap, size_t index)
{
    float value = 0.0f;
    std::memcpy(&value, bitmap.pixels.data() + index * 4, 4);
    return value;
}

class ElevationTiles : public MapTileFixture {
protected:
    void SetUp() override
    {
        MapTileFixture::SetUp();
        // The flag is what makes this service's tiles elevation tiles, so it has to be set before
        // a test asks for one.
        service->flags |= Map2D::IMap2DTileService::FlagIsHeightmap;
        service->setMapGeometryService(&recorder);
    }
    void TearDown() override
    {
        // The recorder is destroyed before the base fixture's members, so the service must let go
        // of it first.
        service->setMapGeometryService(nullptr);
        MapTileFixture::TearDown();
    }
    HeightRecorder recorder;
};

TEST_F(ElevationTiles, HeightImagesAreHandedOverAsFloatsAndOtherPicturesFailTheLoad)
{
    // Divided by 255 these become 0, 0.2, 1 and 0.4; the first three are compared below.
    const std::vector<uint8_t> grey = {0, 51, 255, 102};
    struct Case {
        const char* what;
        std::string bytes;
        bool handedOver;
        // A negative value means that the sample values are not compared, as for the TIFF.
        float first;
    };
    const Case cases[] = {
        {"8-bit grey PNG: value / 255", greyPng(grey, 2, 2), true, 0.0f},
        {"float TIFF as it is", text(imagefixtures::tiff(4, 4, 1, 32, true, false)), true, -1.0f},
        {"colour JPEG", text(imagefixtures::rgbJpeg(8, 8)), false, 0.0f},
    };
    for (const Case& c : cases) {
        // A recorder for each case starts its counts at zero. It is declared before the tile data,
        // so it is destroyed after it.
        HeightRecorder geometry;
        service->setMapGeometryService(&geometry);
        Platform::TileKey key;
        key.set(1, 0, 1, service->serviceId);
        Map::ElevationTileData data(service.get(), key);
        Resource::Job job;
        job.data.append(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        // The load is run directly on a job that already holds the bytes, so no request is
        // involved.
        const Resource::LoadState state = data.onLoad(job);
        // A picture that cannot serve as heights does not end the load for good; it moves on to
        // the next source.
        EXPECT_EQ(c.handedOver ? Resource::LoadStateLoaded : Resource::LoadStateNextSource, state) << c.what;
        EXPECT_EQ(c.handedOver ? 1 : 0, geometry.added) << c.what;
        if (!c.handedOver)
            continue;
        EXPECT_EQ(15u, geometry.last.format) << c.what;
        EXPECT_EQ(key.key, geometry.lastKey) << c.what;
        EXPECT_TRUE(data.samples.pixels.empty()) << c.what << ": freed once handed over";
        EXPECT_TRUE(data.activate()) << c.what << ": heights handed over are a loaded tile";
        if (c.first >= 0.0f) {
            EXPECT_FLOAT_EQ(c.first, sampleAt(geometry.last, 0)) << c.what;
            EXPECT_FLOAT_EQ(51.0f / 255.0f, sampleAt(geometry.last, 1)) << c.what;
            EXPECT_FLOAT_EQ(1.0f, sampleAt(geometry.last, 2)) << c.what;
        }
    }
    // The last case's recorder no longer exists, so the service is pointed back at the fixture's.
    service->setMapGeometryService(&recorder);
}

TEST_F(ElevationTiles, ATileFailingEverywhereIsRegisteredOnceWithoutSamples)
{
    Map::MapTile& made = tile(0, 0, 0);
    ASSERT_NE(nullptr, dynamic_cast<Map::MapTileElevation*>(&made));
    // No URL has an answer, so each request fails.
    serve({});
    EXPECT_EQ(Resource::Handler::StateFailed, made.dataState());
    EXPECT_EQ(1, recorder.added);
    // The failure is still passed to the geometry, as one registration with an empty bitmap.
    EXPECT_TRUE(recorder.last.pixels.empty());
}

TEST_F(ElevationTiles, ALoadEndingAfterItsTileWasTakenBackRegistersNothing)
{
    Map::MapTile& kept = tile(0, 0, 0);
    serve({{"tile/0/0/0", text(imagefixtures::tiff(4, 4, 1, 32, true, false))}});
    EXPECT_EQ(1, recorder.added);
    kept.detachElevation(service.get());
    EXPECT_EQ(1, recorder.removed);

    Map::MapTile& late = tile(1, 0, 1);
    // The tile is taken back while its request is still open; the answer arrives in the next step.
    late.detachElevation(service.get());
    // tile(1, 0, 1) is requested as 1/1/0: the last two numbers change places in the URL.
    serve({{"tile/1/1/0", text(imagefixtures::tiff(4, 4, 1, 32, true, false))}});
    EXPECT_EQ(1, recorder.added) << "the withdrawn tile's heights stay out";

    // A kept tile taken back loads again on its next update and registers anew.
    kept.update(service.get());
    serve({{"tile/0/0/0", text(imagefixtures::tiff(4, 4, 1, 32, true, false))}});
    // The count is a running total: one from the first load and one from this reload.
    EXPECT_EQ(2, recorder.added);
}

// Meshes marked as still waiting for heights while `incomplete` is set; new heights raise the version.
class WaitingGeometry : public maptiletest::QuadGeometry {
public:
    int32_t elevationVersion() const override { return heights.load(); }
    // Builds the ordinary grid mesh and overrides just its incomplete mark, so the base class
    // still counts the build.
    bool buildTileGeometry(const Platform::TileKey& key, Orvex::IProjection* projection, double height,
                           MapGeometry::TileGeometry& out) override
    {
        const bool built = QuadGeometry::buildTileGeometry(key, projection, height, out);
        out.incomplete = incomplete.load();
        return built;
    }
    // Both values are atomic, so a test can change them even if a mesh is being built on another
    // thread.
    std::atomic<int32_t> heights{0};
    std::atomic<bool> incomplete{true};
};

using RasterOverTerrain = MapTileFixture;

TEST_F(RasterOverTerrain, AMeshStillWaitingForHeightsIsBuiltAgainWhenHeightsArrive)
{
    WaitingGeometry geometry;
    service->setMapGeometryService(&geometry);
    Map::MapTile& made = tile(1, 0, 1);
    const std::string image = text(imagefixtures::rgbJpeg(4, 4));
    serve({{"tile/1/1/0", image}});
    ASSERT_EQ(Resource::Handler::StateActive, made.dataState());
    // This first mesh was built at height version 0 and marked incomplete, the state the steps
    // start from.
    ASSERT_EQ(1, geometry.builds.load());

    struct Step {
        const char* what;
        int32_t heights;
        bool incomplete;
        // The total since the start of the test, not the builds of this step.
        int builds;
    };
    // Versions 1 and 2 each find an incomplete mesh and rebuild it, giving 2 and then 3 builds.
    // The third build is complete, so version 3 leaves the total at 3.
    const Step steps[] = {
        {"no new heights: the mesh stays", 0, true, 1},
        {"new heights: built again", 1, true, 2},
        {"new heights again, this time completing the mesh", 2, false, 3},
        {"a complete mesh ignores further heights", 3, false, 3},
    };
    for (const Step& step : steps) {
        geometry.heights = step.heights;
        // Set before the update because a rebuild reads it; it describes the next mesh, not the
        // one the tile already has.
        geometry.incomplete = step.incomplete;
        made.update(service.get());
        serve({{"tile/1/1/0", image}});
        EXPECT_EQ(step.builds, geometry.builds.load()) << step.what;
        EXPECT_EQ(Resource::Handler::StateActive, made.dataState()) << step.what;
    }
    // The geometry is local to this test while the service belongs to the fixture and outlives it.
    service->setMapGeometryService(nullptr);
}

} // namespace
