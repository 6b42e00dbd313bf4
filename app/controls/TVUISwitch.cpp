// The on/off switch.
#include "controls/TVUISwitch.h"

#include "foundation/TXLocalizedString.h"
#include "look/Talvo.h"
#include "ui/Animation.h"

#include <QEvent>
#include <QPainter>

namespace app::controls {

namespace {

// Draws a pill-shaped switch with a hole for a thumb and turns touches into state changes. The
// state is m_on, m_pressed and the enabled flag; changeAppearanceAnimated() derives colour, thumb
// and label visibility from these, so it has to run after any of them changes. Target values
// (m_color, m_maskPath) change at once, while m_shownColor and m_shownThumb move towards them and
// are what paintEvent() uses. A touch saves the starting state in beginTrackingWithTouch(), may
// flip it while dragging, and is settled or undone when tracking ends or is cancelled.
constexpr double kThumbHeight = 20;
constexpr double kThumbRadius = 10;

QPainterPath maskWithThumb(const QRectF& bounds, const QRectF& thumb)
{
    QPainterPath path;
    // Under the even-odd rule a point inside both shapes counts as outside, which is what turns
    // the thumb into a hole.
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(bounds);
    path.addRoundedRect(thumb, kThumbRadius, kThumbRadius);
    return path;
}

QColor mixed(const QColor& a, const QColor& b, double t)
{
    auto mix = [t](float x, float y) { return x + (y - x) * static_cast<float>(t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

QRectF mixed(const QRectF& a, const QRectF& b, double t)
{
    auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QRectF(mix(a.x(), b.x()), mix(a.y(), b.y()), mix(a.width(), b.width()), mix(a.height(), b.height()));
}

} // namespace

TVUISwitch::TVUISwitch(QWidget* parent) : TVUISwitch(QRect(0, 0, kWidth, kHeight), parent) {}

TVUISwitch::TVUISwitch(const QRect& frame, QWidget* parent) : Control(parent)
{
    setFixedSize(kWidth, kHeight); // whatever size is asked for later, too
    move(frame.topLeft());
    _init();
}

void TVUISwitch::_init()
{
    m_onLabel = new QLabel(TXLocalizedString::getInstance().localizedStringForKey("switch_state_on"), this);
    m_onLabel->setObjectName("switch.on");
    // The labels overlap between x = 24 and 32, which works because at rest at most one of them is
    // visible. Each keeps clear of the resting thumb, which spans 34 to 54 when on and 2 to 22
    // when off.
    m_onLabel->setGeometry(4, 0, 28, 24);
    m_offLabel = new QLabel(TXLocalizedString::getInstance().localizedStringForKey("switch_state_off"), this);
    m_offLabel->setObjectName("switch.off");
    m_offLabel->setGeometry(24, 0, 28, 24);
    for (QLabel* label : {m_onLabel, m_offLabel}) {
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        setTextColor(label, label == m_onLabel ? QColor(Qt::black) : QColor(Qt::white));
        fitLabelFont(label, tlv_appLightFontWithSize(14), 0.5);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without animation this fills in the shown colour and thumb, the starting points for later
    // animations.
    changeAppearanceAnimated(false);
}

QColor TVUISwitch::onColor() { return QColor(115, 215, 82); }
// Between black and white text: "Off" in either reads at 4.5:1 on it.
QColor TVUISwitch::offColor() { return QColor(118, 118, 118); }

QColor TVUISwitch::darkerColorFromColor(const QColor& color)
{
    if (!color.isValid())
        return QColor();
    const QColor hsv = color.toHsv();
    // Hue and saturation stay as they are: the on colour's strongest channel, 215, drops to about
    // 161.
    return QColor::fromHsvF(hsv.hsvHueF(), hsv.hsvSaturationF(), hsv.valueF() * 0.75f, hsv.alphaF());
}

QColor TVUISwitch::desaturatedColorFromColor(const QColor& color)
{
    if (!color.isValid())
        return QColor();
    const QColor hsv = color.toHsv();
    // A grey has no saturation to lose, so the off colour comes back unchanged and only the alpha
    // set by the caller marks it as disabled.
    return QColor::fromHsvF(hsv.hsvHueF(), hsv.hsvSaturationF() * 0.3f, hsv.valueF(), hsv.alphaF());
}

void TVUISwitch::setOn(bool on, bool animated)
{
    m_on = on;
    changeAppearanceAnimated(animated);
}

void TVUISwitch::changeAppearanceAnimated(bool animated)
{
    changeColorAnimated(animated);
    changeThumbPositionAnimated(animated);
    changeLabelsVisibiltyAnimated(animated);
}

void TVUISwitch::changeColorAnimated(bool animated)
{
    QColor color = m_on ? onColor() : offColor();
    // Disabled takes precedence over pressed. The alpha is set last because the desaturated colour
    // carries over the alpha it was given.
    if (!isEnabled()) {
        color = desaturatedColorFromColor(color);
        color.setAlphaF(0.6f);
    } else if (m_pressed) {
        color = darkerColorFromColor(color);
    }
    m_color = color;
    // Two running animations would both write m_shownColor, so the old one is stopped before a new
    // one starts.
    if (m_colorAnimation)
        ui::cancelAnimation(m_colorAnimation);
    m_colorAnimation = 0;
    if (!animated || !m_shownColor.isValid()) {
        m_shownColor = color;
        update();
        return;
    }
    // Starts from the colour on screen, not the last target, so a change in mid-animation doesn't
    // jump.
    const QColor from = m_shownColor;
    QPointer<TVUISwitch> self(this);
    m_colorAnimation = ui::animate(
        kColorMs, ui::Curve::EaseInOut,
        [self, from, color](double t) {
            if (self) {
                self->m_shownColor = mixed(from, color, t);
                self->update();
            }
        },
        [self](bool finished) {
            if (self && finished)
                self->m_colorAnimation = 0;
        });
}

QRectF TVUISwitch::thumbRect() const
{
    // A pressed thumb grows towards the middle while its outer edge stays put: when on, x goes
    // from 34 to 28 and the right edge remains at 54; when off, x stays at 2.
    const double width = m_pressed ? 26 : 20;
    return QRectF(m_on ? kWidth - width - 2 : 2, 2, width, kThumbHeight);
}

QPainterPath TVUISwitch::pathForMaskLayer() const { return maskWithThumb(QRectF(0, 0, kWidth, kHeight), thumbRect()); }

void TVUISwitch::changeThumbPositionAnimated(bool animated)
{
    const QRectF to = thumbRect();
    if (m_thumbAnimation)
        ui::cancelAnimation(m_thumbAnimation);
    m_thumbAnimation = 0;
    if (animated && !m_shownThumb.isNull()) {
        const QRectF from = m_shownThumb;
        QPointer<TVUISwitch> self(this);
        m_thumbAnimation = ui::animate(
            kThumbMs, ui::Curve::EaseIn,
            [self, from, to](double t) {
                if (self) {
                    self->m_shownThumb = mixed(from, to, t);
                    self->update();
                }
            },
            [self](bool finished) {
                if (self && finished)
                    self->m_thumbAnimation = 0;
            });
    } else {
        m_shownThumb = to;
        update();
    }
    // The mask takes the final thumb position immediately, even while the drawn hole is still
    // moving.
    m_maskPath = pathForMaskLayer();
}

void TVUISwitch::changeLabelsVisibiltyAnimated(bool animated)
{
    // Both texts are hidden during a press, when the thumb is wider and may change sides.
    double on = m_on && !m_pressed ? 1 : 0;
    double off = !m_on && !m_pressed ? 1 : 0;
    if (!isEnabled()) {
        on *= 0.3;
        off *= 0.3;
    }
    setViewAlpha(m_onLabel, on, animated ? kThumbMs : 0);
    setViewAlpha(m_offLabel, off, animated ? kThumbMs : 0);
}

bool TVUISwitch::beginTrackingWithTouch(const QPointF& at)
{
    m_initialOnStatus = m_on;
    m_initialTouchLocation = at;
    m_didMoveFingerAboveTreshold = false;
    m_pressed = true;
    changeAppearanceAnimated(true);
    return true;
}

bool TVUISwitch::continueTrackingWithTouch(const QPointF& at)
{
    const bool wasPressed = m_pressed;
    m_pressed = isTouchInside();
    // Once set, this holds for the rest of the touch: moving 6 points and back again still counts
    // as a drag.
    if (std::abs(at.x() - m_initialTouchLocation.x()) > kDragThreshold)
        m_didMoveFingerAboveTreshold = true;
    const double middle = width() / 2.0;
    if (m_pressed != wasPressed) {
        changeAppearanceAnimated(true);
    } else if (m_pressed && m_didMoveFingerAboveTreshold) {
        // The middle is x = 28 and both tests are strict, so a finger exactly on it changes
        // nothing. No value change is sent yet, since the drag may still be reversed.
        if (!m_on && at.x() > middle)
            setOn(true, true);
        else if (m_on && at.x() < middle)
            setOn(false, true);
    }
    // Leaving the switch takes back a flip made during the drag; coming back inside lets the drag
    // flip it again.
    if (!isTouchInside() && m_on != m_initialOnStatus)
        setOn(m_initialOnStatus, true);
    return true;
}

void TVUISwitch::endTrackingWithTouch(const QPointF&)
{
    // Cleared first, so that each branch below draws the released look.
    m_pressed = false;
    if (!isTouchInside()) {
        setOn(m_initialOnStatus, true);
        return;
    }
    // A drag has already set the state, so it is reported only if it ends different from where it
    // began; a tap flips the state here and is always reported.
    if (m_didMoveFingerAboveTreshold) {
        const bool changed = m_on != m_initialOnStatus;
        changeAppearanceAnimated(true);
        if (changed)
            sendValueChanged();
    } else {
        setOn(!m_on, true);
        sendValueChanged();
    }
}

void TVUISwitch::cancelTrackingWithEvent()
{
    m_pressed = false;
    setOn(m_initialOnStatus, true);
}

void TVUISwitch::changeEvent(QEvent* event)
{
    Control::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        changeAppearanceAnimated(false);
}

void TVUISwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Clipping leaves the thumb unpainted, so whatever lies behind the switch shows through the
    // hole.
    painter.setClipPath(maskWithThumb(QRectF(rect()), m_shownThumb));
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), kHeight / 2.0, kHeight / 2.0);
    painter.fillPath(pill, m_shownColor);
}

} // namespace app::controls
