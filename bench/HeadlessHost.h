// What the benchmarks that drive the whole engine share: a host that draws only when the engine
// asks, the frame read back, a pixel comparison and a shader compile for the hand-written side.
#pragma once
#include "Orvex/ICallbackExecutor.h"
#include "Ratio.h"
#include "Orvex/Orvex.h"
#include "Resource/ResourceManager.h"
#include "Threading/Clock.h"
#include "Threading/Event.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace benchhost {

class Executor : public Orvex::ICallbackExecutor {
public:
    void callback(int, const std::string&) override {}
    void flushCallbacks() override {}
    void requestRender(int) override
    {
        m_redraw.store(true);
        m_wake.set();
    }
    // A frame wanted later (a camera's report after its quiet time, an animation's next step) is
    // drawn when it is due, as a host with timers draws it: drawn at once, it made the frames spin
    // until then and counted them into the map's start.
    void requestRenderAfter(int compositeId, int64_t delayMs) override
    {
        if (delayMs <= 0) {
            requestRender(compositeId);
            return;
        }
        m_due.store(nowMs() + delayMs);
        m_wake.set();
    }
    bool loadData(Orvex::DataRequest&) override { return false; }
    void releaseData(Orvex::DataRequest&) override {}
    // True when a frame is asked for now or a later one has come due; either is answered by the
    // frame drawn next (which makes the engine ask again for what it still wants later).
    bool takeRedrawRequest()
    {
        const int64_t due = m_due.load();
        if (!m_redraw.exchange(false) && (due < 0 || nowMs() < due))
            return false;
        m_due.store(-1);
        return true;
    }
    Threading::Event& wake() { return m_wake; }

private:
    // The engine's clock, which its delays are counted on.
    static int64_t nowMs() { return Threading::getTimeMs(); }

    std::atomic<bool> m_redraw{false};
    std::atomic<int64_t> m_due{-1};
    Threading::Event m_wake{false};
};

// `query` on the composite; a failure is told on stderr as "<bench>: <query> failed: <answer>".
inline bool run(const char* bench, int composite, const std::string& query)
{
    std::string answer;
    if (Orvex::execute(composite, query, answer))
        return true;
    std::fprintf(stderr, "%s: %s failed: %s\n", bench, query.c_str(), answer.c_str());
    return false;
}

// A width x height GL context in `gl`, the engine started on `executor` and a composite filling
// the context: the composite's id, or -1.
inline int openComposite(const char* bench, platform::gl::EglContext& gl, Executor& executor, int width, int height)
{
    if (!gl.create(width, height)) {
        std::fprintf(stderr, "%s: no GL context: %s\n", bench, gl.error().c_str());
        return -1;
    }
    if (!Orvex::initialize("{}", &executor))
        return -1;
    const int id = Orvex::createComposite();
    if (id < 0 || !Orvex::setCompositeWindow(id, 0, 0, width, height))
        return -1;
    return id;
}

// The composite's frames against the hand-written side's, `frames` a round, each engine frame
// finished, in process CPU time.
template <typename Hand>
void compareFrames(const std::string& label, int frames, int composite, Hand& hand)
{
    benchratio::compare(
        label, frames,
        [&] {
            for (int frame = 0; frame < frames; ++frame) {
                Orvex::render(composite);
                glFinish();
            }
        },
        [&] {
            for (int frame = 0; frame < frames; ++frame)
                hand.frame();
        },
        benchratio::Timing::ProcessCpu);
}

// The plain GL state a hand-written side draws from: the window's framebuffer over width x height,
// no depth or stencil test, no blending, culling or scissor, every colour channel written.
inline void plainDrawState(int width, int height)
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Frames while the engine asks for them or loads run, each finished; complete when both stop
// (at most a minute): a frame asked for later does not keep it from being so. Answers the frames
// drawn.
inline int renderUntilComplete(int composite, Executor& executor)
{
    int frames = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (executor.takeRedrawRequest()) {
            Orvex::render(composite);
            glFinish();
            ++frames;
            continue;
        }
        const Foundation::SharedPtr<Resource::ResourceManager> manager = Resource::ResourceManager::instance();
        if (!manager || !manager->hasJobs(-1))
            break;
        executor.wake().timedWait(5);
    }
    return frames;
}

inline std::vector<uint8_t> readFrame(int width, int height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Pixels whose colour differs by more than `tolerance` in a channel.
inline long differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance)
{
    long count = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            if (std::abs(static_cast<int>(a[i + c]) - static_cast<int>(b[i + c])) > tolerance) {
                ++count;
                break;
            }
        }
    }
    return count;
}

inline GLuint compileShader(GLenum type, const char* source)
{
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

} // namespace benchhost
