// A label's mesh: activated on the render thread into background, shadow and text quads
// placed against the owner's box, and cancelled when rebuilt or when the label goes; and the
// icon group's quad, sprite states and labels built once its sprite sheet is there.
#include "MapObject/IconGroup.h"
#include "MapObject/Text.h"
#include "Platform/Camera.h"
#include "Render/TextureResource.h"
#include "Orvex/ThreadSlots.h"
#include "Resource/EngineHooks.h"
#include "Resource/Font.h"
#include "Resource/ResourceManager.h"
#include "support/BareDevice.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

using MapObject::Text;

namespace {

// Keeps the bytes of every vertex and index buffer so the quads can be read back.
class CapturingDevice : public testsupport::BareDevice {
public:
    Render::BufferId createVertexBuffer(int32_t size, const void* data, bool) override { return store(size, data); }
    Render::BufferId createIndexBuffer(int32_t size, const void* data, bool) override { return store(size, data); }
    void destroyBuffer(Render::BufferId id) override { buffers.erase(id); }
    Render::TextureId createTexture(uint32_t, int32_t, int32_t, Render::PixelFormat, uint32_t) override
    {
        ++liveTextures;
        return ++m_nextTexture;
    }
    void destroyTexture(Render::TextureId) override { --liveTextures; }

    Render::BufferId store(int32_t size, const void* data)
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
        if (data)
            std::memcpy(bytes.data(), data, bytes.size());
        buffers[++m_nextBuffer] = bytes;
        return m_nextBuffer;
    }
    // Field `field` (0 u, 1 v, 2 x, 3 y, 4 z) of a quad vertex.
    float vertex(Render::BufferId id, int index, int field) const
    {
        float value;
        std::memcpy(&value, buffers.at(id).data() + (index * 5 + field) * 4, 4);
        return value;
    }

    std::map<Render::BufferId, std::vector<uint8_t>> buffers;
    int liveTextures = 0;

private:
    Render::BufferId m_nextBuffer = 0;
    Render::TextureId m_nextTexture = 0;
};

bool onEngineThread()
{
    return true;
}

class TextMeshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Orvex::setCurrentRenderSystem(&device, nullptr);
        Resource::EngineHooks::setEngineThreadFunction(&onEngineThread);
        Resource::ResourceManager::create(0, 100);
        Resource::ResourceManager::instance()->start();

        std::ifstream file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        font.reset(new Foundation::Font());
        ASSERT_TRUE(font->load(bytes.data(), bytes.size()));
    }
    void TearDown() override
    {
        Resource::ResourceManager::instance().reset();
        Resource::EngineHooks::setEngineThreadFunction(nullptr);
        Orvex::setCurrentRenderSystem(nullptr, nullptr);
    }

    // A label updated with the parameters, placed against a 20 x 10 box around the origin,
    // built and activated.
    Foundation::SharedPtr<MapObject::TextMeshData> build(Text& label, const char* parameters)
    {
        Json::Value value;
        Json::Reader().parse(parameters, value);
        Json::Value answer;
        label.update(value, answer);
        const double box[6] = {-10.0, -5.0, 0.0, 10.0, 5.0, 0.0};
        std::copy(box, box + 6, label.anchorBox);
        Foundation::SharedPtr<MapObject::TextMeshData> mesh = label.buildMesh(3, font);
        activate();
        return mesh;
    }
    void activate() { Resource::ResourceManager::instance()->update(-1, true); }

    CapturingDevice device;
    Foundation::SharedPtr<Foundation::Font> font;
};

} // namespace

TEST_F(TextMeshTest, ActivationBuildsShadowAndTextAndABackgroundOnlyWhenItIsVisible)
{
    Text label;
    Foundation::SharedPtr<MapObject::TextMeshData> mesh = build(label, R"({"text": "Vega"})");
    ASSERT_TRUE(mesh);
    ASSERT_TRUE(label.isMeshReady());
    EXPECT_TRUE(mesh->isFlagged());
    EXPECT_EQ(3, mesh->ownerId.load());
    EXPECT_EQ(100000.0f, mesh->priority.load());
    ASSERT_EQ(2u, mesh->parts.size());
    const Render::MeshPart& shadow = mesh->parts[0];
    const Render::MeshPart& text = mesh->parts[1];
    EXPECT_EQ(4, shadow.firstVertex);
    EXPECT_EQ(6, shadow.firstIndex);
    EXPECT_EQ(0, text.firstVertex);
    EXPECT_NE(0u, text.texture);
    EXPECT_EQ(text.texture, shadow.texture);
    EXPECT_EQ(Render::ShaderNames::billboard, text.material.shaderName);
    EXPECT_EQ(0.0f, shadow.material.colour[0]);
    EXPECT_EQ(1.0f, text.material.colour[0]);
    EXPECT_EQ(Render::Renderable::kOverlay | Render::Renderable::kDrawable, mesh->flags & 5u);

    Text withBackground;
    mesh = build(withBackground, R"({"text": "Vega", "text-bg-color": [0.2, 0.4, 0.6, 0.5]})");
    ASSERT_EQ(3u, mesh->parts.size());
    EXPECT_EQ(0u, mesh->parts[0].texture);
    EXPECT_EQ(0, mesh->parts[0].firstVertex);
    EXPECT_FLOAT_EQ(0.4f, mesh->parts[0].material.colour[1]);
    EXPECT_FLOAT_EQ(0.5f, mesh->parts[0].material.colour[3]);
}

TEST_F(TextMeshTest, LabelSitsBesideTheOwnersBoxAsItsAlignmentSays)
{
    // Label width and height in label units are the bitmap's size over the bitmap scale (1.2).
    const struct {
        const char* alignment;
        double x0Plus;  // x0 = x0Plus + factor * w
        double x0Width;
        double y0Plus; // y0 = y0Plus + factor * h
        double y0Height;
    } cases[] = {
        {"hcenter top", 0.0, -0.5, 5.0, 0.0},   // centred above the box
        {"left top", -10.0, -1.0, 5.0, 0.0},    // right edge on the box's left edge
        {"right bottom", 10.0, 0.0, -5.0, -1.0}, // left edge on the box's right, top on its bottom
        {"vcenter", 0.0, -0.5, 0.0, -0.5},        // centred on x = 0 and on the box's middle
    };
    for (const auto& c : cases) {
        Text label;
        const std::string parameters = std::string(R"({"text": "Vega", "text-alignment": ")") + c.alignment + "\"}";
        Foundation::SharedPtr<MapObject::TextMeshData> mesh = build(label, parameters.c_str());
        ASSERT_TRUE(label.isMeshReady()) << c.alignment;
        const double w = label.bitmapWidth / 1.2;
        const double h = label.bitmapHeight / 1.2;
        const Render::MeshPart& text = mesh->parts.back();
        const Render::BufferId buffer = text.vertexBuffers[0];
        SCOPED_TRACE(c.alignment);
        const double x0 = c.x0Plus + c.x0Width * w;
        const double y0 = c.y0Plus + c.y0Height * h;
        EXPECT_NEAR(x0, device.vertex(buffer, 0, 2), 1e-4);
        EXPECT_NEAR(y0, device.vertex(buffer, 0, 3), 1e-4);
        EXPECT_NEAR(x0 + w, device.vertex(buffer, 3, 2), 1e-4);
        EXPECT_NEAR(y0 + h, device.vertex(buffer, 3, 3), 1e-4);
        // Bitmap row 0 is the top edge.
        EXPECT_EQ(0.0f, device.vertex(buffer, 2, 1));
        EXPECT_NEAR(x0, mesh->boundsMin[0], 1e-4);
        EXPECT_NEAR(y0 + h, mesh->boundsMax[1], 1e-4);
    }
}

TEST_F(TextMeshTest, ShadowWindowFollowsOversizeAndOffset)
{
    Text label;
    Foundation::SharedPtr<MapObject::TextMeshData> mesh = build(
        label, R"({"text": "Vega", "text-shadow-oversize-x": 1, "text-shadow-oversize-y": 2,
                   "text-shadow-offset-x": 3, "text-shadow-offset-y": -4})");
    ASSERT_TRUE(mesh && label.isMeshReady());
    const Render::BufferId buffer = mesh->parts[0].vertexBuffers[0];
    const double width = mesh->bitmap.width;
    const double height = mesh->bitmap.height;
    const double f = label.bitmapWidth / width;
    const double g = label.bitmapHeight / height;
    // u from (ox - dx) / W at x0 to f - (ox + dx) / W at x1; v from (oy + dy) / H at the top
    // to g - (oy - dy) / H at the bottom.
    EXPECT_NEAR((1.0 - 3.0) / width, device.vertex(buffer, 4, 0), 1e-6);
    EXPECT_NEAR(f - (1.0 + 3.0) / width, device.vertex(buffer, 5, 0), 1e-6);
    EXPECT_NEAR((2.0 - 4.0) / height, device.vertex(buffer, 6, 1), 1e-6);
    EXPECT_NEAR(g - (2.0 + 4.0) / height, device.vertex(buffer, 4, 1), 1e-6);
}

TEST_F(TextMeshTest, RebuildAndDestructionCancelTheMesh)
{
    const int texturesBefore = device.liveTextures;
    {
        Text label;
        Foundation::SharedPtr<MapObject::TextMeshData> first = build(label, R"({"text": "one"})");
        ASSERT_TRUE(label.isMeshReady());
        EXPECT_EQ(texturesBefore + 1, device.liveTextures);

        // Built twice before a frame: the first mesh never becomes active.
        Json::Value answer;
        label.update(Json::Value(Json::objectValue), answer);
        Foundation::SharedPtr<MapObject::TextMeshData> second = label.buildMesh(3, font);
        label.update(Json::Value(Json::objectValue), answer);
        Foundation::SharedPtr<MapObject::TextMeshData> third = label.buildMesh(3, font);
        activate();
        EXPECT_FALSE(first->isActive());
        EXPECT_FALSE(second->isActive());
        EXPECT_TRUE(third->isActive());
        EXPECT_EQ(texturesBefore + 1, device.liveTextures);
    }
    EXPECT_EQ(texturesBefore, device.liveTextures);
}

TEST_F(TextMeshTest, IconGroupWaitsForItsSheetThenBuildsQuadSpriteStatesAndLabels)
{
    MapObject::IconGroup group(3, 0, nullptr);
    Json::Value configuration;
    Json::Reader().parse(R"({"name": "g", "bitmap-state-count": 4, "y-align": "bottom"})", configuration);
    ASSERT_TRUE(group.configure(configuration, true));
    Json::Value icon;
    Json::Reader().parse(R"({"id": 1, "x": 0, "y": 0, "state": 6, "text": "Vega"})", icon);
    Json::Value answer;
    ASSERT_TRUE(group.addIcons(icon, answer));
    // The layer hands over fonts that the resource manager has activated.
    font->setState(Resource::Handler::StateActive);
    group.setFont(font);

    // A 64 x 16 sheet of four 16 x 16 states, not yet on the device.
    Foundation::Bitmap sheet;
    sheet.create(64, 16, 2, 255);
    group.bitmapTexture.reset(new Render::TextureResource(3, sheet, 64, 16, 0));
    Platform::Camera camera;
    camera.flags |= Platform::Camera::orthographic;
    const double view[6] = {-100, -100, -100, 100, 100, 100};
    std::copy(view, view + 6, camera.orthoBox);
    group.update(camera, 5, 12, nullptr);
    EXPECT_FALSE(group.isFlagged());
    EXPECT_FALSE(group.meshesBuilt);
    EXPECT_TRUE(group.instances[0].empty());

    activate();
    ASSERT_TRUE(group.isFlagged());
    group.update(camera, 5, 12, nullptr);
    ASSERT_TRUE(group.meshesBuilt);
    // A quarter of the sheet wide, standing on the icon's point (hcenter, and top and bottom
    // both named, so bottom wins the vertical placement).
    EXPECT_EQ(-8.0, group.iconBox[0]);
    EXPECT_EQ(8.0, group.iconBox[3]);
    EXPECT_EQ(0.0, group.iconBox[1]);
    EXPECT_EQ(16.0, group.iconBox[4]);
    ASSERT_NE(nullptr, group.getRenderable(0));
    EXPECT_EQ(nullptr, group.getRenderable(1));
    ASSERT_EQ(4u, group.spriteFrames.size());

    // State 6 of 4 shows the third state: a quarter-wide window moved right by a half.
    ASSERT_EQ(1u, group.instances[0].size());
    EXPECT_FLOAT_EQ(0.25f, group.instances[0][0].textureMatrix[0]);
    EXPECT_FLOAT_EQ(0.5f, group.instances[0][0].textureMatrix[12]);

    // The label was built against the icon's box once the meshes were.
    const Text::Ptr& label = group.icons.at(1).texts[0];
    ASSERT_TRUE(label && label->mesh);
    EXPECT_EQ(16.0, label->anchorBox[4]);
    activate();
    EXPECT_TRUE(label->isMeshReady());
}
