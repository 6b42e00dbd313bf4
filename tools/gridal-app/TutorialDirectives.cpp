// The directives of gridal-app about tutorials: one presented over what is on screen, and
// the clip on screen played to its end (nothing decodes video here).
#include "AppScript.h"

#include "boating/RouteListViewController.h"
#include "shell/TLVAlertManager.h"
#include "shell/TutorialPageController.h"
#include "ui/SyntheticInput.h"
#include "ui/TVUIPlayerView.h"

namespace tools {

namespace {

// The pages of a tutorial the application knows ("RouteNew"), by the name its "shown" flag
// carries.
QList<QVariantMap> tutorialPages(const QString& name)
{
    if (name == "RouteNew")
        return app::RouteListViewController::newRouteTutorialPages();
    return {};
}

} // namespace

void addTutorialDirectives(AppScript& script)
{
    script.addDirective(
        "tutorial", [](const QString& a) { return a.trimmed() == "RouteNew"; },
        [&script](const QString& a) {
            auto* pager = new app::TutorialPageController;
            pager->setControllersConfiguration(tutorialPages(a.trimmed()));
            // Over the top-most controller, where alerts go too.
            app::ui::ViewController* top = app::TLVAlertManager::presentingViewController();
            if (!top || !top->presentViewController(pager, true)) {
                delete pager;
                script.print("error nothing to present the tutorial on");
                return false;
            }
            script.print("tutorial " + a.trimmed() + " presented");
            return true;
        });
    script.addDirective(
        "video-end", [](const QString& a) { return a.trimmed().isEmpty(); },
        [&script](const QString&) {
            auto* view = qobject_cast<app::ui::TVUIPlayerView*>(app::ui::findWidget("tutorial.video"));
            if (!view || !view->player()) {
                script.print("error no clip on screen");
                return false;
            }
            view->player()->playToEnd();
            return true;
        });
}

} // namespace tools
