// The installed engine services and the neutral set used before the engine starts.
#include "Orvex/EngineServices.h"

#include <atomic>

namespace Orvex {

namespace {

class NeutralServices final : public EngineServices {
public:
    int64_t frameTimeMs() override { return 0; }
    bool httpSourceEnabled() override { return true; }
    int revision() override { return 0; }
    void setVariable(const std::string&, const std::string&) override {}
    bool initialised() override { return false; }
};

NeutralServices& neutralServices()
{
    // Never destroyed: engine threads may ask until the process ends.
    static NeutralServices* services = new NeutralServices();
    return *services;
}

std::atomic<EngineServices*> g_installed{nullptr};

} // namespace

EngineServices& engineServices()
{
    EngineServices* services = g_installed.load(std::memory_order_acquire);
    return services ? *services : neutralServices();
}

void setEngineServices(EngineServices* services)
{
    g_installed.store(services, std::memory_order_release);
}

} // namespace Orvex
