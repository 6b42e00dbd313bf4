// The weather page, its cells and headers, and the flow layout with headers that stay on top.
#include "boating/WeatherViewController.h"

#include "AppPlatform.h"
#include "foundation/SettingsManager.h"
#include "foundation/TXLocalizedString.h"
#include "location/LocationManager.h"
#include "utils/NumberFormatter.h"
#include "utils/Utils.h"

#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {

namespace {

constexpr QSize kCellSize(320, 100);
constexpr QSize kHeaderSize(320, 40);
constexpr int kHeaderZIndex = 1024;
const QColor kHeaderColour(0x1f, 0x4e, 0x79);

QString localized(const QString& key)
{
    return TXLocalizedString::getInstance().localizedStringForKey(key);
}

QLabel* label(QWidget* parent, const QString& name, const QRect& frame)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(frame);
    return l;
}

// The bundle's image of that name on the label; an unknown name leaves it empty.
void showImage(QLabel* view, const QString& name, double radians = 0)
{
    view->clear();
    if (!AppPlatform::exists())
        return;
    const QImage image = AppPlatform::current().bundle().image(name, 1);
    if (image.isNull())
        return;
    QTransform turn;
    turn.rotateRadians(radians);
    view->setPixmap(QPixmap::fromImage(image.transformed(turn, Qt::SmoothTransformation)));
}

// "0.#": at most one fraction digit, in the locale's form.
QString upToOneDecimal(double value)
{
    return tlv_localizedStringFromNumber(value, 0, 1);
}

} // namespace

// The cell.

WeatherCollectionViewCell::WeatherCollectionViewCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("weatherCell");
    setFixedSize(kCellSize);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    setPalette(colours);
    timeLabel = label(this, "timeLabel", {10, 8, 60, 20});
    tempPrefix = label(this, "tempPrefix", {10, 34, 12, 30});
    tempValue = label(this, "tempValue", {22, 34, 60, 30});
    weatherIcon = label(this, "weatherIcon", {90, 20, 50, 50});
    rainLabel = label(this, "rainLabel", {80, 72, 80, 20});
    windIcon = label(this, "windIcon", {170, 20, 40, 40});
    windIcon->setAlignment(Qt::AlignCenter);
    windLabel = label(this, "windLabel", {160, 64, 150, 16});
    beaufortLabel = label(this, "beaufortLabel", {160, 80, 150, 16});
    weatherHereNow = label(this, "weatherHereNow", {220, 8, 100, 40});
    weatherHereNow->setWordWrap(true);
}

void WeatherCollectionViewCell::populateWithMainVO(const WeatherDetail& point, const WeatherDetail& period)
{
    if (!point)
        return;
    timeLabel->setText(point->toDate ? point->toDate->toTimeZone(QTimeZone::systemTimeZone()).toString("HH:mm") : "");
    tempPrefix->setText(point->temperature < 0 ? "-" : "");
    tempValue->setText(upToOneDecimal(std::fabs(point->temperature)));
    weatherIconName = period ? period->symbol + ".png" : QString();
    // The symbol names a file: only a plain name is looked up in the resources.
    static const QRegularExpression plainName("^[A-Za-z0-9_-]+$");
    if (period && plainName.match(period->symbol).hasMatch())
        showImage(weatherIcon, weatherIconName);
    else
        weatherIcon->clear();
    rainLabel->setText(period ? upToOneDecimal(period->precipitationValue) + " " + period->precipitationUnit : "");
    windIconName = QString("beaufort%1.png").arg(point->beaufortValue);
    windIconRotation = point->windDirection * M_PI / 180.0 + M_PI / 2;
    showImage(windIcon, windIconName, windIconRotation);
    windLabel->setText(upToOneDecimal(point->windSpeed) + " m/s (" + point->windDirectionShortName + ")");
    const QString force = localized(QString("beaufort_%1").arg(point->beaufortValue));
    beaufortLabel->setText(force.toUpper());
    weatherHereNow->setText((localized("weather_here_now") + " " + force).toUpper());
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
    setFixedSize(kHeaderSize);
    dateLabel = new DateLabel(this);
    dateLabel->setObjectName("dateLabel");
    dateLabel->setGeometry(10, 0, kHeaderSize.width() - 20, kHeaderSize.height());
}

void WeatherSectionHeaderView::initWithDate(const QDateTime& date, bool turn)
{
    rotated = turn;
    static_cast<DateLabel*>(dateLabel)->turned = turn;
    const QStringList languages = QLocale::system().uiLanguages();
    const QLocale locale = languages.isEmpty() ? QLocale::system() : QLocale(languages.first());
    dateLabel->setText(locale.toString(date.toTimeZone(QTimeZone::systemTimeZone()), "dddd d MMMM"));
}

// The layout.

void StickyFlowLayout::prepare(const std::vector<int>& itemCounts, QSize itemSize, QSize headerSize)
{
    m_all.clear();
    m_sectionStart.clear();
    m_itemCounts = itemCounts;
    int y = 0;
    for (int section = 0; section < static_cast<int>(itemCounts.size()); ++section) {
        m_sectionStart.push_back(m_all.size());
        m_all.push_back({{section, 0}, true, QRect(QPoint(0, y), headerSize), 0});
        y += headerSize.height();
        for (int item = 0; item < itemCounts[section]; ++item) {
            m_all.push_back({{section, item}, false, QRect(QPoint(0, y), itemSize), 0});
            y += itemSize.height(); // no spacing between lines
        }
    }
    m_contentSize = QSize(std::max(itemSize.width(), headerSize.width()), y);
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

WeatherViewController::WeatherViewController(QObject* parent)
    : AbstractMenuViewController(parent), m_listener(std::make_shared<Listener>(*this))
{
}

WeatherViewController::~WeatherViewController() = default;

void WeatherViewController::viewDidLoad()
{
    AbstractMenuViewController::viewDidLoad();
    QWidget* root = view();
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_geoNameLabel = new QLabel("-", root);
    m_geoNameLabel->setObjectName("geoNameLabel");
    m_geoNameLabel->setContentsMargins(10, 6, 10, 6);
    column->addWidget(m_geoNameLabel);
    m_collectionView = new QScrollArea(root);
    m_collectionView->setObjectName("collectionView");
    m_collectionView->setFrameShape(QFrame::NoFrame);
    m_collectionView->setWidgetResizable(false);
    m_content = new QWidget;
    m_content->setObjectName("collectionContent");
    m_collectionView->setWidget(m_content);
    column->addWidget(m_collectionView, 1);
    m_metLabel = new QLabel(localized("metLabel"), root);
    m_metLabel->setObjectName("metLabel");
    m_metLabel->setContentsMargins(10, 4, 10, 4);
    column->addWidget(m_metLabel);
    setTitle(localized("weather"));

    m_spinner = new QLabel("…", root);
    m_spinner->setObjectName("spinner");
    m_spinner->resize(100, 100);
    m_spinner->raise();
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
    reloadData();
}

void WeatherViewController::refreshForecastFromCurrentLocation()
{
    weatherLocation = LocationManager::getInstance().currentLocation();
    refreshForecast();
}

void WeatherViewController::refreshForecast()
{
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
    if (!place->roadname.isEmpty())
        return place->roadname + ", " + place->municipality;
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
    std::vector<int> counts;
    if (m_foreCast && m_foreCast->forecastList)
        for (const WeatherDay& day : *m_foreCast->forecastList)
            counts.push_back(static_cast<int>(day.size()));
    m_layout.prepare(counts, kCellSize, kHeaderSize);
    m_content->resize(m_layout.collectionViewContentSize());
    for (int section = 0; section < static_cast<int>(counts.size()); ++section) {
        const WeatherDay& day = (*m_foreCast->forecastList)[static_cast<std::size_t>(section)];
        for (int item = 0; item < counts[static_cast<std::size_t>(section)]; ++item) {
            const WeatherGroup& group = day[static_cast<std::size_t>(item)];
            auto* cell = new WeatherCollectionViewCell(m_content);
            cell->populateWithMainVO(group.info, group.details.empty() ? nullptr : group.details.front());
            cell->setGeometry(m_layout.layoutAttributesForItem({section, item}).frame);
            cell->show();
        }
        auto* header = new WeatherSectionHeaderView(m_content);
        header->setProperty("section", section); // for dumps and tests
        header->initWithDate(day.front().info->toDate.value_or(QDateTime()), false);
        header->show();
        m_headers.push_back(header);
    }
    layOutVisible();
}

void WeatherViewController::layOutVisible()
{
    if (!m_collectionView)
        return;
    const QPoint offset(m_collectionView->horizontalScrollBar()->value(), m_collectionView->verticalScrollBar()->value());
    const QRect visible(offset, m_collectionView->viewport()->size());
    if (m_spinner)
        m_spinner->move((view()->width() - m_spinner->width()) / 2, (view()->height() - m_spinner->height()) / 2);
    for (const auto& header : m_headers)
        if (header)
            header->setGeometry(m_layout.layoutAttributesForSupplementaryView(static_cast<int>(&header - &m_headers[0])).frame);
    for (const WeatherLayoutAttributes& a : m_layout.layoutAttributesForElementsInRect(visible, offset)) {
        if (!a.header)
            continue;
        if (auto* header = m_headers[static_cast<std::size_t>(a.path.section)].data()) {
            header->setGeometry(a.frame);
            header->raise();
        }
    }
}

void WeatherViewController::scrollTo(int y)
{
    if (m_collectionView)
        m_collectionView->verticalScrollBar()->setValue(y);
    layOutVisible();
}

} // namespace app
