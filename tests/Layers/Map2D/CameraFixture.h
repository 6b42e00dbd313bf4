// A composite with a small owner layer around the 2D map camera, as the 2D map layer will hold
// it: commands, input events and frame steps are forwarded, levels are Web-Mercator levels
// 0 to 20 of 256-pixel tiles. Time is the engine clock, moved by hand.
#pragma once
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Map2D/Map2DGenericInputLayer.h"
#include "Orvex/EngineState.h"
#include "Orvex/IProjection.h"
#include "Orvex/InputEvent.h"
#include "Services/ILODConvertionService.h"
#include "support/CompositeClockTest.h"
#include "support/FakeRenderSystem.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace map2dtest {

inline double resolution(int level)
{
    return 40075016.6855784 / 256.0 / std::pow(2.0, level);
}

class CameraOwner : public Compositing::IBaseLayer, public Services::ILODConvertionService {
public:
    CameraOwner() : IBaseLayer(5) {}
    ~CameraOwner() override { releaseResources(); }

    void update(Compositing::LayerFrameContext& context) override { camera->update(context); }
    bool handleInput(const Orvex::InputEvent& event) override { return camera->handleInput(event); }
    void releaseResources() override
    {
        if (camera)
            camera->stopAll();
        camera.reset();
    }

    int32_t getMaxLevel() override { return 20; }
    double getResolution(int32_t level) override { return resolution(level); }
    // The finest level whose resolution is not below the size.
    int32_t getLevelForResolution(double size) override
    {
        for (int32_t level = 0; level <= 20; ++level) {
            if (resolution(level) < size)
                return level == 0 ? 0 : level - 1;
        }
        return 20;
    }

    std::unique_ptr<Map2D::Map2DGenericInputLayer> camera;
};

// Longitude and latitude times 1000 on the plane.
class ScaleProjection : public Orvex::IProjection {
public:
    bool transform(Orvex::IProjection&, double*, int, int) override { return false; }
    bool fromLonLat(double* p, int, int) override
    {
        p[0] *= 1000.0;
        p[1] *= 1000.0;
        return true;
    }
    bool toLonLat(double* p, int, int) override
    {
        p[0] /= 1000.0;
        p[1] /= 1000.0;
        return true;
    }
};

class CameraTest : public testsupport::CompositeClockTest {
protected:
    static constexpr int32_t kCompositeId = 31;
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 200;

    CameraTest() : CompositeClockTest(kCompositeId) {}

    void SetUp() override
    {
        executor = &testsupport::startEngine();
        now = 1000000;
        setTime(now);
        composite = std::make_unique<Compositing::Composite>(kCompositeId, 1);
        composite->setViewport(0, 0, kWidth, kHeight);
        owner = new CameraOwner();
        owner->setComposite(composite.get());
        owner->setViewport(0, 0, kWidth, kHeight);
        composite->getAttachedLayers().push_back(owner);
        composite->getLayers().push_back(owner);
        owner->camera = std::make_unique<Map2D::Map2DGenericInputLayer>(owner);
        camera().bindComposite();
        executor->take();
    }
    void TearDown() override { composite->shutdown(); }

    Map2D::Map2DGenericInputLayer& camera() { return *owner->camera; }

    void input(Orvex::InputEventType type, float x, float y, float x2, float y2, float value)
    {
        lastConsumed = sendInput(type, x, y, x2, y2, value);
    }

    // Runs a camera command; the answer is kept in `answer`.
    bool run(bool (Map2D::Map2DGenericInputLayer::*command)(const Json::Value&, Json::Value&, Json::Value&),
             const std::string& params)
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        setTime(now);
        return (camera().*command)(value, answer, results);
    }
    void configure(const std::string& params)
    {
        Json::Value value;
        ASSERT_TRUE(Json::Reader().parse(params, value)) << params;
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        std::set<std::string> keys;
        EXPECT_TRUE(camera().configureSub(value, answer, results, keys));
    }
    // Centre and zoom at once, then a frame so that the composite camera holds them.
    void placeAt(double x, double y, double zoom)
    {
        run(&Map2D::Map2DGenericInputLayer::setPosition,
            "{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) + ", \"zoom\": " + std::to_string(zoom) +
                "}");
        frame();
        callbacks();
    }

    CameraOwner* owner = nullptr;
    bool lastConsumed = false;
};

} // namespace map2dtest
