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
#include "support/FakeRenderSystem.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace orthotest {

// Gives camera tests a running engine, a composite and a camera to steer without real time or
// drawing. SetUp builds everything through the same JSON commands an application would send, then
// looks the camera up among the attached layers. Tests drive it with run, input and frame, which
// share the hand-moved `now` and copy it into the engine clock before the camera is called. What
// the camera reports lands in the recording executor, and reading it there also empties it, so a
// callback is seen once.
inline double resolution(int level)
{
    // Each level halves the one before: level 0 gives 156543.03, level 1 gives 78271.52 and level
    // 19 about 0.2986.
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
        // Resolutions fall as levels rise, so the last match is the highest level. A size of 1000
        // gives 7, since level 7 is about 1223 and level 8 about 611. A size above level 0's
        // resolution matches nothing and stays at 0; a tiny one ends at 19.
        int32_t found = 0;
        for (int32_t level = 0; level <= 19; ++level) {
            if (resolution(level) >= size)
                found = level;
        }
        return found;
    }
};

class OrthoTest : public ::testing::Test {
protected:
    static constexpr int32_t kCompositeId = 42;
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 200;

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
        // createLayer hands back no pointer, so the camera is found by its type among the attached
        // layers.
        for (Compositing::IBaseLayer* layer : composite->getAttachedLayers()) {
            if (auto* ortho = dynamic_cast<Map::OrthoInputLayer*>(layer))
                camera = ortho;
        }
        ASSERT_NE(camera, nullptr);
        // Runs the first update and drops its callbacks, so a test sees only what it causes
        // itself. `now` is 1000016 when the test body starts.
        frame();
        executor->take();
    }
    void TearDown() override { composite->shutdown(); }

    // Malformed JSON is recorded as a test failure but does not stop the call. The command's
    // results are dropped; only success or failure comes back.
    bool compositeCommand(const std::string& text)
    {
        Json::Value query;
        EXPECT_TRUE(Json::Reader().parse(text, query)) << text;
        Json::Value results(Json::arrayValue);
        return composite->execute(query, results);
    }

    // Leaves `now` alone, so a time set here directly lasts only until the next frame, input or
    // run writes `now` over it.
    static void setTime(int64_t ms) { Orvex::EngineState::instance().frameTime.store(ms); }

    // Moves the clock and runs one composite update; the callbacks sent so far, in order.
    std::vector<std::string> frame(int64_t ms = 16)
    {
        now += ms;
        setTime(now);
        composite->update();
        return callbacks();
    }
    // The last step is cut to fit, so the clock moves by exactly `total`: 40 with step 16 runs
    // updates of 16, 16 and 8. A total of 0 runs none. The step must be positive, or the loop does
    // not end.
    std::vector<std::string> frames(int64_t total, int64_t step = 16)
    {
        std::vector<std::string> all;
        for (int64_t t = 0; t < total;) {
            const int64_t d = std::min(step, total - t);
            for (std::string& c : frame(d))
                all.push_back(c);
            t += d;
        }
        return all;
    }
    // Taking empties the executor, so events of other kinds or other composites are lost here too.
    // The space that ends the prefix keeps id 42 from matching an event of id 420.
    std::vector<std::string> callbacks()
    {
        std::vector<std::string> texts;
        const std::string prefix = "callback " + std::to_string(kCompositeId) + " ";
        for (const std::string& event : executor->take()) {
            if (event.compare(0, prefix.size(), prefix) == 0) {
                std::string text = event.substr(prefix.size());
                if (!text.empty() && text.back() == '\n')
                    text.pop_back();
                texts.push_back(text);
            }
        }
        return texts;
    }
    static Json::Value parse(const std::string& text)
    {
        Json::Value value;
        Json::Reader().parse(text, value);
        return value;
    }
    // Keeps one entry per callback: a JSON object without an action gives an empty string, so
    // positions still match those in `texts`.
    static std::vector<std::string> actions(const std::vector<std::string>& texts)
    {
        std::vector<std::string> names;
        for (const std::string& text : texts)
            names.push_back(parse(text)["action"].asString());
        return names;
    }

    // Delivers the event at the present `now` without running an update. Use advance() between two
    // calls to set them apart in time.
    bool input(Orvex::InputEventType type, float x, float y, float x2, float y2, float value)
    {
        setTime(now);
        Orvex::InputEvent event;
        event.type = type;
        event.x = x;
        event.y = y;
        event.x2 = x2;
        event.y2 = y2;
        event.value = value;
        return composite->handleInput(event, -1);
    }
    // Moves only the fixture's time; the engine clock follows at the next frame, input or run.
    void advance(int64_t ms) { now += ms; }

    // Runs one command on the camera through the layer's own dispatch; its answer in `answer`.
    bool run(const std::string& command, const std::string& params = "{}")
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        // Cleared first, so a command that writes no answer does not leave the previous one
        // standing.
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        setTime(now);
        return camera->callCommand(command, value, answer, results);
    }
    // Centre and zoom at once, then frames until the camera callbacks are through.
    void placeAt(double x, double y, double zoom)
    {
        // std::to_string keeps six decimals, so 0.1234567 is sent as 0.123457. A failed assert
        // leaves only this method, not the calling test.
        ASSERT_TRUE(run("setPosition", "{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) +
                                           ", \"zoom\": " + std::to_string(zoom) + "}"));
        frames(600);
    }

    // SetUp reads this once, so a derived fixture must clear it before that, for instance in its
    // constructor. Changing it in a test body has no effect.
    bool withLevels = true;
    testsupport::RecordingExecutor* executor = nullptr;
    std::unique_ptr<Compositing::Composite> composite;
    Map::OrthoInputLayer* camera = nullptr;
    int64_t now = 0;
    Json::Value answer;
};

} // namespace orthotest
