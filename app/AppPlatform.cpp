// The platform services of the running application.
#include "AppPlatform.h"

#include <cassert>

namespace app {

namespace {
AppPlatform* g_current = nullptr;
} // namespace

// Members are built in the order the class declares them, so m_files must stay ahead of m_defaults
// and m_recorders, and m_scheduler ahead of m_location.
AppPlatform::AppPlatform(const AppOptions& options)
    : m_options(options),
      m_scheduler(options.clock),
      m_files(options.home),
      m_defaults(m_files.preferences() + "/defaults.json"),
      m_bundle(options.bundle),
      m_device(options.idiom, options.scale, options.screenPoints),
      m_location(m_scheduler),
      m_recorders(m_files.applicationSupport() + "/recorders"),
      m_previous(g_current)
{
    g_current = this;
}

AppPlatform::~AppPlatform()
{
    // Hands back the platform that was current at construction, so nested platforms must end in
    // reverse order.
    g_current = m_previous;
}

AppPlatform& AppPlatform::current()
{
    assert(g_current && "no application platform");
    return *g_current;
}

bool AppPlatform::exists()
{
    return g_current != nullptr;
}

} // namespace app
