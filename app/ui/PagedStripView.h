// A horizontal strip of whole pages, each as large as the strip: the content offset moves the
// pages, a scroll to a page may be animated, and a swipe ends on the nearest page. The owner
// gives the pages and hears when a scroll has ended, after an animation or after a swipe.
#pragma once
#include "platform/scheduler/Scheduler.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace app::ui {

class PagedStripView : public QWidget {
    Q_OBJECT
public:
    explicit PagedStripView(QWidget* parent = nullptr);
    ~PagedStripView() override;

    // How many pages, and the widget of each (the strip owns it from then on).
    std::function<int()> numberOfItems;
    std::function<QWidget*(int index)> cellForItem;
    // The scroll has ended: after an animated scroll, and after a swipe.
    std::function<void()> didEndScrollingAnimation;
    std::function<void()> didEndDecelerating;

    // Drops the pages and asks for them afresh; the offset stays within the new pages.
    void reloadData();
    int count() const { return static_cast<int>(m_cells.size()); }
    QWidget* cellAt(int index) const;

    double contentOffset() const { return m_offset; }
    void setContentOffset(double x);
    // To the page's left edge (within the pages); an animated scroll ends with
    // `didEndScrollingAnimation`, a plain one tells nothing.
    void scrollToItem(int index, bool animated);
    // The user's swipe by `dx` points (leftwards negative), released: the strip settles on the
    // nearest page and tells `didEndDecelerating`.
    void swipe(double dx);

    static constexpr int kScrollMs = 300;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCells();
    double maxOffset() const;

    std::vector<QPointer<QWidget>> m_cells;
    std::vector<QPointer<QWidget>> m_retired; // dropped pages, owned until the next reload
    double m_offset = 0;
    double m_dragStart = 0;
    platform::Scheduler::TimerId m_animation = 0;
    double m_animationTarget = 0; // the offset the running animation ends at
};

} // namespace app::ui
