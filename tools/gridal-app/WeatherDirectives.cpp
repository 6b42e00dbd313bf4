// The directives of gridal-app about the weather page:
//   weather LAT LON [list|strip]
//                        the weather page opened over the top screen for the position, as the
//                        vertical list or the horizontal strip (by default the device's form)
//   weather wait         waits (at most 20 s) until the page has its forecast and place line,
//                        then prints "weather days N place TEXT"
//   weather scroll N     the page's list scrolled to N points from its top (the strip: from its
//                        left)
// "wait" and "scroll" take the page opened by "weather", else the one the user opened (from the
// home menu) that is on screen.
#include "AppScript.h"

#include "boating/WeatherViewController.h"
#include "shell/TLVAlertManager.h"
#include "ui/NavigationController.h"
#include "utils/Utils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

namespace tools {

namespace {

QPointer<app::WeatherViewController> g_page;

// The page "weather" opened, else the weather page on top of the screens (opened by a tap).
app::WeatherViewController* weatherPage()
{
    if (g_page)
        return g_page;
    app::ui::ViewController* top = app::TLVAlertManager::presentingViewController();
    if (auto* navigation = dynamic_cast<app::ui::NavigationController*>(top))
        top = navigation->topViewController();
    if (auto* page = dynamic_cast<app::WeatherViewController*>(top))
        return page;
    // The tablet's home menu stands in the root screen, not over it.
    app::ui::Window* window = app::ui::Window::keyWindow();
    app::ui::ViewController* root = window ? window->rootViewController() : nullptr;
    if (root)
        for (app::WeatherViewController* page : root->findChildren<app::WeatherViewController*>())
            if (page->isViewLoaded() && page->view()->isVisible())
                return page;
    return nullptr;
}

bool checkWeather(const QString& arguments)
{
    const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
    bool ok1 = false, ok2 = false;
    if (w.value(0) == "wait")
        return w.size() == 1;
    if (w.value(0) == "scroll")
        return w.size() == 2 && w[1].toInt(&ok1) >= 0 && ok1;
    const double latitude = w.value(0).toDouble(&ok1), longitude = w.value(1).toDouble(&ok2);
    const bool form = w.size() == 2 || (w.size() == 3 && (w[2] == "list" || w[2] == "strip"));
    return form && ok1 && ok2 && std::abs(latitude) <= 90 && std::abs(longitude) <= 180;
}

} // namespace

void addWeatherDirectives(AppScript& script)
{
    script.addDirective("weather", checkWeather, [&script](const QString& arguments) {
        const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
        if (w[0] == "wait" || w[0] == "scroll") {
            const QPointer<app::WeatherViewController> page = weatherPage();
            if (!page) {
                script.print("error no weather page");
                return false;
            }
            if (w[0] == "scroll") {
                page->scrollTo(w[1].toInt());
                return true;
            }
            // The answers come over the network and the forecast is built off the main thread.
            const QDeadlineTimer deadline(20000);
            const QVariantMap coordinates = app::Utils::coordinateStrings(page->weatherLocation);
            const QString coordinateText =
                coordinates.value("latitude").toString() + ", " + coordinates.value("longitude").toString();
            auto ready = [&] {
                return page && page->foreCast() && page->geoNameLabel()->text() != coordinateText &&
                       page->geoNameLabel()->text() != "-";
            };
            while (!ready() && !deadline.hasExpired() && !AppScript::stopped()) {
                app::AppPlatform::current().scheduler().runPending();
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
            if (!ready()) {
                script.print("error the weather page got no forecast and place");
                return false;
            }
            const auto& days = page->foreCast()->forecastList;
            script.print(QString("weather days %1 place %2")
                             .arg(days ? static_cast<int>(days->size()) : 0)
                             .arg(page->geoNameLabel()->text()));
            return true;
        }
        auto* page = w.size() == 3 ? new app::WeatherViewController(w[2] == "strip" ? Qt::Horizontal : Qt::Vertical)
                                   : new app::WeatherViewController;
        platform::LocationFix where;
        where.latitude = w[0].toDouble();
        where.longitude = w[1].toDouble();
        page->weatherLocation = where;
        app::ui::ViewController* top = app::TLVAlertManager::presentingViewController();
        auto* menu = new app::ui::NavigationController(page);
        if (!top || !top->presentViewController(menu, false)) {
            delete menu;
            script.print("error nothing to open the weather page over");
            return false;
        }
        g_page = page;
        page->refreshForecast();
        return true;
    });
}

} // namespace tools
