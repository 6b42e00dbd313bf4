// Binary object files loaded by a vector layer through a real resource manager and drawn by the
// real renderer: one world unit (a degree, without a projection) is one pixel, y up.
#include "MapObject/ObjectBinaryBlob.h"
#include "Resource/EngineHooks.h"
#include "Resource/ResourceFakes.h"
#include "VectorLayerSupport.h"
#include "support/ObjectBlobWriter.h"
#include "support/RendererFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Answers true whichever thread asks, so the test's own thread can drive the resource manager.
bool onEngineThread()
{
    return true;
}

// Drives every stage of a load by hand: the manual source holds a request until serve() answers
// it, so a test can draw a frame before the file arrives and others after it.
class ObjectBlobDraw : public testsupport::RendererFixture {
protected:
    void SetUp() override
    {
        // A fatal failure in the base only returns from the base's SetUp; without this wrapper the
        // rest would run with no renderer.
        ASSERT_NO_FATAL_FAILURE(RendererFixture::SetUp());
        Resource::EngineHooks::setEngineThreadFunction(&onEngineThread);
        Resource::ResourceManager::create(0, 100);
        source.reset(new resourcetest::ManualSource());
        Resource::ResourceManager::instance()->addAsyncSource(source);
        Resource::ResourceManager::instance()->start();
        MapObject::installObjectBlobRequester();
        harness = std::make_unique<vectortest::Harness>();
        // Opaque black, so that a pixel nothing was drawn on passes isColour with 0, 0, 0.
        harness->composite.setClearColour(0.0f, 0.0f, 0.0f, 1.0f);
        vectortest::orthoCamera(harness->composite.getCamera(), 0.0, 0.0, kWidth);
    }
    void TearDown() override
    {
        // The harness goes first, while the manager its layer loads through still exists. The
        // requester and the thread function are process-wide and are cleared so that later tests
        // don't inherit them.
        harness.reset();
        MapObject::setObjectBlobRequester(nullptr);
        Resource::ResourceManager::instance().reset();
        source.reset();
        Resource::EngineHooks::setEngineThreadFunction(nullptr);
        releaseRenderer();
    }
    // Answers the one pending load, of `url`, with the file, decodes it and activates it.
    void serve(const std::string& url, const std::vector<uint8_t>& file)
    {
        Resource::ResourceManager& manager = *Resource::ResourceManager::instance();
        // The request reaches the source only during an update. The update after finishNext takes
        // in the answer, and the last one, after decoding, activates the result.
        manager.update(-1, true);
        // Fatal because front() on an empty queue is undefined. It returns from serve() only,
        // which is why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(1u, source->pending.size());
        EXPECT_EQ(url, source->pending.front()->options.url);
        source->finishNext(std::string(file.begin(), file.end()));
        manager.update(-1, true);
        resourcetest::decodeAll(manager);
        manager.update(-1, true);
    }
    void frame()
    {
        harness->composite.update();
        harness->composite.render();
    }
    static bool isColour(const std::array<uint8_t, 4>& p, int r, int g, int b)
    {
        // Each channel may be off by up to 39, so red passes from 216 upwards; alpha is not looked
        // at.
        return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
    }
    static std::vector<uint8_t> fileOf(const std::vector<testsupport::BlobShape>& lines,
                                       const std::vector<testsupport::BlobShape>& polys)
    {
        testsupport::BlobBytes body;
        // Polygons are written as kind 6, so each shape passed in must bring its triangle indices.
        body.chunk(3, testsupport::blobShapes(3, lines)).chunk(6, testsupport::blobShapes(6, polys)).end();
        return testsupport::objectBlobFile(body.bytes());
    }

    Foundation::SharedPtr<resourcetest::ManualSource> source;
    std::unique_ptr<vectortest::Harness> harness;
};

TEST_F(ObjectBlobDraw, TheLinesAndPolygonsOfAFileAreDrawn)
{
    // A horizontal line 12 units below the centre and a right triangle in the upper right quarter.
    const std::vector<uint8_t> file = fileOf({{5, "leg", "", {{-20, -12}, {20, -12}}, {}}},
                                             {{6, "isle", "", {{4, 4}, {28, 4}, {4, 28}}, {0, 1, 2}}});
    // The style belongs to the added object and applies to whatever the file holds, so the line
    // and the triangle are both expected in red.
    ASSERT_TRUE(harness->run("addObject", R"({"blob": "http://127.0.0.1/marks.bin", "id": 40, "inner-size": 6,
        "outer-size": 0, "inner-color": {"r": 1, "g": 0, "b": 0, "a": 1}})"));
    frame();
    EXPECT_TRUE(isColour(pixelAt(32, 20), 0, 0, 0)) << "nothing before the file is loaded";
    ASSERT_NO_FATAL_FAILURE(serve("http://127.0.0.1/marks.bin", file));
    frame();
    frame();
    // The centre is pixel (32, 32), so the line at y -12 lies on row 20 and its mirror image would
    // be on row 44.
    EXPECT_TRUE(isColour(pixelAt(32, 20), 255, 0, 0)) << "on the line";
    EXPECT_TRUE(isColour(pixelAt(32, 44), 0, 0, 0)) << "the line's mirror image stays empty";
    // The hypotenuse runs where x + y = 32. The point (8, 8) adds up to 16 and is inside; (24, 24)
    // adds up to 48 and is outside.
    EXPECT_TRUE(isColour(pixelAt(32 + 8, 32 + 8), 255, 0, 0)) << "inside the triangle";
    EXPECT_TRUE(isColour(pixelAt(32 + 24, 32 + 24), 0, 0, 0)) << "beyond the hypotenuse";
    EXPECT_EQ(0u, harness->layer->pendingBlobCount());
}

TEST_F(ObjectBlobDraw, APolygonIndexPastItsPointsDrawsNothing)
{
    // The same shapes as above, but the last index is 7 where three points allow only 0 to 2. The
    // file still decodes, and the refusal concerns this polygon alone.
    const std::vector<uint8_t> file = fileOf({{5, "leg", "", {{-20, -12}, {20, -12}}, {}}},
                                             {{6, "isle", "", {{4, 4}, {28, 4}, {4, 28}}, {0, 1, 7}}});
    testsupport::StdoutCapture quiet;
    ASSERT_TRUE(harness->run("addObject", R"({"blob": "http://127.0.0.1/bad.bin", "id": 41,
        "inner-size": 6, "outer-size": 0, "inner-color": {"r": 1, "g": 0, "b": 0, "a": 1}})"));
    ASSERT_NO_FATAL_FAILURE(serve("http://127.0.0.1/bad.bin", file));
    frame();
    frame();
    EXPECT_TRUE(isColour(pixelAt(32, 20), 255, 0, 0)) << "the line of the same file is drawn";
    // The pixel that was red with valid indices in the test above.
    EXPECT_TRUE(isColour(pixelAt(32 + 8, 32 + 8), 0, 0, 0)) << "the polygon is refused";
    // A refused polygon must not leave its file counted as pending.
    EXPECT_EQ(0u, harness->layer->pendingBlobCount());
}

} // namespace
