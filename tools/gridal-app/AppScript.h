// The script of gridal-app: one directive per line ("#" starts a comment), every line
// checked before any runs. Each event of the application prints one line, "t=<ms> <text>",
// with the scheduler's time, so a script on the manual clock prints the same on every run.
#pragma once
#include "AppPlatform.h"
#include "boating/MapViewControllerWithAIS.h"
#include "map/EngineEntryPoints.h"
#include "map/MapViewController.h"
#include "shell/LaunchImageViewController.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tools {

// The map view of the program (the map with AIS ships): the presses its callbacks become
// are printed.
class ScriptMapView : public app::MapViewControllerWithAIS {
public:
    using Print = std::function<void(const QString&)>;
    ScriptMapView(app::GlContext* context, Print print, QWidget* parent = nullptr)
        : MapViewControllerWithAIS(context, parent), m_print(std::move(print)) {}

protected:
    void poiClicked(const QString& id, const QString& group, float latitude, float longitude) override;
    void didPressOnEmptySpace() override
    {
        m_print("press empty space");
        MapViewControllerWithAIS::didPressOnEmptySpace();
    }

private:
    Print m_print;
};

// The root screen of the program: the base of the root screens with the map view in its
// view, made before the launch picture goes over it.
class ScriptRootController : public app::LaunchImageViewController {
public:
    explicit ScriptRootController(std::function<void(QWidget* view)> fill) : m_fill(std::move(fill)) {}

protected:
    void loadView() override
    {
        LaunchImageViewController::loadView();
        m_fill(view());
    }

private:
    std::function<void(QWidget*)> m_fill;
};

class AppScript : public app::GridalViewDelegate {
public:
    explicit AppScript(app::AppPlatform& platform);
    ~AppScript();
    AppScript(const AppScript&) = delete;
    AppScript& operator=(const AppScript&) = delete;

    // False (with `error` naming the line) when a line is not a directive or its arguments
    // are malformed; relative file names are taken from `folder`.
    bool load(const QString& text, const QString& folder, QString* error);
    // Runs every line; false when one failed (its line printed as "error ...").
    bool run();
    // The program is to end (its window closed, a signal): the directive under way gives up
    // its wait and no further line runs; the run then counts as done.
    static void stop();
    static bool stopped();

    // A directive more: `check` sees the arguments before anything runs, `run` when its turn
    // comes (false: the script stops).
    void addDirective(const QString& name, std::function<bool(const QString&)> check,
                      std::function<bool(const QString&)> run)
    {
        m_directives.push_back({name, std::move(check), std::move(run)});
    }

    // Prints one event line at the current time.
    void print(const QString& text);
    // Off: no event lines at all (a start without a script or a trace), and the application's
    // console lines keep to the leveled log's threshold.
    void setPrintsEvents(bool on);
    bool printsEvents() const { return m_printsEvents; }
    // A path of the script, relative to the script's folder.
    QString resolve(const QString& path) const;

    // The map view that "tick" drives; its frames are printed.
    void setMapView(app::MapViewController* mapView);
    // The map view's own responder (its map controller) still hears everything.
    void mapViewControllerDidRender(app::MapViewController* mapView) override;
    void mapViewControllerDidFinishDrawRect(app::MapViewController* mapView) override
    {
        if (m_next)
            m_next->mapViewControllerDidFinishDrawRect(mapView);
    }
    void jsonCallback(int compositeId, const QString& json) override
    {
        if (m_next)
            m_next->jsonCallback(compositeId, json);
    }
    void onTap(int compositeId, const QPointF& position) override
    {
        if (m_next)
            m_next->onTap(compositeId, position);
    }
    void mapViewControllerWillChangeZoom(app::MapViewController* mapView) override
    {
        if (m_next)
            m_next->mapViewControllerWillChangeZoom(mapView);
    }
    void lodLevelChanged() override
    {
        if (m_next)
            m_next->lodLevelChanged();
    }
    void setLocationMode(int mode) override
    {
        if (m_next)
            m_next->setLocationMode(mode);
    }
    // Prints the callbacks the map view receives.
    void setTraceEngine(bool on) { m_traceEngine = on; }
    app::MapViewController* mapView() const { return m_mapView; }
    // The map the user now sees on top: the newest map view on screen (a pushed map screen
    // over the first map), else the script's own.
    app::MapViewController* screenMapView() const;
    // One frame for every map view on screen that asked for one; whether any did.
    bool drawPendingFrames();
    // Whether the bus has posted NAME with KEY's value VALUE (its text) since the script began;
    // with an empty KEY, whether it has posted NAME at all.
    bool heardPost(const QString& name, const QString& key, const QString& value) const;

private:
    struct Directive {
        QString name;
        // Checks the arguments (the rest of the line) before anything runs.
        std::function<bool(const QString& arguments)> check;
        std::function<bool(const QString& arguments)> run;
    };
    struct Line {
        int number;
        const Directive* directive;
        QString arguments;
    };

    void addDirectives();
    // What is on screen: the widget dump, synthetic input and alerts.
    void addScreenDirectives();

    app::AppPlatform& m_platform;
    std::vector<Directive> m_directives;
    std::vector<Line> m_lines;
    QString m_folder;
    void settleMapView();

    app::MapViewController* m_mapView = nullptr;
    app::GridalViewDelegate* m_next = nullptr;
    int m_frames = 0;
    bool m_traceEngine = false;
    bool m_quietFrames = false;
    bool m_printsEvents = true;
    bool m_activeIo = false; // the engine's last "active-io" callback
    static QString postKey(const QString& name, const QString& key, const QString& value);
    void notePost(const QString& name, const QVariantMap& userInfo);
    // "NAME KEY=VALUE" of the posts heard, for a wait on a state the program may already be in.
    QSet<QString> m_heardPosts;
};

// The "store" directive: records of the object store made, filled, deleted and listed.
void addStoreDirectives(AppScript& script);
// "controls" and "popover": the application's own controls on a page, and a popover.
void addControlDirectives(AppScript& script);
// The "route" and "mouse" directives: routes shown and edited on the map by the mouse.
void addRouteDirectives(AppScript& script);
// "tutorial NAME" and "video-end": a tutorial presented, its clip played to the end.
void addTutorialDirectives(AppScript& script);
// "location", "man-overboard" and "album": the location source, the alarm screen, the photos.
void addLocationDirectives(AppScript& script, app::AppPlatform& platform);
// "resign", "activate", and "push-answer": the application's life.
void addLaunchDirectives(AppScript& script);
// "ais on|off", "ais wait", "ais where MMSI": AIS ships on the map.
void addAISDirectives(AppScript& script);
// "position" and "offline": the map moved, offline regions framed, switched and waited for.
void addOfflineDirectives(AppScript& script);
// "navigate", "panel" and "instruments-layout": navigation and the instrument panels.
void addNavigationDirectives(AppScript& script, app::AppPlatform& platform);
// "lock", "locate", "map-controller": the map controller's buttons and state.
void addMapControllerDirectives(AppScript& script);
// "weather": the weather page opened, waited for and scrolled.
void addWeatherDirectives(AppScript& script);
// "routes" and "route-page": the route list and the route page, opened and worked.
void addRoutePageDirectives(AppScript& script);
// "scale-bar" and "compass": the map's scale bar and compass printed, the compass pressed.
void addOverlayDirectives(AppScript& script);
// "long-hold": the phone's long-press panel placed and waited for.
void addLongHoldDirectives(AppScript& script, app::AppPlatform& platform);
// The root controller that panels are placed in (an error printed when there is none), and a
// panel placed there as a child controller, its view in `frame` over the root's view.
app::ui::ViewController* rootControllerForPanel(AppScript& script);
void embedPanel(app::ui::ViewController* root, app::ui::ViewController* panel, const QRect& frame);
// "search": the directory search page opened, typed into, its lists chosen and scrolled.
void addSearchDirectives(AppScript& script);
// "ais-press", "ais-callout", "ais-search": a ship selected on the map or chosen in the search.
void addAISSelectionDirectives(AppScript& script, app::AppPlatform& platform);
// "offline-maps": the offline maps list opened and printed, a region renamed, its preview awaited.
void addOfflineScreenDirectives(AppScript& script);
void addHomeDirectives(AppScript& script);
// "root": the device's root screen printed (its layout constants) and turned.
void addRootDirectives(AppScript& script, app::AppPlatform& appPlatform);

// The engine's entry points with every call printed: "--trace-engine".
class TracingEngine : public app::EngineEntryPoints {
public:
    explicit TracingEngine(AppScript& script);
    ~TracingEngine() override;
    bool initialize(const std::string& configuration, Orvex::ICallbackExecutor* executor) override;
    int createComposite() override;
    bool destroyComposite(int id) override;
    bool setCompositeWindow(int id, int x, int y, int width, int height) override;
    bool execute(int id, const std::string& query, std::string& answer, bool stopAtFirstSuccess) override;
    void inputEvent(int id, Orvex::InputEventType type, float x, float y, float x2, float y2, float value) override;

private:
    AppScript& m_script;
};

} // namespace tools
