// 3D object groups with a real resource manager and device: the model file loaded through the
// manager, the levels of a group made from an object file requested and released by distance,
// and a frame that draws the group's objects as instances of the model.
#include "MapObject/Object3DGroup.h"

#include "ResourceFixture.h"
#include "VectorLayerSupport.h"
#include "Orvex/ThreadSlots.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "support/StdoutCapture.h"
#include "support/Tile3Dv2Writer.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>

using MapObject::Object3DGroup;
using testsupport::StdoutCapture;

namespace {

// A red square of side 0.4 around the model's origin, in the z = 0 plane.
std::string boxModel()
{
    testsupport::V2File file;
    testsupport::V2Object object;
    testsupport::V2Texture red;
    red.colour[1] = red.colour[2] = 0.0f;
    object.textures.push_back(red);
    testsupport::V2Block block;
    for (auto [x, y] : {std::pair<double, double>{-0.2, -0.2}, {0.2, -0.2}, {0.2, 0.2}, {-0.2, 0.2}}) {
        testsupport::V2Vertex v;
        v.x = x;
        v.y = y;
        block.vertices.push_back(v);
    }
    object.blocks.push_back(block);
    object.parts.push_back(testsupport::V2Part{0, 0, {0, 1, 2, 0, 2, 3}});
    file.objects.push_back(object);
    const std::vector<uint8_t> bytes = testsupport::v2File(file);
    return std::string(bytes.begin(), bytes.end());
}

const double kBox[6] = {-0.2, -0.2, 0.0, 0.2, 0.2, 0.0};

class Object3DGroupDrawTest : public rendertest::ResourceFixture {
protected:
    void SetUp() override
    {
        ResourceFixture::SetUp();
        harness = std::make_unique<vectortest::Harness>(false);
        harness->composite.getRenderOptions().geocentric = false;
        vectortest::orthoCamera(camera, 0.0, 0.0, 4.0);
    }
    void TearDown() override
    {
        harness.reset();
        ResourceFixture::TearDown();
    }
    bool update(Object3DGroup& group, double eyeHeight = 1000.0)
    {
        camera.eye.z = eyeHeight;
        camera.update();
        StdoutCapture quiet;
        return group.update(camera, 0, 12, nullptr);
    }

    std::unique_ptr<vectortest::Harness> harness;
    Platform::Camera camera;
};

} // namespace

TEST_F(Object3DGroupDrawTest, AFrameDrawsTheGroupsObjectsAsInstancesOfTheModel)
{
    Object3DGroup group(1, 1, harness->layer, 2);
    StdoutCapture quiet;
    ASSERT_TRUE(group.configure(Json::Value(Json::objectValue) = [] {
        Json::Value value;
        value["url"] = "box.orvex";
        value["clip-distance"] = 5000;
        return value;
    }()));
    serve({{"box.orvex", boxModel()}});
    ASSERT_TRUE(group.isFlagged());
    ASSERT_TRUE(group.placeObject(-0.5, 0.0, 0.0, 1, 0.0, 1.0, 1.0, 1e-3));
    ASSERT_TRUE(group.placeObject(0.5, 0.0, 0.0, 2, 0.0, 1.0, 1.0, 1e-3));
    update(group);
    // The model box came from the loaded mesh.
    EXPECT_NEAR(0.2, group.modelBox()[3], 1e-4);
    EXPECT_EQ(2u, group.instances[3].size());
    ASSERT_NE(nullptr, group.getRenderable(3));

    Render::OGL20::Renderer renderer(&device());
    renderer.initialize();
    renderer.setSurfaceSize(kWidth, kHeight);
    Orvex::setCurrentRenderSystem(&device(), &renderer);
    Platform::Camera view;
    view.viewportWidth = kWidth;
    view.viewportHeight = kHeight;
    view.viewMatrix = Platform::Matrix4::identity();
    view.projectionMatrix = Platform::Matrix4::identity();
    view.nearPlane = 1.0;
    view.farPlane = 100.0;
    Render::RenderList list;
    list.items.push_back(Render::RenderItem{&group, Render::kKindRenderGroup, 1.0f, 0, 0});
    list.passMask |= group.passMask;
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    renderer.setFrameParameters(7, black, 1.0f, 0, 0, kWidth, kHeight);
    renderer.setView(view, Compositing::RenderOptions());
    renderer.renderFrame(view, list);
    renderer.endFrame();
    // Clip-space x -0.5 and 0.5 are pixels 16 and 48; the squares reach 0.2 either side.
    for (int x : {16, 48}) {
        const auto pixel = pixelAt(x, 32);
        EXPECT_GT(pixel[0], 250) << x;
        EXPECT_LT(pixel[1], 5) << x;
    }
    for (int x : {2, 32, 62})
        EXPECT_LT(pixelAt(x, 32)[0], 5) << x;
    Orvex::setCurrentRenderSystem(&device(), nullptr);
}

TEST_F(Object3DGroupDrawTest, ALevelGroupLoadsTheLevelOfItsNearestObjectAndReleasesTheOthers)
{
    Object3DGroup group(1, 1, harness->layer, 2);
    group.setupLevels("models/", "box.orvex", kBox, 1000.0, true);
    ASSERT_TRUE(group.placeObject(0.0, 0.0, 0.0, 1, 0.0, 1.0, 1.0, 1e-3));

    // Far (0.9 of the clip distance): level 0, requested with flags 3.
    EXPECT_TRUE(update(group, 900.0));
    serveOnly({});
    ASSERT_EQ(std::vector<std::string>{"models/lod0/box.orvex"}, pendingUrls());
    EXPECT_EQ(3, source->pending[0]->requestFlags);
    serve({{"models/lod0/box.orvex", boxModel()}});
    EXPECT_EQ(Resource::Handler::StateActive, group.levelLoader(0)->getState());

    // Near: level 3 is loaded, and once it is active the others go.
    EXPECT_TRUE(update(group, 50.0));
    serve({{"models/lod3/box.orvex", boxModel()}});
    EXPECT_FALSE(update(group, 50.0));
    serve({});
    EXPECT_EQ(Resource::Handler::StateActive, group.levelLoader(3)->getState());
    EXPECT_NE(Resource::Handler::StateActive, group.levelLoader(0)->getState());

    // Out of range: every level is released.
    update(group, 5000.0);
    serve({});
    for (int level = 0; level < 4; ++level)
        EXPECT_NE(Resource::Handler::StateActive, group.levelLoader(level)->getState()) << level;

    // A level that failed is requested again after a release.
    EXPECT_TRUE(update(group, 900.0));
    serve({{"models/lod0/box.orvex", "broken"}});
    EXPECT_NE(Resource::Handler::StateActive, group.levelLoader(0)->getState());
    update(group, 5000.0);
    serve({});
    EXPECT_TRUE(update(group, 900.0));
    serveOnly({});
    EXPECT_EQ(std::vector<std::string>{"models/lod0/box.orvex"}, pendingUrls());
}
