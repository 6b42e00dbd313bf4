// The cube-face panorama layers through a started engine: "TruViewPano" with its depth commands
// answered from box rooms written as LCCF files, and "TalvoPano" with cell files served on the
// loopback interface.
#include "PanoFixture.h"

#include "Orvex/IProjection.h"
#include "Orvex/InputEvent.h"
#include "Pano/CubicTileService.h"
#include "Pano/Pano.h"
#include "Pano/TalvoNavigation.h"
#include "Pano/TalvoPano.h"
#include "Pano/TruViewDepth.h"
#include "Pano/TruViewPano.h"
#include "Threading/Clock.h"
#include "support/LookAtCamera.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDir.h"

#include "LccfWriter.h"

#include <filesystem>
#include <functional>
#include <thread>

namespace panotest {
namespace {

class TruViewLayer : public PanoTest {
protected:
    void SetUp() override
    {
        PanoTest::SetUp();
        ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"TruViewPano\", \"id\": 1}}"));
        viewer = layerOf<Pano::TruViewPano>();
        ASSERT_NE(viewer, nullptr);
    }
    // The camera at the origin looking along `direction`.
    void look(const Platform::Vector3& direction)
    {
        const Platform::Vector3 up = direction.z != 0.0 ? Platform::Vector3{0, 1, 0} : Platform::Vector3{0, 0, 1};
        testsupport::lookAtCamera(composite->getCamera(), Platform::Vector3{0, 0, 0}, direction * 10.0, up, 128,
                                  1.0, 1000.0);
    }
    // Writes the six faces of a box room of half sizes `half`, n = 8, and waits for `layer` to load them.
    void loadRoom(Pano::TruViewPano* layer, const double half[3])
    {
        const std::string folder = dir.file(std::to_string(++rooms)) + "/";
        std::filesystem::create_directories(folder);
        for (int f = 0; f < 6; ++f)
            dir.write(std::to_string(rooms) + "/Pnt_" + std::to_string(f) + "_8.DAT",
                      tools::writeLccf(tools::boxRoomFace(f, 8, half)));
        ASSERT_TRUE(runOn(layer, "setDepthData", "{\"url\": \"" + folder + "\", \"resolution\": 8}"));
        stepUntil([layer] { return layer->depthSet()->faces().faceCount() >= 6; }, [this] { composite->update(); });
        ASSERT_EQ(layer->depthSet()->faces().faceCount(), 6u);
    }
    // "queryPixelDepth" at the middle of the 128-pixel view, with what it printed.
    bool queryCentre(Pano::TruViewPano* layer, std::string& printed, const std::string& extra = "")
    {
        testing::internal::CaptureStdout();
        const bool found = runOn(layer, "queryPixelDepth", "{\"x\": 64, \"y\": 64" + extra + "}");
        printed = testing::internal::GetCapturedStdout();
        return found;
    }

    Pano::TruViewPano* viewer = nullptr;
    testsupport::TempDir dir;
    int rooms = 0;
};

TEST_F(TruViewLayer, CommandParametersAndAnswers)
{
    EXPECT_FALSE(runOn(viewer, "queryPixelDepth", "{\"y\": 3}"));
    EXPECT_EQ(answer[0]["error"].asString(),
              "value \"x\" not defined or not of type isNumeric. This value is mandatory for this function.");
    EXPECT_FALSE(runOn(viewer, "queryPixelDepth", "[]"));
    EXPECT_EQ(answer[0]["error"].asString(), "trying to read from an array instead of an object.");

    // A text face warns; the face then follows the view, and without depth there is no point.
    look(Platform::Vector3{0, 0, -1});
    std::string printed;
    EXPECT_FALSE(queryCentre(viewer, printed, ", \"face\": \"2\""));
    EXPECT_EQ(answer[0]["warning"].asString(), "value \"face\" is defined but not of type isNumeric.");
    EXPECT_NE(printed.find("Warning: value \"face\""), std::string::npos);
    EXPECT_EQ(printed.substr(printed.find('\n') + 1), "No depth info found for point\n");

    EXPECT_FALSE(runOn(viewer, "setDepthData", "{\"resolution\": 2048}"));
    EXPECT_EQ(viewer->depthSet(), nullptr);
    EXPECT_FALSE(runOn(viewer, "setDepthData", "{\"url\": 5}"));
    EXPECT_EQ(answer[0]["warning"].asString(), "value \"url\" is defined but not of type isString.");
    // Without a resolution the six files of 1024 are asked for, the url glued to the names.
    EXPECT_TRUE(runOn(viewer, "setDepthData", "{\"url\": \"" + dir.file("scan") + "\", \"resolution\": \"x\"}"));
    ASSERT_NE(viewer->depthSet(), nullptr);
    for (int f = 0; f < 6; ++f)
        EXPECT_EQ(viewer->depthSet()->data().faceRequest(f)->url,
                  dir.file("scan") + "Pnt_" + std::to_string(f) + "_1024.DAT");

    EXPECT_TRUE(runOn(viewer, "getAllFacePoints"));
    EXPECT_TRUE(answer.isNull());
    EXPECT_TRUE(runOn(viewer, "configure", "{\"blending-time\": \"soon\"}"));
    EXPECT_FALSE(answer.isNull());
    // The base table still answers.
    EXPECT_TRUE(runOn(viewer, "moveForward", "{\"enable\": false}"));
}

TEST_F(TruViewLayer, FaceOfAViewingDirection)
{
    const std::pair<Platform::Vector3, int> cases[] = {
        {{-1, 0.5, 0.5}, 0}, {{0.2, 1, 0}, 1}, {{1, 0, 0}, 2}, {{0, -1, 0.3}, 3},
        {{0, 0, 1}, 4},      {{0.1, 0, -1}, 5}, {{1, 1, 0}, 2}, {{0, 0, 0}, -1}};
    for (const auto& c : cases) {
        const double d[3] = {c.first.x, c.first.y, c.first.z};
        EXPECT_EQ(Pano::TruViewPano::faceOf(d), c.second) << c.first.x << " " << c.first.y << " " << c.first.z;
    }
}

TEST_F(TruViewLayer, PixelDepthComesFromTheLayersOwnRoom)
{
    const double low[3] = {6.0, 4.0, 1.5};
    const double high[3] = {6.0, 4.0, 3.0};
    loadRoom(viewer, low);
    ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"TruViewPano\", \"id\": 3}}"));
    Pano::TruViewPano* second = nullptr;
    for (Compositing::IBaseLayer* layer : composite->getAttachedLayers())
        if (layer->getId() == 3)
            second = dynamic_cast<Pano::TruViewPano*>(layer);
    ASSERT_NE(second, nullptr);
    loadRoom(second, high);

    // Looking down: face 5, the middle of the floor; the answer swaps the second and third values.
    look(Platform::Vector3{0, 0, -1});
    std::string printed;
    for (const auto& layer : {std::make_pair(viewer, -1.5), std::make_pair(second, -3.0)}) {
        ASSERT_TRUE(queryCentre(layer.first, printed));
        EXPECT_TRUE(printed.empty());
        EXPECT_TRUE(answer["pixelDepth"].asBool());
        EXPECT_NEAR(answer["depth"][1].asDouble(), layer.second, 0.01);
        EXPECT_LT(answer["hitpoint"][2].asDouble(), 0.0);
        EXPECT_NEAR(answer["hitpoint"][0].asDouble(), 0.0, 0.05);
    }
    // Looking up: face 4, the ceiling.
    look(Platform::Vector3{0, 0, 1});
    ASSERT_TRUE(queryCentre(viewer, printed));
    EXPECT_NEAR(answer["depth"][1].asDouble(), 1.5, 0.01);
    // A face given by the host is used as it is: the same (u, v) on face 2 meets the wall at x = 6.
    ASSERT_TRUE(queryCentre(viewer, printed, ", \"face\": 2"));
    EXPECT_NEAR(answer["depth"][0].asDouble(), 6.0, 0.01);
}

// Cell files on a loopback server: the panorama "here" at 40.505 N, 80.505 W and its neighbour
// "east", 0.0002 degrees east.
class TalvoLayer : public PanoTest {
protected:
    void SetUp() override
    {
        PanoTest::SetUp();
        ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"TalvoPano\", \"id\": 1}}"));
        viewer = layerOf<Pano::TalvoPano>();
        ASSERT_NE(viewer, nullptr);
        ASSERT_TRUE(server.start());
        testsupport::LoopbackHttpServer::Reply reply;
        reply.body = "{\"points\": [[\"here\", 40.505, -80.505, 0, 0], [\"east\", 40.505, -80.5048, 0, 90]]}";
        server.setReply("/cells/4949/9949/4949_9949.json", reply);
        reply.body = "{\"points\": []}";
        server.setReply("/cells/4949/9948/4949_9948.json", reply);
        ASSERT_TRUE(runOn(viewer, "configure", "{\"imageroot\": \"img\", \"navigationpath\": \"" +
                                                   server.url("/cells") + "\"}"));
    }
    void TearDown() override
    {
        PanoTest::TearDown();
        server.stop();
    }
    Pano::TalvoNavigation& navigation() { return static_cast<Pano::TalvoNavigation&>(*viewer->navigation()); }
    bool settle(const std::function<bool()>& done)
    {
        return stepUntil(done, [this] { composite->update(); });
    }
    size_t requestsFor(const std::string& path) { return server.requestCount(path); }

    Pano::TalvoPano* viewer = nullptr;
    testsupport::LoopbackHttpServer server;
};

TEST_F(TalvoLayer, CubeTilesCellRequestsAndTheDoubleTapJump)
{
    EXPECT_EQ(viewer->navigationPath(), server.url("/cells") + "/");
    ASSERT_TRUE(runOn(viewer, "setImage", "{\"url\": \"4949/9949/images/here\", \"longitude\": -80.505, "
                                          "\"latitude\": 40.505, \"yaw\": 90, \"pitch\": 90}"));
    ASSERT_NE(viewer->currentPanorama(), nullptr);
    auto* cube = dynamic_cast<Pano::TalvoCubicTileService*>(&viewer->currentPanorama()->service());
    ASSERT_NE(cube, nullptr);
    std::string url;
    cube->tileUrl(Platform::TileKey(), url);
    EXPECT_EQ(url, "img/4949/9949/images/here_1_L_1_1.jpg");

    // The panorama's cell is asked for once it is created.
    ASSERT_TRUE(settle([this] { return navigation().entryCount() == 2; }));
    frame();
    executor->take();
    Orvex::InputEvent tap;
    tap.type = Orvex::DoubleTap;
    tap.x = kWidth / 2.0f;
    tap.y = kHeight / 2.0f;
    // Looking east, 22.5 units ahead: nearest to "east" (22.3 units away in Web Mercator).
    EXPECT_TRUE(viewer->handleInput(tap));
    ASSERT_NE(viewer->pendingPanorama(), nullptr);
    EXPECT_EQ(viewer->pendingPanorama()->service().imagePath, "4949/9949/images/east");

    // Two searches in a cell not yet known: one request.
    double west[3] = {-80.515, 40.505, 0.0};
    composite->getProjection()->fromLonLat(west, 1, 1);
    EXPECT_TRUE(navigation().findNearest(west, 1e9).name.empty());
    EXPECT_TRUE(navigation().findNearest(west, 1e9).name.empty());
    Platform::TileKey cell;
    ASSERT_TRUE(Pano::TalvoNavigation::cellOf(-80.515, 40.505, cell));
    ASSERT_TRUE(settle([&] { return navigation().isAnswered(cell); }));
    EXPECT_EQ(requestsFor("/cells/4949/9948/4949_9948.json"), 1u);
    EXPECT_EQ(requestsFor("/cells/4949/9949/4949_9949.json"), 1u);
}

TEST_F(TalvoLayer, AJsonPathIsUsedForEveryCellAndEachConfigureStartsAfresh)
{
    testsupport::LoopbackHttpServer::Reply reply;
    reply.body = "{\"points\": [[\"only\", 40.505, -80.505, 0, 0]]}";
    server.setReply("/all.json", reply);
    const std::shared_ptr<Pano::PanoNavigation> before = viewer->navigation();
    ASSERT_TRUE(runOn(viewer, "configure", "{\"navigationpath\": \"" + server.url("/all.json") + "\"}"));
    EXPECT_NE(viewer->navigation(), before);
    EXPECT_EQ(viewer->navigationPath(), server.url("/all.json"));
    ASSERT_TRUE(runOn(viewer, "setImage", "{\"url\": \"x\", \"longitude\": -80.505, \"latitude\": 40.505}"));
    ASSERT_TRUE(settle([this] { return navigation().entryCount() == 1; }));
    EXPECT_EQ(requestsFor("/all.json"), 1u);

    // An empty path asks for nothing.
    ASSERT_TRUE(runOn(viewer, "configure", "{\"navigationpath\": \"\"}"));
    ASSERT_TRUE(runOn(viewer, "setImage", "{\"url\": \"y\", \"longitude\": -80.505, \"latitude\": 40.505}"));
    EXPECT_EQ(navigation().pendingUrl(), "");
}

} // namespace
} // namespace panotest
