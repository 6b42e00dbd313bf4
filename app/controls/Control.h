// What the application's own controls stand on: a control that tracks one touch and
// reports value changes, a button with per-state images, an image view that can tint its
// image, a plain view with a background, border and mask path, and images that stretch
// between fixed caps. Positions and sizes are in points.
#pragma once
#include "platform/scheduler/Scheduler.h"

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QMarginsF>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <optional>

class QPainter;

namespace app::controls {

// An image drawn stretched except for its caps (in points), which keep their size.
struct ResizableImage {
    QImage image;
    QMarginsF capInsets;
    bool isNull() const { return image.isNull(); }
};
void drawResizableImage(QPainter& painter, const QRectF& target, const ResizableImage& image);

// The widget's alpha set at once or, inside `animated`, moved over the animation's time;
// either way an alpha animation still running on the widget gives way to the new value.
void setViewAlpha(QWidget* widget, double alpha, int durationMs = 0);

// The colour a label's text is drawn in.
void setTextColor(QWidget* label, const QColor& color);

// The label's face at its size, shrunk in steps down to `minimumScale` until the text fits
// the label's width (one line) or its height (wrapped).
void fitLabelFont(QLabel* label, const QFont& font, double minimumScale);

// A control: it follows one touch (the left mouse button) from begin to end, knows whether
// the touch is inside, and sends its value-changed and touch-up-inside events.
class Control : public QWidget {
    Q_OBJECT
public:
    explicit Control(QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected) { m_selected = selected; }
    // The control's tint; the application's action colour until set.
    QColor tintColor() const { return m_tintColor; }
    virtual void setTintColor(const QColor& color) { m_tintColor = color; }
    bool isTracking() const { return m_tracking; }
    bool isTouchInside() const { return m_touchInside; }

    // Whether the point (in the control's points) counts as on the control.
    virtual bool pointInside(const QPointF& point) const { return rect().contains(point.toPoint()); }

    // A touch in progress ends as cancelled (the control went away, or a gesture took it).
    void cancelTracking();
    void sendValueChanged() { emit valueChanged(); }

signals:
    void valueChanged();
    void touchUpInside();

protected:
    // The tracking steps a control overrides; false from begin or continue stops following.
    virtual bool beginTrackingWithTouch(const QPointF&) { return true; }
    virtual bool continueTrackingWithTouch(const QPointF&) { return true; }
    virtual void endTrackingWithTouch(const QPointF&) {}
    virtual void cancelTrackingWithEvent() {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool m_selected = false;
    bool m_tracking = false;
    bool m_touchInside = false;
    QColor m_tintColor;
};

enum class ControlState { Normal, Highlighted, Selected, Disabled };

// A button: a background colour, a background image and an image for each state (the
// normal state's stands in for a state without its own), and a title label.
class Button : public Control {
    Q_OBJECT
public:
    explicit Button(QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_titleLabel; }
    void setTitle(const QString& title);
    // The title is drawn in the tint, as the platform's system buttons draw it.
    void setTintColor(const QColor& color) override;
    bool isHighlighted() const { return m_highlighted; }

    std::optional<QColor> backgroundColor() const { return m_backgroundColor; }
    virtual void setBackgroundColor(const std::optional<QColor>& color);
    ResizableImage backgroundImageForState(ControlState state) const;
    void setBackgroundImage(const ResizableImage& image, ControlState state);
    QImage imageForState(ControlState state) const;
    virtual void setImage(const QImage& image, ControlState state);
    // The state shown now: disabled, highlighted, selected or normal.
    ControlState currentState() const;

protected:
    bool beginTrackingWithTouch(const QPointF& at) override;
    bool continueTrackingWithTouch(const QPointF& at) override;
    void endTrackingWithTouch(const QPointF& at) override;
    void cancelTrackingWithEvent() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setHighlighted(bool highlighted);

    QLabel* m_titleLabel;
    bool m_highlighted = false;
    std::optional<QColor> m_backgroundColor;
    ResizableImage m_backgroundImages[4];
    QImage m_images[4];
};

// An image stretched over the view; a template image is drawn in the tint colour.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(const QImage& image = {}, QWidget* parent = nullptr);
    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    bool isTemplate() const { return m_template; }
    void setTemplate(bool on);
    QColor tintColor() const { return m_tint; }
    void setTintColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    bool m_template = false;
    QColor m_tint;
};

// A plain view: a background colour, a border drawn inside the bounds and rounded corners;
// a mask path (even-odd or winding, as the path says) limits what of it shows.
class LayerView : public QWidget {
    Q_OBJECT
public:
    explicit LayerView(QWidget* parent = nullptr);
    std::optional<QColor> backgroundColor() const { return m_background; }
    void setBackgroundColor(const std::optional<QColor>& color);
    QColor borderColor() const { return m_borderColor; }
    double borderWidth() const { return m_borderWidth; }
    void setBorder(const QColor& color, double width);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    std::optional<QPainterPath> maskPath() const { return m_mask; }
    void setMaskPath(const std::optional<QPainterPath>& path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> m_background;
    QColor m_borderColor;
    double m_borderWidth = 0;
    double m_cornerRadius = 0;
    std::optional<QPainterPath> m_mask;
};

} // namespace app::controls
