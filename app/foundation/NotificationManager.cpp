// The bus keeps no state: everything is the running application's centre.
#include "foundation/NotificationManager.h"

#include "AppPlatform.h"

namespace app {

NotificationManager& NotificationManager::getInstance()
{
    static NotificationManager instance;
    return instance;
}

platform::NotificationCenter& NotificationManager::defaultCenter()
{
    return AppPlatform::current().notifications();
}

void NotificationManager::addListener(const void* observer, Handler handler, const QString& name)
{
    defaultCenter().addObserver(observer, name, std::move(handler));
}

void NotificationManager::removeListener(const void* observer, const QString& name)
{
    // An empty name would remove every registration of the observer.
    if (!name.isEmpty())
        defaultCenter().removeObserver(observer, name);
}

void NotificationManager::notifyListeners(const QString& name, const QVariant& object,
                                          std::optional<QVariantMap> userInfo)
{
    defaultCenter().post(name, object, std::move(userInfo));
}

} // namespace app
