// The small controls the screens share: a button with a drawn border, buttons with a
// two-point shadow strip under them, a round icon button with a caption that can act as a
// toggle, a button whose touch area reaches beyond its bounds, a text field with class-wide
// insets and an invisible spacer that lets touches through.
#pragma once
#include "controls/Control.h"

#include <QLineEdit>

#include <functional>
#include <optional>
#include <vector>

namespace app::controls {

class TVUIBorderedButton : public Button {
    Q_OBJECT
public:
    explicit TVUIBorderedButton(QWidget* parent = nullptr) : Button(parent) {}
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);
    std::optional<QColor> borderColor() const { return m_borderColor; }
    void setBorderColor(const std::optional<QColor>& color);
    // The normal background image: the border when it has a width and a colour, else none.
    void updateBackgroundImageIfNeeded();
    // A square of 2 x ceil(b) + 2 points stroked 2 x b wide (half of it inside), stretching
    // between caps of b + 1.
    ResizableImage backgroundBorderImage() const;

private:
    double m_borderWidth = 0;
    std::optional<QColor> m_borderColor;
};

class TVUIButtonWithShadow : public Button {
    Q_OBJECT
public:
    explicit TVUIButtonWithShadow(QWidget* parent = nullptr);
    ~TVUIButtonWithShadow() override;
    // The strip drawn directly below the button's bottom edge, outside its bounds.
    LayerView* shadowLayer() const { return m_shadowLayer; }
    // A colour also becomes the normal background image and its darker shade the
    // highlighted one; none leaves the images as they are.
    void setBackgroundColor(const std::optional<QColor>& color) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void initShadowButton();
    // The strip is drawn by a sibling view, kept below the button and shown with it: a
    // child could not draw outside the button's bounds.
    void placeShadow();
    QPointer<LayerView> m_shadowLayer;
};

class TVUIBlueButtonWithShadow : public TVUIButtonWithShadow {
    Q_OBJECT
public:
    explicit TVUIBlueButtonWithShadow(QWidget* parent = nullptr);
    ~TVUIBlueButtonWithShadow() override;
    // A change of colour cross-fades when the button had one; none restores the action colour.
    void setBackgroundColor(const std::optional<QColor>& color) override;
    // The normal state's image serves the highlighted state too.
    void setImage(const QImage& image, ControlState state) override;
    bool isCrossDissolving() const { return m_dissolveAnimation != 0; }
    static constexpr int kCrossDissolveMs = 150;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The blue button's own part of the set-up; the shadow's ran in the base's constructor.
    void initShadowButton();
    void _resetBlueBackground();
    QImage m_dissolveFrom; // the button as it looked when the cross-dissolve began
    double m_dissolve = 1; // 0 the old look .. 1 the new
    platform::Scheduler::TimerId m_dissolveAnimation = 0;
};

class TVUICircleWithLabelButton : public Control {
    Q_OBJECT
public:
    explicit TVUICircleWithLabelButton(QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    void setIcon(const QString& icon);
    std::optional<QString> selectedIcon() const { return m_selectedIcon; }
    void setSelectedIcon(const std::optional<QString>& icon);
    QString text() const { return m_text; }
    void setText(const QString& text);
    std::optional<QString> selectedText() const { return m_selectedText; }
    void setSelectedText(const std::optional<QString>& text);
    QString localizedTextKey() const { return m_localizedTextKey; }
    void setLocalizedTextKey(const QString& key);
    QString localizedSelectedTextKey() const { return m_localizedSelectedTextKey; }
    void setLocalizedSelectedTextKey(const QString& key);
    std::optional<QColor> selectedTintColor() const { return m_selectedTintColor; }
    void setSelectedTintColor(const std::optional<QColor>& color);
    bool autoSelect() const { return m_autoSelect; }
    void setAutoSelect(bool on) { m_autoSelect = on; }
    bool touchWasInside() const { return m_touchWasInside; }

    QLabel* iconLabel() const { return m_iconLabel; }
    QLabel* textLabel() const { return m_textLabel; }
    ImageView* circleImageView() const { return m_circleImageView; }
    ImageView* filledCircleImageView() const { return m_filledCircleImageView; }

    void setSelected(bool selected) override;
    void setTintColor(const QColor& color) override;

    // A ring and a disc of radius 22, white template images drawn in the tint; made once.
    static const QImage& circleImage();
    static const QImage& filledCircleImage();
    static QString localizeWithKey(const QString& key);

    void updateAppearance();
    void updateCircle();
    void updateIcon();
    void updateText();
    // Every shown part to half alpha (dim) or back to full over the touch animation's time.
    void animateTouchToDimmed(bool dim);
    // At least 44 wide, always 64 high.
    QSize sizeThatFits(const QSize& size) const;
    QSize sizeHint() const override { return sizeThatFits(QSize(0, 0)); }

    static constexpr int kAnimationMs = 220;

protected:
    void _init();
    void layoutSubviews();
    bool beginTrackingWithTouch(const QPointF& at) override;
    bool continueTrackingWithTouch(const QPointF& at) override;
    void endTrackingWithTouch(const QPointF& at) override;
    void cancelTrackingWithEvent() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setPartAlpha(QWidget* part, double alpha);

    QString m_icon;
    std::optional<QString> m_selectedIcon;
    QString m_text;
    std::optional<QString> m_selectedText;
    QString m_localizedTextKey;
    QString m_localizedSelectedTextKey;
    std::optional<QColor> m_selectedTintColor;
    bool m_autoSelect = false;
    bool m_touchWasInside = false;
    int m_animationMs = 0; // the running animation block's length, 0 outside one
    QLabel* m_iconLabel = nullptr;
    QLabel* m_textLabel = nullptr;
    ImageView* m_circleImageView = nullptr;
    ImageView* m_filledCircleImageView = nullptr;
};

class TVUIExpandedHitAreaButton : public Button {
    Q_OBJECT
public:
    explicit TVUIExpandedHitAreaButton(QWidget* parent = nullptr);
    double expandSize() const { return m_expandSize; }
    void setExpandSize(double size) { m_expandSize = size; }
    using ExcludedViews = std::function<std::vector<QWidget*>()>;
    void setExcludedViews(ExcludedViews views) { m_excludedViews = std::move(views); }
    // The bounds grown by `expandSize`, less the excluded views' areas; the bounds always.
    bool pointInside(const QPointF& point) const override;

protected:
    // A press in the margin lands on the parent (or a child of it that lets it through):
    // it is taken there and followed to its release.
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void watchParent();
    double m_expandSize = 0;
    ExcludedViews m_excludedViews;
    QPointer<QWidget> m_watched;
    bool m_takenFromParent = false;
};

// The text inset of every field of this class, set once for all.
class CustomTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit CustomTextField(QWidget* parent = nullptr);
    ~CustomTextField() override;
    static void setTextInsetsY(double vertical, double horizontal);
    static double insetY();
    static double insetX();
    QRectF textRectForBounds(const QRectF& bounds) const;
    QRectF editingRectForBounds(const QRectF& bounds) const { return textRectForBounds(bounds); }

private:
    void applyInsets();
};

// Clear and never touched: touches fall through to the views behind it.
class SpacerView : public QWidget {
    Q_OBJECT
public:
    explicit SpacerView(QWidget* parent = nullptr);
    bool pointInside(const QPointF&) const { return false; }
};

} // namespace app::controls
