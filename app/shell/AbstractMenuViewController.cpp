// The menu pages' common bar buttons.
#include "shell/AbstractMenuViewController.h"

#include "ui/NavigationController.h"

#include <QPointer>

namespace app {

void AbstractMenuViewController::viewDidLoad()
{
    QPointer<AbstractMenuViewController> self(this);
    navigationItem().rightBarButtonItems = {std::make_shared<ui::BarButtonItem>(ui::BarButtonItem{"Close", [self] {
                                                                                     if (self)
                                                                                         self->closeMenu();
                                                                                 },
                                                                                 "menu.close"})};
    if (auto* navigation = navigationController())
        navigation->updateNavigationBar();
}

void AbstractMenuViewController::closeMenu()
{
    ui::ViewController* menu = navigationController();
    if (!menu)
        menu = this;
    if (menu->presentingViewController())
        menu->dismissViewControllerAnimated(false);
    else if (auto* navigation = navigationController())
        navigation->popToRootViewControllerAnimated(false);
}

} // namespace app
