// Default behaviours of the optional host callbacks.
#include "Orvex/ICallbackExecutor.h"

#include "Foundation/Log.h"

namespace Orvex {

// Gives the optional host callbacks answers that mean nothing was done, so a host overrides only
// what it supports. The projection and getStyle defaults log a warning, while both getStyleID
// forms stay silent.
IProjection* ICallbackExecutor::createProjection(const std::string&, const std::string&)
{
    Foundation::logWarning("request to create a projection, but createProjection has not been overriden from ICallbackExecutor");
    return nullptr;
}

void ICallbackExecutor::destroyProjection(IProjection*)
{
    Foundation::logWarning("request to destroy a projection, but destroyProjection has not been overriden from ICallbackExecutor");
}

void ICallbackExecutor::getStyleID(const int&, const int&, const std::string&, const std::string&, int,
                                   const uint32_t*, const uint32_t*, int& styleId)
{
    // Overwrites the caller's value, so an earlier id is not mistaken for an answer.
    styleId = -1;
}

int ICallbackExecutor::getStyleID(const std::string&, const std::vector<std::pair<uint32_t, uint32_t>>&, int& styleId)
{
    styleId = -1;
    return -1;
}

void ICallbackExecutor::getStyle(const int&, std::string&)
{
    // The style string stays as the caller passed it.
    Foundation::logWarning("request to get a style, but getStyle has not been overriden from ICallbackExecutor");
}

} // namespace Orvex
