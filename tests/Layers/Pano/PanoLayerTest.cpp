// The panorama viewer ("Pano") through a started engine: its commands, the camera commands it
// sends to the "PanoInput" camera, which loads show at once or wait, and the neighbour jump and
// walk with neighbours answered by a server on the loopback interface. Drawing and transitions
// between loaded panoramas are checked through the render tool.
#include "PanoFixture.h"

#include "Orvex/InputEvent.h"
#include "Pano/Pano.h"
#include "Pano/PanoNavigation.h"
#include "Threading/Clock.h"
#include "support/LoopbackHttpServer.h"

#include <thread>

namespace panotest {
namespace {

class PanoViewer : public PanoTest {
protected:
    void SetUp() override
    {
        PanoTest::SetUp();
        ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"Pano\", \"id\": 1}}"));
        viewer = layerOf<Pano::PanoLayer>();
        ASSERT_NE(viewer, nullptr);
    }
    bool setImage(const std::string& params) { return runOn(viewer, "setImage", params); }
    bool configure(const std::string& params) { return runOn(viewer, "configure", params); }

    Pano::PanoLayer* viewer = nullptr;
};

TEST_F(PanoViewer, SetImageRefusesParametersWithoutAUrl)
{
    EXPECT_FALSE(setImage("[]"));
    EXPECT_EQ(answer[0]["error"].asString(), "trying to read from an array instead of an object.");
    EXPECT_FALSE(setImage("{\"url\": 5}"));
    EXPECT_EQ(answer[0]["error"].asString(),
              "value \"url\" not defined or not of type isString. This value is mandatory for this function.");
    EXPECT_FALSE(setImage("{\"url\": \"\"}"));
    EXPECT_TRUE(answer.isNull());
    EXPECT_EQ(viewer->currentPanorama(), nullptr);
    EXPECT_FALSE(viewer->isInTransition());
    EXPECT_EQ(viewer->blendingTime(), 1000u);
    EXPECT_EQ(viewer->inputLayer(), camera);
}

TEST_F(PanoViewer, AnImmediateLoadPlacesTheCamera)
{
    ASSERT_TRUE(runOn(camera, "setYaw", "{\"yaw\": 30}"));
    // Only a latitude: the panorama stands at x 0, y 0 and the given height; no angles are sent.
    ASSERT_TRUE(setImage("{\"url\": \"a\", \"latitude\": 10, \"height\": 3}"));
    ASSERT_NE(viewer->currentPanorama(), nullptr);
    EXPECT_EQ(camera->position(), (Foundation::Vector3<double>{0.0, 0.0, 3.0}));
    EXPECT_EQ(camera->zoom(), 70.0);
    EXPECT_NEAR(yawDegrees(), 30.0, 1e-9);
    EXPECT_EQ(viewer->currentPanorama()->service().imagePath, "a/");

    // Both coordinates: converted to the world; the height is the default one.
    ASSERT_TRUE(setImage("{\"url\": \"b\", \"longitude\": 1, \"latitude\": 1, \"yaw\": 45, \"pitch\": 80, "
                         "\"zoom\": 50, \"animate\": false}"));
    EXPECT_NEAR(camera->position().x, 20037508.342789244 / 180.0, 1e-6);
    EXPECT_GT(camera->position().y, 111000.0);
    EXPECT_EQ(camera->position().z, 2.0);
    EXPECT_NEAR(yawDegrees(), 45.0, 1e-9);
    EXPECT_NEAR(pitchDegrees(), 80.0, 1e-9);
    EXPECT_EQ(camera->zoom(), 50.0);

    // The same url again changes nothing.
    ASSERT_TRUE(setImage("{\"url\": \"b\", \"yaw\": 90, \"animate\": false}"));
    EXPECT_NEAR(yawDegrees(), 45.0, 1e-9);

    // Without centring the camera stays.
    ASSERT_TRUE(configure("{\"center-camera\": false}"));
    ASSERT_TRUE(setImage("{\"url\": \"c\", \"yaw\": 90, \"animate\": false}"));
    EXPECT_EQ(viewer->currentUrl(), "c");
    EXPECT_NEAR(yawDegrees(), 45.0, 1e-9);
}

TEST_F(PanoViewer, OneAnimatedLoadWaitsAtATimeAndAnImmediateOneReplacesIt)
{
    ASSERT_TRUE(setImage("{\"url\": \"a\"}")); // nothing on show: at once
    const std::shared_ptr<Pano::Pano> first = viewer->currentPanorama();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(setImage("{\"url\": \"b\", \"yaw\": 90}"));
    ASSERT_NE(viewer->pendingPanorama(), nullptr);
    EXPECT_EQ(viewer->currentPanorama(), first);
    EXPECT_TRUE(first->frozen);
    EXPECT_NEAR(yawDegrees(), 0.0, 1e-9); // the camera moves when the transition starts
    ASSERT_TRUE(setImage("{\"url\": \"c\"}"));
    EXPECT_EQ(viewer->currentUrl(), "b");
    EXPECT_EQ(viewer->pendingPanorama()->service().imagePath, "b/");

    ASSERT_TRUE(setImage("{\"url\": \"d\", \"animate\": false, \"yaw\": 90}"));
    EXPECT_EQ(viewer->pendingPanorama(), nullptr);
    EXPECT_EQ(viewer->currentPanorama()->service().imagePath, "d/");
    EXPECT_NEAR(yawDegrees(), 90.0, 1e-9);
}

TEST_F(PanoViewer, ConfigureReadsRootsAndTimesAndSkipsWhatItCannotUse)
{
    struct Case {
        const char* params;
        std::vector<std::string> roots;
        size_t warnings;
    } const cases[] = {
        {"{\"imageroot\": \"a\"}", {"a/"}, 0},
        {"{\"imageroots\": [\"a/\", \"b\"], \"imageroot\": \"z\"}", {"a/", "b/"}, 0},
        {"{\"imageroots\": [\"\"]}", {""}, 0},
        {"{\"imageroots\": [1, \"c\", {\"d\": 1}, null]}", {"c/"}, 3},
        {"{\"imageroots\": 7, \"imageroot\": \"e\"}", {"e/"}, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(configure(c.params)) << c.params;
        EXPECT_EQ(viewer->imageSource().imageRoots, c.roots) << c.params;
        EXPECT_EQ(answer.isArray() ? answer.size() : 0u, c.warnings) << c.params;
    }

    ASSERT_TRUE(configure("{\"blending-time\": 2500}"));
    EXPECT_EQ(viewer->blendingTime(), 2500u);
    for (const char* bad : {"{\"blending-time\": -5}", "{\"blending-time\": \"long\"}"}) {
        ASSERT_TRUE(configure(bad));
        EXPECT_EQ(viewer->blendingTime(), 2500u) << bad;
        EXPECT_TRUE(answer.isArray() && answer[0].isMember("warning")) << bad;
    }

    // A depth image with no root to stand behind: its value is the address.
    ASSERT_TRUE(configure("{\"imageroots\": []}"));
    ASSERT_TRUE(configure("{\"dummydepthmap\": \"depth.jpg\"}"));
    ASSERT_TRUE(answer.isArray());
    EXPECT_EQ(answer[0]["warning"].asString(),
              "\"dummydepthmap\" without an image root: its value is used as the address.");
}

TEST_F(PanoViewer, ADoubleTapWithoutNeighboursIsLeftToTheCamera)
{
    ASSERT_TRUE(setImage("{\"url\": \"a\"}"));
    Orvex::InputEvent tap;
    tap.type = Orvex::DoubleTap;
    tap.x = kWidth / 2.0f;
    tap.y = kHeight / 2.0f;
    EXPECT_FALSE(viewer->handleInput(tap));
    ASSERT_TRUE(configure("{\"navigationpath\": \"http://127.0.0.1:9/none\"}"));
    EXPECT_FALSE(viewer->handleInput(tap));
}

// Neighbours east (about 22 m) and north (about 44 m) of the panorama at the origin.
class PanoNeighbours : public PanoViewer {
protected:
    void SetUp() override
    {
        PanoViewer::SetUp();
        ASSERT_TRUE(server.start());
        testsupport::LoopbackHttpServer::Reply reply;
        reply.body = "<points>"
                     "<point url=\"east\" e=\"0.0002\" n=\"0\" h=\"0\"/>"
                     "<point url=\"north\" e=\"0\" n=\"0.0004\" h=\"0\"/>"
                     "</points>";
        server.setReply("/nav", reply);
        ASSERT_TRUE(configure("{\"navigationpath\": \"http://127.0.0.1:" + std::to_string(server.port()) + "/nav\"}"));
        ASSERT_TRUE(setImage("{\"url\": \"here\", \"yaw\": 90, \"pitch\": 90}"));
        const int64_t end = Threading::getTimeMs() + 20000;
        while (!(viewer->navigation() && viewer->navigation()->entryCount() == 2) && Threading::getTimeMs() < end) {
            composite->update();
            std::this_thread::yield();
        }
        ASSERT_TRUE(viewer->navigation() && viewer->navigation()->entryCount() == 2);
        frame();
        executor->take();
    }
    void TearDown() override
    {
        PanoViewer::TearDown();
        server.stop();
    }
    void renderFrame()
    {
        frame();
        composite->render();
    }

    testsupport::LoopbackHttpServer server;
};

TEST_F(PanoNeighbours, ADoubleTapJumpsToTheNeighbourWhereTheViewMeetsTheGround)
{
    Orvex::InputEvent tap;
    tap.type = Orvex::DoubleTap;
    tap.x = kWidth / 2.0f;
    tap.y = kHeight / 2.0f;
    // Looking east: 22.5 units ahead (a quarter of the pitch, with no depth image) is nearest
    // to the east neighbour.
    EXPECT_TRUE(viewer->handleInput(tap));
    ASSERT_NE(viewer->pendingPanorama(), nullptr);
    EXPECT_EQ(viewer->pendingPanorama()->service().imagePath, "east/");
}

TEST_F(PanoNeighbours, MoveForwardLoadsTheNeighbourAheadAndNothingBeyondTheDepth)
{
    ASSERT_TRUE(runOn(viewer, "moveForward", "{\"enable\": false}"));
    renderFrame();
    EXPECT_EQ(viewer->pendingPanorama(), nullptr);
    // Looking north the neighbour is 44 m away, beyond the 22.5 m of the view.
    ASSERT_TRUE(runOn(camera, "setYaw", "{\"yaw\": 0}"));
    ASSERT_TRUE(runOn(viewer, "moveForward", "{}"));
    renderFrame();
    EXPECT_EQ(viewer->pendingPanorama(), nullptr);
    ASSERT_TRUE(runOn(camera, "setYaw", "{\"yaw\": 90}"));
    renderFrame();
    ASSERT_NE(viewer->pendingPanorama(), nullptr);
    EXPECT_EQ(viewer->pendingPanorama()->service().imagePath, "east/");
}

} // namespace
} // namespace panotest
