// What the floors below the engine need of the running engine, passed down instead of
// reached up for: the frame time, the HTTP switch, the revision, the variable store and
// whether the engine has started. The engine installs its own at start-up; until then, and in
// the lower floors' own tests, a neutral set answers (time 0, HTTP on, revision 0, variables
// dropped, not started). Redraw requests and callbacks go through RedrawRequests.h and
// CallbackExecutors.h, which stand on this floor.
#pragma once
#include <cstdint>
#include <string>

namespace Orvex {

class EngineServices {
public:
    virtual ~EngineServices() = default;

    // The time stamp of the current API call, in milliseconds.
    virtual int64_t frameTimeMs() = 0;
    virtual bool httpSourceEnabled() = 0;
    virtual int revision() = 0;
    virtual void setVariable(const std::string& name, const std::string& value) = 0;
    virtual bool initialised() = 0;
};

// The installed services; never null.
EngineServices& engineServices();
// Installs services that outlive every use (not owned); null restores the neutral set.
void setEngineServices(EngineServices* services);

} // namespace Orvex
