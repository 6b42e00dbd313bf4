// View controllers, their presentation and the window.
#include "ui/ViewController.h"

#include "ui/Animation.h"
#include "ui/NavigationController.h"
#include "ui/SyntheticInput.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QShowEvent>

#include <algorithm>
#include <functional>
#include <iterator>

namespace app::ui {

namespace {

// A QPointer, so the slot reads null once the key window is deleted.
QPointer<Window>& keyWindowSlot()
{
    static QPointer<Window> key;
    return key;
}

bool& statusBarHiddenSlot()
{
    static bool hidden = false;
    return hidden;
}

} // namespace

bool statusBarHidden() { return statusBarHiddenSlot(); }
void setStatusBarHidden(bool hidden) { statusBarHiddenSlot() = hidden; }

// By default a presented view covers its whole container; a subclass overrides this to place it
// otherwise.
QRect PresentationController::frameOfPresentedViewInContainerView(const QSize& container) const
{
    return QRect(QPoint(0, 0), container);
}

void TransitionCoordinator::animateAlongsideTransition(std::function<void(double)> animation,
                                                       std::function<void(bool)> completion)
{
    // Runs for the coordinator's own duration, which both present and dismiss set to the time of
    // their fade.
    animate(m_durationMs, Curve::EaseOut, std::move(animation), std::move(completion));
}

ViewController::ViewController(QObject* parent) : QObject(parent) {}

ViewController::~ViewController()
{
    // Children and presented controllers are QObject children, deleted after this body:
    // they must not reach back into this half-destroyed controller.
    for (ViewController* child : m_children)
        child->m_parent = nullptr;
    if (m_presented)
        m_presented->m_presenting = nullptr;
    // Both directions are unlinked, so neither a presenter nor a parent is left with a pointer to
    // a deleted controller.
    if (m_presenting && m_presenting->m_presented == this)
        m_presenting->m_presented = nullptr;
    if (m_parent) {
        auto& siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    delete m_view.data();
}

namespace {

std::function<void()>& viewLoadedHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

QWidget* ViewController::view()
{
    // The view is made on first use. A loadView override must hand its widget to setView and not
    // call view(), which would start loading again while m_view is still null. By the time
    // viewDidLoad runs m_view is set, so calling view() from there is fine.
    if (!m_view) {
        loadView();
        if (!m_view)
            setView(new QWidget);
        viewDidLoad();
        // Called after viewDidLoad, once for each view loaded by any controller, as the hook is
        // shared by all of them.
        if (viewLoadedHook())
            viewLoadedHook()();
    }
    return m_view;
}

void ViewController::setViewLoadedHook(std::function<void()> hook)
{
    viewLoadedHook() = std::move(hook);
}

void ViewController::loadView()
{
    setView(new QWidget);
}

void ViewController::setView(QWidget* view)
{
    m_view = view;
}

void ViewController::setTitle(const QString& title)
{
    m_title = title;
    m_navigationItem.title = title;
    // The bar shows the title of the item, so it must be refreshed after both fields are set.
    if (auto* navigation = navigationController())
        navigation->updateNavigationBar();
}

NavigationController* ViewController::navigationController() const
{
    // Starts at the parent, so a navigation controller finds the one around it and not itself; the
    // nearest wins.
    for (ViewController* up = m_parent; up; up = up->m_parent)
        if (auto* navigation = qobject_cast<NavigationController*>(up))
            return navigation;
    return nullptr;
}

void ViewController::addChildViewController(ViewController* child)
{
    // A controller already in the list is not added twice.
    if (!child || child == this || child->m_parent == this)
        return;
    // Leaves its old parent first, so that a controller is in one list of children at a time.
    if (child->m_parent)
        child->removeFromParentViewController();
    // Called while the child has no parent yet, so navigationController() still finds nothing from
    // inside it.
    child->willMoveToParentViewController(this);
    m_children.push_back(child);
    child->m_parent = this;
    child->setParent(this);
}

void ViewController::removeFromParentViewController()
{
    if (!m_parent)
        return;
    auto& siblings = m_parent->m_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    m_parent = nullptr;
    // The controller has no QObject owner after this; the caller must delete it or give it a new
    // parent. As the parent's list was changed above, this must not be called while iterating over
    // that list.
    setParent(nullptr);
    didMoveToParentViewController(nullptr);
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated)
{
    if (appearing) {
        // A second begin in the same direction does nothing. One in the other direction takes
        // over: Appearing turns to Disappearing, and a single end then leads to Disappeared
        // without viewDidAppear having run.
        if (m_appearance == Appearance::Appeared || m_appearance == Appearance::Appearing)
            return;
        m_appearance = Appearance::Appearing;
        // Loads the view if need be, so that viewDidLoad always comes before viewWillAppear.
        view();
        viewWillAppear(animated);
    } else {
        if (m_appearance == Appearance::Disappeared || m_appearance == Appearance::Disappearing)
            return;
        m_appearance = Appearance::Disappearing;
        viewWillDisappear(animated);
    }
    // Kept for endAppearanceTransition, which takes no argument but passes this to viewDidAppear
    // or viewDidDisappear.
    m_appearingAnimated = animated;
    // Children follow their parent; one already in the wanted state returns at once from its own
    // check.
    for (ViewController* child : appearanceChildren())
        child->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition()
{
    if (m_appearance == Appearance::Appearing) {
        m_appearance = Appearance::Appeared;
        viewDidAppear(m_appearingAnimated);
    } else if (m_appearance == Appearance::Disappearing) {
        m_appearance = Appearance::Disappeared;
        viewDidDisappear(m_appearingAnimated);
    } else {
        // An end without a begin stops here and does not reach the children, so a repeated end is
        // harmless.
        return;
    }
    for (ViewController* child : appearanceChildren())
        child->endAppearanceTransition();
}

void ViewController::setPresentationController(std::unique_ptr<PresentationController> controller)
{
    m_presentation = std::move(controller);
}

QWidget* ViewController::containerFor() const
{
    // Null until the view is loaded; a controller without a loaded view therefore cannot present.
    return m_view ? m_view->window() : nullptr;
}

QWidget* ViewController::placedView()
{
    // A presentation may put a view of its own around the controller's. This outer one is what
    // gets placed, faded and hidden.
    QWidget* placed = m_presentation ? m_presentation->presentedView() : nullptr;
    return placed ? placed : view();
}

bool ViewController::presentViewController(ViewController* controller, bool animated, std::function<void()> completion)
{
    QWidget* container = containerFor();
    // Refused before anything changes: on false the caller still owns the controller and the
    // completion is not called. One controller presents at most one other at a time, and none is
    // presented twice at once.
    if (!controller || controller == this || m_presented || controller->m_presenting || !container)
        return false;
    controller->setParent(this);
    m_presented = controller;
    controller->m_presenting = this;
    static quint64 presentations = 0;
    // Ever growing, so that topPresentedViewController can tell which of several presentations in
    // the tree came last.
    controller->m_presentationOrder = ++presentations;
    if (!controller->m_presentation && controller->m_transitioningDelegate)
        controller->m_presentation =
            controller->m_transitioningDelegate->presentationControllerForPresentedViewController(controller, this, this);
    // Also covers a delegate that returned null; the code below and the dismissal use
    // m_presentation without a check.
    if (!controller->m_presentation)
        controller->m_presentation = std::make_unique<PresentationController>();
    PresentationController* presentation = controller->m_presentation.get();
    controller->view();
    QWidget* view = controller->placedView();
    const QRect frame = presentation->frameOfPresentedViewInContainerView(container->size());
    if (view->windowType() == Qt::Dialog) {
        // A dialog stays a window of its own, placed over its container.
        view->setParent(container, view->windowFlags());
        // A window is placed in screen coordinates, so the frame's corner is mapped out of the
        // container. A child, below, takes the frame as it is.
        view->setGeometry(QRect(container->mapToGlobal(frame.topLeft()), frame.size()));
    } else {
        view->setParent(container);
        view->setGeometry(frame);
    }
    // Made before the presentation and the controller hear of the transition, so that they can
    // animate alongside it.
    if (animated)
        controller->m_coordinator = std::make_unique<TransitionCoordinator>(kTransitionMs);
    presentation->setTransitionAnimated(animated);
    presentation->presentationTransitionWillBegin(container);
    controller->beginAppearanceTransition(true, animated);
    // Transparent before it is shown, or the view would flash at full strength ahead of the fade.
    if (animated)
        setAlpha(view, 0.0);
    // Needed even for a view shown earlier, because setParent hides a widget.
    view->show();
    view->raise();
    QPointer<ViewController> self(this);
    QPointer<ViewController> guard(controller);
    // Either controller may be deleted while the fade runs, hence the two guards; the completion
    // is called even then.
    auto done = [self, guard, completion](bool finished) {
        if (guard) {
            guard->m_coordinator.reset();
            guard->endAppearanceTransition();
            guard->m_presentation->presentationTransitionDidEnd(finished);
            // The presenter's view is hidden only once the new one covers it, and stays if the
            // fade was cut short.
            if (finished && self && guard->m_presentation->shouldRemovePresentersView())
                self->view()->hide();
        }
        if (completion)
            completion();
    };
    if (animated)
        animateAlpha(view, 1.0, kTransitionMs, Curve::EaseOut, done);
    else
        done(true);
    return true;
}

ViewController* ViewController::topPresentedViewController()
{
    ViewController* top = nullptr;
    std::function<void(ViewController*)> visit = [&](ViewController* controller) {
        // Children are searched as well, since a page deep in a container may be the one
        // presenting. With root's presentation numbered 2 and a child's numbered 3, the child's is
        // returned.
        for (ViewController* child : controller->m_children)
            visit(child);
        if (ViewController* up = controller->m_presented) {
            // One fading out is gone already for the next press.
            if (up->m_appearance != Appearance::Disappearing &&
                (!top || up->m_presentationOrder > top->m_presentationOrder))
                top = up;
            // Visited even when `up` itself is fading out and was passed over.
            visit(up);
        }
    };
    visit(this);
    return top;
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion)
{
    // With nothing presented, the request goes to the presenter, so a controller can dismiss
    // itself. One that neither presents nor is presented has nothing to do and completes at once.
    if (!m_presented) {
        if (m_presenting)
            m_presenting->dismissViewControllerAnimated(animated, std::move(completion));
        else if (completion)
            completion();
        return;
    }
    // Without animation the inner call finishes before it returns, so a chain is taken down from
    // its far end and target presents nothing when its own dismissal starts.
    ViewController* target = m_presented;
    // Whatever the presented controller presents goes with it, at once.
    if (target->m_presented)
        target->dismissViewControllerAnimated(false);
    if (animated)
        target->m_coordinator = std::make_unique<TransitionCoordinator>(kTransitionMs);
    // Back before the fade begins, as the leaving view uncovers it little by little.
    if (target->m_presentation->shouldRemovePresentersView())
        view()->show();
    target->m_presentation->setTransitionAnimated(animated);
    target->m_presentation->dismissalTransitionWillBegin();
    // Marks the target as Disappearing, which makes topPresentedViewController skip it.
    // m_presented stays set until `done`, so a new presentation from here is refused until then.
    target->beginAppearanceTransition(false, animated);
    QPointer<ViewController> self(this);
    QPointer<ViewController> guard(target);
    auto done = [self, guard, completion](bool finished) {
        if (guard) {
            guard->m_coordinator.reset();
            // Hidden before the appearance ends, so viewDidDisappear finds the view off the
            // screen.
            guard->placedView()->hide();
            guard->endAppearanceTransition();
            guard->m_presentation->dismissalTransitionDidEnd(finished);
            // Lets a controller that is kept after its dismissal be presented again.
            guard->m_presenting = nullptr;
            // Deleted later: the dismissal may come from inside one of its own widgets.
            if (!guard->m_keptAfterDismissal)
                guard->deleteLater();
        }
        // If the target was deleted meanwhile, its destructor has cleared m_presented already; the
        // comparison keeps a newer presentation from being wiped out.
        if (self && self->m_presented == guard.data())
            self->m_presented = nullptr;
        if (completion)
            completion();
    };
    if (animated)
        animateAlpha(target->placedView(), 0.0, kTransitionMs, Curve::EaseIn, done);
    else
        done(true);
}

Window::Window(QWidget* parent) : QWidget(parent)
{
    setObjectName("window");
}

Window::~Window()
{
    // Deleted while the window is still whole. A deleted QObject leaves its parent's children, so
    // QWidget does not delete it a second time.
    delete m_root;
    if (keyWindowSlot() == this)
        keyWindowSlot() = nullptr;
}

void Window::setRootViewController(ViewController* root)
{
    if (root == m_root)
        return;
    if (m_root) {
        // In a window that is not visible the old root gets no disappearance calls from here.
        if (isVisible()) {
            m_root->beginAppearanceTransition(false, false);
            m_root->endAppearanceTransition();
        }
        delete m_root;
    }
    m_root = root;
    if (!m_root)
        return;
    m_root->setParent(this);
    QWidget* view = m_root->view();
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
    // Under the window's other children, which keep their place over a new root.
    view->lower();
    // When the window is not yet visible, showEvent makes these calls instead.
    if (isVisible()) {
        m_root->beginAppearanceTransition(true, false);
        m_root->endAppearanceTransition();
    }
}

void Window::makeKeyAndVisible()
{
    // Set before show(), whose event takes the slot only when it is empty; this window becomes key
    // even if another was.
    keyWindowSlot() = this;
    show();
}

Window* Window::keyWindow()
{
    return keyWindowSlot();
}

void Window::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!keyWindowSlot())
        keyWindowSlot() = this;
    // A spontaneous event comes from the window system, as when the user restores a minimised
    // window; only a show by the application counts as an appearance.
    if (m_root && !event->spontaneous()) {
        m_root->beginAppearanceTransition(true, false);
        m_root->endAppearanceTransition();
    }
}

void Window::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_root && !event->spontaneous()) {
        m_root->beginAppearanceTransition(false, false);
        m_root->endAppearanceTransition();
    }
}

void Window::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // Only the minimised flag of the old state matters, and the signal is sent only if the answer
    // differs from the present one.
    const bool wasActive = !(static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized);
    if (wasActive != isActive())
        emit activeChanged(isActive());
}

namespace {

// Whether `a` is drawn over `b`: the later child of the widget where their ancestries part
// (Qt keeps a parent's children in stacking order); a widget lies over its ancestors.
bool drawnOver(const QWidget* a, const QWidget* b)
{
    std::vector<const QWidget*> fromA, fromB;
    for (const QWidget* w = a; w; w = w->parentWidget())
        fromA.push_back(w);
    for (const QWidget* w = b; w; w = w->parentWidget())
        fromB.push_back(w);
    // Each chain runs from the widget up to its topmost ancestor, so walking both backwards starts
    // at the shared top and stops where they part.
    auto ia = fromA.rbegin(), ib = fromB.rbegin();
    while (ia != fromA.rend() && ib != fromB.rend() && *ia == *ib) {
        ++ia;
        ++ib;
    }
    // `a` is `b` itself or one of its ancestors.
    if (ia == fromA.rend())
        return false;
    if (ib == fromB.rend())
        return true;
    // Needs a common ancestor, which wayBackIn ensures by comparing widgets of one level. raise()
    // moves a child to the end of this list, so a higher index is drawn later.
    const QObjectList& siblings = (*ia)->parentWidget()->children();
    return siblings.indexOf(*ia) > siblings.indexOf(*ib);
}

// Whether the widget, or what it stands in below `level`, has faded out of sight.
bool fadedOut(const QWidget* widget, const QWidget* level)
{
    // `level` itself is not tested, so a level still fading in from zero already offers its way
    // back.
    for (const QWidget* up = widget; up && up != level; up = up->parentWidget())
        if (alpha(up) <= 0)
            return true;
    return false;
}

// The way back a level shows, by rank: what stands for back, the bar's back, a menu page's
// back, its close; the top-most of the best rank. Pages popped or covered keep their buttons,
// hidden: only visible ones count.
QWidget* wayBackIn(QWidget* level)
{
    // The order is the rank: 1, 2 and 3 for these names, after 0 for a widget with the property.
    static const char* const names[] = {"navigation.back", "menu.back", "menu.close"};
    QWidget* best = nullptr;
    int bestRank = 0;
    for (QWidget* widget : level->findChildren<QWidget*>()) {
        int rank = 0;
        if (!widget->property(kStandsForBackProperty).toBool()) {
            // A name counts only on a button, while the property works on any widget.
            if (!qobject_cast<QAbstractButton*>(widget))
                continue;
            const auto named = std::find(std::begin(names), std::end(names), widget->objectName());
            if (named == std::end(names))
                continue;
            rank = 1 + static_cast<int>(named - std::begin(names));
        }
        if (!widget->isVisible() || fadedOut(widget, level))
            continue;
        // The property beats any name wherever the two lie; drawnOver decides only between equals,
        // such as the back buttons of two stacked pages.
        if (!best || rank < bestRank || (rank == bestRank && drawnOver(widget, best))) {
            best = widget;
            bestRank = rank;
        }
    }
    return best;
}

} // namespace

void Window::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape || !m_root) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Only the latest presentation is searched, so a back button beneath it is not pressed.
    ViewController* top = m_root->topPresentedViewController();
    if (QWidget* back = wayBackIn(top ? top->view() : m_root->view())) {
        // A control of our own is pressed as a finger presses it (a switch that toggles as it
        // is pressed, a Done that is one).
        if (auto* button = qobject_cast<QAbstractButton*>(back))
            button->click();
        else
            sendTap(back);
        return;
    }
    // The level shows no way back: a presented one is dismissed, and the root may use the key
    // itself before it goes on to Qt.
    if (top)
        top->dismissViewControllerAnimated(true);
    else if (!m_root->closeOnEscape())
        QWidget::keyPressEvent(event);
}

void Window::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_root)
        return;
    m_root->view()->setGeometry(rect());
    // Follows the chain that starts at the root; each presentation gets the new window size and
    // decides its own frame.
    for (ViewController* up = m_root->presentedViewController(); up; up = up->presentedViewController())
        up->presentationController()->viewWillTransitionToSize(size());
}

} // namespace app::ui
