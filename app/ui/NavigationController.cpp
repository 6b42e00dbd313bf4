// The navigation stack on a stacked widget.
#include "ui/NavigationController.h"

#include "look/Talvo.h"
#include "ui/Animation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace app::ui {

NavigationController::NavigationController(ViewController* root, QObject* parent)
    : ViewController(parent)
{
    if (root) {
        addChildViewController(root);
        root->didMoveToParentViewController(this);
    }
}

NavigationBarAppearance& NavigationController::appearance()
{
    static NavigationBarAppearance look;
    return look;
}

namespace {

void setForeground(QWidget* widget, const std::optional<QColor>& colour)
{
    if (!colour)
        return;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, *colour);
    palette.setColor(QPalette::ButtonText, *colour);
    widget->setPalette(palette);
}

void paintOpaque(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

void NavigationController::loadView()
{
    auto* view = new QWidget;
    view->setObjectName("navigation");
    // A page covers what it is shown over, its bar included.
    paintOpaque(view, Qt::white);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new QWidget;
    m_bar->setObjectName("navigation.bar");
    m_bar->setFixedHeight(kBarHeight);
    paintOpaque(m_bar, QColor(247, 247, 247));
    m_bar->setVisible(!m_barHidden);
    m_stack = new QStackedWidget;
    m_stack->setObjectName("navigation.stack");
    column->addWidget(m_bar);
    column->addWidget(m_stack, 1);
    setView(view);
    for (ViewController* child : childViewControllers())
        m_stack->addWidget(child->view());
    if (ViewController* top = topViewController())
        m_stack->setCurrentWidget(top->view());
    updateNavigationBar();
}

ViewController* NavigationController::topViewController() const
{
    return childViewControllers().empty() ? nullptr : childViewControllers().back();
}

std::vector<ViewController*> NavigationController::appearanceChildren() const
{
    ViewController* top = topViewController();
    return top ? std::vector<ViewController*>{top} : std::vector<ViewController*>{};
}

void NavigationController::pushViewController(ViewController* controller, bool animated)
{
    if (!controller || controller->parentViewController() == this)
        return;
    view();
    ViewController* from = topViewController();
    addChildViewController(controller);
    m_stack->addWidget(controller->view());
    transition(from, controller, {}, animated, true);
}

ViewController* NavigationController::popViewControllerAnimated(bool animated)
{
    const auto stack = childViewControllers();
    if (stack.size() < 2)
        return nullptr;
    transition(stack.back(), stack[stack.size() - 2], {stack.back()}, animated);
    return stack.back();
}

std::vector<ViewController*> NavigationController::popToRootViewControllerAnimated(bool animated)
{
    const auto stack = childViewControllers();
    if (stack.size() < 2)
        return {};
    std::vector<ViewController*> removed(stack.begin() + 1, stack.end());
    transition(stack.back(), stack.front(), removed, animated);
    return removed;
}

void NavigationController::transition(ViewController* from, ViewController* to,
                                      std::vector<ViewController*> removed, bool animated, bool added)
{
    view();
    // Appearance is only told while the stack itself is on screen.
    const bool onScreen = isAppeared();
    for (ViewController* going : removed)
        going->willMoveToParentViewController(nullptr);
    if (onScreen) {
        if (from)
            from->beginAppearanceTransition(false, animated);
        to->beginAppearanceTransition(true, animated);
    }
    m_stack->setCurrentWidget(to->view());
    updateNavigationBar();
    QPointer<NavigationController> self(this);
    QPointer<ViewController> fromGuard(from), toGuard(to);
    std::vector<QPointer<ViewController>> goingGuards(removed.begin(), removed.end());
    auto done = [self, fromGuard, toGuard, goingGuards, onScreen, added](bool) {
        if (!self)
            return;
        if (onScreen) {
            if (fromGuard)
                fromGuard->endAppearanceTransition();
            if (toGuard)
                toGuard->endAppearanceTransition();
        }
        if (added && toGuard)
            toGuard->didMoveToParentViewController(self);
        for (const auto& going : goingGuards) {
            if (!going)
                continue;
            self->m_stack->removeWidget(going->view());
            going->removeFromParentViewController();
            going->deleteLater();
        }
        // An animated pop showed the leaving page's bar until now.
        if (!goingGuards.empty())
            self->updateNavigationBar();
    };
    if (animated)
        animate(kTransitionMs, Curve::EaseInOut, [](double) {}, done);
    else
        done(true);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool)
{
    m_barHidden = hidden;
    if (m_bar)
        m_bar->setVisible(!hidden);
}

QToolButton* NavigationController::barButton(const std::shared_ptr<BarButtonItem>& item, const QString& fallbackName)
{
    auto* button = new QToolButton;
    button->setText(tlvIconText(item->title));
    button->setAutoRaise(true);
    if (const auto& font = appearance().buttonFont)
        button->setFont(*font);
    setForeground(button, appearance().buttonColor ? appearance().buttonColor : appearance().tintColor);
    button->setObjectName(item->objectName.isEmpty() ? fallbackName : item->objectName);
    button->setProperty(kStandsForBackProperty, item->standsForBack);
    // The connection holds the item: the bar is rebuilt whenever the top controller changes.
    connect(button, &QToolButton::clicked, button, [item]() {
        if (item->action)
            item->action();
    });
    return button;
}

namespace {
// Marks a controller's title view: the bar gives it back instead of deleting it.
constexpr char kLentTitleView[] = "navigationTitleViewLent";
} // namespace

void NavigationController::updateNavigationBar()
{
    if (!m_bar)
        return;
    delete m_bar->layout();
    // Deleted later: the press of one of these buttons may be what changed the bar.
    for (QWidget* old : m_bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->setParent(nullptr);
        if (!old->property(kLentTitleView).toBool())
            old->deleteLater();
    }
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(8, 0, 8, 0);
    ViewController* top = topViewController();
    if (!top)
        return;
    const NavigationItem& item = top->navigationItem();
    const auto stack = childViewControllers();
    if (item.leftBarButtonItem) {
        QAbstractButton* left = barButton(item.leftBarButtonItem, "navigation.left");
        // In place of back (a page's own Cancel): the way back that Escape takes.
        if (item.hidesBackButton && stack.size() > 1)
            left->setProperty(kStandsForBackProperty, true);
        row->addWidget(left);
    } else if (stack.size() > 1 && !item.hidesBackButton) {
        // The standard back button names the controller below.
        auto back = std::make_shared<BarButtonItem>();
        const QString below = stack[stack.size() - 2]->title();
        back->title = below.isEmpty() ? QString::fromUtf8("\u25C5") : below;
        back->objectName = "navigation.back";
        QPointer<NavigationController> self(this);
        back->action = [self]() {
            if (self)
                self->popViewControllerAnimated(true);
        };
        row->addWidget(barButton(back, "navigation.back"));
    }
    if (item.titleView) {
        item.titleView->setProperty(kLentTitleView, true);
        row->addWidget(item.titleView, 1, Qt::AlignCenter);
    } else {
        auto* title = new QLabel(item.title);
        title->setObjectName("navigation.title");
        title->setAlignment(Qt::AlignCenter);
        title->setFont(appearance().titleFont.value_or(tlv_appBoldFontWithSize(17)));
        setForeground(title, appearance().titleColor);
        row->addWidget(title, 1);
    }
    int index = 0;
    for (const auto& right : item.rightBarButtonItems)
        row->addWidget(barButton(right, QString("navigation.right.%1").arg(index++)));
    // Shown now, not on the next turn of the event loop as a layout would.
    for (QWidget* shown : m_bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        shown->setVisible(true);
    row->activate();
}

} // namespace app::ui
