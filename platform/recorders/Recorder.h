// Stand-ins for the platform services the application only talks to (analytics, push
// registration, camera and picker, video, web view, opening URLs, the idle timer, the
// activity indicator, the share sheet, the mail composer): each call is recorded as one JSON line, kept in memory, appended to
// the recorder's file when it has one and handed to a sink (a tool that prints it).
#pragma once
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

namespace platform {

class Recorder {
public:
    using Sink = std::function<void(const QString& line)>;

    // An empty `filePath` keeps the lines in memory only.
    explicit Recorder(const QString& name, const QString& filePath = {});

    const QString& name() const { return m_name; }
    // {"recorder": name, "event": event, ...fields}, compact, keys sorted.
    void record(const QString& event, const QJsonObject& fields = {});
    const QList<QJsonObject>& entries() const { return m_entries; }
    void setSink(Sink sink) { m_sink = std::move(sink); }

private:
    QString m_name;
    QString m_filePath;
    QList<QJsonObject> m_entries;
    Sink m_sink;
};

// One recorder per service, named as in the lines they write.
struct Recorders {
    explicit Recorders(const QString& folder = {});
    void setSink(const Recorder::Sink& sink);

    Recorder analytics, push, camera, picker, video, webView, openURL, idleTimer, activityIndicator, shareSheet;
    // The mail composer: "present" with the recipients, "dismiss" with the result.
    Recorder mailComposer;
};

} // namespace platform
