// The base of the menu pages (route list, route page, man-overboard screen, weather, search,
// information page) and of the map controller: every page gets the same navigation bar, a back
// button from the second page on and a close button that puts the whole menu away.
#pragma once
#include "ui/ViewController.h"

#include <memory>

namespace app {

class AbstractMenuViewController : public ui::ViewController {
    Q_OBJECT
public:
    using ui::ViewController::ViewController;

    // Subclasses call it first.
    void viewDidLoad() override;
    bool prefersStatusBarHidden() const override { return true; }

    // New items each time: "◅" pops the stack, the icon-face close glyph closes the menu.
    std::shared_ptr<ui::BarButtonItem> backButton();
    std::shared_ptr<ui::BarButtonItem> closeButton();
    // The right items: the close button outermost, then `item`.
    void setRightBarButtonItem(const std::shared_ptr<ui::BarButtonItem>& item);
    void didPressBackButton();
    // An embedded menu asks the tablet's root to put the home panel away; a presented one is
    // dismissed and its stack returns to its root.
    void didPressCloseButton();
    void closeMenu() { didPressCloseButton(); }
};

} // namespace app
