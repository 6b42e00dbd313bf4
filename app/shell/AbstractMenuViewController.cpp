// The menu pages' common bar buttons.
#include "shell/AbstractMenuViewController.h"

#include "foundation/NotificationManager.h"
#include "foundation/NotificationNames.h"
#include "ui/NavigationController.h"

#include <QPointer>

namespace app {

// Builds the back and close buttons that menu pages share and carries out their presses.
// viewDidLoad fills the page's navigation item first and has the bar updated last, so the bar
// shows the finished set. Each button holds its page through a QPointer, so a press after the page
// is gone does nothing. Back pops one page, while close either announces that the home panel
// should hide or dismisses the presented stack.
std::shared_ptr<ui::BarButtonItem> AbstractMenuViewController::backButton()
{
    QPointer<AbstractMenuViewController> self(this);
    return std::make_shared<ui::BarButtonItem>(ui::BarButtonItem{QString(QChar(0x25C5)),
                                                                 [self] {
                                                                     if (self)
                                                                         self->didPressBackButton();
                                                                 },
                                                                 "menu.back"});
}

std::shared_ptr<ui::BarButtonItem> AbstractMenuViewController::closeButton()
{
    QPointer<AbstractMenuViewController> self(this);
    return std::make_shared<ui::BarButtonItem>(ui::BarButtonItem{QString(QChar(0xE003)),
                                                                 [self] {
                                                                     if (self)
                                                                         self->didPressCloseButton();
                                                                 },
                                                                 "menu.close"});
}

void AbstractMenuViewController::setRightBarButtonItem(const std::shared_ptr<ui::BarButtonItem>& item)
{
    // Replaces the whole list, including a close button that viewDidLoad put there, so repeated
    // calls never pile up items.
    navigationItem().rightBarButtonItems = {closeButton(), item};
    if (auto* navigation = navigationController())
        navigation->updateNavigationBar();
}

void AbstractMenuViewController::viewDidLoad()
{
    ui::NavigationController* navigation = navigationController();
    // With pages A and B on the stack, A counts as first and gets no back button, while B gets
    // one. A page without a navigation controller counts as not first.
    const bool first = navigation && !navigation->viewControllers().empty() &&
                       navigation->viewControllers().front() == this;
    if (!first)
        navigationItem().leftBarButtonItem = backButton();
    // Right items set before this call are kept, and a hidden bar gets no close button.
    if (navigationItem().rightBarButtonItems.empty() && (!navigation || !navigation->isNavigationBarHidden()))
        navigationItem().rightBarButtonItems = {closeButton()};
    navigationItem().hidesBackButton = true;
    if (navigation)
        navigation->updateNavigationBar();
}

void AbstractMenuViewController::didPressBackButton()
{
    if (auto* navigation = navigationController())
        navigation->popViewControllerAnimated(true);
}

void AbstractMenuViewController::didPressCloseButton()
{
    ui::NavigationController* navigation = navigationController();
    if (!navigation || !navigation->presentingViewController()) {
        NotificationManager::getInstance().notifyListeners(kNotificationHideHome);
        return;
    }
    // The callback may run after the stack has been destroyed, hence the guarded pointer.
    QPointer<ui::NavigationController> stack(navigation);
    navigation->dismissViewControllerAnimated(true, [stack] {
        if (stack)
            stack->popToRootViewControllerAnimated(false);
    });
}

} // namespace app
