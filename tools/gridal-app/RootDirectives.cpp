// The root screens of gridal-app: with "--device pad" or "--device phone" the program starts on
// the device's root screen (the tablet's panels around the map, the phone's map with the menu
// presented over it). Its directives:
//   root print               the root's class, every layout constant (name=value, "off" when
//                            inactive), the map area's published size and the state of the
//                            buttons, the callout, the shadow and what the root presents
//   root rotate portrait|landscape
//                            the tablet turned: the root hears the coming orientation, then the
//                            screen takes it (width and height exchanged when it changes)
// The buttons are pressed with "tap NAME": homeButton, expandButton, collapseButtonRight,
// AISButton, AISSearchButton, clearResultsButton / clearSearchButton, closeLongHoldButton.
#include "AppScript.h"
#include "RootScreens.h"

#include "boating/AISButton.h"
#include "controls/Buttons.h"
#include "controls/Callout.h"
#include "foundation/AppModel.h"
#include "map/MapController.h"
#include "shell/AppDelegate.h"
#include "shell/HomeViewController.h"
#include "shell/MainViewController.h"
#include "shell/SplitViewController.h"
#include "shell/TLVAlertManager.h"
#include "ui/Animation.h"

namespace tools {

namespace {

// Looked up afresh on each call instead of being kept, so a replaced root is noticed. Null without
// a delegate or window, or when the window's root is not a device root, so callers must test the
// result.
app::MainViewControllerBase* currentRoot()
{
    app::AppDelegate* delegate = app::AppDelegate::current();
    if (!delegate || !delegate->window)
        return nullptr;
    return dynamic_cast<app::MainViewControllerBase*>(delegate->window->rootViewController());
}

// Six significant digits without trailing zeros: 320.0 gives "320" and 1234567 gives
// "1.23457e+06".
QString number(double value)
{
    return QString::number(value, 'g', 6);
}

// The widget must not be null. isHidden() reads the widget's own flag, so a button left on inside
// a hidden parent can still read "shown".
QString shown(const QWidget* widget)
{
    return widget->isHidden() ? "hidden" : "shown";
}

// Prints two lines that both begin with "root ": first the class and layout constants, then the
// state of the controls and what is presented.
void print(AppScript& script, app::MainViewControllerBase& root)
{
    // The last "::" section drops the namespace: "app::Name" becomes "Name".
    QStringList parts{QString(root.metaObject()->className()).section("::", -1)};
    // An inactive constraint still has a constant, but it takes no part in the layout, so "off" is
    // printed in its place.
    for (const app::PanelConstraint* constraint : root.panelConstraints())
        parts << constraint->name + "=" + (constraint->active ? number(constraint->constant) : QString("off"));
    script.print("root " + parts.join(' '));
    // Controls are reported in two ways: by their hidden flag, or as an opacity number where the
    // alpha is what matters.
    QStringList state{"homeButton=" + shown(root.homeButton()),
                      "AISButton=" + shown(root.aisButton()) + (root.aisButton()->isSelected() ? ",selected" : ""),
                      "AISSearchButton=" + shown(root.AISSearchButton()),
                      "AISDialog=" + number(app::ui::alpha(root.AISDialog())),
                      "expandButton=" + number(app::ui::alpha(root.expandButton()))};
    // The remaining controls belong to the concrete tablet or phone class, hence the casts; a root
    // of neither type prints just the shared state.
    if (auto* pad = dynamic_cast<app::MainViewController_iPad*>(&root)) {
        // The map area's size, published for the directory search.
        const QSizeF size = app::AppModel::getAppModel().deviceSize();
        // Prepended, so on the tablet this line starts with deviceSize, ahead of homeButton.
        state.prepend(QString("deviceSize=%1x%2").arg(number(size.width()), number(size.height())));
        state << "clearResultsButton=" + shown(pad->clearResultsButton())
              << "collapseButtonRight=" + number(app::ui::alpha(pad->collapseButtonRight()))
              << "navigationShadow=" + number(app::ui::alpha(pad->navigationShadow()))
              << "expandRotation=" + number(pad->expandButtonRotation())
              << QString("instrumentsFullOn=%1").arg(app::AppModel::getAppModel().instrumentsFullOn ? "yes" : "no");
    } else if (auto* phone = dynamic_cast<app::MainViewController_iPhone*>(&root)) {
        state << "clearSearchButton=" + shown(phone->clearSearchButton())
              << "closeLongHoldButton=" + shown(phone->closeLongHoldButton())
              << QString("AISSearch=%1").arg(phone->aisSearchViewController() ? "embedded" : "none");
    }
    const app::ui::ViewController* presented = root.presentedViewController();
    const QString presents = presented ? QString(presented->metaObject()->className()).section("::", -1) : "none";
    state << "presents=" + presents;
    script.print("root " + state.join(' '));
}

// The directive's handler indexes the words without testing their number, so whatever passes here
// must have them. value(0) yields an empty string for empty arguments, which then fail the size
// test.
bool checkRoot(const QString& arguments)
{
    const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
    if (w.value(0) == "print")
        return w.size() == 1;
    return w.size() == 2 && w[0] == "rotate" && (w[1] == "portrait" || w[1] == "landscape");
}

} // namespace

// The root is created without a parent and returned as a raw pointer. Its map factory and size are
// set before the caller receives it.
app::MainViewControllerBase* makeDeviceRoot(app::AppPlatform& appPlatform, const QSize& points,
                                            std::function<app::MapController*()> makeMapController)
{
    app::MainViewControllerBase* root = nullptr;
    if (appPlatform.device().isPhone())
        root = new app::MainViewController_iPhone;
    else
        root = new app::MainViewController_iPad;
    root->makeMapController = std::move(makeMapController);
    root->setPreferredContentSize(points);
    return root;
}

// Neither argument may be null: `split` is written first, and a root that is not the phone's is
// dereferenced for its children.
app::MapController* deviceRootFirstMap(app::MainViewControllerBase* root, app::SplitViewController** split)
{
    *split = nullptr;
    if (auto* phone = dynamic_cast<app::MainViewController_iPhone*>(root))
        return phone->mapController();
    // The tablet's map sits one level down, in its split area. With no such child, both the result
    // and `split` are null.
    for (app::ui::ViewController* child : root->childViewControllers())
        if (auto* area = dynamic_cast<app::SplitViewController*>(child)) {
            *split = area;
            return area->mapController1();
        }
    return nullptr;
}

// Null has two meanings, told apart by `failed`: true after an error was printed here, false when
// there is no device root and the caller may look elsewhere.
app::HomeViewController* openDeviceRootHome(AppScript& script, bool* failed)
{
    *failed = false;
    app::MainViewControllerBase* root = currentRoot();
    if (auto* pad = dynamic_cast<app::MainViewController_iPad*>(root)) {
        pad->showHome();
        return dynamic_cast<app::HomeViewController*>(pad->homeViewController()->viewControllers().front());
    }
    if (auto* phone = dynamic_cast<app::MainViewController_iPhone*>(root)) {
        app::HomeNavigationViewController* stack = phone->homeNavigationViewController();
        // A stack that has a presenter is already on screen. This must be tested before the press,
        // because the same test afterwards tells whether the press presented it.
        if (stack->presentingViewController()) {
            script.print("error the home menu is already open");
            *failed = true;
            return nullptr;
        }
        phone->didPressHomeButton();
        // Over whatever the root presents (the permissions guide of a fresh home) when the
        // root itself cannot present it now.
        if (!stack->presentingViewController()) {
            app::ui::ViewController* top = app::TLVAlertManager::presentingViewController();
            if (!top || !top->presentViewController(stack, true)) {
                script.print("error nothing to open the home menu over");
                *failed = true;
                return nullptr;
            }
        }
        // front() is the bottom page of the stack, so the home page is returned even if other
        // pages lie above it.
        return dynamic_cast<app::HomeViewController*>(stack->viewControllers().front());
    }
    return nullptr;
}

// The handler keeps references to `script` and `appPlatform`, so both must outlive the directive.
// The root is not captured but fetched at each run.
void addRootDirectives(AppScript& script, app::AppPlatform& appPlatform)
{
    script.addDirective("root", checkRoot, [&script, &appPlatform](const QString& arguments) {
        app::MainViewControllerBase* root = currentRoot();
        if (!root) {
            script.print("error the program runs without a device's root screen (start it with --device)");
            return false;
        }
        const QStringList w = arguments.split(' ', Qt::SkipEmptyParts);
        if (w[0] == "print") {
            print(script, *root);
            return true;
        }
        auto* pad = dynamic_cast<app::MainViewController_iPad*>(root);
        if (!pad) {
            script.print("error only the tablet's root turns");
            return false;
        }
        using Orientation = platform::Device::Orientation;
        // "landscape" stands for LandscapeLeft alone.
        const Orientation to = w[1] == "portrait" ? Orientation::Portrait : Orientation::LandscapeLeft;
        // Both portrait orientations count as one, so going from upside down to portrait changes
        // the orientation but not the size.
        const auto portrait = [](Orientation o) {
            return o == Orientation::Portrait || o == Orientation::PortraitUpsideDown;
        };
        pad->willRotateToInterfaceOrientation(to);
        // Compared before setOrientation(), since afterwards the device would already report the
        // new orientation and no turn would be seen.
        const bool turns = portrait(appPlatform.device().orientation()) != portrait(to);
        appPlatform.device().setOrientation(to);
        if (turns) {
            // The swapped size is taken once, before any resize, and given to both window and root
            // view: 1024x768 becomes 768x1024. Repeating the same orientation skips this,
            // otherwise the sides would swap back.
            QWidget* window = root->view()->window();
            const QSize size = window->size().transposed();
            window->resize(size);
            root->view()->resize(size);
        }
        return true;
    });
}

} // namespace tools
