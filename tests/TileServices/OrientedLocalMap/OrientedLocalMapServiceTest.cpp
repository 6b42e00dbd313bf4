// The oriented local map service: the camera model from pixels to the epipolar plane and back,
// world rays, the camera step of each frame, the pyramid and its requests, and configurations
// that fail or whose rays miss the plane.
#include "Compositing/LayerFrameContext.h"
#include "Map2D/TileServiceFixture.h"
#include "OrientedLocalMap/OrientedLocalMapServiceLayer.h"
#include "Orvex/DataRequest.h"
#include "Platform/Camera.h"
#include "Resource/QueryOptions.h"

#include <cfloat>
#include <cmath>

using OrientedLocalMap::OrientedLocalMapServiceLayer;

namespace {

class OrientedLocalMapService : public testsupport::TileServiceFixture<OrientedLocalMapServiceLayer> {
protected:
    // A camera 100 units above the marker plane looking straight down, focal 1.
    static std::string straightDown(double width = 1000, double height = 600, const std::string& extra = "")
    {
        return "{\"configure\": {\"name\": \"photo\", \"samples\": " + std::to_string(width) +
               ", \"lines\": " + std::to_string(height) +
               ", \"focal\": 1, \"z0\": 100, \"tile-x\": 256, \"tile-y\": 256" + extra + "}}";
    }

    Platform::TileKey key(int32_t x, int32_t y, int32_t level) const
    {
        Platform::TileKey k;
        k.set(x, y, level, 0);
        return k;
    }

    Platform::Vector3 onPlane(double px, double py)
    {
        Platform::Vector3 out;
        EXPECT_TRUE(service->imageToMap(px, py, out)) << px << "," << py;
        return out;
    }
};

std::string firstError(const Json::Value& results)
{
    for (const Json::Value& answer : results) {
        for (const Json::Value& record : answer) {
            if (record.isObject() && record.isMember("error"))
                return record["error"].asString();
        }
    }
    return std::string();
}

} // namespace

TEST_F(OrientedLocalMapService, StraightDownPixelsLandOnThePlaneAndComeBack)
{
    ASSERT_TRUE(run(straightDown()));
    const Platform::Vector3 centre = onPlane(500, 300);
    EXPECT_DOUBLE_EQ(0.0, centre.x);
    EXPECT_DOUBLE_EQ(0.0, centre.y);
    const Platform::Vector3 next = onPlane(501, 300);
    EXPECT_NEAR(100.0, next.x, 1e-9);
    EXPECT_NEAR(0.0, next.y, 1e-9);
    EXPECT_NEAR(-200.0, onPlane(500, 298).y, 1e-9);
    EXPECT_DOUBLE_EQ(100.0, service->getMinResolution());
    EXPECT_DOUBLE_EQ(400.0, service->getMaxResolution());

    // Back to the image: the inverse of the ray cast.
    Platform::Vector3 pixel;
    ASSERT_TRUE(service->mapToImage({100.0, -200.0, 0.0}, pixel));
    EXPECT_NEAR(501.0, pixel.x, 1e-9);
    EXPECT_NEAR(298.0, pixel.y, 1e-9);
    EXPECT_TRUE(service->containsPosition({0.0, 0.0, 0.0}));
    EXPECT_FALSE(service->containsPosition({50001.0, 0.0, 0.0}));

    // A world ray: the centred pixel and minus the focal length, turned by the pose.
    Platform::Vector3 ray;
    EXPECT_TRUE(service->cornerToWorld({501.0, 300.0}, ray));
    EXPECT_DOUBLE_EQ(1.0, ray.x);
    EXPECT_DOUBLE_EQ(0.0, ray.y);
    EXPECT_DOUBLE_EQ(-1.0, ray.z);

    // The extent: the image's corners on the plane.
    EXPECT_NEAR(-50000.0, service->maxExtent.min[0], 1e-6);
    EXPECT_NEAR(50000.0, service->maxExtent.max[0], 1e-6);
    EXPECT_NEAR(-30000.0, service->maxExtent.min[1], 1e-6);
    EXPECT_EQ(0.0, service->maxExtent.min[2]);
    EXPECT_EQ(0.0, service->maxExtent.max[2]);

    // Keys: the pixel under a position, at the finest level.
    Platform::TileKey k;
    service->tileKeyForPosition({100.0 * (600 - 500) + 1.0, 0.0}, 2, k); // pixel 600.01, 300
    EXPECT_EQ(2, k.x);
    EXPECT_EQ(1, k.y);
}

TEST_F(OrientedLocalMapService, APoseTurnsTheRays)
{
    // Turned by a quarter about z: the image's columns run along the world's y axis.
    ASSERT_TRUE(run(straightDown(1000, 600, ", \"kappa\": 1.5707963267948966")));
    const Platform::Vector3 next = onPlane(501, 300);
    EXPECT_NEAR(0.0, next.x, 1e-9);
    EXPECT_NEAR(100.0, next.y, 1e-9);
    Platform::Vector3 pixel;
    ASSERT_TRUE(service->mapToImage({0.0, 100.0, 0.0}, pixel));
    EXPECT_NEAR(501.0, pixel.x, 1e-9);
    EXPECT_NEAR(300.0, pixel.y, 1e-9);

    // An outer matrix of 16 numbers replaces the pose: here a camera 50 above (2, 3).
    ASSERT_TRUE(run(straightDown(1000, 600, R"(, "outer-matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 2,3,50,1])")));
    const Platform::Vector3 centre = onPlane(500, 300);
    EXPECT_NEAR(2.0, centre.x, 1e-9);
    EXPECT_NEAR(3.0, centre.y, 1e-9);
    EXPECT_DOUBLE_EQ(50.0, service->getMinResolution());
}

TEST_F(OrientedLocalMapService, RaysThatMissThePlaneGiveNoTiles)
{
    composite->getRenderOptions().epipolarNormal = {0.0f, 0.0f, -1.0f, 0.0f};
    ASSERT_TRUE(run(straightDown()));
    Platform::Vector3 out;
    EXPECT_FALSE(service->imageToMap(500, 300, out));
    // No extent, no visible extent, no requests, an empty box for every tile.
    EXPECT_GT(service->maxExtent.min[0], service->maxExtent.max[0]);
    Platform::Camera camera;
    camera.flags |= Platform::Camera::orthographic;
    for (int axis = 0; axis < 3; ++axis) {
        camera.orthoBox[axis] = -1e9;
        camera.orthoBox[axis + 3] = 1e9;
    }
    EXPECT_FALSE(service->isExtentVisible(camera));
    Foundation::Vector2d min, max;
    service->tileBounds(key(0, 0, 2), min, max);
    EXPECT_GT(min.x, max.x);
    Resource::QueryOptions request;
    service->getTileRequest(key(0, 0, 2), request);
    EXPECT_TRUE(request.url.empty());
    EXPECT_FALSE(request.dataRequest);

    // A point in the camera's own plane has no pixel; its key is off the image, not a bad cast.
    composite->getRenderOptions().epipolarNormal = {0.0f, 0.0f, 1.0f, 0.0f};
    ASSERT_TRUE(run(straightDown()));
    EXPECT_TRUE(service->isExtentVisible(camera));
    EXPECT_FALSE(service->mapToImage({10.0, 10.0, 100.0}, out));
    EXPECT_FALSE(service->containsPosition({10.0, 10.0, 100.0}));
    Platform::TileKey k;
    service->tileKeyForPosition({1e308, -1e308}, 2, k);
}

TEST_F(OrientedLocalMapService, PyramidTileIndicesAndRequests)
{
    ASSERT_TRUE(run(straightDown(1000, 600)));
    EXPECT_EQ(2, service->getMaxLod());
    ASSERT_EQ(3u, service->resolutions.size());
    EXPECT_EQ(service->resolution(0), service->resolution(1));
    EXPECT_EQ(service->resolutions[1], service->resolution(5));
    int32_t x = 0, y = 0;
    service->getMaxTileIndex(0, x, y);
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);
    service->getMaxTileIndex(2, x, y);
    EXPECT_EQ(3, x);
    EXPECT_EQ(2, y);
    service->getMinTileIndex(7, x, y);
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);
    ASSERT_TRUE(run(straightDown(1024, 1024)));
    service->getMaxTileIndex(service->getMaxLod(), x, y);
    EXPECT_EQ(3, x); // the last tile holding pixels, not one past it
    EXPECT_EQ(3, y);

    ASSERT_TRUE(run(straightDown(1000, 600, ", \"source-id\": 2")));
    Resource::QueryOptions request;
    service->getTileRequest(key(1, 0, 1), request);
    EXPECT_EQ("photo/512/0/1024/512", request.url);
    ASSERT_TRUE(request.dataRequest);
    const Orvex::DataRequest& data = *request.dataRequest;
    EXPECT_EQ("photo", data.name);
    EXPECT_EQ(5, data.compositeId);
    EXPECT_EQ(12, data.layerId);
    EXPECT_EQ(512, data.parameters.bitmap.startX);
    EXPECT_EQ(1024, data.parameters.bitmap.endX);
    EXPECT_EQ(512, data.parameters.bitmap.endY);
    EXPECT_EQ(3, data.parameters.bitmap.flag);
    EXPECT_EQ(256, data.parameters.bitmap.outputWidth);
    EXPECT_EQ(2, data.sourceId);
    service->setReloadRequest(2);
    service->getTileRequest(key(1, 0, 1), request);
    EXPECT_EQ(2, request.dataRequest->parameters.bitmap.flag);
    // Levels past the pyramid are held within it: no shift by a negative count.
    service->getTileRequest(key(0, 0, 9), request);
    EXPECT_EQ("photo/0/0/256/256", request.url);

    // Corners are image pixels; the last column of a 1000-pixel image is cut at 1000.
    Foundation::Vector2d corners[4];
    Foundation::Vector2d texture[4];
    service->tileCorners(key(3, 2, 2), corners);
    EXPECT_EQ(768.0, corners[0].x);
    EXPECT_EQ(512.0, corners[0].y);
    service->textureCorners(corners, texture);
    const double expected[4][4] = {// x, y, u, v
                                   {768, 600, 0, 0.34375},
                                   {1000, 600, 0.90625, 0.34375},
                                   {768, 512, 0, 0},
                                   {1000, 512, 0.90625, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(expected[i][0], corners[i].x) << i;
        EXPECT_DOUBLE_EQ(expected[i][1], corners[i].y) << i;
        EXPECT_DOUBLE_EQ(expected[i][2], texture[i].x) << i;
        EXPECT_DOUBLE_EQ(expected[i][3], texture[i].y) << i;
    }
}

TEST_F(OrientedLocalMapService, TheCameraStepFollowsTheMarkerAndFeedsTheShaderBlock)
{
    ASSERT_TRUE(run(straightDown()));
    Compositing::LayerFrameContext context;
    context.renderOptions = &composite->getRenderOptions();
    service->update(context);
    EXPECT_EQ(0u, service->flags & Map2D::IMap2DTileService::FlagBoundsChange);

    composite->getRenderOptions().markerPosition = {0.0, 0.0, 50.0, 0.0};
    service->update(context);
    EXPECT_NE(0u, service->flags & Map2D::IMap2DTileService::FlagBoundsChange);
    EXPECT_EQ(50.0f, service->cameraOffset[2]);
    EXPECT_EQ(-50.0f, service->planeDistance);
    EXPECT_EQ(50.0f, service->relativePosition[2]);
    EXPECT_DOUBLE_EQ(50.0, service->getMinResolution()); // half as far, half the ground pixel
    service->update(context);
    EXPECT_EQ(0u, service->flags & Map2D::IMap2DTileService::FlagBoundsChange);

    // The plane's basis comes from the composite's orientation.
    double* orientation = composite->getRenderOptions().epipolarOrientation;
    orientation[0] = 0.0;
    orientation[1] = 1.0;
    orientation[4] = -1.0;
    orientation[5] = 0.0;
    service->update(context);
    EXPECT_EQ(1.0f, service->right[1]);
    EXPECT_EQ(-1.0f, service->up[0]);
    const Platform::Vector3 next = onPlane(501, 300);
    EXPECT_NEAR(0.0, next.x, 1e-6);
    EXPECT_NEAR(-50.0, next.y, 1e-6);
}

TEST_F(OrientedLocalMapService, MatricesFromCameraParametersAndWhatIsRefused)
{
    // 15 elements are no inner matrix: it is built from ux, vx, uy, vy.
    ASSERT_TRUE(run(straightDown(1000, 600, R"(, "ux": 2, "vy": 2, "inner-matrix": [1,0,0,0,0,1,0,0,0,0,1,0,0,0,0])")));
    EXPECT_EQ(2.0, service->innerMatrix.m[0]);
    EXPECT_EQ(2.0, service->innerMatrix.m[5]);
    EXPECT_NEAR(50.0, onPlane(501, 300).x, 1e-9);
    EXPECT_EQ("photo", service->getName());

    const std::string before = testsupport::compactJson(Json::Value(service->getMinResolution()));
    const struct {
        std::string query;
        std::string error;
    } cases[] = {
        {straightDown(1000, 600, ", \"ux\": 0, \"vy\": 0"),
         "configure : the inner matrix cannot be inverted (its determinant is 0)."},
        {straightDown(1000, 600, R"(, "outer-matrix": [0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0])"),
         "configure : the outer matrix cannot be inverted (its determinant is 0)."},
        {R"({"configure": {"name": "other", "samples": 10, "lines": 10, "focal": 1, "z0": 7, "tile-x": 0,
            "tile-y": 256}})",
         "configure : \"tile-x\" and \"tile-y\" must be at least 1 (0, 256)."},
        {R"({"configure": {"name": "other", "samples": 10, "lines": 10, "focal": 1, "z0": 7, "tile-x": 256}})",
         "value \"tile-y\" not defined or not of type isNumeric. This value is mandatory for this function."},
        {R"({"configure": {"name": "other", "lines": 10}})",
         "value \"samples\" not defined or not of type isNumeric. This value is mandatory for this function."},
        {R"({"configure": [1]})", "trying to read from an array instead of an object."},
    };
    for (const auto& c : cases) {
        Json::Value results;
        EXPECT_FALSE(run(c.query, &results)) << c.error;
        EXPECT_EQ(c.error, firstError(results));
        EXPECT_EQ("photo", service->getName());
        EXPECT_EQ(2.0, service->innerMatrix.m[0]);
        EXPECT_EQ(100.0, service->outerMatrix.m[14]);
        EXPECT_EQ(before, testsupport::compactJson(Json::Value(service->getMinResolution())));
    }
}
