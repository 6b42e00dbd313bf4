// The icon layer drawn through a composite and the real OpenGL ES 2.0 renderer, read back
// pixel by pixel (one world unit is one pixel, x to the right and y up), and tapped through
// the composite's selection pass.
#include "IconDrawFixture.h"

#include "Foundation/Bitmap.h"
#include "Orvex/InputEvent.h"
#include "Orvex/ThreadSlots.h"
#include "Render/OpenGL2.0/Device.h"
#include "Render/OpenGL2.0/Renderer.h"
#include "Render/TextureResource.h"
#include "Resource/EngineHooks.h"
#include "Resource/Font.h"
#include "Resource/ResourceManager.h"
#include "support/RendererFixture.h"
#include "support/ServicesForTest.h"
#include "support/StdoutCapture.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace {

// The top-left quarter of each 16 x 16 sprite state has its own colour, the top-right quarter
// is white and the bottom half blue, so a flip, a swap or a turn shows.
const uint8_t kStateColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 255, 255}};

Foundation::Bitmap spriteSheet(int states)
{
    Foundation::Bitmap sheet;
    sheet.create(16 * states, 16, 2, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16 * states; ++x) {
            const int local = x % 16;
            const uint8_t* colour = kStateColours[x / 16];
            uint8_t rgba[4] = {0, 0, 255, 255};
            if (y < 8 && local < 8)
                std::copy(colour, colour + 3, rgba);
            else if (y < 8)
                rgba[0] = rgba[1] = rgba[2] = 255;
            std::copy(rgba, rgba + 4, sheet.pixels.data() + (static_cast<size_t>(y) * sheet.width + x) * 4);
        }
    }
    return sheet;
}

class IconLayerDraw : public icontest::DrawFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DrawFixture::SetUp());
        harness->composite.setClearColour(0.0f, 0.0f, 0.0f, 1.0f);
        vectortest::CallbackRecorder::instance().take();
    }
    // A group of vertically centred icons drawing the sprite sheet.
    MapObject::IconGroup& addGroup(const std::string& name, int states, const std::string& keys = "")
    {
        const std::string params = R"({"name": ")" + name + R"(", "y-align": "vcenter", "bitmap-state-count": )" +
                                   std::to_string(states) + keys + "}";
        EXPECT_TRUE(harness->run("addIconGroup", params));
        MapObject::IconGroup& group = harness->group(name);
        group.bitmapTexture.reset(new Render::TextureResource(harness->composite.getId(), spriteSheet(states),
                                                              16 * states, 16, 0));
        Resource::ResourceManager::instance()->update(-1, true);
        return group;
    }
    void frame()
    {
        harness->composite.update();
        harness->composite.render();
    }
    // The callbacks of one frame after a tap at window pixel (x, y), origin bottom-left.
    std::vector<Json::Value> tap(float x, float y)
    {
        Orvex::InputEvent event;
        event.type = Orvex::Tap;
        event.x = event.x2 = x;
        event.y = event.y2 = y;
        EXPECT_TRUE(harness->layer->handleInput(event)) << "taps are consumed";
        frame();
        return vectortest::CallbackRecorder::instance().take();
    }
    static bool isColour(const std::array<uint8_t, 4>& p, int r, int g, int b)
    {
        return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
    }
    static bool isColour(const std::array<uint8_t, 4>& p, const uint8_t* rgb) { return isColour(p, rgb[0], rgb[1], rgb[2]); }

};

TEST_F(IconLayerDraw, TheChosenSpriteStateIsDrawnUprightAroundTheIconsPoint)
{
    addGroup("default", 4);
    // The icon at world (10, 5): the quad covers pixels 34..50 across and 29..45 up.
    ASSERT_TRUE(harness->run("addIcon", R"({"id": 1, "x": 10, "y": 5, "state": 3})"));
    frame();
    frame();
    EXPECT_TRUE(isColour(pixelAt(37, 42), kStateColours[3])) << "fourth state, its top-left quarter";
    EXPECT_TRUE(isColour(pixelAt(47, 42), 255, 255, 255)) << "top-right";
    EXPECT_TRUE(isColour(pixelAt(37, 32), 0, 0, 255)) << "bottom half";
    EXPECT_TRUE(isColour(pixelAt(47, 32), 0, 0, 255));
    EXPECT_TRUE(isColour(pixelAt(20, 20), 0, 0, 0)) << "nothing elsewhere";
    EXPECT_TRUE(isColour(pixelAt(52, 37), 0, 0, 0)) << "nothing past the quad";

    // State 6 of 4 is the third; a turn by 90 degrees brings the top to the left.
    ASSERT_TRUE(harness->run("setObjectParameters", R"({"id": 1, "state": 6, "rotation": 90})"));
    frame();
    EXPECT_TRUE(isColour(pixelAt(37, 32), kStateColours[2])) << "top-left quarter now bottom-left";
    EXPECT_TRUE(isColour(pixelAt(37, 42), 255, 255, 255));
    EXPECT_TRUE(isColour(pixelAt(47, 42), 0, 0, 255)) << "bottom half now on the right";

    // A sprite count raised after the frames were built keeps indexing the frames built.
    ASSERT_TRUE(harness->run("setGroupParameters", R"({"name": "default", "bitmap-state-count": 9})"));
    ASSERT_TRUE(harness->run("setObjectParameters", R"({"id": 1, "state": 8, "rotation": 0})"));
    frame();
    EXPECT_TRUE(isColour(pixelAt(37, 42), kStateColours[0])) << "8 of the 4 frames built";
}

TEST_F(IconLayerDraw, IconsFadeInOverTheirTimeAndARebuildShowsThemAtOnce)
{
    MapObject::IconGroup& group = addGroup("default", 1, R"(, "fade-in-time": 400)");
    ASSERT_TRUE(harness->run("addIcon", R"({"id": 1, "x": 0, "y": 0})"));
    frame();
    ASSERT_EQ(1u, group.instances[0].size());
    EXPECT_EQ(0.0f, group.instances[0][0].opacity);
    EXPECT_TRUE(isColour(pixelAt(29, 35), 0, 0, 0)) << "drawn transparent first";

    services.time = 1100; // the fade starts with this frame
    frame();
    services.time = 1300;
    frame();
    const float halfway = group.instances[0][0].opacity;
    EXPECT_GT(halfway, 0.2f);
    EXPECT_LT(halfway, 0.8f);
    const std::array<uint8_t, 4> faded = pixelAt(29, 35);
    EXPECT_GT(faded[0], 40);
    EXPECT_LT(faded[0], 215);
    services.time = 1500;
    frame();
    EXPECT_FLOAT_EQ(1.0f, group.instances[0][0].opacity);
    EXPECT_TRUE(isColour(pixelAt(29, 35), kStateColours[0]));

    // A second icon fades; a rebuild during its fade shows it whole.
    ASSERT_TRUE(harness->run("addIcon", R"({"id": 2, "x": -20, "y": -20})"));
    frame();
    services.time = 1600;
    frame();
    ASSERT_TRUE(harness->run("setObjectParameters", R"({"id": 2, "data": "again"})"));
    frame();
    for (const Render::RenderInstance& instance : group.instances[0])
        EXPECT_FLOAT_EQ(1.0f, instance.opacity) << instance.id;
    EXPECT_TRUE(isColour(pixelAt(9, 15), kStateColours[0]));
}

TEST_F(IconLayerDraw, ScreenProjectedIconsKeepTheirPixelSizeAndLeaveTheViewBehindTheCamera)
{
    MapObject::IconGroup& group = addGroup("default", 1, R"(, "use-2d-projection": true)");
    vectortest::perspectiveCamera(harness->composite.getCamera(), 0.0, 0.0, 100.0);
    ASSERT_TRUE(harness->run("addIcons", R"([{"id": 1, "x": 0, "y": 0}, {"id": 2, "x": 0, "y": 0, "height": 500}])"));
    frame();
    frame();
    // 16 pixels wide at the centre of the view however far the ground is.
    EXPECT_TRUE(isColour(pixelAt(29, 35), kStateColours[0]));
    EXPECT_TRUE(isColour(pixelAt(35, 35), 255, 255, 255));
    EXPECT_TRUE(isColour(pixelAt(32, 28), 0, 0, 255));
    EXPECT_TRUE(isColour(pixelAt(32, 20), 0, 0, 0));
    ASSERT_EQ(2u, group.instances[0].size());
    for (const Render::RenderInstance& instance : group.instances[0]) {
        if (instance.id != 2)
            continue;
        EXPECT_EQ(-9999.0, instance.worldMatrix.at(0, 3));
        EXPECT_EQ(-9999.0, instance.worldMatrix.at(1, 3));
    }
}

TEST_F(IconLayerDraw, CameraYawTurnsIconsThatDoNotFollowItAndFarCamerasDropTheDepthTest)
{
    MapObject::IconGroup& group =
        addGroup("default", 1, R"(, "follow-camera-rotation": false, "depth-test": true, "fixed-size": true)");
    ASSERT_TRUE(harness->run("addIcon", R"({"id": 1, "x": 0, "y": 0})"));
    // Looking down with "up" along +x (screen right is world -y): the camera's yaw is a quarter
    // turn, which the icon takes on top of its own rotation 0.
    Platform::Camera& camera = harness->composite.getCamera();
    camera.up = {1.0, 0.0, 0.0};
    Platform::Matrix4::lookAt(camera.viewMatrix, camera.eye, camera.target, camera.up);
    camera.update();
    frame();
    frame();
    const Platform::Matrix4& placed = group.instances[0][0].worldMatrix;
    EXPECT_NEAR(0.0, placed.at(0, 0), 1e-6) << "turned a quarter";
    EXPECT_NEAR(1.0, std::fabs(placed.at(1, 0)), 1e-6);
    // Turned by the yaw in world space: its top-left quarter lands at the bottom right of the
    // screen and its bottom half at the top.
    EXPECT_TRUE(isColour(pixelAt(35, 29), kStateColours[0]));
    EXPECT_TRUE(isColour(pixelAt(29, 29), 255, 255, 255));
    EXPECT_TRUE(isColour(pixelAt(32, 37), 0, 0, 255));

    ASSERT_FALSE(group.meshItems.empty());
    EXPECT_EQ(1, group.meshItems[0].mesh->data()->parts[0].material.depthTest) << "eye 1000 from the target";
    camera.eye.z = 20000.0;
    camera.farPlane = 40000.0;
    frame();
    EXPECT_EQ(0, group.meshItems[0].mesh->data()->parts[0].material.depthTest);
}

TEST_F(IconLayerDraw, TapsAnswerWithTheIconOfTheGroupThatDrewItNearest)
{
    addGroup("harbours", 1);
    addGroup("ships", 1);
    vectortest::CallbackRecorder& recorder = vectortest::CallbackRecorder::instance();
    // Both groups hold an icon 7, at different places.
    ASSERT_TRUE(harness->run("addIcons", R"([{"id": 7, "group": "harbours", "x": -16, "y": 0, "data": "h"},
        {"id": 7, "group": "ships", "x": 16, "y": 0, "data": "s", "name": "Vega"}])"));
    frame();
    frame();
    recorder.take();

    std::vector<Json::Value> callbacks = tap(32 + 16 + 3, 32 + 2);
    ASSERT_EQ(1u, callbacks.size());
    const Json::Value& clicked = callbacks[0];
    EXPECT_EQ("poiClicked", clicked["action"].asString());
    EXPECT_EQ("ships", clicked["options"]["group"].asString());
    EXPECT_EQ("Vega", clicked["options"]["name"].asString());
    EXPECT_EQ("s", clicked["options"]["data"].asString());
    EXPECT_EQ(harness->layer->getId(), clicked["layer-id"].asInt());
    EXPECT_EQ("pois", clicked["layer-name"].asString());
    EXPECT_EQ("Icons", clicked["layer-type"].asString());
    EXPECT_NEAR(19.0, clicked["hit-longitude"].asDouble(), 0.6);
    EXPECT_NEAR(2.0, clicked["hit-latitude"].asDouble(), 0.6);
    EXPECT_TRUE(clicked["hit-height"].isDouble());

    callbacks = tap(32 - 16, 32);
    ASSERT_EQ(1u, callbacks.size());
    EXPECT_EQ("harbours", callbacks[0]["options"]["group"].asString());

    callbacks = tap(32, 60);
    ASSERT_EQ(1u, callbacks.size());
    EXPECT_EQ("noCollision", callbacks[0]["action"].asString());

    // Overlapping icons with multiple selection allowed come back together from the composite.
    ASSERT_TRUE(harness->run("addIcon", R"({"id": 8, "group": "ships", "x": 20, "y": 0})"));
    harness->composite.setAllowMultipleSelection(true);
    frame();
    recorder.take();
    callbacks = tap(32 + 18, 32);
    ASSERT_EQ(1u, callbacks.size());
    EXPECT_EQ("multipleObjectClicked", callbacks[0]["action"].asString());
    EXPECT_EQ(2u, callbacks[0]["options"].size());
}

TEST_F(IconLayerDraw, AnIconAnchoredAtACornerIsHitOnlyWhereItIsDrawn)
{
    // Left and top aligned: the quad lies on one side of the icon's point, not around it.
    addGroup("corner", 1, R"(, "x-align": "left", "y-align": "top")");
    ASSERT_TRUE(harness->run("addIcon", R"({"id": 4, "group": "corner", "x": 0, "y": 0})"));
    frame();
    frame();
    vectortest::CallbackRecorder::instance().take();
    int drawnQuadrants = 0;
    for (const int sx : {-1, 1}) {
        for (const int sy : {-1, 1}) {
            const float x = static_cast<float>(32 + 8 * sx), y = static_cast<float>(32 + 8 * sy);
            const bool drawn = !isColour(pixelAt(static_cast<int>(x), static_cast<int>(y)), 0, 0, 0);
            drawnQuadrants += drawn ? 1 : 0;
            const std::vector<Json::Value> callbacks = tap(x, y);
            ASSERT_EQ(1u, callbacks.size());
            EXPECT_EQ(drawn ? "poiClicked" : "noCollision", callbacks[0]["action"].asString()) << sx << ", " << sy;
        }
    }
    EXPECT_EQ(1, drawnQuadrants);
}

TEST_F(IconLayerDraw, UprightLabelsTurnBackOnACopySoTheIconKeepsItsHeading)
{
    std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Foundation::SharedPtr<Foundation::Font> font(new Foundation::Font());
    ASSERT_TRUE(font->load(bytes.data(), bytes.size()));
    font->setState(Resource::Handler::StateActive);

    MapObject::IconGroup& group = addGroup("ships", 1);
    group.setFont(font);
    ASSERT_TRUE(harness->run("addIcon", R"({"id": 3, "group": "ships", "x": 0, "y": 0, "rotation": 90,
        "rotate-text": false, "text": "Vega"})"));
    frame();
    Resource::ResourceManager::instance()->update(-1, true);
    frame();

    const Platform::Matrix4& icon = group.instances[0][0].worldMatrix;
    EXPECT_NEAR(0.0, icon.at(0, 0), 1e-6);
    EXPECT_NEAR(1.0, icon.at(1, 0), 1e-6) << "the icon keeps its heading";
    const MapObject::Text::Ptr& label = group.icons.at(3).texts[0];
    ASSERT_TRUE(label && label->isMeshReady());
    const Platform::Matrix4& upright = label->mesh->placementMatrix;
    EXPECT_NEAR(1.0, upright.at(0, 0), 1e-6) << "the label does not turn";
    EXPECT_NEAR(0.0, upright.at(1, 0), 1e-6);
    bool queued = false;
    for (const Render::RenderItem& item : harness->composite.getRenderList().items)
        queued = queued || item.renderable == label->mesh.get();
    EXPECT_TRUE(queued);
    EXPECT_EQ(0u, label->mesh->flags & Render::Renderable::kOverlay);
    // The icon itself is still drawn turned: its top (state colour) on the left.
    EXPECT_TRUE(isColour(pixelAt(29, 29), kStateColours[0]));
    // The label's white text shows above the icon.
    int white = 0;
    for (int y = 42; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            white += isColour(pixelAt(x, y), 255, 255, 255) ? 1 : 0;
    }
    EXPECT_GT(white, 5);
}

} // namespace

// A level-of-detail source the icon layer finds when it is attached.
class FixedLevel : public Compositing::IBaseLayer, public Services::ICurrentLODService {
public:
    FixedLevel(int32_t id, int32_t shown) : IBaseLayer(id), level(shown) {}
    int32_t getCurrentLOD() override { return level; }
    int32_t level;
};

TEST_F(IconLayerDraw, ATapOnAClusterAnswersWithTheClusterAndItsMembers)
{
    // Split level 10 seen at level 2: both icons merge into one cluster drawn with the cluster
    // bitmap at their mean point.
    auto* levels = new FixedLevel(701, 2);
    levels->setComposite(&harness->composite);
    harness->composite.getAttachedLayers().insert(harness->composite.getAttachedLayers().begin(), levels);
    harness->composite.getLayers().push_back(levels);
    harness->layer->onAttached();
    MapObject::IconGroup& group = addGroup("harbours", 1, R"(, "split-level": 10, "cluster-bitmap": "cluster.png")");
    Foundation::Bitmap green;
    green.create(16, 16, 2, 0);
    for (size_t i = 0; i < green.pixels.size(); i += 4) {
        green.pixels[i + 1] = 255;
        green.pixels[i + 3] = 255;
    }
    group.clusterBitmapTexture.reset(new Render::TextureResource(harness->composite.getId(), green, 16, 16, 0));
    Resource::ResourceManager::instance()->update(-1, true);
    ASSERT_TRUE(harness->run("addIcons", R"([{"id": 5, "group": "harbours", "x": 4, "y": 4, "data": "first"},
        {"id": 6, "group": "harbours", "x": 12, "y": 4, "data": "second"}])"));
    frame();
    frame();
    ASSERT_TRUE(group.clusteredMode);
    ASSERT_EQ(1u, group.instances[1].size());
    EXPECT_TRUE(group.instances[0].empty()) << "the members are not drawn alone";
    EXPECT_TRUE(isColour(pixelAt(40, 36), 0, 255, 0)) << "the cluster bitmap at the mean point";
    vectortest::CallbackRecorder::instance().take();

    std::vector<Json::Value> callbacks = tap(40, 36);
    ASSERT_EQ(1u, callbacks.size());
    EXPECT_EQ("poiClicked", callbacks[0]["action"].asString()) << callbacks[0].toStyledString();
    const Json::Value& options = callbacks[0]["options"];
    EXPECT_TRUE(options["cluster"].asBool()) << options.toStyledString();
    EXPECT_EQ("", options["data"].asString());
    ASSERT_EQ(2u, options["children"].size());
    EXPECT_EQ(5, options["children"][0].asInt());
    EXPECT_EQ(6, options["children"][1].asInt());

    // With multiple selection allowed the composite lists the members instead.
    harness->composite.setAllowMultipleSelection(true);
    callbacks = tap(40, 36);
    ASSERT_EQ(1u, callbacks.size());
    EXPECT_EQ("multipleObjectClicked", callbacks[0]["action"].asString());
    ASSERT_EQ(2u, callbacks[0]["options"].size());
    EXPECT_EQ(5, callbacks[0]["options"][0]["id"].asInt());
    EXPECT_EQ(6, callbacks[0]["options"][1]["id"].asInt());
}
