// The "ais" directive of gridal-app:
//   ais on|off        AIS switched on or off on the map ("kNotificationAISSwitched")
//   ais wait          waits for the map's next AIS poll result and for its ships to be drawn
//   ais where MMSI    where the ship's icon stands on the screen, in points
#include "AppScript.h"

#include "foundation/NotificationManager.h"

#include <QEventLoop>
#include <QTimer>

namespace tools {

namespace {

bool isMMSI(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && text.size() == 9 && value >= 0;
}

bool checkAIS(const QString& arguments)
{
    const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
    if (w.size() == 1)
        return w[0] == "on" || w[0] == "off" || w[0] == "wait";
    return w.size() == 2 && w[0] == "where" && isMMSI(w[1]);
}

// Real time bounds the wait for the loopback answer; the manual clock would never move.
constexpr int kWaitMs = 30000;

} // namespace

void addAISDirectives(AppScript& script)
{
    script.addDirective("ais", checkAIS, [&script](const QString& arguments) {
        const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
        auto* map = dynamic_cast<app::MapViewControllerWithAIS*>(script.mapView());
        if (!map)
            return false;
        if (w[0] == "on" || w[0] == "off") {
            app::NotificationManager::getInstance().notifyListeners(app::kNotificationAISSwitched, {},
                                                                   QVariantMap{{"isOn", w[0] == "on"}});
            return true;
        }
        if (w[0] == "where") {
            const QPointF point = map->poiLocationForIconId(w[1].toInt());
            script.print(QString("ais %1 at %2 %3").arg(w[1]).arg(point.x()).arg(point.y()));
            return true;
        }
        auto& platform = app::AppPlatform::current();
        bool reported = false;
        QEventLoop loop;
        const int token = 0;
        platform.notifications().addObserver(&token, app::kNotificationAISUpdate,
                                             [&](const platform::Notification&) {
                                                 reported = true;
                                                 loop.quit();
                                             });
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        platform.scheduler().runPending();
        if (!reported)
            loop.exec();
        platform.notifications().removeObserver(&token);
        if (!reported) {
            script.print("error no AIS poll result");
            return false;
        }
        // The drawing is built off the main thread and then runs on it.
        map->AISOperationQueue().waitUntilAllOperationsAreFinished();
        platform.scheduler().runPending();
        return true;
    });
}

} // namespace tools
