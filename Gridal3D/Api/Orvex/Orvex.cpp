// The engine's entry points and the frame they share: thread check, the recursive API mutex,
// the API time stamp and the initialised check. Engine code calls back into these while the
// mutex is held (layers' commands, the host's callback handlers), so all are re-entrant.
#include "Orvex/Orvex.h"

#include "Compositing/Composite.h"
#include "Compositing/FrameHooks.h"
#include "Orvex/CallbackExecutors.h"
#include "Orvex/CompositeRegistry.h"
#include "Orvex/EngineConfiguration.h"
#include "Orvex/EngineState.h"
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/IDataSource.h"
#include "Orvex/RedrawRequests.h"
#include "Orvex/RenderContext.h"
#include "Orvex/ReplayWriter.h"
#include "Orvex/StartUp.h"
#include "Foundation/Log.h"
#include "Render/IDevice.h"
#include "Render/IRenderer.h"
#include "Resource/SourceArchiveFile.h"
#include "Telemetry/Telemetry.h"
#include "Threading/Clock.h"
#include "Threading/Thread.h"

#include <exception>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <exception>

namespace Orvex {

namespace {

const char* const kInitializeSignature = "bool Orvex::initialize(const std::string &, Orvex::ICallbackExecutor *)";
const char* const kExecuteSignature = "bool Orvex::execute(int, const std::string &, std::string &, bool)";
const char* const kCreateSignature = "int Orvex::createComposite()";
const char* const kDestroySignature = "bool Orvex::destroyComposite(int)";
const char* const kWindowSignature = "bool Orvex::setCompositeWindow(int, int, int, int, int)";
const char* const kRenderSignature = "bool Orvex::render(int)";
const char* const kFrameKeptSignature = "bool Orvex::setFrameKept(int, bool)";
const char* const kFrameChangeSignature = "int Orvex::getFrameChange(int, std::vector<int> &)";
const char* const kInputSignature = "void Orvex::inputEvent(int, Orvex::InputEventType, float, float, float, float, float)";

const char* const kGuardMember = "selection-duplicate-process-guard";
// Beyond this the substituted text is not worth building: a runaway expansion. The same bound
// applies to all bytes inserted across every pass, so expansions that shrink again (doubling
// variables ending in an empty value) cannot keep the API mutex for ever either.
const size_t kMaxSubstitutedLength = 64u * 1024u * 1024u;

// Steps 1 to 3 of every entry point; the API mutex is held for the object's life. Step 5,
// recording the call, is each entry point's own, through recorder().
class ApiFrame {
public:
    explicit ApiFrame(const char* signature) : m_state(EngineState::instance())
    {
        if (Threading::Platform::Thread::currentThreadId() != m_state.apiThread.load())
            Foundation::logLine(Foundation::LogLevel::Warning, signature,
                                "API is used from a different thread. This will lead to undefined behavior");
        m_state.apiMutex.lock();
        if (!m_state.replayMode)
            m_state.frameTime.store(Threading::getTimeMs());
    }
    ~ApiFrame() { m_state.apiMutex.unlock(); }
    ApiFrame(const ApiFrame&) = delete;
    ApiFrame& operator=(const ApiFrame&) = delete;

    // Step 4: false (after the entry point's warning, when it has one) until initialised.
    bool ready(const char* message)
    {
        if (m_state.initialised.load())
            return true;
        if (message)
            Foundation::logWarning("%s", message);
        return false;
    }

    EngineState& state() { return m_state; }
    // The replay writer while recording, else null.
    ReplayWriter* recorder() const { return m_state.replayWriter; }

private:
    EngineState& m_state;
};

// Saves the renderer's state for engine drawing and restores it on every way out. A render
// system still to be built is not waited for here: `begin` builds it where drawing starts.
class RendererStateScope {
public:
    RendererStateScope() : m_renderer(builtRenderer())
    {
        if (m_renderer)
            m_renderer->pushState();
    }
    ~RendererStateScope()
    {
        if (m_renderer)
            m_renderer->popState();
    }
    void begin()
    {
        if (m_renderer || !isRenderSystemLate())
            return;
        m_renderer = currentRenderer();
        if (m_renderer)
            m_renderer->pushState();
    }
    RendererStateScope(const RendererStateScope&) = delete;
    RendererStateScope& operator=(const RendererStateScope&) = delete;

private:
    Render::IRenderer* m_renderer;
};

// The reader throws past its nesting limit: such text is refused like any other that does not parse.
bool parseJson(const std::string& text, Json::Value& root, bool collectComments)
{
    try {
        Json::Reader reader;
        return reader.parse(text, root, collectComments);
    } catch (const std::exception&) {
        root = Json::Value();
        return false;
    }
}

void unwrapAnswer(Json::Value& answer)
{
    while (answer.isArray() && answer.size() == 1 && (answer[0u].isObject() || answer[0u].isArray())) {
        Json::Value inner = answer[0u];
        answer.swap(inner);
    }
    if (answer.isObject()) {
        answer.removeMember(kGuardMember);
    } else if (answer.isArray()) {
        for (Json::ArrayIndex i = 0; i < answer.size(); ++i) {
            if (answer[i].isObject())
                answer[i].removeMember(kGuardMember);
        }
    }
}

// The resource manager gets up to this many passes to retire a destroyed composite's jobs.
void retireCancelledJobs(int id)
{
    Compositing::FrameHooks& hooks = Compositing::frameHooks();
    if (!hooks.resourceUpdate || !hooks.resourceJobCount)
        return;
    // Unlimited: nothing of a destroyed composite waits for a later frame's budget.
    for (int pass = 0; pass < 4 && hooks.resourceJobCount(id) >= 1; ++pass)
        hooks.resourceUpdate(id, true);
}

void runCompositeFrame(Compositing::Composite& composite, RendererStateScope& rendererState)
{
    setCurrentCompositeId(composite.getId());
    composite.beginFrame();
    {
        Telemetry::ScopedTimer scope("Composite_Update");
        composite.update();
    }
    // The update has asked for its loads; only drawing needs the GL context.
    rendererState.begin();
    {
        Telemetry::ScopedTimer scope("Composite_Resource_Render");
        composite.render();
    }
}

// One telemetry frame per render call, ended last before the API mutex is released.
class TelemetryFrame {
public:
    TelemetryFrame() { Telemetry::beginFrame(); }
    ~TelemetryFrame() { Telemetry::endFrame(); }
    TelemetryFrame(const TelemetryFrame&) = delete;
    TelemetryFrame& operator=(const TelemetryFrame&) = delete;
};

} // namespace

bool addDataSource(IDataSource* source)
{
    if (!source)
        return false;
    if (EngineState::instance().initialised.load()) {
        Foundation::logWarning("addDataSource: the engine has started; the data source is not used.");
        delete source;
        return false;
    }
    getDataSources().push_back(source);
    return true;
}

void setContextAwaiter(std::function<bool()> awaitContext)
{
    setStartUpContextAwaiter(std::move(awaitContext));
}

bool initialize(const std::string& configuration, ICallbackExecutor* executor)
{
    Json::Value root;
    if (!parseJson(configuration, root, false)) {
        Foundation::logError("Failed to parse initialize json configuration");
        return false;
    }
    EngineState& state = EngineState::instance();
    state.apiThread.store(Threading::Platform::Thread::currentThreadId());
    ApiFrame frame(kInitializeSignature);
    registerCallbackExecutor(executor);
    if (state.initialised.load()) {
        // A later call only adds a render context on its own thread; one still to be built on
        // this thread is built first, so the first start's context keeps index 0.
        if (isRenderSystemLate())
            currentDevice();
        initRenderSystem();
        if (ReplayWriter* recorder = frame.recorder())
            recorder->startRecording(static_cast<uint32_t>(getCurrentRenderContextIndex()), std::string(),
                                     configuration);
        return false;
    }

    EngineConfiguration config;
    config.read(root);
    state.replayMode = config.replayMode;
    state.replayWriter = nullptr;
    if (!config.replayFile.empty()) {
        ReplayWriter* writer = new ReplayWriter();
        if (writer->startRecording(static_cast<uint32_t>(getCurrentRenderContextIndex()), config.replayFile,
                                   configuration))
            state.replayWriter = writer;
        else
            delete writer;
    }
    for (const auto& archive : config.archiveSources)
        Resource::SourceArchiveFile::registerArchive(archive.first, archive.second);
    for (const auto& alias : config.archiveAliases)
        Resource::SourceArchiveFile::registerAlias(alias.first, alias.second);
    Render::IDevice::maxShaderUniforms = config.maxNumberOfShaderUniforms;
    state.processorCount = queryProcessorCount();
    // A composite's synchronous depth query renders its frame from inside the command.
    Compositing::frameHooks().renderComposite = [](int32_t compositeId) { return render(compositeId); };
    runStartUp(config, executor);
    state.initialised.store(true);
    return true;
}

int createComposite()
{
    ApiFrame frame(kCreateSignature);
    if (!frame.ready("createComposite: SDK is not initialized."))
        return -1;
    Foundation::SharedPtr<CompositeRegistry> registry = getCompositeRegistry();
    if (!registry)
        return -1;
    const Window& window = frame.state().lastWindow;
    const int id = registry->create(window.x, window.y, window.width, window.height);
    if (ReplayWriter* recorder = frame.recorder()) {
        if (id != -1)
            recorder->writeCreateComposite(static_cast<uint32_t>(getCurrentRenderContextIndex()), id);
    }
    return id;
}

bool destroyComposite(int id)
{
    ApiFrame frame(kDestroySignature);
    if (!frame.ready("destroyComposite: SDK is not initialized."))
        return false;
    if (ReplayWriter* recorder = frame.recorder())
        recorder->writeDestroyComposite(static_cast<uint32_t>(getCurrentRenderContextIndex()), id);
    Foundation::SharedPtr<CompositeRegistry> registry = getCompositeRegistry();
    if (!registry)
        return false;
    const int32_t context = getCurrentRenderContextIndex();
    bindRenderContext(context);
    std::map<uint32_t, int32_t>& contexts = frame.state().compositeContexts;
    const uint32_t key = static_cast<uint32_t>(id);

    if (id == -1) {
        auto it = contexts.emplace(key, 0).first;
        if (it->second != context) {
            Foundation::logWarning("!!!! trying to destroy a composite on the wrong context.");
            return false;
        }
        contexts.erase(it);
        RendererStateScope rendererState;
        registry->destroyAll();
        Compositing::FrameHooks& hooks = Compositing::frameHooks();
        if (hooks.resourceUpdate)
            hooks.resourceUpdate(-1, false);
        return true;
    }

    auto it = contexts.find(key);
    if (it == contexts.end()) {
        Foundation::logWarning("Destroying unused composite.");
    } else if (it->second != context) {
        Foundation::logWarning("!!!! trying to destroy a composite on the wrong context.");
        return false;
    } else {
        contexts.erase(it);
    }
    RendererStateScope rendererState;
    const bool destroyed = registry->destroy(id);
    retireCancelledJobs(id);
    return destroyed;
}

bool setCompositeWindow(int id, int x, int y, int width, int height)
{
    ApiFrame frame(kWindowSignature);
    if (!frame.ready("setCompositeWindow: SDK is not initialized."))
        return false;
    if (ReplayWriter* recorder = frame.recorder())
        recorder->writeSetCompositeWindow(id, x, y, width, height);
    frame.state().lastWindow = Window{x, y, width, height};
    Foundation::SharedPtr<CompositeRegistry> registry = getCompositeRegistry();
    if (!registry)
        return id == -1;
    if (id == -1) {
        for (int32_t compositeId : registry->ids()) {
            if (Compositing::Composite* composite = registry->find(compositeId)) {
                composite->setViewport(x, y, width, height);
                composite->requestRedraw();
            }
        }
        return true;
    }
    Compositing::Composite* composite = registry->find(id);
    if (!composite) {
        Foundation::logWarning("Cannot find controller with id %d", id);
        return false;
    }
    composite->setViewport(x, y, width, height);
    composite->requestRedraw();
    return true;
}

bool execute(int id, const std::string& query, std::string& answer, bool stopAtFirstSuccess)
{
    ApiFrame frame(kExecuteSignature);
    if (!frame.ready("execute: SDK is not initialized."))
        return false;
    const std::string text = substituteVariables(query);
    if (ReplayWriter* recorder = frame.recorder())
        recorder->writeExecute(id, text, stopAtFirstSuccess);
    Json::Value root;
    if (!parseJson(text, root, true)) {
        Foundation::logWarning("Cannot parse JSON query %s", text.c_str());
        return false;
    }

    Json::Value results(Json::arrayValue);
    bool result = false;
    Foundation::SharedPtr<CompositeRegistry> registry = getCompositeRegistry();
    if (id == -1) {
        if (registry) {
            for (int32_t compositeId : registry->ids()) {
                Compositing::Composite* composite = registry->find(compositeId);
                if (!composite)
                    continue;
                result = composite->execute(root, results) || result;
                if (stopAtFirstSuccess && result)
                    break;
            }
        }
    } else {
        Compositing::Composite* composite = registry ? registry->find(id) : nullptr;
        if (!composite) {
            Foundation::logWarning("Cannot find composite with id %d", id);
            return false;
        }
        result = composite->execute(root, results);
    }

    unwrapAnswer(results);
    Json::FastWriter writer;
    answer = writer.write(results);
    return result;
}

bool render(int id)
{
    ApiFrame frame(kRenderSignature);
    TelemetryFrame telemetryFrame;
    const int32_t context = getCurrentRenderContextIndex();
    if (!frame.ready("render: SDK is not initialized."))
        return false;
    if (ReplayWriter* recorder = frame.recorder())
        recorder->writeRender(static_cast<uint32_t>(context), id);

    bool ok = true;
    {
        bindRenderContext(context);
        RendererStateScope rendererState;
        {
            const CallbackExecutorList& executors = lockCallbackExecutors();
            for (ICallbackExecutor* executor : executors)
                executor->flushCallbacks();
            unlockCallbackExecutors();
        }
        Foundation::SharedPtr<CompositeRegistry> registry = getCompositeRegistry();
        if (id == -1) {
            if (registry) {
                for (int32_t compositeId : registry->ids()) {
                    if (Compositing::Composite* composite = registry->find(compositeId))
                        runCompositeFrame(*composite, rendererState);
                }
            }
        } else {
            std::map<uint32_t, int32_t>& contexts = frame.state().compositeContexts;
            // A composite belongs to the context of its first frame.
            auto it = contexts.emplace(static_cast<uint32_t>(id), context).first;
            Compositing::Composite* composite = registry ? registry->find(id) : nullptr;
            if (it->second != context) {
                Foundation::logWarning(" !!!!!!!! trying to use a composite on the wrong context, bailing off to avoid crash");
                ok = false;
            } else if (!composite) {
                Foundation::logWarning("Cannot find controller with id %d", id);
                ok = false;
            } else {
                runCompositeFrame(*composite, rendererState);
            }
        }
    }
    if (ok && frame.state().continuousRendering)
        requestRedraw(-1);
    return ok;
}

bool setFrameKept(int id, bool kept)
{
    ApiFrame frame(kFrameKeptSignature);
    if (!frame.ready(nullptr))
        return false;
    Foundation::SharedPtr<CompositeRegistry> registry = getCompositeRegistry();
    Compositing::Composite* composite = registry ? registry->find(id) : nullptr;
    if (!composite)
        return false;
    composite->setFrameKept(kept);
    return true;
}

int getFrameChange(int id, std::vector<int>& rects)
{
    ApiFrame frame(kFrameChangeSignature);
    rects.clear();
    if (!frame.ready(nullptr))
        return -1;
    Foundation::SharedPtr<CompositeRegistry> registry = getCompositeRegistry();
    Compositing::Composite* composite = registry ? registry->find(id) : nullptr;
    if (!composite)
        return -1;
    std::vector<int32_t> out;
    const int change = composite->lastFrameChange(out);
    rects.assign(out.begin(), out.end());
    return change;
}

void inputEvent(int id, InputEventType type, float x, float y, float x2, float y2, float value)
{
    ApiFrame frame(kInputSignature);
    if (!frame.ready(nullptr))
        return;
    if (ReplayWriter* recorder = frame.recorder())
        recorder->writeInputEvent(id, static_cast<int32_t>(type), x, y, x2, y2, value);
    InputEvent event;
    event.type = type;
    event.x = x;
    event.y = y;
    event.x2 = x2;
    event.y2 = y2;
    event.value = value;
    Foundation::SharedPtr<CompositeRegistry> registry = getCompositeRegistry();
    if (!registry)
        return;
    if (id == -1) {
        std::vector<int32_t> ids = registry->ids();
        for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
            Compositing::Composite* composite = registry->find(*it);
            if (composite && composite->isInsideViewport(x, y) && composite->handleInput(event, -1))
                return;
        }
        return;
    }
    Compositing::Composite* composite = registry->find(id);
    if (!composite) {
        Foundation::logWarning("Cannot find controller with id %d", id);
        return;
    }
    if (composite->isInsideViewport(x, y))
        composite->handleInput(event, -1);
}

int getRevision()
{
    return EngineState::kRevision;
}

bool isHttpSourceEnabled()
{
    return EngineState::instance().httpSourceEnabled.load();
}

void setVariable(const std::string& name, const std::string& value)
{
    EngineState::instance().setVariable(name, value);
}

std::string substituteVariables(const std::string& input)
{
    const std::map<std::string, std::string>& variables = EngineState::instance().variables;
    // Inserted values are scanned again. The text still to scan is kept reversed, so a value goes
    // in front of it by one append and each byte is scanned once: the work is bounded by what is
    // inserted, and that is bounded below. A value that holds its own token (directly or through
    // other variables) would expand without end: each expansion in progress is kept with the
    // length of the remaining text below its value, and meeting a token inside its own expansion
    // stops.
    struct Expansion {
        const std::string* token; // the variable store's own key, so a pointer compare finds a cycle
        size_t base;
    };
    // Appends `count` bytes of `from`, read backwards from index `last` down.
    auto appendReversed = [](std::string& to, const char* last, size_t count) {
        const size_t size = to.size();
        to.resize(size + count);
        std::reverse_copy(last - count + 1, last + 1, &to[size]);
    };
    std::vector<Expansion> expansions;
    std::string done;
    done.reserve(input.size());
    std::string rest(input.rbegin(), input.rend());
    std::string token;
    // Bytes taken out and put in by every replacement so far, each replacement also counting a
    // fixed share for its lookup, so many tiny replacements are bounded as well as a few big ones.
    const size_t kReplacementCost = 256;
    size_t work = 0;
    while (!rest.empty()) {
        const size_t dollar = rest.rfind('$');
        if (dollar == std::string::npos)
            break;
        if (rest.size() - 1 > dollar)
            appendReversed(done, &rest.back(), rest.size() - 1 - dollar);
        rest.resize(dollar + 1);
        while (!expansions.empty() && expansions.back().base >= rest.size())
            expansions.pop_back();
        if (rest.size() < 2 || rest[rest.size() - 2] != '(') {
            done.push_back('$');
            rest.pop_back();
            continue;
        }
        const size_t close = rest.rfind(')', rest.size() - 2);
        if (close == std::string::npos)
            break;
        token.clear();
        appendReversed(token, &rest.back(), rest.size() - close);
        auto found = variables.find(token);
        if (found == variables.end())
            Foundation::logWarning("variable %s not found", token.c_str());
        if (found == variables.end() || found->second == token) {
            done += token;
            rest.resize(close);
            continue;
        }
        const std::string& value = found->second;
        const std::string* key = &found->first;
        const bool cycle = std::any_of(expansions.begin(), expansions.end(),
                                       [key](const Expansion& e) { return e.token == key; });
        if (cycle) {
            Foundation::logWarning("variable %s expands without end, substitution stopped", token.c_str());
            break;
        }
        work += kReplacementCost + token.size() + value.size();
        if (work > kMaxSubstitutedLength || done.size() + close + value.size() > kMaxSubstitutedLength) {
            Foundation::logWarning("variable %s expands beyond the size limit of %zu bytes, substitution stopped",
                                   token.c_str(), kMaxSubstitutedLength);
            break;
        }
        rest.resize(close);
        expansions.push_back(Expansion{key, rest.size()});
        if (!value.empty())
            appendReversed(rest, &value.back(), value.size());
    }
    done.append(rest.rbegin(), rest.rend());
    return done;
}

int64_t frameTimeMs()
{
    return EngineState::instance().frameTime.load();
}

} // namespace Orvex
