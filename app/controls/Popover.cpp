// The popover presentation and the application's own.
#include "controls/Popover.h"

#include "ui/Animation.h"
#include "ui/Gestures.h"

#include <QEvent>

#include <algorithm>

namespace app::controls {

namespace {

// Places a popover beside a source rectangle, builds the layers around it, and fades them in and
// out with the controller's transition. Everything positional goes through placement(), which
// works out a side, a frame and an arrow offset from the window size; layoutPopover() then applies
// the result to the background, shadow and content view. It runs when the presentation begins,
// when the source changes and when the window resizes, the last by way of the container's event
// filter. The application's subclass lets the base build its layers first, then hides the shadow
// and slips a dimming view in underneath. Layers are held through QPointer because the window, as
// Qt parent, may delete them first.
const char* const kFlexibleSize = "popoverFlexibleSize";

// Covers its window and keeps doing so; children marked flexible follow its size.
class PopoverContainerView : public QWidget {
public:
    // The callback runs on every resize of this container, so whatever it captures must live as
    // long as the container does.
    PopoverContainerView(QWidget* window, std::function<void()> resized)
        : QWidget(window), m_resized(std::move(resized))
    {
        setObjectName("popover.container");
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The container is a plain child with no layout, so it has to follow the window by hand.
        // Returning false lets the window go on to handle its own resize.
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        for (QObject* child : children())
            if (auto* view = qobject_cast<QWidget*>(child); view && view->property(kFlexibleSize).toBool())
                view->setGeometry(rect());
        // Called after the flexible children have their new size, so the popover is placed against
        // an up-to-date container.
        if (m_resized)
            m_resized();
    }

private:
    std::function<void()> m_resized;
};

// Null means there is no transition to run alongside; callers then set the end state at once.
ui::TransitionCoordinator* coordinatorOf(const ui::ViewController* presented)
{
    return presented ? presented->transitionCoordinator() : nullptr;
}

// Lines up `length` centred on `centre` inside [margin, extent - margin], as far as it fits.
int centredWithin(double centre, int length, int extent, int margin)
{
    // With extent 1024, margin 5 and length 320, a centre of 20 gives start -140, raised to 5, and
    // a centre of 1000 gives 840, lowered to 699. The outer max wins when the length is too great
    // for both margins, so the near edge stays at the margin and the far one overruns.
    const int start = static_cast<int>(std::lround(centre - length / 2.0));
    return std::max(margin, std::min(start, extent - margin - length));
}

} // namespace

// Both controllers are kept as plain pointers and not owned. The presented one is used on each
// layout, so it must outlive any layout made here.
PopoverPresentationController::PopoverPresentationController(ui::ViewController* presented,
                                                             ui::ViewController* presenting)
    : m_presented(presented), m_presenting(presenting),
      m_backgroundClass([](QWidget* parent) { return new TVUICalloutBackgroundView(parent); })
{
}

PopoverPresentationController::~PopoverPresentationController()
{
    // The background is a child of the window, not of the container, so each needs its own delete.
    // If the window has already destroyed them the pointers are null and the deletes do nothing.
    // Deleting the container here also ends its resize callback, which captures this controller.
    delete m_background.data();
    delete m_container.data();
}

void PopoverPresentationController::setSourceView(QWidget* view)
{
    m_sourceView = view;
    layoutPopover();
}

void PopoverPresentationController::setSourceRect(const QRect& rect)
{
    m_sourceRect = rect;
    layoutPopover();
}

// Computes without changing any state, so it can also answer for a container size that isn't on
// screen. Sizes the content first, then tries the four sides, then derives the arrow offset and
// content rectangle from the frame that was finally chosen.
PopoverPresentationController::Placement PopoverPresentationController::placement(const QSize& container) const
{
    QSize content = m_presented ? m_presented->preferredContentSize() : QSize();
    if (content.isEmpty())
        content = QSize(kDefaultWidth, kDefaultHeight);
    const QMarginsF in = TVUICalloutBackgroundView::contentViewInsets();
    const int arrow = static_cast<int>(TVUICalloutBackgroundView::arrowHeight());
    const int extraW = static_cast<int>(in.left() + in.right()), extraH = static_cast<int>(in.top() + in.bottom());
    // The side isn't known yet, so the arrow's length is reserved in both directions and the
    // content size stays the same whichever side wins.
    content = content.boundedTo(QSize(container.width() - 2 * kMargin - extraW - arrow,
                                      container.height() - 2 * kMargin - extraH - arrow));
    // A very small window makes the bound above zero or negative; one point keeps the rectangles
    // valid.
    content = content.expandedTo(QSize(1, 1));

    // The source in the container's (the window's) points; the window's middle without one.
    QRect source(QPoint(container.width() / 2, container.height() / 2), QSize(0, 0));
    if (m_sourceView && m_window) {
        const QRect local = m_sourceRect.isEmpty() ? m_sourceView->rect() : m_sourceRect;
        // mapTo() needs the window to be an ancestor of the source view. Before the presentation
        // begins m_window is null and the middle of the container is used instead.
        source = QRect(m_sourceView->mapTo(m_window, local.topLeft()), local.size());
    }
    const QPointF centre = QRectF(source).center();
    const QSize vertical(content.width() + extraW, content.height() + extraH + arrow);
    const QSize sideways(content.width() + extraW + arrow, content.height() + extraH);

    // Below the source first, then above, right of it, left of it: the first side with room.
    struct Candidate {
        unsigned direction;
        QRect frame;
        bool fits;
    };
    // The direction names where the arrow points, so Up means a popover below its source.
    // QRect::bottom() is the last row inside, hence the + 1. Each fit test looks only along the
    // arrow's axis, since centredWithin() deals with the other: a source ending at row 199 and a
    // callout 500 high in a 768 high window give 200 + 500 = 700, within 763, so it fits below.
    const Candidate candidates[] = {
        {ArrowDirectionUp,
         QRect(QPoint(centredWithin(centre.x(), vertical.width(), container.width(), kMargin), source.bottom() + 1), vertical),
         source.bottom() + 1 + vertical.height() <= container.height() - kMargin},
        {ArrowDirectionDown,
         QRect(QPoint(centredWithin(centre.x(), vertical.width(), container.width(), kMargin), source.top() - vertical.height()),
               vertical),
         source.top() - vertical.height() >= kMargin},
        {ArrowDirectionLeft,
         QRect(QPoint(source.right() + 1, centredWithin(centre.y(), sideways.height(), container.height(), kMargin)), sideways),
         source.right() + 1 + sideways.width() <= container.width() - kMargin},
        {ArrowDirectionRight,
         QRect(QPoint(source.left() - sideways.width(), centredWithin(centre.y(), sideways.height(), container.height(), kMargin)),
               sideways),
         source.left() - sideways.width() >= kMargin},
    };
    const Candidate* chosen = nullptr;
    for (const Candidate& candidate : candidates)
        if ((m_permitted & candidate.direction) && candidate.fits) {
            chosen = &candidate;
            break;
        }
    if (!chosen) // no side has room: the first permitted one, kept inside the window
        for (const Candidate& candidate : candidates)
            if (m_permitted & candidate.direction) {
                chosen = &candidate;
                break;
            }
    // Reached only when the permitted bits name none of the four sides; the popover then goes
    // below its source.
    if (!chosen)
        chosen = &candidates[0];

    Placement place;
    place.direction = chosen->direction;
    place.background = chosen->frame;
    // The fallback frame may lie partly outside: a callout 500 high above a source at 100 starts
    // at -400 and is moved to 0, over the source. The inner max keeps the upper bound from
    // dropping under the lower one, which std::clamp requires, and pins an oversized callout to
    // the left or top edge.
    place.background.moveLeft(std::clamp(place.background.left(), 0, std::max(0, container.width() - place.background.width())));
    place.background.moveTop(std::clamp(place.background.top(), 0, std::max(0, container.height() - place.background.height())));
    const bool sidewaysArrow = place.direction == ArrowDirectionLeft || place.direction == ArrowDirectionRight;
    const QPointF middle = QRectF(place.background).center();
    // How far the arrow must slide from the middle of its edge to keep pointing at the source. A
    // callout 340 wide pushed to x = 5 has its middle at 175, so a source centred on 60 gives
    // -115. It must be taken after the clamping above, which can move the frame.
    place.offset = sidewaysArrow ? centre.y() - middle.y() : centre.x() - middle.x();
    QMargins around(static_cast<int>(in.left()), static_cast<int>(in.top()), static_cast<int>(in.right()),
                    static_cast<int>(in.bottom()));
    // The arrow takes its length out of the background on its own side only, so that side's margin
    // grows before the content is cut out.
    switch (place.direction) {
    case ArrowDirectionUp: around.setTop(around.top() + arrow); break;
    case ArrowDirectionDown: around.setBottom(around.bottom() + arrow); break;
    case ArrowDirectionLeft: around.setLeft(around.left() + arrow); break;
    default: around.setRight(around.right() + arrow); break;
    }
    place.content = place.background.marginsRemoved(around);
    return place;
}

QRect PopoverPresentationController::frameOfPresentedViewInContainerView(const QSize& container) const
{
    return placement(container).content;
}

void PopoverPresentationController::layoutPopover()
{
    // Before the presentation begins there is nothing to move; a source set by then is only stored
    // and picked up by the first layout.
    if (!m_window || !m_container)
        return;
    const Placement place = placement(m_window->size());
    m_direction = place.direction;
    if (m_background) {
        m_background->setGeometry(place.background);
        m_background->setArrowDirection(place.direction);
        m_background->setArrowOffset(place.offset);
    }
    // The container covers the window from its origin, so window points serve for its children
    // too. The shadow reaches 3 points out at the sides, 2 above and 5 below.
    if (m_shadow)
        m_shadow->setGeometry(place.background.adjusted(-3, -2, 3, 5));
    if (m_presented && m_presented->isViewLoaded())
        m_presented->view()->setGeometry(place.content);
}

// Stacks the layers from the bottom up: container, tap layer, shadow, and the background on the
// window above them all. The background class is called here, so a subclass must have chosen its
// own before this point.
void PopoverPresentationController::presentationTransitionWillBegin(QWidget* window)
{
    m_window = window;
    m_container = new PopoverContainerView(window, [this]() { layoutPopover(); });
    // A tap beside the popover dismisses it, as anywhere in the platform.
    auto* outside = new QWidget(m_container);
    outside->setObjectName("popover.dismiss");
    outside->setProperty(kFlexibleSize, true);
    outside->setGeometry(m_container->rect());
    // The tap handler holds a guarded pointer, so a tap does nothing once the controller is gone
    // or no longer has a presenter.
    QPointer<ui::ViewController> presented(m_presented);
    ui::addGestureRecognizer(outside, std::make_unique<ui::TapGestureRecognizer>([presented](ui::GestureRecognizer&) {
                                 if (presented && presented->presentingViewController())
                                     presented->dismissViewControllerAnimated(true);
                             }));
    auto* shadow = new LayerView(m_container);
    shadow->setObjectName("popover.shadow");
    shadow->setBackgroundColor(QColor(0, 0, 0, 40));
    shadow->setCornerRadius(8);
    // The shadow lies over the tap layer; without this it would swallow taps close to the
    // popover's edge.
    shadow->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_shadow = shadow;
    m_background = m_backgroundClass(window);
    m_background->setObjectName("popover.background");
    m_container->show();
    m_container->raise();
    m_background->show();
    m_background->raise();
    // Placed before the fade starts, so the background doesn't first appear at a default position.
    // A source set after presenting moves it again.
    layoutPopover();
    if (ui::TransitionCoordinator* coordinator = coordinatorOf(m_presented)) {
        ui::setAlpha(m_background, 0);
        QPointer<TVUICalloutBackgroundView> background(m_background);
        coordinator->animateAlongsideTransition([background](double t) {
            if (background)
                ui::setAlpha(background, t);
        });
    }
}

void PopoverPresentationController::dismissalTransitionWillBegin()
{
    ui::TransitionCoordinator* coordinator = coordinatorOf(m_presented);
    if (coordinator && m_background) {
        QPointer<TVUICalloutBackgroundView> background(m_background);
        // Starts from the current alpha, so a dismissal that interrupts the fade-in doesn't flash
        // to full: from 0.6, halfway through gives 0.3.
        const double from = ui::alpha(background);
        coordinator->animateAlongsideTransition([background, from](double t) {
            if (background)
                ui::setAlpha(background, from * (1 - t));
        });
    } else if (m_background) {
        m_background->hide();
    }
}

void PopoverPresentationController::dismissalTransitionDidEnd(bool)
{
    // Gone from the screen now, deleted later: the dismissal may come from inside the
    // container's own tap.
    for (QWidget* view : {static_cast<QWidget*>(m_background.data()), m_container.data()})
        if (view) {
            view->hide();
            view->deleteLater();
        }
    // deleteLater() leaves m_container set until control returns to the event loop, so it can
    // still be used here to stop following the window.
    if (m_window)
        m_window->removeEventFilter(m_container);
}

TVUIPopoverPresentationController::TVUIPopoverPresentationController(ui::ViewController* presented,
                                                                     ui::ViewController* presenting)
    : PopoverPresentationController(presented, presenting)
{
    setPopoverBackgroundViewClass([](QWidget* parent) { return new TVUIPopoverBackgroundView(parent); });
    // Created without a parent, so this controller owns it until the presentation lends it to the
    // container.
    auto* dimming = new LayerView;
    dimming->setObjectName("popover.dimming");
    // The fades change the view's alpha on top of this colour, so even at alpha 1 the screen
    // behind is darkened by only 8 percent.
    dimming->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.08f));
    dimming->setAttribute(Qt::WA_TransparentForMouseEvents); // user interaction off
    dimming->setProperty(kFlexibleSize, true);
    m_dimmingView = dimming;
}

TVUIPopoverPresentationController::~TVUIPopoverPresentationController()
{
    // Held by this controller; its container, when it is still in one, may have gone first.
    delete m_dimmingView.data();
}

void TVUIPopoverPresentationController::presentationTransitionWillBegin(QWidget* window)
{
    // Must come first: it creates the container and the children that the steps below work on.
    PopoverPresentationController::presentationTransitionWillBegin(window);
    // Square corners on whatever the content rounds.
    if (ui::ViewController* presented = presentedViewController())
        for (QObject* child : presented->view()->children())
            if (auto* layer = qobject_cast<LayerView*>(child))
                layer->setCornerRadius(0);
    QWidget* container = containerView();
    // The tap layer is told apart by its gesture recognizer and stays; the shadow has none and is
    // hidden. Any further container child without a recognizer would be hidden as well.
    for (QObject* child : container->children())
        if (auto* view = qobject_cast<QWidget*>(child); view && ui::gestureRecognizers(view).empty())
            view->hide();
    // Changing a widget's parent hides it, hence the show() below. Lowering it puts the dimming
    // beneath the tap layer.
    m_dimmingView->setParent(container);
    m_dimmingView->lower();
    m_dimmingView->setGeometry(container->rect());
    m_dimmingView->show();
    ui::TransitionCoordinator* coordinator = coordinatorOf(presentedViewController());
    if (!coordinator) {
        ui::setAlpha(m_dimmingView, 1);
        return;
    }
    ui::setAlpha(m_dimmingView, 0);
    QPointer<QWidget> dimming(m_dimmingView);
    coordinator->animateAlongsideTransition([dimming](double t) {
        if (dimming)
            ui::setAlpha(dimming, t);
    });
}

void TVUIPopoverPresentationController::dismissalTransitionWillBegin()
{
    PopoverPresentationController::dismissalTransitionWillBegin();
    QPointer<QWidget> dimming(m_dimmingView);
    ui::TransitionCoordinator* coordinator = coordinatorOf(presentedViewController());
    if (!coordinator) {
        // Taken out of the container before that is deleted, as the container would otherwise
        // destroy it along with its other children. The destructor frees it later.
        if (dimming)
            dimming->setParent(nullptr);
        return;
    }
    const double from = dimming ? ui::alpha(dimming) : 0;
    // The first callback fades, the second detaches the view once the transition ends, so the
    // dimming stays in the container for the whole fade.
    coordinator->animateAlongsideTransition(
        [dimming, from](double t) {
            if (dimming)
                ui::setAlpha(dimming, from * (1 - t));
        },
        [dimming](bool) {
            if (dimming)
                dimming->setParent(nullptr);
        });
}

TVUIPopoverPresentationManager& TVUIPopoverPresentationManager::sharedInstance()
{
    static TVUIPopoverPresentationManager instance; // made once, on first use
    return instance;
}

std::unique_ptr<TVUIPopoverPresentationController>
TVUIPopoverPresentationManager::presentationControllerForPresentedViewController(ui::ViewController* presented,
                                                                                ui::ViewController* presenting,
                                                                                ui::ViewController*) const
{
    return std::make_unique<TVUIPopoverPresentationController>(presented, presenting);
}

TVUIPopoverPresentationController* tlv_popoverPresentationController(const ui::ViewController* controller)
{
    return controller ? dynamic_cast<TVUIPopoverPresentationController*>(controller->presentationController()) : nullptr;
}

} // namespace app::controls
