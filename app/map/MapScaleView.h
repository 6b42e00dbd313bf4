// The map's scale bar: a bar of a round length in metres or nautical miles, split into one,
// two or three segments, with "0" at its start and its length at its end. It is told how many
// metres a number of points spans and picks the round length that fits its width.
#pragma once
#include <QColor>
#include <QRectF>
#include <QWidget>

#include <vector>

class QLabel;

namespace app {

class MapScaleView : public QWidget {
    Q_OBJECT
public:
    // The labels stand above the 3-point bar and reach this far above the bar's 10-point
    // frame; the widget includes that strip, as Qt clips children to their parent.
    static constexpr int kLabelOverhang = 8;
    static constexpr int kBarHeight = 3;

    // A painted rectangle (the bar and its segment are drawn, not widgets of their own).
    struct Layer {
        QRectF frame;
        QColor background;
        QColor border;
        double borderWidth = 0;
        bool hidden = false;
    };

    explicit MapScaleView(QWidget* parent = nullptr);

    // A width not above 0 is ignored.
    void updateScaleWithDistance(double metres, float screenWidth);
    bool displayAsNauticalMiles() const { return m_displayAsNauticalMiles; }
    void setDisplayAsNauticalMiles(bool nauticalMiles);
    bool darkTheme() const { return m_darkTheme; }
    void setDarkTheme(bool dark);

    double distance() const { return m_distance; }
    float distanceScreenWidth() const { return m_distanceScreenWidth; }
    unsigned numberOfBars() const { return m_numberOfBars; }
    float barWidth() const { return m_barWidth; }
    const Layer& blackBar() const { return m_blackBar; }
    // In the bar's own coordinates; it is clipped to the bar.
    const Layer& whiteBar() const { return m_whiteBar; }
    QLabel* labelLeft() const { return m_labelLeft; }
    QLabel* labelRight() const { return m_labelRight; }

    void layoutSubviews();

    // The decimal digits of a number (0 for 0).
    static unsigned numberOfDigits(unsigned value);
    // The largest entry not above the value (the first of equal ones); the smallest entry for
    // a value below all of them; 0 for an empty table.
    static unsigned roundValue(unsigned value, const std::vector<unsigned>& table);
    // 3 for a multiple of 3, else 2 when even and 1 when odd.
    static unsigned numberOfBarsForRoundedValue(unsigned value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void calculateNewScale();
    void calculateNewScaleInMeters();
    void calculateNewScaleInNauticalMiles();
    double screenScale() const;
    double px(double points) const;

    bool m_displayAsNauticalMiles = false;
    bool m_darkTheme = false;
    double m_distance = 0;
    float m_distanceScreenWidth = 0;
    unsigned m_numberOfBars = 1;
    float m_barWidth = 0;
    Layer m_blackBar;
    Layer m_whiteBar;
    QLabel* m_labelLeft = nullptr;
    QLabel* m_labelRight = nullptr;
};

} // namespace app
