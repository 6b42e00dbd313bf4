// Keeps every callback the engine's executors are given, parsed, for tests of layers on a bare
// composite. Registered once, on first use; header-only, as the executors live above this
// support library's floor.
#pragma once
#include "Orvex/CallbackExecutors.h"
#include "Orvex/ICallbackExecutor.h"

#include <json/json.h>

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class CallbackRecorder : public Orvex::ICallbackExecutor {
public:
    static CallbackRecorder& instance()
    {
        static CallbackRecorder* recorder = [] {
            auto* made = new CallbackRecorder();
            Orvex::registerCallbackExecutor(made);
            return made;
        }();
        return *recorder;
    }
    void callback(int, const std::string& json) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Json::Value value;
        Json::Reader().parse(json, value);
        m_values.push_back(value);
    }
    void flushCallbacks() override {}
    void requestRender(int) override {}
    bool loadData(Orvex::DataRequest&) override { return false; }
    void releaseData(Orvex::DataRequest&) override {}
    // The callbacks since the last call, oldest first.
    std::vector<Json::Value> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Json::Value> out;
        out.swap(m_values);
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<Json::Value> m_values;
};

} // namespace testsupport
