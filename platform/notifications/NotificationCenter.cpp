// Delivery works on a snapshot of the registrations, so observers may register and remove
// during a post; one removed during the post is not called after its removal.
#include "platform/notifications/NotificationCenter.h"

#include <algorithm>

namespace platform {

void NotificationCenter::addObserver(const void* observer, const QString& name, Handler handler,
                                     const QVariant& object)
{
    // post() would throw std::bad_function_call on an empty handler, so one is never stored.
    if (!handler)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Shared ownership lets a snapshot taken by post() keep the registration and its handler alive
    // after removeObserver() has erased it from the list.
    m_registrations.push_back(std::make_shared<Registration>(Registration{observer, name, object, std::move(handler)}));
}

void NotificationCenter::removeObserver(const void* observer)
{
    // The empty name matches every name, and the defaulted invalid object matches every sender.
    removeObserver(observer, QString());
}

void NotificationCenter::removeObserver(const void* observer, const QString& name, const QVariant& object)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    auto matches = [&](const std::shared_ptr<Registration>& r) {
        const bool hit = r->observer == observer && (name.isEmpty() || r->name == name) &&
                         (!object.isValid() || r->object == object);
        // Erasing changes only the list. The flag also reaches the snapshots that running posts
        // already hold, since they point to the same registration.
        if (hit)
            r->removed = true;
        return hit;
    };
    m_registrations.erase(std::remove_if(m_registrations.begin(), m_registrations.end(), matches),
                          m_registrations.end());
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<std::shared_ptr<Registration>> targets;
    {
        // The lock covers only the copying. Handlers run without it because std::mutex is not
        // recursive: a handler that called addObserver() or removeObserver() under the lock would
        // deadlock.
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& r : m_registrations)
            if ((r->name.isEmpty() || r->name == notification.name) &&
                (!r->object.isValid() || r->object == notification.object))
                targets.push_back(r);
    }
    for (const auto& r : targets) {
        bool removed = false;
        {
            // Looked up again before each call, because an earlier handler in this loop may have
            // removed this one.
            const std::lock_guard<std::mutex> lock(m_mutex);
            removed = r->removed;
        }
        if (!removed)
            r->handler(notification);
    }
}

void NotificationCenter::post(const QString& name, const QVariant& object, std::optional<QVariantMap> userInfo)
{
    post(Notification{name, object, std::move(userInfo)});
}

std::size_t NotificationCenter::observerCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_registrations.size();
}

} // namespace platform
