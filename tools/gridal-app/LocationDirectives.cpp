// The directives of gridal-app about the boat's position (the fixes themselves come from
// "fix" and from a track file replayed by "track"):
//   location start|start-silently|stop|reset-trip   the application's location source
//   location status 0..4             the user's answer to the location permission
//   location trace|background on|off the switches of the home menu
//   man-overboard                    opens the man-overboard screen (the alarm)
//   album                            the pictures saved to the photo album, oldest first
//   await NAME [COUNT]               runs the events (a download's answer, gpsd's fixes) until
//                                    the bus has posted NAME COUNT times (once by default); real
//                                    time bounds the wait (30 s from the last post), the manual
//                                    clock stands
//   await NAME KEY=VALUE             the same until a post of NAME whose user information has
//                                    that value (its text, the rest of the line); one heard
//                                    before counts too
//   await NAME heard                 the same for any post of NAME, one heard before too
//   ... within SECONDS               each of them with that bound instead of 30 s
#include "AppScript.h"

#include "boating/ManOverboardViewController.h"
#include "location/LocationManager.h"
#include "platform/photos/PhotoAlbum.h"
#include "shell/TLVAlertManager.h"
#include "ui/NavigationController.h"

#include "foundation/NotificationManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFileInfo>
#include <QImage>

#include <optional>

namespace tools {

namespace {

const QStringList kActions{"start", "start-silently", "stop", "reset-trip"};

// An await's bound: "within SECONDS" at the end of its line (taken off the line), 1 to 3600
// seconds; none without it. False when the ending is there but not such a number.
std::optional<std::int64_t> awaitBound(QString& line, bool* bad = nullptr)
{
    const QStringList w = line.split(' ', Qt::SkipEmptyParts);
    if (w.size() < 3 || w[w.size() - 2] != "within")
        return std::nullopt;
    bool ok = false;
    const int seconds = w.back().toInt(&ok);
    if (!ok || seconds < 1 || seconds > 3600) {
        if (bad)
            *bad = true;
        return std::nullopt;
    }
    line = w.mid(0, w.size() - 2).join(' ');
    return std::int64_t(seconds) * 1000;
}
const QStringList kSwitches{"trace", "background"};

bool locationArguments(const QString& arguments)
{
    const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
    if (w.size() == 1)
        return kActions.contains(w[0]);
    if (w.size() != 2)
        return false;
    if (w[0] == "status")
        return QStringList({"0", "1", "2", "3", "4"}).contains(w[1]);
    return kSwitches.contains(w[0]) && (w[1] == "on" || w[1] == "off");
}

QString albumFolder(app::AppPlatform& platform)
{
    return QDir(platform.files().documents()).filePath("Pictures");
}

} // namespace

void addLocationDirectives(AppScript& script, app::AppPlatform& platform)
{
    // A fix posted on the bus (object and "location") is printed as its figures.
    static const bool printable = QMetaType::registerConverter<platform::LocationFix, QString>(
        [](const platform::LocationFix& fix) {
            return QString("%1 %2 course %3 speed %4")
                .arg(fix.latitude, 0, 'f', 6)
                .arg(fix.longitude, 0, 'f', 6)
                .arg(fix.course)
                .arg(fix.speed);
        });
    (void)printable;
    script.addDirective("location", locationArguments, [&platform](const QString& a) {
        const QStringList w = a.split(' ', Qt::SkipEmptyParts);
        auto& location = app::LocationManager::getInstance();
        if (w[0] == "start")
            location.start();
        else if (w[0] == "start-silently")
            location.startSilently();
        else if (w[0] == "stop")
            location.stop();
        else if (w[0] == "reset-trip")
            location.resetTrip();
        else if (w[0] == "status")
            platform.location().setAuthorizationStatus(w[1].toInt());
        else if (w[0] == "trace")
            location.setTraceOn(w[1] == "on");
        else
            location.setBackgroundLocation(w[1] == "on");
        return true;
    });
    script.addDirective(
        "man-overboard", [](const QString& a) { return a.trimmed().isEmpty(); },
        [&script](const QString&) {
            app::ui::ViewController* top = app::TLVAlertManager::presentingViewController();
            auto* menu = new app::ui::NavigationController(new app::ManOverboardViewController);
            if (!top || !top->presentViewController(menu, false)) {
                delete menu;
                script.print("error nothing to open the man-overboard screen over");
                return false;
            }
            return true;
        });
    script.addDirective(
        "await",
        [](const QString& line) {
            QString a = line;
            bool bad = false;
            awaitBound(a, &bad);
            if (bad)
                return false;
            const QStringList w = a.split(' ', Qt::SkipEmptyParts);
            // A value may hold blanks: it is the rest of the line.
            if (w.size() >= 2 && w[1].contains('=') && !w[1].startsWith('='))
                return true;
            if (w.size() == 2 && w[1] == "heard")
                return true;
            bool counted = w.size() == 2;
            return w.size() == 1 || (counted && w[1].toInt(&counted) > 0 && w[1].toInt() <= 100000 && counted);
        },
        [&script, &platform](const QString& line) {
            QString a = line;
            const std::int64_t boundMs = awaitBound(a).value_or(30000);
            const QStringList w = a.split(' ', Qt::SkipEmptyParts);
            const QString name = w[0];
            // "KEY=VALUE": a post whose user information has that value, also one already heard,
            // so a wait for a state does not depend on how fast the program got there; "heard":
            // any post of the name, also one already heard.
            const bool byValue = w.size() >= 2 && w[1].contains('=');
            const bool once = w.size() == 2 && w[1] == "heard";
            const QString pair = a.trimmed().section(' ', 1).trimmed();
            const QString key = byValue ? pair.section('=', 0, 0) : QString();
            const QString value = byValue ? pair.section('=', 1) : QString();
            const int wanted = w.size() == 2 && !byValue && !once ? w[1].toInt() : 1;
            int heard = 0;
            bool posted = (byValue || once) && script.heardPost(name, key, value);
            int token = 0;
            QElapsedTimer waited; // since the last post
            waited.start();
            app::NotificationManager::defaultCenter().addObserver(&token, name, [&](const platform::Notification& n) {
                if (byValue && (!n.userInfo || n.userInfo->value(key).toString() != value))
                    return;
                posted = ++heard >= wanted;
                waited.restart();
            });
            while (!posted && waited.elapsed() < boundMs && !AppScript::stopped()) {
                platform.scheduler().runPending();
                if (!posted) {
                    // Wakes up on the next event (the answer) or after a while to check the bound.
                    QEventLoop loop;
                    QTimer::singleShot(50, &loop, &QEventLoop::quit);
                    loop.exec(QEventLoop::WaitForMoreEvents);
                }
            }
            app::NotificationManager::defaultCenter().removeObserver(&token);
            if (!posted)
                script.print(QString("error no %1 within %2 s (%3 of %4 heard)")
                                 .arg(w.join(' '))
                                 .arg(boundMs / 1000)
                                 .arg(heard)
                                 .arg(wanted));
            return posted;
        });
    script.addDirective(
        "album", [](const QString& a) { return a.trimmed().isEmpty(); },
        [&script, &platform](const QString&) {
            const platform::PhotoAlbum album(albumFolder(platform));
            const QStringList pictures = album.pictures();
            for (const QString& path : pictures) {
                const QImage picture(path);
                script.print(QString("album %1 %2x%3").arg(QFileInfo(path).fileName()).arg(picture.width()).arg(picture.height()));
            }
            if (pictures.isEmpty())
                script.print("album empty");
            return true;
        });
}

} // namespace tools
