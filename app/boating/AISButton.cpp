/*
 * Shows the state of AIS polling on one button by showing, hiding and resizing three child views
 * that are made once in commonInit. Poll results enter through showUpdate, which sets the offline
 * look and restarts the fill of the bar. m_fill holds the id of the running fill, 0 when there is
 * none; it is cancelled before another starts, on a resize and on destruction.
 */
#include "boating/AISButton.h"

#include "AppPlatform.h"
#include "look/Talvo.h"
#include "ui/Animation.h"

#include <QPainter>

#include <cmath>

namespace app {

namespace {

// The image scaled to fit the view, its aspect kept, in the middle.
class AspectFitImageView : public controls::ImageView {
public:
    using ImageView::ImageView;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (image().isNull())
            return;
        // A 100 x 50 image in a 60 x 60 view becomes 60 x 30 and is drawn at (0, 15).
        const QSizeF fitted = QSizeF(image().size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
                          image());
    }
};

} // namespace

AISButton::AISButton(QWidget* parent) : TVUIBlueButtonWithShadow(parent)
{
    commonInit();
}

// The fill's completion writes to this object, so a running one must be cancelled first.
AISButton::~AISButton()
{
    if (m_fill)
        ui::cancelAnimation(m_fill);
}

void AISButton::commonInit()
{
    m_progressBackground = new controls::LayerView(this);
    m_progressBackground->setObjectName("aisProgressBackground");
    m_progressBackground->setBorder(Qt::white, 1);
    m_progressBackground->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_progressBackground->hide();
    // A child widget is clipped to its parent: the fill never leaves the bar.
    m_progressForeground = new controls::LayerView(m_progressBackground);
    m_progressForeground->setObjectName("aisProgressForeground");
    m_progressForeground->setBackgroundColor(QColor(Qt::white));
    // Without a platform the view is still made, so the other methods need no null check; its null
    // image paints nothing.
    const QImage offline =
        AppPlatform::exists() ? AppPlatform::current().bundle().image("AIS_offline", AppPlatform::current().device().scale())
                              : QImage();
    m_offlineImageView = new AspectFitImageView(offline, this);
    m_offlineImageView->setObjectName("aisOfflineImage");
    m_offlineImageView->hide();
    layoutSubviews();
}

void AISButton::resizeEvent(QResizeEvent* event)
{
    TVUIBlueButtonWithShadow::resizeEvent(event);
    layoutSubviews();
}

void AISButton::layoutSubviews()
{
    // A 100 x 44 button gets a 92 x 4 bar at (4, 36).
    m_progressBackground->setGeometry(4, height() - 8, width() - 8, 4);
    if (m_fill)
        ui::cancelAnimation(m_fill);
    m_fill = 0;
    // A running fill aims at the old bar's width, so a resize drops it and leaves the bar empty
    // until the next setProgress.
    m_progressForeground->setGeometry(0, 0, 0, m_progressBackground->height());
    m_offlineImageView->setGeometry(rect());
}

void AISButton::setSelected(bool selected)
{
    TVUIBlueButtonWithShadow::setSelected(selected);
    if (selected) {
        m_progressBackground->show();
        setBackgroundColor(tlv_AISColor());
    } else {
        // Deselecting also undoes the offline look, so the next selection starts with bar and
        // title whatever the last poll gave.
        m_progressBackground->hide();
        setBackgroundColor(std::nullopt);
        m_offlineImageView->hide();
        titleLabel()->show();
    }
}

void AISButton::setProgress(float fraction, double duration)
{
    if (m_fill)
        ui::cancelAnimation(m_fill);
    m_fill = 0;
    const QRect bounds = m_progressBackground->rect();
    // Half of a 92 wide bar is 46.
    const QRect target(bounds.topLeft(), QSize(static_cast<int>(std::round(fraction * bounds.width())), bounds.height()));
    // Whole milliseconds; nothing sensible can come of a negative or unbounded time.
    const double ms = std::isfinite(duration) ? std::clamp(duration * 1000.0, 0.0, 86400000.0) : 0.0;
    if (ms != 0)
        m_fill = ui::animateFrame(m_progressForeground, target, static_cast<int>(std::round(ms)), ui::Curve::Linear,
                                  [this](bool) { m_fill = 0; });
    else
        m_progressForeground->setGeometry(target);
}

void AISButton::setOffline(bool offline)
{
    titleLabel()->setVisible(!offline);
    m_progressBackground->setVisible(!offline);
    m_offlineImageView->setVisible(offline);
}

void AISButton::showUpdate(const QVariantMap& userInfo)
{
    // The empty step comes first because the bar may still be full or partly filled from the last
    // poll. A missing "interval" reads as 0 and fills the bar at once.
    setOffline(userInfo.contains("error"));
    setProgress(0, 0);
    setProgress(1, userInfo.value("interval").toDouble());
}

} // namespace app
