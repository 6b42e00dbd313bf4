// A started engine with one composite (Web Mercator by default, or "EPSG:4978") holding a
// "Map3DInput" camera made by "createLayer", and test-only height layers: a flat plane and a
// cone-shaped hill. Time is the engine clock, moved by hand; callbacks come from the recording
// executor.
#pragma once
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/LayerManager.h"
#include "Convertion/Projection.h"
#include "Map3D/Map3DInputLayer.h"
#include "Orvex/EngineState.h"
#include "Orvex/InputEvent.h"
#include "Services/IHeightSamplingService.h"
#include "support/CompositeClockTest.h"
#include "support/FakeRenderSystem.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace map3dtest {

using Vec3 = Foundation::Vector3<double>;

// Ground of a projected world: z = height(x, y); a cone of `peak` metres and `radius` around
// (cx, cy) on top of a flat `base`. Rays march along their direction (its length when it is
// longer than a metre, else 1e7 m) and close in on the crossing.
class GroundLayer : public Compositing::IBaseLayer, public Services::IHeightSamplingService {
public:
    explicit GroundLayer(int32_t id) : IBaseLayer(id) {}
    static Compositing::IBaseLayer* create(int32_t id) { return new GroundLayer(id); }

    double heightAt(double x, double y) const
    {
        const double r = std::hypot(x - cx, y - cy);
        return base + (radius > 0.0 ? peak * std::max(0.0, 1.0 - r / radius) : 0.0);
    }
    bool sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample) override
    {
        ++samples;
        sample.level = 1;
        *sample.point = Platform::Vector3{query.x, query.y, heightAt(query.x, query.y)};
        *sample.normal = Platform::Vector3{0, 0, 1};
        return true;
    }
    bool intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction,
                      Services::RayHit& hit) override
    {
        const double length = Foundation::length(direction);
        if (!(length > 0.0))
            return false;
        const Vec3 d = direction * (1.0 / length);
        const double reach = length > 1.0 ? length : 1e7;
        auto above = [&](double t) {
            const Vec3 p = origin + d * t;
            return p.z - heightAt(p.x, p.y);
        };
        if (above(0.0) <= 0.0)
            return false;
        const int steps = 4000;
        for (int i = 1; i <= steps; ++i) {
            double t1 = reach * i / steps;
            if (above(t1) > 0.0)
                continue;
            double t0 = reach * (i - 1) / steps;
            for (int k = 0; k < 60; ++k) {
                const double mid = (t0 + t1) / 2.0;
                (above(mid) > 0.0 ? t0 : t1) = mid;
            }
            if (t1 >= hit.distance)
                return false;
            hit.hit = true;
            hit.distance = t1;
            hit.point = origin + d * t1;
            hit.normal = Platform::Vector3{0, 0, 1};
            hit.layerId = getId();
            return true;
        }
        return false;
    }

    double base = 0.0;
    double peak = 0.0;
    double radius = 0.0;
    double cx = 0.0, cy = 0.0;
    int samples = 0;
};

class Map3DTest : public testsupport::CompositeClockTest {
protected:
    static constexpr int32_t kCompositeId = 43;
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 200;

    Map3DTest() : CompositeClockTest(kCompositeId) {}

    void SetUp() override
    {
        executor = &testsupport::startEngine();
        Compositing::LayerManager::getInstance().add("TestGround", &GroundLayer::create);
        now = 2000000;
        setTime(now);
        composite = std::make_unique<Compositing::Composite>(kCompositeId, 1);
        composite->setViewport(0, 0, kWidth, kHeight);
        composite->applyProjection(Convertion::Projection::find(projection, 1));
        ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"Map3DInput\", \"id\": 2}}"));
        camera = layerOf<Map3D::Map3DInputLayer>();
        ASSERT_NE(camera, nullptr);
        frame();
        executor->take();
    }
    void TearDown() override { composite->shutdown(); }

    GroundLayer* addGround()
    {
        EXPECT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"TestGround\", \"id\": 7}}"));
        return layerOf<GroundLayer>();
    }

    bool input(int32_t type, float x, float y, float x2, float y2, float value)
    {
        return sendInput(type, x, y, x2, y2, value);
    }

    bool run(const std::string& command, const std::string& params = "{}") { return runOn(camera, command, params); }
    // Places the camera at once and lets the callbacks settle.
    void placeAt(double longitude, double latitude, double height, double yaw = 0, double pitch = 0)
    {
        ASSERT_TRUE(run("setPosition", "{\"longitude\": " + std::to_string(longitude) +
                                           ", \"latitude\": " + std::to_string(latitude) +
                                           ", \"height\": " + std::to_string(height) +
                                           ", \"yaw\": " + std::to_string(yaw) + ", \"pitch\": " +
                                           std::to_string(pitch) + "}"));
        frames(100);
    }

    std::string projection = "EPSG:3857";
    Map3D::Map3DInputLayer* camera = nullptr;
};

} // namespace map3dtest
