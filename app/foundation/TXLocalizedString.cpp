// The localisation lookup.
#include "foundation/TXLocalizedString.h"

#include "AppPlatform.h"
#include "foundation/SettingsManager.h"

namespace app {

// Looks texts up in the bundle under a mutex and notes whether the settings exist. That flag does
// not gate the lookup.
TXLocalizedString& TXLocalizedString::getInstance()
{
    static TXLocalizedString instance;
    return instance;
}

void TXLocalizedString::initialize()
{
    // Takes no lock itself, because `reload` and the lookup call it while holding the
    // non-recursive `m_mutex`.
    if (SettingsManager::getInstance().appSettings())
        m_initialized = true;
}

void TXLocalizedString::reload()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_initialized = false;
    initialize();
}

QString TXLocalizedString::localizedStringForKey(const QString& key, const QString&, const QString&)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized)
        initialize();
    return AppPlatform::current().bundle().localizedString(key, "");
}

} // namespace app
