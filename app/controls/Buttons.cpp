// The shared small controls.
#include "controls/Buttons.h"

#include "AppPlatform.h"
#include "foundation/TXLocalizedString.h"
#include "look/Talvo.h"
#include "ui/Animation.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace app::controls {

namespace {

// Draws, places and animates the small controls the screens share. The shadow buttons keep their
// strip as a sibling in the parent, so resizing, moving, showing and reparenting all lead to one
// placement method. The blue button adds a fade from a picture of its old look, while the circle
// control stores its icons, texts and tints and derives its visible parts again when one changes.
// The wider button picks up mouse events from its parent through an event filter. Text fields
// share one record of insets and live fields, which is not locked and so belongs to the GUI
// thread.
int screenScale() { return AppPlatform::exists() ? AppPlatform::current().device().scale() : 1; }

} // namespace

// --- bordered button

void TVUIBorderedButton::setBorderWidth(double width)
{
    m_borderWidth = width;
    updateBackgroundImageIfNeeded();
}

void TVUIBorderedButton::setBorderColor(const std::optional<QColor>& color)
{
    m_borderColor = color;
    updateBackgroundImageIfNeeded();
}

void TVUIBorderedButton::updateBackgroundImageIfNeeded()
{
    // Without a width or a colour the normal image is cleared, whoever set it; the null check
    // spares a button that has none a needless change.
    if (m_borderWidth > 0 && m_borderColor)
        setBackgroundImage(backgroundBorderImage(), ControlState::Normal);
    else if (!backgroundImageForState(ControlState::Normal).isNull())
        setBackgroundImage({}, ControlState::Normal);
}

ResizableImage TVUIBorderedButton::backgroundBorderImage() const
{
    const double b = m_borderWidth;
    // A border of 1.5 gives a side of 2 x 2 + 2 = 6 points, 12 pixels at scale 2. The caps of 2.5
    // on either side leave 1 point between them to stretch.
    const double side = 2 * std::ceil(b) + 2;
    const int scale = screenScale();
    const int pixels = std::max(1, static_cast<int>(std::lround(side * scale)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    {
        QPainter painter(&image); // in points: the ratio scales
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on the image's edge, so its outer half is cut off and exactly the
        // border width stays visible. That is why it is twice as wide. Without a colour it paints
        // nothing.
        painter.setPen(QPen(m_borderColor.value_or(QColor(Qt::transparent)), 2 * b));
        painter.drawRect(QRectF(0, 0, side, side));
    }
    return ResizableImage{image, QMarginsF(b + 1, b + 1, b + 1, b + 1)};
}

// --- buttons with a shadow strip

TVUIButtonWithShadow::TVUIButtonWithShadow(QWidget* parent) : Button(parent) { initShadowButton(); }

// The strip belongs to the parent, so destroying the button would leave it behind. If the parent
// has already deleted it, the guarded pointer is null and the delete does nothing.
TVUIButtonWithShadow::~TVUIButtonWithShadow() { delete m_shadowLayer.data(); }

void TVUIButtonWithShadow::initShadowButton()
{
    // Without a parent the strip starts as a hidden window of its own; placeShadow shows it only
    // once the button has a parent.
    m_shadowLayer = new LayerView(parentWidget());
    m_shadowLayer->setBackgroundColor(tlv_thinSeparatorColor());
    m_shadowLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_shadowLayer->hide();
    placeShadow();
}

void TVUIButtonWithShadow::setBackgroundColor(const std::optional<QColor>& color)
{
    Button::setBackgroundColor(color);
    if (!color)
        return;
    setBackgroundImage({tlv_imageWithColor(*color), {}}, ControlState::Normal);
    setBackgroundImage({tlv_imageWithColor(tlv_darkerColor(*color)), {}}, ControlState::Highlighted);
}

void TVUIButtonWithShadow::placeShadow()
{
    if (!m_shadowLayer)
        return;
    // The strip must share the button's parent, both for its coordinates and for the stacking
    // below. Qt hides a widget that is given a new parent, so the visibility has to be set again
    // afterwards.
    if (m_shadowLayer->parentWidget() != parentWidget())
        m_shadowLayer->setParent(parentWidget());
    m_shadowLayer->setObjectName((objectName().isEmpty() ? QString("button") : objectName()) + ".shadow");
    const QRect bounds = rect();
    // QRect's bottom() is the height less one, hence the added 1. A 100 x 40 button at (10, 20)
    // gets its strip at (10, 60), 100 wide and 2 high.
    m_shadowLayer->setGeometry(QRect(pos() + QPoint(0, bounds.bottom() + 1), QSize(bounds.width(), 2)));
    if (parentWidget()) {
        m_shadowLayer->stackUnder(this);
        // isHidden() tells of the button itself, not its ancestors: under a parent not yet on
        // screen, a button that is not hidden keeps its strip ready to appear with it.
        m_shadowLayer->setVisible(!isHidden());
    }
}

void TVUIButtonWithShadow::resizeEvent(QResizeEvent* event)
{
    Button::resizeEvent(event);
    placeShadow();
}

void TVUIButtonWithShadow::moveEvent(QMoveEvent* event)
{
    Button::moveEvent(event);
    placeShadow();
}

void TVUIButtonWithShadow::showEvent(QShowEvent* event)
{
    Button::showEvent(event);
    placeShadow();
}

void TVUIButtonWithShadow::hideEvent(QHideEvent* event)
{
    Button::hideEvent(event);
    // A hide event also comes when an ancestor is hidden. The strip then disappears along with
    // their common parent and needs no hiding of its own.
    if (m_shadowLayer && isHidden())
        m_shadowLayer->hide();
}

// The shadow is a sibling, outside the button's opacity: it takes the button's alpha with it.
bool TVUIButtonWithShadow::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange && m_shadowLayer &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "alpha")
        ui::setAlpha(m_shadowLayer, ui::alpha(this));
    return Button::event(event);
}

void TVUIButtonWithShadow::changeEvent(QEvent* event)
{
    Button::changeEvent(event);
    // Qt sends this event once the new parent is in place, so the strip can follow the button
    // there.
    if (event->type() == QEvent::ParentChange)
        placeShadow();
}

TVUIBlueButtonWithShadow::TVUIBlueButtonWithShadow(QWidget* parent) : TVUIButtonWithShadow(parent)
{
    initShadowButton();
}

TVUIBlueButtonWithShadow::~TVUIBlueButtonWithShadow()
{
    // Stops the animation from running on for a button that is gone; its callbacks also check a
    // guarded pointer before touching any member.
    if (m_dissolveAnimation)
        ui::cancelAnimation(m_dissolveAnimation);
}

void TVUIBlueButtonWithShadow::initShadowButton()
{
    _resetBlueBackground();
    if (const QImage normal = imageForState(ControlState::Normal); !normal.isNull())
        Button::setImage(normal, ControlState::Highlighted);
    setTintColor(Qt::white);
}

void TVUIBlueButtonWithShadow::_resetBlueBackground() { setBackgroundColor(tlv_actionColor()); }

void TVUIBlueButtonWithShadow::setBackgroundColor(const std::optional<QColor>& color)
{
    // The old look fades out over the new one, where it was seen: a button not shown yet (one
    // set up while its screen is built) takes the new look at once, without grabbing the old.
    if (backgroundColor() && isVisible()) {
        if (m_dissolveAnimation)
            ui::cancelAnimation(m_dissolveAnimation);
        // The picture has to be taken before the base call below changes the colour and images, or
        // the fade would start from the new look.
        m_dissolveFrom = grab().toImage();
        m_dissolve = 0;
        QPointer<TVUIBlueButtonWithShadow> self(this);
        TVUIButtonWithShadow::setBackgroundColor(color);
        m_dissolveAnimation = ui::animate(
            kCrossDissolveMs, ui::Curve::EaseInOut,
            [self](double t) {
                if (self) {
                    self->m_dissolve = t;
                    self->update();
                }
            },
            [self](bool) {
                if (self) {
                    // The zero id ends isCrossDissolving(), and the null picture frees its memory
                    // and makes paintEvent stop after the ordinary drawing.
                    self->m_dissolveAnimation = 0;
                    self->m_dissolveFrom = QImage();
                    self->m_dissolve = 1;
                    self->update();
                }
            });
    } else {
        TVUIButtonWithShadow::setBackgroundColor(color);
    }
    // None is first passed on to the base as it is, then replaced by the action colour through a
    // second, nested call of this method.
    if (!color)
        _resetBlueBackground();
}

void TVUIBlueButtonWithShadow::setImage(const QImage& image, ControlState state)
{
    Button::setImage(image, state);
    if (state == ControlState::Normal)
        Button::setImage(image, ControlState::Highlighted);
}

void TVUIBlueButtonWithShadow::paintEvent(QPaintEvent* event)
{
    TVUIButtonWithShadow::paintEvent(event);
    if (m_dissolveFrom.isNull() || m_dissolve >= 1)
        return;
    QPainter painter(this);
    // The new look is already painted beneath, so only the old one needs an opacity: at a progress
    // of 0.25 it is drawn over it at 0.75.
    painter.setOpacity(1 - m_dissolve);
    painter.drawImage(QRectF(rect()), m_dissolveFrom);
}

// --- circle button with a caption

TVUICircleWithLabelButton::TVUICircleWithLabelButton(QWidget* parent) : Control(parent) { _init(); }

void TVUICircleWithLabelButton::_init()
{
    m_icon = QString::fromUcs4(U"\U0001F50D");
    m_text = "Search";
    m_circleImageView = new ImageView(circleImage(), this);
    m_circleImageView->setObjectName("circle.ring");
    m_filledCircleImageView = new ImageView(filledCircleImage(), this);
    m_filledCircleImageView->setObjectName("circle.disc");
    for (ImageView* view : {m_circleImageView, m_filledCircleImageView}) {
        view->setTemplate(true);
        view->setTintColor(tintColor());
    }
    m_iconLabel = new QLabel(tlvIconText(m_icon), this);
    m_iconLabel->setObjectName("circle.icon");
    m_iconLabel->setFont(tlv_iconFontWithSize(20));
    m_textLabel = new QLabel(m_text, this);
    m_textLabel->setObjectName("circle.text");
    m_textLabel->setFont(tlv_appLightFontWithSize(12));
    for (QLabel* label : {m_iconLabel, m_textLabel}) {
        label->setAlignment(Qt::AlignCenter);
        // Lets presses on the icon or the caption reach the control itself, which does the touch
        // tracking.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // All four parts must exist by now, since the update methods use their pointers unchecked.
    updateAppearance();
    layoutSubviews();
}

const QImage& TVUICircleWithLabelButton::circleImage()
{
    static const QImage ring = tlv_circleImageWithRadius(22, Qt::white, false);
    return ring;
}

const QImage& TVUICircleWithLabelButton::filledCircleImage()
{
    static const QImage disc = tlv_circleImageWithRadius(22, Qt::white, true);
    return disc;
}

QString TVUICircleWithLabelButton::localizeWithKey(const QString& key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key, "");
}

void TVUICircleWithLabelButton::setSelected(bool selected)
{
    if (selected == isSelected())
        return;
    // The state is stored first because the update methods read it back through isSelected().
    Control::setSelected(selected);
    updateAppearance();
}

void TVUICircleWithLabelButton::setTintColor(const QColor& color)
{
    if (color == tintColor())
        return;
    Control::setTintColor(color);
    updateAppearance();
}

void TVUICircleWithLabelButton::setSelectedTintColor(const std::optional<QColor>& color)
{
    if (color == m_selectedTintColor)
        return;
    m_selectedTintColor = color;
    updateAppearance();
}

void TVUICircleWithLabelButton::setIcon(const QString& icon)
{
    if (icon == m_icon)
        return;
    m_icon = icon;
    updateIcon();
}

void TVUICircleWithLabelButton::setSelectedIcon(const std::optional<QString>& icon)
{
    if (icon == m_selectedIcon)
        return;
    m_selectedIcon = icon;
    updateIcon();
}

void TVUICircleWithLabelButton::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateText();
}

void TVUICircleWithLabelButton::setSelectedText(const std::optional<QString>& text)
{
    if (text == m_selectedText)
        return;
    m_selectedText = text;
    updateText();
}

void TVUICircleWithLabelButton::setLocalizedTextKey(const QString& key)
{
    m_localizedTextKey = key;
    // The key is looked up here, once. A later change of language reaches the caption only when
    // the key is set again, and a later setText replaces the caption but leaves the key.
    setText(localizeWithKey(key));
}

void TVUICircleWithLabelButton::setLocalizedSelectedTextKey(const QString& key)
{
    m_localizedSelectedTextKey = key;
    setSelectedText(localizeWithKey(key));
}

void TVUICircleWithLabelButton::updateAppearance()
{
    updateCircle();
    updateIcon();
    updateText();
}

void TVUICircleWithLabelButton::setPartAlpha(QWidget* part, double alpha)
{
    // The length is 220 ms only while endTrackingWithTouch makes its own toggle; a selection or
    // tint set from code passes 0.
    setViewAlpha(part, alpha, m_animationMs);
}

void TVUICircleWithLabelButton::updateCircle()
{
    m_circleImageView->setTintColor(tintColor());
    m_filledCircleImageView->setTintColor(m_selectedTintColor.value_or(tintColor()));
    // Ring and disc get opposite alphas, so one of the two is always on its way to full and the
    // other to nothing. The disc takes the ordinary tint when no selected tint is set.
    setPartAlpha(m_filledCircleImageView, isSelected() ? 1 : 0);
    setPartAlpha(m_circleImageView, isSelected() ? 0 : 1);
}

void TVUICircleWithLabelButton::updateIcon()
{
    QString shown = m_icon;
    if (isSelected()) {
        // A selected icon lies on the filled disc, so it is white instead of tinted. Without a
        // selected icon the normal one stays.
        setTextColor(m_iconLabel, Qt::white);
        if (m_selectedIcon)
            shown = *m_selectedIcon;
    } else {
        setTextColor(m_iconLabel, tintColor());
    }
    m_iconLabel->setText(tlvIconText(shown));
}

void TVUICircleWithLabelButton::updateText()
{
    QString shown = m_text;
    if (isSelected()) {
        if (m_selectedText)
            shown = *m_selectedText;
        if (m_selectedTintColor)
            setTextColor(m_textLabel, *m_selectedTintColor);
    } else {
        setTextColor(m_textLabel, tintColor());
    }
    m_textLabel->setText(shown);
}

void TVUICircleWithLabelButton::layoutSubviews()
{
    const int w = width();
    // Centres the 44-point circle: a width of 100 puts it at x = 28. Below 44 the position turns
    // negative and the circle reaches past both sides equally.
    const QRect circle(static_cast<int>(std::lround((w - 44) / 2.0)), 0, 44, 44);
    m_circleImageView->setGeometry(circle);
    m_filledCircleImageView->setGeometry(circle);
    m_iconLabel->setGeometry(circle);
    m_textLabel->setGeometry(0, 44, w, 20);
}

void TVUICircleWithLabelButton::resizeEvent(QResizeEvent* event)
{
    Control::resizeEvent(event);
    layoutSubviews();
}

QSize TVUICircleWithLabelButton::sizeThatFits(const QSize& size) const
{
    // The height is the 44 of the circle plus the 20 of the caption as placed in layoutSubviews;
    // change them together.
    return QSize(std::max(size.width(), 44), 64);
}

void TVUICircleWithLabelButton::animateTouchToDimmed(bool dim)
{
    // Parts at alpha 0 are passed over: otherwise undimming would bring up whichever of ring and
    // disc the selection keeps invisible.
    for (QObject* child : children())
        if (auto* part = qobject_cast<QWidget*>(child); part && ui::alpha(part) > 0)
            setViewAlpha(part, dim ? 0.5 : 1, kAnimationMs);
}

bool TVUICircleWithLabelButton::beginTrackingWithTouch(const QPointF&)
{
    animateTouchToDimmed(true);
    m_touchWasInside = isTouchInside();
    return true;
}

bool TVUICircleWithLabelButton::continueTrackingWithTouch(const QPointF&)
{
    // Animates only when the finger crosses the edge, not on every move: dimmed again on the way
    // in, back to full on the way out.
    if (isTouchInside() != m_touchWasInside) {
        animateTouchToDimmed(isTouchInside());
        m_touchWasInside = isTouchInside();
    }
    return true;
}

void TVUICircleWithLabelButton::endTrackingWithTouch(const QPointF&)
{
    // Undimming comes before the toggle because it sends visible parts to full alpha; the
    // selection must have the last word on ring and disc. A release outside, or without
    // autoSelect, ends here with no toggle.
    animateTouchToDimmed(false);
    if (isTouchInside() && m_autoSelect) {
        m_animationMs = kAnimationMs;
        setSelected(!isSelected());
        // Reset before the listeners are told, so that changes they make to this control do not
        // inherit the animation. They already find the new selection.
        m_animationMs = 0;
        sendValueChanged();
    }
}

void TVUICircleWithLabelButton::cancelTrackingWithEvent() { animateTouchToDimmed(false); }

// --- button with a wider touch area

TVUIExpandedHitAreaButton::TVUIExpandedHitAreaButton(QWidget* parent) : Button(parent) { watchParent(); }

bool TVUIExpandedHitAreaButton::pointInside(const QPointF& point) const
{
    const QRectF bounds(rect());
    // With an expandSize of 10, a 40 x 40 button accepts (-8, 20), unless an excluded view covers
    // that spot.
    const QRectF expanded = bounds.adjusted(-m_expandSize, -m_expandSize, m_expandSize, m_expandSize);
    bool inside = expanded.contains(point);
    if (m_excludedViews)
        for (QWidget* view : m_excludedViews()) {
            if (!view)
                continue;
            // Goes through global coordinates because an excluded view may sit anywhere in the
            // widget tree.
            const QPointF there = view->mapFromGlobal(mapToGlobal(point));
            auto* control = qobject_cast<Control*>(view);
            // A control is asked for its own touch area, which may differ from its rectangle;
            // other widgets count by their rectangle.
            if (control ? control->pointInside(there) : view->rect().contains(there.toPoint())) {
                inside = false;
                break;
            }
        }
    // The plain bounds win over the exclusions, so an excluded view can only take away from the
    // margin.
    return inside || bounds.contains(point);
}

void TVUIExpandedHitAreaButton::watchParent()
{
    // The old parent must lose the filter, or its mouse events would go on passing through this
    // button.
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = parentWidget();
    if (m_watched)
        m_watched->installEventFilter(this);
}

bool TVUIExpandedHitAreaButton::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        watchParent();
    return Button::event(event);
}

bool TVUIExpandedHitAreaButton::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched != m_watched || !isVisible() || !isEnabled() ||
        (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The parent's position is turned into the button's: for a button at (100, 50), a press at
    // (95, 60) becomes (-5, 10), which lies in a margin of 10.
    const QPointF at = mapFromParent(mouse->position());
    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton || !pointInside(at))
            return false;
        // Qt keeps sending moves and the release to the widget that got the press, here the
        // parent. The flag marks them as this button's, even outside the margin, until the
        // release.
        m_takenFromParent = true;
    } else if (!m_takenFromParent) {
        return false;
    }
    if (type == QEvent::MouseButtonRelease)
        m_takenFromParent = false;
    QMouseEvent forwarded(type, at, mouse->scenePosition(), mouse->globalPosition(), mouse->button(), mouse->buttons(),
                          mouse->modifiers());
    // Delivered at once, so an event on the stack will do. Returning true afterwards keeps the
    // parent from handling the same event.
    QApplication::sendEvent(this, &forwarded);
    return true;
}

// --- text field with class-wide insets

namespace {

// The state behind the class-wide insets. The field pointers are not owned: each field adds itself
// when constructed and removes itself when destroyed.
struct TextInsets {
    double vertical = 0;
    double horizontal = 0;
    std::vector<CustomTextField*> fields;
};

TextInsets& textInsets()
{
    static TextInsets insets;
    return insets;
}

} // namespace

CustomTextField::CustomTextField(QWidget* parent) : QLineEdit(parent)
{
    textInsets().fields.push_back(this);
    // Being registered only brings later changes, so a new field must fetch the present insets
    // itself.
    applyInsets();
    // The hint in a grey that still reads on white (the default half-clear black does not).
    QPalette palette = this->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(110, 110, 110));
    setPalette(palette);
}

CustomTextField::~CustomTextField()
{
    auto& fields = textInsets().fields;
    // Without this, the next setTextInsetsY would call into a destroyed field.
    fields.erase(std::remove(fields.begin(), fields.end(), this), fields.end());
}

void CustomTextField::setTextInsetsY(double vertical, double horizontal)
{
    textInsets().vertical = vertical;
    textInsets().horizontal = horizontal;
    for (CustomTextField* field : textInsets().fields)
        field->applyInsets();
}

double CustomTextField::insetY() { return textInsets().vertical; }
double CustomTextField::insetX() { return textInsets().horizontal; }

QRectF CustomTextField::textRectForBounds(const QRectF& bounds) const
{
    const double x = insetX(), y = insetY();
    // Insets of 4 vertical and 8 horizontal turn bounds of 100 x 30 into 84 x 22 at (8, 4).
    return bounds.adjusted(x, y, -x, -y);
}

void CustomTextField::applyInsets()
{
    // Qt's text margins are whole numbers, so 7.6 becomes 8 here, while textRectForBounds keeps
    // the fraction.
    const int x = static_cast<int>(std::lround(insetX())), y = static_cast<int>(std::lround(insetY()));
    setTextMargins(x, y, x, y);
}

SpacerView::SpacerView(QWidget* parent) : QWidget(parent)
{
    // This attribute is what makes Qt pass the mouse to the widgets behind; Qt does not consult
    // pointInside.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace app::controls
