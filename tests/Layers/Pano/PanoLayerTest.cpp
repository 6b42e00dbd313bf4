// The panorama viewer ("Pano") through a started engine: its commands, the camera commands it
// sends to the "PanoInput" camera, which loads show at once or wait, and the neighbour jump and
// walk with neighbours answered by a server on the loopback interface. Drawing and transitions
// between loaded panoramas are checked through the render tool.
#include "PanoFixture.h"

#include "Orvex/InputEvent.h"
#include "Pano/Pano.h"
#include "Pano/PanoNavigation.h"
#include "Render/RenderList.h"
#include "Threading/Clock.h"
#include "support/ChildProcess.h"
#include "support/LoopbackHttpServer.h"
#include "support/StdoutCapture.h"
#include "support/TempDir.h"

#include <functional>
#include <memory>
#include <thread>

namespace panotest {
namespace {

// Adds the viewer, layer 1, to an engine that already holds the camera, layer 2. Tests send real
// commands through setImage and configure, find the reply in `answer`, and then read the result
// from the viewer and from the camera it steers. No frame runs after the viewer is made, so a test
// that needs loading, drawing or time to pass has to step frames itself.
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

// Three refusals of different kinds: parameters that are no object, a url of the wrong type, and
// an empty url. The checks at the end show that none of them left a panorama, a transition or a
// changed setting behind.
TEST_F(PanoViewer, SetImageRefusesParametersWithoutAUrl)
{
    EXPECT_FALSE(setImage("[]"));
    EXPECT_EQ(answer[0]["error"].asString(), "trying to read from an array instead of an object.");
    EXPECT_FALSE(setImage("{\"url\": 5}"));
    EXPECT_EQ(answer[0]["error"].asString(),
              "value \"url\" not defined or not of type isString. This value is mandatory for this function.");
    EXPECT_FALSE(setImage("{\"url\": \"\"}"));
    // An empty url has the right type, so it is refused without an error text: the command fails
    // and the answer stays null.
    EXPECT_TRUE(answer.isNull());
    EXPECT_EQ(viewer->currentPanorama(), nullptr);
    EXPECT_FALSE(viewer->isInTransition());
    EXPECT_EQ(viewer->blendingTime(), 1000u);
    EXPECT_EQ(viewer->inputLayer(), camera);
}

// Four loads run on one viewer, and each check builds on the state the load before it left. The
// first is immediate because nothing is on show yet; the later ones have to ask for it with
// "animate": false.
TEST_F(PanoViewer, AnImmediateLoadPlacesTheCamera)
{
    // A yaw other than 0 is set first. If a load without angles sent zeros to the camera, the
    // check for 30 degrees below would catch it.
    ASSERT_TRUE(runOn(camera, "setYaw", "{\"yaw\": 30}"));
    // Only a latitude: the panorama stands at x 0, y 0 and the given height; no angles are sent.
    ASSERT_TRUE(setImage("{\"url\": \"a\", \"latitude\": 10, \"height\": 3}"));
    ASSERT_NE(viewer->currentPanorama(), nullptr);
    EXPECT_EQ(camera->position(), (Foundation::Vector3<double>{0.0, 0.0, 3.0}));
    EXPECT_EQ(camera->zoom(), 70.0);
    EXPECT_NEAR(yawDegrees(), 30.0, 1e-9);
    // The url gains a closing slash, so file names can be appended to it directly.
    EXPECT_EQ(viewer->currentPanorama()->service().imagePath, "a/");

    // Both coordinates: converted to the world; the height is the default one.
    ASSERT_TRUE(setImage("{\"url\": \"b\", \"longitude\": 1, \"latitude\": 1, \"yaw\": 45, \"pitch\": 80, "
                         "\"zoom\": 50, \"animate\": false}"));
    // In Web Mercator 180 degrees of longitude span 20037508.34 units, so one degree is about
    // 111319.49.
    EXPECT_NEAR(camera->position().x, 20037508.342789244 / 180.0, 1e-6);
    // Northing grows slightly faster than easting: latitude 1 lies at about 111325, so a lower
    // bound is enough to show that it was converted.
    EXPECT_GT(camera->position().y, 111000.0);
    EXPECT_EQ(camera->position().z, 2.0);
    EXPECT_NEAR(yawDegrees(), 45.0, 1e-9);
    EXPECT_NEAR(pitchDegrees(), 80.0, 1e-9);
    EXPECT_EQ(camera->zoom(), 50.0);

    // The same url again changes nothing.
    ASSERT_TRUE(setImage("{\"url\": \"b\", \"yaw\": 90, \"animate\": false}"));
    // The repeated load is accepted, but its yaw of 90 is not sent: the camera keeps the 45 of the
    // load before.
    EXPECT_NEAR(yawDegrees(), 45.0, 1e-9);

    // Without centring the camera stays.
    ASSERT_TRUE(configure("{\"center-camera\": false}"));
    ASSERT_TRUE(setImage("{\"url\": \"c\", \"yaw\": 90, \"animate\": false}"));
    // The load itself goes through, as the new url shows; just the camera commands are held back,
    // so the yaw of 90 has no effect.
    EXPECT_EQ(viewer->currentUrl(), "c");
    EXPECT_NEAR(yawDegrees(), 45.0, 1e-9);
}

// Follows the single waiting place: "b" takes it, "c" is turned away while it is taken, and the
// immediate "d" empties it and becomes the current panorama.
TEST_F(PanoViewer, OneAnimatedLoadWaitsAtATimeAndAnImmediateOneReplacesIt)
{
    ASSERT_TRUE(setImage("{\"url\": \"a\"}")); // nothing on show: at once
    const std::shared_ptr<Pano::Pano> first = viewer->currentPanorama();
    ASSERT_NE(first, nullptr);
    // With "a" on show, a load without "animate" is an animated one, so "b" becomes the pending
    // panorama and "a" stays current but frozen.
    ASSERT_TRUE(setImage("{\"url\": \"b\", \"yaw\": 90}"));
    ASSERT_NE(viewer->pendingPanorama(), nullptr);
    EXPECT_EQ(viewer->currentPanorama(), first);
    EXPECT_TRUE(first->frozen);
    EXPECT_NEAR(yawDegrees(), 0.0, 1e-9); // the camera moves when the transition starts
    ASSERT_TRUE(setImage("{\"url\": \"c\"}"));
    // The command for "c" still answers true although it is dropped. The url and the pending
    // panorama are what show that "b" kept its place.
    EXPECT_EQ(viewer->currentUrl(), "b");
    EXPECT_EQ(viewer->pendingPanorama()->service().imagePath, "b/");

    ASSERT_TRUE(setImage("{\"url\": \"d\", \"animate\": false, \"yaw\": 90}"));
    EXPECT_EQ(viewer->pendingPanorama(), nullptr);
    EXPECT_EQ(viewer->currentPanorama()->service().imagePath, "d/");
    // An immediate load sends its angles in the same command, unlike the yaw of 90 that waited
    // with "b" above.
    EXPECT_NEAR(yawDegrees(), 90.0, 1e-9);
}

TEST_F(PanoViewer, ConfigureReadsRootsAndTimesAndSkipsWhatItCannotUse)
{
    // One configure call with the roots and the number of warnings it should give. The table shows
    // that a closing slash is added where it is missing but not to an empty root, that a list wins
    // over the single root, that each entry that is no text costs one warning, and that a list of
    // the wrong type falls back to the single root without a warning.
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
        // The answer is an array when there are warnings; anything else counts as none.
        EXPECT_EQ(answer.isArray() ? answer.size() : 0u, c.warnings) << c.params;
    }

    ASSERT_TRUE(configure("{\"blending-time\": 2500}"));
    EXPECT_EQ(viewer->blendingTime(), 2500u);
    // A negative time and a text are skipped: the command succeeds, the 2500 set just before
    // stays, and the answer carries a warning.
    for (const char* bad : {"{\"blending-time\": -5}", "{\"blending-time\": \"long\"}"}) {
        ASSERT_TRUE(configure(bad));
        EXPECT_EQ(viewer->blendingTime(), 2500u) << bad;
        EXPECT_TRUE(answer.isArray() && answer[0].isMember("warning")) << bad;
    }

    // A depth image with no root to stand behind: its value is the address.
    ASSERT_TRUE(configure("{\"imageroots\": []}"));
    // Relies on the empty list sent just before. The last case of the table left the root "e/",
    // and with a root in place this warning would not be due.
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
    // False hands the event on. Without neighbours the viewer has nowhere to jump, so the camera
    // may use the double tap.
    EXPECT_FALSE(viewer->handleInput(tap));
    ASSERT_TRUE(configure("{\"navigationpath\": \"http://127.0.0.1:9/none\"}"));
    // A navigation path alone changes nothing, because no neighbour has been read from it.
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
        // One degree is about 111319.49 units here, so 0.0002 east is 22.26 and 0.0004 north is
        // 44.53. The walk and jump tests depend on the first lying just inside a reach of 22.5 and
        // the second well outside it.
        reply.body = "<points>"
                     "<point url=\"east\" e=\"0.0002\" n=\"0\" h=\"0\"/>"
                     "<point url=\"north\" e=\"0\" n=\"0.0004\" h=\"0\"/>"
                     "</points>";
        server.setReply("/nav", reply);
        // The port is known once the server runs, so the server has to be started before this
        // address is built.
        ASSERT_TRUE(configure("{\"navigationpath\": \"http://127.0.0.1:" + std::to_string(server.port()) + "/nav\"}"));
        // The yaw faces the east neighbour, and the pitch of 90 gives the reach of 90 / 4 = 22.5
        // that the tests count on.
        ASSERT_TRUE(setImage("{\"url\": \"here\", \"yaw\": 90, \"pitch\": 90}"));
        // The result is not used, since the assertion after it asks the same question and stops
        // the set-up if the neighbours did not arrive.
        stepUntil([this] { return viewer->navigation() && viewer->navigation()->entryCount() == 2; },
                  [this] { composite->update(); });
        ASSERT_TRUE(viewer->navigation() && viewer->navigation()->entryCount() == 2);
        frame();
        executor->take();
    }
    void TearDown() override
    {
        // The composite is shut down first, so the server outlives the layers that send it
        // requests.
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

TEST_F(PanoNeighbours, AnErrorStatusForTheDescriptionIsLoggedAndMarksItFailed)
{
    for (const int status : {404, 500}) {
        SCOPED_TRACE(status);
        // Each status gets its own folder. A second load of the same url would change nothing and
        // so would ask for no description.
        const std::string folder = "/gone" + std::to_string(status);
        testsupport::LoopbackHttpServer::Reply error;
        error.status = status;
        error.body = "<html>error</html>";
        server.setReply(folder + "/config.zml", error);
        // Starts capturing before the load, so the log line cannot slip out ahead of it.
        testsupport::StdoutCapture capture;
        // The load is immediate, which makes the failing panorama the current one that the checks
        // below look at.
        ASSERT_TRUE(setImage("{\"url\": \"" + server.url(folder) + "\", \"animate\": false}"));
        const std::string line = "The panorama description " + server.url(folder + "/config.zml") +
                                 " failed: the server answered HTTP " + std::to_string(status) + ".";
        EXPECT_TRUE(stepUntil([&] { return capture.contains(line); }, [this] { composite->update(); }))
            << capture.text();
        EXPECT_TRUE(viewer->currentPanorama()->service().descriptionFailed.load());
        EXPECT_FALSE(viewer->currentPanorama()->isReady());
    }
}

// The view is aimed at x = 22.5, y = 0. The east neighbour at x = 22.26 is 0.24 from that point
// and the north one about 50, so the tap is used up and "east" becomes the pending load.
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

// Each renderFrame gives the walk a chance to load a neighbour, so the pending panorama after it
// shows whether a step was taken.
TEST_F(PanoNeighbours, MoveForwardLoadsTheNeighbourAheadAndNothingBeyondTheDepth)
{
    // The camera faces the east neighbour, which is within reach, so the walk being off is the one
    // thing that keeps it from loading.
    ASSERT_TRUE(runOn(viewer, "moveForward", "{\"enable\": false}"));
    renderFrame();
    EXPECT_EQ(viewer->pendingPanorama(), nullptr);
    // Looking north the neighbour is 44 m away, beyond the 22.5 m of the view.
    ASSERT_TRUE(runOn(camera, "setYaw", "{\"yaw\": 0}"));
    // Without "enable" the command turns the walk on, and it stays on: after the turn back east a
    // frame alone loads the neighbour, with no second command.
    ASSERT_TRUE(runOn(viewer, "moveForward", "{}"));
    renderFrame();
    EXPECT_EQ(viewer->pendingPanorama(), nullptr);
    ASSERT_TRUE(runOn(camera, "setYaw", "{\"yaw\": 90}"));
    renderFrame();
    ASSERT_NE(viewer->pendingPanorama(), nullptr);
    EXPECT_EQ(viewer->pendingPanorama()->service().imagePath, "east/");
}

// The earth and night pictures cut into panoramas below one image root, loaded for real (the
// recording device takes the textures), so that transitions run between ready panoramas.
class LoadedPanoramas : public PanoViewer {
protected:
    // Runs once for the whole suite. The tests share these tiles and must leave them unchanged.
    static void SetUpTestSuite()
    {
        s_root.reset(new testsupport::TempDir());
        for (const char* name : {"earth", "night"}) {
            // Needs the tile tool built and the two pictures installed on the machine; otherwise
            // the assertion fails with the tool's output. The output path is quoted because the
            // command is one line of text.
            const testsupport::ChildRun run = testsupport::runCommand(
                std::string(GRIDAL_PANO_TILES) + " --image /usr/share/xplanet/images/" + name + ".jpg --out '" +
                s_root->file(name) + "' --levels 2 --tile-size 64 --zml");
            ASSERT_EQ(0, run.status) << run.output;
        }
    }
    static void TearDownTestSuite() { s_root.reset(); }

    void SetUp() override
    {
        PanoViewer::SetUp();
        ASSERT_TRUE(configure("{\"imageroot\": \"" + s_root->path() + "\"}"));
    }
    // Frames (update and render) until the condition holds; false after 20 s of waiting.
    bool settle(const std::function<bool()>& done)
    {
        return stepUntil(done, [this] { renderFrame(); });
    }
    // Moves the clock by `ms`, updates and draws. The callbacks that frame() returns are kept in
    // `sent`, or sentActions could not report them later.
    void renderFrame(int64_t ms = 16)
    {
        for (const std::string& text : frame(ms))
            sent.push_back(text);
        composite->render();
    }
    // Adds the callbacks still waiting to those kept by renderFrame, picks out the two panorama
    // actions in order and empties `sent`, so each call answers what has happened since the last
    // one.
    std::vector<std::string> sentActions()
    {
        for (const std::string& text : callbacks())
            sent.push_back(text);
        std::vector<std::string> names;
        for (const std::string& name : actions(sent))
            if (name == "panoLoaded" || name == "panoTransitionStart")
                names.push_back(name);
        sent.clear();
        return names;
    }
    // Shows the earth at once and waits for it.
    void showEarth()
    {
        ASSERT_TRUE(setImage("{\"url\": \"earth\"}"));
        ASSERT_TRUE(settle([this] { return viewer->currentPanorama()->isReady(); }));
        // One more frame after the panorama is ready, to give "panoLoaded" the chance to go out
        // before it is checked. The check also empties the record, so a test starts with none of
        // the earth's actions.
        renderFrame();
        ASSERT_EQ(sentActions(), std::vector<std::string>{"panoLoaded"});
    }
    // Steps by 16 ms and stops at the first frame in transition, so nearly all of the blending
    // time is still ahead of the caller.
    bool inTransition() { return settle([this] { return viewer->isInTransition(); }); }

    static std::unique_ptr<testsupport::TempDir> s_root;
    std::vector<std::string> sent;
};

std::unique_ptr<testsupport::TempDir> LoadedPanoramas::s_root;

TEST_F(LoadedPanoramas, AFarTransitionRidesWithTheEyeAndLandsWhereItBelongs)
{
    showEarth();
    // About 111 m east and north: more than 100 units away.
    ASSERT_TRUE(setImage("{\"url\": \"night\", \"longitude\": 0.001, \"latitude\": 0.001}"));
    ASSERT_TRUE(inTransition());
    EXPECT_TRUE(viewer->isFarJump());
    const double x = 0.001 * 20037508.342789244 / 180.0;
    // The default blending time is 1000 ms, so 400 ms plus one short frame puts the eye clearly
    // between start and goal: more than 1 from either end of the 111.3 units.
    renderFrame(400);
    renderFrame();
    const Platform::Vector3& eye = composite->getCamera().eye;
    EXPECT_GT(eye.x, 1.0);
    EXPECT_LT(eye.x, x - 1.0);
    // On a far jump both panoramas are moved along with the eye, so their positions must match it
    // exactly, not nearly.
    for (const std::shared_ptr<Pano::Pano>& pano : {viewer->currentPanorama(), viewer->pendingPanorama()}) {
        EXPECT_EQ(pano->getPosition()[0], eye.x);
        EXPECT_EQ(pano->getPosition()[1], eye.y);
    }
    // Brings the total past 1000 ms, which ends the transition; the new panorama then leaves the
    // eye's path and stands at its own x.
    renderFrame(1000);
    EXPECT_FALSE(viewer->isInTransition());
    EXPECT_FALSE(viewer->isFarJump());
    EXPECT_EQ(viewer->pendingPanorama(), nullptr);
    EXPECT_NEAR(viewer->currentPanorama()->getPosition()[0], x, 1e-6);
    // The landing view may want tiles the ride did not: "panoLoaded" waits for them.
    std::vector<std::string> names;
    // sentActions empties its record on each call, so the condition has to collect the names
    // itself or those seen in earlier frames would be lost.
    EXPECT_TRUE(settle([&] {
        for (const std::string& name : sentActions())
            names.push_back(name);
        return names.size() >= 2;
    }));
    EXPECT_EQ(names, (std::vector<std::string>{"panoTransitionStart", "panoLoaded"}));
}

TEST_F(LoadedPanoramas, ANearTransitionKeepsBothPanoramasInPlace)
{
    showEarth();
    // About 55.7 east and 11.1 north, 56.8 in all, which is below the 100 units that make a jump
    // far.
    ASSERT_TRUE(setImage("{\"url\": \"night\", \"longitude\": 0.0005, \"latitude\": 0.0001}"));
    ASSERT_TRUE(inTransition());
    EXPECT_FALSE(viewer->isFarJump());
    const double x = viewer->pendingPanorama()->getPosition()[0];
    renderFrame(400);
    EXPECT_EQ(viewer->currentPanorama()->getPosition()[0], 0.0);
    EXPECT_EQ(viewer->pendingPanorama()->getPosition()[0], x);
    // An immediate load in the middle drops the transition and shows at once.
    ASSERT_TRUE(setImage("{\"url\": \"earth2\", \"animate\": false}"));
    EXPECT_FALSE(viewer->isInTransition());
    EXPECT_EQ(viewer->pendingPanorama(), nullptr);
    // No folder "earth2" exists below the root. An immediate load becomes current without waiting
    // for its files.
    EXPECT_EQ(viewer->currentPanorama()->service().imagePath, "earth2/");
}

TEST_F(LoadedPanoramas, WithoutCentringAReadyPanoramaStillFadesInAndTheNextLoadWorks)
{
    ASSERT_TRUE(configure("{\"center-camera\": false}"));
    showEarth();
    const Foundation::Vector3<double> eye = camera->position();
    ASSERT_TRUE(setImage("{\"url\": \"night\", \"longitude\": 0.001, \"latitude\": 0.001}"));
    ASSERT_TRUE(inTransition());
    // The same distance is a far jump when the camera travels; here the camera stays where it is,
    // so there is no ride.
    EXPECT_FALSE(viewer->isFarJump());
    // 1100 ms is more than the default blending time of 1000, so one frame ends the transition.
    renderFrame(1100);
    EXPECT_EQ(viewer->currentPanorama()->service().imagePath, "night/");
    EXPECT_EQ(camera->position(), eye);
    ASSERT_TRUE(setImage("{\"url\": \"earth\"}"));
    ASSERT_TRUE(inTransition());
    renderFrame();
    // The first two belong to "night", fading in and then shown, and the last to the return to
    // "earth". The first showing of the earth was already taken out by showEarth.
    EXPECT_EQ(sentActions(), (std::vector<std::string>{"panoTransitionStart", "panoLoaded", "panoTransitionStart"}));
}

TEST_F(LoadedPanoramas, APlaceholderShowsWhileThePanoramaIsNotReady)
{
    ASSERT_TRUE(configure("{\"default-texture\": \"" + s_root->file("earth/zdata.jpg") + "\"}"));
    // There is no such folder, so the panorama stays unready and the single item to draw can come
    // from the placeholder.
    ASSERT_TRUE(setImage("{\"url\": \"missing\"}"));
    ASSERT_TRUE(settle([this] { return composite->getRenderList().items.size() == 1; }));
    const Render::RenderItem& item = composite->getRenderList().items[0];
    EXPECT_EQ(item.depth, 1.0f);
    EXPECT_EQ(item.layerId, 1u);
    renderFrame();
    // Showing the placeholder must not be reported as a loaded panorama.
    EXPECT_TRUE(sentActions().empty());
}

TEST_F(LoadedPanoramas, AnUnconfiguredLayerFadesItsFirstAnimatedLoadIn)
{
    ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"Pano\", \"id\": 3}}"));
    Pano::PanoLayer* fresh = nullptr;
    // Two viewers exist now, so the new one is picked out by its id.
    for (Compositing::IBaseLayer* layer : composite->getAttachedLayers())
        if (layer->getId() == 3)
            fresh = dynamic_cast<Pano::PanoLayer*>(layer);
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(compositeCommand("{\"setLayerVisible\": {\"id\": 1, \"visible\": false}}"));
    // This layer was given no image root, so each url carries the full path of the folder.
    const std::string root = s_root->path() + "/";
    ASSERT_TRUE(runOn(fresh, "setImage", "{\"url\": \"" + root + "earth\"}"));
    ASSERT_TRUE(settle([fresh] { return fresh->currentPanorama()->isReady(); }));
    ASSERT_TRUE(runOn(fresh, "setImage", "{\"url\": \"" + root + "night\"}"));
    ASSERT_TRUE(settle([fresh] { return fresh->isInTransition(); }));
    renderFrame();
    const std::vector<std::string> names = sentActions();
    // Counted rather than compared as a list, because "panoLoaded" is recorded here as well.
    EXPECT_EQ(std::count(names.begin(), names.end(), "panoTransitionStart"), 1);
}

} // namespace
} // namespace panotest
