// The camera stream layer in a started engine (without GL) against a loopback camera: the
// picture request that "configure" builds, its refusals, the camera commands the server
// receives, and the refresh on the engine clock with one request at a time.
#include "Compositing/Composite.h"
#include "Geutebrueck/GscStreamerLayer.h"
#include "Orvex/CompositeRegistry.h"
#include "Orvex/Orvex.h"
#include "Resource/Handler.h"
#include "Resource/ResourceManager.h"
#include "support/FakeRenderSystem.h"
#include "support/ManualClock.h"
#include "support/StdoutCapture.h"

#include "CameraServer.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Layer = Geutebrueck::GscStreamerLayer;
constexpr testsupport::Rgb kRed{220, 20, 20};
constexpr testsupport::Rgb kBlue{20, 20, 220};

class GscStreamerLayerTest : public ::testing::Test {
protected:
    // The engine runs before the composite is made, and the camera listens before any test asks
    // for its url. The layer is left unconfigured, so it has no texture and sends no request until
    // a test configures it.
    void SetUp() override
    {
        testsupport::startEngine().take();
        ASSERT_TRUE(camera.start());
        camera.serveFrames({kRed, kBlue});
        id = Orvex::createComposite();
        Orvex::setCompositeWindow(id, 0, 0, 64, 64);
        layer = makeLayer(1);
        ASSERT_NE(layer, nullptr);
    }
    void TearDown() override
    {
        // A test that fails an assertion after serving stalled pictures gets here with replies
        // still held back. They are let go before the composite and the camera are taken down.
        camera.releaseStalled();
        Orvex::destroyComposite(id);
        camera.stop();
    }

    // Goes through the engine's own command, which hands back text and no pointer, so the new
    // layer is looked up by id among the composite's attached layers. Null means that no such
    // layer exists or that it has another type.
    Layer* makeLayer(int layerId)
    {
        std::string out;
        Orvex::execute(id, R"({"createLayer": {"type": "GeutebrueckStream", "id": )" + std::to_string(layerId) + "}}",
                       out);
        for (Compositing::IBaseLayer* attached : Orvex::getCompositeRegistry()->find(id)->getAttachedLayers())
            if (attached->getId() == layerId)
                return dynamic_cast<Layer*>(attached);
        return nullptr;
    }

    bool runValue(const std::string& command, const Json::Value& params, Layer* on = nullptr)
    {
        // Cleared for each command, so firstRecord sees only the records of the latest call.
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        // Without `on` the command goes to the fixture's own layer.
        return (on ? on : layer)->callCommand(command, params, answer, results);
    }
    bool run(const std::string& command, const std::string& params, Layer* on = nullptr)
    {
        Json::Value value;
        // EXPECT, because ASSERT cannot return from a function with a result. A malformed literal
        // marks the test as failed, yet the command still runs.
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        return runValue(command, value, on);
    }
    bool configureAt(const std::string& base, Json::Value params, Layer* on = nullptr)
    {
        // `params` is a copy, so the caller's value keeps its own content; a "url" already in it
        // is replaced by `base`.
        params["url"] = base;
        return runValue("configure", params, on);
    }
    static Json::Value parse(const std::string& text)
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
        return value;
    }
    // Needs a configured layer, since imageTexture() is null before the first accepted
    // "configure".
    int32_t pictureState() const { return layer->imageTexture()->handler()->getState(); }
    // `answer` is a list of records such as {"error": "..."}. This gives the text of the first one
    // of that kind, or an empty string if there is none.
    std::string firstRecord(const char* kind) const
    {
        for (const Json::Value& record : answer)
            if (record.isObject() && record.isMember(kind))
                return record[kind].asString();
        return std::string();
    }

    // Steps the resource system (no layer update) until `done`, bounded in real time.
    bool settleUntil(const std::function<bool()>& done)
    {
        // The deadline uses real time because the loopback replies arrive in real time, while the
        // manual clock stands still here. With no frame rendered, the layer does not start another
        // refresh in the meantime.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end) {
            Resource::ResourceManager::instance()->update(id, true);
            std::this_thread::yield();
        }
        // Asked once more after the loop, so a condition met by the last step still counts when
        // time has run out.
        return done();
    }
    // Until the picture request has finished, loaded or failed.
    bool settlePicture()
    {
        // Failure ends the wait as well; otherwise a test that expects a failed picture would sit
        // out the full 20 seconds.
        return settleUntil([this] {
            return pictureState() == Resource::Handler::StateActive || pictureState() == Resource::Handler::StateFailed;
        });
    }
    // One engine frame `ms` after the last one.
    void frame(int64_t ms)
    {
        // The clock moves first, so that the frame is rendered at the new time and sees a refresh
        // that has just come due.
        clock.advance(ms);
        Orvex::render(id);
    }
    size_t pictureRequests()
    {
        const std::vector<std::string> seen = camera.received();
        // Compares the 15 characters up to and including the question mark, so camera commands are
        // not counted. Pictures from another folder or file name are not counted either.
        return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [](const std::string& s) {
            return s.compare(0, 15, "/jpg/image.jpg?") == 0;
        }));
    }

    // Made before the layers, which read the engine clock when they are made.
    testsupport::ManualClock clock;
    testsupport::CameraServer camera;
    int id = 0;
    Layer* layer = nullptr;
    Json::Value answer;
};

TEST_F(GscStreamerLayerTest, ConfigureBuildsThePictureRequest)
{
    // An empty folder leaves no double slash, a folder's trailing slash is not doubled, and
    // "image-params" takes the place of the whole width, height and quality query.
    struct Case {
        const char* params;
        const char* path;
    } const cases[] = {
        {"{}", "/jpg/image.jpg?width=256&height=256&quality=70"},
        {R"({"image-folder": "cams"})", "/cams/image.jpg?width=256&height=256&quality=70"},
        {R"({"image-folder": ""})", "/image.jpg?width=256&height=256&quality=70"},
        {R"({"image-params": "?res=hd"})", "/jpg/image.jpg?res=hd"},
        {R"({"image-folder": "a/b/", "image-filename": "snap.jpg", "image-width": 640, "image-height": 480,
             "image-quality": 30})",
         "/a/b/snap.jpg?width=640&height=480&quality=30"},
    };
    const std::string base = camera.url("");
    // The ids start at 11, clear of the fixture's layer 1.
    int layerId = 10;
    for (const Case& c : cases) {
        // A layer keeps its options from one "configure" to the next, so each case gets a new one
        // and the defaults hold for whatever the case leaves out.
        Layer* fresh = makeLayer(++layerId);
        ASSERT_NE(fresh, nullptr);
        Json::Value params;
        ASSERT_TRUE(Json::Reader().parse(c.params, params));
        ASSERT_TRUE(configureAt(base, params, fresh)) << c.params;
        EXPECT_EQ(fresh->imagePath(), c.path) << c.params;
        ASSERT_NE(fresh->imageTexture(), nullptr);
        EXPECT_EQ(fresh->imageTexture()->query().url, base + c.path) << c.params;
        EXPECT_EQ(fresh->imageTexture()->flags(), 36u);
    }

    // The same configuration again keeps the texture; another url replaces it.
    ASSERT_TRUE(configureAt(base, Json::Value(Json::objectValue)));
    // Kept for comparing addresses only; it is not read through once the url has changed.
    const Render::TextureResource* first = layer->imageTexture();
    // Without a "url" the layer goes on with the one it has, so an empty "configure" succeeds
    // here, though it would be refused on a layer that never had one.
    ASSERT_TRUE(run("configure", "{}"));
    EXPECT_EQ(layer->imageTexture(), first);
    ASSERT_TRUE(configureAt(base + "/other", Json::Value(Json::objectValue)));
    EXPECT_NE(layer->imageTexture(), first);
    EXPECT_EQ(layer->imageTexture()->query().url, base + "/other/jpg/image.jpg?width=256&height=256&quality=70");
}

TEST_F(GscStreamerLayerTest, ConfigureRefusesAMissingUrlAndTextsThatBreakTheRequestLine)
{
    // This layer has no url yet, so other valid options are not enough and no texture is made.
    EXPECT_FALSE(run("configure", R"({"image-width": 10})"));
    EXPECT_EQ(firstRecord("error"), Layer::kInvalidUrl);
    EXPECT_EQ(layer->imageTexture(), nullptr);
    // A url of the wrong type adds a warning and is otherwise treated as missing, which on this
    // layer still means refusal.
    EXPECT_FALSE(run("configure", R"({"url": 7})"));
    EXPECT_EQ(firstRecord("warning"), "value \"url\" is defined but not of type isString.");

    const std::string base = camera.url("");
    // Puts a working configuration in place, so that the refusals below have something they must
    // leave untouched.
    ASSERT_TRUE(configureAt(base, Json::Value(Json::objectValue)));
    const Render::TextureResource* shown = layer->imageTexture();
    const std::string path = layer->imagePath();
    // In an HTTP request line a space ends the target and a line break starts the next line. Tab,
    // NUL and DEL are refused too. The escapes inside the raw strings are JSON escapes, so the
    // layer receives the real characters.
    const char* const refused[] = {
        R"({"url": ""})",
        R"({"url": "http://127.0.0.1:1/a b"})",
        R"({"url": "http://127.0.0.1:1/\r\nX-Injected: 1"})",
        R"({"image-folder": "jpg\n"})",
        R"({"image-filename": "image.jpg HTTP/1.0"})",
        R"({"image-params": "?res=hd\u0000"})",
        R"({"image-params": "?a=1\tb"})",
        R"({"image-folder": "x\u007f"})",
    };
    // A refusal must change nothing: url, path and texture all stay as they were. Each case
    // therefore starts from the same state, although they share one layer.
    for (const char* params : refused) {
        EXPECT_FALSE(run("configure", params)) << params;
        EXPECT_EQ(firstRecord("error"), Layer::kInvalidUrl) << params;
        EXPECT_EQ(layer->url(), base) << params;
        EXPECT_EQ(layer->imagePath(), path) << params;
        EXPECT_EQ(layer->imageTexture(), shown) << params;
    }
}

TEST_F(GscStreamerLayerTest, RefreshIntervalIsDeprecatedAndNeverNegative)
{
    const std::string base = camera.url("");
    {
        testsupport::StdoutCapture log;
        // A value of the wrong type does not fail the command. It is logged as deprecated all the
        // same, adds a warning, and leaves the interval at 33.
        ASSERT_TRUE(configureAt(base, parse(R"({"refresh-interval": "fast"})")));
        EXPECT_TRUE(log.contains("The GscStreamerLayer command configure option 'refresh-interval' is deprecated. "
                                 "Please instead use the Composite command 'setLayerUpdateRate'."));
    }
    EXPECT_EQ(firstRecord("warning"), "value \"refresh-interval\" is defined but not of type isNumeric.");
    EXPECT_EQ(layer->refreshInterval(), 33);
    EXPECT_EQ(layer->getUpdateInterval(), 33);

    // Negative values are raised to 0, and the layer's update interval follows.
    ASSERT_TRUE(configureAt(base, parse(R"({"refresh-interval": -250})")));
    EXPECT_EQ(layer->refreshInterval(), 0);
    EXPECT_EQ(layer->getUpdateInterval(), 0);
    ASSERT_TRUE(configureAt(base, parse(R"({"refresh-interval": 100})")));
    EXPECT_EQ(layer->getUpdateInterval(), 100);
}

TEST_F(GscStreamerLayerTest, CameraCommandsReachTheServerAndMissingNumbersSendNothing)
{
    ASSERT_TRUE(configureAt(camera.url(""), Json::Value(Json::objectValue)));
    // The first picture is finished before any command is sent. No frame is rendered in this test,
    // so no refresh adds a second picture request to the list compared at the end.
    ASSERT_TRUE(settlePicture());

    // A missing key, a text and a null all count as "not a number" and give the same error, which
    // names the key.
    struct Refused {
        const char* command;
        const char* params;
        const char* key;
    } const refused[] = {
        {"setCameraNumber", "{}", "number"}, {"ptzZoom", R"({"value": "in"})", "value"},
        {"ptzFocus", "{}", "value"},         {"ptzGoToPreset", R"({"number": null})", "number"},
        {"ptzSetPreset", "{}", "number"},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(run(r.command, r.params)) << r.command;
        EXPECT_EQ(firstRecord("error"), std::string("value \"") + r.key +
                                            "\" not defined or not of type isNumeric. This value is mandatory for "
                                            "this function.")
            << r.command;
    }
    // Parameters that are not an object are refused before any key is looked up, with an error of
    // their own.
    EXPECT_FALSE(run("ptzZoom", "[1]"));
    EXPECT_EQ(firstRecord("error"), "trying to read from an array instead of an object.");

    // "pan" and "tilt" are optional and fall back to 0, unlike the numbers of the commands above,
    // so "ptzPanTilt" without parameters sends 0,0.
    struct Sent {
        const char* command;
        const char* params;
        const char* request;
    } const sent[] = {
        {"setCameraNumber", R"({"number": 3})", "/axis-cgi/videocontrol.cgi?action=goto&sourcename=3"},
        {"ptzPanTilt", R"({"pan": -12, "tilt": 7})", "/axis-cgi/ptz.cgi?continuouspantiltmove=-12,7"},
        {"ptzPanTilt", "{}", "/axis-cgi/ptz.cgi?continuouspantiltmove=0,0"},
        {"ptzZoom", R"({"value": -40})", "/axis-cgi/ptz.cgi?continuouszoommove=-40"},
        {"ptzFocus", R"({"value": 5})", "/axis-cgi/ptz.cgi?continuousfocusmove=5"},
        {"ptzGoToHome", "{}", "/axis-cgi/ptz.cgi?move=home"},
        {"ptzSetHome", "{}", "/axis-cgi/ptz.cgi?home=yes"},
        {"ptzGoToPreset", R"({"number": 2})", "/axis-cgi/ptz.cgi?gotoserverpresetno=2"},
        {"ptzSetPreset", R"({"number": 9})", "/axis-cgi/ptz.cgi?setserverpresetno=9"},
    };
    // The camera records every request, so the picture asked for by "configure" belongs in the
    // list as well.
    std::vector<std::string> expected{"/jpg/image.jpg?width=256&height=256&quality=70"};
    for (const Sent& s : sent) {
        EXPECT_TRUE(run(s.command, s.params)) << s.command;
        expected.push_back(s.request);
    }
    // The sender does not wait: the requests go out as the resource system is stepped.
    ASSERT_TRUE(settleUntil([&] { return camera.requestCount() >= expected.size(); }));
    // Commands may arrive in another order than they were given, so both lists are sorted.
    // Comparing them whole also shows that the refused commands sent nothing and that no request
    // went out twice.
    std::vector<std::string> seen = camera.received();
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

TEST_F(GscStreamerLayerTest, RefreshesOncePerIntervalWithOneRequestAtATime)
{
    ASSERT_TRUE(configureAt(camera.url(""), parse(R"({"refresh-interval": 100})")));
    // "configure" alone sends the first request, before any frame is rendered.
    ASSERT_TRUE(settlePicture());
    ASSERT_EQ(pictureRequests(), 1u);

    // The timer is due at the next frame, then once per 100 ms of the engine clock.
    frame(10);
    ASSERT_TRUE(settlePicture());
    EXPECT_EQ(pictureRequests(), 2u);
    // The early refresh at 10 ms does not move the beat. These eight frames run from 20 to 90 ms
    // with nothing due, and the next one, at 100 ms, asks again only 90 ms after the last refresh.
    for (int i = 1; i <= 8; ++i) {
        frame(10);
        // Settled, not asked for again (the stand-in device makes no textures, so the picture's
        // activation fails: a picture that could not be shown is not an active one).
        const int32_t state = pictureState();
        EXPECT_TRUE(state == Resource::Handler::StateActive || state == Resource::Handler::StateFailed)
            << i * 10 << " ms: requested again";
    }
    frame(10);
    ASSERT_TRUE(settlePicture());
    EXPECT_EQ(pictureRequests(), 3u);

    // A camera that does not answer: intervals pass, the one request stays the only one.
    camera.serveFrames({kRed}, true);
    frame(100);
    // The request must have reached the camera before the loop, so that the one job counted there
    // is the stalled picture.
    ASSERT_TRUE(camera.waitForRequests(4, 20000));
    for (int i = 0; i < 5; ++i) {
        frame(100);
        // Exactly one job: no second request queues up behind the stalled one, and the stalled one
        // is not given up.
        EXPECT_EQ(Resource::ResourceManager::instance()->jobCount(id), 1);
    }
    EXPECT_EQ(pictureRequests(), 4u);
    camera.releaseStalled();
    // Once the held picture has finished, the next due frame asks again, so a slow camera delays
    // the refresh without ending it.
    ASSERT_TRUE(settlePicture());
    frame(100);
    ASSERT_TRUE(camera.waitForRequests(5, 20000));
    EXPECT_EQ(pictureRequests(), 5u);
}

} // namespace

namespace {

// A camera that answers with errors for a while: each status is logged once, and the picture is
// asked again at the next refresh rather than held back as a failed address.
TEST_F(GscStreamerLayerTest, ErrorAnswersAreLoggedOnceAndThePictureIsAskedAgainAtOnce)
{
    testsupport::LoopbackHttpServer::Reply missing;
    missing.status = 404;
    missing.body = "not here";
    // A copy, so the two replies differ in their status alone.
    testsupport::LoopbackHttpServer::Reply broken = missing;
    broken.status = 500;
    // Replies are used up in order, one per request. The 404 comes twice to show that a repeated
    // status is not logged again, and the 500 shows that a new one is.
    camera.setReplies(testsupport::CameraServer::kPicturePath,
                      {missing, missing, broken, testsupport::CameraServer::frame(kRed)});
    // Capturing starts before "configure", because the first failure is logged while that request
    // settles.
    testsupport::StdoutCapture log;
    ASSERT_TRUE(configureAt(camera.url(""), parse(R"({"refresh-interval": 100})")));
    // Each round waits for one picture and then renders a frame that asks for the next. One
    // request from "configure" and four from the frames make the five expected below.
    for (const int32_t expected : {Resource::Handler::StateFailed, Resource::Handler::StateFailed,
                                   Resource::Handler::StateFailed, Resource::Handler::StateActive}) {
        ASSERT_TRUE(settlePicture());
        EXPECT_EQ(pictureState(), expected) << pictureRequests() << " requests";
        frame(100);
    }
    ASSERT_TRUE(camera.waitForRequests(5, 20000));
    EXPECT_EQ(pictureRequests(), 5u) << "every refresh asks, after a failed picture as well";
    // The query is left out of log lines (it may hold credentials).
    const std::string prefix = "The camera picture " + camera.url(testsupport::CameraServer::kPicturePath) +
                               " failed: the server answered HTTP ";
    const std::vector<std::string> lines = log.lines();
    // In the prefix "failed" follows the path directly, so a line that still carried the query
    // would not match and the count would drop to 0.
    for (const char* status : {"404.", "500."})
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(prefix + status) != std::string::npos; }),
                  1)
            << log.text();
}

} // namespace
