// The push-notification client over the platform's recorder.
#include "shell/PushClient.h"

#include "AppPlatform.h"

#include <QJsonObject>

#include <memory>

namespace app {

namespace {
std::unique_ptr<PushClient> g_instance;
}

PushClient& PushClient::getInstance()
{
    if (!g_instance)
        g_instance = std::make_unique<PushClient>();
    return *g_instance;
}

void PushClient::resetInstance()
{
    g_instance.reset();
}

void PushClient::start(const QVariantMap& launchOptions, const QString& appId)
{
    if (AppPlatform::exists())
        AppPlatform::current().recorders().push.record(
            "start", {{"appId", appId},
                      {"launchOptions", QJsonObject::fromVariantMap(launchOptions)},
                      {"openedHandler", false},
                      {"autoPrompt", false}});
}

void PushClient::registerForPushNotifications()
{
    if (AppPlatform::exists())
        AppPlatform::current().recorders().push.record("registerForPushNotifications");
}

} // namespace app
