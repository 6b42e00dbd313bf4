// The real engine's entry points, and the switch to others.
#include "map/EngineEntryPoints.h"

#include "Orvex/Orvex.h"
#include "map/GridalInterface.h"

namespace app {

namespace {
// Every method forwards to the Orvex function of the same name; a replacement overrides the
// virtual ones it wants to see.
EngineEntryPoints g_realEngine;
// Holds no null: setEngine turns null into the real object, so engine() dereferences it unchecked.
// It is a plain pointer that owns nothing, so a replacement must outlive its use here.
EngineEntryPoints* g_engine = &g_realEngine;

// A GL widget of the window makes its own context current when it draws: the engine's comes
// back before the engine is called.
void engineContextCurrent()
{
    // Null before a start and after a reset, and then the engine call simply goes ahead. Contexts
    // that don't override keepCurrent, such as the EGL one, do nothing here.
    if (GlContext* context = GridalInterface::context())
        context->keepCurrent();
}
} // namespace

// Unlike the calls below it leaves the context alone: initMapEngine has either just made it
// current or, for a context made beside the start, has not begun creating it yet.
bool EngineEntryPoints::initialize(const std::string& configuration, Orvex::ICallbackExecutor* executor)
{
    return Orvex::initialize(configuration, executor);
}

int EngineEntryPoints::createComposite()
{
    engineContextCurrent();
    return Orvex::createComposite();
}

bool EngineEntryPoints::destroyComposite(int id)
{
    engineContextCurrent();
    return Orvex::destroyComposite(id);
}

bool EngineEntryPoints::setCompositeWindow(int id, int x, int y, int width, int height)
{
    engineContextCurrent();
    return Orvex::setCompositeWindow(id, x, y, width, height);
}

bool EngineEntryPoints::execute(int id, const std::string& query, std::string& answer, bool stopAtFirstSuccess)
{
    engineContextCurrent();
    return Orvex::execute(id, query, answer, stopAtFirstSuccess);
}

bool EngineEntryPoints::render(int id)
{
    engineContextCurrent();
    return Orvex::render(id);
}

bool EngineEntryPoints::setFrameKept(int id, bool kept)
{
    engineContextCurrent();
    return Orvex::setFrameKept(id, kept);
}

int EngineEntryPoints::getFrameChange(int id, std::vector<int>& rects)
{
    engineContextCurrent();
    return Orvex::getFrameChange(id, rects);
}

void EngineEntryPoints::inputEvent(int id, Orvex::InputEventType type, float x, float y, float x2, float y2, float value)
{
    engineContextCurrent();
    Orvex::inputEvent(id, type, x, y, x2, y2, value);
}

EngineEntryPoints& engine()
{
    return *g_engine;
}

void setEngine(EngineEntryPoints* entryPoints)
{
    g_engine = entryPoints ? entryPoints : &g_realEngine;
}

} // namespace app
