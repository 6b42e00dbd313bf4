// An X display of a test's own (Xvfb) for gridal-app's window, and the ending of the
// processes a test starts.
#pragma once
#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace apptest {

// Ends a process the test started: asked first, then killed.
inline void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

// Starts Xvfb on a display it picks itself, with any further options; stops it when done.
class Xvfb {
public:
    explicit Xvfb(const QStringList& options = {})
    {
        const QString program = QStandardPaths::findExecutable("Xvfb");
        if (program.isEmpty())
            return;
        // "-displayfd 1": the server writes its display number to standard output once ready.
        m_server.start(program,
                       QStringList{"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"} + options);
        QByteArray number;
        while (!number.contains('\n') && m_server.waitForReadyRead(20000))
            number += m_server.readAllStandardOutput();
        if (number.trimmed().toInt() > 0 || number.trimmed() == "0")
            m_display = ":" + QString::fromLatin1(number.trimmed());
    }
    ~Xvfb() { stop(m_server); }
    const QString& display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

} // namespace apptest
