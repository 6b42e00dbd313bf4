// A synchronous notification centre: a post calls every matching observer on the posting
// thread before it returns. An observer is named by a pointer (usually its own `this`) and
// registers per notification name and, optionally, per sender.
#pragma once
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

struct Notification {
    QString name;
    QVariant object;                    // the sender, or a value the name defines
    std::optional<QVariantMap> userInfo; // no information stays apart from an empty one
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    // An empty `name` observes every name, an invalid `object` every sender. Registering
    // twice delivers twice.
    void addObserver(const void* observer, const QString& name, Handler handler, const QVariant& object = {});
    // Every registration of the observer.
    void removeObserver(const void* observer);
    // The observer's registrations for the name (every name when empty) and sender (every
    // sender when invalid).
    void removeObserver(const void* observer, const QString& name, const QVariant& object = {});

    void post(const Notification& notification);
    void post(const QString& name, const QVariant& object = {}, std::optional<QVariantMap> userInfo = std::nullopt);

    std::size_t observerCount() const;

private:
    struct Registration {
        const void* observer;
        QString name;
        QVariant object;
        Handler handler;
        bool removed = false;
    };

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Registration>> m_registrations;
};

} // namespace platform
