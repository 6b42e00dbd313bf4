// The notification bus: a thin singleton over the platform's notification centre. Screens
// and managers talk through it by name (NotificationNames.h) instead of holding each other;
// a post made straight on the centre reaches the same listeners.
#pragma once
#include "foundation/NotificationNames.h"
#include "platform/notifications/NotificationCenter.h"

#include <optional>

namespace app {

class NotificationManager {
public:
    using Handler = std::function<void(const platform::Notification&)>;

    static NotificationManager& getInstance();
    // The centre of the running application.
    static platform::NotificationCenter& defaultCenter();

    // From any sender.
    void addListener(const void* observer, Handler handler, const QString& name);
    void removeListener(const void* observer, const QString& name);
    // Without user information when `userInfo` is absent (not an empty dictionary).
    void notifyListeners(const QString& name, const QVariant& object = {},
                         std::optional<QVariantMap> userInfo = std::nullopt);
};

} // namespace app
