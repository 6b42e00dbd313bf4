// The application's on/off switch: a 56 x 24 pill, green when on and grey when off, with a
// rounded thumb cut out of it as a hole and a short state text on the side away from the
// thumb. Taps and horizontal drags change it; it reports a value change only when the user
// changed the state.
#pragma once
#include "controls/Control.h"

#include <QLabel>
#include <QPainterPath>

namespace app::controls {

class TVUISwitch : public Control {
    Q_OBJECT
public:
    // At (0, 0); any size given is replaced by 56 x 24, the origin kept.
    explicit TVUISwitch(QWidget* parent = nullptr);
    TVUISwitch(const QRect& frame, QWidget* parent = nullptr);

    static constexpr int kWidth = 56;
    static constexpr int kHeight = 24;
    // Points the finger must move sideways before a touch is a drag, not a tap.
    static constexpr double kDragThreshold = 5;
    static constexpr int kColorMs = 150;
    static constexpr int kThumbMs = 110;

    bool isOn() const { return m_on; }
    // Neither sends a value-changed event.
    void setOn(bool on) { setOn(on, false); }
    void setOn(bool on, bool animated);
    bool isPressed() const { return m_pressed; }
    bool initialOnStatus() const { return m_initialOnStatus; }
    QPointF initialTouchLocation() const { return m_initialTouchLocation; }
    bool didMoveFingerAboveTreshold() const { return m_didMoveFingerAboveTreshold; }

    QLabel* onLabel() const { return m_onLabel; }
    QLabel* offLabel() const { return m_offLabel; }
    // The pill's colour for the current state (the colour shown once animations end).
    QColor backgroundColor() const { return m_color; }
    // The mask: the bounds and the thumb's rounded rectangle, filled even-odd, so the thumb
    // is a hole.
    QPainterPath maskPath() const { return m_maskPath; }
    QPainterPath pathForMaskLayer() const;
    QRectF thumbRect() const;

    static QColor onColor();
    static QColor offColor();
    // The colour with its brightness x 0.75, respectively saturation x 0.3; invalid when the
    // colour has no hue, saturation and brightness form.
    static QColor darkerColorFromColor(const QColor& color);
    static QColor desaturatedColorFromColor(const QColor& color);

    void sizeToFit() { resize(kWidth, kHeight); }
    QSize sizeThatFits(const QSize&) const { return QSize(kWidth, kHeight); }
    QSize sizeHint() const override { return QSize(kWidth, kHeight); }
    QSize minimumSizeHint() const override { return sizeHint(); }

    void changeAppearanceAnimated(bool animated);
    void changeColorAnimated(bool animated);
    void changeThumbPositionAnimated(bool animated);
    void changeLabelsVisibiltyAnimated(bool animated);

protected:
    void _init();
    bool beginTrackingWithTouch(const QPointF& at) override;
    bool continueTrackingWithTouch(const QPointF& at) override;
    void endTrackingWithTouch(const QPointF& at) override;
    void cancelTrackingWithEvent() override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool m_on = false;
    bool m_pressed = false;
    bool m_initialOnStatus = false;
    QPointF m_initialTouchLocation;
    bool m_didMoveFingerAboveTreshold = false;
    QLabel* m_onLabel = nullptr;
    QLabel* m_offLabel = nullptr;
    QColor m_color;
    QColor m_shownColor;
    QPainterPath m_maskPath;
    QRectF m_shownThumb; // where the hole is drawn while the thumb moves
    platform::Scheduler::TimerId m_colorAnimation = 0;
    platform::Scheduler::TimerId m_thumbAnimation = 0;
};

} // namespace app::controls
