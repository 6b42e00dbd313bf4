// A host process for the start-up test: starts the engine on a real GL context with the
// configuration file given, requests one URL through the resource manager, drives frames
// until the request settles, and prints "state <handler state> <bytes>" and
// "telemetry <0 or 1>".
//   startup-probe CONFIG_FILE URL [CACHE_INDEX_FILE]
// With an index file, it also waits until the disk cache's saver thread has written it
// after the request, as a host that keeps running would see it.
#include "Orvex/Orvex.h"
#include "Orvex/RenderContext.h"
#include "Render/OpenGL2.0/Device.h"
#include "Resource/Handler.h"
#include "Resource/Job.h"
#include "Resource/QueryOptions.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourcePriorityGroup.h"
#include "Telemetry/Telemetry.h"
#include "Threading/Clock.h"
#include "platform/gl/EglContext.h"
#include "support/FakeRenderSystem.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class KeepingHandler : public Resource::Handler {
public:
    Resource::LoadState onLoad(Resource::Job& job) override
    {
        Threading::ScopedLock lock(mutex);
        job.data.copyTo(bytes);
        return Resource::LoadStateLoaded;
    }
    bool requiresRenderThread() override { return true; }

    Threading::Mutex mutex;
    std::string bytes;
};

int64_t fileSize(const char* path)
{
    struct stat info {};
    return ::stat(path, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

bool settled(int32_t state)
{
    return state == Resource::Handler::StateActive || state == Resource::Handler::StateFailed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: startup-probe CONFIG_FILE URL [CACHE_INDEX_FILE]\n");
        return 2;
    }
    std::ifstream file(argv[1]);
    std::stringstream configuration;
    configuration << file.rdbuf();

    platform::gl::EglContext gl;
    if (!gl.create(64, 64)) {
        std::fprintf(stderr, "startup-probe: no GL context\n");
        return 1;
    }
    // The GL device on the real context; the renderer only records (no drawing is checked here).
    Orvex::RenderSystemFactory factory;
    factory.createDevice = [] { return static_cast<Render::IDevice*>(new Render::OGL20::Device()); };
    factory.createRenderer = [] { return static_cast<Render::IRenderer*>(new testsupport::RecordingRenderer()); };
    Orvex::setRenderSystemFactory(factory);
    // Should the configuration start telemetry, its announcement stays on this machine.
    Telemetry::Settings telemetry;
    telemetry.announceAddress = "127.0.0.1";
    Telemetry::setSettings(telemetry);
    static testsupport::RecordingExecutor executor;
    if (!Orvex::initialize(configuration.str(), &executor))
        return 1;
    const int id = Orvex::createComposite();
    Orvex::setCompositeWindow(id, 0, 0, 64, 64);

    // The index as it was before the request: without the entry.
    const int64_t before = argc == 4 ? fileSize(argv[3]) : 0;
    Foundation::SharedPtr<KeepingHandler> handler(new KeepingHandler());
    Resource::QueryOptions options;
    options.url = argv[2];
    Resource::ResourceManager::instance()->request(handler, id, Resource::ResourcePriorityGroup::defaultGroup(),
                                                   options);
    // The composite's frames carry the manager's per-frame steps.
    const int64_t end = Threading::getTimeMs() + 20000;
    while (!settled(handler->getState()) && Threading::getTimeMs() < end) {
        Orvex::render(id);
        ::usleep(2000);
    }
    if (argc == 4) {
        const int64_t limit = Threading::getTimeMs() + 20000;
        while (fileSize(argv[3]) <= before && Threading::getTimeMs() < limit)
            ::usleep(2000);
    }
    std::string bytes;
    {
        Threading::ScopedLock lock(handler->mutex);
        bytes = handler->bytes;
    }
    std::printf("state %d %s\n", handler->getState(), bytes.c_str());
    std::printf("telemetry %d\n", Telemetry::isStarted() ? 1 : 0);
    std::fflush(stdout);
    // The engine is never shut down: its threads end with the process.
    ::_exit(0);
}
