// Base behaviour of a loadable resource: loads anything, activates as a no-op.
#include "Resource/Handler.h"

namespace Resource {

Handler::Handler() = default;
Handler::~Handler() = default;

LoadState Handler::onLoad(Job&) { return LoadStateLoaded; }
void Handler::onLoadFailed() {}
void Handler::unload() {}
bool Handler::activate() { return true; }
bool Handler::deactivate() { return true; }
bool Handler::requiresRenderThread() { return false; }
bool Handler::isContextFree() { return true; }
bool Handler::retryLoad(Job&) { return false; }

int32_t Handler::getState()
{
    Threading::ScopedLock lock(stateMutex);
    return m_state;
}

void Handler::setState(int32_t state)
{
    Threading::ScopedLock lock(stateMutex);
    m_state = state;
}

} // namespace Resource
