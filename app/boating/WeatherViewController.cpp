// The weather page, its cells and headers, and the flow layout with headers that stay on top.
#include "boating/WeatherViewController.h"

#include "AppPlatform.h"
#include "controls/Control.h"
#include "foundation/SettingsManager.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "look/Talvo.h"
#include "utils/NumberFormatter.h"
#include "utils/Utils.h"

#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// Keeps `view` in the middle of `in` as `in` changes size.
void keepCentred(QWidget* view, QWidget* in)
{
    class Centre : public QObject {
    public:
        Centre(QWidget* view, QWidget* in) : QObject(in), m_view(view) { in->installEventFilter(this); }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Resize && m_view) {
                const QSize size = static_cast<QWidget*>(watched)->size();
                m_view->move((size.width() - m_view->width()) / 2, (size.height() - m_view->height()) / 2);
            }
            return false;
        }

    private:
        QPointer<QWidget> m_view;
    };
    new Centre(view, in);
}

constexpr QSize kCellSize(320, 100);
constexpr QSize kHeaderSize(320, 40);
constexpr QSize kStripCellSize(120, 242);
constexpr QSize kStripHeaderSize(40, 242);
// The list's rows follow the list's width, but not below this.
constexpr int kMinimumRowWidth = 280;
constexpr int kHeaderZIndex = 1024;
// Cells are made this far (at least) before and after the visible part of the list, and kept
// while within twice that: a long forecast costs the window only the cells near the screen.
constexpr int kCellsAhead = 600;
const QColor kHeaderColour(0x1f, 0x4e, 0x79);
const QColor kSeparatorColour(0xd5, 0xdb, 0xe1);

QString localized(const QString& key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

QLabel* label(QWidget* parent, const QString& name, const QFont& font, Qt::Alignment alignment = Qt::AlignLeft)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFont(font);
    l->setAlignment(alignment | Qt::AlignVCenter);
    return l;
}

// The bundle's image of that name on the label; an unknown name leaves it empty.
void showImage(QLabel* view, const QString& name, double radians = 0)
{
    view->clear();
    if (!AppPlatform::exists())
        return;
    // The page's cells share a handful of drawings (symbols and wind forces): each is drawn
    // from its file once, not once per cell. A missing one is looked for again.
    static QHash<QString, QImage> drawn;
    const platform::Bundle& bundle = AppPlatform::current().bundle();
    const int scale = AppPlatform::current().device().scale();
    const QString key = bundle.root() + '\n' + name + '\n' + QString::number(scale);
    QImage image = drawn.value(key);
    if (image.isNull()) {
        image = bundle.image(name, scale);
        if (drawn.size() >= 64)
            drawn.clear();
        if (!image.isNull())
            drawn.insert(key, image);
    }
    if (image.isNull())
        return;
    QTransform turn;
    turn.rotateRadians(radians);
    QImage turned = image.transformed(turn, Qt::SmoothTransformation);
    turned.setDevicePixelRatio(image.devicePixelRatio());
    view->setPixmap(QPixmap::fromImage(turned));
}

// "0.#": at most one fraction digit, in the locale's form.
QString upToOneDecimal(double value)
{
    return tlv_localizedStringFromNumber(value, 0, 1);
}

} // namespace

// The cell.

WeatherCollectionViewCell::WeatherCollectionViewCell(QWidget* parent, Style style) : QWidget(parent), m_style(style)
{
    setObjectName("weatherCell");
    const bool strip = style == Style::StripCell;
    if (strip)
        setFixedSize(kStripCellSize);
    else if (style == Style::ListRow)
        setFixedHeight(kCellSize.height());
    else
        setFixedSize(kCellSize);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, tlv_darkColor());
    setPalette(colours);
    const Qt::Alignment across = strip ? Qt::AlignHCenter : Qt::AlignLeft;
    timeLabel = label(this, "timeLabel", tlv_appMediumFontWithSize(15), across);
    m_temperature = new QWidget(this);
    auto* temperature = new QHBoxLayout(m_temperature);
    temperature->setContentsMargins(0, 0, 0, 0);
    temperature->setSpacing(0);
    const QFont big = tlv_appLightFontWithSize(strip ? 26 : 24);
    tempPrefix = label(m_temperature, "tempPrefix", big);
    tempValue = label(m_temperature, "tempValue", big);
    tempUnit = label(m_temperature, "tempUnit", big);
    if (strip)
        temperature->addStretch();
    for (QLabel* part : {tempPrefix, tempValue, tempUnit})
        temperature->addWidget(part);
    temperature->addStretch();
    weatherIcon = label(this, "weatherIcon", font(), Qt::AlignHCenter);
    rainLabel = label(this, "rainLabel", tlv_appLightFontWithSize(13), Qt::AlignHCenter);
    windIcon = label(this, "windIcon", font(), Qt::AlignHCenter);
    windLabel = label(this, "windLabel", tlv_appNormalFontWithSize(13), across);
    beaufortLabel = label(this, "beaufortLabel", tlv_appMediumFontWithSize(strip ? 10 : 11), across);
    weatherHereNow = label(this, "weatherHereNow", tlv_appMediumFontWithSize(11));
    weatherHereNow->setWordWrap(true);
    // Only the weather shown alone says it is the weather here now; in the page's list every
    // row would repeat it.
    weatherHereNow->setVisible(style == Style::Alone);
    layOut();
}

void WeatherCollectionViewCell::resizeEvent(QResizeEvent*)
{
    layOut();
}

void WeatherCollectionViewCell::paintEvent(QPaintEvent*)
{
    // A hairline between the list's rows and between the strip's columns.
    QPainter painter(this);
    if (m_style == Style::ListRow)
        painter.fillRect(QRect(0, height() - 1, width(), 1), kSeparatorColour);
    else if (m_style == Style::StripCell)
        painter.fillRect(QRect(width() - 1, 0, 1, height()), kSeparatorColour);
}

void WeatherCollectionViewCell::layOut()
{
    const int w = width();
    if (m_style == Style::StripCell) {
        timeLabel->setGeometry(0, 8, w, 22);
        weatherIcon->setGeometry((w - 50) / 2, 34, 50, 50);
        m_temperature->setGeometry(0, 86, w, 34);
        rainLabel->setGeometry(0, 122, w, 18);
        windIcon->setGeometry((w - 56) / 2, 144, 56, 56);
        windLabel->setGeometry(0, 200, w, 18);
        beaufortLabel->setGeometry(2, 218, w - 4, 18);
        return;
    }
    // Time and temperature, the symbol over the rain, the wind arrow, then the wind's texts;
    // alone, "weather here now" fills the right.
    timeLabel->setGeometry(12, 8, 70, 22);
    m_temperature->setGeometry(12, 36, 78, 34);
    weatherIcon->setGeometry(92, 12, 50, 50);
    rainLabel->setGeometry(82, 66, 70, 20);
    windIcon->setGeometry(158, 6, 56, 56);
    const int windRight = m_style == Style::Alone ? 226 : w - 8;
    windLabel->setGeometry(152, 62, std::max(0, windRight - 152), 18);
    beaufortLabel->setGeometry(152, 80, std::max(0, windRight - 152), 18);
    weatherHereNow->setGeometry(222, 8, std::max(0, w - 230), 84);
    fitAloneTexts();
}

void WeatherCollectionViewCell::fitAloneTexts()
{
    // Alone, the wind's texts and "weather here now" share a narrow cell: their faces give a
    // little where a long wind or force name needs the room.
    if (m_style != Style::Alone)
        return;
    controls::fitLabelFont(windLabel, tlv_appNormalFontWithSize(13), 0.7);
    controls::fitLabelFont(beaufortLabel, tlv_appMediumFontWithSize(11), 0.7);
    controls::fitLabelFont(weatherHereNow, tlv_appMediumFontWithSize(11), 0.7);
}

void WeatherCollectionViewCell::populateWithMainVO(const WeatherDetail& point, const WeatherDetail& period)
{
    if (!point)
        return;
    timeLabel->setText(point->toDate ? point->toDate->toTimeZone(QTimeZone::systemTimeZone()).toString("HH:mm") : "");
    // A figure the answer did not give is shown as unknown, never as 0° or a calm.
    if (point->hasTemperature) {
        tempPrefix->setText(point->temperature < 0 ? "-" : "");
        tempValue->setText(upToOneDecimal(std::fabs(point->temperature)));
        tempUnit->setText("°");
    } else {
        tempPrefix->setText("");
        tempValue->setText("-");
        tempUnit->setText("");
    }
    weatherIconName = period ? period->symbol + ".png" : QString();
    // The symbol names a file: only a plain name is looked up in the resources.
    static const QRegularExpression plainName("^[A-Za-z0-9_-]+$");
    if (period && plainName.match(period->symbol).hasMatch())
        showImage(weatherIcon, weatherIconName);
    else
        weatherIcon->clear();
    rainLabel->setText(!period                        ? QString()
                       : period->precipitationUnknown ? QString("-")
                                                      : upToOneDecimal(period->precipitationValue) + " " +
                                                            period->precipitationUnit);
    // The arrow needs both the force (its picture) and the direction (its turn).
    if (point->hasBeaufort && point->hasWindDirection) {
        windIconName = QString("beaufort%1.png").arg(point->beaufortValue);
        windIconRotation = point->windDirection * M_PI / 180.0 + M_PI / 2;
        showImage(windIcon, windIconName, windIconRotation);
    } else {
        windIconName.clear();
        windIconRotation = 0;
        windIcon->clear();
    }
    // Without a direction's name, no empty brackets.
    windLabel->setText((point->hasWindSpeed ? upToOneDecimal(point->windSpeed) + " m/s" : QString("-")) +
                       (point->windDirectionShortName.isEmpty() ? QString() : " (" + point->windDirectionShortName + ")"));
    const QString force = point->hasBeaufort ? localized(QString("beaufort_%1").arg(point->beaufortValue)) : QString();
    beaufortLabel->setText(point->hasBeaufort ? force.toUpper() : QString("-"));
    // "Now" only while it is: an old (or later) forecast says when it is for.
    const double now = AppPlatform::exists() ? AppPlatform::current().scheduler().now()
                                             : QDateTime::currentMSecsSinceEpoch() / 1000.0;
    QString here = localized("weather_here_now");
    if (!holdsTime(point, period, now) && point->toDate) {
        const QStringList languages = QLocale::system().uiLanguages();
        const QLocale locale = languages.isEmpty() ? QLocale::system() : QLocale(languages.first());
        const QString when = locale.toString(point->toDate->toTimeZone(QTimeZone::systemTimeZone()), "d MMMM yyyy HH:mm");
        here = localized("weather_here_at").replace("%@", when);
    }
    weatherHereNow->setText((force.isEmpty() ? here : here + " " + force).toUpper());
    fitAloneTexts();
}

bool WeatherCollectionViewCell::holdsTime(const WeatherDetail& point, const WeatherDetail& period, double now)
{
    if (!point || !point->toDate)
        return false;
    const double at = point->toDate->toMSecsSinceEpoch() / 1000.0;
    double start = point->fromDate ? std::min(at, point->fromDate->toMSecsSinceEpoch() / 1000.0) : at;
    // The point's own hour ends it: a long period of rain and symbol that runs on
    // past it does not make a forecast for 16:00 the weather at 17:32.
    const double end = at + 3600;
    if (period && period->fromDate)
        start = std::min(start, period->fromDate->toMSecsSinceEpoch() / 1000.0);
    return now >= start && now < end;
}

// The day header.

namespace {

// The date label, drawn turned when the header is narrow.
class DateLabel : public QLabel {
public:
    using QLabel::QLabel;
    bool turned = false;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!turned)
            return QLabel::paintEvent(event);
        QPainter painter(this);
        painter.translate(0, height());
        painter.rotate(-90);
        painter.drawText(QRect(0, 0, height(), width()), Qt::AlignCenter, text());
    }
};

} // namespace

WeatherSectionHeaderView::WeatherSectionHeaderView(QWidget* parent) : QWidget(parent)
{
    setObjectName("headerCell");
    // Opaque, so the cells scrolling under a pinned header do not show through it.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kHeaderColour);
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
    resize(kHeaderSize);
    dateLabel = new DateLabel(this);
    dateLabel->setObjectName("dateLabel");
    dateLabel->setFont(tlv_appMediumFontWithSize(14));
}

void WeatherSectionHeaderView::resizeEvent(QResizeEvent*)
{
    // Turned, the date runs up the column; else along the line.
    if (rotated)
        dateLabel->setGeometry(0, 8, width(), std::max(0, height() - 16));
    else
        dateLabel->setGeometry(10, 0, std::max(0, width() - 20), height());
}

void WeatherSectionHeaderView::initWithDate(const QDateTime& date, bool turn)
{
    rotated = turn;
    static_cast<DateLabel*>(dateLabel)->turned = turn;
    // Said for whoever measures the text: it runs up the label, not across it.
    dateLabel->setProperty("turned", turn);
    const QStringList languages = QLocale::system().uiLanguages();
    const QLocale locale = languages.isEmpty() ? QLocale::system() : QLocale(languages.first());
    dateLabel->setText(locale.toString(date.toTimeZone(QTimeZone::systemTimeZone()), "dddd d MMMM"));
    resizeEvent(nullptr);
}

// The layout.

void StickyFlowLayout::prepare(const std::vector<int>& itemCounts, QSize itemSize, QSize headerSize,
                               Qt::Orientation direction)
{
    m_all.clear();
    m_sectionStart.clear();
    m_itemCounts = itemCounts;
    m_direction = direction;
    const bool across = direction == Qt::Horizontal;
    // Each element follows the previous one along the flow, without spacing between lines.
    int along = 0;
    const auto place = [&](QSize size) {
        const QRect frame(across ? QPoint(along, 0) : QPoint(0, along), size);
        along += across ? size.width() : size.height();
        return frame;
    };
    for (int section = 0; section < static_cast<int>(itemCounts.size()); ++section) {
        m_sectionStart.push_back(m_all.size());
        m_all.push_back({{section, 0}, true, place(headerSize), 0});
        for (int item = 0; item < itemCounts[section]; ++item)
            m_all.push_back({{section, item}, false, place(itemSize), 0});
    }
    m_contentSize = across ? QSize(along, std::max(itemSize.height(), headerSize.height()))
                           : QSize(std::max(itemSize.width(), headerSize.width()), along);
}

std::vector<WeatherLayoutAttributes> StickyFlowLayout::flowAttributesForElementsInRect(const QRect& rect) const
{
    std::vector<WeatherLayoutAttributes> inRect;
    for (const WeatherLayoutAttributes& a : m_all)
        if (a.frame.intersects(rect))
            inRect.push_back(a);
    return inRect;
}

WeatherLayoutAttributes StickyFlowLayout::layoutAttributesForItem(const ui::IndexPath& path) const
{
    return m_all[m_sectionStart[static_cast<std::size_t>(path.section)] + 1 + static_cast<std::size_t>(path.row)];
}

WeatherLayoutAttributes StickyFlowLayout::layoutAttributesForSupplementaryView(int section) const
{
    return m_all[m_sectionStart[static_cast<std::size_t>(section)]];
}

std::vector<WeatherLayoutAttributes> StickyFlowLayout::layoutAttributesForElementsInRect(const QRect& rect,
                                                                                         QPoint contentOffset) const
{
    std::vector<WeatherLayoutAttributes> attributes = flowAttributesForElementsInRect(rect);
    if (m_direction == Qt::Horizontal)
        return attributes; // the strip's headers stay at their places
    // Every section with a visible cell gets its header, also when the header's own place is
    // out of view.
    std::vector<int> missing;
    for (const WeatherLayoutAttributes& a : attributes)
        if (!a.header && std::find(missing.begin(), missing.end(), a.path.section) == missing.end())
            missing.push_back(a.path.section);
    for (const WeatherLayoutAttributes& a : attributes)
        if (a.header)
            missing.erase(std::remove(missing.begin(), missing.end(), a.path.section), missing.end());
    for (int section : missing)
        attributes.push_back(layoutAttributesForSupplementaryView(section));

    for (WeatherLayoutAttributes& a : attributes) {
        if (!a.header || m_itemCounts[static_cast<std::size_t>(a.path.section)] == 0)
            continue;
        const int count = m_itemCounts[static_cast<std::size_t>(a.path.section)];
        const QRect first = layoutAttributesForItem({a.path.section, 0}).frame;
        const QRect last = layoutAttributesForItem({a.path.section, count < 2 ? 0 : count - 1}).frame;
        const int h = a.frame.height();
        int y = std::max(contentOffset.y(), first.top() - h);
        y = std::min(y, last.top() + last.height() - h);
        a.frame.moveTop(y);
        a.zIndex = kHeaderZIndex;
    }
    return attributes;
}

// The page.

class WeatherViewController::Listener : public WeatherManagerDelegate, public GeoCoderManagerDelegate {
public:
    explicit Listener(WeatherViewController& page) : m_page(&page) {}
    void forecastFetchedSuccessfully(std::shared_ptr<WeatherLocationForecastVO> forecast) override
    {
        if (m_page)
            m_page->forecastFetchedSuccessfully(std::move(forecast));
    }
    void forecastFetchedFailedWithError(const platform::net::UrlError& error) override
    {
        if (m_page)
            m_page->forecastFetchedFailedWithError(error);
    }
    void receivedGeoCode(std::shared_ptr<ReverseGeocodeLocation> location, int error) override
    {
        if (m_page)
            m_page->receivedGeoCode(location, error);
    }

private:
    QPointer<WeatherViewController> m_page;
};

namespace {

Qt::Orientation defaultDirection()
{
    // A phone's narrow page reads best as the list; a wider screen shows the strip.
    const bool phone = !AppPlatform::exists() || AppPlatform::current().device().isPhone();
    return phone ? Qt::Vertical : Qt::Horizontal;
}

} // namespace

WeatherViewController::WeatherViewController(QObject* parent) : WeatherViewController(defaultDirection(), parent)
{
}

WeatherViewController::WeatherViewController(Qt::Orientation direction, QObject* parent)
    : AbstractMenuViewController(parent), m_listener(std::make_shared<Listener>(*this)), m_direction(direction)
{
}

WeatherViewController::~WeatherViewController() = default;

QSize WeatherViewController::cellSize(Qt::Orientation direction)
{
    return direction == Qt::Horizontal ? kStripCellSize : kCellSize;
}

QSize WeatherViewController::headerSize(Qt::Orientation direction)
{
    return direction == Qt::Horizontal ? kStripHeaderSize : kHeaderSize;
}

void WeatherViewController::viewDidLoad()
{
    AbstractMenuViewController::viewDidLoad();
    QWidget* root = view();
    // Opaque: the page is shown over the map.
    root->setAutoFillBackground(true);
    QPalette colours = root->palette();
    colours.setColor(QPalette::Window, QColor(0xf4, 0xf6, 0xf8));
    colours.setColor(QPalette::WindowText, tlv_darkColor());
    root->setPalette(colours);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_geoNameLabel = new QLabel("-", root);
    m_geoNameLabel->setObjectName("geoNameLabel");
    m_geoNameLabel->setFont(tlv_appMediumFontWithSize(15));
    m_geoNameLabel->setContentsMargins(10, 6, 10, 6);
    m_geoNameLabel->setWordWrap(true);
    column->addWidget(m_geoNameLabel);
    m_collectionView = new QScrollArea(root);
    m_collectionView->setObjectName("collectionView");
    m_collectionView->setFrameShape(QFrame::NoFrame);
    m_collectionView->setWidgetResizable(false);
    m_content = new QWidget;
    m_content->setObjectName("collectionContent");
    m_collectionView->setWidget(m_content);
    const bool strip = m_direction == Qt::Horizontal;
    if (strip) {
        // One strip of columns, as high as a column and its scroll bar.
        m_collectionView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        const int bar = m_collectionView->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        m_collectionView->setFixedHeight(kStripCellSize.height() + bar);
        column->addWidget(m_collectionView);
    } else {
        column->addWidget(m_collectionView, 1);
    }
    m_metLabel = new QLabel(localized("metLabel"), root);
    m_metLabel->setObjectName("metLabel");
    m_metLabel->setFont(tlv_appLightFontWithSize(12));
    m_metLabel->setContentsMargins(10, 4, 10, 4);
    m_metLabel->setWordWrap(true);
    column->addWidget(m_metLabel);
    if (strip)
        column->addStretch(1);
    setTitle(localized("weather"));

    m_spinner = new QLabel("…", root);
    m_spinner->setObjectName("spinner");
    m_spinner->resize(100, 100);
    m_spinner->raise();
    keepCentred(m_spinner, root);
    // Above the (empty) list while a failure is to be said; out of the column otherwise.
    m_messageLabel = new QLabel(root);
    m_messageLabel->setObjectName("messageLabel");
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setContentsMargins(20, 20, 20, 20);
    m_messageLabel->hide();
    column->insertWidget(1, m_messageLabel);
    m_spinner->setVisible(!m_answered);
    showMessage(m_message);
    connect(m_collectionView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layOutVisible(); });
    connect(m_collectionView->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { layOutVisible(); });
    // The list's rows follow its width.
    m_viewport = m_collectionView->viewport();
    m_viewport->installEventFilter(this);
    reloadData();
}

bool WeatherViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as a plain widget: the viewport also gets events while the list is being
    // destroyed.
    if (event->type() == QEvent::Resize && m_direction == Qt::Vertical && m_viewport && watched == m_viewport.data())
        applyLayout();
    return AbstractMenuViewController::eventFilter(watched, event);
}

void WeatherViewController::refreshForecastFromCurrentLocation()
{
    weatherLocation = LocationManager::getInstance().currentLocation();
    refreshForecast();
}

void WeatherViewController::refreshForecast()
{
    // Without a position there is nothing to ask for: a forecast for 0, 0 would be shown as if
    // it were the boat's.
    if (!weatherLocation) {
        if (m_geoNameLabel)
            m_geoNameLabel->setText("-");
        m_answered = true;
        if (m_spinner)
            m_spinner->hide();
        m_foreCast.reset();
        showMessage(localized("weather_no_position"));
        reloadData();
        return;
    }
    if (m_geoNameLabel) {
        const QVariantMap texts = Utils::coordinateStrings(weatherLocation);
        m_geoNameLabel->setText(texts.value("latitude").toString() + ", " + texts.value("longitude").toString());
    }
    // A new request: its answer decides again between the list and a message.
    m_answered = false;
    if (m_spinner)
        m_spinner->show();
    showMessage(QString());
    WeatherManager::getInstance().requestWeatherForecastWithDelegate(m_listener, weatherLocation);
    GeoCoderManager::getInstance().searchForGeoCodingForLocation(weatherLocation, kGeocodingAccuracy, m_listener);
}

void WeatherViewController::forecastFetchedSuccessfully(std::shared_ptr<WeatherLocationForecastVO> forecast)
{
    m_answered = true;
    if (m_spinner)
        m_spinner->hide();
    m_foreCast = std::move(forecast);
    const bool empty = !m_foreCast || !m_foreCast->forecastList || m_foreCast->forecastList->empty();
    showMessage(empty ? localized("weather_no_forecast") : QString());
    reloadData();
}

void WeatherViewController::forecastFetchedFailedWithError(const platform::net::UrlError& error)
{
    m_answered = true;
    if (m_spinner)
        m_spinner->hide();
    showMessage(localized(error.code == kErrorServiceNotConfigured ? "weather_not_configured" : "weather_failed"));
}

void WeatherViewController::showMessage(const QString& text)
{
    m_message = text;
    if (!m_messageLabel)
        return;
    m_messageLabel->setText(text);
    m_messageLabel->setVisible(!text.isEmpty());
}

std::optional<QString> WeatherViewController::placeName(const ReverseGeocodeLocation* place,
                                                        const std::optional<platform::LocationFix>& position)
{
    // No place (a failed lookup) or no position: no name.
    if (!place || !place->location || !position)
        return std::nullopt;
    if (Utils::distanceBetweenLocations({*place->location, *position}) >= kGeocodingAccuracy)
        return std::nullopt;
    // A road without a municipality stands alone, not before a dangling comma.
    if (!place->roadname.isEmpty())
        return place->municipality.isEmpty() ? place->roadname : place->roadname + ", " + place->municipality;
    if (!place->municipality.isEmpty())
        return place->municipality;
    if (!place->city.isEmpty())
        return place->city;
    return std::nullopt;
}

void WeatherViewController::receivedGeoCode(const std::shared_ptr<ReverseGeocodeLocation>& place, int)
{
    const std::optional<QString> name = placeName(place.get(), weatherLocation);
    if (!name)
        return;
    setTitle(localized("weather"));
    if (m_geoNameLabel)
        m_geoNameLabel->setText(*name);
}

void WeatherViewController::reloadData()
{
    if (!m_content)
        return;
    for (QObject* child : m_content->children())
        delete child;
    m_headers.clear();
    m_cells.clear();
    const bool strip = m_direction == Qt::Horizontal;
    const int sections = m_foreCast && m_foreCast->forecastList ? static_cast<int>(m_foreCast->forecastList->size()) : 0;
    for (int section = 0; section < sections; ++section) {
        const WeatherDay& day = (*m_foreCast->forecastList)[static_cast<std::size_t>(section)];
        // The cells themselves are made as they come near the screen (layOutVisible).
        m_cells.emplace_back(day.size());
        auto* header = new WeatherSectionHeaderView(m_content);
        header->setProperty("section", section); // for dumps and tests
        header->initWithDate(day.empty() ? QDateTime() : day.front().info->toDate.value_or(QDateTime()), strip);
        header->show();
        m_headers.push_back(header);
    }
    applyLayout();
}

void WeatherViewController::makeCellsNear(const QRect& visible)
{
    if (!m_foreCast || !m_foreCast->forecastList)
        return;
    const bool strip = m_direction == Qt::Horizontal;
    const int extent = strip ? visible.width() : visible.height();
    const int ahead = std::max(kCellsAhead, extent);
    const QRect made = strip ? visible.adjusted(-ahead, 0, ahead, 0) : visible.adjusted(0, -ahead, 0, ahead);
    const QRect kept = strip ? visible.adjusted(-2 * ahead, 0, 2 * ahead, 0) : visible.adjusted(0, -2 * ahead, 0, 2 * ahead);
    for (auto& cells : m_cells)
        for (QPointer<WeatherCollectionViewCell>& cell : cells)
            if (cell && !cell->geometry().intersects(kept)) {
                delete cell.data();
                cell = nullptr;
            }
    for (const WeatherLayoutAttributes& a : m_layout.flowAttributesForElementsInRect(made)) {
        if (a.header)
            continue;
        const auto section = static_cast<std::size_t>(a.path.section), row = static_cast<std::size_t>(a.path.row);
        if (section >= m_cells.size() || row >= m_cells[section].size() || m_cells[section][row] ||
            section >= m_foreCast->forecastList->size() || row >= (*m_foreCast->forecastList)[section].size())
            continue;
        const WeatherGroup& group = (*m_foreCast->forecastList)[section][row];
        auto* cell = new WeatherCollectionViewCell(m_content, strip ? WeatherCollectionViewCell::Style::StripCell
                                                                    : WeatherCollectionViewCell::Style::ListRow);
        cell->populateWithMainVO(group.info, group.details.empty() ? nullptr : group.details.front());
        cell->setGeometry(a.frame);
        cell->lower(); // under the day headers
        cell->show();
        m_cells[section][row] = cell;
    }
}

bool WeatherViewController::listIsWhole() const
{
    // While the list is being destroyed its viewport and scroll bars still send events; the
    // list is then no scroll area any more.
    return m_viewport && qobject_cast<QScrollArea*>(m_viewport->parentWidget());
}

void WeatherViewController::applyLayout()
{
    if (!listIsWhole() || !m_content)
        return;
    std::vector<int> counts;
    for (const auto& cells : m_cells)
        counts.push_back(static_cast<int>(cells.size()));
    QSize item = cellSize(m_direction), header = headerSize(m_direction);
    if (m_direction == Qt::Vertical) {
        const int width = std::max(kMinimumRowWidth, m_collectionView->viewport()->width());
        item.setWidth(width);
        header.setWidth(width);
    }
    m_layout.prepare(counts, item, header, m_direction);
    m_content->resize(m_layout.collectionViewContentSize());
    for (int section = 0; section < static_cast<int>(m_cells.size()); ++section)
        for (int row = 0; row < static_cast<int>(m_cells[static_cast<std::size_t>(section)].size()); ++row)
            if (auto* cell = m_cells[static_cast<std::size_t>(section)][static_cast<std::size_t>(row)].data())
                cell->setGeometry(m_layout.layoutAttributesForItem({section, row}).frame);
    layOutVisible();
}

void WeatherViewController::layOutVisible()
{
    if (!listIsWhole())
        return;
    const QPoint offset(m_collectionView->horizontalScrollBar()->value(), m_collectionView->verticalScrollBar()->value());
    const QRect visible(offset, m_collectionView->viewport()->size());
    makeCellsNear(visible);
    if (m_spinner)
        m_spinner->move((view()->width() - m_spinner->width()) / 2, (view()->height() - m_spinner->height()) / 2);
    for (std::size_t section = 0; section < m_headers.size(); ++section)
        if (m_headers[section])
            m_headers[section]->setGeometry(
                m_layout.layoutAttributesForSupplementaryView(static_cast<int>(section)).frame);
    for (const WeatherLayoutAttributes& a : m_layout.layoutAttributesForElementsInRect(visible, offset)) {
        if (!a.header)
            continue;
        if (auto* header = m_headers[static_cast<std::size_t>(a.path.section)].data()) {
            header->setGeometry(a.frame);
            header->raise();
        }
    }
}

void WeatherViewController::scrollTo(int offset)
{
    if (listIsWhole())
        (m_direction == Qt::Horizontal ? m_collectionView->horizontalScrollBar()
                                       : m_collectionView->verticalScrollBar())
            ->setValue(offset);
    layOutVisible();
}

} // namespace app
