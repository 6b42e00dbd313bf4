// The push-notification client as the application uses it: started once at launch with its
// own permission prompt off, asked later to register (which shows the system's dialog), and
// the notification types the user allowed. The client itself is the platform's recorder.
#pragma once
#include <QString>
#include <QVariantMap>

namespace app {

class PushClient {
public:
    // The types of the user's notification settings.
    enum Types { kNone = 0, kBadge = 1, kSound = 2, kAlert = 4 };

    static PushClient& getInstance();
    // Forgets the user's answer (a new home, tests).
    static void resetInstance();

    void start(const QVariantMap& launchOptions, const QString& appId);
    void registerForPushNotifications();

    // The application's current user notification settings.
    int currentNotificationTypes() const { return m_types; }
    void setCurrentNotificationTypes(int types) { m_types = types; }

private:
    int m_types = kNone;
};

} // namespace app
