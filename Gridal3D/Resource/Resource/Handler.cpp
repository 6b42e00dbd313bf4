// Base behaviour of a loadable resource: loads anything, activates as a no-op.
#include "Resource/Handler.h"

#include "Foundation/Log.h"
#include "Resource/Downloader.h"
#include "Resource/FailedLoad.h"

namespace Resource {

// Supplies the defaults a subclass overrides selectively, and keeps the state and two failure
// texts behind stateMutex so that different threads can exchange them. After a failed load,
// logFailedAnswer turns the recorded reason or HTTP status into a single warning.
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

// Returns a copy made under the lock, so the caller's string stays intact when another thread sets
// a new reason.
std::string Handler::failedReason() const
{
    Threading::ScopedLock lock(stateMutex);
    return m_failedReason;
}

void Handler::setFailedReason(const std::string& reason)
{
    Threading::ScopedLock lock(stateMutex);
    m_failedReason = reason;
}

std::string Handler::earlierFailure() const
{
    Threading::ScopedLock lock(stateMutex);
    return m_earlierFailure;
}

void Handler::setEarlierFailure(const std::string& reason)
{
    Threading::ScopedLock lock(stateMutex);
    m_earlierFailure = reason;
}

// A recorded reason wins over the status, and true means a warning was written. With no reason,
// status 404 logs "HTTP 404". earlierFailure is not consulted, so a refusal that left only that
// text answers false.
bool logFailedAnswer(const Handler& handler, const std::string& what, const std::string& url)
{
    const std::string reason = handler.failedReason();
    if (!reason.empty()) {
        Foundation::logWarning("%s %s failed: %s.", what.c_str(), Downloader::loggableUrl(url).c_str(), reason.c_str());
        return true;
    }
    const int32_t status = handler.failedStatus.load();
    // Neither 0 (no server answered) nor 200 explains a failure, so nothing is logged.
    if (status == 0 || status == 200)
        return false;
    Foundation::logWarning("%s %s failed: the server answered HTTP %d.", what.c_str(),
                           Downloader::loggableUrl(url).c_str(), status);
    return true;
}

} // namespace Resource
