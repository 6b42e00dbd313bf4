// The base of the menu pages (route list, route page, man-overboard screen, weather, search,
// information page): a close button on the right of the navigation bar that closes the whole
// menu; the navigation controller gives the back button from the second page on.
#pragma once
#include "ui/ViewController.h"

namespace app {

class AbstractMenuViewController : public ui::ViewController {
    Q_OBJECT
public:
    using ui::ViewController::ViewController;

    // Subclasses call it first.
    void viewDidLoad() override;
    // The close button's action: the presented menu goes, or its stack returns to its root.
    void closeMenu();
};

} // namespace app
