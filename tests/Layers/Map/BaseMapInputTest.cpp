// The input type switch, the camera hand-over, the base commands and the orientation helpers.
#include "OrthoFixture.h"

#include "Platform/Camera.h"

namespace orthotest {
namespace {

using Vec3 = Map::BaseMapInputLayer::Vec3;

// Normalised vectors can have a length slightly off 1, so the dot product of v and -v may land
// just below -1, where acos returns NaN. The skewed verticals give that rounding a chance to show,
// which {0, 0, 1} alone would not.
TEST(MapInputOrientation, LookingStraightDownAlongAnyVerticalGivesPitchZeroNotNaN)
{
    const Vec3 verticals[] = {{0, 0, 1}, Foundation::normalize(Vec3{1, 2, 3}), Foundation::normalize(Vec3{0.3, -0.7, 0.1}),
                              Foundation::normalize(Vec3{-4e6, 3e6, 5e6})};
    for (const Vec3& v : verticals) {
        double yaw = -1.0;
        double pitch = -1.0;
        Map::BaseMapInputLayer::anglesFromDirection(v * -1.0, v, yaw, pitch);
        // The comparison is exact and also fails for NaN, which equals nothing. The -1 stored
        // beforehand makes a pitch that was never written fail too.
        EXPECT_EQ(pitch, 0.0) << v.x << " " << v.y << " " << v.z;
        // A view straight down has no horizontal part to measure a yaw from, so no particular
        // value is expected.
        EXPECT_TRUE(std::isfinite(yaw));
    }
}

TEST(MapInputOrientation, ZeroAnglesLookDownWithNorthUpAndPitchComesBack)
{
    Vec3 up;
    Vec3 direction;
    Map::BaseMapInputLayer::orientationFromAngles(Vec3{0, 0, 1}, 0.0, 0.0, up, direction);
    EXPECT_NEAR(direction.z, -1.0, 1e-12);
    EXPECT_NEAR(up.y, 1.0, 1e-12);

    // A vertical off the z axis shows that the angles are taken relative to the given vertical and
    // not to z.
    const Vec3 v = Foundation::normalize(Vec3{1, 1, 2});
    for (double pitch : {0.2, 0.7, 1.3}) {
        for (double yaw : {-2.5, -1.0, -0.1}) {
            Map::BaseMapInputLayer::orientationFromAngles(v, yaw, pitch, up, direction);
            double backYaw = 0.0;
            double backPitch = 0.0;
            Map::BaseMapInputLayer::anglesFromDirection(direction, v, backYaw, backPitch);
            // The pitch alone is compared after the round trip; the yaw appears just in the
            // failure message.
            EXPECT_NEAR(backPitch, pitch, 1e-9) << yaw;
            EXPECT_NEAR(Foundation::dot(up, direction), 0.0, 1e-9);
        }
    }
}

// Adds nothing to OrthoTest, but gives the tests below a suite name of their own.
class MapInput : public OrthoTest {};

TEST_F(MapInput, OnlyTheLayerOfTheActiveTypeTakesInputAndAnswers)
{
    ASSERT_TRUE(run("configure", "{\"type\": 2}"));
    EXPECT_EQ(camera->getInputType(), 2);
    camera->setActiveInputType(1);
    EXPECT_FALSE(camera->isVisible());
    EXPECT_FALSE(input(Orvex::Pan, 0, 0, 10, 0, 0));
    EXPECT_FALSE(run("getPosition"));
    EXPECT_FALSE(run("getRotation"));
    // Unlike the two queries above, this one is answered although the active type 1 differs from
    // the layer's type 2.
    EXPECT_TRUE(run("getPositionForScreenCoordinate", "{\"x\": 1, \"y\": 1}"));

    camera->setActiveInputType(2);
    EXPECT_TRUE(camera->isVisible());
    EXPECT_TRUE(input(Orvex::Tilt, 0, 0, 1, 1, 0));
    ASSERT_TRUE(run("getPosition"));
    EXPECT_EQ(answer["type"].asString(), "OrthoInput");
}

TEST_F(MapInput, ATypeThatIsNotANumberIsKeptWithAWarning)
{
    ASSERT_TRUE(run("configure", "{\"type\": 3}"));
    // A string holding a digit is not converted: the command succeeds, but the 3 set before it
    // stays.
    ASSERT_TRUE(run("configure", "{\"type\": \"2\"}"));
    EXPECT_EQ(camera->getInputType(), 3);
    // JsonCpp does not accept a numeric index on an object, so the shape is asserted before
    // answer[0] is read.
    ASSERT_TRUE(answer.isArray()) << answer;
    EXPECT_TRUE(answer[0].isMember("warning")) << answer;
    // Parameters that are not an object are ignored.
    EXPECT_TRUE(run("configure", "[1]"));
    EXPECT_EQ(camera->getInputType(), 3);
}

TEST_F(MapInput, ScreenCoordinatesOfAPointAndOfOneBehindTheCamera)
{
    // The camera stands over the origin at 100 map units a pixel, and the origin appears at the
    // window's centre, (200, 100).
    placeAt(0, 0, 100);
    ASSERT_TRUE(run("getScreenCoordinateForPosition", "{\"longitude\": 0, \"latitude\": 0, \"height\": 0}"));
    EXPECT_NEAR(answer["x"].asDouble(), 200.0, 1e-6);
    EXPECT_NEAR(answer["y"].asDouble(), 100.0, 1e-6);

    // East of the centre by 50 pixels, north by 20: y counts from the top.
    double lonLat[3] = {50 * 100.0, 20 * 100.0, 0.0};
    // The array starts as projected metres, (5000, 2000), and is converted in place to degrees.
    Convertion::Projection::find("EPSG:3857", 1)->toLonLat(lonLat, 1, 1);
    ASSERT_TRUE(run("getScreenCoordinateForPosition", "{\"longitude\": " + std::to_string(lonLat[0]) +
                                                          ", \"latitude\": " + std::to_string(lonLat[1]) +
                                                          ", \"height\": 0}"));
    // The expected point is 200 + 50 and 100 - 20. The tolerance is wider than above because
    // std::to_string keeps six decimals: half a millionth of a degree is about 0.06 m, or 0.0006
    // pixels here.
    EXPECT_NEAR(answer["x"].asDouble(), 250.0, 1e-3);
    EXPECT_NEAR(answer["y"].asDouble(), 80.0, 1e-3);

    // At this height the point lies behind the camera, which is reported by -999 in x and y while
    // the command itself still succeeds.
    ASSERT_TRUE(run("getScreenCoordinateForPosition", "{\"longitude\": 0, \"latitude\": 0, \"height\": 1e9}"));
    EXPECT_EQ(answer["x"].asDouble(), -999.0);
    EXPECT_EQ(answer["y"].asDouble(), -999.0);
    EXPECT_FALSE(answer["z"].asDouble() >= 0.0 && answer["z"].asDouble() <= 1.0) << answer;

    // The height is mandatory: without it the command fails instead of assuming 0.
    EXPECT_FALSE(run("getScreenCoordinateForPosition", "{\"longitude\": 0, \"latitude\": 0}"));
    EXPECT_FALSE(run("getScreenCoordinateForPosition", "[]"));
}

TEST_F(MapInput, TakingOverACameraKeepsTheViewWhereItWas)
{
    placeAt(1000, 2000, 10);
    const Platform::Camera orthographic = composite->getCamera();
    // Moves away after the copy was taken, so the checks below cannot pass unless the hand-over
    // really restores the first view.
    placeAt(-5000, 0, 3);

    camera->takeOverCamera(orthographic);
    EXPECT_EQ(actions(callbacks()), std::vector<std::string>{"animationFinished"});
    EXPECT_NEAR(camera->position().x, 1000.0, 1e-6);
    EXPECT_NEAR(camera->position().y, 2000.0, 1e-6);
    EXPECT_NEAR(camera->zoom(), 10.0, 1e-9);

    Platform::Camera perspective;
    perspective.eye = Platform::Vector3{300, 400, 1000};
    perspective.target = Platform::Vector3{300, 400, 0};
    // The eye is 1000 above its target, so a pixel there covers 1000 * 0.002 = 2 map units, the
    // zoom expected below.
    perspective.pixelSize = 0.002;
    camera->takeOverCamera(perspective);
    EXPECT_NEAR(camera->position().x, 300.0, 1e-6);
    EXPECT_NEAR(camera->zoom(), 2.0, 1e-9);

    // A camera without a size keeps the zoom there is.
    Platform::Camera unsized = orthographic;
    unsized.viewportWidth = 0;
    unsized.viewportHeight = 0;
    camera->takeOverCamera(unsized);
    // The copied camera was taken at zoom 10, so a result of 2 shows that its zoom was not used.
    EXPECT_NEAR(camera->zoom(), 2.0, 1e-9);
}

} // namespace
} // namespace orthotest

namespace orthotest {
namespace {

TEST_F(MapInput, ANewProjectionKeepsTheCameraOverTheSamePlace)
{
    ASSERT_TRUE(run("setPosition", "{\"longitude\": 10.7, \"latitude\": 59.9, \"zoom\": 50}"));
    frames(100);
    composite->applyProjection(Convertion::Projection::find("EPSG:4326", 1));
    EXPECT_EQ(actions(callbacks()), std::vector<std::string>{"animationFinished"});
    // EPSG:4326 counts in degrees, so the position now reads as the longitude and latitude that
    // were set.
    EXPECT_NEAR(camera->position().x, 10.7, 1e-9);
    EXPECT_NEAR(camera->position().y, 59.9, 1e-9);
    // The zoom number is carried over unchanged, not converted from metres to degrees.
    EXPECT_EQ(camera->zoom(), 50.0);
}

class MapInputWithoutLevels : public OrthoTest {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the flag is already in place by
    // then.
    MapInputWithoutLevels() { withLevels = false; }
};

TEST_F(MapInputWithoutLevels, LevelsAreIgnoredUntilALayerThatConvertsThemIsAdded)
{
    EXPECT_EQ(camera->lodService(), nullptr);
    placeAt(0, 0, 10);
    // Without a level service the command still reports success, but the zoom stays at 10.
    ASSERT_TRUE(run("setPosition", "{\"lod\": 12}"));
    EXPECT_EQ(camera->zoom(), 10.0);
    ASSERT_TRUE(run("configure", "{\"snap-to-lod\": true, \"min-lod\": 3}"));
    EXPECT_TRUE(camera->zoomInertia().stops.empty());
    // The limit is a float widened to double. The double 0.05 is a slightly different number and
    // would fail this exact comparison.
    EXPECT_EQ(camera->minZoom(), static_cast<double>(0.05f));
    ASSERT_TRUE(run("getPosition"));
    EXPECT_EQ(answer["lod"].asInt(), 0);

    ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"TestLevels\", \"id\": 9}}"));
    ASSERT_NE(camera->lodService(), nullptr);
    ASSERT_TRUE(run("setPosition", "{\"lod\": 12}"));
    // The same command now takes effect and lands just below the level's resolution, on its finer
    // side.
    EXPECT_DOUBLE_EQ(camera->zoom(), resolution(12) - 0.001);
}

} // namespace
} // namespace orthotest
