// The directives of gridal-app about the application's life: becoming inactive and active
// again, the user's answer to the push dialog, and the location permission changed in the
// system's settings.
#include "AppScript.h"

#include "shell/AppDelegate.h"
#include "shell/PushClient.h"

namespace tools {

namespace {

bool noArguments(const QString& arguments)
{
    return arguments.trimmed().isEmpty();
}

app::AppDelegate* delegate()
{
    return app::AppDelegate::current();
}

} // namespace

void addLaunchDirectives(AppScript& script)
{
    script.addDirective("resign", noArguments, [](const QString&) {
        if (!delegate())
            return false;
        delegate()->applicationWillResignActive();
        return true;
    });
    script.addDirective("activate", noArguments, [](const QString&) {
        if (!delegate())
            return false;
        delegate()->applicationDidBecomeActive();
        return true;
    });
    script.addDirective(
        "push-answer",
        [](const QString& a) {
            const QString answer = a.trimmed();
            return answer == "granted" || answer == "denied" || answer == "failed";
        },
        [](const QString& a) {
            if (!delegate())
                return false;
            const QString answer = a.trimmed();
            if (answer == "failed")
                delegate()->didFailToRegisterForRemoteNotificationsWithError("registration failed");
            else
                delegate()->didRegisterUserNotificationSettings(
                    answer == "granted" ? app::PushClient::kAlert | app::PushClient::kBadge | app::PushClient::kSound
                                        : app::PushClient::kNone);
            return true;
        });
}

} // namespace tools
