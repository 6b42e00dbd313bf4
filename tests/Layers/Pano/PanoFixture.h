// A started engine with one Web Mercator composite holding a "PanoInput" camera and, when asked,
// a "Pano" viewer, both made by "createLayer"; a flat test ground at a set height. Time is the
// engine clock, moved by hand; callbacks come from the recording executor.
#pragma once
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/LayerManager.h"
#include "Convertion/Projection.h"
#include "Pano/PanoInputLayer.h"
#include "Pano/PanoLayer.h"
#include "Services/IHeightSamplingService.h"
#include "Threading/Clock.h"
#include "support/CompositeClockTest.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <string>
#include <thread>

namespace panotest {

// One degree in radians. The camera answers its yaw and pitch in radians while its commands take
// degrees, so yawDegrees and pitchDegrees divide by this.
const double kDegree = 3.141592653589793 / 180.0;

// Runs `step` until `done` holds or 20 s have passed; answers `done()`.
inline bool stepUntil(const std::function<bool()>& done, const std::function<void()>& step)
{
    const int64_t end = Threading::getTimeMs() + 20000;
    // The condition is tested before the step, so one that already holds runs no step at all.
    while (!done() && Threading::getTimeMs() < end) {
        step();
        std::this_thread::yield();
    }
    // Asked once more after the loop, so a condition met by the last step before the deadline
    // still counts. `done` therefore has to bear being called again after it has held.
    return done();
}

// Ground at z = height everywhere.
class FlatGround : public Compositing::IBaseLayer, public Services::IHeightSamplingService {
public:
    explicit FlatGround(int32_t id) : IBaseLayer(id) {}
    static Compositing::IBaseLayer* create(int32_t id) { return new FlatGround(id); }
    // Writes through the sample's pointers, so the caller must have set both `point` and `normal`.
    bool sampleHeight(const Platform::Vector3& query, Services::HeightSample& sample) override
    {
        *sample.point = Platform::Vector3{query.x, query.y, height};
        *sample.normal = Platform::Vector3{0, 0, 1};
        return true;
    }
    bool intersectRay(const Platform::Vector3& origin, const Platform::Vector3& direction,
                      Services::RayHit& hit) override
    {
        // Turns away level and rising rays, a NaN direction (hence the negated test) and origins
        // at or below the ground. Past this check the divisor is not zero and t is positive.
        if (!(direction.z < 0.0) || origin.z <= height)
            return false;
        // t counts lengths of `direction`: from z = 32 with direction.z = -0.5 and the ground at
        // 12, it is -20 / -0.5 = 40. It is a distance in units when the direction has length 1.
        const double t = (height - origin.z) / direction.z;
        hit.hit = true;
        hit.distance = t;
        hit.point = origin + direction * t;
        hit.normal = Platform::Vector3{0, 0, 2};
        hit.layerId = getId();
        return true;
    }
    double height = 12.0;
};

class PanoTest : public testsupport::CompositeClockTest {
protected:
    static constexpr int32_t kCompositeId = 57;
    static constexpr int kWidth = 256;
    static constexpr int kHeight = 128;

    PanoTest() : CompositeClockTest(kCompositeId) {}

    void SetUp() override
    {
        executor = &testsupport::startEngine();
        Compositing::LayerManager::getInstance().add("TestFlatGround", &FlatGround::create);
        now = 3000000;
        setTime(now);
        composite = std::make_unique<Compositing::Composite>(kCompositeId, 1);
        composite->setViewport(0, 0, kWidth, kHeight);
        composite->applyProjection(Convertion::Projection::find("EPSG:3857", 1));
        ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"PanoInput\", \"id\": 2}}"));
        camera = layerOf<Pano::PanoInputLayer>();
        ASSERT_NE(camera, nullptr);
        frame();
        // Drops the callbacks of the start-up frame, so a test sees just those its own steps
        // cause.
        executor->take();
    }
    void TearDown() override { composite->shutdown(); }

    bool run(const std::string& command, const std::string& params = "{}") { return runOn(camera, command, params); }

    bool input(int32_t type, float x, float y, float x2, float y2, float value)
    {
        return sendInput(type, x, y, x2, y2, value);
    }
    double yawDegrees() const { return camera->yaw() / kDegree; }
    double pitchDegrees() const { return camera->pitch() / kDegree; }

    // Borrowed from the composite, which made the layer through "createLayer"; tests must not
    // delete it.
    Pano::PanoInputLayer* camera = nullptr;
};

} // namespace panotest
