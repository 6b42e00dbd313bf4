// The application's callout look: a white box with a dark one-point border, a two-point
// shadow strip along its lower edge and a small arrow on one side pointing at what the
// callout belongs to. Popovers, small text callouts on the map and the ship dialog share it.
#pragma once
#include "controls/Control.h"

#include <QLabel>
#include <QPainterPath>
#include <QWidget>

#include <optional>

namespace app::controls {

// Sides of the arrow, as bits.
enum ArrowDirection : unsigned {
    ArrowDirectionUp = 1,
    ArrowDirectionDown = 2,
    ArrowDirectionLeft = 4,
    ArrowDirectionRight = 8,
};

// Where the callout's parts go in a callout of `size` with the arrow at `direction`, the
// offset already clamped; none for a direction other than the four.
struct CalloutFrames {
    QRectF container;
    QRectF shadow;
    QRectF arrow;
};
std::optional<CalloutFrames> calloutFrames(unsigned direction, const QSizeF& size, double offset);
// The largest shift of the arrow from the middle of its edge either way.
double calloutOffsetLimit(unsigned direction, const QSizeF& size);

// The arrow's outline in a w x h rectangle, and the part of it stroked wide in the
// separator colour first (empty when none).
struct CalloutArrowPaths {
    QPainterPath outline;
    QPainterPath separator;
};
CalloutArrowPaths calloutArrowPaths(unsigned direction, double w, double h);

// The drawn arrow: transparent around it, clipped to its bounds. (Named without the
// platform's leading underscore, which C++ keeps for itself before a capital.)
class TVUICalloutArrowView : public QWidget {
    Q_OBJECT
public:
    explicit TVUICalloutArrowView(QWidget* parent = nullptr);
    unsigned arrowDirection() const { return m_direction; }
    void setArrowDirection(unsigned direction);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    unsigned m_direction = 0;
};

class TVUICalloutBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit TVUICalloutBackgroundView(QWidget* parent = nullptr);

    static double arrowHeight() { return 8; }
    static double arrowBase() { return 18; }
    // Top 1, left 1, bottom 3, right 1.
    static QMarginsF contentViewInsets() { return QMarginsF(1, 1, 1, 3); }

    double arrowOffset() const { return m_arrowOffset; }
    void setArrowOffset(double offset);
    unsigned arrowDirection() const { return m_arrowDirection; }
    void setArrowDirection(unsigned direction);

    LayerView* containerView() const { return m_containerView; }
    LayerView* shadowView() const { return m_shadowView; }
    TVUICalloutArrowView* arrowView() const { return m_arrowView; }

    // Places the box, the strip and the arrow for the current size, direction and offset.
    virtual void layoutSubviews();
    // Hides the view where it lies under the arrow.
    void applyMaskToView(LayerView* view);

protected:
    void _init();
    void resizeEvent(QResizeEvent* event) override;

private:
    double m_arrowOffset = 0;
    unsigned m_arrowDirection = 0;
    QRectF m_arrowFrame;
    LayerView* m_containerView = nullptr;
    LayerView* m_shadowView = nullptr;
    TVUICalloutArrowView* m_arrowView = nullptr;
};

// The background the popover presentation installs around a popover.
class TVUIPopoverBackgroundView : public TVUICalloutBackgroundView {
    Q_OBJECT
public:
    explicit TVUIPopoverBackgroundView(QWidget* parent = nullptr);
};

// A small text callout: a centred label in the callout background.
class TVUILabelCalloutView : public QWidget {
    Q_OBJECT
public:
    // The callout's own direction codes.
    enum : int { Up = 0, Down = 1, Right = 2, Left = 3 };

    explicit TVUILabelCalloutView(QWidget* parent = nullptr);
    QLabel* titleLabel() const { return m_titleLabel; }
    TVUICalloutBackgroundView* backgroundView() const { return m_backgroundView; }
    int arrowDirection() const { return m_arrowDirection; }
    // The four codes turn the background's arrow; another code is kept but turns nothing.
    // The label moves at the callout's next layout.
    void setArrowDirection(int code);
    virtual void layoutSubviews();

protected:
    void _init();
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_titleLabel = nullptr;
    TVUICalloutBackgroundView* m_backgroundView = nullptr;
    int m_arrowDirection = 0;
};

} // namespace app::controls
