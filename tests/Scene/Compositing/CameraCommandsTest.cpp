// The camera, projection and conversion commands of the composite.
#include "Compositing/Composite.h"
#include "Convertion/Projection.h"
#include "Orvex/IProjection.h"
#include "support/FakeRenderSystem.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <memory>
#include <thread>

using Compositing::Composite;

namespace {

// Argument list shared by the expected log lines. It must match the signature printed by the
// commands character for character, including the space before the level.
const char* const kPrototypeTail = "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) ";

// Joins the parts into the head of a log line: for "setCameraViewMatrix" and "Info" it ends in
// "setCameraViewMatrix(const ::Json::Value &, ::Json::Value &, ::Json::Value &)) Info: ". Callers
// append the message itself.
std::string logPrefix(const char* command, const char* level)
{
    return std::string("(GridalSDK bool Compositing::Composite::") + command + kPrototypeTail + level + ": ";
}

// Fixture that sends one command at a time to callCommand, so a test sees that command's own
// return value and answer, then reads the effect from the camera or the render options.
class CameraCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::startEngine(); // this thread becomes the engine's GL thread
        composite = std::make_unique<Composite>(42, 1);
        // The size is part of the expected numbers: 200 by 100 gives the aspect of 2 in the
        // perspective test and puts the centre pixel at 100,50 in the unproject test.
        composite->setViewport(0, 0, 200, 100);
    }
    // Runs after a test that stopped at a failed ASSERT too, and before the fixture's own members,
    // the composite among them, are destroyed.
    void TearDown() override { composite->shutdown(); }

    // Parses the parameters and runs the command. A parse error is recorded as a test failure, but
    // the command still runs with whatever was parsed. The caller's answer is passed on as it is,
    // without clearing, so a test that reuses one assigns a fresh Json::Value first. The third
    // argument, results, is dropped.
    bool run(const char* command, const std::string& params, Json::Value* answer = nullptr)
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        Json::Value local;
        Json::Value results(Json::arrayValue);
        return composite->callCommand(command, value, answer ? *answer : local, results);
    }
    static std::string compact(const Json::Value& v)
    {
        std::string s = Json::FastWriter().write(v);
        // FastWriter ends its text with a newline. Removing it lets the expected strings be
        // written without one.
        s.pop_back();
        return s;
    }
    Platform::Camera& camera() { return composite->getCamera(); }

    std::unique_ptr<Composite> composite;
};

// Scales x, y by 1000 to "world" and back; refuses points with longitude above 180.
class ScaleProjection : public Orvex::IProjection {
public:
    // Refuses every call, so the conversions tested with this class can succeed only through
    // fromLonLat and toLonLat.
    bool transform(Orvex::IProjection&, double*, int, int) override { return false; }
    bool fromLonLat(double* p, int, int) override
    {
        // The limit is tested before anything is written, so a refused point keeps its values.
        // Only the first point is handled, whatever the two integers say, and p[2] stays as it is,
        // which is why heights come back unscaled.
        if (p[0] > 180.0)
            return false;
        p[0] *= 1000.0;
        p[1] *= 1000.0;
        return true;
    }
    bool toLonLat(double* p, int, int) override
    {
        // The same limit on the world side: 180 degrees times 1000.
        if (p[0] > 180000.0)
            return false;
        p[0] /= 1000.0;
        p[1] /= 1000.0;
        return true;
    }
};

} // namespace

TEST_F(CameraCommandsTest, PerspectiveDefaultsAndProjectionMatrices)
{
    testsupport::StdoutCapture out;
    Json::Value answer;
    // A value of the wrong type is not an error here: the command succeeds, leaves a warning in
    // the answer and falls back to 60 degrees.
    EXPECT_TRUE(run("setCameraPerspective", R"({"fov":"wide"})", &answer));
    EXPECT_EQ(R"([{"warning":"value \"fov\" is defined but not of type isNumeric."}])", compact(answer));
    EXPECT_EQ(60.0, camera().fieldOfView);
    EXPECT_EQ(1.0, camera().nearPlane);
    EXPECT_EQ(1000.0, camera().farPlane);
    EXPECT_FALSE(camera().isOrthographic());
    const Platform::Matrix4& p = camera().projectionMatrix;
    // With near 1 and far 1000 this is -(far + near) / (far - near), and p[14] below is -2 * far *
    // near / (far - near). The index runs down the columns, as in OpenGL.
    EXPECT_DOUBLE_EQ(-1001.0 / 999.0, p[10]);
    EXPECT_EQ(-1.0, p[11]);
    EXPECT_DOUBLE_EQ(-2000.0 / 999.0, p[14]);
    // Half of the 60 degree field of view, so top is about 0.577. That gives p[5] about 1.732 and,
    // divided by the aspect of 2, p[0] about 0.866.
    const double top = std::tan(30.0 * 3.141592653589793 / 180.0);
    EXPECT_DOUBLE_EQ(1.0 / top, p[5]);
    EXPECT_DOUBLE_EQ(1.0 / (2.0 * top), p[0]) << "aspect 2 of the 200x100 viewport";
    // The horizontal angle does not double with the aspect, only its tangent does: 2 * atan(2 *
    // 0.577) is about 98.2 degrees.
    EXPECT_NEAR(2.0 * std::atan(2.0 * top) * 57.29577951308232, camera().horizontalFieldOfView, 1e-9);

    // An orthographic matrix (m[15] = 1): left -2, right 2, bottom -1, top 1, near 1, far 10.
    EXPECT_TRUE(run("setCameraProjectionMatrix",
                    R"({"projection":[0.5,0,0,0, 0,1,0,0, 0,0,-0.2222222222222222,0, 0,0,-1.2222222222222223,1]})"));
    EXPECT_TRUE(camera().isOrthographic());
    // Near is (m[14] + 1) / m[10] = -0.2222 / -0.2222 = 1, and far is (m[14] - 1) / m[10] =
    // -2.2222 / -0.2222 = 10.
    EXPECT_NEAR(1.0, camera().nearPlane, 1e-12);
    EXPECT_NEAR(10.0, camera().farPlane, 1e-12);
    // The size is 2 divided by the diagonal term: 2 / 0.5 = 4 wide and 2 / 1 = 2 high.
    EXPECT_DOUBLE_EQ(4.0, camera().orthoSize[0]);
    EXPECT_DOUBLE_EQ(2.0, camera().orthoSize[1]);

    // A perspective matrix gives back its near and far planes.
    EXPECT_TRUE(run("setCameraProjectionMatrix",
                    R"({"projection":[1,0,0,0, 0,1,0,0, 0,0,-1.002002002002002,-1, 0,0,-2.002002002002002,0]})"));
    EXPECT_FALSE(camera().isOrthographic());
    // Near is m[14] / (m[10] - 1) = -2.002 / -2.002 = 1. Far is m[14] / (m[10] + 1) = -2.002 /
    // -0.002 = 1000; that small difference loses digits, hence the wider tolerance on the next
    // line.
    EXPECT_NEAR(1.0, camera().nearPlane, 1e-9);
    EXPECT_NEAR(1000.0, camera().farPlane, 1e-6);

    // A list of the wrong length still makes the command return true; the problem is reported in
    // the log.
    EXPECT_TRUE(run("setCameraProjectionMatrix", R"({"projection":[1,2,3]})"));
    EXPECT_EQ(1.0, camera().projectionMatrix[0]) << "a malformed matrix changes nothing";
    EXPECT_TRUE(out.hasLine(logPrefix("setCameraProjectionMatrix", "Info") + "Projection matrix error"));
}

TEST_F(CameraCommandsTest, ViewMatrixAndLookAt)
{
    testsupport::StdoutCapture out;
    // The position is given as an array and the target as an object with x, y and z, so both
    // spellings of a point are covered. No up vector is given, and the expected matrix shows that
    // it defaults to 0,1,0.
    EXPECT_TRUE(run("setCameraLookAt", R"({"position":[0,0,10],"target":{"x":0,"y":0,"z":0}})"));
    Platform::Matrix4 expected;
    Platform::Matrix4::lookAt(expected, Platform::Vector3{0, 0, 10}, Platform::Vector3{0, 0, 0},
                              Platform::Vector3{0, 1, 0});
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(expected[i], camera().viewMatrix[i]) << i;

    Json::Value answer;
    EXPECT_TRUE(run("getCameraMatrices", "{}", &answer));
    EXPECT_EQ("[0.0,0.0,10.0]", compact(answer["camera-from"]));
    EXPECT_EQ("[0.0,1.0,0.0]", compact(answer["camera-up"]));
    EXPECT_EQ("[0,0,200,100]", compact(answer["viewport"]));
    EXPECT_EQ(16u, answer["view"].size());
    // Element 14 is the z translation: seen from an eye at z = 10, the world's origin lies 10
    // units ahead, along negative z.
    EXPECT_EQ(-10.0, answer["view"][14].asDouble());
    EXPECT_FALSE(answer["ortho"].asBool());

    // Unlike the matrix commands, which log and return true, a look-at without its target fails,
    // and so does one whose parameters are an array.
    EXPECT_FALSE(run("setCameraLookAt", R"({"position":[0,0,10]})"));
    EXPECT_TRUE(out.hasLine("(GridalSDK) Warning: Camera LookAt needs position and target"));
    EXPECT_FALSE(run("setCameraLookAt", R"([1,2])"));

    // A view matrix: the frame is read from its inverse.
    EXPECT_TRUE(run("setCameraViewMatrix", R"({"view":[0,0,1,0, 0,1,0,0, -1,0,0,0, 0,0,-5,1]})"));
    // The translation is 0,0,-5 and the eye is minus the transposed rotation applied to it, which
    // gives 5,0,0. The view direction is -1,0,0, and the target is placed one unit along it, so
    // its x is 4.
    EXPECT_NEAR(5.0, camera().eye.x, 1e-12);
    EXPECT_NEAR(4.0, camera().target.x, 1e-12);
    EXPECT_NEAR(1.0, camera().up.y, 1e-12);

    EXPECT_TRUE(run("setCameraViewMatrix", R"({"view":[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0]})"));
    EXPECT_NEAR(5.0, camera().eye.x, 1e-12) << "15 numbers change nothing";
    EXPECT_TRUE(out.hasLine(logPrefix("setCameraViewMatrix", "Info") + "View matrix error"));
}

TEST_F(CameraCommandsTest, StereoAndHeadsetMatrices)
{
    testsupport::StdoutCapture out;
    const std::string scale2 = "[2,0,0,0, 0,2,0,0, 0,0,2,0, 0,0,0,1]";
    // Switched on by hand so that the empty command can be seen to switch it off.
    composite->getRenderOptions().stereoTransformation = true;
    EXPECT_TRUE(run("setCameraStereoTransformation", "{}"));
    EXPECT_FALSE(composite->getRenderOptions().stereoTransformation);
    // With need-projection false the matrix is stored as given, so element 0 stays 2 and is not
    // multiplied by the projection.
    EXPECT_TRUE(run("setCameraStereoTransformation", R"({"need-projection":false,"left-matrix":)" + scale2 + "}"));
    EXPECT_EQ(2.0, composite->getRenderOptions().stereoLeftMatrix[0]);
    EXPECT_FALSE(composite->getRenderOptions().stereoTransformation) << "the left matrix alone is not stereo";
    // An absent matrix is not reported as an error; the message is for a matrix with the wrong
    // number of elements, as further down.
    EXPECT_FALSE(out.contains("setCameraStereoTransformation error"));

    // With the projection: P x L.
    run("setCameraProjectionMatrix", R"({"projection":[3,0,0,0, 0,3,0,0, 0,0,3,0, 0,0,0,1]})");
    // Without need-projection the projection is multiplied in: 3 * 2 = 6 on the diagonal, and 1 *
    // 1 = 1 in the last element.
    EXPECT_TRUE(run("setCameraStereoTransformation", R"({"left-matrix":)" + scale2 + R"(,"right-matrix":)" + scale2 + "}"));
    EXPECT_TRUE(composite->getRenderOptions().stereoTransformation);
    EXPECT_EQ(6.0, composite->getRenderOptions().stereoRightMatrix[5]);
    EXPECT_EQ(1.0, composite->getRenderOptions().stereoRightMatrix[15]);

    // Twelve numbers are refused with a log line, and stereo, which the call before had switched
    // on, goes off again.
    EXPECT_TRUE(run("setCameraStereoTransformation", R"({"left-matrix":[1,2,3,4,5,6,7,8,9,10,11,12]})"));
    EXPECT_FALSE(composite->getRenderOptions().stereoTransformation);
    EXPECT_TRUE(out.hasLine(logPrefix("setCameraStereoTransformation", "Info") +
                            "Composite setCameraStereoTransformation error. Number of elements in the should be 16."));

    // Headsets: a bad left matrix does not stop the right one; no redraw is needed.
    EXPECT_TRUE(run("setOculusProjection", R"({"oculus-projection-left":[1,2],"oculus-projection-right":)" + scale2 + "}"));
    // Index 1 is the right eye and 0 the left. The left one still holds the zeros it started with,
    // since its two-number list was refused.
    EXPECT_EQ(2.0f, composite->getOculusProjection(1)[0]);
    EXPECT_EQ(0.0f, composite->getOculusProjection(0)[0]);
    EXPECT_TRUE(out.hasLine(logPrefix("setOculusProjection", "Info") + "Oculus Projection Left matrix error"));
    // Here an absent right matrix is logged as an error, unlike in the stereo command, yet the
    // left one is stored and the command returns true.
    EXPECT_TRUE(run("setHololensProjection", R"({"hololens-projection-left":)" + scale2 + "}"));
    EXPECT_EQ(2.0f, composite->getHololensProjection(0)[10]);
    EXPECT_TRUE(out.hasLine(logPrefix("setHololensProjection", "Info") +
                            "Hololens Projection Right matrix error: requires 16 float components"));

    EXPECT_TRUE(run("setOculusRenderEye", R"({"eye":1})"));
    // Text in place of the number leaves the eye at 1 from the call before, and the command still
    // succeeds.
    EXPECT_TRUE(run("setOculusRenderEye", R"({"eye":"left"})"));
    EXPECT_EQ(1, composite->getOculusRenderEye()) << "read in place";
    EXPECT_TRUE(run("setHololensRenderEye", R"({"eye":1})"));
    EXPECT_EQ(1, composite->getHololensRenderEye());
}

TEST_F(CameraCommandsTest, ConversionsNeedAProjection)
{
    testsupport::StdoutCapture out;
    Json::Value answer;
    // The two families differ without a projection: this one fails with an empty answer, while the
    // convertPoint command below adds an error record and logs it.
    EXPECT_FALSE(run("getXYZFromLatLon", R"({"longitude":1})", &answer));
    EXPECT_TRUE(answer.isNull());
    EXPECT_FALSE(run("convertPointToLatLon", R"({"x":1,"y":2,"z":3})", &answer));
    EXPECT_EQ(R"([{"error":"projection must be set"}])", compact(answer));
    EXPECT_TRUE(out.hasLine(logPrefix("convertPointToLatLon", "Error") + "projection must be set"));

    ScaleProjection scale;
    // The composite gets the address of a local object and converts through it until
    // applyProjection(nullptr) at the end of the test, so that call has to come before the object
    // goes out of scope.
    composite->applyProjection(&scale);
    answer = Json::Value();
    EXPECT_TRUE(run("getXYZFromLatLon", R"({"longitude":1.5,"latitude":2,"height":3})", &answer));
    EXPECT_EQ(R"({"x":1500.0,"y":2000.0,"z":3.0})", compact(answer));
    answer = Json::Value();
    // The text in y gives a warning and counts as 0, and the missing z counts as 0 without one.
    // The warning has already made the answer an array, so the converted point is appended to it.
    EXPECT_TRUE(run("getLatLonFromXYZ", R"({"x":1500,"y":"a"})", &answer));
    EXPECT_EQ(R"([{"warning":"value \"y\" is defined but not of type isNumeric."},)"
              R"({"height":0.0,"latitude":0.0,"longitude":1.5}])",
              compact(answer))
        << "a warning followed by a conversion keeps both";

    answer = Json::Value();
    // The convertPoint commands insist on their coordinates: a missing z is an error here, where
    // getLatLonFromXYZ took 0.
    EXPECT_FALSE(run("convertPointToLatLon", R"({"x":1,"y":2})", &answer));
    EXPECT_EQ(R"([{"error":"value \"z\" not defined or not of type isNumeric. This value is mandatory for this function."}])",
              compact(answer));
    answer = Json::Value();
    // Longitude 200 is above the projection's limit of 180. The next case uses x = 2e5, above the
    // 180000 on the world side.
    EXPECT_FALSE(run("convertPointFromLatLon", R"({"longitude":200,"latitude":0})", &answer));
    EXPECT_EQ(R"([{"error":"projection from LonLat failed"}])", compact(answer));
    answer = Json::Value();
    EXPECT_FALSE(run("convertPointToLatLon", R"({"x":2e5,"y":0,"z":0})", &answer));
    EXPECT_EQ(R"([{"error":"projection to LonLat failed"}])", compact(answer));
    answer = Json::Value();
    EXPECT_TRUE(run("convertPointFromLatLon", R"({"longitude":0.25,"latitude":-1})", &answer));
    EXPECT_EQ(R"({"x":250.0,"y":-1000.0,"z":0.0})", compact(answer));
    composite->applyProjection(nullptr);
}

TEST_F(CameraCommandsTest, UnprojectAtTheDefaultDepthAndOntoTheSea)
{
    // A known camera is needed for the numbers below: near 1, far 1000, ten units above the origin
    // and looking straight down the z axis.
    run("setCameraPerspective", "{}");
    run("setCameraLookAt", R"({"position":[0,0,10],"target":[0,0,0]})");
    Json::Value answer;
    ASSERT_TRUE(run("getCameraUnproject", R"({"x":10,"y":20})", &answer));
    // A request without z is expected to use window depth 0.9. The camera's own unproject turns
    // the point into world coordinates in place and gives the reference.
    Platform::Vector3 expected{10, 20, 0.9};
    camera().unproject(expected);
    EXPECT_NEAR(expected.x, answer["x"].asDouble(), 1e-9);
    EXPECT_NEAR(expected.z, answer["z"].asDouble(), 1e-9);
    // Longitude appears once a projection is set, as below; the ray direction is given without
    // one.
    EXPECT_FALSE(answer.isMember("longitude"));
    EXPECT_TRUE(answer.isMember("dz"));

    ScaleProjection scale;
    composite->applyProjection(&scale);
    answer = Json::Value();
    // The pixel is the centre of the 200 by 100 viewport, so the ray runs straight down from
    // 0,0,10 and meets z = 0 at the origin. The direction is a unit vector, hence dz = -1.
    ASSERT_TRUE(run("getCameraUnproject", R"({"x":100,"y":50,"z":0,"snap-to-sea":true})", &answer));
    EXPECT_NEAR(0.0, answer["z"].asDouble(), 1e-9) << "the centre ray meets the sea under the eye";
    EXPECT_NEAR(0.0, answer["longitude"].asDouble(), 1e-9);
    EXPECT_EQ(0.0, answer["height"].asDouble());
    EXPECT_NEAR(-1.0, answer["dz"].asDouble(), 1e-9);
    composite->applyProjection(nullptr);

    answer = Json::Value();
    EXPECT_FALSE(run("getCameraUnproject", R"({"x":500,"y":20})", &answer)) << "outside the viewport";
    EXPECT_TRUE(answer.isNull());
    // Leaving out x fails as well; nothing is assumed for it.
    EXPECT_FALSE(run("getCameraUnproject", R"({"y":20})", &answer));
}

TEST_F(CameraCommandsTest, DepthQueriesNeedTheGlThreadAndDepthReadBack)
{
    const char* const offThread = "The command must be called from the same thread that called Orvex::initialize "
                                  "initially and has current OpenGL rendering context.";
    Json::Value answer;
    bool result = true;
    std::thread other([&] { result = run("getPositionForScreenCoordinate", R"({"x":1,"y":2})", &answer); });
    // The lambda writes result and answer through references, so they may be read only after the
    // join.
    other.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(std::string(R"([{"error":")") + offThread + R"("}])", compact(answer));

    // The recording renderer cannot read depth back.
    answer = Json::Value();
    // On the engine's thread the first check passes and the next one, for depth support, refuses.
    // Asking for an asynchronous answer does not get round it.
    EXPECT_FALSE(run("getPositionForScreenCoordinate", R"({"x":1,"y":2,"asynchronous":true})", &answer));
    EXPECT_EQ(R"([{"error":"Depth query is not supported. The filter stack must be present for the depth query to function."}])",
              compact(answer));
}

TEST_F(CameraCommandsTest, DefineAndSetProjections)
{
    testsupport::StdoutCapture out;
    Json::Value answer;
    EXPECT_TRUE(run("defineProjection", R"({"name":"camera-test-identity"})", &answer));
    EXPECT_TRUE(answer.isNull());
    // A name that is already taken is refused with a record when a definition is given. Without a
    // definition the registry refuses it, and the answer stays empty.
    EXPECT_FALSE(run("defineProjection", R"({"name":"camera-test-identity","definition":"EPSG:3857"})", &answer));
    EXPECT_EQ(R"([{"error":"projection camera-test-identity already exists."}])", compact(answer));
    EXPECT_TRUE(out.hasLine(logPrefix("defineProjection", "Info") + "projection camera-test-identity already exists."));
    answer = Json::Value();
    EXPECT_FALSE(run("defineProjection", R"({"name":"camera-test-identity"})", &answer));
    EXPECT_TRUE(answer.isNull()) << "the registry's own refusal adds no record";
    EXPECT_FALSE(run("defineProjection", R"({"definition":"x"})", &answer));

    // The engine's start-up fills the registry with the built-in projections.
    if (!Convertion::Projection::find("EPSG:4326", 0))
        Convertion::Projection::registerBuiltins(false, nullptr);
    EXPECT_TRUE(run("setProjection", R"({"projection":"camera-test-identity"})"));
    ASSERT_NE(nullptr, composite->getProjection());
    EXPECT_EQ("camera-test-identity", composite->getRenderOptions().projectionName);
    EXPECT_TRUE(run("setProjection", R"({"projection":"EPSG:4978"})"));
    EXPECT_TRUE(composite->isGeocentric());
    // Through the real earth-centred projection a clip plane's "up" is its normalised position.
    EXPECT_TRUE(run("setRenderOption", R"({"clipplane0.pos":[10,20,0],"clipplane0.dir":[0,0,1]})"));
    const Compositing::RenderOptions::ClipPlane& plane = composite->getRenderOptions().clipPlanes[0];
    const double radius = std::sqrt(plane.position.x * plane.position.x + plane.position.y * plane.position.y +
                                    plane.position.z * plane.position.z);
    // The position was given as longitude 10, latitude 20 and height 0. The earth's radius there
    // is about 6375.6 km, between the polar and the equatorial one, so 5 km of tolerance is
    // enough.
    EXPECT_NEAR(6375000.0, radius, 5000.0);
    EXPECT_NEAR(plane.position.z / radius, plane.direction.z, 1e-12);
    // The angle in the x, y plane gives back the longitude of 10 degrees, which shows that the
    // first number was read as longitude.
    EXPECT_NEAR(std::atan2(plane.position.y, plane.position.x), 10.0 * 3.141592653589793 / 180.0, 1e-6);
    // A name that cannot be resolved does not fail the command: it removes the current projection,
    // and the geocentric flag goes with it.
    EXPECT_TRUE(run("setProjection", R"({"projection":"no such projection +proj=nothing"})"));
    EXPECT_EQ(nullptr, composite->getProjection());
    EXPECT_FALSE(composite->isGeocentric());
    // Set once more so that the empty command below has a projection to remove.
    EXPECT_TRUE(run("setProjection", R"({"projection":"EPSG:4978"})"));
    EXPECT_TRUE(run("setProjection", "{}"));
    EXPECT_EQ(nullptr, composite->getProjection());
}
