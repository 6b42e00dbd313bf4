// libFuzzer target over JSON commands: each input is one query text run through
// Orvex::execute on a fresh composite of a started engine (headless GL, one context made once
// for the process), as a host would send it. An input that starts with "#" also draws a frame
// after its command (the "#" is not part of it): drawing costs far more than the command, so
// only the inputs that ask for it pay for it.
#include "Orvex/ICallbackExecutor.h"
#include "Orvex/Orvex.h"
#include "platform/gl/EglContext.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class QuietExecutor : public Orvex::ICallbackExecutor {
public:
    void callback(int, const std::string&) override {}
    void flushCallbacks() override {}
    void requestRender(int) override {}
    bool loadData(Orvex::DataRequest&) override { return false; }
    void releaseData(Orvex::DataRequest&) override {}
};

bool g_ready = false;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static platform::gl::EglContext gl;
    static QuietExecutor executor;
    // No network: a command that names a URL must not reach out of the machine.
    if (gl.create(64, 64) && Orvex::initialize("{\"httpSourceEnable\": false}", &executor))
        g_ready = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_ready || size > (1u << 16))
        return 0;
    // A composite of its own for every input: what one input made (layers, their data) neither
    // slows nor changes the next, and a finding replays from its input alone.
    const int composite = Orvex::createComposite();
    if (composite < 0)
        return 0;
    Orvex::setCompositeWindow(composite, 0, 0, 64, 64);
    const bool draw = size > 0 && data[0] == '#';
    if (draw) {
        ++data;
        --size;
    }
    std::string answer;
    Orvex::execute(composite, std::string(reinterpret_cast<const char*>(data), size), answer);
    if (draw)
        Orvex::render(composite);
    Orvex::destroyComposite(composite);
    return 0;
}
