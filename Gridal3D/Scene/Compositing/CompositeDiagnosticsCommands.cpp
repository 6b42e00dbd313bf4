// The composite's commands that reach services around the map: the colour probe and the
// screenshot (filed here, served by the next frame), the permanent caches, telemetry, the
// resource queue length and the switch that turns every shader-driven render option on.
#include "Compositing/Composite.h"
#include "Compositing/FrameHooks.h"
#include "Compositing/ParameterReader.h"
#include "Resource/ResourceManager.h"
#include "Telemetry/Telemetry.h"

#include <json/json.h>

namespace Compositing {

namespace {

// Gives callers access to services beyond the layers, such as the caches, telemetry and the
// resource queue, and to two requests that need a drawn frame. Those two store their arguments in
// the composite, mark a pending request and ask for a redraw, so their return value says that the
// request was accepted, not that it succeeded; the outcome arrives later as a callback. The other
// commands act before they return and put any result straight into the answer.
std::string prototypeOf(const char* command)
{
    return std::string("bool Compositing::Composite::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

} // namespace

void Composite::registerDiagnosticsCommands()
{
    using C = Composite;
    addCommand("getColorAt", this, &C::getColorAt);
    addCommand("getScreenshot", this, &C::getScreenshot);
    addCommand("clearPermanentCache", this, &C::clearPermanentCache);
    addCommand("getPermanentCacheSize", this, &C::getPermanentCacheSize);
    addCommand("startTelemetry", this, &C::startTelemetry);
    addCommand("stopTelemetry", this, &C::stopTelemetry);
    addCommand("getResourceQueueLength", this, &C::getResourceQueueLength);
    addCommand("testShaders", this, &C::testShaders);
}

bool Composite::getColorAt(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("getColorAt"));
    float x = 0.0f;
    float y = 0.0f;
    if (!reader.mandatory("x", x) || !reader.mandatory("y", y))
        return false;
    // A point outside the view is refused here, so no request is filed and no callback will
    // follow.
    if (!isInsideViewport(x, y))
        return false;
    // The point is stored before the request is marked, so the pass that serves the request finds
    // it in place.
    setColourProbePoint(x, y);
    addPendingRequest(ColourProbe);
    requestRedraw();
    return true;
}

bool Composite::getScreenshot(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("getScreenshot"));
    // A negative value means "not given" and is resolved only when the picture is taken:
    // performScreenShot() turns a negative x or y into 0 and a negative size into that of the
    // viewport. With no arguments an 800 by 600 view is captured whole.
    int32_t width = -1;
    int32_t height = -1;
    int32_t x = -1;
    int32_t y = -1;
    reader.optional("width", width, -1);
    reader.optional("height", height, -1);
    reader.optional("x", x, -1);
    reader.optional("y", y, -1);
    // The order x, y, width, height is what performScreenShot() expects. There is one rectangle,
    // so a second request before the frame replaces the first. It is not checked here; an empty
    // region shows up as the noScreenShotAvailable callback.
    m_screenshotRect[0] = x;
    m_screenshotRect[1] = y;
    m_screenshotRect[2] = width;
    m_screenshotRect[3] = height;
    addPendingRequest(ScreenshotRequest);
    requestRedraw();
    return true;
}

bool Composite::clearPermanentCache(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("clearPermanentCache"));
    int32_t id = -1;
    reader.optional("id", id, -1);
    // The local shared pointer keeps the manager alive for the length of the call. Without a
    // manager the command fails.
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    return manager ? manager->clearPermanentCache(id) : false;
}

bool Composite::getPermanentCacheSize(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("getPermanentCacheSize"));
    int32_t id = -1;
    reader.optional("id", id, -1);
    Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
    uint64_t bytes = 0;
    uint64_t files = 0;
    // The sizes are reported only on success, so a failure leaves the answer untouched and is not
    // mistaken for an empty cache.
    if (!manager || !manager->getPermanentCacheSize(id, bytes, files))
        return false;
    Json::Value entry(Json::objectValue);
    entry["size"] = Json::Value(static_cast<Json::UInt64>(bytes));
    entry["count"] = Json::Value(static_cast<Json::UInt64>(files));
    // append() needs an array or null. An array that already holds entries is kept and extended,
    // while any other content is replaced.
    if (!answer.isArray())
        answer = Json::Value(Json::arrayValue);
    answer.append(entry);
    return true;
}

bool Composite::startTelemetry(const Json::Value& params, Json::Value& answer, Json::Value&)
{
    ParameterReader reader(params, answer, prototypeOf("startTelemetry"));
    // The default lies within the range tested below, so the check can only refuse a port that the
    // caller gave.
    int32_t port = 32000;
    std::string hostname;
    reader.optional("port", port, 32000);
    reader.optional("hostname", hostname, std::string());
    // Anything else would be truncated to some other port on the way to the socket.
    if (port < 1 || port > 65535) {
        // Cut to 16 bits, 65616 would become 80, an ordinary port that nobody asked for. The
        // command therefore stops before telemetry is started.
        reader.warn("value \"port\" is defined but not a port number (1-65535).");
        return false;
    }
    Telemetry::start(port, hostname);
    return true;
}

bool Composite::stopTelemetry(const Json::Value&, Json::Value&, Json::Value&)
{
    Telemetry::stop();
    return true;
}

bool Composite::getResourceQueueLength(const Json::Value&, Json::Value& answer, Json::Value&)
{
    FrameHooks& hooks = frameHooks();
    // The hook is optional. With none installed the length is given as 0, so a 0 does not prove
    // that jobs are being counted.
    const uint32_t count = hooks.resourceJobCount ? hooks.resourceJobCount(m_id) : 0u;
    answerMembers(answer)["queue-length"] = Json::Value(static_cast<Json::UInt>(count));
    return true;
}

// Switches the options on and nothing else: the former values are not saved, so a caller who wants
// them back must restore them itself.
bool Composite::testShaders(const Json::Value&, Json::Value&, Json::Value&)
{
    RenderOptions& o = m_renderOptions;
    o.depthOfFieldFilter = true;
    o.bloomFilter = true;
    o.blurFilter = true;
    o.hdrFilter = true;
    o.hdrForward = true;
    o.hdrAutoUpdate = true;
    o.hdrFilterApplied = true;
    o.colorTransform = true;
    o.colorTransformForward = true;
    o.ambientOcclusion = true;
    o.edgeEnhance = true;
    o.shadowMapping = true;
    o.sunTracking = true;
    o.shadowMappingShadows = true;
    o.shadowMappingSeparateDepth = true;
    o.shadowMappingDeferredLight = true;
    o.seamlineMarking = true;
    o.godrayFilter = true;
    o.antiAliasing = true;
    o.volumetricClouds = true;
    o.fog = true;
    return true;
}

} // namespace Compositing
