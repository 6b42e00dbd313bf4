// Terrain tile files on a real device and resource manager: requests, priorities, layers and
// overlays that load or fail, the image tile's mesh parts and texture transform, and one tile
// of each kind drawn and read back.
#include "Map3D/TerrainTile.h"
#include "Map3D/TerrainTraverse.h"
#include "Map3D/Tile2DFile.h"
#include "Map3D/Tile2DLoader.h"
#include "Map3D/Tile3DFile.h"
#include "Map3D/TileGeodesy.h"
#include "Map3D/TileGeometryLoader.h"

#include "MapGeometry/IMapGeometryService.h"
#include "Compositing/LayerFrameContext.h"
#include "Orvex/ThreadSlots.h"
#include "RendererFixture.h"
#include "ResourceFixture.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/TextureResource.h"
#include "Resource/SourceWeb.h"
#include "Threading/Clock.h"
#include "support/LoopbackHttpServer.h"
#include "support/ServicesForTest.h"
#include "support/StdoutCapture.h"
#include "support/Tile3Dv2Writer.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <thread>

using namespace testsupport;

namespace {

// A quad over the whole clip square (u, v 0..1) in vertex format 0 or 1, optionally with a
// skirt triangle of its own below it; fails its first `failures` builds.
class FlatGeometry : public MapGeometry::IMapGeometryService {
public:
    // Reports 0 as the highest level, a fixed answer like those of the other queries; the tests
    // steer buildTileGeometry through the members at the end of the class.
    int32_t highestHeightLevel() const override { return 0; }
    bool sampleHeight(Orvex::IProjection*, int32_t, const Platform::Vector3& in, Platform::Vector3& out,
                      int32_t& level) override
    {
        // The position comes back with its z replaced by 42, a height no mesh here has. A test can
        // thus tell an answer from this service from one taken off the mesh.
        out = in;
        out.z = 42.0;
        level = 1;
        return true;
    }
    bool sampleHeights(Orvex::IProjection*, double*, int32_t, int32_t) override { return false; }
    bool requestArea(Orvex::IProjection*, const double[6]) override { return true; }
    int32_t getTileBoundingBoxIn(Orvex::IProjection*, const Platform::TileKey&, double[6], double) override
    {
        return 0;
    }
    bool buildTileGeometry(const Platform::TileKey&, Orvex::IProjection*, double,
                           MapGeometry::TileGeometry& out) override
    {
        ++builds;
        // fetch_sub returns the value before the subtraction: with `failures` at 1 the first build
        // fails and the second, which sees 0, succeeds. Counting on below zero does no harm.
        if (failures.fetch_sub(1) > 0)
            return false;
        out = MapGeometry::TileGeometry();
        out.vertexFormat = format;
        // Each row is u, v, x, y, z. The first four are the quad at z 0; the last three repeat
        // three of its corners at z -5 for the skirt, so the skirt shares no vertex with the quad.
        const float corners[7][5] = {{0, 0, -1, -1, 0}, {1, 0, 1, -1, 0}, {1, 1, 1, 1, 0}, {0, 1, -1, 1, 0},
                                     {0, 0, -1, -1, -5}, {1, 0, 1, -1, -5}, {0, 1, -1, 1, -5}};
        const int count = skirt ? 7 : 4;
        for (int i = 0; i < count; ++i) {
            const float* c = corners[i];
            if (format == 1) {
                // Maps 0 to -32768 and 1 to 32767, the ends of the 16-bit range. The texture
                // matrix has to undo this, which the transform test checks.
                const int16_t packed[2] = {static_cast<int16_t>(c[0] * 65535.0f - 32768.0f),
                                           static_cast<int16_t>(c[1] * 65535.0f - 32768.0f)};
                float first;
                // The two 16-bit coordinates are placed bit for bit into one float, so a packed
                // vertex takes four floats instead of five.
                std::memcpy(&first, packed, 4);
                out.vertices.insert(out.vertices.end(), {first, c[2], c[3], c[4]});
            } else {
                out.vertices.insert(out.vertices.end(), c, c + 5);
            }
        }
        out.indices = {0, 1, 2, 0, 2, 3};
        if (skirt)
            out.skirtIndices = {4, 5, 6};
        // The count covers the skirt's vertices when there are any, while maxIndex ends with the
        // quad at 3 and skirtLast with the skirt at 6.
        out.vertexCount = count;
        out.maxIndex = 3;
        out.skirtLast = 6;
        // Minimum corner, then maximum corner. The box reaches down to the skirt's z of -5 even
        // when no skirt is built.
        const double bounds[6] = {-1, -1, -5, 1, 1, 0};
        std::copy(bounds, bounds + 6, out.bounds);
        return true;
    }

    int32_t format = 0;
    bool skirt = false;
    // Atomic, so a build may run on a thread other than the one that sets and reads the counters.
    std::atomic<int> failures{0};
    std::atomic<int> builds{0};
};

// The bounds are stored as min x, min y, max x, max y and do not depend on x, y or level. The
// defaults give a square from 0 to 100, which keeps the distances in the priority tests easy to
// read.
Platform::TileKey squareKey(int x, int y, int level, double minX = 0.0, double minY = 0.0, double width = 100.0)
{
    Platform::TileKey key;
    key.set(x, y, level, 1);
    const double bounds[4] = {minX, minY, minX + width, minY + width};
    std::copy(bounds, bounds + 4, key.bounds);
    return key;
}

Platform::TileKey mercatorKey(int x, int y, int level)
{
    const double half = Map3D::Geodesy::kMercatorHalf;
    const double width = 2.0 * half / std::ldexp(1.0, level);
    // Columns count from the west and rows from the north, hence the subtraction from the top
    // edge. At level 1 the width equals `half`, so tile (0, 0) spans x from -half to 0 and y from
    // 0 to half.
    return squareKey(x, y, level, -half + x * width, half - (y + 1) * width, width);
}

Foundation::SharedPtr<Map3D::TileBounds> boxOf(double low, double high)
{
    Foundation::SharedPtr<Map3D::TileBounds> bounds(new Map3D::TileBounds());
    for (int axis = 0; axis < 3; ++axis) {
        // The same limits on all three axes make a cube, which is enough where a test needs just a
        // box or a simple distance.
        bounds->min[axis] = low;
        bounds->max[axis] = high;
    }
    return bounds;
}

// (u, v) through a column-major texture matrix.
std::pair<float, float> mapped(const float m[16], float u, float v)
{
    return {m[0] * u + m[4] * v + m[12], m[1] * u + m[5] * v + m[13]};
}

bool near(const std::array<uint8_t, 4>& pixel, int r, int g, int b)
{
    // Two steps of tolerance per channel absorb rounding in the drawing; alpha is not compared.
    return std::abs(pixel[0] - r) <= 2 && std::abs(pixel[1] - g) <= 2 && std::abs(pixel[2] - b) <= 2;
}

std::string describe(const std::array<uint8_t, 4>& p)
{
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

// A version-2 tile of one quad over the clip square with a one-colour image.
std::string quadTile(const std::string& png)
{
    V2File file;
    V2Object object;
    V2Texture image;
    image.type = 1;
    image.image.assign(png.begin(), png.end());
    object.textures = {image};
    V2Block block;
    for (auto [x, y] : {std::pair<double, double>{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
        V2Vertex v;
        // Positions run from -1 to 1 while u and v stay 0 to 1, so the image covers the quad
        // exactly once.
        v.x = x * 2 - 1;
        v.y = y * 2 - 1;
        v.u = x;
        v.v = y;
        block.vertices.push_back(v);
    }
    object.blocks.push_back(block);
    object.parts.push_back(V2Part{0, 0, {0, 1, 2, 0, 2, 3}});
    file.objects.push_back(object);
    const std::vector<uint8_t> bytes = v2File(file);
    return std::string(bytes.begin(), bytes.end());
}

// Raw float samples ("mTex" container) of one value.
std::string flatHeights(int side, float raw)
{
    std::string out = "mTex";
    // The length counts the sample bytes without the header: a side of 4 gives 64, a side of 8
    // gives 256.
    const uint32_t length = static_cast<uint32_t>(side * side * 4);
    const uint16_t size = static_cast<uint16_t>(side);
    const uint32_t format = 15;
    // The header fields follow in a fixed order: length, width, height, format, then the samples.
    // They are copied in the host's byte order.
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(reinterpret_cast<const char*>(&size), 2);
    out.append(reinterpret_cast<const char*>(&size), 2);
    out.append(reinterpret_cast<const char*>(&format), 4);
    for (int i = 0; i < side * side; ++i)
        out.append(reinterpret_cast<const char*>(&raw), 4);
    return out;
}

// The clear colour behind the tiles. No pixel test expects it, so a tile that was not drawn can't
// pass.
const std::array<float, 4> kGreen = {0.0f, 1.0f, 0.0f, 1.0f};

// A one-pixel opaque red PNG.
std::string redPng()
{
    Foundation::Bitmap red;
    // The fill value 0 leaves every channel empty, so red and alpha are the two that need setting.
    red.create(1, 1, 2, 0);
    red.pixels[0] = 255;
    red.pixels[3] = 255;
    std::vector<uint8_t> png;
    red.encodePNG(png);
    return std::string(png.begin(), png.end());
}

// Adds a renderer to the device and resource manager of the base fixture. Tests create tile files,
// answer their requests by hand through serve() or serveOnly(), then inspect the loader or draw a
// frame and read it back.
class TerrainTileDrawTest : public rendertest::ResourceFixture {
protected:
    void SetUp() override
    {
        ResourceFixture::SetUp();
        m_renderer = std::make_unique<Render::OGL20::Renderer>(&device());
        m_renderer->initialize();
        m_renderer->setSurfaceSize(kWidth, kHeight);
        // Registered once the renderer is initialised, so code that looks up the current render
        // system finds one ready for use.
        Orvex::setCurrentRenderSystem(&device(), m_renderer.get());
    }
    void TearDown() override
    {
        // The registration is cleared before the renderer is destroyed, so no pointer to a dead
        // renderer stays behind. The base fixture goes last because the renderer uses its device.
        Orvex::setCurrentRenderSystem(&device(), nullptr);
        m_renderer.reset();
        ResourceFixture::TearDown();
    }
    // The centre pixel of one frame of the renderable over a green clear.
    std::array<uint8_t, 4> drawCentre(Render::Renderable& renderable)
    {
        Render::RenderList list;
        rendertest::RendererFixture::addItem(list, renderable);
        const Platform::Camera cam = rendertest::RendererFixture::camera();
        // Parameters and view are set before the frame is rendered, and the pixel is read after
        // endFrame, when the drawing is complete.
        m_renderer->setFrameParameters(7, kGreen.data(), 1.0f, 0, 0, kWidth, kHeight);
        m_renderer->setView(cam, Compositing::RenderOptions());
        m_renderer->renderFrame(cam, list);
        m_renderer->endFrame();
        return pixelAt(kWidth / 2, kHeight / 2);
    }
    uint8_t pendingFlags(const std::string& url)
    {
        // The update passes waiting requests on to the source, where `pending` lists them. This
        // has to happen before serve(), which answers them.
        manager().update(-1, true);
        for (const auto& job : source->pending)
            if (job->options.url == url)
                return job->options.flags;
        // A missing request fails the test here, and the 0 returned merely lets the caller go on.
        ADD_FAILURE() << url << " not requested";
        return 0;
    }

    std::unique_ptr<Render::OGL20::Renderer> m_renderer;
};

} // namespace

TEST_F(TerrainTileDrawTest, ImageTileTextureTransformsPartsAndRequestFlags)
{
    struct Case {
        const char* what;
        Platform::TileKey key;
        int textureLevel;
        int32_t format;
        bool skirt;
        float u0, v0, u1, v1;
    };
    // Two levels up, one image covers 4 by 4 tiles. Column 5 is the second of its four, so u runs
    // from 0.25 to 0.5; row 2 is the third, so v runs from 0.5 to 0.75.
    const Case cases[] = {
        {"own image", squareKey(5, 2, 4), 4, 0, false, 0.0f, 0.0f, 1.0f, 1.0f},
        {"ancestor two levels up", squareKey(5, 2, 4), 2, 0, false, 0.25f, 0.5f, 0.5f, 0.75f},
        {"ancestor, packed coordinates", squareKey(5, 2, 4), 2, 1, true, 0.25f, 0.5f, 0.5f, 0.75f},
    };
    for (const Case& c : cases) {
        FlatGeometry geometry;
        geometry.format = c.format;
        geometry.skirt = c.skirt;
        Platform::TileKey textureKey = c.key;
        // Just the level is changed. The key keeps x 5 and y 2, so the expected part of the image
        // follows from the tile's own position.
        textureKey.level = c.textureLevel;
        Map3D::Tile2DFile file(1, c.key, "tile.png", 3, {}, textureKey);
        ASSERT_TRUE(file.acceptsLoaderOption());
        file.setLoaderOption(Map3D::GeometryServiceLink::make(&geometry));
        // Read before the request is served, as it is no longer pending afterwards.
        const uint8_t flags = pendingFlags("tile.png");
        const bool own = c.textureLevel == c.key.level;
        // A tile's own image is stored in the cache and may be merged; an image borrowed from an
        // ancestor gets the opposite of both flags.
        EXPECT_EQ(own, (flags & Resource::QueryOptions::FlagStoreInCache) != 0) << c.what;
        EXPECT_EQ(!own, (flags & Resource::QueryOptions::FlagNoMerge) != 0) << c.what;
        serve({{"tile.png", gradientPng(2, 2, 255)}});
        ASSERT_TRUE(file.isReady()) << c.what;
        Map3D::Tile2DLoader& loader = *file.loader();
        ASSERT_EQ(c.skirt ? 2u : 1u, loader.parts.size()) << c.what;
        const Render::MeshPart& part = loader.parts[0];
        // Stored coordinates of the corners: plain 0 and 1, or packed -32768 and 32767.
        const float low = c.format == 1 ? -32768.0f : 0.0f, high = c.format == 1 ? 32767.0f : 1.0f;
        // The corners go through the matrix as they are stored, so the packed case shows that the
        // matrix also takes -32768 and 32767 back to the 0 to 1 range.
        const auto [u0, v0] = mapped(part.textureMatrix, low, low);
        const auto [u1, v1] = mapped(part.textureMatrix, high, high);
        EXPECT_NEAR(c.u0, u0, 1e-5) << c.what;
        EXPECT_NEAR(c.v0, v0, 1e-5) << c.what;
        EXPECT_NEAR(c.u1, u1, 1e-5) << c.what;
        EXPECT_NEAR(c.v1, v1, 1e-5) << c.what;
        EXPECT_EQ(static_cast<uint32_t>(c.format), loader.kind) << c.what;
        if (c.skirt) {
            const Render::MeshPart& skirt = loader.parts[1];
            // Quad and skirt share one vertex buffer and differ in their index buffers, so the
            // skirt is a second part with 3 indices.
            EXPECT_EQ(part.vertexBuffers[0], skirt.vertexBuffers[0]);
            EXPECT_NE(part.indexBuffer, skirt.indexBuffer);
            EXPECT_EQ(3, skirt.indexCount);
            // The surface writes the stencil and the skirt does not, so a skirt cannot claim
            // pixels from a neighbouring tile.
            EXPECT_EQ(1, part.material.stencilWrite);
            EXPECT_EQ(0, skirt.material.stencilWrite);
            EXPECT_NEAR(1.0f, mapped(skirt.layerTextureMatrix, high, high).first, 1e-5);
        }
        // Rays: the quad is hit, the skirt triangle under it never.
        double hit[3], normal[3];
        const double above[3] = {0.2, 0.3, 3.0}, down[3] = {0.0, 0.0, -1.0};
        ASSERT_TRUE(loader.intersectRay(above, down, hit, normal)) << c.what;
        EXPECT_NEAR(0.0, hit[2], 1e-6);
        // The ray starts below the quad and above the skirt, within the skirt triangle's outline.
        // It would hit at z -5 if skirt triangles were part of the ray test.
        const double between[3] = {-0.9, -0.9, -1.0};
        EXPECT_FALSE(loader.intersectRay(between, down, hit, normal)) << c.what;
        double height = 0.0;
        const double point[3] = {0.5, 0.5, 0.0};
        EXPECT_TRUE(loader.sampleHeight(point, height));
        // 42 is the geometry service's answer; the mesh lies at 0, so the loader asked the service
        // through its link.
        EXPECT_EQ(42.0, height);
    }
}

TEST_F(TerrainTileDrawTest, ImageTileBuildsThatFailKeepTheImageAndGiveUpAfterThree)
{
    // One failure is made good by the second build. A hundred outlast the attempts, and the loader
    // stops after the third.
    for (int failures : {1, 100}) {
        FlatGeometry geometry;
        geometry.failures = failures;
        const Platform::TileKey key = squareKey(1, 1, 2);
        Map3D::Tile2DFile file(1, key, "tile.png", 0, {}, key);
        file.setLoaderOption(Map3D::GeometryServiceLink::make(&geometry));
        serve({{"tile.png", gradientPng(2, 2)}});
        // The image is decoded once in both runs: a repeated build reuses it instead of decoding
        // again.
        EXPECT_EQ(1, file.loader()->decodeCount()) << failures;
        const bool gaveUp = failures > 2;
        EXPECT_EQ(gaveUp ? 3 : 2, geometry.builds.load()) << failures;
        EXPECT_EQ(!gaveUp, file.isReady()) << failures;
        const double eye[3] = {0.0, 0.0, 0.0};
        // The failure becomes visible through failed() when a priority update notices it, so the
        // update has to come before the check.
        file.updatePriority(boxOf(0, 1), true, eye);
        EXPECT_EQ(gaveUp, file.failed()) << failures;
    }
}

TEST_F(TerrainTileDrawTest, PrioritiesFollowTheEyeOverTheTile)
{
    const Platform::TileKey key = squareKey(3, 4, 5);
    const std::vector<Map3D::TileLayer> layers = {{"layer.png", "layer", 0, false}};
    Map3D::Tile2DFile image(1, key, "image.png", 0, layers, key);
    Map3D::Tile3DFile mesh(1, key, "mesh.v2", 0, layers, 0, 0.0);
    struct Case {
        double x, y;
        float p;
    };
    // The expected values are one over the distance in the plane, with the distance taken as at
    // least 0.001. Half a unit outside gives 2, 100 units give 0.01, and a point inside or within
    // a thousandth of the edge gives 999.99994.
    const Case cases[] = {
        {50.0, 50.0, 999.99994f}, {100.5, 50.0, 2.0f},   {-0.5, 100.0, 2.0f},
        {100.0009, 50.0, 999.99994f}, {100.001, 50.0, 999.99994f}, {200.0, 50.0, 0.01f},
    };
    for (const Case& c : cases) {
        for (bool visible : {true, false}) {
            // The eye's height of 5000 has no influence: the case over the tile still reaches the
            // top priority.
            const double eye[3] = {c.x, c.y, 5000.0};
            image.updatePriority(boxOf(0, 1), visible, eye);
            mesh.updatePriority(boxOf(0, 1), visible, eye);
            // An invisible tile gets the same value with its sign turned, which places it behind
            // all the visible ones.
            const float expected = visible ? c.p : -c.p;
            EXPECT_FLOAT_EQ(expected, image.handler()->priority.load()) << c.x << "," << c.y << " " << visible;
            EXPECT_FLOAT_EQ(expected, mesh.handler()->priority.load()) << c.x << "," << c.y << " " << visible;
            // Layer images waiting to load: 0.99 p whatever the visibility.
            EXPECT_FLOAT_EQ(c.p * 0.99f, image.layers().textures()[0]->data()->priority.load());
            EXPECT_FLOAT_EQ(c.p * 0.99f, mesh.overlays().textures()[0]->data()->priority.load());
        }
    }

    // The height-map file: 3D distance to the node's box, more urgent the nearer.
    Map3D::TileGeometryFile heights(1, key, "heights.raw", 0, {}, key);
    // The first eye is inside the box from 0 to 100, the second 3 above its top. Visible tiles get
    // minus the distance, at least 0.001; invisible ones a thousand times that, so -3 becomes
    // -3000.
    const double inside[3] = {50.0, 50.0, 50.0}, above[3] = {50.0, 50.0, 103.0};
    for (auto [eye, visible, expected] : {std::tuple<const double*, bool, float>{inside, true, -0.001f},
                                          {inside, false, -1.0f},
                                          {above, true, -3.0f},
                                          {above, false, -3000.0f}}) {
        heights.updatePriority(boxOf(0, 100), visible, eye);
        EXPECT_FLOAT_EQ(expected, heights.handler()->priority.load()) << eye[2] << " " << visible;
    }

    // Once active a loader keeps its priority; a failed one sets the flag and nothing more.
    serve({{"image.png", gradientPng(2, 2)}, {"mesh.v2", quadTile(gradientPng(1, 1))}});
    // Saved after loading, so the comparison below shows that an update from a far eye no longer
    // changes it.
    const float kept = mesh.handler()->priority.load();
    const double far[3] = {1000.0, 50.0, 0.0};
    mesh.updatePriority(boxOf(0, 1), true, far);
    EXPECT_EQ(Resource::Handler::StateActive, mesh.handler()->getState());
    EXPECT_FLOAT_EQ(kept, mesh.handler()->priority.load());
    EXPECT_FALSE(mesh.failed());
    // The image failed although its picture was served, as this file was given no geometry link;
    // the request for "heights.raw" was not answered with data.
    EXPECT_EQ(Resource::Handler::StateFailed, image.handler()->getState());
    EXPECT_EQ(Resource::Handler::StateFailed, heights.handler()->getState());
    for (Map3D::TileLoaderBase* file : std::vector<Map3D::TileLoaderBase*>{&image, &heights}) {
        // Without a box the walk's update notices nothing.
        file->updatePriority({}, true, far);
        EXPECT_FALSE(file->failed());
        file->updatePriority(boxOf(0, 1), true, far);
        EXPECT_TRUE(file->failed());
        file->updatePriority(boxOf(0, 1), true, far);
        EXPECT_TRUE(file->failed());
    }
}

TEST_F(TerrainTileDrawTest, AHeightMapChainRanksItsTileByTheEyeAgainstTheEarthCentredBox)
{
    Json::Value sources;
    std::istringstream(R"({"g": {"priority": 5, "maxlevel": 12, "baseurl": "g/", "type": "GEOTIFF"}})") >> sources;
    const Platform::TileKey key = mercatorKey(601, 301, 10);
    const Foundation::SharedPtr<TerrainTile> chain = TileSourceList(1, sources).createTile(key, true);
    // The source's type is what makes the chain create a height-map file, and the cast confirms it
    // before its priority is read.
    auto* heights = dynamic_cast<Map3D::TileGeometryFile*>(chain->file().get());
    ASSERT_NE(nullptr, heights);

    // The node's box, earth-centred, 20 km across near the tile; the target in map metres lies
    // far outside it, so only the eye can give these distances.
    Foundation::SharedPtr<Map3D::TileBounds> box(new Map3D::TileBounds());
    const double centre[3] = {2890000.0, 1340000.0, 5510000.0};
    for (int axis = 0; axis < 3; ++axis) {
        box->min[axis] = centre[axis] - 10000.0;
        box->max[axis] = centre[axis] + 10000.0;
    }
    // The tile's centre in map metres. It is passed where image tiles would take their reference
    // point, and a height-map tile must not use it.
    const double target[3] = {(key.bounds[0] + key.bounds[2]) / 2, (key.bounds[1] + key.bounds[3]) / 2, 0.0};
    struct Case {
        double above; // metres beyond the box's top along z
        bool visible;
        float priority;
    };
    for (const Case& c : {Case{-10000.0, true, -0.001f}, Case{-10000.0, false, -1.0f}, Case{3000.0, true, -3000.0f},
                          Case{3000.0, false, -3000000.0f}}) {
        Platform::Camera camera;
        // An offset of -10000 from the top puts the eye at the box's centre, so the distance takes
        // its minimum of 0.001. At 3000 above it is 3000, or 3000000 after the factor for
        // invisible tiles.
        camera.eye = {centre[0], centre[1], box->max[2] + c.above};
        EXPECT_TRUE(chain->updatePriority(camera, box, c.visible, target));
        EXPECT_FLOAT_EQ(c.priority, heights->handler()->priority.load()) << c.above << " " << c.visible;
    }
}

TEST_F(TerrainTileDrawTest, LayersThatNeverLoadHoldTheTileAndLayersThatFailAreSkipped)
{
    FlatGeometry geometry;
    const Platform::TileKey key = squareKey(2, 2, 3);
    const std::vector<Map3D::TileLayer> layers = {{"a.png", "a", 0, true}, {"b.png", "b", 0, false}};
    Map3D::Tile2DFile image(1, key, "image.png", 0, layers, key);
    image.setLoaderOption(Map3D::GeometryServiceLink::make(&geometry));
    // serveOnly answers the named requests and leaves "b.png" pending, while serve, used further
    // down, also fails whatever it is not given.
    serveOnly({{"image.png", gradientPng(2, 2)}, {"a.png", gradientPng(1, 1, 200)}});
    ASSERT_TRUE(image.isReady());
    // Without its layers the tile can be drawn as soon as image and mesh are there. With layers it
    // is held back until each one has loaded or failed.
    EXPECT_NE(nullptr, image.getRenderable(false));
    EXPECT_EQ(nullptr, image.getRenderable(true));
    // Asked twice, because a first request for the layers must not make the tile count as
    // complete.
    EXPECT_EQ(nullptr, image.getRenderable(true));
    // "b.png" answers 404: the tile draws with the layer that loaded.
    serve({});
    Render::RenderableMesh* drawn = image.getRenderable(true);
    ASSERT_NE(nullptr, drawn);
    const Render::MeshPart& part = drawn->parts[0];
    // The failed layer keeps its slot with no texture and opacity 0, so the layers after it would
    // not move to other indices.
    EXPECT_EQ(2, part.layerCount);
    EXPECT_NE(0, part.layerTextures[0]);
    EXPECT_EQ(1.0f, part.layerOpacities[0]);
    EXPECT_EQ(0, part.layerTextures[1]);
    EXPECT_EQ(0.0f, part.layerOpacities[1]);
    // Bit 0 stands for the first layer, "a.png", the one created with the flag set.
    EXPECT_EQ(1u, image.loader()->premultipliedMask());

    // The mesh files: an overlay that fails leaves the node ready and drawn.
    Map3D::Tile3DFile mesh(1, key, "mesh.v2", 0, {{"o.png", "o", 0, false}}, 0, 0.0);
    Map3D::TileGeometryFile heights(1, mercatorKey(10, 10, 5), "heights.raw", 0, {{"p.png", "p", 0, false}},
                                    mercatorKey(10, 10, 5));
    serveOnly({{"mesh.v2", quadTile(gradientPng(1, 1))}, {"heights.raw", flatHeights(4, 3047.7014f)}});
    // The kinds differ while an overlay is pending: the mesh file does not count as ready, whereas
    // the height-map file does and merely can't be drawn with its layers.
    EXPECT_FALSE(mesh.isReady());
    EXPECT_EQ(nullptr, mesh.getRenderable(true));
    EXPECT_NE(nullptr, mesh.getRenderable(false));
    EXPECT_TRUE(heights.isReady());
    EXPECT_EQ(nullptr, heights.getRenderable(true));
    serve({});
    EXPECT_TRUE(mesh.isReady());
    EXPECT_NE(nullptr, mesh.getRenderable(true));
    EXPECT_NE(nullptr, heights.getRenderable(true));
    ASSERT_TRUE(heights.getGeometry());
    // The raw sample equals the offset that is taken off before scaling, so the height comes out
    // as 0.
    EXPECT_NEAR(0.0, heights.getGeometry()->height, 1e-9);
}

TEST_F(TerrainTileDrawTest, OneTileOfEachKindIsDrawn)
{
    // An image tile over the geometry's quad: its blue image fills the window.
    FlatGeometry geometry;
    const Platform::TileKey key = squareKey(0, 0, 1);
    Map3D::Tile2DFile image(1, key, "image.png", 0, {}, key);
    image.setLoaderOption(Map3D::GeometryServiceLink::make(&geometry));
    // A version-2 mesh tile with a red image.
    Map3D::Tile3DFile mesh(1, key, "mesh.v2", 0, {}, 0, 0.0);
    // A height-map tile at sea level, tinted by the loader itself.
    const Platform::TileKey ground = mercatorKey(2048, 2047, 12);
    Map3D::TileGeometryFile heights(1, ground, "heights.raw", 0, {}, ground);
    serve({{"image.png", gradientPng(1, 1, 255)},
           {"mesh.v2", quadTile(redPng())},
           {"heights.raw", flatHeights(8, 3047.7014f)}});

    Render::RenderableMesh* drawn = image.getRenderable(true);
    ASSERT_NE(nullptr, drawn);
    // The image tile is tested with its layers requested although it has none, which must not hold
    // it back.
    auto pixel = drawCentre(*drawn);
    EXPECT_TRUE(near(pixel, 0, 0, 255)) << describe(pixel);

    drawn = mesh.getRenderable(false);
    ASSERT_NE(nullptr, drawn);
    pixel = drawCentre(*drawn);
    EXPECT_TRUE(near(pixel, 255, 0, 0)) << describe(pixel);

    drawn = heights.getRenderable(false);
    ASSERT_NE(nullptr, drawn);
    // The grid and its skirt, tinted alike.
    ASSERT_EQ(2u, drawn->parts.size());
    // Seen from outside the earth over the tile: east to the right, north up, the tile
    // filling the window.
    const double* b = ground.bounds;
    double latitude, longitude, centre[3];
    Map3D::Geodesy::fromMercator((b[0] + b[2]) / 2, (b[1] + b[3]) / 2, latitude, longitude);
    Map3D::Geodesy::toEarthCentred(latitude, longitude, 0.0, centre);
    const double half = (b[2] - b[0]) / 2;
    // Built by hand from those axes: the screen's x comes from y (east) and its y from z (north),
    // both divided by half the tile's width so that the tile spans -1 to 1.
    Platform::Matrix4 view = Platform::Matrix4::identity();
    view.at(0, 0) = 0.0;
    view.at(0, 1) = 1.0 / half;
    view.at(0, 3) = -centre[1] / half;
    view.at(1, 1) = 0.0;
    view.at(1, 2) = 1.0 / half;
    view.at(1, 3) = -centre[2] / half;
    view.at(2, 2) = 0.0;
    // Height becomes depth, scaled down so far that the tile's relief stays near 0. The minus sign
    // makes higher ground nearer, and the offset below places the tile's centre at 0.
    view.at(2, 0) = -1e-5;
    view.at(2, 3) = centre[0] * 1e-5;
    drawn->placementMatrix = view;
    pixel = drawCentre(*drawn);
    EXPECT_TRUE(near(pixel, 51, 51, 102)) << describe(pixel);
    // The ray down onto the tile's centre lands at sea level.
    double from[3], hit[3], normal[3];
    // The ray starts 1000 above the tile's centre. Its direction is the plain difference between
    // the two points, about 1000 long, so the loader has to accept one that is not of unit length.
    Map3D::Geodesy::toEarthCentred(latitude, longitude, 1000.0, from);
    const double down[3] = {centre[0] - from[0], centre[1] - from[1], centre[2] - from[2]};
    ASSERT_TRUE(heights.loader()->intersectRay(from, down, hit, normal));
    EXPECT_NEAR(0.0, std::hypot(hit[0] - centre[0], hit[1] - centre[1], hit[2] - centre[2]), 0.5);
}

TEST_F(TerrainTileDrawTest, EachKindLoadsFromALoopbackServerOrFailsCleanly)
{
    ServicesForTest services;
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    const std::map<std::string, std::string> bodies = {{"/image.png", gradientPng(2, 2, 255)},
                                                       {"/mesh.v2", quadTile(gradientPng(1, 1))},
                                                       {"/heights.raw", flatHeights(8, 3050.0f)}};
    for (const auto& [path, body] : bodies) {
        LoopbackHttpServer::Reply reply;
        reply.body = body;
        server.setReply(path, reply);
    }
    // A manager of its own whose only source is the web.
    Resource::ResourceManager::create(0, 100);
    manager().addSyncSource(Foundation::SharedPtr<Resource::ISource>(new Resource::SourceWeb("", 0)), 1);
    manager().start();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    FlatGeometry geometry;
    const Platform::TileKey key = mercatorKey(300, 200, 9);
    for (bool present : {true, false}) {
        // No reply is registered for paths under "/missing/", so the second round runs the same
        // three files through a failed download.
        const std::string prefix = base + (present ? "/" : "/missing/");
        Map3D::Tile2DFile image(1, key, prefix + "image.png", 0, {}, key);
        image.setLoaderOption(Map3D::GeometryServiceLink::make(&geometry));
        Map3D::Tile3DFile mesh(1, key, prefix + "mesh.v2", 0, {}, 0, 0.0);
        Map3D::TileGeometryFile heights(1, key, prefix + "heights.raw", 0, {}, key);
        const std::vector<Map3D::TileLoaderBase*> files = {&image, &mesh, &heights};
        const double eye[3] = {0.0, 0.0, 0.0};
        auto settled = [&] {
            return std::all_of(files.begin(), files.end(),
                               [](Map3D::TileLoaderBase* file) { return file->isReady() || file->failed(); });
        };
        // A limit in real time keeps a load that does not finish from hanging the run; the checks
        // after the loop would then report it.
        const int64_t end = Threading::getTimeMs() + 20000;
        while (!settled() && Threading::getTimeMs() < end) {
            // One update before the decoding moves finished downloads on to it, and one after it
            // picks up the results.
            manager().update(-1, true);
            resourcetest::decodeAll(manager());
            manager().update(-1, true);
            // Part of the waiting and not just of the ranking: a failed load shows in failed()
            // after such an update, and without it the missing files would not count as settled.
            for (Map3D::TileLoaderBase* file : files)
                file->updatePriority(boxOf(0, 1), true, eye);
            std::this_thread::yield();
        }
        for (Map3D::TileLoaderBase* file : files) {
            EXPECT_EQ(present, file->isReady()) << present;
            EXPECT_EQ(!present, file->failed()) << present;
            EXPECT_EQ(present, file->getRenderable(true) != nullptr) << present;
            EXPECT_EQ(present, static_cast<bool>(file->getGeometry())) << present;
        }
        if (present) {
            // The raw value is shifted and scaled: 3050 - 3047.7014 is 2.2986, and times 3.28084
            // that gives about 7.54.
            EXPECT_NEAR((3050.0 - 3047.7014) * 3.28084, heights.getGeometry()->height, 1e-3);
        }
    }
    // The manager goes before the server, so nothing is left that could still send it requests.
    Resource::ResourceManager::instance().reset();
    server.stop();
}

TEST_F(TerrainTileDrawTest, ASourceChainFallsThroughAndDrawsTheNextSourcesTile)
{
    // B serves level 10 only through its child: its own tile is the level-9 ancestor.
    Json::Value sources;
    std::istringstream(R"({
        "a": {"priority": 10, "maxlevel": 12, "baseurl": "a/"},
        "b": {"priority": 5, "maxlevel": 9, "baseurl": "b/",
              "child": {"name": "c", "maxlevel": 16, "baseurl": "c/", "version": 6}}})") >>
        sources;
    // Sorted by priority: "a" with 10 is tried first and "b" with 5 second, so sources()[1] is
    // "b".
    TileSourceList list(1, sources);
    FlatGeometry geometry;
    const Platform::TileKey key = mercatorKey(601, 301, 10);
    const Foundation::SharedPtr<TerrainTile> chain = list.createTile(key, true);
    ASSERT_TRUE(chain->acceptsLoaderOption());
    chain->setLoaderOption(Map3D::GeometryServiceLink::make(&geometry));
    // One URL is asked for, so "b" is not loaded in advance while "a" may still answer. Serving
    // nothing makes "a" fail.
    EXPECT_EQ(std::vector<std::string>{"a/10/601/map_10_601_301.orvex"}, serve({}));
    EXPECT_FALSE(chain->isReady());

    // The camera's eye at the origin, the priority reference over the tile.
    Platform::Camera camera;
    camera.eye = {0.0, 0.0, 0.0};
    const double target[3] = {(key.bounds[0] + key.bounds[2]) / 2, (key.bounds[1] + key.bounds[3]) / 2, 0.0};
    // Readiness alone does not move the chain on. The priority update notices the failed file and
    // starts the next source.
    EXPECT_TRUE(chain->updatePriority(camera, boxOf(0, 1), true, target));
    EXPECT_EQ(list.sources()[1], chain->currentSource());
    // Set a second time because the new source brings a new file, which has not yet been given the
    // geometry link.
    chain->setLoaderOption(Map3D::GeometryServiceLink::make(&geometry));
    manager().update(-1, true);
    std::map<std::string, int32_t> versions;
    for (const auto& job : source->pending)
        versions[job->options.url] = job->options.dataVersion;
    // Halving 601 and 301 gives the level 9 ancestor (300, 150) for "b", while its child, good to
    // level 16, supplies the tile at level 10. The child's version travels with its request.
    const std::map<std::string, int32_t> expected = {{"b/9/300/map_9_300_150.orvex", 0},
                                                     {"c/10/601/map_10_601_301.orvex", 6}};
    EXPECT_EQ(expected, versions);
    // The child's image is missing: the tile draws without that layer.
    serve({{"b/9/300/map_9_300_150.orvex", gradientPng(1, 1, 255)}});
    EXPECT_TRUE(chain->updatePriority(camera, boxOf(0, 1), true, target));
    // The distance from the origin to the centre of the unit box, (0.5, 0.5, 0.5), is the root of
    // 0.75. It is measured from the camera's eye and not from `target`.
    EXPECT_DOUBLE_EQ(std::sqrt(0.75), chain->distance());
    EXPECT_TRUE(chain->isReady());
    ASSERT_TRUE(chain->getGeometry());
    Render::RenderableMesh* drawn = chain->getRenderable(true);
    ASSERT_NE(nullptr, drawn);
    const auto pixel = drawCentre(*drawn);
    EXPECT_TRUE(near(pixel, 0, 0, 255)) << describe(pixel);

    // With no source left the chain is exhausted.
    const Foundation::SharedPtr<TerrainTile> last = TileSourceList(1, sources).createTile(mercatorKey(0, 0, 13), true);
    serve({});
    EXPECT_FALSE(last->updatePriority(camera, boxOf(0, 1), true, target));
    EXPECT_TRUE(last->exhausted());
    EXPECT_FALSE(last->updatePriority(camera, boxOf(0, 1), true, target));
}

namespace {

// The walk's view for its tests: an orthographic box from (min x, -2, -10) to (max x, 2, 10), and
// the frame the walk and its drawing are given.
struct WalkView {
    // The orthographic flag and box limit what collectRenderables draws. The frame just points at
    // the members, so this object must outlive each use of the frame.
    WalkView(double minX, double maxX)
    {
        camera.flags |= Platform::Camera::orthographic;
        const double box[6] = {minX, -2.0, -10.0, maxX, 2.0, 10.0};
        std::copy(box, box + 6, camera.orthoBox);
        frame.camera = &camera;
        frame.renderList = &list;
    }
    // A copy's frame would still point at the camera and list of the first object, so copying is
    // ruled out.
    WalkView(const WalkView&) = delete;
    WalkView& operator=(const WalkView&) = delete;

    Platform::Camera camera;
    Render::RenderList list;
    Compositing::LayerFrameContext frame;
};

// The flat quad moved 3 units east per column past 100, so the walk's tiles have boxes apart.
class SpreadGeometry : public FlatGeometry {
public:
    bool buildTileGeometry(const Platform::TileKey& key, Orvex::IProjection* projection, double height,
                           MapGeometry::TileGeometry& out) override
    {
        // The base class goes first, so its counters and planned failures keep working. The shift
        // is applied to a finished quad.
        if (!FlatGeometry::buildTileGeometry(key, projection, height, out))
            return false;
        const float shift = 3.0f * static_cast<float>(key.x - 100);
        // Index 2 is x in the five-float vertex of format 0; the packed format would need another
        // offset and step. Columns 100 to 103 end up at x -1 to 1, 2 to 4, 5 to 7 and 8 to 10.
        for (size_t v = 2; v < out.vertices.size(); v += 5)
            out.vertices[v] += shift;
        out.bounds[0] += shift;
        out.bounds[3] += shift;
        return true;
    }
};

} // namespace

TEST_F(TerrainTileDrawTest, TheWalksTilesAreDrawnNearestFirstWithStencilPrioritiesAndFadedLayers)
{
    Json::Value json;
    std::istringstream(R"({
        "northpole": {"url": "n.v2"},
        "img": {"priority": 10, "maxlevel": 12, "baseurl": "i/", "provider": "B", "opacity": 0.5,
                "child": [{"name": "c0", "priority": 2, "maxlevel": 12, "baseurl": "c0/", "opacity": 0.25},
                          {"name": "c1", "priority": 1, "maxlevel": 12, "baseurl": "c1/", "fade-out-angle": 60}]},
        "a": {"priority": 20, "maxlevel": 12, "baseurl": "a/", "provider": "A"}})") >>
        json;
    // Source "a" covers column 102 only (a metre inside, clear of the neighbours' edges).
    const Platform::TileKey only = mercatorKey(102, 200, 10);
    // The first two numbers are minimums and move inwards by adding 1, the last two are maximums
    // and move inwards by subtracting it. Columns 101 and 103 therefore fall to "img".
    for (int i = 0; i < 4; ++i)
        json["a"]["aabb"][std::to_string(i)] = only.bounds[i] + (i < 2 ? 1.0 : -1.0);
    const Foundation::SharedPtr<TileSourceList> sources(new TileSourceList(1, json));
    Map3D::TerrainTraverse walk(sources, nullptr);

    // Looking down 30 degrees off the vertical (up is +z), over a window from x -2 to 8: columns
    // 100 to 102 are seen, 103 (x 8 to 10) is not; the eye lies east, so 102 is nearest.
    WalkView view(-2.0, 8.0);
    view.camera.target = {0.0, 0.0, 1000.0};
    // The offset of 50 sideways and 50 times the root of 3 upwards gives the 30 degrees. They are
    // half of the fade-out angle of 60, from which the opacity of 0.5 for "c1" follows.
    view.camera.eye = {50.0, 0.0, 1000.0 + 50.0 * std::sqrt(3.0)};
    Render::RenderList& list = view.list;
    Compositing::LayerFrameContext& frame = view.frame;
    SpreadGeometry geometry;
    auto walkOnce = [&] {
        ASSERT_TRUE(walk.beginTraversal(frame));
        for (int x = 103; x >= 100; --x)
            walk.requestTile(mercatorKey(x, 200, 10), true);
        walk.endTraversal();
        // The links are handed out after endTraversal, when activeTiles holds this walk's tiles. A
        // loader without one can't build its mesh.
        for (const auto& tile : walk.activeTiles())
            tile->setLoaderOption(Map3D::GeometryServiceLink::make(&geometry));
    };
    walkOnce();
    EXPECT_FALSE(walk.providersChanged());
    // Every request answered, the pole with a mesh tile, the others with a blue image.
    std::set<std::string> served;
    // Several rounds, so that requests which appear after an earlier answer are served as well.
    // The set counts a URL once however often it is asked for.
    for (int round = 0; round < 5; ++round) {
        manager().update(-1, true);
        std::map<std::string, std::string> files;
        for (const std::string& url : pendingUrls())
            files[url] = url == "n.v2" ? quadTile(gradientPng(1, 1)) : gradientPng(1, 1, 255);
        for (const std::string& url : serve(files))
            served.insert(url);
    }
    // Column 102 comes from "a" and has no layers. The other three tiles each bring the images of
    // "c0" and "c1": 4 + 6 + 1 makes 11.
    EXPECT_EQ(11u, served.size()) << "four tiles, three with two layers, one pole";
    walk.collectRenderables(frame, 3); // the meshes are built on first drawing
    // That first drawing was needed just for its side effect, so its items are dropped before the
    // list is checked.
    list.clear();

    walkOnce();
    EXPECT_TRUE(walk.providersChanged());
    EXPECT_EQ("{\"action\":\"providers\",\"providers\":[\"A\",\"B\"]}\n", walk.providersJson());
    // A frame the walk cannot start (no camera) reports no change: the layer would otherwise
    // send the same providers again on every such frame.
    Compositing::LayerFrameContext withoutCamera;
    EXPECT_FALSE(walk.beginTraversal(withoutCamera));
    EXPECT_FALSE(walk.providersChanged());
    // The walk that could not start left the earlier result in place, so level and active tiles
    // are still those of the walk before it.
    EXPECT_EQ(10, walk.currentLevel());
    const auto& active = walk.activeTiles();
    ASSERT_EQ(4u, active.size());
    const std::vector<int> columns = {active[0]->key().x, active[1]->key().x, active[2]->key().x, active[3]->key().x};
    EXPECT_EQ(std::vector<int>({103, 102, 101, 100}), columns);
    std::vector<Render::RenderableMesh*> expected;
    // Starts at 1 because column 103, although nearest to the eye and first in the list, lies
    // outside the window. The pole's tile is expected after all the others.
    for (size_t i = 1; i < 4; ++i)
        expected.push_back(active[i]->getRenderable(true));
    expected.push_back(walk.poleTiles()[0]->getRenderable(true));
    walk.collectRenderables(frame, 3);
    ASSERT_EQ(4u, list.items.size());
    // The reference falls by one per drawn tile, nearest first. Tiles out of view use up no
    // number, so column 102 gets 255.
    const int32_t references[4] = {255, 254, 253, 252};
    for (size_t i = 0; i < 4; ++i) {
        auto* drawn = static_cast<Render::RenderableMesh*>(list.items[i].renderable);
        EXPECT_EQ(expected[i], drawn) << i;
        EXPECT_EQ(3u, list.items[i].layerId);
        for (const Render::MeshPart& part : drawn->parts) {
            // Every part of a tile carries the same reference and state, so the parts rank
            // together against other tiles.
            EXPECT_EQ(7, part.material.stencilFunction) << i;
            EXPECT_EQ(2, part.material.stencilPass) << i;
            EXPECT_EQ(references[i], part.material.stencilReference) << i;
        }
    }
    // Column 101: the source's opacity, child 0's on layer 1, child 1 faded to half on layer 2.
    const Render::MeshPart& part = static_cast<Render::RenderableMesh*>(list.items[1].renderable)->parts[0];
    EXPECT_EQ(0.5f, part.material.colour[3]);
    EXPECT_EQ(0.25f, part.layerOpacities[0]);
    EXPECT_NEAR(0.5f, part.layerOpacities[1], 1e-5);
    // The faded value is also found in the source itself, not just in the mesh part that was
    // drawn.
    EXPECT_NEAR(0.5f, sources->findSource("c1")->opacity, 1e-5);
    // Asked for again in the same frame (its layers attached already), it keeps them.
    EXPECT_EQ(list.items[1].renderable, active[2]->getRenderable(true));
    EXPECT_EQ(0.25f, part.layerOpacities[0]);
    EXPECT_NEAR(0.5f, part.layerOpacities[1], 1e-5);
    // Column 102 from "a": its own opacity.
    EXPECT_EQ(1.0f, static_cast<Render::RenderableMesh*>(list.items[0].renderable)->parts[0].material.colour[3]);

    // The same providers again: no change to report.
    walkOnce();
    EXPECT_FALSE(walk.providersChanged());

    // Queries: the ray down onto column 100 at x 0 and the height under it, at level 10.
    Map3D::TerrainRayHit hit;
    const double origin[3] = {0.0, 0.0, 10.0}, down[3] = {0.0, 0.0, -1.0};
    // At x 0 the ray meets the quad of column 100, which spans -1 to 1; the next column starts at
    // 2.
    ASSERT_TRUE(walk.intersectRay(origin, down, hit));
    EXPECT_EQ(10, hit.level);
    EXPECT_NEAR(0.0, hit.point[2], 1e-6);
    Map3D::TerrainHeightSample sample;
    // (Without a composite the world is earth-centred: up is the position's own direction.)
    const double position[3] = {0.0, 0.0, 5.0};
    ASSERT_TRUE(walk.sampleHeight(position, sample));
    EXPECT_EQ(10, sample.level);
    // The walk's height is 0, that of the mesh, and not the 42 the geometry service would answer,
    // so it is found on the tiles themselves.
    EXPECT_NEAR(0.0, sample.point[2], 1e-6);
}

TEST_F(TerrainTileDrawTest, ReadyDescendantsStandInForAParentStillLoading)
{
    Json::Value json;
    std::istringstream(R"({"img": {"maxlevel": 12, "baseurl": "i/"}})") >> json;
    Platform::Camera camera;
    Compositing::LayerFrameContext frame;
    frame.camera = &camera;
    FlatGeometry geometry;
    // Two neighbouring parents, each with its four children and two grandchildren under its
    // first child; a walk asks for the parents in either order.
    const Platform::TileKey parents[2] = {mercatorKey(300, 200, 9), mercatorKey(301, 200, 9)};
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "east parent first" : "west parent first");
        Map3D::TerrainTraverse walk(Foundation::SharedPtr<TileSourceList>(new TileSourceList(1, json)), nullptr);
        std::vector<Platform::TileKey> descendants;
        for (const Platform::TileKey& parent : parents) {
            for (int i = 0; i < 4; ++i)
                descendants.push_back(mercatorKey(2 * parent.x + i % 2, 2 * parent.y + i / 2, 10));
            descendants.push_back(mercatorKey(4 * parent.x, 4 * parent.y, 11));
            descendants.push_back(mercatorKey(4 * parent.x + 1, 4 * parent.y + 1, 11));
        }
        // Two walks while nothing is ready, the second asking for stand-ins (none yet).
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(walk.beginTraversal(frame));
            for (const Platform::TileKey& parent : parents)
                walk.requestTile(parent, true);
            for (const Platform::TileKey& key : descendants)
                walk.requestTile(key, true);
            // Nothing is ready yet, so the call must add no tile; the count of 14 below is the 2
            // parents and 12 descendants requested directly.
            walk.showLoadedDescendants(parents[0], true);
            walk.endTraversal();
        }
        EXPECT_EQ(14u, walk.activeTiles().size());
        for (const auto& tile : walk.activeTiles())
            tile->setLoaderOption(Map3D::GeometryServiceLink::make(&geometry));
        std::map<std::string, std::string> files;
        for (const Platform::TileKey& key : descendants) {
            const std::string l = std::to_string(key.level), x = std::to_string(key.x);
            files["i/" + l + "/" + x + "/map_" + l + "_" + x + "_" + std::to_string(key.y) + ".orvex"] = gradientPng(1, 1);
        }
        serveOnly(files);
        for (const auto& tile : walk.activeTiles())
            EXPECT_EQ(tile->key().level > 9, tile->isReady()) << tile->key().level;

        ASSERT_TRUE(walk.beginTraversal(frame));
        // This walk requests no tile itself. What is active afterwards comes from the two calls
        // alone, and the order of the parents must not change it.
        walk.showLoadedDescendants(parents[reversed ? 1 : 0], true);
        walk.showLoadedDescendants(parents[reversed ? 0 : 1], true);
        walk.endTraversal();
        std::set<std::pair<int, int>> drawn;
        for (const auto& tile : walk.activeTiles())
            drawn.insert({tile->key().level, tile->key().x});
        // Four children for each parent. The grandchildren are ready too but lie under a ready
        // child, which already covers their ground. The set holds four entries because it leaves
        // out the row.
        EXPECT_EQ(8u, walk.activeTiles().size());
        EXPECT_EQ((std::set<std::pair<int, int>>{{10, 600}, {10, 601}, {10, 602}, {10, 603}}), drawn);
    }
}

TEST_F(TerrainTileDrawTest, AMeshSourcesFirstChildSetsTheMaterialOpacity)
{
    Json::Value json;
    std::istringstream(R"({"mesh": {"type": "3D", "maxlevel": 12, "baseurl": "m/", "opacity": 0.8,
                                     "child": {"maxlevel": 12, "baseurl": "o/", "opacity": 0.3}}})") >>
        json;
    Map3D::TerrainTraverse walk(Foundation::SharedPtr<TileSourceList>(new TileSourceList(1, json)), nullptr);
    WalkView view(-2.0, 2.0);
    Render::RenderList& list = view.list;
    Compositing::LayerFrameContext& frame = view.frame;
    const Platform::TileKey key = mercatorKey(300, 200, 9);
    // The first round requests the tile and its overlay and has them answered; the second walk
    // then works with loaded files. No geometry link is handed out, since a mesh tile brings its
    // own vertices.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(walk.beginTraversal(frame));
        walk.requestTile(key, true);
        walk.endTraversal();
        serve({{"m/9/300/map_9_300_200.orvex", quadTile(gradientPng(1, 1))},
               {"o/9/300/map_9_300_200.orvex", gradientPng(1, 1)}});
    }
    walk.collectRenderables(frame, 1);
    ASSERT_EQ(1u, list.items.size());
    const auto* drawn = static_cast<Render::RenderableMesh*>(list.items[0].renderable);
    ASSERT_FALSE(drawn->parts.empty());
    // The child's 0.3 replaces the source's 0.8 and is not multiplied with it, which would give
    // 0.24.
    for (const Render::MeshPart& part : drawn->parts)
        EXPECT_NEAR(0.3f, part.material.colour[3], 1e-6);
}

TEST_F(TerrainTileDrawTest, TheNearerOfTwoOverlappingTilesWinsThroughTheStencil)
{
    // Two tiles over the same quad at the same depth, the red one nearer (requested first, equal
    // distances keep that order) but drawn first: without the stencil the blue one drawn after it
    // would cover it.
    Json::Value json;
    std::istringstream(R"({"img": {"maxlevel": 12, "baseurl": "i/"}})") >> json;
    Map3D::TerrainTraverse walk(Foundation::SharedPtr<TileSourceList>(new TileSourceList(1, json)), nullptr);
    WalkView view(-2.0, 2.0);
    Render::RenderList& list = view.list;
    Compositing::LayerFrameContext& frame = view.frame;
    FlatGeometry geometry;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(walk.beginTraversal(frame));
        walk.requestTile(mercatorKey(101, 200, 10), true);
        walk.requestTile(mercatorKey(100, 200, 10), true);
        walk.endTraversal();
        // Both tiles get the same service, so their quads coincide and neither can win by depth or
        // position.
        for (const auto& tile : walk.activeTiles())
            tile->setLoaderOption(Map3D::GeometryServiceLink::make(&geometry));
        serve({{"i/10/101/map_10_101_200.orvex", redPng()},
               {"i/10/100/map_10_100_200.orvex", gradientPng(1, 1, 255)}});
        // Emptied in each round, so that the list finally holds the items of the last walk alone.
        list.clear();
        walk.collectRenderables(frame, 1);
    }
    ASSERT_EQ(2u, list.items.size());
    const Platform::Camera screen = rendertest::RendererFixture::camera();
    // The list is drawn as one frame, because the stencil values of the first tile have to be
    // there when the second is tested. The fixture's screen camera is used here, while the walk
    // had its own view.
    m_renderer->setFrameParameters(7, kGreen.data(), 1.0f, 0, 0, kWidth, kHeight);
    m_renderer->setView(screen, Compositing::RenderOptions());
    m_renderer->renderFrame(screen, list);
    m_renderer->endFrame();
    const auto pixel = pixelAt(kWidth / 2, kHeight / 2);
    EXPECT_TRUE(near(pixel, 255, 0, 0)) << describe(pixel);
}
