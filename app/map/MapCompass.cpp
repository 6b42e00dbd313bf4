// The compass button and its turning image.
#include "map/MapCompass.h"

#include "AppPlatform.h"

#include <QPainter>

#include <cmath>

namespace app {

// Draws an image fitted to its widget and turned about its centre, and drives that turn from the
// map's angle. A new angle enters through MapCompass::setRotation, which normalises and stores it
// and hands the negated value to the image view. The view just keeps it and asks for a repaint, so
// the drawing happens later, in paintEvent.
RotatedImageView::RotatedImageView(QWidget* parent) : QWidget(parent)
{
    // Presses over the image must reach the compass control, which the image covers completely.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RotatedImageView::setImage(const QImage& image)
{
    m_image = image;
    update();
}

void RotatedImageView::setTransformRotation(double degrees)
{
    m_rotation = degrees;
    update();
}

void RotatedImageView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    // Aspect fit, about the centre.
    const QSizeF natural = m_image.deviceIndependentSize();
    const QSizeF fitted = natural.scaled(size(), Qt::KeepAspectRatio);
    // The origin moves to the centre before the turn, so the rectangle drawn about it spins in
    // place.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_rotation);
    painter.drawImage(QRectF(-fitted.width() / 2, -fitted.height() / 2, fitted.width(), fitted.height()), m_image);
}

MapCompass::MapCompass(QWidget* parent) : controls::Control(parent)
{
    m_compassImageView = new RotatedImageView(this);
    m_compassImageView->setObjectName("compassImageView");
    if (AppPlatform::exists())
        m_compassImageView->setImage(
            AppPlatform::current().bundle().image("MapCompass", AppPlatform::current().device().scale()));
}

void MapCompass::setRotation(double degrees)
{
    // A rotation that is no number turns nothing; any other is brought into 0 .. 360 in one
    // step, however far out it lies.
    double r = std::isfinite(degrees) ? std::fmod(degrees, 360.0) : 0.0;
    if (r < 0)
        r += 360;
    // A tiny negative such as -1e-20 plus 360 rounds to exactly 360, which has to become 0.
    if (r >= 360)
        r = 0;
    m_rotation = r;
    m_compassImageView->setTransformRotation(-r);
}

void MapCompass::layoutSubviews()
{
    m_compassImageView->setGeometry(rect());
}

void MapCompass::resizeEvent(QResizeEvent*)
{
    layoutSubviews();
}

} // namespace app
