/*
 * Draws the tags and pins that sit over map icons, as widgets whose frames are shifted so that an
 * anchor inside them lands on the icon. The name tag measures its text, builds its outline as a
 * painter path from that width and the widget's height, and paints whichever outline it currently
 * holds. When animated, it starts from a short outline and blends point by point to the full one
 * while the label widens beside it. The pins paint nothing themselves: child labels show a bundle
 * image and, for the numbered kind, the number.
 */
#include "map/AttachmentViews.h"

#include "AppPlatform.h"
#include "look/Talvo.h"
#include "search/CompanyRecords.h"
#include "search/PersonRecords.h"
#include "ui/Animation.h"

#include <QFontMetricsF>
#include <QPainter>

namespace app {

namespace {

const QColor kFill = QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1.0f);
constexpr double kLineWidth = 1.5;
constexpr int kGrowMs = 300;

QImage bundleImage(const QString& name)
{
    AppPlatform& platform = AppPlatform::current();
    return platform.bundle().image(name, platform.device().scale());
}

// The size in points, as widget geometry needs it: 52 x 68 pixels at ratio 2 give 26 x 34. A null
// image gives an invalid size.
QSize pointSize(const QImage& image)
{
    return image.isNull() ? QSize() : (QSizeF(image.size()) / image.devicePixelRatio()).toSize();
}

} // namespace

BaseAttachmentView::BaseAttachmentView(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    // Chosen once from the screen's scale; `setOffset` can replace it. The frame passed to the
    // constructor is used as it is, and only `setFrame` applies the offset.
    m_offset = AppPlatform::current().device().scale() >= 2 ? QPointF(19, 34) : QPointF(19, 24);
}

void BaseAttachmentView::setFrame(const QRectF& frame)
{
    // With the offset (19, 34), a frame at (100, 100) puts the view at (81, 66), so its anchor is
    // at (100, 100).
    setGeometry(QRectF(frame.topLeft() - m_offset, frame.size()).toRect());
}

PoiAttachmentView::PoiAttachmentView(const QRect& frame, const QImage& image, const QString& text, bool animated,
                                     QWidget* parent)
    : BaseAttachmentView(frame, parent), m_poitext(text)
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_imageView = new QLabel(this);
    m_imageView->setPixmap(QPixmap::fromImage(image));
    // Sized before any outline is built, because `outline` takes the stem's length from this
    // label's height.
    m_imageView->setGeometry(QRect(QPoint(0, 0), pointSize(image)));
    m_label = new QLabel(text, this);
    m_label->setFont(tlv_appThinFontWithSize(13));
    m_label->setStyleSheet("color: white; background: transparent;");
    const double h = height();
    if (animated) {
        m_label->setGeometry(QRectF(30, 3, 0, h - 3).toRect());
        m_outline = startPath();
        animateAttachment();
    } else {
        m_label->setGeometry(QRectF(30, 3, nameWidth(), h - 3).toRect());
        m_outline = endPath();
    }
}

// Must measure with the font set on the label, or the pill and the text would disagree in width.
double PoiAttachmentView::nameWidth() const
{
    return QFontMetricsF(tlv_appThinFontWithSize(13)).horizontalAdvance(m_poitext);
}

void PoiAttachmentView::setPoitext(const QString& text)
{
    m_poitext = text;
    m_label->setText(text);
    m_label->setGeometry(QRectF(30, 3, nameWidth(), height() - 3).toRect());
    m_outline = endPath();
    update();
}

void PoiAttachmentView::animateAttachment()
{
    // Both shapes are fixed when the animation starts; each tick only blends them.
    const QPainterPath from = startPath(), to = endPath();
    ui::animate(kGrowMs, ui::Curve::EaseInOut, [this, from, to](double progress) {
        m_outline = between(from, to, progress);
        update();
    });
    ui::animateFrame(m_label, QRectF(30, 3, nameWidth(), height() - 6).toRect(), kGrowMs, ui::Curve::EaseInOut);
}

QPolygonF PoiAttachmentView::pointer() const
{
    const double w = m_imageView->width();
    return QPolygonF({{w / 2, 3}, {w / 2 + 10, 3}, {w / 2 + 10, 10}, {w / 2 + 1, 10}});
}

QPainterPath PoiAttachmentView::outline(double rightEnd, double endX) const
{
    const double h = height();
    const double r = (h - 6) / 2;
    // The arc's centre. With a height of 30 and `rightEnd` 40, the radius is 12 and the centre 25,
    // so the pill reaches x = 37.
    const double cx = rightEnd - h / 2;
    QPainterPath path;
    // The stem from the pill down towards the icon.
    path.moveTo(28.5, 3);
    path.lineTo(28.5, m_imageView->height() / 2.0 - 4);
    // The pill: along the top, a half circle clockwise down the right end, back along the bottom.
    path.moveTo(28.5, 3);
    path.lineTo(cx, 3);
    // Starts at the top (90 degrees) and sweeps clockwise to the bottom, meeting the edges at 3
    // and h - 3.
    path.arcTo(QRectF(cx - r, h / 2 - r, 2 * r, 2 * r), 90, -180);
    path.lineTo(endX, h - 3);
    return path;
}

QPainterPath PoiAttachmentView::between(const QPainterPath& from, const QPainterPath& to, double progress)
{
    // Points are paired by index, so paths with different element counts cannot be blended: the
    // first then stays until the end.
    if (progress >= 1 || from.elementCount() != to.elementCount())
        return progress < 1 ? from : to;
    QPainterPath path = to;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element a = from.elementAt(i), b = to.elementAt(i);
        // Halfway, a point going from x = 25 to x = 85 stands at 55.
        path.setElementPositionAt(i, a.x + (b.x - a.x) * progress, a.y + (b.y - a.y) * progress);
    }
    return path;
}

void PoiAttachmentView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kFill);
    painter.drawPolygon(pointer());
    // The outline's shadow, then the outline.
    QColor shadow = kFill;
    shadow.setAlphaF(0.5f);
    painter.setPen(QPen(shadow, kLineWidth + 1.5));
    painter.setBrush(shadow);
    // Drawn first and 2 points to the right, so the outline covers all but its edge.
    painter.drawPath(m_outline.translated(2, 0));
    painter.setPen(QPen(Qt::white, kLineWidth));
    painter.setBrush(kFill);
    painter.drawPath(m_outline);
}

PoiImageAttachmentView::PoiImageAttachmentView(const QRect& frame, const BaseValueObject* record, QWidget* parent)
    : BaseAttachmentView(frame, parent), m_imageView(new QLabel(this))
{
    // A null record fails both casts and gets the place pin.
    setImage(dynamic_cast<const FullCompany*>(record)  ? "pin_company_selected"
             : dynamic_cast<const BasePerson*>(record) ? "pin_person_selected"
                                                       : "pin_place_selected");
}

PoiImageAttachmentView::PoiImageAttachmentView(const QRect& frame, const QString& number, QWidget* parent)
    : BaseAttachmentView(frame, parent), m_imageView(new QLabel(this))
{
    setImage("pin_navPoint");
    // Created after the image label, so it stacks above the pin.
    m_numberLabel = new QLabel(number, this);
    m_numberLabel->setAlignment(Qt::AlignCenter);
    const QSizeF size = QFontMetricsF(tlv_appLightFontWithSize(32)).size(Qt::TextSingleLine, number);
    m_numberLabel->setGeometry(QRectF(width() / 2.0 - size.width() / 2, height() / 2.0 - size.height() / 2,
                                      size.width(), size.height())
                                   .toRect());
}

void PoiImageAttachmentView::setImage(const QString& name)
{
    m_imageName = name;
    const QImage image = bundleImage(name);
    m_imageView->setPixmap(QPixmap::fromImage(image));
    m_imageView->setGeometry(QRect(QPoint(0, 0), pointSize(image)));
}

} // namespace app
