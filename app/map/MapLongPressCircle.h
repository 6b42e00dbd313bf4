// The ring drawn under the finger while a long press on the map lasts: a dark grey circle
// that bounces once as it appears.
#pragma once
#include "platform/scheduler/Scheduler.h"

#include <QString>
#include <QWidget>

#include <vector>

namespace app {

class MapLongPressCircle : public QWidget {
public:
    // The bounce, as the key-frame animation it is: the ring's scale through `values`, evenly
    // spaced over `durationMs`, kept at the last value when done.
    struct Bounce {
        QString key = "transform.scale";
        QString name = "bounce";
        std::vector<double> values{0.7, 1.5, 1.0};
        int durationMs = 500;
        int repeatCount = 1;
        bool fillsForwards = true;
    };

    // The ring in `frame` (in the parent's points); the bounce starts at once.
    explicit MapLongPressCircle(const QRect& frame, QWidget* parent = nullptr);
    ~MapLongPressCircle() override;

    const Bounce& bounce() const { return m_bounce; }
    // The scale the bounce has reached (1 when it is over).
    double scale() const { return m_scale; }
    bool bouncing() const { return m_animation != 0; }
    // The scale of the key-frame animation at `progress` (0 .. 1).
    static double scaleAt(const Bounce& bounce, double progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bounce m_bounce;
    double m_scale;
    platform::Scheduler::TimerId m_animation = 0;
};

} // namespace app
