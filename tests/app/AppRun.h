// gridal-app run as its users run it, from the tests: its event lines and its errors.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRegularExpression>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <utility>
#include <vector>

#include "platform/bundle/PropertyList.h"

namespace apptest {

// Script lines that answer a phone's permissions guide on a fresh home: safety, location
// (while in use), notifications (granted).
inline const char* const kAnswerTheGuide = "clock +330\n"
                                           "tap warning.nextButton\n"
                                           "clock +300\n"
                                           "tap location.nextButton\n"
                                           "location status 4\n"
                                           "clock +300\n"
                                           "tap notifications.nextButton\n"
                                           "push-answer granted\n"
                                           "clock +300\n";

struct AppRun {
    int status = -1;
    QString output; // standard output only: Qt's own notes go to standard error
    QString errors;
};

inline AppRun runApp(const QStringList& arguments,
                     const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                     const QString& workingDirectory = QString())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(GRIDAL_APP_PATH, arguments);
    AppRun run;
    // A run that waits for slow servers takes half a minute here, several times that on a busy
    // machine; the limit only keeps a hang from holding the suite until CTest ends it.
    constexpr int kLimitMs = 240000;
    const bool ended = process.waitForFinished(kLimitMs);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    } else {
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // The application's event lines only: the engine logs its own start on the same output.
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n');
    for (const QString& line : lines)
        if (line.startsWith("t="))
            run.output += line + "\n";
    run.errors = QString::fromUtf8(process.readAllStandardError());
    if (!ended)
        run.errors += QString("gridal-app had not ended after %1 s and was stopped\n").arg(kLimitMs / 1000);
    return run;
}

// Every file under `from` copied to the same place under `to` (a bundle a test then changes).
inline bool copyFolder(const QString& from, const QString& to)
{
    QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString copy = QDir(to).filePath(QDir(from).relativeFilePath(file));
        QDir().mkpath(QFileInfo(copy).absolutePath());
        if (!QFile::copy(file, copy))
            return false;
    }
    return true;
}

// The bundle in `folder` with its settings' weather service and reverse geocoder at these
// addresses (each a URL template's base; the templates' parameters are added here).
// The settings file of a bundle copy, read, changed by `edit` and written back.
inline bool editSettings(const QString& folder, const std::function<void(QVariantMap&)>& edit)
{
    QFile file(QDir(folder).filePath("AppSettings.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QVariantMap settings = platform::readPropertyList(file.readAll()).toMap();
    file.close();
    edit(settings);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(platform::writePropertyList(settings)) > 0;
}

inline bool setServiceAddresses(const QString& folder, const QString& weather, const QString& reverseGeocoder)
{
    return editSettings(folder, [&](QVariantMap& settings) {
        settings["WEATHER"] = QVariantMap{{"URL", weather}, {"PARAMS", "?lat=%@&lon=%@"}};
        settings["REVERSEGEOCODE_API"] = reverseGeocoder + "?x=%@&y=%@&accuracy=%d";
    });
}

inline QString example(const char* name)
{
    return QString(GRIDAL_EXAMPLES_DIR) + "/app/" + name;
}

// The centre of the first visible widget of that name in the last `dump` of a run's output, in
// window points (its frame is its parent's: the frames of the widgets it sits in, by indent, are
// added); (-1, -1) without one.
inline QPoint centreInWindow(const QString& output, const QString& name)
{
    static const QRegularExpression line(R"( dump( *)\S+ name=(\S+) frame=\((-?\d+),(-?\d+),(\d+),(\d+)\) .*hidden=no)");
    std::vector<std::pair<int, QPoint>> parents; // indent, origin in the window
    for (const QString& text : output.mid(output.lastIndexOf(" dump Window ")).split('\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        const int indent = match.capturedLength(1);
        while (!parents.empty() && parents.back().first >= indent)
            parents.pop_back();
        const QPoint origin = (parents.empty() ? QPoint() : parents.back().second) +
                              QPoint(match.captured(3).toInt(), match.captured(4).toInt());
        if (match.captured(2) == name)
            return origin + QPoint(match.captured(5).toInt() / 2, match.captured(6).toInt() / 2);
        parents.emplace_back(indent, origin);
    }
    return {-1, -1};
}

} // namespace apptest
