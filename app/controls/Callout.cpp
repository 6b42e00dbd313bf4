// The callout background, its arrow and the label callout.
#include "controls/Callout.h"

#include "look/Talvo.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace app::controls {

namespace {

// Sorts the sides by the edge the arrow slides along: left and right shift it along the height, up
// and down along the width. A value that is none of the four, zero included, counts as not
// sideways.
bool isSideways(unsigned direction) { return direction == ArrowDirectionLeft || direction == ArrowDirectionRight; }

} // namespace

// Half of what remains of the edge after the arrow's base and a fixed margin. With the arrow up
// and a width of 200 this is (200 - 18 - 16) / 2 = 83; calloutFrames centres the arrow at 91, so
// at full shift it covers 174 to 192 and stops 8 points short of the corner. The result goes below
// zero when the edge is shorter than base and margin together.
double calloutOffsetLimit(unsigned direction, const QSizeF& size)
{
    const double base = TVUICalloutBackgroundView::arrowBase();
    return isSideways(direction) ? ((size.height() - base) - 24) / 2 : ((size.width() - base) - 16) / 2;
}

std::optional<CalloutFrames> calloutFrames(unsigned direction, const QSizeF& size, double offset)
{
    const double w = size.width(), h = size.height();
    // The centre is rounded before the offset is added, so an odd width does not put an unshifted
    // arrow on half a point, while a fractional offset stays fractional until layoutSubviews
    // rounds the frames.
    const double across = std::round((w - 18) / 2) + offset; // std::round: halves away from zero
    const double down = std::round((h - 18) / 2) + offset;
    switch (direction) {
    case ArrowDirectionUp:
        // In a height of 60 the box spans 8 to 58, the strip 58 to 60 and the arrow 0 to 9. That
        // one point of overlap lets the white arrow cover the box's border at its base; the other
        // three sides overlap the box in the same way.
        return CalloutFrames{{0, 8, w, h - 10}, {0, h - 2, w, 2}, {across, 0, 18, 9}};
    case ArrowDirectionDown:
        return CalloutFrames{{0, 0, w, h - 10}, {0, h - 10, w, 2}, {across, h - 11, 18, 9}};
    case ArrowDirectionLeft:
        return CalloutFrames{{8, 0, w - 8, h - 2}, {8, h - 2, w - 8, 2}, {0, down, 9, 22}};
    case ArrowDirectionRight:
        return CalloutFrames{{0, 0, w - 8, h - 2}, {0, h - 2, w - 8, 2}, {w - 9, down, 9, 22}};
    default:
        return std::nullopt;
    }
}

CalloutArrowPaths calloutArrowPaths(unsigned direction, double w, double h)
{
    CalloutArrowPaths paths;
    QPainterPath& path = paths.outline;
    switch (direction) {
    case ArrowDirectionUp:
        path.moveTo(-1, h + 1);
        // The tip sits 1.5 points in because the stroke's mitred corner reaches beyond it: in the
        // 18 x 9 frame a 2-point line goes about 1.3 points past the tip and still fits.
        path.lineTo(w / 2, 1.5);
        path.lineTo(w + 1, h + 1);
        break;
    case ArrowDirectionDown:
        path.moveTo(-1, -1);
        // The tip stays further from the edge than in the upward arrow, leaving room for the wider
        // separator stroke below it.
        path.lineTo(w / 2, h - 3.5);
        path.lineTo(w + 1, -1);
        paths.separator = path;
        break;
    case ArrowDirectionRight:
        path.moveTo(-1, h - 4);
        path.lineTo(w - 2.5, (h - 1.5) / 2);
        // The path is copied by value here, while it holds just the lower slope. The segments
        // added afterwards go to the outline alone, so the wide stroke falls on the underside of a
        // sideways arrow.
        paths.separator = path;
        path.lineTo(w - 1.5, (h - 4) / 2);
        path.lineTo(-1, 0);
        break;
    case ArrowDirectionLeft:
        path.moveTo(w + 1, h - 4);
        path.lineTo(2.5, (h - 1.5) / 2);
        paths.separator = path;
        path.lineTo(1.5, (h - 4) / 2);
        path.lineTo(w + 1, 0);
        break;
    default:
        break;
    }
    return paths;
}

TVUICalloutArrowView::TVUICalloutArrowView(QWidget* parent) : QWidget(parent)
{
    // Not opaque: the box and what lies behind show around the triangle.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TVUICalloutArrowView::setArrowDirection(unsigned direction)
{
    m_direction = direction;
    update();
}

// Three layers, each covering part of the one before: the 6-point separator stroke, the 2-point
// dark stroke, then the white fill. Outside the triangle this leaves about 1 point of dark line,
// matching the box's border, and 2 points of separator colour, matching the strip's height.
// Another order would hide the dark line or let the separator colour into the triangle.
void TVUICalloutArrowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect()); // the base of the triangle lies outside: no border line there
    const CalloutArrowPaths paths = calloutArrowPaths(m_direction, width(), height());
    QPen pen(tlv_thinSeparatorColor(), 6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    if (!paths.separator.isEmpty())
        painter.strokePath(paths.separator, pen);
    pen.setColor(tlv_darkColor());
    pen.setWidthF(2);
    painter.strokePath(paths.outline, pen);
    QPainterPath closed = paths.outline;
    closed.closeSubpath();
    painter.fillPath(closed, Qt::white);
}

TVUICalloutBackgroundView::TVUICalloutBackgroundView(QWidget* parent) : QWidget(parent) { _init(); }

// The order of creation is the stacking order: the arrow comes last so that it lies above the box
// and can cover the border where the two overlap.
void TVUICalloutBackgroundView::_init()
{
    m_containerView = new LayerView(this);
    m_containerView->setObjectName("callout.container");
    m_containerView->setBackgroundColor(QColor(Qt::white));
    m_containerView->setBorder(tlv_darkColor(), 1);
    m_shadowView = new LayerView(this);
    m_shadowView->setObjectName("callout.shadow");
    m_shadowView->setBackgroundColor(tlv_thinSeparatorColor());
    m_arrowView = new TVUICalloutArrowView(this);
    m_arrowView->setObjectName("callout.arrow");
    // The platform's shadow under the background is not drawn: the strip is the shadow here.
}

// The offset is kept as asked and limited only during layout, so a shift that is too large for the
// present size takes fuller effect once the callout grows.
void TVUICalloutBackgroundView::setArrowOffset(double offset)
{
    m_arrowOffset = offset;
    layoutSubviews();
}

void TVUICalloutBackgroundView::setArrowDirection(unsigned direction)
{
    m_arrowDirection = direction;
    m_arrowView->setArrowDirection(direction);
    layoutSubviews();
}

void TVUICalloutBackgroundView::layoutSubviews()
{
    const QSizeF size = this->size();
    const double limit = calloutOffsetLimit(m_arrowDirection, size);
    // Raised to -L, then lowered to L: a callout too small for any shift (L below 0) gets L.
    const double offset = std::min(std::max(m_arrowOffset, -limit), limit);
    const std::optional<CalloutFrames> frames = calloutFrames(m_arrowDirection, size, offset);
    // Without one of the four directions, as before the first setArrowDirection, the parts stay
    // where they are.
    if (!frames)
        return;
    m_containerView->setGeometry(frames->container.toRect());
    m_shadowView->setGeometry(frames->shadow.toRect());
    m_arrowView->setGeometry(frames->arrow.toRect());
    m_arrowFrame = frames->arrow;
    // Pointing down, the arrow spans h - 11 to h - 2 and crosses the strip at h - 10 to h - 8. The
    // mask is computed from the geometry of both views, so this must follow the setGeometry calls
    // above.
    if (m_arrowDirection == ArrowDirectionDown)
        applyMaskToView(m_shadowView);
}

// Under the even-odd rule the overlap is counted twice and becomes a hole, while the rest of the
// view is counted once and stays. For a 200 x 60 callout pointing down with no shift, the strip
// starts at y 50 and the arrow at (91, 49), which is (91, -1) in the strip's own coordinates; the
// hole runs from x 91 to 109. Without it the strip would show beside the triangle, where the arrow
// view is transparent.
void TVUICalloutBackgroundView::applyMaskToView(LayerView* view)
{
    const QRectF bounds(QPointF(0, 0), QSizeF(view->size()));
    const QRectF arrow(view->mapFrom(this, m_arrowView->pos()), QSizeF(m_arrowView->size()));
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(bounds.intersected(arrow));
    path.addRect(bounds);
    view->setMaskPath(path);
}

void TVUICalloutBackgroundView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutSubviews();
}

TVUIPopoverBackgroundView::TVUIPopoverBackgroundView(QWidget* parent) : TVUICalloutBackgroundView(parent) {}

TVUILabelCalloutView::TVUILabelCalloutView(QWidget* parent) : QWidget(parent) { _init(); }

void TVUILabelCalloutView::_init()
{
    m_backgroundView = new TVUICalloutBackgroundView(this);
    m_backgroundView->setObjectName("callout.background");
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName("callout.title");
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setFont(tlv_appLightFontWithSize(12));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    setTextColor(m_titleLabel, tlv_darkColor());
    setAttribute(Qt::WA_TranslucentBackground);
    // The background starts with direction 0, which has no frames, so a side must be chosen before
    // its parts can be placed. The call needs m_backgroundView to exist already.
    setArrowDirection(Up);
}

void TVUILabelCalloutView::setArrowDirection(int code)
{
    m_arrowDirection = code;
    // Indexed by the callout's own codes, so the order must follow that enum: code 2 is Right and
    // gives bit 8, code 3 is Left and gives bit 4.
    static const unsigned kSides[] = {ArrowDirectionUp, ArrowDirectionDown, ArrowDirectionRight, ArrowDirectionLeft};
    if (code >= 0 && code < 4)
        m_backgroundView->setArrowDirection(kSides[code]);
}

// The title gets the box without its border: for 200 x 60 with the arrow up it is 198 x 48 at (1,
// 9), inside a box spanning 8 to 58. The side is read from the background, not from
// m_arrowDirection, so an unknown code leaves the label matching the arrow on show.
void TVUILabelCalloutView::layoutSubviews()
{
    m_backgroundView->setGeometry(rect());
    const QMarginsF in = TVUICalloutBackgroundView::contentViewInsets();
    const double w = width(), h = height();
    QRectF title;
    switch (m_backgroundView->arrowDirection()) {
    case ArrowDirectionLeft:
        title = QRectF(in.left() + 8, in.top(), w - 8 - in.left() - in.right(), h - in.top() - in.bottom());
        break;
    case ArrowDirectionRight:
        title = QRectF(in.left(), in.top(), w - 8 - in.left() - in.right(), h - in.top() - in.bottom());
        break;
    case ArrowDirectionUp:
        title = QRectF(in.left(), in.top() + 8, w - in.left() - in.right(), h - 8 - in.top() - in.bottom());
        break;
    case ArrowDirectionDown:
        title = QRectF(in.left(), in.top(), w - in.left() - in.right(), h - 8 - in.top() - in.bottom());
        break;
    default:
        return;
    }
    m_titleLabel->setGeometry(title.toRect());
    // Comes after setGeometry because the fit measures the label's size. It starts again from the
    // full face on each layout, so text shrunk in a small callout grows back in a larger one.
    fitLabelFont(m_titleLabel, tlv_appLightFontWithSize(12), 0.7);
}

void TVUILabelCalloutView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutSubviews();
}

} // namespace app::controls
