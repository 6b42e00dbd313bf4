// The push-notification client as the application uses it: started once at launch with its
// own permission prompt off, asked later to register (which shows the system's dialog), and
// the notification types the user allowed. The client itself is the platform's recorder.
#pragma once
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

namespace app {

class PushClient {
public:
    // The types of the user's notification settings.
    enum Types { kNone = 0, kBadge = 1, kSound = 2, kAlert = 4 };

    static PushClient& getInstance();
    // Forgets the user's answer (a new home, tests).
    static void resetInstance();

    void start(const QVariantMap& launchOptions, const QString& appId);
    // Asks the user (the system's dialog); the answer reaches the answer listener later.
    void registerForPushNotifications();

    // Where no system dialog asks the user (a desktop, where the guide's own page is the
    // question), each registration is answered with `types` from the event loop, as the
    // dialog's answer would come; none, the default, leaves the answer to the platform.
    void setRequestAnswer(std::optional<int> types) { m_requestAnswer = types; }
    // Hears the user's answer: the types allowed (the application delegate's step).
    void setAnswerListener(std::function<void(int types)> listener) { m_answerListener = std::move(listener); }

    // The application's current user notification settings.
    int currentNotificationTypes() const { return m_types; }
    void setCurrentNotificationTypes(int types) { m_types = types; }

    ~PushClient();

private:
    int m_types = kNone;
    std::optional<int> m_requestAnswer;
    std::function<void(int types)> m_answerListener;
    std::optional<std::uint64_t> m_answer; // the pending answer's timer
};

} // namespace app
