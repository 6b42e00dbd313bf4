// The real engine's entry points, and the switch to others.
#include "map/EngineEntryPoints.h"

#include "Orvex/Orvex.h"

namespace app {

namespace {
EngineEntryPoints g_realEngine;
EngineEntryPoints* g_engine = &g_realEngine;
} // namespace

bool EngineEntryPoints::initialize(const std::string& configuration, Orvex::ICallbackExecutor* executor)
{
    return Orvex::initialize(configuration, executor);
}

int EngineEntryPoints::createComposite()
{
    return Orvex::createComposite();
}

bool EngineEntryPoints::destroyComposite(int id)
{
    return Orvex::destroyComposite(id);
}

bool EngineEntryPoints::setCompositeWindow(int id, int x, int y, int width, int height)
{
    return Orvex::setCompositeWindow(id, x, y, width, height);
}

bool EngineEntryPoints::execute(int id, const std::string& query, std::string& answer, bool stopAtFirstSuccess)
{
    return Orvex::execute(id, query, answer, stopAtFirstSuccess);
}

bool EngineEntryPoints::render(int id)
{
    return Orvex::render(id);
}

void EngineEntryPoints::inputEvent(int id, Orvex::InputEventType type, float x, float y, float x2, float y2, float value)
{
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
