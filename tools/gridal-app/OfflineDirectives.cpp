// The offline region directives of gridal-app: each posts the notification the offline maps
// screens post, with the stored region as its object.
//   position LAT LON LOD                the map moved there at once
//   mapshot FILE                        the map view alone, as a PNG picture
//   offline edit ID|none                framing the region on the map, or the end of it
//   offline show ID                     the map shows the region's box
//   offline on|off ID                   the region's download switch
//   offline size ID                     the size of the region's permanent cache read
//   offline wait                        runs until no region downloads (60 s at most)
//   offline status                      every region's fields, the queue and the current one
#include "AppScript.h"

#include "foundation/NotificationManager.h"
#include "store/CoreDataManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

namespace tools {

namespace {

const QStringList kWithRegion{"edit", "show", "on", "off", "size"};

std::shared_ptr<app::OfflineMapVO> regionWithId(const QString& id)
{
    for (const auto& region : app::CoreDataManager::getInstance().getAllOfflineMapRecords())
        if (QString::number(region->id()) == id)
            return region;
    return nullptr;
}

QString field(const app::OfflineMapVO& region, const char* name)
{
    const QVariant value = region.value(name);
    return value.isValid() ? value.toString() : QString("none");
}

QString describe(const app::OfflineMapVO& region)
{
    QStringList fields{QString("region %1").arg(region.id())};
    for (const char* name : {"mapId", "isOn", "estimatedTileCount", "totalTileCount", "currentTileCount", "totalSize",
                             "queueIndex"})
        fields << QString("%1=%2").arg(name, field(region, name));
    fields << QString("downloaded=%1").arg(region.isMapDownloaded() ? "yes" : "no");
    return fields.join(' ');
}

QString regionList(const std::vector<std::shared_ptr<app::OfflineMapVO>>& regions)
{
    QStringList ids;
    for (const auto& region : regions)
        ids << QString::number(region->id());
    return ids.isEmpty() ? QString("none") : ids.join(',');
}

} // namespace

void addOfflineDirectives(AppScript& script)
{
    script.addDirective(
        "position",
        [](const QString& a) {
            const QStringList w = a.split(' ', Qt::SkipEmptyParts);
            bool ok[3] = {false, false, false};
            if (w.size() != 3)
                return false;
            const double latitude = w[0].toDouble(&ok[0]), longitude = w[1].toDouble(&ok[1]);
            const int lod = w[2].toInt(&ok[2]);
            return ok[0] && ok[1] && ok[2] && latitude >= -90 && latitude <= 90 && longitude >= -180 &&
                   longitude <= 180 && lod >= 0 && lod <= 24;
        },
        [&script](const QString& a) {
            const QStringList w = a.split(' ', Qt::SkipEmptyParts);
            if (!script.mapView())
                return false;
            script.mapView()->setPosition(w[0].toDouble(), w[1].toDouble(), 0, w[2].toInt(), 0, false);
            return true;
        });
    script.addDirective(
        "mapshot", [](const QString& a) { return !a.trimmed().isEmpty() && !a.trimmed().contains(' '); },
        [&script](const QString& a) {
            const QString file = a.trimmed();
            if (!script.mapView())
                return false;
            const QImage picture = script.mapView()->grab().toImage();
            if (picture.isNull() || !picture.save(file, "PNG")) {
                script.print("error cannot write the picture " + file);
                return false;
            }
            script.print(QString("mapshot %1 %2x%3").arg(file).arg(picture.width()).arg(picture.height()));
            return true;
        });
    script.addDirective(
        "offline",
        [](const QString& a) {
            const QStringList w = a.split(' ', Qt::SkipEmptyParts);
            if (w.size() == 1)
                return w[0] == "wait" || w[0] == "status";
            bool number = false;
            w.value(1).toLongLong(&number);
            return w.size() == 2 && kWithRegion.contains(w[0]) && (number || (w[0] == "edit" && w[1] == "none"));
        },
        [&script](const QString& a) {
            const QStringList w = a.split(' ', Qt::SkipEmptyParts);
            app::MapViewController* view = script.mapView();
            if (!view)
                return false;
            if (w[0] == "status") {
                for (const auto& region : app::CoreDataManager::getInstance().getAllOfflineMapRecords())
                    script.print("offline " + describe(*region));
                const auto current = view->currentDownloadingMap();
                script.print(QString("offline queue %1 current %2")
                                 .arg(regionList(view->offlineQueue()),
                                      current ? QString::number(current->id()) : QString("none")));
                return true;
            }
            if (w[0] == "wait") {
                // The manager's reports come over from its threads as queued events.
                QElapsedTimer waited;
                waited.start();
                while (view->currentDownloadingMap() && waited.elapsed() < 60000 && !AppScript::stopped()) {
                    QEventLoop loop;
                    QTimer::singleShot(20, &loop, &QEventLoop::quit);
                    loop.exec();
                }
                const bool idle = !view->currentDownloadingMap();
                script.print(idle ? QString("offline idle") : QString("error offline downloads still running"));
                return idle;
            }
            std::shared_ptr<app::OfflineMapVO> region;
            if (w[1] != "none") {
                region = regionWithId(w[1]);
                if (!region) {
                    script.print("error no region " + w[1]);
                    return false;
                }
            }
            auto& bus = app::NotificationManager::getInstance();
            const QVariant object = region ? QVariant::fromValue(region) : QVariant();
            if (w[0] == "edit")
                bus.notifyListeners(app::kNotificationOfflineMapEditMode, object);
            else if (w[0] == "show")
                bus.notifyListeners(app::kNotificationOfflineShow, object);
            else if (w[0] == "size")
                bus.notifyListeners(app::kNotificationOfflineGetSize, object);
            else {
                // The region's switch: on is stored before the map view hears of it; off is the
                // map view's to store.
                if (w[0] == "on") {
                    region->setIsOn(true);
                    app::CoreDataManager::getInstance().saveModel();
                }
                bus.notifyListeners(app::kNotificationOfflineDownloadMap, object,
                                    QVariantMap{{"download", w[0] == "on"}});
            }
            return true;
        });
}

} // namespace tools
