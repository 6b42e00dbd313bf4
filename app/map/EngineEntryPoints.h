// The engine's entry points as the application calls them: the real engine unless a test
// puts a recording stand-in in its place, or a tool a tracing one around it.
#pragma once
#include "Orvex/InputEvent.h"

#include <string>
#include <vector>

namespace Orvex {
class ICallbackExecutor;
}

namespace app {

class EngineEntryPoints {
public:
    virtual ~EngineEntryPoints() = default;
    virtual bool initialize(const std::string& configuration, Orvex::ICallbackExecutor* executor);
    virtual int createComposite();
    virtual bool destroyComposite(int id);
    virtual bool setCompositeWindow(int id, int x, int y, int width, int height);
    virtual bool execute(int id, const std::string& query, std::string& answer, bool stopAtFirstSuccess);
    virtual bool render(int id);
    // Partial frames (the engine's setFrameKept and getFrameChange).
    virtual bool setFrameKept(int id, bool kept);
    virtual int getFrameChange(int id, std::vector<int>& rects);
    virtual void inputEvent(int id, Orvex::InputEventType type, float x, float y, float x2, float y2, float value);
};

// The entry points in use.
EngineEntryPoints& engine();
// Puts other entry points in place (null: the real engine again). Main thread, before the
// engine starts or while nothing calls it.
void setEngine(EngineEntryPoints* entryPoints);

} // namespace app
