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

PushClient::~PushClient()
{
    if (m_answer && AppPlatform::exists())
        AppPlatform::current().scheduler().cancel(*m_answer);
}

void PushClient::registerForPushNotifications()
{
    if (!AppPlatform::exists())
        return;
    auto& platform = AppPlatform::current();
    platform.recorders().push.record("registerForPushNotifications");
    // Answered from the event loop, as a system dialog would, not inside the caller; a
    // second press while the answer is on its way asks nothing more.
    if (m_requestAnswer && !m_answer)
        m_answer = platform.scheduler().callAfter(0, [this, types = *m_requestAnswer] {
            m_answer.reset();
            if (m_answerListener)
                m_answerListener(types);
        });
}

} // namespace app
