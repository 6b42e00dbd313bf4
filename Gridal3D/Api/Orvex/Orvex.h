// The engine's public entry points: the only door through which a host drives the engine.
#pragma once
#include "Orvex/InputEvent.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Orvex {

class ICallbackExecutor;
class IDataSource;

// Hands a host data source to the engine, which owns it from here: the first successful
// initialize makes it a resource source. False (and the source destroyed) after that start-up.
bool addDataSource(IDataSource* source);
bool initialize(const std::string& configuration, ICallbackExecutor* executor);
// For a host whose GL context is still starting (on a thread of its own) when it calls
// initialize: set before it, the engine starts without its render system, and builds it on the
// API thread the first time a frame, a command or the host needs the device or the renderer,
// after `awaitContext` has made the host's context current there. Until then the engine starts,
// layers are made and the first frame's update asks for its tiles. When `awaitContext` answers
// false the engine goes on without a renderer, as when the device cannot start.
void setContextAwaiter(std::function<bool()> awaitContext);
int createComposite();
bool destroyComposite(int id);
bool setCompositeWindow(int id, int x, int y, int width, int height);
// Runs a JSON query on one composite, or on all with id -1, and writes the compact answer.
bool execute(int id, const std::string& query, std::string& answer, bool stopAtFirstSuccess = false);
bool render(int id);
// Partial frames, for a host whose drawing target keeps what was drawn into it: before a render,
// `kept` says whether the target still holds the composite's last frame; if so the frame is
// drawn only where it differs from that one. It holds for the next render of the composite only.
// A host that never calls it gets whole frames.
bool setFrameKept(int id, bool kept);
// What the last render of the composite changed: 0 nothing, 1 the rectangles `rects` (x, y from
// the viewport's top left, width, height, in pixels: four numbers each), 2 the whole viewport
// (its rectangle in `rects`); -1 for no such composite.
int getFrameChange(int id, std::vector<int>& rects);
void inputEvent(int id, InputEventType type, float x, float y, float x2, float y2, float value);

int getRevision();
bool isHttpSourceEnabled();

// The engine-wide variables of "setEnv" and their substitution into query texts.
void setVariable(const std::string& name, const std::string& value);
std::string substituteVariables(const std::string& text);

// The engine's clock: the time stamp of the current API call, in milliseconds.
int64_t frameTimeMs();

} // namespace Orvex

// Asks every host executor for a frame of a composite (-1 = all); any thread.
void requestRendering(int id);
