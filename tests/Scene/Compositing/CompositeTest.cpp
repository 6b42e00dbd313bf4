// The composite's viewport, hit test, screen-to-world conversion, input and layer teardown.
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Convertion/Projection.h"
#include "Orvex/IProjection.h"
#include "Orvex/InputEvent.h"
#include "Platform/Matrix4.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// A layer that logs what its composite tells it.
class LoggingLayer : public Compositing::IBaseLayer {
public:
    // The log is shared by reference and written even from the destructor, so it must outlive the
    // layers. The tests declare it before the composite for that reason.
    LoggingLayer(int32_t id, std::vector<std::string>& log, bool consume = false)
        : IBaseLayer(id), m_log(log), m_consume(consume)
    {
    }
    ~LoggingLayer() override { m_log.push_back("deleted " + std::to_string(getId())); }
    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        IBaseLayer::setViewport(x, y, width, height);
        m_log.push_back("viewport " + std::to_string(getId()) + " " + std::to_string(width) + "x" +
                        std::to_string(height));
    }
    // Also called on the leaving layer itself, which is still alive at this point, so its id can
    // be read.
    void onLayerRemoved(IBaseLayer* layer) override
    {
        m_log.push_back(std::to_string(getId()) + " hears " + std::to_string(layer->getId()) + " leave");
    }
    bool beforeDestroy() override
    {
        m_log.push_back("beforeDestroy " + std::to_string(getId()));
        return true;
    }
    void releaseResources() override { m_log.push_back("release " + std::to_string(getId())); }
    // Logs before answering, so layers that decline the event show up in the order too.
    bool handleInput(const Orvex::InputEvent&) override
    {
        m_log.push_back("input " + std::to_string(getId()));
        return m_consume;
    }

private:
    std::vector<std::string>& m_log;
    bool m_consume;
};

// Hands the layer to the composite, whose shutdown() deletes it. Each layer is put at the end of
// the list, which makes it the topmost one for input.
void addLayer(Compositing::Composite& composite, Compositing::IBaseLayer* layer)
{
    layer->setComposite(&composite);
    composite.getAttachedLayers().push_back(layer);
    composite.getLayers().push_back(layer);
}

// A projection that scales x and y by 2 from longitude and latitude, and logs what it is asked.
class ScaleProjection : public Orvex::IProjection {
public:
    // The composite can tell the kind of projection from this name alone: called "EPSG:4978" it
    // counts as geocentric, although the arithmetic stays a plain scaling.
    explicit ScaleProjection(const std::string& projectionName) { name = projectionName; }
    // Goes through longitude and latitude in place, so between two of these projections the
    // halving and doubling cancel out.
    bool transform(IProjection& target, double* points, int withHeight, int count) override
    {
        toLonLat(points, withHeight, count);
        return target.fromLonLat(points, withHeight, count);
    }
    bool fromLonLat(double* points, int withHeight, int count) override { return scale(points, withHeight, count, 2.0); }
    bool toLonLat(double* points, int withHeight, int count) override { return scale(points, withHeight, count, 0.5); }

private:
    static bool scale(double* points, int withHeight, int count, double factor)
    {
        // Points are packed as triples with height and as pairs without. A wrong stride would
        // scale heights or skip coordinates; the height itself is never scaled.
        const int stride = withHeight ? 3 : 2;
        for (int i = 0; i < count; ++i) {
            points[i * stride] *= factor;
            points[i * stride + 1] *= factor;
        }
        return true;
    }
};

class ProjectionLayer : public Compositing::IBaseLayer {
public:
    explicit ProjectionLayer(int32_t id) : IBaseLayer(id) {}
    // Keeps the last projection it was told of. Since `seen` is not reset here, it shows whether
    // clearing the projection reaches the layers.
    void setProjection(Orvex::IProjection* projection) override { seen = projection; }
    Orvex::IProjection* seen = nullptr;
};

// A perspective camera at (0, 0, 10) looking down the z axis (or along x when `level`).
void aimCamera(Platform::Camera& camera, bool level, double height = 10.0, double farPlane = 1000.0)
{
    const Platform::Vector3 eye{0, 0, height};
    const Platform::Vector3 target = level ? Platform::Vector3{1, 0, height} : Platform::Vector3{0, 0, 0};
    // The up vector has to change with the view direction, as one parallel to it leaves lookAt()
    // without a sideways axis.
    const Platform::Vector3 up = level ? Platform::Vector3{0, 0, 1} : Platform::Vector3{0, 1, 0};
    Platform::Matrix4::lookAt(camera.viewMatrix, eye, target, up);
    const double nearPlane = 0.1;
    // The cotangent of half the 45 degree field of view: 45 * pi / 360 is 22.5 degrees in radians,
    // so f is about 2.414.
    const double f = 1.0 / std::tan(45.0 * M_PI / 360.0);
    Platform::Matrix4& p = camera.projectionMatrix;
    p = Platform::Matrix4();
    p[0] = f / camera.aspect;
    p[5] = f;
    // Together with p[11] and p[14] this maps the near plane to depth -1 and the far plane to 1
    // after the divide by w. At z = -0.1 with the default far plane, clip z is about -0.1 and w is
    // 0.1, giving -1.
    p[10] = (farPlane + nearPlane) / (nearPlane - farPlane);
    p[11] = -1.0;
    p[14] = 2.0 * farPlane * nearPlane / (nearPlane - farPlane);
    camera.update();
}

TEST(Composite, ViewportSetsAspectFieldOfViewAndEveryLayer)
{
    std::vector<std::string> log;
    Compositing::Composite composite(0, 1);
    addLayer(composite, new LoggingLayer(1, log));
    composite.setViewport(0, 0, 800, 600);
    const Platform::Camera& camera = composite.getCamera();
    EXPECT_DOUBLE_EQ(camera.aspect, 1.3333333333333333);
    // This is 2 * atan(tan(22.5 degrees) * 4/3), the horizontal field that goes with a vertical
    // one of 45 degrees.
    EXPECT_DOUBLE_EQ(camera.horizontalFieldOfView, 57.82240163683314);
    EXPECT_EQ(camera.viewportWidth, 800);
    EXPECT_EQ(camera.viewportHeight, 600);
    EXPECT_EQ(log, (std::vector<std::string>{"viewport 1 800x600"}));

    // A zero height keeps the last aspect instead of spreading NaN into the camera.
    composite.setViewport(5, 6, 800, 0);
    EXPECT_DOUBLE_EQ(camera.aspect, 1.3333333333333333);
    EXPECT_DOUBLE_EQ(camera.horizontalFieldOfView, 57.82240163683314);
    // The zero height and the new origin are still stored; just the values that need a division
    // keep their old state.
    EXPECT_EQ(composite.getViewportHeight(), 0);
    EXPECT_EQ(camera.viewportX, 5);
    composite.shutdown();
}

TEST(Composite, HitTestCoversTheWindowOfAVisibleComposite)
{
    Compositing::Composite composite(0, 1);
    composite.setViewport(10, 20, 100, 50);
    // The window is half open: x from 10 up to but not including 110, y from 20 up to 70. So (10,
    // 20) is in, while (110, 30) and (50, 70) are out.
    const struct {
        double x, y;
        bool inside;
    } cases[] = {{10, 20, true}, {109.9, 69.9, true}, {110, 30, false}, {9.9, 30, false}, {50, 70, false}};
    for (const auto& c : cases)
        EXPECT_EQ(composite.isInsideViewport(c.x, c.y), c.inside) << c.x << "," << c.y;
    // The point asked for next lies well inside the window, so visibility alone decides the
    // answer.
    composite.setVisible(false);
    EXPECT_FALSE(composite.isInsideViewport(50, 40));
}

TEST(Composite, UnprojectFindsTheGroundUnderTheViewportCentre)
{
    // The second origin shows that points are given in window coordinates and the viewport's own
    // offset is taken off: 90 in a viewport starting at 40 is its centre, as 50 is for 0.
    for (int origin : {0, 40}) {
        Compositing::Composite composite(0, 1);
        composite.setViewport(origin, origin, 100, 100);
        aimCamera(composite.getCamera(), false);
        const double point[3] = {origin + 50.0, origin + 50.0, 0.0};
        double world[3] = {};
        double direction[3] = {};
        // The last argument asks for the point where the ray meets the ground. From (0, 0, 10)
        // straight down, that is the world origin.
        ASSERT_TRUE(composite.unproject(point, world, direction, 1)) << "origin " << origin;
        EXPECT_NEAR(world[0], 0.0, 1e-6);
        EXPECT_NEAR(world[1], 0.0, 1e-6);
        EXPECT_NEAR(world[2], 0.0, 1e-6);
        EXPECT_NEAR(direction[2], -1.0, 1e-9);

        // Without intersection the point stays at its depth: the near plane.
        ASSERT_TRUE(composite.unproject(point, world, direction, 0));
        // The eye is at z = 10 and the near plane 0.1 in front of it, hence 9.9.
        EXPECT_NEAR(world[2], 9.9, 1e-4);
        // x is 150 into a viewport 100 wide, so the call is refused rather than extended past the
        // edge.
        const double outside[3] = {origin + 150.0, origin + 50.0, 0.0};
        EXPECT_FALSE(composite.unproject(outside, world, direction, 1));
        // Depth runs from 0 at the near plane to 1 at the far plane, so 1.5 is rejected even at
        // the centre.
        const double tooDeep[3] = {origin + 50.0, origin + 50.0, 1.5};
        EXPECT_FALSE(composite.unproject(tooDeep, world, direction, 1));
    }
}

TEST(Composite, UnprojectOfARayParallelToTheGroundFails)
{
    Compositing::Composite composite(0, 1);
    composite.setViewport(0, 0, 100, 100);
    // The eye looks along x at height 10, so the central ray stays at z = 10 and never reaches the
    // ground at z = 0. `world` is not read after the failure.
    aimCamera(composite.getCamera(), true);
    const double point[3] = {50.0, 50.0, 0.0};
    double world[3];
    double direction[3];
    EXPECT_FALSE(composite.unproject(point, world, direction, 1));
}

TEST(Composite, GeocentricProjectionChangesTheUpVectorAndTheGround)
{
    Compositing::Composite composite(0, 1);
    ProjectionLayer* layer = new ProjectionLayer(1);
    layer->setComposite(&composite);
    composite.getAttachedLayers().push_back(layer);
    composite.getLayers().push_back(layer);
    ScaleProjection geocentric("EPSG:4978");
    composite.applyProjection(&geocentric);
    EXPECT_TRUE(composite.isGeocentric());
    EXPECT_EQ(composite.getRenderOptions().projectionName, "EPSG:4978");
    EXPECT_EQ(layer->seen, &geocentric);
    // The vector has length 5, so up on the globe is the position normalised: (0.6, 0, 0.8).
    const double position[3] = {3.0, 0.0, 4.0};
    // Filled with nines so that a component left unwritten would show.
    double up[3] = {9, 9, 9};
    composite.getUpVector(position, up);
    EXPECT_DOUBLE_EQ(up[0], 0.6);
    EXPECT_DOUBLE_EQ(up[2], 0.8);

    // Looking at the earth's centre from 10,000 km: the ray meets the ellipsoid at the pole.
    composite.setViewport(0, 0, 100, 100);
    // The far plane moves out to 100,000 km, since the default of 1000 would end long before the
    // earth.
    aimCamera(composite.getCamera(), false, 1.0e7, 1.0e8);
    const double centre[3] = {50.0, 50.0, 0.0};
    double world[3];
    double direction[3];
    ASSERT_TRUE(composite.unproject(centre, world, direction, 1));
    // The polar semi-axis of the WGS84 ellipsoid in metres, about 21 km less than at the equator,
    // so a sphere of equatorial radius would fail here.
    EXPECT_NEAR(world[2], 6356752.314245, 1e-3);

    composite.applyProjection(nullptr);
    EXPECT_FALSE(composite.isGeocentric());
    EXPECT_EQ(composite.getRenderOptions().projectionName, "");
    EXPECT_EQ(layer->seen, &geocentric) << "layers are told only of a projection";
    composite.getUpVector(position, up);
    // Without a projection the world is flat and up is the z axis, whatever the position.
    EXPECT_EQ(up[2], 1.0);
    composite.shutdown();
}

// Height samplers ask for the up vector on their own threads while the engine changes the
// projection: every answer is one of the two worlds', and the reads race with no write.
TEST(Composite, TheUpVectorCanBeAskedForOnAnotherThreadWhileTheProjectionChanges)
{
    Compositing::Composite composite(0, 1);
    ScaleProjection geocentric("EPSG:4978");
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread sampler([&] {
        const double position[3] = {3.0, 0.0, 4.0};
        // The loop ends only when `done` is set, so the main thread must set it before join() or
        // the test would hang.
        while (!done.load()) {
            double up[3] = {9, 9, 9};
            composite.getUpVector(position, up);
            // The comparisons are exact on purpose: a mix of the two answers, or a nine left in
            // the array, matches neither and is counted.
            const bool flat = up[0] == 0.0 && up[1] == 0.0 && up[2] == 1.0;
            const bool round = up[0] == 0.6 && up[1] == 0.0 && up[2] == 0.8;
            if (!flat && !round)
                ++wrong;
            started.store(true);
        }
    });
    // The changes begin once the sampler reads.
    while (!started.load())
        std::this_thread::yield();
    // Even steps set the projection and odd ones clear it. The last step, 19999, is odd, so the
    // composite ends without a pointer to the local projection.
    for (int i = 0; i < 20000; ++i)
        composite.applyProjection(i % 2 == 0 ? &geocentric : nullptr);
    done.store(true);
    sampler.join();
    EXPECT_EQ(0, wrong.load());
    composite.shutdown();
}

TEST(Composite, ConversionsGoThroughTheProjectionOrLeavePointsAlone)
{
    Compositing::Composite composite(0, 1);
    ScaleProjection other("other");
    const double point[3] = {10.0, 20.0, 5.0};
    double out[3];
    // With no projection set the point is copied unchanged.
    composite.convertToLatLon(point, out);
    EXPECT_EQ(out[0], 10.0);
    double points[4] = {1.0, 2.0, 3.0, 4.0};
    // The four values are two pairs without height, and `other` doubles them in place to 2, 4, 6,
    // 8.
    composite.convertToProjection(&other, points, false, 2);
    EXPECT_EQ(points[3], 8.0) << "without a projection points are longitude and latitude";

    ScaleProjection own("mine");
    composite.applyProjection(&own);
    composite.convertToLatLon(point, out);
    // Longitude is halved from 10 to 5, while the height of 5 passes through unchanged.
    EXPECT_EQ(out[0], 5.0);
    EXPECT_EQ(out[2], 5.0);
    composite.convertFromLatLon(point, out);
    EXPECT_EQ(out[1], 40.0);
    // `other` halves 8 to 4 and `own` doubles it again, so the points end where they began.
    composite.convertFromProjection(&other, points, false, 2);
    EXPECT_EQ(points[3], 8.0);

    // The renderer converts through the render options: the same projection, triples in place.
    const auto& fromLonLat = composite.getRenderOptions().fromLonLat;
    ASSERT_TRUE(fromLonLat);
    double triples[6] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    ASSERT_TRUE(fromLonLat(triples, 2));
    // The count passed is in points, not numbers: 2 covers all six values. x and y double, and the
    // heights 3 and 6 stay.
    EXPECT_EQ((std::vector<double>{2.0, 4.0, 3.0, 8.0, 10.0, 6.0}), std::vector<double>(triples, triples + 6));
    composite.applyProjection(nullptr);
    EXPECT_FALSE(composite.getRenderOptions().fromLonLat);
}

TEST(Composite, RenderOptionsPlaceLongitudeAndLatitudeOnTheGlobe)
{
    Convertion::Projection::registerBuiltins(false, nullptr);
    Compositing::Composite composite(0, 1);
    Orvex::IProjection* geocentric = Convertion::Projection::find("EPSG:4978", 0);
    ASSERT_NE(nullptr, geocentric);
    composite.applyProjection(geocentric);
    // On the equator at 0 and 90 degrees east, and 100 above the first.
    double points[9] = {0.0, 0.0, 0.0, 90.0, 0.0, 0.0, 0.0, 0.0, 100.0};
    ASSERT_TRUE(composite.getRenderOptions().fromLonLat(points, 3));
    // 6378137 is the equatorial radius of WGS84 in metres. The x axis leaves the earth at
    // longitude 0 and the y axis at 90 degrees east; a height of 100 on the equator adds straight
    // to x.
    const double expected[9] = {6378137.0, 0.0, 0.0, 0.0, 6378137.0, 0.0, 6378237.0, 0.0, 0.0};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(expected[i], points[i], 1e-3) << i;
}

TEST(Composite, InputToALayerIdGoesToTheTopMostLayerWithIt)
{
    std::vector<std::string> log;
    Compositing::Composite composite(0, 1);
    composite.setViewport(0, 0, 100, 100);
    addLayer(composite, new LoggingLayer(4, log, true));
    addLayer(composite, new LoggingLayer(5, log, false));
    // A second layer with id 4, above the first and invisible. Unlike the lower one it declines
    // events, so the return value tells which of the two was asked.
    LoggingLayer* hidden = new LoggingLayer(4, log, false);
    hidden->setVisible(false);
    addLayer(composite, hidden);
    Orvex::InputEvent event;
    event.type = Orvex::Tap;
    EXPECT_TRUE(composite.handleInput(event, 4)) << "before the first update: kept for it";
    EXPECT_TRUE(log.empty());
    // Updating the camera directly is enough to open input; no composite.update() is needed.
    composite.getCamera().update();
    log.clear();
    // The id picks the topmost match even if it is hidden. That layer logs "input 4" and declines,
    // and the visible layer 4 below it is not tried.
    EXPECT_FALSE(composite.handleInput(event, 4));
    EXPECT_FALSE(composite.handleInput(event, 9));
    // With -1 the visible layers are asked from the top down until one consumes the event: 5
    // declines, then the lower 4 accepts. The hidden layer is passed over.
    EXPECT_TRUE(composite.handleInput(event, -1));
    EXPECT_EQ(log, (std::vector<std::string>{"input 4", "input 5", "input 4"}));
    composite.shutdown();
}

TEST(Composite, FindLayerTakesAnIntegerMember)
{
    std::vector<std::string> log;
    Compositing::Composite composite(0, 1);
    LoggingLayer* layer = new LoggingLayer(12, log);
    addLayer(composite, layer);
    Json::Value params(Json::objectValue);
    params["layer"] = 12;
    EXPECT_EQ(composite.findLayer(params, "layer"), layer);
    // A string of digits is not converted, so the lookup gives null although layer 12 exists.
    params["layer"] = "12";
    EXPECT_EQ(composite.findLayer(params, "layer"), nullptr);
    // Parameters that are not an object also give null, where JsonCpp itself would refuse to look
    // up a member by name.
    EXPECT_EQ(composite.findLayer(Json::Value(5), "layer"), nullptr);
    composite.shutdown();
}

TEST(Composite, TeardownTellsEachLayerOfItselfAndTheLayersAfterIt)
{
    std::vector<std::string> log;
    Compositing::Composite composite(0, 1);
    addLayer(composite, new LoggingLayer(1, log));
    addLayer(composite, new LoggingLayer(2, log));
    composite.shutdown();
    // Layers go from last to first. Each leaving is announced to the layer itself and then to
    // those before it, ahead of beforeDestroy, release and deletion, so listeners still receive a
    // live pointer. Layer 2 is gone by the time 1 leaves and hears nothing of it.
    EXPECT_EQ(log, (std::vector<std::string>{"2 hears 2 leave", "1 hears 2 leave", "beforeDestroy 2", "release 2",
                                             "deleted 2", "1 hears 1 leave", "beforeDestroy 1", "release 1",
                                             "deleted 1"}));
    EXPECT_TRUE(composite.getLayers().empty());
    EXPECT_TRUE(composite.getAttachedLayers().empty());
}

// The time is in milliseconds since the Unix epoch. Noon by the sun at longitude 0 falls about
// seven minutes after 12:00 UTC in late March, hence 12:07.
TEST(Composite, SunDirectionAtTheMarchEquinoxNoonPointsAtLongitudeZero)
{
    // 2021-03-20 12:07 UTC, close to the equinox: the sun stands near the zenith of (0, 0).
    const Foundation::Vector4<float> d = Compositing::computeSunDirection(1616242020000LL);
    // The x axis points at latitude and longitude 0, and 0.99 allows about 8 degrees of error.
    EXPECT_GT(d.x, 0.99f);
    EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1.0f, 1e-5f);
    // A zero w marks a direction, which a matrix rotates but does not move.
    EXPECT_EQ(d.w, 0.0f);
}

} // namespace
