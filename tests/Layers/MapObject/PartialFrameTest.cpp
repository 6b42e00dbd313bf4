// Partial frames on the real renderer: with the host's target keeping the last frame, only what
// changed is drawn again, and the picture must equal a whole frame of the same scene bit for bit.
#include "IconDrawFixture.h"

#include "Compositing/FrameDamage.h"
#include "Foundation/Bitmap.h"
#include "MapObject/VectorLayer.h"
#include "Render/TextureResource.h"
#include "Resource/EngineHooks.h"
#include "Resource/ResourceManager.h"
#include "support/RendererFixture.h"
#include "support/ServicesForTest.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Change = Compositing::Composite::FrameChange;

// 16 x 16 sprites, each state its own colour above and a gradient below, so a wrong state,
// a stale copy or a half-drawn quad changes pixels.
Foundation::Bitmap sprites(int states)
{
    Foundation::Bitmap sheet;
    sheet.create(16 * states, 16, 2, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16 * states; ++x) {
            uint8_t* p = sheet.pixels.data() + (static_cast<size_t>(y) * sheet.width + x) * 4;
            p[0] = static_cast<uint8_t>(y < 8 ? 60 * (x / 16 + 1) : 16 * (x % 16));
            p[1] = static_cast<uint8_t>(y < 8 ? 200 : 16 * y);
            p[2] = static_cast<uint8_t>(40 + x);
            p[3] = 255;
        }
    }
    return sheet;
}

class PartialFrame : public icontest::DrawFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DrawFixture::SetUp());
        harness->composite.setClearColour(0.1f, 0.2f, 0.3f, 1.0f);
        // Under the icons, a vector layer: a filled area and a line across the view.
        vectors = new MapObject::VectorLayer(5);
        vectors->setTypeName("Vector");
        vectors->setPriority(-1);
        vectortest::attachLayer(harness->composite, vectors);
        vectors->onAttached();
        vectors->registerCommands();
        vectors->setViewport(0, 0, 64, 64);
        ASSERT_TRUE(vectortest::runCommand(*vectors, "addObject", R"({"id": 7, "type": "poly", "group": "area",
            "inner-color": {"r": 0, "g": 0.8, "b": 0.2, "a": 1},
            "points": [{"x": -30, "y": -30}, {"x": 28, "y": -20}, {"x": -10, "y": 30}]})", nullptr));
        ASSERT_TRUE(vectortest::runCommand(*vectors, "addObject", R"({"id": 8, "type": "lines", "inner-size": 3,
            "outer-size": 0, "inner-color": {"r": 0.9, "g": 0.1, "b": 0.1, "a": 1},
            "points": [{"x": -32, "y": 5}, {"x": 32, "y": -7}]})", nullptr));
        ASSERT_TRUE(harness->run("addIconGroup", R"({"name": "ships", "y-align": "vcenter", "bitmap-state-count": 4})"));
        harness->group("ships").bitmapTexture.reset(
            new Render::TextureResource(harness->composite.getId(), sprites(4), 64, 16, 0));
        Resource::ResourceManager::instance()->update(-1, true);
        ASSERT_TRUE(harness->run("addIcons", R"([{"id": 1, "group": "ships", "x": -20, "y": 10, "state": 1},
            {"id": 2, "group": "ships", "x": 15, "y": -15, "state": 2, "rotation": 30}])"));
    }
    // One frame, the host saying whether its target still holds the last one.
    Change frame(bool kept, std::vector<int32_t>* rects = nullptr)
    {
        harness->composite.setFrameKept(kept);
        harness->composite.update();
        harness->composite.render();
        std::vector<int32_t> own;
        return harness->composite.lastFrameChange(rects ? *rects : own);
    }
    static int32_t area(const std::vector<int32_t>& rects)
    {
        int32_t sum = 0;
        for (size_t i = 0; i + 3 < rects.size(); i += 4)
            sum += rects[i + 2] * rects[i + 3];
        return sum;
    }

    MapObject::VectorLayer* vectors = nullptr;
};

TEST_F(PartialFrame, GlidingIconsDrawnInPartsEqualAWholeFrame)
{
    EXPECT_EQ(Change::FrameWhole, frame(true)) << "the first frame has nothing to keep";
    frame(true);
    // Both glide for a second; one turns and changes its sprite on the way, a third comes and goes.
    // Several pixels a frame, more than the margin drawn around each rectangle.
    ASSERT_TRUE(harness->run("addIcons", R"([{"id": 1, "group": "ships", "x": 22, "y": 18, "state": 1,
        "time": 1000, "linear-animation": true}, {"id": 2, "group": "ships", "x": -20, "y": -25, "state": 2,
        "rotation": 30, "time": 1000, "linear-animation": true}])"));
    int partial = 0;
    for (int step = 1; step <= 12; ++step) {
        services.time = 1000 + 90 * step;
        if (step == 4) {
            ASSERT_TRUE(harness->run("setObjectParameters", R"({"id": 2, "group": "ships", "state": 3, "rotation": 75})"));
        } else if (step == 6) {
            ASSERT_TRUE(harness->run("addIcon", R"({"id": 3, "group": "ships", "x": 22, "y": 20, "state": 0})"));
        } else if (step == 9) {
            ASSERT_TRUE(harness->run("removeIcons", R"({"ids": [3]})"));
        }
        std::vector<int32_t> rects;
        const Change change = frame(true, &rects);
        // The glide takes its start time from the first frame after the command.
        ASSERT_NE(Change::FrameWhole, change) << "step " << step;
        partial += change == Change::FramePartial ? 1 : 0;
        EXPECT_LT(area(rects), 64 * 64 / 2) << "step " << step << ": only around the icons";
    }
    EXPECT_GE(partial, 8) << "a partial frame for every step that moved something";
    const std::vector<uint8_t> parts = readPixels();
    // The same scene drawn whole, on a target that claims to hold nothing.
    EXPECT_EQ(Change::FrameWhole, frame(false));
    const std::vector<uint8_t> whole = readPixels();
    ASSERT_EQ(whole.size(), parts.size());
    EXPECT_TRUE(whole == parts) << "frames drawn in parts leave no trail and miss nothing";
    // The clip is gone once the frame is done: a host's clear afterwards reaches every pixel.
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
}

// What makes a frame whole, partial or needless.
TEST_F(PartialFrame, OnlyIconChangesAloneGiveAPartialFrame)
{
    struct Case {
        const char* what;
        std::function<void()> change;
        bool kept;
        Change expected;
    };
    const Case cases[] = {
        {"nothing", [] {}, true, Change::FrameUnchanged},
        {"an icon moved", [this] { ASSERT_TRUE(harness->run("addIcon", R"({"id": 1, "group": "ships", "x": -18, "y": 10, "state": 1})")); }, true, Change::FramePartial},
        {"the target lost the last frame", [] {}, false, Change::FrameWhole},
        {"the camera panned", [this] { vectortest::orthoCamera(harness->composite.getCamera(), 1.0, 0.0, 64.0); }, true, Change::FrameWhole},
        {"a vector object changed colour", [this] { ASSERT_TRUE(vectortest::runCommand(*vectors, "setObjectParameters", R"({"id": 8, "inner-color": {"r": 0, "g": 0, "b": 1, "a": 1}})", nullptr)); }, true, Change::FrameWhole},
        {"a layer was hidden", [this] { vectors->setVisible(false); }, true, Change::FrameWhole},
        {"the clear colour changed", [this] { harness->composite.setClearColour(0.3f, 0.2f, 0.1f, 1.0f); }, true, Change::FrameWhole},
        {"a screenshot is waiting", [this] { harness->composite.addPendingRequest(Compositing::Composite::ScreenshotRequest); }, true, Change::FrameWhole},
    };
    frame(true);
    frame(true);
    for (const Case& c : cases) {
        frame(true);
        c.change();
        EXPECT_EQ(c.expected, frame(c.kept)) << c.what;
    }
}

} // namespace
