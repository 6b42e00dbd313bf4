// A controller shown as a sheet in the middle of the screen: a box in the application's
// callout look (white, a dark one-point border, a two-point shadow strip below) sized to the
// presented controller's preferred content size, over a dimmed background that closes the
// sheet when tapped. On a phone the presentation can instead fill the screen (no margin
// set) or keep a margin to the screen's edges.
#pragma once
#include "ui/ViewController.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

namespace app::ui {

// The drawn frame of the sheet: the border box and the shadow strip under it.
class TVUIModalBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit TVUIModalBackgroundView(QWidget* parent = nullptr);
    // The border and the strip around the content: top 1, left 1, bottom 3, right 1.
    static QMargins contentViewInsets() { return QMargins(1, 1, 1, 3); }

    QWidget* borderView() const { return m_borderView; }
    QWidget* shadowView() const { return m_shadowView; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_borderView;
    QWidget* m_shadowView;
};

// The view placed into the container: it clips to its bounds and holds the sheet's frame
// (none in full-screen mode) and the presented controller's view inside it.
class TVUIModalPresentedView : public QWidget {
    Q_OBJECT
public:
    explicit TVUIModalPresentedView(QWidget* parent = nullptr);
    QWidget* mainView() const { return m_mainView; }
    void setMainView(QWidget* view);
    TVUIModalBackgroundView* backgroundView() const { return m_backgroundView; }
    void setBackgroundView(TVUIModalBackgroundView* view);
    void layoutSubviews();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> m_mainView;
    QPointer<TVUIModalBackgroundView> m_backgroundView;
};

class TVUIModalPresentationController : public PresentationController {
public:
    TVUIModalPresentationController(ViewController* presented, ViewController* presenting);
    ~TVUIModalPresentationController() override;

    // On a phone: 0 fills the screen, more keeps a centred sheet at least this many points
    // from each edge. Not used on a tablet.
    double minimalPaddingForFullScreen() const { return m_minimalPadding; }
    void setMinimalPaddingForFullScreen(double padding) { m_minimalPadding = padding; }

    QWidget* tlv_dimmingView() const { return m_dimmingView; }
    TVUIModalBackgroundView* tlv_backgroundView() const { return m_backgroundView; }
    TVUIModalPresentedView* tlv_presentedView() const { return m_presentedView; }

    // The presented controller's preferred size, 540x620 when one side is 0.
    QSize preferredContentSize() const;
    bool isFullScreen() const;
    void handleTap();
    void containerViewWillLayoutSubviews();
    void removeViewsFromSuperviews();

    QRect frameOfPresentedViewInContainerView(const QSize& container) const override;
    QWidget* presentedView() override;
    bool shouldRemovePresentersView() const override { return isFullScreen(); }
    void presentationTransitionWillBegin(QWidget* container) override;
    void presentationTransitionDidEnd(bool completed) override;
    void dismissalTransitionWillBegin() override;
    void dismissalTransitionDidEnd(bool completed) override;
    void viewWillTransitionToSize(const QSize& size) override;

    static constexpr double kDimmingAlpha = 0.3;

private:
    QPointer<ViewController> m_presented;
    QPointer<ViewController> m_presenting;
    QPointer<QWidget> m_container;
    double m_minimalPadding = 0;
    bool m_dismissing = false; // a second tap while the sheet goes asks nothing more
    // Owned here; while shown they are children of the container too, which may go first.
    QPointer<QWidget> m_dimmingView;
    QPointer<TVUIModalBackgroundView> m_backgroundView;
    QPointer<TVUIModalPresentedView> m_presentedView;
};

// The shared transitioning delegate that presents any controller as a sheet.
class TVUIModalPresentationManager : public TransitioningDelegate {
public:
    static TVUIModalPresentationManager& sharedInstance();
    std::unique_ptr<PresentationController>
    presentationControllerForPresentedViewController(ViewController* presented, ViewController* presenting,
                                                     ViewController* source) override;
};

// The controller's presentation controller when it is a sheet's, else null.
TVUIModalPresentationController* tlv_modalPresentationController(const ViewController* controller);

} // namespace app::ui
