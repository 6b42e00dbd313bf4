// The directives of gridal-app about the map controller: its lock and location buttons pressed
// and its state printed.
#include "AppScript.h"
#include "ScriptMapController.h"

#include "controls/Buttons.h"
#include "controls/Callout.h"
#include "ui/Animation.h"

#include <QLabel>
#include <QPointer>

#include <cmath>

namespace tools {

namespace {

QPointer<app::SplitViewController> g_split;
QPointer<app::MapController> g_map; // the phone root's map, which has no map area

app::MapController* firstMap()
{
    return g_split ? g_split->mapController1() : g_map.data();
}

QString state(app::MapController& map)
{
    const QPointF tracking = map.trackingScreenRelativePoint();
    const double rotation = map.mapViewController() ? map.mapViewController()->rotation() : 0;
    return QString("map-controller mode %1 image %2 tracking %3 %4 rotation %5 location-button %6 lock-button %7 "
                   "callout %8 \"%9\"")
        .arg(map.locationMode())
        .arg(map.lockButtonImageName())
        .arg(tracking.x(), 0, 'f', 3)
        .arg(tracking.y(), 0, 'f', 3)
        .arg(std::lround(rotation) % 360)
        .arg(app::ui::alpha(map.locationButton()), 0, 'g', 3)
        .arg(app::ui::alpha(map.lockButton()), 0, 'g', 3)
        .arg(app::ui::alpha(map.lockCallout()), 0, 'g', 3)
        .arg(map.lockCallout()->titleLabel()->text());
}

} // namespace

void setScriptSplitView(app::SplitViewController* split)
{
    g_split = split;
}

void setScriptMapController(app::MapController* map)
{
    g_map = map;
}

app::MapController* scriptFirstMapController()
{
    return firstMap();
}

void addMapControllerDirectives(AppScript& script)
{
    const auto noArguments = [](const QString& arguments) { return arguments.trimmed().isEmpty(); };
    // "lock" and "locate" press the first map's lock and location buttons (as a finger would
    // end a touch inside them) and print the controller's state.
    const auto press = [&script](bool lock) {
        return [&script, lock](const QString&) {
            app::MapController* map = firstMap();
            if (!map || !map->lockButton())
                return false;
            emit(lock ? map->lockButton() : map->locationButton())->touchUpInside();
            script.print(state(*map));
            return true;
        };
    };
    script.addDirective("lock", noArguments, press(true));
    script.addDirective("locate", noArguments, press(false));
    script.addDirective("map-controller", noArguments, [&script](const QString&) {
        app::MapController* map = firstMap();
        if (!map || !map->lockButton())
            return false;
        script.print(state(*map));
        return true;
    });
}

} // namespace tools
