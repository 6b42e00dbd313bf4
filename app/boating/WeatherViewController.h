// The weather page: the forecast for one position as days headed by their date, one cell per
// point-in-time forecast, the day's header held at the top while its day scrolls; a line
// names the place found by reverse geocoding.
#pragma once
#include "boating/WeatherManager.h"
#include "search/GeoCoderManager.h"
#include "shell/AbstractMenuViewController.h"
#include "ui/ItemViews.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QRect>

#include <memory>
#include <optional>
#include <vector>

class QScrollArea;

namespace app {

// One forecast: time, temperature, symbol, precipitation, wind and Beaufort force.
class WeatherCollectionViewCell : public QWidget {
public:
    enum class Style {
        Alone,    // the weather now, on a panel of its own (320 x 100, says "weather here now")
        ListRow,  // a row of the page's vertical list (320 x 100, as wide as the list)
        StripCell // a cell of the page's horizontal strip (120 x 242, one column)
    };
    explicit WeatherCollectionViewCell(QWidget* parent = nullptr, Style style = Style::Alone);
    // Nothing without a point; without a period the symbol and the rain stay empty.
    void populateWithMainVO(const WeatherDetail& point, const WeatherDetail& period);
    Style style() const { return m_style; }
    // Whether the forecast is for `now` (seconds since 1970): from the start of the point or
    // its period (rain and symbol up to the point) to the end of the point's hour.
    static bool holdsTime(const WeatherDetail& point, const WeatherDetail& period, double now);

    QLabel *timeLabel, *rainLabel, *windLabel, *tempValue, *tempPrefix, *beaufortLabel, *weatherHereNow;
    // The degree sign after the temperature.
    QLabel* tempUnit;
    QLabel *weatherIcon, *windIcon;
    // The image names asked for, and the wind icon's clockwise turn in radians.
    QString weatherIconName, windIconName;
    double windIconRotation = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitAloneTexts();
    void layOut();
    Style m_style;
    QWidget* m_temperature; // prefix, value and unit side by side
};

class WeatherSectionHeaderView : public QWidget {
public:
    explicit WeatherSectionHeaderView(QWidget* parent = nullptr);
    // The day's date; turned a quarter turn anticlockwise when rotated, the header then a
    // narrow column (40 x 242) instead of a line (320 x 40).
    void initWithDate(const QDateTime& date, bool rotated);
    QLabel* dateLabel;
    bool rotated = false;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// Where a header or a cell goes, and which lies on top.
struct WeatherLayoutAttributes {
    ui::IndexPath path;
    bool header = false;
    QRect frame;
    int zIndex = 0;
};

// A flow of sections, each a header followed by its cells one per line: downwards, with every
// visible section's header pinned to the top of the visible area until its section's end pushes
// it up; or, horizontal, left to right in one strip, the headers staying at their places.
class StickyFlowLayout {
public:
    void prepare(const std::vector<int>& itemCounts, QSize itemSize, QSize headerSize,
                 Qt::Orientation direction = Qt::Vertical);
    Qt::Orientation scrollDirection() const { return m_direction; }
    QSize collectionViewContentSize() const { return m_contentSize; }
    // The flow's own attributes, unpinned.
    std::vector<WeatherLayoutAttributes> flowAttributesForElementsInRect(const QRect& rect) const;
    WeatherLayoutAttributes layoutAttributesForItem(const ui::IndexPath& path) const;
    WeatherLayoutAttributes layoutAttributesForSupplementaryView(int section) const;
    // The flow's attributes with the headers pinned.
    std::vector<WeatherLayoutAttributes> layoutAttributesForElementsInRect(const QRect& rect, QPoint contentOffset) const;
    bool shouldInvalidateLayoutForBoundsChange() const { return true; }

private:
    std::vector<WeatherLayoutAttributes> m_all;
    std::vector<int> m_itemCounts;
    std::vector<std::size_t> m_sectionStart; // index of each section's header in m_all
    QSize m_contentSize;
    Qt::Orientation m_direction = Qt::Vertical;
};

class WeatherViewController : public AbstractMenuViewController {
    Q_OBJECT
public:
    static constexpr int kGeocodingAccuracy = 25000;

    // The page lists the days downwards, or in a horizontal strip of narrow day columns when
    // `direction` is horizontal; by default the strip on a tablet or desktop, the list on a phone.
    explicit WeatherViewController(QObject* parent = nullptr);
    explicit WeatherViewController(Qt::Orientation direction, QObject* parent = nullptr);
    ~WeatherViewController() override;
    Qt::Orientation scrollDirection() const { return m_direction; }
    // The item and header sizes of the direction.
    static QSize cellSize(Qt::Orientation direction);
    static QSize headerSize(Qt::Orientation direction);

    void refreshForecastFromCurrentLocation();
    void refreshForecast();
    std::optional<platform::LocationFix> weatherLocation;
    std::shared_ptr<WeatherLocationForecastVO> foreCast() const { return m_foreCast; }
    void setForeCast(std::shared_ptr<WeatherLocationForecastVO> forecast) { m_foreCast = std::move(forecast); }

    void forecastFetchedSuccessfully(std::shared_ptr<WeatherLocationForecastVO> forecast);
    // The spinner gives way to a short message saying what failed.
    void forecastFetchedFailedWithError(const platform::net::UrlError& error);
    void receivedGeoCode(const std::shared_ptr<ReverseGeocodeLocation>& place, int error);
    // The place's name when it lies less than the accuracy from the position: "road,
    // municipality", the municipality or the city; none otherwise.
    static std::optional<QString> placeName(const ReverseGeocodeLocation* place,
                                            const std::optional<platform::LocationFix>& position);

    // Scrolls the list, or the strip sideways (scripts, tests).
    void scrollTo(int offset);
    QLabel* geoNameLabel() const { return m_geoNameLabel; }
    QWidget* spinner() const { return m_spinner; }
    // The failure's message, hidden while there is none.
    QLabel* messageLabel() const { return m_messageLabel; }
    const StickyFlowLayout& flowLayout() const { return m_layout; }

protected:
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Listener;
    void reloadData();
    // Places the cells and headers for the list's present width.
    void applyLayout();
    bool listIsWhole() const;
    void layOutVisible();
    // Makes the cells that lie near the visible part of the list and drops those far from it.
    void makeCellsNear(const QRect& visible);

    std::shared_ptr<WeatherLocationForecastVO> m_foreCast;
    std::shared_ptr<Listener> m_listener;
    void showMessage(const QString& text);

    QPointer<QLabel> m_geoNameLabel, m_metLabel, m_messageLabel;
    // Kept for a view loaded after the answer.
    QString m_message;
    bool m_answered = false;
    QPointer<QWidget> m_spinner;
    QPointer<QScrollArea> m_collectionView;
    QPointer<QWidget> m_content, m_viewport;
    std::vector<QPointer<WeatherSectionHeaderView>> m_headers;
    // By section, then row; null where a cell lies far from the visible part of the list.
    std::vector<std::vector<QPointer<WeatherCollectionViewCell>>> m_cells;
    StickyFlowLayout m_layout;
    Qt::Orientation m_direction;
};

} // namespace app
