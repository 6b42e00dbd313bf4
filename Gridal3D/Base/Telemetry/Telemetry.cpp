// The engine's telemetry state and its recording calls.
#include "Telemetry/Telemetry.h"

#include "Foundation/Log.h"
#include "Foundation/SharedPtr.h"
#include "Telemetry/BroadcastRunnable.h"
#include "Telemetry/FrameBuffer.h"
#include "Telemetry/ServerRunnable.h"
#include "Threading/Clock.h"
#include "Threading/Thread.h"

#include <memory>

namespace Telemetry {

namespace {

// Holds the single process-wide telemetry session and routes the recording calls into its current
// frame. start creates the server, the announcer and their threads; beginFrame opens a buffer, the
// scope and counter calls append to it, and endFrame closes it and hands it to the server. Calls
// made without an open frame do nothing. The state has no lock of its own, so these functions must
// not run concurrently with each other.
struct State {
    Settings settings;
    Foundation::SharedPtr<ServerRunnable> server;
    Foundation::SharedPtr<BroadcastRunnable> broadcaster;
    std::unique_ptr<Threading::Thread> acceptThread;
    std::unique_ptr<Threading::Thread> broadcastThread;
    Foundation::SharedPtr<FrameBuffer> frame;
};

// Never destroyed: engine threads may still run while static destructors do.
State& state()
{
    static State* instance = new State();
    return *instance;
}

void stopThread(std::unique_ptr<Threading::Thread>& holder, Threading::Runnable& runnable)
{
    // The runnable is asked to finish before the join, and the caller must keep it alive until
    // this returns.
    runnable.stop();
    holder->runnable.reset();
    holder->thread.join(-1);
    holder.reset();
}

} // namespace

void setSettings(const Settings& settings)
{
    // A running session keeps the values it was started with; changes apply from the next start.
    state().settings = settings;
}

Settings getSettings()
{
    return state().settings;
}

void start(int port, const std::string& name)
{
    State& s = state();
    // The accept thread's holder doubles as the started mark, so a second start is ignored until
    // stop.
    if (s.acceptThread)
        return;
    Foundation::logInfo("Starting telemetry port %d", port);
    // The server binds in its constructor, so its real port can be read before the announcer is
    // created.
    s.server = Foundation::SharedPtr<ServerRunnable>(
        new ServerRunnable(port, s.settings.bindAddress, s.settings.maxClients, s.settings.maxQueuedFrames));
    // With port 0 the announcement names the port the system chose.
    const int announcedPort = s.server->localPort() > 0 ? s.server->localPort() : port;
    s.broadcaster = Foundation::SharedPtr<BroadcastRunnable>(
        new BroadcastRunnable(announcedPort, name, s.settings.announceAddress, s.settings.announceIntervalMs));
    s.acceptThread.reset(new Threading::Thread());
    s.acceptThread->thread.setName("Telemetry Accept Thread");
    s.acceptThread->start(s.server, nullptr);
    s.broadcastThread.reset(new Threading::Thread());
    s.broadcastThread->thread.setName("Telemetry Broadcast Thread");
    s.broadcastThread->start(s.broadcaster, nullptr);
}

void stop()
{
    State& s = state();
    if (!s.acceptThread)
        return;
    Foundation::logInfo("Stopping telemetry.");
    // Both threads are joined before the objects they run are released. Dropping the frame as well
    // turns later recording calls into no-ops.
    stopThread(s.acceptThread, *s.server);
    stopThread(s.broadcastThread, *s.broadcaster);
    s.broadcaster.reset();
    s.server.reset();
    s.frame.reset();
}

bool isStarted()
{
    // Tells that the session was started, not that the port could be bound; listeningPort answers
    // -1 in that case.
    return static_cast<bool>(state().acceptThread);
}

int listeningPort()
{
    State& s = state();
    return s.server ? s.server->localPort() : -1;
}

size_t clientCount()
{
    State& s = state();
    return s.server ? s.server->clientCount() : 0;
}

std::vector<uint32_t> clientQueueCounts()
{
    State& s = state();
    return s.server ? s.server->clientQueueCounts() : std::vector<uint32_t>();
}

void beginFrame()
{
    State& s = state();
    if (!s.server)
        return;
    // A frame that was never ended is dropped unsent.
    s.frame.reset(new FrameBuffer(Threading::getTimeMs()));
}

void endFrame()
{
    State& s = state();
    if (!s.frame)
        return;
    // The duration and length must be in place before clients can read the buffer.
    s.frame->close(Threading::getTimeMs());
    if (s.server)
        s.server->sendFrame(s.frame);
    // Queued clients keep their own references. Letting go here ensures that nothing more is
    // appended to a buffer they may be sending, and the next frame gets a new one.
    s.frame.reset();
}

void beginScope(const char* name)
{
    State& s = state();
    if (s.frame)
        s.frame->appendNamed(FrameBuffer::ScopeBegin, Threading::getTimeMs(), name);
}

void endScope()
{
    State& s = state();
    if (s.frame)
        s.frame->appendEnd(FrameBuffer::ScopeEnd, Threading::getTimeMs());
}

void beginCounterScope(const char* name, int64_t value)
{
    State& s = state();
    // The value field carries the counter's value here, where a scope record carries the time.
    if (s.frame)
        s.frame->appendNamed(FrameBuffer::CounterBegin, value, name);
}

void endCounterScope()
{
    State& s = state();
    // The value went out with the begin record, so the end record carries 0.
    if (s.frame)
        s.frame->appendEnd(FrameBuffer::CounterEnd, 0);
}

} // namespace Telemetry
