// The directives of gridal-app about the long-press panel:
//   long-hold panel    the phone's long-press panel at the bottom of the root controller's view
//                      (200 points high), following every long press on the map
//   long-hold wait     waits (at most 20 s) until the panel has its address line and its
//                      forecast (or the forecast failed: "long-hold forecast failed"), then
//                      prints "long-hold label TEXT" (line breaks as " | ")
#include "AppScript.h"

#include "map/LongHoldViewController.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

namespace tools {

namespace {

// The panel that says when a forecast failed (its spinner then keeps turning).
class ScriptLongHoldPanel : public app::LongHoldViewController {
public:
    void forecastFetchedFailedWithError(const platform::net::UrlError& error) override
    {
        forecastFailed = true;
        LongHoldViewController::forecastFetchedFailedWithError(error);
    }
    bool forecastFailed = false;
};

QPointer<ScriptLongHoldPanel> g_panel;

bool checkLongHold(const QString& arguments)
{
    const QString a = arguments.trimmed();
    return a == "panel" || a == "wait";
}

} // namespace

void addLongHoldDirectives(AppScript& script, app::AppPlatform& platform)
{
    script.addDirective("long-hold", checkLongHold, [&script, &platform](const QString& arguments) {
        if (arguments.trimmed() == "wait") {
            if (!g_panel) {
                script.print("error no long-press panel");
                return false;
            }
            // The answers come over the network and the forecast is built off the main thread.
            const QDeadlineTimer deadline(20000);
            auto ready = [] {
                return g_panel && !g_panel->geoAndDistanceLabel()->text().isEmpty() &&
                       (!g_panel->spinner() || g_panel->forecastFailed);
            };
            while (!ready() && !deadline.hasExpired() && !AppScript::stopped()) {
                platform.scheduler().runPending();
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
            if (!ready()) {
                script.print("error the long-press panel got no address and forecast");
                return false;
            }
            if (g_panel->forecastFailed)
                script.print("long-hold forecast failed");
            g_panel->forecastFailed = false;
            script.print("long-hold label " + g_panel->geoAndDistanceLabel()->text().replace('\n', " | "));
            return true;
        }
        if (!platform.device().isPhone()) {
            script.print("error the long-press panel at the bottom is the phone's");
            return false;
        }
        app::ui::ViewController* root = rootControllerForPanel(script);
        if (!root)
            return false;
        auto* panel = new ScriptLongHoldPanel;
        panel->awakeFromNib();
        const QSize size = root->view()->size();
        embedPanel(root, panel, QRect(0, size.height() - 200, size.width(), 200));
        g_panel = panel;
        return true;
    });
}

} // namespace tools
