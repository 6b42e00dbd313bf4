// The controller layer over Qt Widgets: a view controller owns one view (a QWidget), loads
// it on first use, hears when it will and did appear and disappear, contains child
// controllers, and presents other controllers modally on top of itself.
#pragma once
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace app::ui {

class NavigationController;
class ViewController;

// A button of a navigation bar: a title (or an icon-face glyph) and what a press does.
struct BarButtonItem {
    QString title;
    std::function<void()> action;
    QString objectName; // for scripts and tests; "" gives a name from the title
    // The page's one way back where it has no back button (a Done that ends it): Escape presses it.
    bool standsForBack = false;
};

// What a controller shows in a navigation bar while it is on top.
struct NavigationItem {
    QString title;
    // Shown in place of the title while set; the controller keeps it (the bar only lends it a
    // place, and lets it go when it is rebuilt).
    QPointer<QWidget> titleView;
    std::shared_ptr<BarButtonItem> leftBarButtonItem;
    std::vector<std::shared_ptr<BarButtonItem>> rightBarButtonItems;
    bool hidesBackButton = false;
};

// The hook of a presentation: where the presented view goes in its container (the window)
// and notices around the transitions. The default fills the container.
class PresentationController {
public:
    virtual ~PresentationController() = default;
    virtual QRect frameOfPresentedViewInContainerView(const QSize& container) const;
    virtual void presentationTransitionWillBegin(QWidget* /*container*/) {}
    virtual void presentationTransitionDidEnd(bool /*completed*/) {}
    virtual void dismissalTransitionWillBegin() {}
    virtual void dismissalTransitionDidEnd(bool /*completed*/) {}

    // The view that goes into the container; null: the presented controller's own view.
    virtual QWidget* presentedView() { return nullptr; }
    // True: the presenter's view is hidden while the presentation covers it.
    virtual bool shouldRemovePresentersView() const { return false; }
    // The container (the window) changed size: the presentation lays its views out again.
    virtual void viewWillTransitionToSize(const QSize& /*size*/) {}
    // Whether the transition now beginning is animated (set before the will-begin notices):
    // what runs alongside it animates too.
    bool isTransitionAnimated() const { return m_transitionAnimated; }
    void setTransitionAnimated(bool animated) { m_transitionAnimated = animated; }

private:
    bool m_transitionAnimated = false;
};

// Hands out the presentation controller of a controller presented with it.
class TransitioningDelegate {
public:
    virtual ~TransitioningDelegate() = default;
    virtual std::unique_ptr<PresentationController>
    presentationControllerForPresentedViewController(ViewController* presented, ViewController* presenting,
                                                     ViewController* source) = 0;
};

// An animated presentation or dismissal under way: animations started alongside it take
// its duration and end with it.
class TransitionCoordinator {
public:
    explicit TransitionCoordinator(int durationMs) : m_durationMs(durationMs) {}
    int transitionDurationMs() const { return m_durationMs; }
    // `animation` gets the progress 0..1; `completion` runs when the transition has ended.
    void animateAlongsideTransition(std::function<void(double progress)> animation,
                                    std::function<void(bool finished)> completion = {});

private:
    int m_durationMs;
};

class ViewController : public QObject {
    Q_OBJECT
public:
    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    // The view, loaded (loadView, then viewDidLoad) on first use.
    QWidget* view();
    bool isViewLoaded() const { return m_view != nullptr; }
    // Run after every view that loads (a start-up that is long to build lets other work go on
    // between its screens); none by default.
    static void setViewLoadedHook(std::function<void()> hook);
    void loadViewIfNeeded() { view(); }

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    NavigationItem& navigationItem() { return m_navigationItem; }
    QSize preferredContentSize() const { return m_preferredContentSize; }
    void setPreferredContentSize(const QSize& size) { m_preferredContentSize = size; }
    virtual bool prefersStatusBarHidden() const { return false; }
    // Escape reached this controller, the window's root with nothing presented over it and no
    // back or close button on screen: true when it closed something of its own (a panel).
    virtual bool closeOnEscape() { return false; }

    // Containment: the parent owns its children. The caller brackets the view's move with
    // willMove/didMove as the parent's own code decides where the view goes.
    void addChildViewController(ViewController* child);
    void removeFromParentViewController();
    ViewController* parentViewController() const { return m_parent; }
    const std::vector<ViewController*>& childViewControllers() const { return m_children; }
    virtual void willMoveToParentViewController(ViewController*) {}
    virtual void didMoveToParentViewController(ViewController*) {}
    NavigationController* navigationController() const;

    // Presentation. The presented controller is owned by this one until dismissed. Its view
    // goes into the window over everything (or, when it is a window of its own, a dialog,
    // stays one), framed by its presentation controller. Presenting while something is
    // already presented is refused (false), as is presenting from a controller without view
    // in a window.
    bool presentViewController(ViewController* controller, bool animated, std::function<void()> completion = {});
    // Dismisses what this controller presents, or, when it presents nothing, this controller
    // itself from its presenter.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const { return m_presented; }
    ViewController* presentingViewController() const { return m_presenting; }
    // What was presented last and is still up (not on its way out) anywhere under this
    // controller: presented by it, by a child of it, or by what those present; null when none.
    // A tablet's panels present over the whole window too, so the root alone does not tell.
    ViewController* topPresentedViewController();
    // While this controller's animated presentation or dismissal runs; null otherwise.
    TransitionCoordinator* transitionCoordinator() const { return m_coordinator.get(); }
    void setPresentationController(std::unique_ptr<PresentationController> controller);
    PresentationController* presentationController() const { return m_presentation.get(); }
    // Not owned; when set (and no presentation controller is), it makes the presentation
    // controller of the next presentation of this controller.
    void setTransitioningDelegate(TransitioningDelegate* delegate) { m_transitioningDelegate = delegate; }
    TransitioningDelegate* transitioningDelegate() const { return m_transitioningDelegate; }
    // A controller presented again and again (a menu a root screen keeps) outlives its
    // dismissals; others are deleted once dismissed.
    void setKeptAfterDismissal(bool kept) { m_keptAfterDismissal = kept; }

    // Lifecycle, called by the containers; appearance goes on to the children shown.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    bool isAppeared() const { return m_appearance == Appearance::Appeared; }

    // Milliseconds of the animated transitions.
    static constexpr int kTransitionMs = 300;

protected:
    void setView(QWidget* view);
    // The children whose appearance follows this controller's.
    virtual std::vector<ViewController*> appearanceChildren() const { return m_children; }
    virtual void navigationItemChanged() {}

private:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    QWidget* containerFor() const;
    // The view the presentation placed into the container.
    QWidget* placedView();

    QPointer<QWidget> m_view;
    QString m_title;
    NavigationItem m_navigationItem;
    QSize m_preferredContentSize;
    ViewController* m_parent = nullptr;
    std::vector<ViewController*> m_children;
    ViewController* m_presented = nullptr;
    ViewController* m_presenting = nullptr;
    // When it was presented, among all presentations: the later one lies on top.
    quint64 m_presentationOrder = 0;
    std::unique_ptr<PresentationController> m_presentation;
    std::unique_ptr<TransitionCoordinator> m_coordinator;
    TransitioningDelegate* m_transitioningDelegate = nullptr;
    Appearance m_appearance = Appearance::Disappeared;
    bool m_appearingAnimated = false;
    bool m_keptAfterDismissal = false;
};

// The application's window: a top-level widget with the root controller's view filling it.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);
    ~Window() override;
    // Takes ownership; the old root goes.
    void setRootViewController(ViewController* root);
    ViewController* rootViewController() const { return m_root; }
    // The window alerts and presentations start from: the last one made key.
    void makeKeyAndVisible();
    static Window* keyWindow();
    // Active unless minimised: what an inactive application is on a desktop.
    bool isActive() const { return !(windowState() & Qt::WindowMinimized); }

signals:
    void activeChanged(bool active);

protected:
    void changeEvent(QEvent* event) override;
    // Escape is the back button, one level per press. In what lies on top (the controller
    // presented last, wherever it was presented from, else the root's view) it presses the way
    // back that level shows: a control that stands for back (a page's own Cancel or Done, a
    // panel's close), else the bar's back, a menu page's back or its close; the top-most of
    // those when several show. Without one, the presented controller is dismissed, or the root
    // closes a panel of its own.
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ViewController* m_root = nullptr;
};

// The status bar's hidden state of the application.
bool statusBarHidden();
void setStatusBarHidden(bool hidden);

} // namespace app::ui
