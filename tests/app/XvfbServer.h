// An X display of a test's own (Xvfb) for gridal-app's window, the ending of the processes a
// test starts, and gridal-app run on such a display.
#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

#include <gtest/gtest.h>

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

// xdotool's commands, chained, on the display (real X input); empty when they ran, else what
// went wrong.
inline QString xdotool(const QString& display, const QStringList& commands)
{
    const QString program = QStandardPaths::findExecutable("xdotool");
    if (program.isEmpty())
        return "no xdotool";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(program, commands);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return "xdotool failed: " + QString::fromLocal8Bit(tool.readAllStandardError());
    return {};
}

// Reads `process`'s standard output onto `output` until `done` holds, `ms` have passed or the
// process has ended; whether `done` holds.
inline bool readUntil(QProcess& process, QString& output, const std::function<bool()>& done, int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(200);
        output += QString::fromUtf8(process.readAllStandardOutput());
    }
    output += QString::fromUtf8(process.readAllStandardOutput());
    return done();
}

// A left click of the pointer at a point of the display.
inline QString clickAt(const QString& display, int x, int y)
{
    return xdotool(display, {"mousemove", QString::number(x), QString::number(y), "click", "1"});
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
        // "-noreset": a server that resets when its last client leaves drops a client connecting
        // meanwhile, and a test's programs overlap.
        m_server.start(program, QStringList{"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                            "-noreset"} +
                                    options);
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

// gridal-app on the phone's screens running `script` (with `more` arguments), in a window on
// `display` (offscreen when it is empty), its lines read as they come.
class Program {
public:
    // `environment`: further variables for the program, "NAME=VALUE" each.
    Program(const QString& display, const QString& script, const QStringList& more = {},
            const QStringList& environment = {})
    {
        QFile file(m_home.filePath("script.txt"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(script.toUtf8()) > 0);
        file.close();
        QStringList arguments{"--device", "phone", "--size", "320x568", "--scale", "1", "--home", m_home.filePath("home"),
                              "--script", file.fileName()};
        arguments += more;
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        if (display.isEmpty()) {
            arguments.prepend("--headless");
        } else {
            variables.remove("QT_QPA_PLATFORM");
            variables.remove("WAYLAND_DISPLAY");
            variables.insert("DISPLAY", display);
        }
        for (const QString& entry : environment)
            variables.insert(entry.section('=', 0, 0), entry.section('=', 1));
        m_app.setProcessEnvironment(variables);
        m_app.setWorkingDirectory(m_home.path());
        m_app.start(GRIDAL_APP_PATH, arguments);
    }
    ~Program() { apptest::stop(m_app); }

    // Reads the program's lines until one holds `text`, or `ms` have passed.
    bool waitFor(const QString& text, int ms)
    {
        return readUntil(m_app, m_output, [&] { return m_output.contains(text); }, ms);
    }
    // Reads the program's lines until `pattern` matches more than `count` times, or `ms` have passed.
    bool waitForMore(const QRegularExpression& pattern, qsizetype count, int ms)
    {
        return readUntil(m_app, m_output, [&] { return m_output.count(pattern) > count; }, ms);
    }
    // Waits for the program to end by itself; its exit status, or -1 when it did not.
    int waitForEnd(int ms)
    {
        const bool ended = m_app.waitForFinished(ms);
        m_output += QString::fromUtf8(m_app.readAllStandardOutput());
        return ended && m_app.exitStatus() == QProcess::NormalExit ? m_app.exitCode() : -1;
    }
    void signal(int number) { ::kill(static_cast<pid_t>(m_app.processId()), number); }
    const QString& output() const { return m_output; }
    QString errors() { return QString::fromUtf8(m_app.readAllStandardError()); }
    QString file(const char* name) const { return m_home.filePath(name); }

private:
    QTemporaryDir m_home;
    QProcess m_app;
    QString m_output;
};

} // namespace apptest
