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
//                                    that value (its text); one heard before counts too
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

namespace tools {

namespace {

const QStringList kActions{"start", "start-silently", "stop", "reset-trip"};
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
        [](const QString& a) {
            const QStringList w = a.split(' ', Qt::SkipEmptyParts);
            if (w.size() == 2 && w[1].contains('=') && !w[1].startsWith('='))
                return true;
            bool counted = w.size() == 2;
            return w.size() == 1 || (counted && w[1].toInt(&counted) > 0 && w[1].toInt() <= 100000 && counted);
        },
        [&script, &platform](const QString& a) {
            const QStringList w = a.split(' ', Qt::SkipEmptyParts);
            const QString name = w[0];
            // "KEY=VALUE": a post whose user information has that value, also one already heard,
            // so a wait for a state does not depend on how fast the program got there.
            const bool byValue = w.size() == 2 && w[1].contains('=');
            const QString key = byValue ? w[1].section('=', 0, 0) : QString();
            const QString value = byValue ? w[1].section('=', 1) : QString();
            const int wanted = w.size() == 2 && !byValue ? w[1].toInt() : 1;
            int heard = 0;
            bool posted = byValue && script.heardPost(name, key, value);
            int token = 0;
            QElapsedTimer waited; // since the last post
            waited.start();
            app::NotificationManager::defaultCenter().addObserver(&token, name, [&](const platform::Notification& n) {
                if (byValue && (!n.userInfo || n.userInfo->value(key).toString() != value))
                    return;
                posted = ++heard >= wanted;
                waited.restart();
            });
            while (!posted && waited.elapsed() < 30000 && !AppScript::stopped()) {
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
                script.print(QString("error no %1 within 30 s (%2 of %3 heard)").arg(w.join(' ')).arg(heard).arg(wanted));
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
