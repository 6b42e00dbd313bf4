// Street-level recordings: reading the WFS answers, UTM and the neighbour box, the request
// options, and the "Cyclomedia" layer through a started engine with a WFS service, disc image
// and tiles answered by a server on the loopback interface.
#include "PanoFixture.h"

#include "Foundation/Bitmap.h"
#include "Foundation/BitmapCodecs.h"
#include "Orvex/InputEvent.h"
#include "Pano/Cyclomedia.h"
#include "Pano/CyclomediaLink.h"
#include "Pano/CyclomediaWfs.h"
#include "Pano/Pano.h"
#include "Render/RenderList.h"
#include "Threading/Clock.h"
#include "support/StdoutCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/StdoutCapture.h"

#include <cmath>
#include <functional>
#include <thread>

namespace panotest {
namespace {

using Recordings = std::vector<std::shared_ptr<Pano::CyclomediaRecording>>;

std::string collection(const std::string& count, const std::string& members)
{
    return "<?xml version=\"1.0\"?><wfs:FeatureCollection" + count + "><gml:featureMembers>" + members +
           "</gml:featureMembers></wfs:FeatureCollection>";
}

std::string position(double longitude, double latitude, const std::string& more = "")
{
    char text[96];
    std::snprintf(text, sizeof text, "%.12f %.12f", longitude, latitude);
    return "<atlas:location><gml:Point srsName=\"EPSG:4326\"><gml:pos>" + std::string(text) + more +
           "</gml:pos></gml:Point></atlas:location>";
}

// A neighbour record: authorized, with a height, unless `children` says otherwise.
std::string neighbour(const std::string& id, double longitude, double latitude, const std::string& product = "cyclorama",
                      const std::string& children = "<atlas:isAuthorized>true</atlas:isAuthorized>")
{
    return "<atlas:Recording><atlas:imageId>" + id + "</atlas:imageId><atlas:productType>" + product +
           "</atlas:productType>" + position(longitude, latitude) + "<atlas:height>1.5</atlas:height>" + children +
           "</atlas:Recording>";
}

std::string imageAnswer(double longitude, double latitude)
{
    return collection(" numberOfFeatures=\"1\"", "<atlas:Recording>" + position(longitude, latitude) +
                                                     "<atlas:height system=\"NAP\">1.5</atlas:height></atlas:Recording>");
}

// The longitude `metres` east of (longitude, latitude) at the same height.
double eastBy(double longitude, double latitude, double metres)
{
    double low = longitude, high = longitude + 0.01;
    for (int i = 0; i < 200; ++i) {
        const double middle = (low + high) / 2.0;
        double offset[3];
        Pano::cyclomedia::localOffset(longitude, latitude, 1.5, middle, latitude, 1.5, offset);
        (std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]) < metres ? low : high) =
            middle;
    }
    return (low + high) / 2.0;
}

TEST(CyclomediaAnswers, ImageAnswersGiveOneRecordingOrNothing)
{
    struct Case {
        const char* name;
        std::string answer;
        bool read;
        double longitude, height;
    };
    const std::string rec = "<atlas:Recording>";
    const Case cases[] = {
        {"count 0", collection(" numberOfFeatures=\"0\"", ""), false, 0, 0},
        {"count 2", collection(" numberOfFeatures=\"2\"", ""), false, 0, 0},
        {"no count", collection("", ""), false, 0, 0},
        {"other root", "<wfs:Other numberOfFeatures=\"1\"/>", false, 0, 0},
        {"malformed", "<wfs:FeatureCollection numberOfFeatures=\"1\"><gml:featureMembers>", false, 0, 0},
        {"empty", "", false, 0, 0},
        {"too deep", std::string(200, '<') + "a>", false, 0, 0},
        {"count 1 without a recording", collection(" numberOfFeatures=\"1\"", ""), true, 0, 0},
        {"pos height then atlas:height",
         collection(" numberOfFeatures=\"1\"", rec + position(4.89, 52.37, " 1.5") + "<atlas:height>2.0</atlas:height></atlas:Recording>"),
         true, 4.89, 2.0},
        {"atlas:height then pos height",
         collection(" numberOfFeatures=\"1\"", rec + "<atlas:height>2.0</atlas:height>" + position(4.89, 52.37, " 1.5") + "</atlas:Recording>"),
         true, 4.89, 1.5},
        {"byte-order mark", "\xEF\xBB\xBF" + imageAnswer(4.89, 52.37), true, 4.89, 1.5},
        {"nan longitude",
         collection(" numberOfFeatures=\"1\"", rec + "<atlas:location><gml:Point><gml:pos>nan 52</gml:pos></gml:Point></atlas:location></atlas:Recording>"),
         false, 0, 0},
        {"infinite latitude",
         collection(" numberOfFeatures=\"1\"", rec + "<atlas:location><gml:Point><gml:pos>4 inf</gml:pos></gml:Point></atlas:location></atlas:Recording>"),
         false, 0, 0},
        {"longitude out of range", imageAnswer(190.0, 52.0), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pano::CyclomediaImageDescription description;
        testing::internal::CaptureStdout();
        EXPECT_EQ(Pano::cyclomedia::readImageInfo(c.answer, description), c.read);
        const std::string log = testing::internal::GetCapturedStdout();
        if (!c.read) {
            EXPECT_NE(log.find("Unable to parse cyclorama information."), std::string::npos) << log;
            continue;
        }
        EXPECT_DOUBLE_EQ(description.longitude, c.longitude);
        EXPECT_DOUBLE_EQ(description.height, c.height);
        EXPECT_EQ(description.zone, 31);
    }
}

TEST(CyclomediaAnswers, NeighboursMustBeAuthorizedUnexpiredAndPlaced)
{
    Recordings recordings;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Pano::cyclomedia::readRecordings(collection(" numberOfFeatures=\"0\"", neighbour("a", 4.89, 52.37)),
                                                  recordings));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Unable to parse cyclorama navigation information."),
              std::string::npos);
    EXPECT_TRUE(recordings.empty());

    const std::string members =
        neighbour("kept", 4.89, 52.37, "aquarama") +
        neighbour("no-flag", 4.89, 52.37, "cyclorama", "") +
        neighbour("false", 4.89, 52.37, "cyclorama", "<atlas:isAuthorized>false</atlas:isAuthorized>") +
        neighbour("capital", 4.89, 52.37, "cyclorama", "<atlas:isAuthorized>True</atlas:isAuthorized>") +
        neighbour("expired", 4.89, 52.37, "cyclorama",
                  "<atlas:isAuthorized>true</atlas:isAuthorized><atlas:expiredAt/>") +
        "<atlas:Recording><atlas:imageId>no-height</atlas:imageId>" + position(4.89, 52.37) +
        "<atlas:isAuthorized>true</atlas:isAuthorized></atlas:Recording>"
        "<atlas:Recording><atlas:imageId>nan</atlas:imageId><atlas:location><gml:Point><gml:pos>nan 52 1</gml:pos>"
        "</gml:Point></atlas:location><atlas:isAuthorized>true</atlas:isAuthorized></atlas:Recording>" +
        neighbour("second", 4.8901, 52.37);
    ASSERT_TRUE(Pano::cyclomedia::readRecordings(collection(" numberOfFeatures=\"9\"", members), recordings));
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_EQ(recordings[0]->imageId, "kept");
    EXPECT_EQ(recordings[0]->productType, "aquarama");
    EXPECT_DOUBLE_EQ(recordings[0]->latitude, 52.37);
    EXPECT_DOUBLE_EQ(recordings[0]->height, 1.5);
    EXPECT_EQ(recordings[1]->imageId, "second");
}

TEST(CyclomediaGeometry, UtmAgreesWithTheProjectionLibraryAndTheBoxIsCentred)
{
    EXPECT_EQ(Pano::cyclomedia::utmZone(4.89), 31);
    EXPECT_EQ(Pano::cyclomedia::utmZone(-0.5), 30);
    double easting = 0.0, northing = 0.0;
    Pano::cyclomedia::toUtm(-33.9, 18.4, 34, easting, northing);
    EXPECT_GT(northing, 6000000.0); // south of the equator: 10,000 km added
    EXPECT_LT(northing, 10000000.0);

    // EPSG:32631 (UTM zone 31 north) through PROJ, via the engine's projection.
    testsupport::startEngine();
    Orvex::IProjection* utm = Convertion::Projection::find("EPSG:32631", 1);
    ASSERT_NE(utm, nullptr);
    for (const double* point : {(const double[]){4.89, 52.37}, (const double[]){2.35, 48.85}, (const double[]){0.5, 10.0}}) {
        double expected[3] = {point[0], point[1], 0.0};
        ASSERT_TRUE(utm->fromLonLat(expected, 1, 1));
        Pano::cyclomedia::toUtm(point[1], point[0], 31, easting, northing);
        EXPECT_NEAR(easting, expected[0], 0.001) << point[0];
        EXPECT_NEAR(northing, expected[1], 0.001) << point[1];
    }

    char expectedBox[128];
    std::snprintf(expectedBox, sizeof expectedBox, "%.16g,%.16g,%.16g,%.16g", 4.89, 52.37, 4.89, 52.37);
    const std::string box = Pano::cyclomedia::neighbourBox(4.89, 52.37, 0.0, 0.0);
    double values[4];
    ASSERT_EQ(std::sscanf(box.c_str(), "%lf,%lf,%lf,%lf", &values[0], &values[1], &values[2], &values[3]), 4) << box;
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(values[i], i % 2 ? 52.37 : 4.89, 1e-9) << box;
    // 50 m around: the corners lie south-west and north-east.
    ASSERT_EQ(std::sscanf(Pano::cyclomedia::neighbourBox(4.89, 52.37, 1.5, 50.0).c_str(), "%lf,%lf,%lf,%lf",
                          &values[0], &values[1], &values[2], &values[3]), 4);
    EXPECT_LT(values[0], 4.89);
    EXPECT_LT(values[1], 52.37);
    EXPECT_GT(values[2], 4.89);
    EXPECT_GT(values[3], 52.37);
}

TEST(CyclomediaRequests, IdsAreEncodedAndCredentialsGoOnlyWhereTheyAreSafe)
{
    using namespace Pano::cyclomedia;
    EXPECT_EQ(encodeId("5D4KX3QL.a_b~c-d"), "5D4KX3QL.a_b~c-d");
    EXPECT_EQ(encodeId("a b/../c?d&e=%FID"), "a%20b%2F..%2Fc%3Fd%26e%3D%25FID");
    EXPECT_EQ(Pano::cyclomedia::fill("i=%FID&j=%FID", "%FID", encodeId("x%FID")), "i=x%25FID&j=x%25FID");

    struct Case {
        const char* url;
        bool carries;
    };
    const Case cases[] = {
        {"https://wfs.example/q", true},         {"HTTPS://wfs.example/q", true},
        {"http://127.0.0.1:8080/q", true},       {"http://127.5.6.7/q", true},
        {"http://localhost/q", true},            {"http://[::1]:80/q", true},
        {"http://wfs.example/q", false},         {"http://127.0.0.1.wfs.example/q", false},
        {"http://127.0.0.1@wfs.example/q", false}, {"ftp://127.0.0.1/q", false},
        {"127.0.0.1/q", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        bool withheld = false;
        const Resource::QueryOptions options = requestOptions(c.url, "user", "secret", withheld);
        EXPECT_EQ(options.url, c.url);
        EXPECT_EQ(options.user, c.carries ? "user" : "");
        EXPECT_EQ(options.password, c.carries ? "secret" : "");
        EXPECT_EQ(withheld, !c.carries);
        EXPECT_EQ(options.flags & Resource::QueryOptions::FlagStoreInCache, 0);
    }
}

// A "Cyclomedia" layer (made under one of its names) whose WFS service, disc image and tiles a
// loopback server answers. Recording "here" lies at 4.89 E 52.37 N; neighbour "east" 10 m east.
class CyclomediaLayer : public PanoTest {
protected:
    static constexpr double kLongitude = 4.89;
    static constexpr double kLatitude = 52.37;

    void SetUp() override
    {
        PanoTest::SetUp();
        ASSERT_TRUE(server.start());
        Foundation::Bitmap disc;
        ASSERT_TRUE(disc.create(4, 4, 2, 255));
        testsupport::LoopbackHttpServer::Reply png;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(Foundation::BitmapCodecs::encodePng(disc, bytes));
        png.body.assign(bytes.begin(), bytes.end());
        server.setReply("/disc.png", png);
        serve("/info/here", imageAnswer(kLongitude, kLatitude));
        east = eastBy(kLongitude, kLatitude, 10.0);
        serve("/recordings", collection(" numberOfFeatures=\"4\"",
                                        neighbour("here", kLongitude, kLatitude) + neighbour("east", east, kLatitude) +
                                            neighbour("aqua", kLongitude, kLatitude + 0.00005, "aquarama") +
                                            neighbour("far", eastBy(kLongitude, kLatitude, 30.0), kLatitude)));
        ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"Aquarama\", \"id\": 1}}"));
        viewer = layerOf<Pano::Cyclomedia>();
        ASSERT_NE(viewer, nullptr);
    }
    void TearDown() override
    {
        PanoTest::TearDown();
        server.stop();
    }

    void serve(const std::string& path, const std::string& body)
    {
        testsupport::LoopbackHttpServer::Reply reply;
        reply.body = body;
        server.setReply(path, reply);
    }
    std::string configuration(const std::string& more = "")
    {
        const std::string root = server.url("");
        return "{\"wfs-get-image-info\": \"" + root + "/info/%FID\", \"wfs-get-recordings\": \"" + root +
               "/recordings?bbox=%BBOX\", \"navigationdist\": 20, \"username\": \"walker\", \"password\": \"s3cret\", "
               "\"cyclorama-link-texture\": \"" + root + "/disc.png\", \"imageroots\": [\"" + root + "/tiles/\"]" +
               more + "}";
    }
    bool configure(const std::string& params) { return runOn(viewer, "configure", params); }
    bool setImage(const std::string& params) { return runOn(viewer, "setImage", params); }
    void renderFrame()
    {
        frame();
        composite->render();
    }
    bool settle(const std::function<bool()>& done)
    {
        return stepUntil(done, [this] { renderFrame(); });
    }
    size_t requestsTo(const std::string& path) { return server.requestCount(path); }
    // Shows "here" and waits for its squares to be drawable.
    void showHere()
    {
        ASSERT_TRUE(configure(configuration()));
        ASSERT_TRUE(setImage("{\"url\": \"here\", \"pitch\": 0}"));
        ASSERT_TRUE(settle([this] {
            if (viewer->links().size() != 3)
                return false;
            for (const auto& link : viewer->links())
                if (link->pickId() == 0)
                    return false;
            return true;
        }));
    }
    // The screen point whose selection ray meets the middle of a square.
    bool screenPointOf(const Pano::CyclomediaLink& link, float& x, float& y)
    {
        const std::vector<float>& v = link.vertices();
        const Pano::CyclomediaImageDescription& r = viewer->recording();
        const double target[3] = {r.easting + (v[2] + v[7]) / 2.0, r.northing + (v[3] + v[13]) / 2.0,
                                  r.height + v[4]};
        const Platform::Camera& camera = composite->getCamera();
        double best = 1e300;
        for (int py = 0; py < kHeight; ++py)
            for (int px = 0; px < kWidth; ++px) {
                Platform::Vector3 nearPoint{double(px), double(py), 0.1}, farPoint{double(px), double(py), 0.9};
                camera.unproject(nearPoint);
                camera.unproject(farPoint);
                const Platform::Vector3 d = farPoint - nearPoint;
                if (d.z >= 0.0)
                    continue;
                const double t = (target[2] - nearPoint.z) / d.z;
                const double dx = nearPoint.x + t * d.x - target[0], dy = nearPoint.y + t * d.y - target[1];
                if (dx * dx + dy * dy < best) {
                    best = dx * dx + dy * dy;
                    x = float(px);
                    y = float(py);
                }
            }
        return best < 0.1 * 0.1;
    }
    const Pano::CyclomediaLink* linkTo(const std::string& id)
    {
        for (const auto& link : viewer->links())
            if (link->imageId() == id)
                return link.get();
        return nullptr;
    }

    testsupport::LoopbackHttpServer server;
    Pano::Cyclomedia* viewer = nullptr;
    double east = 0.0;
};

TEST_F(CyclomediaLayer, ARecordingShowsItsNeighboursAndATapWalksToOne)
{
    testing::internal::CaptureStdout();
    showHere();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("walker"), std::string::npos);

    // The description request with the credentials (loopback), then the neighbours in the box.
    const std::vector<testsupport::LoopbackHttpServer::Received> received = server.requests();
    ASSERT_GE(received.size(), 3u);
    bool sawRecordings = false;
    for (const auto& request : received) {
        if (request.path.compare(0, 7, "/tiles/") != 0) {
            EXPECT_EQ(request.header("Authorization"), "Basic d2Fsa2VyOnMzY3JldA==") << request.path;
        }
        if (request.path == "/recordings") {
            sawRecordings = true;
            EXPECT_EQ(request.query.find("bbox=4.889"), 0u) << request.query;
        }
    }
    EXPECT_TRUE(sawRecordings);
    EXPECT_EQ(camera->rotationOffset(), 180);

    // Shown at its UTM position (zone 31), the camera on it.
    ASSERT_NE(viewer->currentPanorama(), nullptr);
    const Pano::CyclomediaImageDescription& here = viewer->recording();
    EXPECT_EQ(here.zone, 31);
    EXPECT_NEAR(here.easting, 628671.17, 0.01);
    EXPECT_EQ(viewer->currentPanorama()->getPosition()[0], here.easting);
    EXPECT_EQ(composite->getCamera().eye.x, here.easting);
    EXPECT_EQ(viewer->currentPanorama()->service().imagePath, "here");

    // Squares: "far" (30 m) is beyond the 20 m; "here" lies 2 m below the eye; "east" 10 m east;
    // the aquarama neighbour uses the one configured image.
    const Pano::CyclomediaLink* self = linkTo("here");
    const Pano::CyclomediaLink* right = linkTo("east");
    ASSERT_TRUE(self && right && linkTo("aqua"));
    EXPECT_EQ(linkTo("far"), nullptr);
    EXPECT_EQ(linkTo("aqua")->texture(), viewer->cycloramaTexture().get());
    EXPECT_FLOAT_EQ(self->vertices()[4], -2.0f);
    const std::vector<float>& v = right->vertices();
    EXPECT_NEAR(v[2], 9.5, 0.01);
    EXPECT_NEAR(v[7], 10.5, 0.01);
    EXPECT_NEAR(v[3], -0.5, 0.01);
    EXPECT_NEAR(v[13], 0.5, 0.01);
    EXPECT_NEAR(v[4], -2.0, 0.01);
    EXPECT_GT(right->pickId(), 0);
    EXPECT_NE(right->pickId(), self->pickId());

    // Looking straight down: the square under the eye is the recording shown; a tap on it asks
    // for nothing.
    ASSERT_TRUE(runOn(camera, "setPitch", "{\"pitch\": 0}"));
    renderFrame();
    float x = 0, y = 0;
    ASSERT_TRUE(screenPointOf(*self, x, y));
    input(Orvex::Tap, x, y, 0, 0, 0);
    renderFrame();
    renderFrame();
    EXPECT_EQ(viewer->pendingImageId(), "here");
    EXPECT_EQ(requestsTo("/info/here"), 1u);

    // Turned towards "east" and looking down the 2 m to its square 10 m away: a tap asks for it.
    ASSERT_TRUE(runOn(camera, "setPitch", "{\"pitch\": 78}"));
    bool seen = false;
    for (int yaw = 0; yaw < 360 && !seen; yaw += 45) {
        ASSERT_TRUE(runOn(camera, "setYaw", "{\"yaw\": " + std::to_string(yaw) + "}"));
        renderFrame();
        seen = screenPointOf(*right, x, y);
    }
    ASSERT_TRUE(seen);
    input(Orvex::Tap, x, y, 0, 0, 0);
    ASSERT_TRUE(settle([this] { return viewer->pendingImageId() == "east" && requestsTo("/info/east") == 1; }));
}

TEST_F(CyclomediaLayer, AnErrorStatusOfTheRecordingQueryIsLoggedAndShowsNothing)
{
    ASSERT_TRUE(configure(configuration()));
    for (const int status : {404, 500}) {
        SCOPED_TRACE(status);
        const std::string id = "gone" + std::to_string(status);
        testsupport::LoopbackHttpServer::Reply error;
        error.status = status;
        error.body = "<html>error</html>";
        server.setReply("/info/" + id, error);
        testsupport::StdoutCapture capture;
        ASSERT_TRUE(setImage("{\"url\": \"" + id + "\"}"));
        const std::string line = "The recording query " + server.url("/info/" + id) +
                                 " failed: the server answered HTTP " + std::to_string(status) + ".";
        EXPECT_TRUE(settle([&] { return capture.contains(line); })) << capture.text();
        EXPECT_EQ(viewer->currentPanorama(), nullptr);
        EXPECT_EQ(requestsTo("/recordings"), 0u);
    }
}

TEST_F(CyclomediaLayer, TheSameIdAsksNothingAndANewerIdReplacesAnOlderOne)
{
    showHere();
    // The panorama's own tiles may still be loading: count only what a new image would ask.
    const size_t infoBefore = requestsTo("/info/here");
    const size_t recordingsBefore = requestsTo("/recordings");
    ASSERT_TRUE(setImage("{\"url\": \"here\"}"));
    renderFrame();
    renderFrame();
    EXPECT_EQ(requestsTo("/info/here"), infoBefore);
    EXPECT_EQ(requestsTo("/recordings"), recordingsBefore);

    // "east" answers after "north" was asked for: only "north" is read and shown.
    serve("/info/east", imageAnswer(east, kLatitude));
    serve("/info/north", imageAnswer(kLongitude, kLatitude + 0.001));
    ASSERT_TRUE(setImage("{\"url\": \"east\", \"animate\": false}"));
    ASSERT_TRUE(setImage("{\"url\": \"north\", \"animate\": false}"));
    ASSERT_TRUE(settle([this] { return viewer->currentUrl() == "north"; }));
    EXPECT_NEAR(viewer->recording().latitude, kLatitude + 0.001, 1e-12);
    // The neighbours are laid out around "north": "here" lies about 111 m south, beyond 20 m.
    ASSERT_TRUE(settle([this] { return viewer->links().empty(); }));
}

TEST_F(CyclomediaLayer, ALateNeighbourListLiesAroundItsOwnRecording)
{
    // The neighbours of "here" arrive only after "north" was asked for (its description never
    // comes): they are laid out around "here", not around the unread description.
    testsupport::LoopbackHttpServer::Reply late;
    late.stall = true;
    late.body = collection(" numberOfFeatures=\"1\"", neighbour("east", east, kLatitude));
    server.setReply("/recordings", late);
    ASSERT_TRUE(configure(configuration()));
    ASSERT_TRUE(setImage("{\"url\": \"here\"}"));
    ASSERT_TRUE(settle([this] { return requestsTo("/recordings") == 1; }));
    ASSERT_TRUE(setImage("{\"url\": \"north\"}"));
    ASSERT_TRUE(settle([this] { return requestsTo("/info/north") == 1; }));
    server.releaseStalled();
    ASSERT_TRUE(settle([this] { return viewer->links().size() == 1; }));
    EXPECT_EQ(viewer->pendingImageId(), "north");
    EXPECT_NEAR(viewer->links()[0]->vertices()[2], 9.5, 0.01);
    EXPECT_NEAR(viewer->links()[0]->vertices()[3], -0.5, 0.01);
}

TEST_F(CyclomediaLayer, WhileATransitionIsPendingNoSquareIsDrawn)
{
    showHere();
    renderFrame();
    auto squares = [this] {
        size_t count = 0;
        for (const Render::RenderItem& item : composite->getRenderList().items)
            count += dynamic_cast<Pano::CyclomediaLink*>(item.renderable) != nullptr;
        return count;
    };
    EXPECT_EQ(squares(), 3u);
    serve("/info/east", imageAnswer(east, kLatitude));
    ASSERT_TRUE(setImage("{\"url\": \"east\"}"));
    // The tiles never load: the transition stays pending.
    ASSERT_TRUE(settle([this] { return viewer->pendingPanorama() != nullptr; }));
    renderFrame();
    EXPECT_EQ(squares(), 0u);
}

TEST_F(CyclomediaLayer, ConfigureResetsItsDefaultsAndStopsAtAMissingMandatoryKey)
{
    ASSERT_TRUE(configure(configuration(", \"linksize\": 2, \"tilesize\": 100000, \"lod-depth\": 20")));
    EXPECT_EQ(viewer->linkSize(), 2.0);
    EXPECT_EQ(viewer->tileSize(), 4096);
    EXPECT_EQ(viewer->levelCount(), 8);
    EXPECT_NE(answer.toStyledString().find("lod-depth"), std::string::npos);
    EXPECT_EQ(viewer->aquaramaTexture().get(), viewer->cycloramaTexture().get());

    ASSERT_TRUE(configure(configuration(", \"tilesize\": 1, \"lod-depth\": 0, \"aquarama-link-texture\": \"" +
                                        server.url("/aqua.png") + "\"")));
    EXPECT_EQ(viewer->linkSize(), 0.5);
    EXPECT_EQ(viewer->tileSize(), 16);
    EXPECT_EQ(viewer->levelCount(), 1);
    EXPECT_NE(viewer->aquaramaTexture().get(), viewer->cycloramaTexture().get());

    // A fresh layer: the keys before the missing one stay, the defaults are back, no image asked.
    ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"Cyclomedia\", \"id\": 5}}"));
    Pano::Cyclomedia* fresh = nullptr;
    for (Compositing::IBaseLayer* layer : composite->getAttachedLayers())
        if (layer->getId() == 5)
            fresh = dynamic_cast<Pano::Cyclomedia*>(layer);
    ASSERT_NE(fresh, nullptr);
    // Before any "configure" a "setImage" has nowhere to ask: nothing is asked or shown.
    {
        testsupport::StdoutCapture capture;
        ASSERT_TRUE(runOn(fresh, "setImage", "{\"url\": \"here\"}"));
        EXPECT_TRUE(capture.hasLine(
            "(GridalSDK) Warning: Cyclomedia : no recording addresses are configured; the image is not asked for."))
            << capture.text();
    }
    for (int i = 0; i < 5; ++i)
        renderFrame();
    EXPECT_EQ(fresh->currentPanorama(), nullptr);
    // Empty addresses are refused, as a missing one is.
    for (const char* key : {"wfs-get-image-info", "wfs-get-recordings"}) {
        Json::Value empty;
        ASSERT_TRUE(Json::Reader().parse(configuration(), empty));
        empty[key] = "";
        Json::Value results(Json::arrayValue);
        answer = Json::Value();
        EXPECT_FALSE(fresh->callCommand("configure", empty, answer, results)) << key;
        EXPECT_NE(answer.toStyledString().find(std::string(key) + "\\\" must not be empty."), std::string::npos)
            << answer.toStyledString();
        EXPECT_TRUE(fresh->imageInfoTemplate().empty()) << key;
    }
    Json::Value params;
    ASSERT_TRUE(Json::Reader().parse(configuration(", \"linksize\": 3"), params));
    params.removeMember("cyclorama-link-texture");
    Json::Value results(Json::arrayValue);
    answer = Json::Value();
    EXPECT_FALSE(fresh->callCommand("configure", params, answer, results));
    EXPECT_NE(answer.toStyledString().find("value \\\"cyclorama-link-texture\\\" not defined or not of type isString. "
                                           "This value is mandatory for this function."),
              std::string::npos)
        << answer.toStyledString();
    EXPECT_EQ(fresh->imageInfoTemplate(), server.url("") + "/info/%FID");
    EXPECT_EQ(fresh->navigationDistance(), 20.0);
    EXPECT_EQ(fresh->linkSize(), 0.5);
    EXPECT_EQ(fresh->tileSize(), 256);
    EXPECT_EQ(fresh->levelCount(), 4);
    EXPECT_EQ(fresh->cycloramaTexture().get(), nullptr);
}

TEST_F(CyclomediaLayer, SquaresLieWithinTheNavigationDistanceOnly)
{
    showHere();
    auto near = std::make_shared<Pano::CyclomediaRecording>();
    near->imageId = "edge";
    near->longitude = eastBy(kLongitude, kLatitude, 20.0 - 1e-7);
    near->latitude = kLatitude;
    near->height = 1.5;
    auto beyond = std::make_shared<Pano::CyclomediaRecording>(*near);
    beyond->imageId = "beyond";
    beyond->longitude = eastBy(kLongitude, kLatitude, 20.001);
    viewer->buildLinks({near, beyond});
    ASSERT_EQ(viewer->links().size(), 1u);
    EXPECT_EQ(viewer->links()[0]->imageId(), "edge");
    viewer->buildLinks({});
    EXPECT_TRUE(viewer->links().empty());

    // With an Aquarama image configured, only the exact product type "aquarama" uses it.
    ASSERT_TRUE(configure(configuration(", \"aquarama-link-texture\": \"" + server.url("/disc.png") + "\"")));
    auto capital = std::make_shared<Pano::CyclomediaRecording>(*near);
    near->productType = "aquarama";
    capital->productType = "Aquarama";
    viewer->buildLinks({near, capital});
    ASSERT_EQ(viewer->links().size(), 2u);
    EXPECT_EQ(viewer->links()[0]->texture(), viewer->aquaramaTexture().get());
    EXPECT_EQ(viewer->links()[1]->texture(), viewer->cycloramaTexture().get());
    EXPECT_NE(viewer->aquaramaTexture().get(), viewer->cycloramaTexture().get());
}

} // namespace
} // namespace panotest
