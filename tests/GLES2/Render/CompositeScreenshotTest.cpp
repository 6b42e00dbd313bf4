// Screenshots and colour probes of a composite read back from real GL pixels: an 800 x 600
// framebuffer with a red top band, a green bottom band and blue between.
#include "DeviceFixture.h"

#include "Compositing/Composite.h"
#include "Foundation/Bitmap.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/ThreadSlots.h"
#include "support/FakeRenderSystem.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The region sizes, probed rows and clipped results in the tests are written out for an 800 x 600
// view, so changing either constant means working those numbers out again.
constexpr int kViewWidth = 800;
constexpr int kViewHeight = 600;

// The recorder is made and registered on the first call and never deleted, so the pointer given to
// the registry stays valid for the whole run. Later calls return the same object without
// registering again.
testsupport::RecordingExecutor& executor()
{
    static testsupport::RecordingExecutor* instance = [] {
        auto* made = new testsupport::RecordingExecutor();
        Orvex::registerCallbackExecutor(made);
        return made;
    }();
    return *instance;
}

// Standard Base64 back to bytes.
std::vector<uint8_t> decodeBase64(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        // The position in the alphabet is the six-bit value. Characters outside it, such as "="
        // padding and line breaks, are skipped, and fewer than eight bits left at the end are
        // dropped: "TQ==" gives 19 and 16, twelve bits, of which the top eight are the byte 77.
        const size_t value = alphabet.find(c);
        if (value == std::string::npos)
            continue;
        // Bits already written out stay in the upper part of the word until they shift off; the
        // cast to a byte below removes them.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return out;
}

class CompositeScreenshot : public rendertest::DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        // The recorder outlives each test, so events left by an earlier one are dropped before
        // they can be counted here.
        executor().take();
        m_previousDevice = currentDevice();
        m_previousRenderer = currentRenderer();
        Orvex::setCurrentRenderSystem(&device(), nullptr);
        m_colour = device().createTexture(Render::kTexture2D, kViewWidth, kViewHeight, Render::PixelFormats::RGBA8, 0);
        m_target = device().createRenderTarget(m_colour, 0, 0);
        device().bindRenderTarget(m_target);
        glViewport(0, 0, kViewWidth, kViewHeight);
        // glClear ignores the viewport but obeys the scissor box, which is what confines each
        // colour to its rows.
        glEnable(GL_SCISSOR_TEST);
        // The order matters because later bands overwrite earlier ones: blue everywhere, then red
        // on GL rows 500 to 599, then green on rows 0 to 9. GL row 0 is the bottom of the view.
        band(0, kViewHeight, 0, 0, 255);
        band(kViewHeight - 100, 100, 255, 0, 0);
        band(0, 10, 0, 255, 0);
        // Left on, the scissor would confine the composite's own rendering to the ten green rows.
        glDisable(GL_SCISSOR_TEST);
        composite.reset(new Compositing::Composite(55, 1));
        composite->setViewport(0, 0, kViewWidth, kViewHeight);
    }
    void TearDown() override
    {
        // The composite goes first, while its device and the bound target still exist; the target
        // is then unbound before it and its texture are destroyed.
        composite->shutdown();
        composite.reset();
        device().bindRenderTarget(0);
        device().destroyRenderTarget(m_target);
        device().destroyTexture(m_colour);
        glViewport(0, 0, GlFixture::kWidth, GlFixture::kHeight);
        Orvex::setCurrentRenderSystem(m_previousDevice, m_previousRenderer);
        DeviceFixture::TearDown();
    }
    // Fills GL rows [y, y + height) with a colour.
    static void band(int y, int height, int r, int g, int b)
    {
        glScissor(0, y, kViewWidth, height);
        glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Runs the query, renders one frame and answers the one callback it sent.
    Json::Value frame(const std::string& query)
    {
        Json::Value parsed;
        // The checks here are EXPECT and not ASSERT, because a fatal assertion can only be used in
        // a function that returns void.
        EXPECT_TRUE(Json::Reader().parse(query, parsed)) << query;
        Json::Value results(Json::arrayValue);
        composite->execute(parsed, results);
        composite->render();
        // The answer arrives as a recorded event and not in results. The prefix "callback 55 " is
        // 12 characters long and names the composite's id; what follows it is the JSON.
        std::vector<std::string> callbacks;
        for (const std::string& event : executor().take())
            if (event.rfind("callback 55 ", 0) == 0)
                callbacks.push_back(event.substr(12));
        EXPECT_EQ(callbacks.size(), 1u);
        Json::Value answer;
        // A failed count does not stop the function, so an empty list must not be indexed; the
        // caller then gets a null value.
        if (!callbacks.empty()) {
            EXPECT_TRUE(Json::Reader().parse(callbacks[0], answer)) << callbacks[0];
        }
        return answer;
    }
    static Foundation::Bitmap image(const Json::Value& answer)
    {
        const std::vector<uint8_t> png = decodeBase64(answer["options"]["data"].asString());
        Foundation::Bitmap bitmap;
        EXPECT_EQ(bitmap.decodeByFormat(png.data(), static_cast<uint32_t>(png.size()), false), 1);
        return bitmap;
    }
    // Reads column 0 only, which is enough because the bands span the full width. Rows are taken
    // as tightly packed: with 800 pixels of 3 channels, row 99 starts at byte 237600.
    static std::string rowColour(const Foundation::Bitmap& bitmap, int row)
    {
        const uint8_t* p = bitmap.pixels.data() + static_cast<size_t>(row) * bitmap.width * bitmap.channels;
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    }

    std::unique_ptr<Compositing::Composite> composite;

private:
    Render::TextureId m_colour = 0;
    Render::RenderTargetId m_target = 0;
    Render::IDevice* m_previousDevice = nullptr;
    Render::IRenderer* m_previousRenderer = nullptr;
};

TEST_F(CompositeScreenshot, WholeViewIsAPngWithTheTopRowFirstAndTheCamera)
{
    const Json::Value answer = frame("{\"getScreenshot\": {}}");
    ASSERT_EQ(answer["action"].asString(), "screenShotAvailable");
    const Json::Value& options = answer["options"];
    EXPECT_EQ(options["width"].asInt(), kViewWidth);
    EXPECT_EQ(options["height"].asInt(), kViewHeight);
    EXPECT_EQ(options["format"].asString(), "png");
    EXPECT_EQ(options["encoding"].asString(), "base64");
    const Foundation::Bitmap bitmap = image(answer);
    ASSERT_EQ(bitmap.width, kViewWidth);
    ASSERT_EQ(bitmap.height, kViewHeight);
    ASSERT_EQ(bitmap.channels, 3u);
    ASSERT_EQ(bitmap.pixels.size(), size_t(kViewWidth) * kViewHeight * 3);
    // Image row r is GL row 599 - r. Rows 99 and 100 are GL rows 500 and 499, the two sides of the
    // edge between red and blue.
    EXPECT_EQ(rowColour(bitmap, 0), "255,0,0");
    EXPECT_EQ(rowColour(bitmap, 99), "255,0,0");
    EXPECT_EQ(rowColour(bitmap, 100), "0,0,255");
    EXPECT_EQ(rowColour(bitmap, kViewHeight - 1), "0,255,0");

    const Json::Value& camera = answer["camera"];
    EXPECT_FALSE(camera["ortho"].asBool());
    EXPECT_EQ(camera["view-matrix"].size(), 16u);
    EXPECT_EQ(camera["projection-matrix"].size(), 16u);
    EXPECT_EQ(Json::FastWriter().write(camera["viewport"]), "[0,0,800,600]\n");
    EXPECT_EQ(Json::FastWriter().write(camera["from-position"]), "[0.0,0.0,1.0]\n");
    EXPECT_EQ(Json::FastWriter().write(camera["up-direction"]), "[0.0,1.0,0.0]\n");
    EXPECT_EQ(composite->getPendingRequests(), 0u);
}

TEST_F(CompositeScreenshot, RegionIsClippedToTheView)
{
    // Origin (0, 10) from the top: GL rows 0 to 589, so the image still ends in the green band.
    const Json::Value answer = frame("{\"getScreenshot\": {\"x\": -5, \"y\": 10, \"width\": -1, \"height\": -1}}");
    ASSERT_EQ(answer["action"].asString(), "screenShotAvailable");
    EXPECT_EQ(answer["options"]["width"].asInt(), 800);
    EXPECT_EQ(answer["options"]["height"].asInt(), 590);
    const Foundation::Bitmap bitmap = image(answer);
    ASSERT_EQ(bitmap.height, 590);
    // The image starts ten rows down, so its row 89 is view row 99, the last red one.
    EXPECT_EQ(rowColour(bitmap, 0), "255,0,0");
    EXPECT_EQ(rowColour(bitmap, 89), "255,0,0");
    EXPECT_EQ(rowColour(bitmap, 90), "0,0,255");
    EXPECT_EQ(rowColour(bitmap, 589), "0,255,0");

    // Only 800 - 790 = 10 columns and 600 - 595 = 5 rows remain inside the view; image row 4 is
    // then GL row 0.
    const Json::Value small = frame("{\"getScreenshot\": {\"x\": 790, \"y\": 595, \"width\": 50, \"height\": 50}}");
    EXPECT_EQ(small["options"]["width"].asInt(), 10);
    EXPECT_EQ(small["options"]["height"].asInt(), 5);
    EXPECT_EQ(rowColour(image(small), 4), "0,255,0");
}

TEST_F(CompositeScreenshot, OriginsOutsideTheViewAnswerNoScreenshot)
{
    // Valid origins end at 799 and 599, so 800 and 600 are the first ones outside; a width of 0
    // leaves nothing to read.
    for (const char* query : {"{\"getScreenshot\": {\"x\": 800}}", "{\"getScreenshot\": {\"y\": 600}}",
                              "{\"getScreenshot\": {\"width\": 0}}"}) {
        executor().take();
        const Json::Value answer = frame(query);
        EXPECT_EQ(Json::FastWriter().write(answer), "{\"action\":\"noScreenShotAvailable\"}\n") << query;
    }
    // This request bypasses frame(), which would fail for want of a callback.
    composite->setVisible(false);
    Json::Value results(Json::arrayValue);
    Json::Value query;
    Json::Reader().parse("{\"getScreenshot\": {}}", query);
    composite->execute(query, results);
    composite->render();
    EXPECT_NE(composite->getPendingRequests(), 0u) << "a hidden composite keeps its request";
}

TEST_F(CompositeScreenshot, ColourProbeReadsThePixelInGlOrientation)
{
    // Here y counts from the bottom, unlike in getScreenshot, so 5.2 falls in the green band. The
    // coordinates come back as the nearest floats, hence the long decimals.
    const Json::Value bottom = frame("{\"getColorAt\": {\"x\": 5.9, \"y\": 5.2}}");
    EXPECT_EQ(Json::FastWriter().write(bottom),
              "{\"action\":\"colorAt\",\"options\":{\"b\":0,\"b16\":0,\"g\":255,\"g16\":0,\"id\":55,\"r\":0,"
              "\"r16\":0,\"x\":5.9000000953674316,\"y\":5.1999998092651367}}\n");
    const Json::Value top = frame("{\"getColorAt\": {\"x\": 400, \"y\": 599}}");
    EXPECT_EQ(top["options"]["r"].asInt(), 255);
    EXPECT_EQ(top["options"]["b"].asInt(), 0);
}

} // namespace
