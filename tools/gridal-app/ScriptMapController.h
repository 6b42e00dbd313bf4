// The map controller of the program: its first map is the program's map view, whose presses
// are printed.
#pragma once
#include "AppScript.h"
#include "map/MapController.h"
#include "shell/SplitViewController.h"

namespace tools {

class ScriptMapController : public app::MapController {
public:
    explicit ScriptMapController(ScriptMapView::Print print) : m_print(std::move(print)) {}

protected:
    app::MapViewController* makeMapView(app::GlContext* context) override
    {
        if (splitIdentifier() == 1)
            return new ScriptMapView(context, m_print);
        return MapController::makeMapView(context);
    }

private:
    ScriptMapView::Print m_print;
};

// The map area the directives about the map controller act on (not owned; null when gone).
void setScriptSplitView(app::SplitViewController* split);
// The map controller when there is no map area (the phone's root); null when none.
void setScriptMapController(app::MapController* map);
// Its first map controller (null when none).
app::MapController* scriptFirstMapController();

} // namespace tools
