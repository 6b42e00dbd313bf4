// The bridge's state (created by a successful start and kept for the process), the engine
// configuration and the routing of callbacks and redraw requests.
#include "map/GridalInterface.h"

#include "AppPlatform.h"
#include "foundation/TVLog.h"
#include "map/CallbackExecutor.h"
#include "map/ChartTileSource.h"
#include "map/EngineEntryPoints.h"
#include "Orvex/Orvex.h"
#include "platform/gl/EglContext.h"

#include <QStringDecoder>

#include <json/json.h>
#include <utility>

#include <atomic>
#include <map>
#include <mutex>

namespace app {

namespace {

struct BridgeState {
    std::unique_ptr<GlContext> context;
    // Recursive: a receiver's handler runs under it and may register, unregister or cause
    // a redraw request on the same thread.
    std::recursive_mutex receiverMutex;
    std::map<int, std::weak_ptr<GridalInterfaceDelegate>> receivers;
    CallbackExecutor executor;
};

std::atomic<BridgeState*> g_state{nullptr};
GridalInterface::ContextFactory g_contextFactory;
std::function<void(int, const QString&)> g_callbackTap;
QString g_lastConfiguration;

class EglGlContext : public GlContext {
public:
    bool create(int clientVersion) { return m_egl.create(1, 1, clientVersion); }
    // Made on a thread of its own; until it is needed (`finishCreate`, or anything that draws
    // or reads) a size asked for is only kept.
    void beginCreate(int clientVersion)
    {
        m_egl.beginCreate(1, 1, clientVersion);
        m_pending = true;
        m_pendingWidth = m_pendingHeight = 1;
    }
    // Waits for a begun context, current on this thread at the size last asked for.
    bool finishCreate() const
    {
        if (!m_pending)
            return m_egl.isValid();
        m_pending = false;
        if (m_egl.finishCreate() && m_egl.resize(m_pendingWidth, m_pendingHeight))
            return true;
        consoleLine("failed to create GL context", kLogError);
        return false;
    }
    bool makeCurrent() override { return finishCreate() && m_egl.makeCurrent(); }
    bool resize(int width, int height) override
    {
        if (!m_pending)
            return m_egl.resize(width, height);
        if (width < 1 || height < 1)
            return false;
        m_pendingWidth = width;
        m_pendingHeight = height;
        return true;
    }
    int width() const override { return m_pending ? m_pendingWidth : m_egl.width(); }
    int height() const override { return m_pending ? m_pendingHeight : m_egl.height(); }
    bool readPixels(std::vector<unsigned char>& rgba) const override
    {
        return finishCreate() && m_egl.readPixels(rgba);
    }
    bool readPixels(unsigned char* rgba, size_t bytes) const override
    {
        return finishCreate() && m_egl.readPixels(rgba, bytes);
    }
    bool readPixelsBgra(unsigned char* bgra, size_t bytes) const override
    {
        return finishCreate() && m_egl.readPixelsBgra(bgra, bytes);
    }
    bool readRect(int x, int y, int width, int height, unsigned char* image, size_t stride, size_t bytes,
                  bool bgra) const override
    {
        return finishCreate() && m_egl.readRect(x, y, width, height, image, stride, bytes, bgra);
    }

private:
    // Mutable: a read of a context still being made waits for it.
    mutable platform::gl::EglContext m_egl;
    mutable bool m_pending = false;
    int m_pendingWidth = 1;
    int m_pendingHeight = 1;
};

bool g_contextBesideStart = false;

// The engine's wait for a context still being made, where it first needs GL.
bool awaitContext()
{
    BridgeState* state = g_state.load();
    return state && state->context && state->context->makeCurrent();
}

Json::Value configuration(bool openGlEs1, bool clearCache)
{
    AppPlatform& platform = AppPlatform::current();
    Json::Value config(Json::objectValue);
    if (clearCache)
        config["cacheForceClean"] = true;
    config["cacheSizeInMega"] = 2000;
    config["cacheMaxNumberOfFiles"] = 200000;
    config["cachePath"] = QString("%1/orvex/").arg(platform.files().caches()).toStdString();
    config["permanentCachePath"] = QString("%1/%2/").arg(platform.files().documents(), "permanentCache").toStdString();
    config["httpUserAgent"] = "Gridal/1.0 CURL/7.23.1";
    config["cacheVersion"] = 1;
    config["continuousRendering"] = false;
    config["diskSources"].append(platform.bundle().root().toStdString());
    if (!openGlEs1)
        config["minGLVersion"] = 2.0;
    return config;
}

} // namespace

std::unique_ptr<GlContext> makeEglContext(int clientVersion)
{
    auto context = std::make_unique<EglGlContext>();
    // The map view sizes the drawable like itself later.
    if (!context->create(clientVersion))
        return nullptr;
    return context;
}

GlContext* GridalInterface::initMapEngine()
{
    platform::Defaults& defaults = AppPlatform::current().defaults();
    const bool openGlEs1 = defaults.boolValue("gl10_enable");
    const int clientVersion = openGlEs1 ? 1 : 2;
    // Made beside the start: the engine waits for it where it first needs GL (the map's
    // first frame).
    EglGlContext* late = nullptr;
    std::unique_ptr<GlContext> context;
    if (g_contextBesideStart && !g_contextFactory) {
        auto egl = std::make_unique<EglGlContext>();
        late = egl.get();
        context = std::move(egl);
    } else {
        context = g_contextFactory ? g_contextFactory(clientVersion) : makeEglContext(clientVersion);
        if (!context || !context->makeCurrent()) {
            consoleLine("failed to create GL context", kLogError);
            return nullptr;
        }
    }
    Orvex::setContextAwaiter(late ? std::function<bool()>(&awaitContext) : nullptr);
    auto state = std::make_unique<BridgeState>();
    state->context = std::move(context);
    const bool clearCache = defaults.boolValue("clear_cache");
    if (clearCache)
        defaults.setObject("clear_cache", false);
    Json::StreamWriterBuilder pretty;
    pretty["indentation"] = "    ";
    const std::string text = Json::writeString(pretty, configuration(openGlEs1, clearCache));
    g_lastConfiguration = QString::fromStdString(text);
    BridgeState* started = state.release();
    g_state.store(started);
    addChartTileSource();
    engine().initialize(text, &started->executor);
    // Only now: the driver's loading holds the library loader, which the engine's start and
    // what comes before it (Qt's platform, the network library's start) also take.
    if (late)
        late->beginCreate(clientVersion);
    return started->context.get();
}

GlContext* GridalInterface::context()
{
    BridgeState* state = g_state.load();
    return state ? state->context.get() : nullptr;
}

QString GridalInterface::execute(int compositeId, const QString& query)
{
    return executeText(compositeId, query, false);
}

namespace {

// Compact text, set up once: a builder's default settings cost as much to make as a short
// command's text (the map screen sends about 25 commands a camera move).
struct CompactWriter : Json::StreamWriterBuilder {
    CompactWriter() { (*this)["indentation"] = ""; }
};

} // namespace

QString GridalInterface::execute(int compositeId, const Json::Value& query, bool stopAtFirstSuccess)
{
    static const CompactWriter compact;
    // The writer escapes every byte beyond ASCII, so its text goes to the engine as it stands.
    return executeUtf8(compositeId, Json::writeString(compact, query), stopAtFirstSuccess);
}

Json::Value GridalInterface::layerQuery(int layerId, const char* name, Json::Value parameters, bool stopAtFirstSuccess,
                                        bool executeOnHidden)
{
    Json::Value inner(Json::objectValue);
    inner[name] = std::move(parameters);
    Json::Value onLayer(Json::objectValue);
    onLayer["id"] = layerId;
    if (stopAtFirstSuccess)
        onLayer["stop-at-first-success"] = true;
    if (executeOnHidden)
        onLayer["execute-on-hidden"] = true;
    onLayer["query"] = std::move(inner);
    Json::Value query(Json::objectValue);
    query["executeOnLayer"] = std::move(onLayer);
    return query;
}

QString GridalInterface::executeText(int compositeId, const QString& query, bool stopAtFirstSuccess)
{
    if (query.isNull())
        return {};
    return executeUtf8(compositeId, query.toStdString(), stopAtFirstSuccess);
}

QString GridalInterface::executeUtf8(int compositeId, const std::string& query, bool stopAtFirstSuccess)
{
    std::string answer;
    engine().execute(compositeId, query, answer, stopAtFirstSuccess);
    // Empty, never null: a null text means no query was sent.
    return answer.empty() ? QString("") : QString::fromStdString(answer);
}

QString GridalInterface::execute(int compositeId, const Json::Value& query)
{
    return execute(compositeId, query, false);
}

void GridalInterface::registerDelegate(int compositeId, std::weak_ptr<GridalInterfaceDelegate> receiver)
{
    BridgeState* state = g_state.load();
    if (!state)
        return;
    const std::lock_guard<std::recursive_mutex> lock(state->receiverMutex);
    state->receivers[compositeId] = std::move(receiver);
}

void GridalInterface::unregister(int compositeId)
{
    BridgeState* state = g_state.load();
    if (!state)
        return;
    const std::lock_guard<std::recursive_mutex> lock(state->receiverMutex);
    state->receivers.erase(compositeId);
}

void GridalInterface::jsonCallback(int compositeId, const char* json)
{
    BridgeState* state = g_state.load();
    if (!state || !json)
        return;
    const std::lock_guard<std::recursive_mutex> lock(state->receiverMutex);
    const auto found = state->receivers.find(compositeId);
    const std::shared_ptr<GridalInterfaceDelegate> receiver =
        found == state->receivers.end() ? nullptr : found->second.lock();
    if (!receiver)
        return;
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(QByteArray(json));
    if (decode.hasError())
        return;
    if (g_callbackTap)
        g_callbackTap(compositeId, text);
    receiver->jsonCallback(compositeId, text);
}

void GridalInterface::render(int compositeId)
{
    BridgeState* state = g_state.load();
    if (!state)
        return;
    const std::lock_guard<std::recursive_mutex> lock(state->receiverMutex);
    // -1 is the engine's request for every composite (a shared resource loaded, continuous
    // drawing): each view draws, or the frame that shows it never comes.
    if (compositeId == -1) {
        for (const auto& [id, weak] : state->receivers)
            if (const std::shared_ptr<GridalInterfaceDelegate> receiver = weak.lock())
                receiver->render(id);
        return;
    }
    const auto found = state->receivers.find(compositeId);
    if (found == state->receivers.end())
        return;
    if (const std::shared_ptr<GridalInterfaceDelegate> receiver = found->second.lock())
        receiver->render(compositeId);
}

std::optional<std::int64_t> GridalInterface::renderDelayedFramesDue(std::int64_t engineNowMs, std::int64_t horizonMs)
{
    BridgeState* state = g_state.load();
    return state ? state->executor.renderFramesDue(engineNowMs, horizonMs) : std::nullopt;
}

void GridalInterface::setContextBesideStart(bool beside)
{
    g_contextBesideStart = beside;
}

void GridalInterface::setContextFactory(ContextFactory factory)
{
    g_contextFactory = std::move(factory);
}

void GridalInterface::setCallbackTap(std::function<void(int, const QString&)> tap)
{
    g_callbackTap = std::move(tap);
}

QString GridalInterface::lastConfiguration()
{
    return g_lastConfiguration;
}

void GridalInterface::reset()
{
    Orvex::setContextAwaiter(nullptr);
    delete g_state.exchange(nullptr);
    g_lastConfiguration.clear();
}

} // namespace app
