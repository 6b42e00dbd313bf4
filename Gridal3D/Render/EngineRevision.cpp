// The engine's revision number, kept in one place so the device description and any
// later banner agree.
#include "Render/EngineRevision.h"

namespace Render {

namespace {
constexpr int kEngineRevision = 1;
}

int engineRevision() { return kEngineRevision; }

} // namespace Render
