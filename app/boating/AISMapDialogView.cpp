/*
 * Builds the callout: up to three lines of text stacked from the top left, with one button laid
 * over the whole content. The setters change the labels but not the layout, so sizeToFit must
 * follow them for the bubble to take its new size. sizeToFit and layoutSubviews both measure the
 * whole texts, and layoutSubviews then shortens what the labels show to the room there is. The
 * whole text of a line is kept in its label's "fullText" property, which the setters clear when
 * they put in a new text, so a shortened line can grow back when the view widens.
 */
#include "boating/AISMapDialogView.h"

#include "look/Talvo.h"

#include <QFontMetricsF>
#include <QPalette>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

QLabel* makeLabel(const QFont& font, const char* name, QWidget* parent)
{
    QLabel* label = makeAISLabel(parent, name, font);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// The label's whole text (kept in its "fullText" while it shows a shortened one) at its size.
QString fullText(const QLabel* label)
{
    const QVariant full = label->property("fullText");
    return full.isValid() ? full.toString() : label->text();
}

// Measured from the whole text, not the shortened one on show; otherwise a line once cut could not
// widen again. An empty line takes no height, so the lines below it move up.
QSizeF fittedSize(const QLabel* label)
{
    const QString text = fullText(label);
    if (text.isEmpty())
        return {0, 0};
    if (text == label->text())
        return label->sizeHint();
    // The label's own hint would describe the shortened text, so a throwaway label with the same
    // font measures the whole one.
    QLabel whole(text);
    whole.setFont(label->font());
    return whole.sizeHint();
}

// The label at most `width` wide, its text shortened with an ellipsis when longer.
void fitWidth(QLabel* label, double width)
{
    const QString text = fullText(label);
    // Stored before the text is replaced, since the shortened text cannot be turned back into the
    // whole one.
    label->setProperty("fullText", text);
    label->setText(QFontMetricsF(label->font()).elidedText(text, Qt::ElideRight, width));
}

bool present(const std::optional<QString>& text) { return text && !text->isEmpty(); }

} // namespace

QLabel* makeAISLabel(QWidget* parent, const char* name, const QFont& font)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tlv_darkColor());
    label->setPalette(palette);
    return label;
}

AISMapDialogView::AISMapDialogView(const QRect& frame, QWidget* parent)
    : QWidget(parent), m_backgroundView(new controls::TVUICalloutBackgroundView(this)),
      m_nameLabel(makeLabel(tlv_appMediumFontWithSize(12), "aisDialog.name", this)),
      m_subLabel(makeLabel(tlv_appLightFontWithSize(12), "aisDialog.sub", this)),
      m_statusLabel(makeLabel(tlv_appLightFontWithSize(11), "aisDialog.status", this)),
      m_button(new controls::Button(this))
{
    setObjectName("aisDialog");
    m_backgroundView->setArrowDirection(controls::ArrowDirectionDown);
    m_backgroundView->lower();
    m_button->setObjectName("aisDialog.button");
    m_button->titleLabel()->setFont(tlv_iconFontWithSize(20));
    m_button->titleLabel()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_button->setTitle(tlvIconText(QStringLiteral("▻")));
    m_button->setTintColor(tlv_actionColor());
    connect(m_button, &controls::Control::touchUpInside, this, [this] { didPressButton(); });
    setGeometry(frame);
    // A hidden view gets no resize event until it is shown, so the first layout is made here. In a
    // constructor the call runs this class's version, even if a subclass overrides it.
    layoutSubviews();
}

void AISMapDialogView::setName(const std::optional<QString>& name)
{
    m_name = name;
    // An invalid QVariant removes the property; left in place, the old name would go on being
    // measured and shown.
    m_nameLabel->setProperty("fullText", QVariant());
    m_nameLabel->setText(name.value_or(QString()));
}

void AISMapDialogView::setType(const std::optional<QString>& type)
{
    m_type = type;
    updateSubLabel();
}

void AISMapDialogView::setDestination(const std::optional<QString>& destination)
{
    m_destination = destination;
    updateSubLabel();
}

void AISMapDialogView::setStatus(const QString& text, bool warning)
{
    m_status = text;
    m_statusWarning = warning;
    m_statusLabel->setProperty("fullText", QVariant());
    m_statusLabel->setText(text);
    QPalette palette = m_statusLabel->palette();
    palette.setColor(QPalette::WindowText, warning ? tlv_navigateToRedColor() : tlv_darkColor());
    m_statusLabel->setPalette(palette);
}

void AISMapDialogView::updateSubLabel()
{
    if (!present(m_type))
        return;
    m_subLabel->setProperty("fullText", QVariant());
    m_subLabel->setText(present(m_destination) ? *m_type + " >> " + *m_destination : *m_type);
}

void AISMapDialogView::sizeToFit()
{
    const QSizeF name = fittedSize(m_nameLabel), sub = fittedSize(m_subLabel), status = fittedSize(m_statusLabel);
    const QMarginsF insets = controls::TVUICalloutBackgroundView::contentViewInsets();
    double width = std::max(std::max({name.width(), sub.width(), status.width()}) + kButtonSpace, double(this->width())) +
                   insets.left() + insets.right();
    // A long name or destination would take the callout past the map's edges: it stays
    // within the map, its lines shortened.
    if (parentWidget())
        width = std::min(width, std::max(120.0, parentWidget()->width() - 16.0));
    // The 12 is the text's margin, 6 above the first line and 6 below the last; the arrow's height
    // is added because it hangs below the bubble.
    const double height = name.height() + sub.height() + status.height() + 12 +
                          controls::TVUICalloutBackgroundView::arrowHeight() + insets.top() + insets.bottom();
    resize(static_cast<int>(std::round(width)), static_cast<int>(std::round(height)));
    layoutSubviews(); // a hidden view hears of its new size only when shown
}

void AISMapDialogView::layoutSubviews()
{
    const QMarginsF insets = controls::TVUICalloutBackgroundView::contentViewInsets();
    m_backgroundView->setGeometry(rect());
    const QSizeF name = fittedSize(m_nameLabel), sub = fittedSize(m_subLabel), status = fittedSize(m_statusLabel);
    const double x = insets.left() + 6, y = insets.top() + 6;
    // Text starts 6 inside the left inset, so a full line ends 32 short of the right inset, which
    // leaves room for the button's glyph.
    const double room = std::max(0.0, width() - insets.left() - insets.right() - kButtonSpace);
    fitWidth(m_nameLabel, room);
    fitWidth(m_subLabel, room);
    fitWidth(m_statusLabel, room);
    m_nameLabel->setGeometry(QRectF(x, y, std::min(name.width(), room), name.height()).toRect());
    m_subLabel->setGeometry(QRectF(x, y + name.height(), std::min(sub.width(), room), sub.height()).toRect());
    m_statusLabel->setGeometry(
        QRectF(x, y + name.height() + sub.height(), std::min(status.width(), room), status.height()).toRect());
    // The button spans the bubble above the arrow, so a press on the text counts too; its
    // right-aligned title keeps the glyph at the right, 6 inside the inset.
    const double right = width() - insets.right() - 6;
    const double bottom = height() - insets.bottom() - controls::TVUICalloutBackgroundView::arrowHeight();
    m_button->setGeometry(QRectF(QPointF(insets.left(), insets.top()), QPointF(right, bottom)).toRect());
}

void AISMapDialogView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void AISMapDialogView::didPressButton()
{
    if (m_delegate)
        m_delegate->AISMapDialogViewDidPressExpandDetails(this);
}

} // namespace app
