// Controls, buttons, image and plain views.
#include "controls/Control.h"

#include "look/Talvo.h"
#include "ui/Animation.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace app::controls {

namespace {

// Dynamic property that holds the id of the alpha animation running on a widget; an invalid value
// means there is none.
const char* const kAlphaAnimation = "controlsAlphaAnimation";

// The enum's order doubles as the index into Button's four-entry image arrays, so a new state
// needs larger arrays.
int stateIndex(ControlState state) { return static_cast<int>(state); }

} // namespace

// Cuts image and target into a 3 x 3 grid and draws cell by cell: corners keep their size, edges
// stretch one way, the middle both ways. A 20-pixel-wide image at ratio 2 is 10 points wide; with
// side caps of 3 its columns break at 0, 3, 7 and 10. In a target 100 wide they break at 0, 3, 97
// and 100, so the middle 8 pixels stretch over 94 points.
void drawResizableImage(QPainter& painter, const QRectF& target, const ResizableImage& resizable)
{
    const QImage& image = resizable.image;
    if (image.isNull() || target.isEmpty())
        return;
    const double ratio = image.devicePixelRatio();
    const QSizeF size(image.width() / ratio, image.height() / ratio);
    const QMarginsF caps = resizable.capInsets;
    // Three columns and three rows in points, in the image and in the target.
    const double sx[4] = {0, caps.left(), size.width() - caps.right(), size.width()};
    const double sy[4] = {0, caps.top(), size.height() - caps.bottom(), size.height()};
    const double tx[4] = {target.left(), target.left() + caps.left(), target.right() - caps.right(), target.right()};
    const double ty[4] = {target.top(), target.top() + caps.top(), target.bottom() - caps.bottom(), target.bottom()};
    // A span in device pixels; caps that leave nothing between them stretch the one pixel
    // where they meet.
    auto span = [ratio](const double* s, int i, int pixels) {
        // The source rectangle of drawImage is in image pixels while the caps are in points, hence
        // the ratio.
        const double start = s[i] * ratio, length = (s[i + 1] - s[i]) * ratio;
        if (length >= 1)
            return std::make_pair(start, length);
        // With caps of 5 and 5 on that 10-point image the middle has start 10 and length 0, so
        // pixel 10 is used. The clamp keeps the choice inside the image when the caps meet at its
        // far edge: start 20 becomes pixel 19.
        return std::make_pair(std::clamp(std::floor(start), 0.0, pixels - 1.0), 1.0);
    };
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            const QRectF to(tx[column], ty[row], tx[column + 1] - tx[column], ty[row + 1] - ty[row]);
            // Skips columns and rows without a cap, and the middle when the target is smaller than
            // its caps. A target 4 wide with caps of 3 has a middle of -2; its outer columns then
            // overlap.
            if (to.width() <= 0 || to.height() <= 0)
                continue;
            const auto [x, w] = span(sx, column, image.width());
            const auto [y, h] = span(sy, row, image.height());
            painter.drawImage(to, image, QRectF(x, y, w, h));
        }
}

// The old animation is cancelled before the new value is applied; otherwise its later steps would
// overwrite that value. The property is cleared first, so it does not name a cancelled animation.
void setViewAlpha(QWidget* widget, double alpha, int durationMs)
{
    if (!widget)
        return;
    const QVariant running = widget->property(kAlphaAnimation);
    if (running.isValid()) {
        widget->setProperty(kAlphaAnimation, QVariant());
        ui::cancelAnimation(running.value<platform::Scheduler::TimerId>());
    }
    if (durationMs <= 0) {
        ui::setAlpha(widget, alpha);
        return;
    }
    // The widget may be destroyed before the animation ends, so the callback holds a guarded
    // pointer. It clears the property only on a finished run: one cut short must not erase the id
    // of the animation that replaced it.
    QPointer<QWidget> guard(widget);
    const auto id = ui::animateAlpha(widget, alpha, durationMs, ui::Curve::EaseInOut, [guard](bool finished) {
        if (guard && finished)
            guard->setProperty(kAlphaAnimation, QVariant());
    });
    if (id)
        widget->setProperty(kAlphaAnimation, QVariant::fromValue(id));
}

void setTextColor(QWidget* label, const QColor& color)
{
    // Starts from the label's present palette so that its other colour roles are kept.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Tries sizes from the full one down, a pixel at a time, and stops at the first that fits.
// Rounding the lower end up keeps it from falling below the scale: 12 at 0.7 is 8.4, so 9 is the
// smallest. If nothing fits, that smallest size is set anyway. The font must have its size in
// pixels, since pixelSize() gives -1 for one set in points.
void fitLabelFont(QLabel* label, const QFont& font, double minimumScale)
{
    QFont shown = font;
    const int full = std::max(1, font.pixelSize());
    const int smallest = std::max(1, static_cast<int>(std::ceil(full * minimumScale)));
    for (int size = full; size >= smallest; --size) {
        shown.setPixelSize(size);
        const QFontMetricsF metrics(shown);
        // Wrapped text is laid out at the label's width in a rectangle of practically unlimited
        // height, and just the resulting height is compared. A single line is judged by its width
        // alone.
        const bool fits = label->wordWrap()
                              ? metrics.boundingRect(QRectF(0, 0, label->width(), 1e6), Qt::TextWordWrap, label->text())
                                        .height() <= label->height()
                              : metrics.horizontalAdvance(label->text()) <= label->width();
        if (fits)
            break;
    }
    label->setFont(shown);
}

Control::Control(QWidget* parent) : QWidget(parent), m_tintColor(tlv_actionColor()) {}

// The flag drops before the hook runs, so a second call from inside the hook does nothing. The
// release that may still follow is ignored too, and no touchUpInside is sent.
void Control::cancelTracking()
{
    if (!m_tracking)
        return;
    m_tracking = false;
    cancelTrackingWithEvent();
}

void Control::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Accepted even if the control then declines to track, so the press does not travel on to the
    // parent.
    event->accept();
    // Set before the hook, here and in the move and release handlers, so that an override can rely
    // on isTouchInside().
    m_touchInside = pointInside(event->position());
    m_tracking = beginTrackingWithTouch(event->position());
}

void Control::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_tracking)
        return;
    m_touchInside = pointInside(event->position());
    // When the hook returns false, following stops with neither the end nor the cancel hook being
    // called; an override that does so must first undo its own touch state.
    m_tracking = continueTrackingWithTouch(event->position());
}

// Tracking is switched off before the end hook, so a control hidden from that hook is not
// cancelled as well. The signal comes last: a Button has already lost its highlight when listeners
// run.
void Control::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_tracking || event->button() != Qt::LeftButton)
        return;
    m_tracking = false;
    m_touchInside = pointInside(event->position());
    // The control may go away from inside its own event; what follows must not touch it then.
    QPointer<Control> self(this);
    endTrackingWithTouch(event->position());
    if (self && m_touchInside)
        emit touchUpInside();
}

// A hidden control may not receive the release, so the touch ends here; a Button would otherwise
// come back still highlighted.
void Control::hideEvent(QHideEvent* event)
{
    cancelTracking();
    QWidget::hideEvent(event);
}

Button::Button(QWidget* parent) : Control(parent), m_titleLabel(new QLabel(this))
{
    m_titleLabel->setAlignment(Qt::AlignCenter);
    // Presses on the title fall through to the button, which the label covers entirely.
    m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_titleLabel->setFont(tlv_appNormalFontWithSize(15));
    // The base constructor stored the tint before the label existed; this call brings the title to
    // that colour.
    Button::setTintColor(tintColor());
}

void Button::setTitle(const QString& title) { m_titleLabel->setText(title); }

void Button::setTintColor(const QColor& color)
{
    Control::setTintColor(color);
    setTextColor(m_titleLabel, color);
}

void Button::setBackgroundColor(const std::optional<QColor>& color)
{
    m_backgroundColor = color;
    update();
}

// Returns just what was set for the state, possibly a null image. Falling back to the normal
// state's image happens in paintEvent, and imageForState works the same way.
ResizableImage Button::backgroundImageForState(ControlState state) const
{
    return m_backgroundImages[stateIndex(state)];
}

void Button::setBackgroundImage(const ResizableImage& image, ControlState state)
{
    m_backgroundImages[stateIndex(state)] = image;
    update();
}

QImage Button::imageForState(ControlState state) const { return m_images[stateIndex(state)]; }

void Button::setImage(const QImage& image, ControlState state)
{
    m_images[stateIndex(state)] = image;
    update();
}

// The first match wins: a selected button under a finger shows as highlighted, and a disabled one
// as disabled whatever its other flags.
ControlState Button::currentState() const
{
    if (!isEnabled())
        return ControlState::Disabled;
    if (m_highlighted)
        return ControlState::Highlighted;
    return isSelected() ? ControlState::Selected : ControlState::Normal;
}

void Button::setHighlighted(bool highlighted)
{
    // Moves call this continually during a touch, so a repaint is asked for only on a real change.
    if (m_highlighted != highlighted) {
        m_highlighted = highlighted;
        update();
    }
}

bool Button::beginTrackingWithTouch(const QPointF&)
{
    setHighlighted(true);
    return true;
}

// Keeps following outside the bounds, so the highlight goes when the finger slides off and returns
// when it slides back.
bool Button::continueTrackingWithTouch(const QPointF&)
{
    setHighlighted(isTouchInside());
    return true;
}

void Button::endTrackingWithTouch(const QPointF&) { setHighlighted(false); }

void Button::cancelTrackingWithEvent() { setHighlighted(false); }

// Paints the colour, then the background image, then the state's image; the title is a child
// widget and appears above them all.
void Button::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_backgroundColor)
        painter.fillRect(rect(), *m_backgroundColor);
    const ControlState state = currentState();
    ResizableImage background = backgroundImageForState(state);
    if (background.isNull())
        background = backgroundImageForState(ControlState::Normal);
    drawResizableImage(painter, QRectF(rect()), background);
    QImage image = imageForState(state);
    if (image.isNull())
        image = imageForState(ControlState::Normal);
    if (!image.isNull()) {
        // The image is centred at its size in points and not scaled: 40 x 40 pixels at ratio 2 in
        // a 100 x 40 button give 20 x 20 at (40, 10).
        const QSizeF size = image.deviceIndependentSize();
        painter.drawImage(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size), image);
    }
}

void Button::resizeEvent(QResizeEvent* event)
{
    m_titleLabel->setGeometry(rect());
    Control::resizeEvent(event);
}

ImageView::ImageView(const QImage& image, QWidget* parent) : QWidget(parent), m_image(image)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ImageView::setImage(const QImage& image)
{
    m_image = image;
    update();
}

void ImageView::setTemplate(bool on)
{
    m_template = on;
    update();
}

void ImageView::setTintColor(const QColor& color)
{
    m_tint = color;
    update();
}

void ImageView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    // Works on a copy, so the stored image keeps its colours and can be tinted afresh. The format
    // has the alpha channel that the tinting below depends on.
    QImage shown = m_image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (m_template) {
        // Only the image's coverage is kept; its colours become the tint.
        QPainter tint(&shown);
        // SourceIn scales the tint by the alpha already there, so a half-covered pixel becomes
        // half-strength tint. This painter closes with the block, before the image is drawn to the
        // widget.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRect(QPoint(0, 0), shown.size()), m_tint);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), shown);
}

LayerView::LayerView(QWidget* parent) : QWidget(parent) {}

void LayerView::setBackgroundColor(const std::optional<QColor>& color)
{
    m_background = color;
    update();
}

void LayerView::setBorder(const QColor& color, double width)
{
    m_borderColor = color;
    m_borderWidth = width;
    update();
}

void LayerView::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

// The path is in the view's own coordinates and does not follow a resize, so the caller sets it
// anew when the geometry changes. No value removes the mask.
void LayerView::setMaskPath(const std::optional<QPainterPath>& path)
{
    m_mask = path;
    update();
}

void LayerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_mask)
        painter.setClipPath(*m_mask);
    const QRectF bounds(rect());
    QPainterPath shape;
    shape.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    if (m_background)
        painter.fillPath(shape, *m_background);
    // A zero width must be skipped, because a pen of width 0 still draws a one-pixel line.
    if (m_borderWidth > 0 && m_borderColor.alpha() > 0) {
        // The border lies inside the bounds, as wide as asked.
        const double half = m_borderWidth / 2;
        // The pen is centred on its path, so the path moves in by half the width and its radius
        // shrinks equally. Radius 8 with width 2 gives a path 1 point in with radius 7, whose
        // outer edge has radius 8 again; square corners stay at 0.
        const double radius = std::max(0.0, m_cornerRadius - half);
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), radius, radius);
    }
}

} // namespace app::controls
