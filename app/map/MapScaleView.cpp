// The scale bar: round lengths from fixed tables, laid out in whole device pixels.
#include "map/MapScaleView.h"

#include "AppPlatform.h"
#include "controls/Control.h"
#include "look/Talvo.h"
#include "utils/NumberFormatter.h"

#include <QLabel>
#include <QPainter>

#include <cfloat>
#include <cmath>
#include <limits>

namespace app {

namespace {

// Turns a measured ground distance into a bar of round length with its labels. A new distance or
// unit runs the calculation, which picks a table value, sets the segment count, the right label
// and the bar's width, and then lays out the frames that painting fills. The two units share the
// rounding, the segment rule and the layout, and short distances in nautical miles fall back to
// metres. Input that is not positive leaves the last scale standing.
constexpr double kMetresPerNauticalMile = 1852;
constexpr double kLabelFontSize = 11;

// Built once on first use and shared by every scale bar.
const std::vector<unsigned>& shortMetres()
{
    static const std::vector<unsigned> table{2, 4, 6, 8};
    return table;
}

const std::vector<unsigned>& metres()
{
    static const std::vector<unsigned> table{10, 15, 20, 30, 40, 60, 80, 90};
    return table;
}

const std::vector<unsigned>& nauticalMiles()
{
    static const std::vector<unsigned> table{1, 2, 3, 4, 6, 8};
    return table;
}

// A length truncated to a whole number that the tables can take (huge or broken values are
// clamped rather than overflowing the conversion).
unsigned truncated(double value)
{
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(value > 0))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<unsigned>::max()))
        return std::numeric_limits<unsigned>::max();
    return static_cast<unsigned>(value);
}

unsigned powerOfTen(unsigned exponent)
{
    unsigned result = 1;
    for (unsigned i = 0; i < exponent; ++i)
        result *= 10;
    return result;
}

QLabel* makeLabel(QWidget* parent, Qt::Alignment alignment, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(0, 0, 0, 0);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setFont(tlv_appLightFontWithSize(kLabelFontSize));
    controls::setTextColor(label, tlv_mapScaleBlackColor());
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

MapScaleView::MapScaleView(QWidget* parent) : QWidget(parent)
{
    m_blackBar.background = tlv_mapScaleBlackColor();
    m_blackBar.border = tlv_mapScaleBlackColor();
    m_blackBar.borderWidth = 1 / screenScale();
    m_whiteBar.background = tlv_mapScaleWhiteColor();
    m_labelRight = makeLabel(this, Qt::AlignRight, "mapScale.right");
    m_labelLeft = makeLabel(this, Qt::AlignLeft, "mapScale.left");
    m_labelLeft->setText(DistanceFormatter::formatDistance(0, false));
    m_numberOfBars = 1;
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

double MapScaleView::screenScale() const
{
    // At least 1, since px and the border width divide by it.
    return AppPlatform::exists() ? std::max(1, AppPlatform::current().device().scale()) : 1.0;
}

double MapScaleView::px(double points) const
{
    const double scale = screenScale();
    // Rounds to the nearest device pixel: at scale 2, 10.3 points become 21 pixels, that is 10.5
    // points.
    return std::round(points * scale) / scale;
}

void MapScaleView::updateScaleWithDistance(double metres, float screenWidth)
{
    // The width is a divisor later on, so zero, negative and NaN widths are refused before
    // anything is stored.
    if (!(screenWidth > FLT_MIN))
        return;
    m_distance = metres;
    m_distanceScreenWidth = screenWidth;
    calculateNewScale();
}

void MapScaleView::setDisplayAsNauticalMiles(bool nauticalMiles)
{
    if (nauticalMiles == m_displayAsNauticalMiles)
        return;
    m_displayAsNauticalMiles = nauticalMiles;
    calculateNewScale();
}

void MapScaleView::setDarkTheme(bool dark)
{
    m_darkTheme = dark;
    // The two colours swap roles; the border and both labels go with the black bar's colour to
    // stay readable.
    const QColor c1 = dark ? tlv_mapScaleWhiteColor() : tlv_mapScaleBlackColor();
    const QColor c2 = dark ? tlv_mapScaleBlackColor() : tlv_mapScaleWhiteColor();
    m_blackBar.background = c1;
    m_blackBar.border = c1;
    m_whiteBar.background = c2;
    controls::setTextColor(m_labelLeft, c1);
    controls::setTextColor(m_labelRight, c1);
    update();
}

void MapScaleView::calculateNewScale()
{
    if (!(m_distance > 0) || !(m_distanceScreenWidth > 0))
        return;
    if (m_displayAsNauticalMiles)
        calculateNewScaleInNauticalMiles();
    else
        calculateNewScaleInMeters();
}

void MapScaleView::calculateNewScaleInMeters()
{
    const double width = this->width();
    // The metres the whole view spans. MapController measures over the view's own width, so there
    // this equals the distance.
    const double across = width / m_distanceScreenWidth * m_distance;
    const unsigned whole = truncated(across);
    const unsigned digits = numberOfDigits(whole);
    // Leaves two leading digits for the table: 1234 has four digits, so the unit is 100 and 12 is
    // looked up. Below 100 the unit is 1.
    const unsigned unit = digits < 3 ? 1 : powerOfTen(digits - 2);
    const unsigned rounded = roundValue(whole / unit, across < 10 ? shortMetres() : metres());
    m_numberOfBars = numberOfBarsForRoundedValue(rounded);
    const double value = static_cast<double>(unit) * rounded;
    m_labelRight->setText(DistanceFormatter::formatDistance(value));
    // The bar takes the round value's share of the view: 1234 m across rounds to 1000 m, about 81%
    // of the width.
    m_barWidth = across > 0 ? static_cast<float>(value / across * width) : 0;
    layoutSubviews();
}

void MapScaleView::calculateNewScaleInNauticalMiles()
{
    const double width = this->width();
    const double across = width / m_distanceScreenWidth * m_distance / kMetresPerNauticalMile;
    // Short distances are shown in metres.
    if (across < 0.2) {
        calculateNewScaleInMeters();
        return;
    }
    // Below one mile the lookup works in tenths, as the table holds whole numbers: 0.5 becomes 5,
    // is rounded to 4 and is divided back to 0.4 below.
    const double tenths = across < 1 ? across * 10 : across;
    const unsigned digits = numberOfDigits(truncated(tenths));
    // Leaves one leading digit here: 25 miles give unit 10 and lookup 2, so the bar shows 20.
    const unsigned unit = digits >= 2 ? powerOfTen(digits - 1) : 1;
    const unsigned rounded = roundValue(truncated(tenths / unit), nauticalMiles());
    m_numberOfBars = numberOfBarsForRoundedValue(rounded);
    double value = static_cast<double>(unit) * rounded;
    if (across < 1)
        value /= 10;
    m_labelRight->setText(DistanceFormatter::formatNauticalMiles(value));
    m_barWidth = across > 0 ? static_cast<float>(value / across * width) : 0;
    layoutSubviews();
}

// Zero has no digits, which the callers treat like one digit, with unit 1.
unsigned MapScaleView::numberOfDigits(unsigned value)
{
    unsigned digits = 0;
    for (; value > 0; value /= 10)
        ++digits;
    return digits;
}

unsigned MapScaleView::roundValue(unsigned value, const std::vector<unsigned>& table)
{
    if (table.empty())
        return 0;
    unsigned smallest = table.front();
    for (const unsigned entry : table)
        smallest = std::min(smallest, entry);
    // Below every entry the unsigned differences wrap and would pick the largest entry.
    if (value < smallest)
        return smallest;
    unsigned best = table.front();
    unsigned bestDifference = value - best;
    for (const unsigned entry : table) {
        // An entry above the value wraps to a huge difference and loses, so the result is the
        // largest entry not above the value: 12 gives 10, not 15. That keeps the bar from
        // outgrowing the view.
        const unsigned difference = value - entry;
        if (difference < bestDifference) {
            best = entry;
            bestDifference = difference;
        }
    }
    return best;
}

unsigned MapScaleView::numberOfBarsForRoundedValue(unsigned value)
{
    // Tested before evenness, so 6, 30 and 60 get three segments rather than two; 20 gets two and
    // 1 a single one.
    if (value % 3 == 0)
        return 3;
    return value % 2 == 0 ? 2 : 1;
}

void MapScaleView::layoutSubviews()
{
    const double h = height();
    const double barWidth = px(m_barWidth);
    m_blackBar.frame = QRectF(0, h - kBarHeight, barWidth, kBarHeight);
    m_whiteBar.hidden = m_numberOfBars < 2;
    if (!m_whiteBar.hidden) {
        // The second segment alone is white: a bar of 90 in three parts is white from 30 to 60, in
        // two from 45 to 90. The frame is relative to the black bar.
        const double segment = px(std::round(m_barWidth) / m_numberOfBars);
        m_whiteBar.frame = QRectF(segment, 0, segment, kBarHeight);
    }
    // Widgets sit on whole points; the bar itself is painted on device pixels.
    const QRect labels(0, static_cast<int>(h) - 18, static_cast<int>(std::round(barWidth)), 15);
    // Both labels share one rectangle as wide as the bar; their alignments put the zero at its
    // left end and the length at its right.
    m_labelLeft->setGeometry(labels);
    m_labelRight->setGeometry(labels);
    for (QLabel* label : {m_labelLeft, m_labelRight})
        controls::fitLabelFont(label, tlv_appLightFontWithSize(kLabelFontSize), 0);
    update();
}

void MapScaleView::resizeEvent(QResizeEvent*)
{
    // The bar keeps its last calculated width; its height in the view and the labels follow the
    // new size.
    layoutSubviews();
}

void MapScaleView::paintEvent(QPaintEvent*)
{
    if (m_blackBar.frame.isEmpty())
        return;
    QPainter painter(this);
    painter.fillRect(m_blackBar.frame, m_blackBar.background);
    painter.save();
    // Pixel rounding can push the white segment past the end: at scale 1 a bar of 91 in two parts
    // has segments of 46, reaching 92.
    painter.setClipRect(m_blackBar.frame);
    if (!m_whiteBar.hidden)
        painter.fillRect(m_whiteBar.frame.translated(m_blackBar.frame.topLeft()), m_whiteBar.background);
    // The border is drawn over the segment, inside the bar's edge.
    const double b = m_blackBar.borderWidth;
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_blackBar.border);
    const QRectF bar = m_blackBar.frame;
    painter.drawRect(QRectF(bar.left(), bar.top(), bar.width(), b));
    painter.drawRect(QRectF(bar.left(), bar.bottom() - b, bar.width(), b));
    painter.drawRect(QRectF(bar.left(), bar.top(), b, bar.height()));
    painter.drawRect(QRectF(bar.right() - b, bar.top(), b, bar.height()));
    painter.restore();
}

} // namespace app
