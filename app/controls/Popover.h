// Popovers: a controller's view shown in a callout box next to the thing it belongs to, over
// a faint dimming of everything behind it.
//
// How a screen shows one: it makes the content controller, gives it the shared manager's
// presentation controller and its preferred content size, presents it animated, and then
// sets the source view and rectangle on the content's `tlv_popoverPresentationController`:
//
//     content->setPresentationController(TVUIPopoverPresentationManager::sharedInstance()
//         .presentationControllerForPresentedViewController(content, presenter, nullptr));
//     presenter->presentViewController(content, true);
//     tlv_popoverPresentationController(content)->setSourceView(button);
#pragma once
#include "controls/Callout.h"
#include "ui/ViewController.h"

#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

namespace app::controls {

// The popover presentation the application's own builds on: the popover's place beside its
// source, the background drawn around it (of a class the subclass chooses), and the
// container over the window that holds what lies between the popover and the screen
// behind: a transparent layer whose tap dismisses the popover, and a soft shadow.
class PopoverPresentationController : public ui::PresentationController {
public:
    using BackgroundViewClass = std::function<TVUICalloutBackgroundView*(QWidget* parent)>;

    PopoverPresentationController(ui::ViewController* presented, ui::ViewController* presenting);
    ~PopoverPresentationController() override;

    ui::ViewController* presentedViewController() const { return m_presented; }
    ui::ViewController* presentingViewController() const { return m_presenting; }
    void setPopoverBackgroundViewClass(BackgroundViewClass backgroundClass) { m_backgroundClass = std::move(backgroundClass); }

    // What the popover points at: a rectangle in the source view's points (its bounds when
    // empty). Setting either while shown moves the popover.
    QWidget* sourceView() const { return m_sourceView; }
    void setSourceView(QWidget* view);
    QRect sourceRect() const { return m_sourceRect; }
    void setSourceRect(const QRect& rect);
    // The sides the arrow may take (bits); all four by default.
    unsigned permittedArrowDirections() const { return m_permitted; }
    void setPermittedArrowDirections(unsigned directions) { m_permitted = directions; }
    // The side the arrow took, 0 before the popover is placed.
    unsigned arrowDirection() const { return m_direction; }

    QWidget* containerView() const { return m_container; }
    TVUICalloutBackgroundView* backgroundView() const { return m_background; }

    QRect frameOfPresentedViewInContainerView(const QSize& container) const override;
    void presentationTransitionWillBegin(QWidget* window) override;
    void dismissalTransitionWillBegin() override;
    void dismissalTransitionDidEnd(bool completed) override;

    // The popover's content size when the content asks for none.
    static constexpr int kDefaultWidth = 320;
    static constexpr int kDefaultHeight = 480;
    // Space kept between the popover and the window's edges.
    static constexpr int kMargin = 5;

private:
    struct Placement {
        QRect background;
        QRect content;
        unsigned direction = 0;
        double offset = 0;
    };
    Placement placement(const QSize& container) const;
    void layoutPopover();

    ui::ViewController* m_presented;
    ui::ViewController* m_presenting;
    BackgroundViewClass m_backgroundClass;
    QPointer<QWidget> m_sourceView;
    QRect m_sourceRect;
    unsigned m_permitted = ArrowDirectionUp | ArrowDirectionDown | ArrowDirectionLeft | ArrowDirectionRight;
    unsigned m_direction = 0;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_container;
    QPointer<QWidget> m_shadow;
    QPointer<TVUICalloutBackgroundView> m_background;
};

// The application's popover presentation: its own callout background with square corners,
// no platform shadow, and a faint dimming over the screen behind.
class TVUIPopoverPresentationController : public PopoverPresentationController {
public:
    TVUIPopoverPresentationController(ui::ViewController* presented, ui::ViewController* presenting);
    ~TVUIPopoverPresentationController() override;

    QWidget* tlv_dimmingView() const { return m_dimmingView; }

    void presentationTransitionWillBegin(QWidget* window) override;
    void dismissalTransitionWillBegin() override;

private:
    QPointer<QWidget> m_dimmingView;
};

// Hands out the application's popover presentation; one instance for the whole process.
class TVUIPopoverPresentationManager {
public:
    static TVUIPopoverPresentationManager& sharedInstance();
    // The source controller plays no part.
    std::unique_ptr<TVUIPopoverPresentationController>
    presentationControllerForPresentedViewController(ui::ViewController* presented, ui::ViewController* presenting,
                                                     ui::ViewController* source) const;

private:
    TVUIPopoverPresentationManager() = default;
};

// The controller's presentation controller when it is the application's popover one; null
// otherwise.
TVUIPopoverPresentationController* tlv_popoverPresentationController(const ui::ViewController* controller);

} // namespace app::controls
