// Recording to memory, file and sink.
#include "platform/recorders/Recorder.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QtDebug>

namespace platform {

Recorder::Recorder(const QString& name, const QString& filePath) : m_name(name), m_filePath(filePath) {}

void Recorder::record(const QString& event, const QJsonObject& fields)
{
    QJsonObject entry = fields;
    // Inserted after the caller's fields, so a field named "recorder" or "event" is overwritten by
    // these values.
    entry.insert("recorder", m_name);
    entry.insert("event", event);
    m_entries.append(entry);
    // Compact JSON escapes line breaks inside strings, so an entry always takes exactly one line
    // of the file.
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    if (!m_filePath.isEmpty()) {
        // Opened for each entry and closed at the end of this block, so the line has left the
        // file's buffer before the sink is called. A failed open only warns: the entry stays in
        // memory and still reaches the sink.
        QFile file(m_filePath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(line + '\n');
        else
            qWarning().noquote() << "recorder: cannot append to" << m_filePath;
    }
    if (m_sink)
        m_sink(QString::fromUtf8(line));
}

namespace {
QString fileIn(const QString& folder, const char* name)
{
    // An empty folder must give an empty path, which record() takes as memory only; otherwise the
    // path would be "/analytics.jsonl", in the root folder.
    return folder.isEmpty() ? QString() : folder + "/" + name + ".jsonl";
}
} // namespace

Recorders::Recorders(const QString& folder)
    : analytics("analytics", fileIn(folder, "analytics")),
      push("push", fileIn(folder, "push")),
      camera("camera", fileIn(folder, "camera")),
      picker("picker", fileIn(folder, "picker")),
      video("video", fileIn(folder, "video")),
      webView("webView", fileIn(folder, "webView")),
      openURL("openURL", fileIn(folder, "openURL")),
      idleTimer("idleTimer", fileIn(folder, "idleTimer")),
      activityIndicator("activityIndicator", fileIn(folder, "activityIndicator")),
      shareSheet("shareSheet", fileIn(folder, "shareSheet")),
      mailComposer("mailComposer", fileIn(folder, "mailComposer"))
{
    // Making the folder after the recorders is early enough, since their constructors only store
    // the path and record() opens the file.
    if (!folder.isEmpty())
        QDir().mkpath(folder);
}

void Recorders::setSink(const Recorder::Sink& sink)
{
    // A recorder added to the struct must be added to this list too, or its lines never reach the
    // sink.
    for (Recorder* r : {&analytics, &push, &camera, &picker, &video, &webView, &openURL, &idleTimer, &activityIndicator,
                        &shareSheet, &mailComposer})
        r->setSink(sink);
}

} // namespace platform
