// The sheet presentation: its frame, its views and their life around the transitions.
#include "ui/ModalPresentation.h"

#include "AppPlatform.h"
#include "look/Talvo.h"
#include "ui/Animation.h"
#include "ui/Gestures.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace app::ui {

namespace {

// Black at alpha 0.3 over the whole container, under the sheet.
class DimmingView : public QWidget {
public:
    explicit DimmingView(QWidget* parent = nullptr) : QWidget(parent) { setObjectName("modal.dimming"); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), QColor(0, 0, 0, qRound(255 * TVUIModalPresentationController::kDimmingAlpha)));
    }
};

// A one-point border in the dark colour around the bounds; nothing inside.
class BorderView : public QWidget {
public:
    explicit BorderView(QWidget* parent) : QWidget(parent) { setObjectName("modal.border"); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor dark = tlv_darkColor();
        const int w = width(), h = height();
        painter.fillRect(0, 0, w, 1, dark);
        painter.fillRect(0, h - 1, w, 1, dark);
        painter.fillRect(0, 0, 1, h, dark);
        painter.fillRect(w - 1, 0, 1, h, dark);
    }
};

} // namespace

TVUIModalBackgroundView::TVUIModalBackgroundView(QWidget* parent) : QWidget(parent)
{
    setObjectName("modal.background");
    m_borderView = new BorderView(this);
    m_shadowView = new QWidget(this);
    m_shadowView->setObjectName("modal.shadow");
    m_shadowView->setAutoFillBackground(true);
    QPalette palette = m_shadowView->palette();
    palette.setColor(QPalette::Window, tlv_thinSeparatorColor());
    m_shadowView->setPalette(palette);
}

void TVUIModalBackgroundView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    m_borderView->setGeometry(0, 0, w, h - 2);
    m_shadowView->setGeometry(0, h - 2, w, 2);
}

TVUIModalPresentedView::TVUIModalPresentedView(QWidget* parent) : QWidget(parent)
{
    setObjectName("modal.sheet");
}

void TVUIModalPresentedView::setMainView(QWidget* view)
{
    m_mainView = view;
    if (view) {
        view->setParent(this);
        view->show();
        view->raise();
    }
    layoutSubviews();
}

void TVUIModalPresentedView::setBackgroundView(TVUIModalBackgroundView* view)
{
    m_backgroundView = view;
    if (view) {
        view->setParent(this);
        view->show();
        view->lower();
    }
    layoutSubviews();
}

void TVUIModalPresentedView::layoutSubviews()
{
    if (!m_backgroundView) {
        if (m_mainView)
            m_mainView->setGeometry(rect());
        return;
    }
    if (m_mainView)
        m_mainView->setGeometry(rect().marginsRemoved(TVUIModalBackgroundView::contentViewInsets()));
    m_backgroundView->setGeometry(rect());
}

void TVUIModalPresentedView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutSubviews();
}

TVUIModalPresentationController::TVUIModalPresentationController(ViewController* presented, ViewController* presenting)
    : m_presented(presented), m_presenting(presenting)
{
    m_backgroundView = new TVUIModalBackgroundView;
    m_presentedView = new TVUIModalPresentedView;
    m_dimmingView = new DimmingView;
    addGestureRecognizer(m_dimmingView, std::make_unique<TapGestureRecognizer>([this](GestureRecognizer& tap) {
                             if (tap.state() == GestureState::Ended)
                                 handleTap();
                         }));
}

TVUIModalPresentationController::~TVUIModalPresentationController()
{
    // The presented controller's view is its controller's; it must not go with the sheet.
    if (m_presented && m_presented->isViewLoaded() && m_presentedView &&
        m_presented->view()->parentWidget() == m_presentedView)
        m_presented->view()->setParent(nullptr);
    delete m_dimmingView.data();
    delete m_backgroundView.data();
    delete m_presentedView.data();
}

void TVUIModalPresentationController::handleTap()
{
    if (m_presenting && !m_dismissing)
        m_presenting->dismissViewControllerAnimated(true);
}

QSize TVUIModalPresentationController::preferredContentSize() const
{
    const QSize preferred = m_presented ? m_presented->preferredContentSize() : QSize();
    if (preferred.width() <= 0 || preferred.height() <= 0)
        return QSize(540, 620);
    return preferred;
}

bool TVUIModalPresentationController::isFullScreen() const
{
    if (AppPlatform::exists() && !AppPlatform::current().device().isPhone())
        return false;
    return m_minimalPadding == 0;
}

QRect TVUIModalPresentationController::frameOfPresentedViewInContainerView(const QSize& container) const
{
    if (isFullScreen())
        return QRect(QPoint(0, 0), container);
    const QMargins insets = TVUIModalBackgroundView::contentViewInsets();
    const QSize preferred = preferredContentSize();
    double width = preferred.width() + insets.left() + insets.right();
    double height = preferred.height() + insets.top() + insets.bottom();
    // A tablet's sheet is never limited by the margin.
    const bool pad = AppPlatform::exists() && !AppPlatform::current().device().isPhone();
    if (m_minimalPadding != 0 && !pad) {
        width = std::min(width, container.width() - 2 * m_minimalPadding);
        height = std::min(height, container.height() - 2 * m_minimalPadding);
    }
    // std::round rounds half away from zero.
    const double x = std::round((container.width() - width) / 2);
    const double y = std::round((container.height() - height) / 2);
    return QRect(int(x), int(y), int(std::round(width)), int(std::round(height)));
}

QWidget* TVUIModalPresentationController::presentedView()
{
    return m_presentedView;
}

void TVUIModalPresentationController::containerViewWillLayoutSubviews()
{
    if (!m_container)
        return;
    if (m_dimmingView)
        m_dimmingView->setGeometry(m_container->rect());
    if (m_presentedView)
        m_presentedView->setGeometry(frameOfPresentedViewInContainerView(m_container->size()));
}

void TVUIModalPresentationController::presentationTransitionWillBegin(QWidget* container)
{
    m_container = container;
    if (!m_presented || !m_presentedView)
        return;
    if (isFullScreen()) {
        m_presentedView->setMainView(m_presented->view());
        containerViewWillLayoutSubviews();
        return;
    }
    // Into the container right under the sheet: over whatever the sheet covers.
    m_dimmingView->setParent(container);
    if (m_presentedView->parentWidget() == container)
        m_dimmingView->stackUnder(m_presentedView);
    m_dimmingView->show();
    m_presentedView->setBackgroundView(m_backgroundView);
    m_presentedView->setMainView(m_presented->view());
    containerViewWillLayoutSubviews();
    if (isTransitionAnimated()) {
        setAlpha(m_dimmingView, 0.0);
        animateAlpha(m_dimmingView, 1.0, ViewController::kTransitionMs, Curve::EaseOut);
    }
}

void TVUIModalPresentationController::presentationTransitionDidEnd(bool completed)
{
    if (!completed)
        removeViewsFromSuperviews();
}

void TVUIModalPresentationController::dismissalTransitionWillBegin()
{
    m_dismissing = true;
    if (isTransitionAnimated() && m_dimmingView)
        animateAlpha(m_dimmingView, 0.0, ViewController::kTransitionMs, Curve::EaseIn);
}

void TVUIModalPresentationController::dismissalTransitionDidEnd(bool)
{
    removeViewsFromSuperviews();
}

void TVUIModalPresentationController::removeViewsFromSuperviews()
{
    if (m_presented && m_presented->isViewLoaded() && m_presented->view()->parentWidget())
        m_presented->view()->setParent(nullptr);
    if (m_backgroundView && m_backgroundView->parentWidget())
        m_backgroundView->setParent(nullptr);
    if (m_dimmingView && m_dimmingView->parentWidget())
        m_dimmingView->setParent(nullptr);
}

void TVUIModalPresentationController::viewWillTransitionToSize(const QSize&)
{
    // A sheet is centred and kept within its margins again; a full-screen presentation
    // follows the container, which the platform would do for it.
    containerViewWillLayoutSubviews();
}

TVUIModalPresentationManager& TVUIModalPresentationManager::sharedInstance()
{
    static TVUIModalPresentationManager instance;
    return instance;
}

std::unique_ptr<PresentationController>
TVUIModalPresentationManager::presentationControllerForPresentedViewController(ViewController* presented,
                                                                               ViewController* presenting,
                                                                               ViewController*)
{
    return std::make_unique<TVUIModalPresentationController>(presented, presenting);
}

TVUIModalPresentationController* tlv_modalPresentationController(const ViewController* controller)
{
    return controller ? dynamic_cast<TVUIModalPresentationController*>(controller->presentationController()) : nullptr;
}

} // namespace app::ui
