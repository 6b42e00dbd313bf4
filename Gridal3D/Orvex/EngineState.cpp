// The engine API's process-wide state.
#include "Orvex/EngineState.h"

namespace Orvex {

EngineState& EngineState::instance()
{
    static EngineState* state = new EngineState();
    return *state;
}

} // namespace Orvex
