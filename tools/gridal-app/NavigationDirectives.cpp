// The directives of gridal-app about navigating and the instruments:
//   navigate ROUTE INDEX          navigation along the stored route from its point INDEX (from 0)
//   navigate to LAT LON           navigation to one location
//   panel navigation|instruments|instruments-full|instruments-split
//                                 the panel over the map, in the root controller's view (the
//                                 navigation panel at the top, the instruments at the bottom;
//                                 "instruments" is the pad's or the phone's by the device)
//   instruments-layout N          the pad's instruments switched to layout N (2 expanded, 1 normal)
#include "AppScript.h"

#include "boating/InstrumentsBaseViewController.h"
#include "boating/LocationActions.h"
#include "boating/NavigationViewController.h"
#include "foundation/NotificationManager.h"
#include "shell/AppDelegate.h"
#include "store/CoreDataManager.h"

namespace tools {

namespace {

bool isWhole(const QString& text)
{
    bool ok = false;
    return text.toInt(&ok) >= 0 && ok;
}

bool isCoordinate(const QString& text, double limit)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && value >= -limit && value <= limit;
}

bool checkNavigate(const QString& arguments)
{
    const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
    if (w.value(0) == "to")
        return w.size() == 3 && isCoordinate(w[1], 90) && isCoordinate(w[2], 180);
    return w.size() == 2 && isWhole(w[0]) && isWhole(w[1]);
}

const QStringList kPanels{"navigation", "instruments", "instruments-full", "instruments-split"};

} // namespace

app::ui::ViewController* rootControllerForPanel(AppScript& script)
{
    app::AppDelegate* delegate = app::AppDelegate::current();
    app::ui::ViewController* root = delegate && delegate->window ? delegate->window->rootViewController() : nullptr;
    if (!root)
        script.print("error no root controller for the panel");
    return root;
}

void embedPanel(app::ui::ViewController* root, app::ui::ViewController* panel, const QRect& frame)
{
    root->addChildViewController(panel);
    QWidget* view = panel->view();
    view->setParent(root->view());
    view->setGeometry(frame);
    view->show();
    view->raise();
    panel->didMoveToParentViewController(root);
}

void addNavigationDirectives(AppScript& script, app::AppPlatform& platform)
{
    script.addDirective("navigate", checkNavigate, [&script](const QString& a) {
        const QStringList w = a.split(' ', Qt::SkipEmptyParts);
        if (w[0] == "to") {
            platform::LocationFix target;
            target.latitude = w[1].toDouble();
            target.longitude = w[2].toDouble();
            app::LocationActions::navigateTo(target);
            return true;
        }
        for (const auto& route : app::CoreDataManager::getInstance().getAllRouteRecords()) {
            if (QString::number(route->id()) != w[0])
                continue;
            const auto points = route->navPoints();
            const int index = w[1].toInt();
            if (index >= static_cast<int>(points.size())) {
                script.print(QString("error route %1 has no point %2").arg(w[0], w[1]));
                return false;
            }
            app::LocationActions::navigateTo(points[static_cast<std::size_t>(index)], route);
            return true;
        }
        script.print("error no route " + w[0]);
        return false;
    });
    script.addDirective(
        "panel", [](const QString& a) { return kPanels.contains(a.trimmed()); },
        [&script, &platform](const QString& a) {
            app::ui::ViewController* root = rootControllerForPanel(script);
            if (!root)
                return false;
            const QString kind = a.trimmed();
            app::ui::ViewController* panel = nullptr;
            if (kind == "navigation")
                panel = new app::NavigationViewController;
            else if (kind == "instruments-full")
                panel = new app::FullInstrumentsViewController_iPhone;
            else if (kind == "instruments-split")
                panel = new app::SplitInstrumentsViewController;
            else if (platform.device().isPhone())
                panel = new app::InstrumentsViewController_iPhone;
            else
                panel = new app::InstrumentsViewController;
            const QSize size = root->view()->size();
            const int height = kind == "navigation" ? 120 : kind == "instruments-full" ? size.height() : 160;
            embedPanel(root, panel,
                       QRect(0, kind == "navigation" || kind == "instruments-full" ? 0 : size.height() - height,
                             size.width(), height));
            return true;
        });
    script.addDirective(
        "instruments-layout", [](const QString& a) { return isWhole(a.trimmed()); },
        [](const QString& a) {
            app::NotificationManager::getInstance().notifyListeners(app::kNotificationSelectInstrumentNib,
                                                                    a.trimmed().toInt());
            return true;
        });
}

} // namespace tools
