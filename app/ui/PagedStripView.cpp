// The paged strip.
#include "ui/PagedStripView.h"

#include "ui/Animation.h"
#include "ui/Gestures.h"

#include <algorithm>
#include <cmath>

namespace app::ui {

PagedStripView::PagedStripView(QWidget* parent) : QWidget(parent)
{
    setObjectName("pagedStrip");
    // The content moves against the pan's translation: a pan 30 points to the left (dx -30) begun
    // at offset 100 sets the offset to 130.
    auto pan = std::make_unique<PanGestureRecognizer>([this](GestureRecognizer& g) {
        auto& recognizer = static_cast<PanGestureRecognizer&>(g);
        const double dx = recognizer.translationInView().x();
        if (g.state() == GestureState::Began)
            m_dragStart = m_offset;
        if (g.state() == GestureState::Began || g.state() == GestureState::Changed)
            setContentOffset(m_dragStart - dx);
        else if (g.state() == GestureState::Ended || g.state() == GestureState::Cancelled) {
            // The last translation is applied before swipe(0) rounds, so the page chosen is the
            // one nearest to where the finger lifted.
            setContentOffset(m_dragStart - dx);
            swipe(0);
        }
    });
    addGestureRecognizer(this, std::move(pan));
}

PagedStripView::~PagedStripView()
{
    if (m_animation)
        cancelAnimation(m_animation);
    // Retired pages have no parent, so Qt would not delete them; the pages in m_cells are children
    // and go with the strip.
    for (const auto& cell : m_retired)
        delete cell.data();
}

void PagedStripView::reloadData()
{
    // The pages dropped last time go now; these ones stay (hidden, out of the strip) until the
    // next reload, as the page being dropped may be the one whose tap led here.
    for (const auto& cell : m_retired)
        delete cell.data();
    m_retired.clear();
    for (const auto& cell : m_cells)
        if (cell) {
            cell->hide();
            // From here on m_retired is what owns the page.
            cell->setParent(nullptr);
            m_retired.push_back(cell);
        }
    m_cells.clear();
    const int n = numberOfItems ? std::max(0, numberOfItems()) : 0;
    for (int i = 0; i < n; ++i) {
        QWidget* cell = cellForItem ? cellForItem(i) : nullptr;
        // A null page becomes a blank widget, so that index i still names page i.
        if (!cell)
            cell = new QWidget;
        cell->setParent(this);
        // A child added to a parent already on screen stays hidden until it is shown.
        cell->show();
        m_cells.emplace_back(cell);
    }
    // With pages 320 wide, going from 3 pages to 2 brings an offset of 640 back to 320.
    m_offset = std::clamp(m_offset, 0.0, maxOffset());
    layoutCells();
}

QWidget* PagedStripView::cellAt(int index) const
{
    return index >= 0 && index < count() ? m_cells[static_cast<std::size_t>(index)].data() : nullptr;
}

double PagedStripView::maxOffset() const
{
    // The left edge of the last page: 640 for 3 pages of 320, and 0 for one page or none, so the
    // clamps never get an upper bound below 0.
    return std::max(0, count() - 1) * static_cast<double>(width());
}

void PagedStripView::setContentOffset(double x)
{
    m_offset = std::clamp(x, 0.0, maxOffset());
    layoutCells();
}

void PagedStripView::scrollToItem(int index, bool animated)
{
    const double target = std::clamp(index * static_cast<double>(width()), 0.0, maxOffset());
    // Asked again on its way there (a receiver's fixes come faster than a scroll), it goes on:
    // started afresh each time, it would never arrive.
    if (animated && m_animation && target == m_animationTarget)
        return;
    if (m_animation)
        cancelAnimation(m_animation);
    m_animation = 0;
    if (!animated) {
        setContentOffset(target);
        return;
    }
    const double from = m_offset;
    m_animationTarget = target;
    // Reads null once the strip is deleted; the callbacks then do nothing.
    QPointer<PagedStripView> guard(this);
    m_animation = animate(
        kScrollMs, Curve::EaseInOut,
        [guard, from, target](double t) {
            if (guard)
                guard->setContentOffset(from + (target - from) * t);
        },
        [guard](bool finished) {
            if (!guard)
                return;
            // Cleared before the owner is told, so that a scroll started from its callback keeps
            // its own id.
            guard->m_animation = 0;
            if (finished && guard->didEndScrollingAnimation)
                guard->didEndScrollingAnimation();
        });
}

void PagedStripView::swipe(double dx)
{
    const double w = width();
    const double x = m_offset - dx;
    // From offset 320, a swipe of -200 gives 520 / 320 = 1.625, which rounds to page 2 and settles
    // at 640. A strip without width settles at 0 instead of dividing by it.
    setContentOffset(w > 0 ? std::round(x / w) * w : 0);
    if (didEndDecelerating)
        didEndDecelerating();
}

void PagedStripView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_offset = std::clamp(m_offset, 0.0, maxOffset());
    layoutCells();
}

void PagedStripView::layoutCells()
{
    // At width 320 and offset 480, page 1 lies at -160 and page 2 at 160. A page deleted elsewhere
    // reads null and leaves its place empty.
    for (int i = 0; i < count(); ++i)
        if (QWidget* cell = m_cells[static_cast<std::size_t>(i)])
            cell->setGeometry(static_cast<int>(std::lround(i * static_cast<double>(width()) - m_offset)), 0, width(),
                              height());
}

} // namespace app::ui
