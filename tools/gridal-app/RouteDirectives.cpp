// The "route" and "mouse" directives of gridal-app:
//   route show ID [zoom]      the stored route shown on the map (and the map fitted to it)
//   route hide                the route taken off the map
//   route edit ID on|off      route editing on the map switched on or off
//   route print ID            the stored route's points, and how many points the store holds
//   camera                    the centre and zoom of the map in view
//   mouse [right] press|move|release X Y | icon ID [DX DY] | ship MMSI | trash
//                             the left (or right) mouse button on the map in view (a pushed
//                             map screen over the first) at a point (in its points), at an
//                             icon's screen point (moved by DX DY), an AIS ship's or on the
//                             trash target
#include "AppScript.h"

#include "boating/MapViewControllerWithAIS.h"
#include "foundation/NotificationManager.h"
#include "store/CoreDataManager.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>

namespace tools {

namespace {

std::shared_ptr<app::RouteVO> routeWithId(const QString& id)
{
    for (const auto& route : app::CoreDataManager::getInstance().getAllRouteRecords())
        if (QString::number(route->id()) == id)
            return route;
    return nullptr;
}

bool isWhole(const QString& text)
{
    bool ok = false;
    return text.toInt(&ok) >= 0 && ok;
}

bool isNumber(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && value > -100000 && value < 100000;
}

bool checkRoute(const QString& arguments)
{
    const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
    const QString verb = w.value(0);
    if (verb == "hide")
        return w.size() == 1;
    if (verb == "show")
        return (w.size() == 2 || (w.size() == 3 && w[2] == "zoom")) && isWhole(w[1]);
    if (verb == "edit")
        return w.size() == 3 && isWhole(w[1]) && (w[2] == "on" || w[2] == "off");
    if (verb == "print")
        return w.size() == 2 && isWhole(w[1]);
    return false;
}

bool checkMouse(const QString& arguments)
{
    QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
    if (w.value(0) == "right")
        w.removeFirst();
    if (!QStringList{"press", "move", "release"}.contains(w.value(0)))
        return false;
    return (w.size() == 3 && ((isNumber(w[1]) && isNumber(w[2])) || w[1] == "icon" || w[1] == "ship")) ||
           (w.size() == 5 && w[1] == "icon" && isNumber(w[3]) && isNumber(w[4])) || (w.size() == 2 && w[1] == "trash");
}

QString pointsText(const app::NavigationPoints& points)
{
    QStringList texts;
    for (const auto& point : points)
        texts << QString("%1,%2").arg(point->latitude().value_or(0), 0, 'f', 5).arg(point->longitude().value_or(0), 0, 'f', 5);
    return texts.join(' ');
}

} // namespace

void addRouteDirectives(AppScript& script)
{
    script.addDirective("route", checkRoute, [&script](const QString& arguments) {
        const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
        auto& bus = app::NotificationManager::getInstance();
        if (w[0] == "hide") {
            bus.notifyListeners(app::kNotificationRouteShowOnMap);
            return true;
        }
        const auto route = routeWithId(w[1]);
        if (!route) {
            script.print("route no " + w[1]);
            return false;
        }
        const QVariant object = QVariant::fromValue(route);
        if (w[0] == "show") {
            bus.notifyListeners(app::kNotificationRouteShowOnMap, object,
                                w.size() == 3 ? std::optional<QVariantMap>(QVariantMap{{"zoomTo", true}}) : std::nullopt);
        } else if (w[0] == "edit") {
            bus.notifyListeners(app::kNotificationRouteEditMode, object, QVariantMap{{"editOn", w[2] == "on"}});
        } else {
            const auto stored = app::CoreDataManager::getInstance().getAllRecordsOfEntity("NavigationPointVO");
            const auto points = route->navPoints();
            script.print(QString("route %1 points=%2 %3 stored points=%4")
                             .arg(w[1])
                             .arg(points.size())
                             .arg(pointsText(points))
                             .arg(stored ? stored->size() : 0));
        }
        return true;
    });
    // "camera": `camera LAT LON zoom Z` of the map in view (Z the engine's map units per pixel).
    script.addDirective(
        "camera", [](const QString& arguments) { return arguments.trimmed().isEmpty(); },
        [&script](const QString&) {
            app::MapViewController* map = script.screenMapView();
            const auto place = map ? map->cameraPlace() : std::nullopt;
            if (!place)
                return false;
            script.print(QString("camera %1 %2 zoom %3")
                             .arg(place->latitude, 0, 'f', 6)
                             .arg(place->longitude, 0, 'f', 6)
                             .arg(place->zoom, 0, 'g', 7));
            return true;
        });
    script.addDirective("mouse", checkMouse, [&script](const QString& arguments) {
        QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
        const Qt::MouseButton button = w[0] == "right" ? Qt::RightButton : Qt::LeftButton;
        if (button == Qt::RightButton)
            w.removeFirst();
        // The map the user sees: a map screen pushed over the first takes the clicks.
        app::MapViewController* map = script.screenMapView();
        if (!map)
            return false;
        QPointF at;
        if (w[1] == "icon") {
            at = map->poiLocation(w[2]);
            if (w.size() == 5)
                at += QPointF(w[3].toDouble(), w[4].toDouble());
        } else if (w[1] == "ship") {
            auto* ais = dynamic_cast<app::MapViewControllerWithAIS*>(map);
            if (!ais) {
                script.print("mouse no AIS on this map");
                return false;
            }
            at = ais->AIS_screenCoordinateForMMSI(w[2]);
        } else if (w[1] == "trash") {
            if (!map->garbageView()) {
                script.print("mouse no trash target");
                return false;
            }
            at = QRectF(map->garbageView()->geometry()).center();
        } else {
            at = QPointF(w[1].toDouble(), w[2].toDouble());
        }
        const QEvent::Type type = w[0] == "press"  ? QEvent::MouseButtonPress
                                  : w[0] == "move" ? QEvent::MouseMove
                                                   : QEvent::MouseButtonRelease;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        // To the map's own widget under the point (views over the map keep their clicks), or,
        // while the button is held, to the one that took the press.
        static QPointer<QWidget> pressed;
        QWidget* window = map->window();
        const QPointF inWindow = map->mapTo(window, at);
        QWidget* target = type != QEvent::MouseButtonPress && pressed ? pressed.data() : map->childAt(at.toPoint());
        if (!target)
            target = map;
        const QPointF local = target->mapFrom(window, inWindow);
        const QPointF global = window->mapToGlobal(inWindow);
        // On a display the pointer itself goes there: the window's own motion events then
        // agree with the made-up ones.
        if (QGuiApplication::platformName() != "offscreen")
            QCursor::setPos(global.toPoint());
        QMouseEvent event(type, local, inWindow, global, type == QEvent::MouseMove ? Qt::NoButton : button, held,
                          Qt::NoModifier);
        script.print(QString("mouse %1%2 at %3 %4")
                         .arg(button == Qt::RightButton ? "right " : "", w[0])
                         .arg(at.x())
                         .arg(at.y()));
        pressed = type == QEvent::MouseButtonRelease ? nullptr : target;
        QApplication::sendEvent(target, &event);
        return true;
    });
}

} // namespace tools
