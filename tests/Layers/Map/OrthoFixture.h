// A started engine with one Web-Mercator composite holding a level layer (levels 0 to 19 of
// 256-pixel tiles) and an "OrthoInput" camera above it, both made by "createLayer". Time is the
// engine clock, moved by hand; callbacks are read back from the recording executor.
#pragma once
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Compositing/LayerManager.h"
#include "Convertion/Projection.h"
#include "Map/OrthoInputLayer.h"
#include "Orvex/EngineState.h"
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

namespace orthotest {

inline double resolution(int level)
{
    return 156543.03392804062 / std::pow(2.0, level);
}

// Converts levels only; draws nothing.
class LevelLayer : public Compositing::IBaseLayer, public Services::ILODConvertionService {
public:
    explicit LevelLayer(int32_t id) : IBaseLayer(id) {}
    static Compositing::IBaseLayer* create(int32_t id) { return new LevelLayer(id); }

    int32_t getMaxLevel() override { return 19; }
    double getResolution(int32_t level) override { return resolution(level); }
    // The highest level whose resolution is not below the given one.
    int32_t getLevelForResolution(double size) override
    {
        int32_t found = 0;
        for (int32_t level = 0; level <= 19; ++level) {
            if (resolution(level) >= size)
                found = level;
        }
        return found;
    }
};

class OrthoTest : public testsupport::CompositeClockTest {
protected:
    static constexpr int32_t kCompositeId = 42;
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 200;

    OrthoTest() : CompositeClockTest(kCompositeId) {}

    void SetUp() override
    {
        executor = &testsupport::startEngine();
        Compositing::LayerManager::getInstance().add("TestLevels", &LevelLayer::create);
        now = 1000000;
        setTime(now);
        composite = std::make_unique<Compositing::Composite>(kCompositeId, 1);
        composite->setViewport(0, 0, kWidth, kHeight);
        composite->applyProjection(Convertion::Projection::find("EPSG:3857", 1));
        if (withLevels) {
            ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"TestLevels\", \"id\": 1}}"));
        }
        ASSERT_TRUE(compositeCommand("{\"createLayer\": {\"type\": \"OrthoInput\", \"id\": 2}}"));
        for (Compositing::IBaseLayer* layer : composite->getAttachedLayers()) {
            if (auto* ortho = dynamic_cast<Map::OrthoInputLayer*>(layer))
                camera = ortho;
        }
        ASSERT_NE(camera, nullptr);
        frame();
        executor->take();
    }
    void TearDown() override { composite->shutdown(); }

    bool input(Orvex::InputEventType type, float x, float y, float x2, float y2, float value)
    {
        return sendInput(type, x, y, x2, y2, value);
    }

    // Runs one command on the camera through the layer's own dispatch; its answer in `answer`.
    bool run(const std::string& command, const std::string& params = "{}")
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        setTime(now);
        return camera->callCommand(command, value, answer, results);
    }
    // Centre and zoom at once, then frames until the camera callbacks are through.
    void placeAt(double x, double y, double zoom)
    {
        ASSERT_TRUE(run("setPosition", "{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) +
                                           ", \"zoom\": " + std::to_string(zoom) + "}"));
        frames(600);
    }

    bool withLevels = true;
    Map::OrthoInputLayer* camera = nullptr;
};

} // namespace orthotest
