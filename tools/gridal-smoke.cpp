// A small program that exercises the engine's foundation on built-in data:
// a thread pool runs jobs, the string helpers encode, and a headless GL context clears.
#include "Foundation/Log.h"
#include "Foundation/SharedPtr.h"
#include "Foundation/StringUtils.h"
#include "Threading/Clock.h"
#include "Threading/ThreadPool.h"
#include "platform/gl/EglContext.h"

#include <GLES2/gl2.h>
#include <atomic>
#include <cstdio>

namespace {

// Runs three checks in turn, of which the first and last decide the exit status. A hundred jobs
// share one counter, and the job that completes the count sets the event main sleeps on. The
// encoded text and the pixel read back are logged for a person to judge. No GL context, or a count
// short of the total, ends with 1.
class CountJob : public Threading::Runnable {
public:
    CountJob(std::atomic<int>& counter, Threading::Event& done, int last)
        : m_counter(counter), m_done(done), m_last(last) {}
    void run(void*) override
    {
        // fetch_add returns the value before the addition, so with 100 jobs just the one that gets
        // 99 back sets the event, whatever order they run in.
        if (m_counter.fetch_add(1) + 1 == m_last)
            m_done.set();
    }

private:
    std::atomic<int>& m_counter;
    Threading::Event& m_done;
    int m_last;
};

} // namespace

int main()
{
    const int64_t start = Threading::getTimeMs();
    std::atomic<int> counter{0};
    Threading::Event done(false);
    // Declared after the counter and the event, so it is destroyed before them: the jobs hold
    // references to both.
    Threading::ThreadPool pool(3);
    pool.start();
    const int jobs = 100;
    for (int i = 0; i < jobs; ++i)
        pool.enqueue(Foundation::SharedPtr<Threading::Runnable>(new CountJob(counter, done, jobs)));
    done.timedWait(10000);
    pool.stop();
    Foundation::logInfo("thread pool ran %d jobs", counter.load());

    const std::string text = "Gridal";
    std::string encoded;
    Foundation::base64Encode(encoded, reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<uint32_t>(text.size()));
    Foundation::logInfo("base64(%s) = %s", text.c_str(), encoded.c_str());

    platform::gl::EglContext gl;
    if (!gl.create(64, 64)) {
        Foundation::logError("no GL context: %s", gl.error().c_str());
        return 1;
    }
    glClearColor(0.0f, 0.4f, 0.8f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char rgba[4] = {};
    // The middle of the 64x64 surface; with eight bits a channel the clear colour reads back as
    // 0,102,204,255.
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    Foundation::logInfo("GL %s on %s: cleared pixel %u,%u,%u,%u",
                        reinterpret_cast<const char*>(glGetString(GL_VERSION)),
                        reinterpret_cast<const char*>(glGetString(GL_RENDERER)), rgba[0], rgba[1], rgba[2], rgba[3]);
    Foundation::logInfo("done in %lld ms", static_cast<long long>(Threading::getTimeMs() - start));
    return counter.load() == jobs ? 0 : 1;
}
