// The long-press ring.
#include "map/MapLongPressCircle.h"

#include "ui/Animation.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace app {

// Draws a grey ring and runs its bounce from construction on. The animation's progress goes
// through scaleAt into m_scale, and each step asks for a repaint, which draws the ring at that
// scale about the widget's centre. The callbacks hold a bare pointer to the ring, so the
// destructor cancels an animation still under way.
MapLongPressCircle::MapLongPressCircle(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setObjectName("longPressCircle");
    // Touches go on to the map under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(frame);
    m_scale = m_bounce.values.front();
    m_animation = ui::animate(m_bounce.durationMs * m_bounce.repeatCount, ui::Curve::Linear,
                              [this](double progress) {
                                  m_scale = scaleAt(m_bounce, progress);
                                  update();
                              },
                              [this](bool finished) {
                                  // Cancelled only by the destructor: nothing may touch the ring then.
                                  if (!finished)
                                      return;
                                  m_animation = 0;
                                  m_scale = m_bounce.fillsForwards ? m_bounce.values.back() : 1.0;
                                  update();
                              });
    // Without an animation id no bounce will run, so the ring stands at its final size instead of
    // the first key value.
    if (m_animation == 0)
        m_scale = m_bounce.values.back();
}

MapLongPressCircle::~MapLongPressCircle()
{
    if (m_animation)
        ui::cancelAnimation(m_animation);
}

double MapLongPressCircle::scaleAt(const Bounce& bounce, double progress)
{
    const auto& v = bounce.values;
    if (v.size() < 2)
        return v.empty() ? 1.0 : v.front();
    const double at = std::clamp(progress, 0.0, 1.0) * static_cast<double>(v.size() - 1);
    // Capped so that progress 1 still has a following key value: with 0.7, 1.5, 1.0 it gives at =
    // 2, k = 1, t = 1 and so 1.0. Progress 0.25 gives at = 0.5 and 1.1.
    const auto k = std::min(static_cast<std::size_t>(at), v.size() - 2);
    const double t = at - static_cast<double>(k);
    return v[k] + (v[k + 1] - v[k]) * t;
}

void MapLongPressCircle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scaled about the ring's centre, like a layer about its anchor point.
    const QPointF centre(width() / 2.0, height() / 2.0);
    painter.translate(centre);
    // The pen is scaled too: its width of 8 becomes 5.6 at scale 0.7.
    painter.scale(m_scale, m_scale);
    painter.translate(-centre);
    QColor stroke(Qt::darkGray);
    stroke.setAlphaF(0.6f);
    painter.setPen(QPen(stroke, 8));
    painter.setBrush(Qt::NoBrush);
    const double side = width() - 4;
    painter.drawEllipse(QRectF(0, 0, side, side));
}

} // namespace app
