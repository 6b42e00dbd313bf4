// The common ground of the camera tests: a started engine with one composite, the engine clock
// moved by hand, frames stepped on that clock, and the composite's callbacks read back from the
// recording executor. Each fixture makes the composite and its layers in its own SetUp.
#pragma once
#include "Compositing/Composite.h"
#include "Compositing/IBaseLayer.h"
#include "Orvex/EngineState.h"
#include "Orvex/InputEvent.h"
#include "support/FakeRenderSystem.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class CompositeClockTest : public ::testing::Test {
protected:
    explicit CompositeClockTest(int32_t compositeId) : m_compositeId(compositeId) {}

    static void setTime(int64_t ms) { Orvex::EngineState::instance().frameTime.store(ms); }

    // Runs a query on the composite (e.g. "createLayer").
    bool compositeCommand(const std::string& text)
    {
        Json::Value query;
        EXPECT_TRUE(Json::Reader().parse(text, query)) << text;
        Json::Value results(Json::arrayValue);
        return composite->execute(query, results);
    }

    // The first attached layer of type T, or null.
    template <class T>
    T* layerOf()
    {
        for (Compositing::IBaseLayer* layer : composite->getAttachedLayers())
            if (auto* found = dynamic_cast<T*>(layer))
                return found;
        return nullptr;
    }

    // Runs a command on a layer at the current clock; the answer is kept in `answer`.
    bool runOn(Compositing::IBaseLayer* layer, const std::string& command, const std::string& params = "{}")
    {
        Json::Value value;
        EXPECT_TRUE(Json::Reader().parse(params, value)) << params;
        answer = Json::Value();
        Json::Value results(Json::arrayValue);
        setTime(now);
        return layer->callCommand(command, value, answer, results);
    }

    // Moves the clock and runs one composite update; the callbacks sent so far, in order.
    std::vector<std::string> frame(int64_t ms = 16)
    {
        now += ms;
        setTime(now);
        composite->update();
        return callbacks();
    }
    // Frames of `step` ms until `total` ms have passed; every callback in order.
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
    // The callback texts of this composite sent since the last call, without the line feed.
    std::vector<std::string> callbacks()
    {
        std::vector<std::string> texts;
        const std::string prefix = "callback " + std::to_string(m_compositeId) + " ";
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
    static std::vector<std::string> actions(const std::vector<std::string>& texts)
    {
        std::vector<std::string> names;
        for (const std::string& text : texts)
            names.push_back(parse(text)["action"].asString());
        return names;
    }

    // Hands one input event to the composite at the current clock; true when it was consumed.
    bool sendInput(int32_t type, float x, float y, float x2, float y2, float value)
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
    void advance(int64_t ms) { now += ms; }

    RecordingExecutor* executor = nullptr;
    std::unique_ptr<Compositing::Composite> composite;
    int64_t now = 0;
    Json::Value answer;

private:
    int32_t m_compositeId;
};

} // namespace testsupport
