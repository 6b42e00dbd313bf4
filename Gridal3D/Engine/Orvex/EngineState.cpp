// The engine API's process-wide state, and the engine services it answers for the floors
// below the engine.
#include "Orvex/EngineState.h"

#include "Orvex/EngineServices.h"

namespace Orvex {

namespace {

class StateServices final : public EngineServices {
public:
    explicit StateServices(EngineState& state) : m_state(state) {}

    int64_t frameTimeMs() override { return m_state.frameTime.load(); }
    bool httpSourceEnabled() override { return m_state.httpSourceEnabled.load(); }
    int revision() override { return EngineState::kRevision; }
    void setVariable(const std::string& name, const std::string& value) override { m_state.setVariable(name, value); }
    bool initialised() override { return m_state.initialised.load(); }

private:
    EngineState& m_state;
};

} // namespace

EngineState& EngineState::instance()
{
    static EngineState* state = [] {
        EngineState* made = new EngineState();
        // Lives with the state, until the process ends.
        setEngineServices(new StateServices(*made));
        return made;
    }();
    return *state;
}

void EngineState::setVariable(const std::string& name, const std::string& value)
{
    const std::string key = (!name.empty() && name[0] == '$') ? name : "$(" + name + ")";
    variables[key] = value;
}

} // namespace Orvex
