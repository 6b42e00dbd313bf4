// The directives of gridal-app about the drawings over the map: the scale bar and the compass
// of the first map controller printed, and the compass pressed.
#include "AppScript.h"
#include "ScriptMapController.h"

#include "map/MapCompass.h"
#include "map/MapScaleView.h"
#include "ui/Animation.h"

#include <QLabel>

namespace tools {

namespace {

QString compassState(app::MapController& map)
{
    return QString("compass rotation %1 alpha %2")
        .arg(map.mapCompass()->rotation(), 0, 'g', 6)
        .arg(app::ui::alpha(map.mapCompass()), 0, 'g', 3);
}

} // namespace

void addOverlayDirectives(AppScript& script)
{
    // "scale-bar": `scale-bar alpha A label "TEXT" bars N width W unit nm|m`.
    script.addDirective(
        "scale-bar", [](const QString& arguments) { return arguments.trimmed().isEmpty(); },
        [&script](const QString&) {
            app::MapController* map = scriptFirstMapController();
            if (!map || !map->mapScaleView())
                return false;
            const app::MapScaleView& scale = *map->mapScaleView();
            script.print(QString("scale-bar alpha %1 label \"%2\" bars %3 width %4 unit %5")
                             .arg(app::ui::alpha(&scale), 0, 'g', 3)
                             .arg(scale.labelRight()->text())
                             .arg(scale.numberOfBars())
                             .arg(scale.blackBar().frame.width(), 0, 'g', 6)
                             .arg(scale.displayAsNauticalMiles() ? "nm" : "m"));
            return true;
        });
    // "compass" prints `compass rotation R alpha A`; "compass press" taps it first.
    script.addDirective(
        "compass", [](const QString& arguments) { return arguments.trimmed().isEmpty() || arguments.trimmed() == "press"; },
        [&script](const QString& arguments) {
            app::MapController* map = scriptFirstMapController();
            if (!map || !map->mapCompass())
                return false;
            if (arguments.trimmed() == "press")
                emit map->mapCompass()->touchUpInside();
            script.print(compassState(*map));
            return true;
        });
}

} // namespace tools
