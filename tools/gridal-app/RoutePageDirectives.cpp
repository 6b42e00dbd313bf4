// The directives of gridal-app about the route list and the route page:
//   routes               the route list opened in a stack presented over the top screen
//   routes add           the list's add button: a new route, opened in editing
//   routes open N        the list's row N (from 1) opened
//   routes list          prints the list's rows: "routes N: NAME, NAME, ..."
//   route-page point LAT LON   a point appended to the open page's route as the map's edit
//                        mode appends a tap: saved, then "kNotificationRouteChanged"
//   route-page move F T  the row F (from 1) moved to the place T, as the table's drag ends
//   route-page done      the Done button of the route's map page (editing ends)
//   route-page start|stop  the page's start/stop button
//   route-page print     prints the page: name, rows, speed, time, distance, navigation
#include "AppScript.h"

#include "boating/RouteListViewController.h"
#include "boating/RouteViewController.h"
#include "controls/Control.h"
#include "foundation/AppModel.h"
#include "foundation/NotificationManager.h"
#include "shell/TLVAlertManager.h"
#include "store/CoreDataManager.h"
#include "ui/NavigationController.h"

#include <QPointer>

namespace tools {

namespace {

QPointer<app::RouteListViewController> g_list;

// The route page on top of the list's stack.
app::RouteViewController* openPage()
{
    if (!g_list || !g_list->navigationController())
        return nullptr;
    for (auto* controller : g_list->navigationController()->viewControllers())
        if (auto* page = dynamic_cast<app::RouteViewController*>(controller))
            return page;
    return nullptr;
}

bool isRow(const QString& text)
{
    bool ok = false;
    const int row = text.toInt(&ok);
    return ok && row >= 1 && row <= 100000;
}

bool isCoordinate(const QString& text, double limit)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::abs(value) <= limit;
}

bool checkRoutes(const QString& arguments)
{
    const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
    if (w.isEmpty())
        return true;
    if (w[0] == "open")
        return w.size() == 2 && isRow(w[1]);
    return w.size() == 1 && (w[0] == "add" || w[0] == "list");
}

bool checkRoutePage(const QString& arguments)
{
    const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
    const QString verb = w.value(0);
    if (verb == "point")
        return w.size() == 3 && isCoordinate(w[1], 90) && isCoordinate(w[2], 180);
    if (verb == "move")
        return w.size() == 3 && isRow(w[1]) && isRow(w[2]);
    return w.size() == 1 && QStringList{"done", "start", "stop", "print"}.contains(verb);
}

QString pageText(app::RouteViewController& page)
{
    QStringList rows;
    const auto route = page.route();
    app::ui::TableView* table = page.routeTableView();
    const int count = route ? static_cast<int>(route->navPoints().size()) : 0;
    for (int r = 0; r < count; ++r) {
        auto* cell = dynamic_cast<app::RouteTableViewCell*>(table->cellForRowAtIndexPath({0, r}));
        if (!cell)
            continue;
        rows << QString("%1 %2 %3 %4 %5")
                    .arg(cell->listNrLabel->text(), cell->latitudeLabel->text(), cell->longitudeLabel->text(),
                         cell->distanceValue->text(), cell->headingValue->text());
    }
    const bool navigating = app::AppModel::getAppModel().navigationRoute.get() == route && route;
    return QString("route-page \"%1\" speed \"%2\" time \"%3\" distance \"%4\" navigation %5 rows %6%7")
        .arg(route ? route->routeName() : QString(), page.speedValue()->text(), page.etaValue()->text(),
             page.distanceValue()->text(), navigating ? QString("on") : QString("off"))
        .arg(count)
        .arg(rows.isEmpty() ? QString() : ": " + rows.join(" | "));
}

} // namespace

void addRoutePageDirectives(AppScript& script)
{
    script.addDirective("routes", checkRoutes, [&script](const QString& arguments) {
        const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
        if (w.isEmpty()) {
            auto* list = new app::RouteListViewController;
            auto* menu = new app::ui::NavigationController(list);
            app::ui::ViewController* top = app::TLVAlertManager::presentingViewController();
            if (!top || !top->presentViewController(menu, false)) {
                delete menu;
                script.print("error nothing to open the route list over");
                return false;
            }
            g_list = list;
            script.print(QString("routes %1").arg(list->routeList().size()));
            return true;
        }
        if (!g_list) {
            script.print("error no route list");
            return false;
        }
        if (w[0] == "add") {
            const std::size_t before = g_list->routeList().size();
            g_list->addRoute();
            if (g_list->routeList().size() == before) {
                script.print("error no new route");
                return false;
            }
            script.print("routes added " + g_list->routeList().back()->routeName());
        } else if (w[0] == "open") {
            const int row = w[1].toInt() - 1;
            if (row >= static_cast<int>(g_list->routeList().size())) {
                script.print("error no route row " + w[1]);
                return false;
            }
            g_list->didSelectRowAtIndexPath(g_list->routeListTableView(), {0, row});
        } else {
            QStringList names;
            for (const auto& route : g_list->routeList())
                names << route->routeName();
            script.print(QString("routes %1: %2").arg(names.size()).arg(names.join(", ")));
        }
        return true;
    });
    script.addDirective("route-page", checkRoutePage, [&script](const QString& arguments) {
        const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
        app::RouteViewController* page = openPage();
        if (!page || !page->route()) {
            script.print("error no route page");
            return false;
        }
        if (w[0] == "point") {
            platform::LocationFix at;
            at.latitude = w[1].toDouble();
            at.longitude = w[2].toDouble();
            if (!page->route()->addLocation(at)) {
                script.print("error no new point");
                return false;
            }
            app::CoreDataManager::getInstance().saveModel();
            app::NotificationManager::getInstance().notifyListeners(app::kNotificationRouteChanged);
        } else if (w[0] == "move") {
            const int count = static_cast<int>(page->route()->navPoints().size());
            const int from = w[1].toInt() - 1, to = w[2].toInt() - 1;
            if (from >= count || to >= count) {
                script.print("error no such row");
                return false;
            }
            page->moveRowAtIndexPath(page->routeTableView(), {0, from}, {0, to});
        } else if (w[0] == "done") {
            page->didPressCloseMapBarButtonItem();
        } else if (w[0] == "start" || w[0] == "stop") {
            if (page->startStopButton()->isSelected() == (w[0] == "start")) {
                script.print("error navigation already " + QString(w[0] == "start" ? "on" : "off"));
                return false;
            }
            page->startStopClicked();
        }
        script.print(pageText(*page));
        return true;
    });
}

} // namespace tools
