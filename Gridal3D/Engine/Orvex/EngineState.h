// The engine API's process-wide state: the API thread, the initialised flag, the API mutex,
// the replay writer, the last window, the variable store and the composites' render contexts. Engine-internal.
#pragma once
#include "Threading/Mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace Orvex {

class ReplayWriter;

struct Window {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class EngineState {
public:
    // Made on first use and never destroyed, so engine threads may read it until exit.
    static EngineState& instance();

    // The engine's source revision, as reported by Orvex::getRevision.
    static constexpr int kRevision = 42350;

    // A bare name is stored in its token form "$(" + name + ")"; a name starting with '$' as is.
    void setVariable(const std::string& name, const std::string& value);

    std::atomic<uint64_t> apiThread{0};
    std::atomic<bool> initialised{false};
    bool replayMode = false;
    // Set while recording; once set, never freed (the state itself lives until exit).
    ReplayWriter* replayWriter = nullptr;
    bool continuousRendering = false;
    // The processors online, read at start-up; sizes the decompress threads.
    int32_t processorCount = 1;
    // Stored from the configuration; nothing reads it further.
    float minGLVersion = 2.0f;
    Window lastWindow;
    Threading::Mutex apiMutex{1};
    // Keys in their full token form, "$(" + name + ")".
    std::map<std::string, std::string> variables;
    // Composite id, compared as unsigned, to the render context of its first frame.
    std::map<uint32_t, int32_t> compositeContexts;
    std::atomic<int64_t> frameTime{0};
    std::atomic<bool> httpSourceEnabled{true};

private:
    EngineState() = default;
};

} // namespace Orvex
