// The skirts of a height-map tile with a draped picture, drawn on a real device and read back:
// a wall hangs under each edge of the tile, seen from either side of it.
#include "Map3D/Tile3DFile.h"
#include "Map3D/TileGeodesy.h"
#include "Map3D/TileGeometryLoader.h"

#include "Orvex/ThreadSlots.h"
#include "RendererFixture.h"
#include "ResourceFixture.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "support/LookAtCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

class HeightMeshSkirts : public rendertest::ResourceFixture {
protected:
    void SetUp() override
    {
        ResourceFixture::SetUp();
        m_renderer = std::make_unique<Render::OGL20::Renderer>(&device());
        m_renderer->initialize();
        m_renderer->setSurfaceSize(kWidth, kHeight);
        Orvex::setCurrentRenderSystem(&device(), m_renderer.get());
    }
    void TearDown() override
    {
        Orvex::setCurrentRenderSystem(&device(), nullptr);
        m_renderer.reset();
        ResourceFixture::TearDown();
    }
    std::unique_ptr<Render::OGL20::Renderer> m_renderer;
};

// Raw float samples ("mTex" container), all `metres` above the ellipsoid.
std::string flatHeights(int side, double metres)
{
    std::string out = "mTex";
    const uint32_t length = static_cast<uint32_t>(side * side * 4);
    const uint16_t size = static_cast<uint16_t>(side);
    const uint32_t format = 15;
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(reinterpret_cast<const char*>(&size), 2);
    out.append(reinterpret_cast<const char*>(&size), 2);
    out.append(reinterpret_cast<const char*>(&format), 4);
    const float raw = static_cast<float>(metres / Map3D::TileGeometryLoader::kHeightFactor +
                                         Map3D::TileGeometryLoader::kHeightOffset);
    for (int i = 0; i < side * side; ++i)
        out.append(reinterpret_cast<const char*>(&raw), 4);
    return out;
}

// A one-pixel opaque red PNG.
std::string redPng()
{
    Foundation::Bitmap red;
    red.create(1, 1, 2, 0);
    red.pixels[0] = 255;
    red.pixels[3] = 255;
    std::vector<uint8_t> png;
    red.encodePNG(png);
    return std::string(png.begin(), png.end());
}

Platform::Vector3 add(const Platform::Vector3& a, const Platform::Vector3& b, double scale)
{
    return {a.x + b.x * scale, a.y + b.y * scale, a.z + b.z * scale};
}

} // namespace

// A tile 9.8 km a side at the equator, its ground 500 m up, a red picture draped over it: its
// skirts reach down to 1,223 m below the ellipsoid (an eighth of the tile's width). Each edge's
// wall is looked at from 2 km away at a slant, at the middle of its height, from beyond the edge
// (its outer face, the one an eye above the ground meets through a crack) and from under the
// tile (its inner face, which a camera below the ground meets): the wall is drawn either way.
TEST_F(HeightMeshSkirts, EachEdgesWallIsDrawnSeenFromEitherSide)
{
    Platform::TileKey key;
    key.set(2048, 2047, 12, 1);
    Map3D::Geodesy::tileRectangle(2048, 2047, 12, key.bounds);
    Map3D::TileGeometryFile file(1, key, "heights.raw", 0, {Map3D::TileLayer{"red.png", "red", 0, false}}, key);
    serve({{"heights.raw", flatHeights(16, 500.0)}, {"red.png", redPng()}});
    Render::RenderableMesh* drawn = file.getRenderable(true);
    ASSERT_NE(nullptr, drawn);
    ASSERT_EQ(2u, drawn->parts.size()) << "the ground and its skirts";

    const double* b = key.bounds;
    const double middleX = (b[0] + b[2]) / 2, middleY = (b[1] + b[3]) / 2;
    const double wallMiddle = (500.0 - 0.125 * (b[2] - b[0])) / 2;
    struct Edge {
        const char* name;
        double x, y;          // the edge's middle, Mercator metres
        double outX, outY;    // out of the tile, east and north
    };
    const Edge edges[] = {{"south", middleX, b[1], 0, -1},
                          {"north", middleX, b[3], 0, 1},
                          {"west", b[0], middleY, -1, 0},
                          {"east", b[2], middleY, 1, 0}};
    for (const Edge& edge : edges) {
        for (const double side : {1.0, -1.0}) {
            SCOPED_TRACE(std::string(edge.name) + (side > 0 ? " edge from beyond it" : " edge from under the tile"));
            double latitude, longitude, at[3];
            Map3D::Geodesy::fromMercator(edge.x, edge.y, latitude, longitude);
            Map3D::Geodesy::toEarthCentred(latitude, longitude, wallMiddle, at);
            // East, north and up there.
            const Platform::Vector3 east{-std::sin(longitude), std::cos(longitude), 0.0};
            const Platform::Vector3 north{-std::sin(latitude) * std::cos(longitude),
                                          -std::sin(latitude) * std::sin(longitude), std::cos(latitude)};
            const Platform::Vector3 up{std::cos(latitude) * std::cos(longitude),
                                       std::cos(latitude) * std::sin(longitude), std::sin(latitude)};
            const Platform::Vector3 out = add(add({0, 0, 0}, east, edge.outX), north, edge.outY);
            const Platform::Vector3 along = add(add({0, 0, 0}, east, edge.outY), north, -edge.outX);
            const Platform::Vector3 target{at[0], at[1], at[2]};
            const Platform::Vector3 eye = add(add(target, out, 2000.0 * side), along, 1000.0);
            Platform::Camera camera = rendertest::RendererFixture::camera();
            testsupport::lookAtCamera(camera, eye, target, up, kWidth, 1.0, 100000.0);
            Render::RenderList list;
            rendertest::RendererFixture::addItem(list, *drawn);
            const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
            m_renderer->setFrameParameters(7, green, 1.0f, 0, 0, kWidth, kHeight);
            m_renderer->setView(camera, Compositing::RenderOptions());
            m_renderer->renderFrame(camera, list);
            m_renderer->endFrame();
            const auto pixel = pixelAt(kWidth / 2, kHeight / 2);
            EXPECT_TRUE(pixel[0] > 240 && pixel[1] < 15 && pixel[2] < 15)
                << "the wall's red, not " << int(pixel[0]) << "," << int(pixel[1]) << "," << int(pixel[2]);
        }
    }
}
