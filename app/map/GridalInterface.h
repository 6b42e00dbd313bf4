// The application's one bridge to the map engine: it starts the engine once on a GL context
// of its own, carries query texts to a composite and the answers back, and routes each
// composite's callbacks and redraw requests to the one receiver registered for it.
#pragma once
#include <QString>

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace app {

class CallbackExecutor;

// The receiver of one composite's traffic: the map view that owns it.
class GridalInterfaceDelegate {
public:
    virtual ~GridalInterfaceDelegate() = default;
    // Main thread, inside the engine's frame.
    virtual void jsonCallback(int compositeId, const QString& json) = 0;
    // Any thread.
    virtual void render(int compositeId) = 0;
};

// The GL context the engine draws with: current on the main thread, its drawable sized like
// the map view.
class GlContext {
public:
    virtual ~GlContext() = default;
    virtual bool makeCurrent() = 0;
    virtual bool resize(int width, int height) = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The drawable's pixels as RGBA bytes, top row first; false when they cannot be read.
    virtual bool readPixels(std::vector<unsigned char>&) const { return false; }
    // The same into the caller's buffer of `bytes` (at least width x height x 4), as a view
    // reads each frame into the image it paints.
    virtual bool readPixels(unsigned char* rgba, size_t bytes) const
    {
        std::vector<unsigned char> read;
        if (!readPixels(read) || read.empty() || read.size() > bytes)
            return false;
        std::memcpy(rgba, read.data(), read.size());
        return true;
    }
    // As B, G, R, A bytes, the order Qt's 32-bit images keep; false where the context cannot.
    virtual bool readPixelsBgra(unsigned char*, size_t) const { return false; }
    // A rectangle of the drawable (x, y from its top left, width, height) read into the same
    // place of an image of the drawable's size (`stride` bytes a row, `bytes` in all), as
    // B, G, R, A with `bgra` else RGBA; false where the context cannot.
    virtual bool readRect(int, int, int, int, unsigned char*, size_t, size_t, bool) const { return false; }

    // The direct path: the frame is drawn into a texture that the window's GL widget shares
    // and draws itself, with no read-back. Contexts without one draw into their drawable.
    virtual bool drawsIntoTexture() const { return false; }
    // The texture holding the last frame (0 before the first), bottom row first.
    virtual unsigned frameTexture() const { return 0; }
    // Before a frame: current, with the frame's target bound for the engine to draw into.
    virtual bool beginFrame() { return makeCurrent(); }
    // After a frame: waits until it is drawn, so that another context may show it.
    virtual void finishFrame() {}
    // Before every call into the engine: current again if a GL widget took its place.
    virtual void keepCurrent() {}

    // Several map views draw with the one context, each at its own size: before its frame (or
    // a read-back of it) a view makes its own target the drawable. Contexts with one drawable
    // resize it to the asker's size; the direct one keeps a texture for each view, so that a
    // view still shows its own last frame while another draws.
    virtual bool selectTarget(const void*, int width, int height)
    {
        return (this->width() == width && this->height() == height) || resize(width, height);
    }
    // The view is gone: its target with it.
    virtual void releaseTarget(const void*) {}
};

// The headless one: an EGL pbuffer context (OpenGL ES `clientVersion`); null when EGL has none.
std::unique_ptr<GlContext> makeEglContext(int clientVersion);

class GridalInterface {
public:
    // Starts the engine with the application's configuration on a new GL context made
    // current on this thread (OpenGL ES 1 when the user default "gl10_enable" is YES). The
    // context, or null after "failed to create GL context" (and then nothing is started).
    static GlContext* initMapEngine();
    // The context the engine was started on; null before a start (or after a failed one).
    static GlContext* context();

    // Runs one query on the composite (-1: every composite); the answer text, empty when the
    // engine refused the query, a null text for a null query.
    static QString execute(int compositeId, const QString& query);
    static QString execute(int compositeId, const Json::Value& query);
    // With the engine's stop-at-first-success argument.
    static QString execute(int compositeId, const Json::Value& query, bool stopAtFirstSuccess);
    // {"executeOnLayer": {"id": layer, "stop-at-first-success": true (only when asked),
    // "execute-on-hidden": true (only when asked), "query": {name: parameters}}}; a command
    // without parameters carries null.
    static Json::Value layerQuery(int layerId, const char* name, Json::Value parameters, bool stopAtFirstSuccess,
                                  bool executeOnHidden = false);

    // The receiver is held weakly: once freed it reads as none. A second one replaces the first.
    static void registerDelegate(int compositeId, std::weak_ptr<GridalInterfaceDelegate> receiver);
    static void unregister(int compositeId);

    // From the callback executor only: a callback text (UTF-8; other bytes are dropped) and a
    // redraw request for the composite's receiver.
    static void jsonCallback(int compositeId, const char* json);
    static void render(int compositeId);
    // Main thread: the frames the engine asked for at a later time that is due by
    // `engineNowMs` (the engine's clock) are asked for now; answers the engine time of the
    // soonest one still waiting within `horizonMs`, or nothing.
    static std::optional<std::int64_t> renderDelayedFramesDue(std::int64_t engineNowMs, std::int64_t horizonMs);

    // How the GL context is made (tests put another or a failing one in); null: makeEglContext.
    using ContextFactory = std::function<std::unique_ptr<GlContext>(int clientVersion)>;
    static void setContextFactory(ContextFactory factory);
    // Where no factory is set, a start then makes its EGL context on a thread of its own, begun
    // once the engine has started, and the engine and the map views wait for it where they
    // first need GL: loading the GL driver (the longest part of a start) overlaps the screens'
    // build. A context that cannot be made is then said ("failed to create GL context") there,
    // and nothing draws.
    static void setContextBesideStart(bool beside);
    // Sees every callback delivered to a receiver (tools that trace the engine).
    static void setCallbackTap(std::function<void(int compositeId, const QString& json)> tap);
    // The configuration text of the last start.
    static QString lastConfiguration();
    // Forgets the bridge's state so a test can start it again; the engine is never stopped.
    static void reset();

private:
    static QString executeText(int compositeId, const QString& query, bool stopAtFirstSuccess);
    // The same with the text already in UTF-8.
    static QString executeUtf8(int compositeId, const std::string& query, bool stopAtFirstSuccess);
};

} // namespace app
