// A stack of controllers under a navigation bar: push, pop, pop to the root. The bar shows
// the top controller's title and bar items, and a back button from the second level on.
#pragma once
#include "ui/ViewController.h"

#include <QColor>
#include <QFont>

#include <optional>

class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace app::ui {

// The look of every navigation bar, set once at launch; unset parts keep Qt's own. The bar
// itself is flat: no background picture, no shadow line.
struct NavigationBarAppearance {
    std::optional<QColor> tintColor;
    std::optional<QFont> titleFont;
    std::optional<QColor> titleColor;
    std::optional<QFont> buttonFont;  // bar button items, normal state
    std::optional<QColor> buttonColor;
};

// Set on the bar button a pushed page shows in place of back (its own Cancel), on an item that
// stands for back, and on any control that is its level's way back (a panel's close, a Done
// that ends editing): Escape presses it.
inline constexpr char kStandsForBackProperty[] = "standsForBack";

class NavigationController : public ViewController {
    Q_OBJECT
public:
    static NavigationBarAppearance& appearance();

    explicit NavigationController(ViewController* root = nullptr, QObject* parent = nullptr);

    // Takes ownership. Animated moves end their appearance after the transition's time.
    virtual void pushViewController(ViewController* controller, bool animated);
    // The popped controllers are deleted once their views have gone; the returned pointers
    // are for comparison only after that.
    virtual ViewController* popViewControllerAnimated(bool animated);
    virtual std::vector<ViewController*> popToRootViewControllerAnimated(bool animated);
    std::vector<ViewController*> viewControllers() const { return childViewControllers(); }
    ViewController* topViewController() const;

    bool isNavigationBarHidden() const { return m_barHidden; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    QWidget* navigationBar() const { return m_bar; }
    static constexpr int kBarHeight = 44;

    // Shows the top controller's navigation item again (after it changed).
    void updateNavigationBar();

protected:
    void loadView() override;
    std::vector<ViewController*> appearanceChildren() const override;

private:
    // Moves from the top controller to `to`, removing `removed` once the move has ended.
    void transition(ViewController* from, ViewController* to, std::vector<ViewController*> removed, bool animated,
                    bool added = false);
    QToolButton* barButton(const std::shared_ptr<BarButtonItem>& item, const QString& fallbackName);

    QWidget* m_bar = nullptr;
    QStackedWidget* m_stack = nullptr;
    bool m_barHidden = false;
};

} // namespace app::ui
