// The layer base: empty default operations, the shared dispatch and the update-rate timer.
#include "Compositing/IBaseLayer.h"
#include "Compositing/Composite.h"
#include "Compositing/FrameDamage.h"

#include "Orvex/EngineServices.h"

#include <json/value.h>

#include <algorithm>
#include <atomic>

namespace Compositing {

namespace {

// Gives layers their default behaviour: most operations do nothing until a layer overrides them,
// while command dispatch, damage reporting and the update timer work as they stand. The counter
// numbers layers in order of construction, starting at 1, and is atomic so that two layers built
// at the same time get different serials. The timer measures from the engine's frame clock, first
// read in the constructor.
std::atomic<int32_t> g_layerSerial{0};

} // namespace

IBaseLayer::IBaseLayer(int32_t id)
    : m_id(id), m_lastClock(Orvex::engineServices().frameTimeMs()), m_serial(g_layerSerial.fetch_add(1) + 1)
{
}

IBaseLayer::~IBaseLayer() = default;

bool IBaseLayer::callCommand(const std::string& name, const Json::Value& params, Json::Value& answer,
                             Json::Value& results)
{
    return m_commands.call(name, params, answer, results);
}

// Every command found by the dispatch goes through the virtual callCommand, so a layer that
// overrides it sees the commands of a query too.
bool IBaseLayer::execute(const Json::Value& query, Json::Value& results)
{
    return CommandTable::dispatch(query, results,
                                  [this](const std::string& name, const Json::Value& params, Json::Value& answer,
                                         Json::Value& res) { return callCommand(name, params, answer, res); });
}

void IBaseLayer::update(LayerFrameContext&)
{
}

void IBaseLayer::render(LayerFrameContext&)
{
}

void IBaseLayer::reportDamage(LayerFrameContext& context)
{
    if (context.damage)
        context.damage->addAll();
}

void IBaseLayer::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    m_viewportX = x;
    m_viewportY = y;
    m_viewportWidth = width;
    m_viewportHeight = height;
}

void IBaseLayer::onVisibilityChange(bool)
{
}

void IBaseLayer::pause(Json::Value&)
{
}

void IBaseLayer::resume(const Json::Value&)
{
}

bool IBaseLayer::handleInput(const Orvex::InputEvent&)
{
    return false;
}

void IBaseLayer::onLayerAdded(IBaseLayer*)
{
}

void IBaseLayer::onLayerRemoved(IBaseLayer*)
{
}

void IBaseLayer::onLayerPriorityChanged(IBaseLayer*)
{
}

void IBaseLayer::setProjection(Orvex::IProjection*)
{
}

void IBaseLayer::setUpdateRate(int64_t intervalMs)
{
    intervalMs = std::min(std::max<int64_t>(intervalMs, 0), kMaxUpdateIntervalMs);
    m_updateInterval = intervalMs;
    m_accumulatedTime = intervalMs;
}

// With an interval of 100 just set and frames 40 apart, the sum goes 100 + 40 = 140 (due, 40
// left), 80 (not due), 120 (due, 20 left).
bool IBaseLayer::isUpdateDue()
{
    // This way out leaves the clock untouched, so the next timed test counts the whole time since
    // the last timed one as a single delta.
    if (m_updateInterval == 0 || m_forceUpdate) {
        m_forceUpdate = false;
        return true;
    }
    const int64_t now = Orvex::engineServices().frameTimeMs();
    // Within one clock millisecond the previous delta counts again.
    if (now != m_lastClock) {
        m_lastDelta = now - m_lastClock;
        m_lastClock = now;
    }
    m_accumulatedTime += m_lastDelta;
    if (m_accumulatedTime < m_updateInterval)
        return false;
    // The remainder carries over, so the layer updates once per interval on average.
    m_accumulatedTime -= m_updateInterval;
    return true;
}

HeightSamplingRegistry* IBaseLayer::getHeightSamplingRegistry() const
{
    return m_composite ? &m_composite->getHeightSamplingRegistry() : nullptr;
}

} // namespace Compositing
