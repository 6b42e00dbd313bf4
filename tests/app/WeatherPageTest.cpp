// The weather page: headers that stay on top, the cell's texts and icons, the place line, and
// the page against loopback weather and geocoder servers.
#include "AppFixture.h"
#include "boating/WeatherViewController.h"
#include "foundation/XMLReader.h"
#include "location/LocationManager.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "utils/Utils.h"

#include <QCoreApplication>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>

#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

using app::StickyFlowLayout;
using app::WeatherViewController;
using testsupport::LoopbackHttpServer;

// The headers' pinned tops by section, as "section:y".
QStringList pinnedHeaders(const StickyFlowLayout& layout, int offset, int height)
{
    QStringList headers;
    for (const auto& a : layout.layoutAttributesForElementsInRect(QRect(0, offset, 320, height), QPoint(0, offset)))
        if (a.header) {
            headers << QString("%1:%2").arg(a.path.section).arg(a.frame.top());
            EXPECT_EQ(a.zIndex, 1024);
        }
    headers.sort();
    return headers;
}

TEST(StickyHeaders, HeadersRestStickAndArePushedAway)
{
    StickyFlowLayout layout;
    // Section 0: header 0-40, cells 40-340; section 1: header 340-380, one cell 380-480;
    // section 2: header 480-520, cells 520-720.
    layout.prepare({3, 1, 2}, QSize(320, 100), QSize(320, 40));
    EXPECT_EQ(layout.collectionViewContentSize(), QSize(320, 720));
    const struct {
        int offset;
        QStringList headers;
    } cases[] = {
        {0, {"0:0", "1:340"}},
        {100, {"0:100", "1:340", "2:480"}}, // sticks to the top
        {310, {"0:300", "1:340", "2:480"}}, // pushed up by the end of its section
        {350, {"1:350", "2:480"}},   // only cells of section 1 in view: its header still comes
        {420, {"1:420", "2:480"}},
        {450, {"1:440", "2:480"}},   // a section of one cell: pushed away at that cell's end
        {600, {"2:600"}},
        {700, {"2:680"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pinnedHeaders(layout, c.offset, 400), c.headers) << c.offset;
    EXPECT_TRUE(layout.shouldInvalidateLayoutForBoundsChange());
}

TEST(StickyHeaders, TheStripRunsLeftToRightWithHeadersInPlace)
{
    StickyFlowLayout layout;
    // Header 0-40, cells 40-400; header 400-440, cell 440-560; header 560-600, cells 600-840.
    layout.prepare({3, 1, 2}, QSize(120, 242), QSize(40, 242), Qt::Horizontal);
    EXPECT_EQ(layout.collectionViewContentSize(), QSize(840, 242));
    QStringList frames;
    for (const auto& a : layout.layoutAttributesForElementsInRect(QRect(300, 0, 320, 242), QPoint(300, 0)))
        frames << QString("%1%2.%3@%4").arg(a.header ? "h" : "c").arg(a.path.section).arg(a.path.row).arg(a.frame.left());
    // Scrolled 300 points: the headers in view stay where the flow puts them, none is pinned,
    // and a day's header comes only when it is in view.
    EXPECT_EQ(frames, QStringList({"c0.2@280", "h1.0@400", "c1.0@440", "h2.0@560", "c2.0@600"}));
    EXPECT_EQ(layout.layoutAttributesForItem({2, 1}).frame, QRect(720, 0, 120, 242));
}

app::WeatherDetail detail(float temperature, int beaufort, float direction)
{
    auto d = std::make_shared<app::WeatherLocationForecastDetailVO>();
    d->temperature = temperature;
    d->beaufortValue = beaufort;
    d->windDirection = direction;
    d->windSpeed = 4.56f;
    d->windDirectionShortName = "SW";
    d->hasTemperature = d->hasWindSpeed = d->hasBeaufort = d->hasWindDirection = true;
    d->toDate = QDateTime(QDate(2026, 6, 1), QTime(12, 30), QTimeZone::systemTimeZone());
    return d;
}

class WeatherPage : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                           "\"beaufort_12\" = \"Hurricane force\";\n\"weather_here_now\" = \"Here now:\";\n"
                           "\"weather_here_at\" = \"Here %@:\";\n"
                           "\"weather_failed\" = \"No connection.\";\n\"weather_no_forecast\" = \"No forecast.\";\n"
                           "\"weather_not_configured\" = \"No weather service.\";\n"
                           "\"weather_no_position\" = \"No position.\";\n");
        app::WeatherManager::resetInstance();
        app::GeoCoderManager::resetInstance();
    }
    void TearDown() override
    {
        app::WeatherManager::resetInstance();
        app::GeoCoderManager::resetInstance();
        AppFixture::TearDown();
    }
};

// "Now" is the span from the start of the point or its period to an hour after the point: a
// period that runs on past that hour does not make the point now; outside it, and for an
// 18-month-old forecast, it is not now.
TEST(WeatherNow, OnlyTheForecastThatHoldsThePresentTimeIsNow)
{
    const QDateTime ten(QDate(2025, 6, 1), QTime(10, 0), QTimeZone::utc());
    auto at = [](const QDateTime& from, const QDateTime& to) {
        auto d = std::make_shared<app::WeatherLocationForecastDetailVO>();
        d->fromDate = from;
        d->toDate = to;
        return d;
    };
    const auto point = at(ten, ten);
    const auto hourBefore = at(ten.addSecs(-3600), ten);
    const auto sixHours = at(ten, ten.addSecs(6 * 3600));
    const auto seconds = [&](int offset) { return static_cast<double>(ten.toSecsSinceEpoch() + offset); };
    const struct {
        const char* name;
        app::WeatherDetail period;
        double now;
        bool isNow;
    } cases[] = {
        {"at the point", hourBefore, seconds(0), true},
        {"inside the period before it", hourBefore, seconds(-3600), true},
        {"before the period", hourBefore, seconds(-3601), false},
        {"in the point's hour", hourBefore, seconds(3599), true},
        {"the next hour", hourBefore, seconds(3600), false},
        {"early in a six-hour period", sixHours, seconds(1800), true},
        {"an hour and a half on in a six-hour period", sixHours, seconds(5520), false},
        {"no period, in the hour", nullptr, seconds(1800), true},
        {"eighteen months on", hourBefore, seconds(548 * 86400), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::WeatherCollectionViewCell::holdsTime(point, c.period, c.now), c.isNow) << c.name;
    EXPECT_FALSE(app::WeatherCollectionViewCell::holdsTime(nullptr, hourBefore, seconds(0)));
}

TEST_F(WeatherPage, CellsShowTheForecast)
{
    const struct {
        float temperature;
        const char* prefix;
        const char* value;
    } temperatures[] = {{-3.25f, "-", "3.2"}, {0, "", "0"}, {-0.04f, "-", "0"}, {12.0f, "", "12"}};
    for (const auto& t : temperatures) {
        app::WeatherCollectionViewCell cell;
        cell.populateWithMainVO(detail(t.temperature, 3, 0), nullptr);
        EXPECT_EQ(cell.tempPrefix->text(), t.prefix) << t.temperature;
        EXPECT_EQ(cell.tempValue->text(), t.value) << t.temperature;
        EXPECT_EQ(cell.tempUnit->text(), "°");
    }

    app::WeatherCollectionViewCell cell;
    auto period = detail(0, 0, 0);
    period->symbol = "46";
    period->precipitationValue = 0.45f;
    period->precipitationUnit = "mm";
    cell.populateWithMainVO(detail(5, 12, 90), period);
    EXPECT_EQ(cell.windIconName, "beaufort12.png");
    EXPECT_DOUBLE_EQ(cell.windIconRotation, M_PI);
    EXPECT_EQ(cell.beaufortLabel->text(), "HURRICANE FORCE");
    // The manual clock stands on 1 June 2025: a forecast for 1 June 2026 says when it is for.
    EXPECT_EQ(cell.weatherHereNow->text(), "HERE 1 JUNE 2026 12:30: HURRICANE FORCE");
    auto current = detail(5, 12, 90);
    current->toDate = current->fromDate = QDateTime::fromSecsSinceEpoch(
        static_cast<qint64>(platform::Scheduler::kManualStartDate) - 600, QTimeZone::utc());
    cell.populateWithMainVO(current, period);
    EXPECT_EQ(cell.weatherHereNow->text(), "HERE NOW: HURRICANE FORCE");
    cell.populateWithMainVO(detail(5, 12, 90), period);
    EXPECT_EQ(cell.windLabel->text(), "4.6 m/s (SW)");
    EXPECT_EQ(cell.rainLabel->text(), "0.4 mm");
    EXPECT_EQ(cell.weatherIconName, "46.png");
    EXPECT_EQ(cell.timeLabel->text(), "12:30");
    cell.populateWithMainVO(detail(5, 0, 0), nullptr);
    EXPECT_DOUBLE_EQ(cell.windIconRotation, M_PI / 2);
    EXPECT_EQ(cell.rainLabel->text(), "");
}

// A point the answer gives without a temperature, a wind or its direction, or with one that is
// no finite number in its range ("NaN", "1e999", a force past 12), shows "-" for that figure:
// never 0°, a calm or an arrow turned to north.
TEST_F(WeatherPage, FiguresTheAnswerLeavesOutAreShownAsUnknown)
{
    apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                       "\"beaufort_0\" = \"Calm\";\n\"beaufort_2\" = \"Light breeze\";\n\"weather_here_now\" = \"Here now:\";\n"
                       "\"weather_here_at\" = \"Here %@:\";\n");
    const char* wind = "<windSpeed mps='3' beaufort='2'/>";
    const char* direction = "<windDirection deg='180' name='S'/>";
    const char* temperature = "<temperature value='12.5'/>";
    const struct {
        std::string location;
        const char *temperature, *wind, *force, *arrow;
    } cases[] = {
        {std::string(temperature) + wind + direction, "12.5°", "3 m/s (S)", "LIGHT BREEZE", "beaufort2.png"},
        {"<precipitation unit='mm' value='0.2'/><symbol number='3'/>", "-", "-", "-", ""},
        {std::string(wind) + direction, "-", "3 m/s (S)", "LIGHT BREEZE", "beaufort2.png"},
        {std::string(temperature) + "<windSpeed mps='3'/>" + direction, "12.5°", "3 m/s (S)", "-", ""},
        {std::string(temperature) + wind, "12.5°", "3 m/s", "LIGHT BREEZE", ""},
        {std::string(temperature) + "<windDirection name='S'/>", "12.5°", "- (S)", "-", ""},
        // Given as 0, they are figures: 0° and a calm from the north.
        {"<temperature value='0'/><windSpeed mps='0' beaufort='0'/><windDirection deg='0' name='N'/>", "0°",
         "0 m/s (N)", "CALM", "beaufort0.png"},
        // Given as no number, or as one no weather has, they are unknown too.
        {"<temperature value='NaN'/><windSpeed mps='NaN' beaufort='2'/><windDirection deg='180' name='S'/>", "-",
         "- (S)", "LIGHT BREEZE", "beaufort2.png"},
        {"<temperature value='1e999'/><windSpeed mps='1e999' beaufort='1e999'/><windDirection deg='1e999' name='S'/>",
         "-", "- (S)", "-", ""},
        {"<temperature value='-1e999'/><windSpeed mps='-3' beaufort='13'/><windDirection deg='400' name='S'/>", "-",
         "- (S)", "-", ""},
        {"<temperature value='inf'/><windSpeed mps='' beaufort='-1'/>" + std::string(direction), "-", "- (S)", "-", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const std::string xml = "<weatherdata><product><time from='2026-06-01T10:00:00Z' to='2026-06-01T10:00:00Z'>"
                                "<location>" + c.location + "</location></time>"
                                "<time from='2026-06-01T11:00:00Z' to='2026-06-01T11:00:00Z'/></product></weatherdata>";
        const auto tree = app::XMLReader::dictionaryForXMLData(QByteArray::fromStdString(xml));
        ASSERT_TRUE(tree);
        const auto forecast = app::BaseValueObject::initWithInfo<app::WeatherLocationForecastVO>(*tree);
        ASSERT_TRUE(forecast->forecastList && !forecast->forecastList->empty());
        app::WeatherCollectionViewCell cell;
        cell.populateWithMainVO((*forecast->forecastList)[0][0].info, nullptr);
        EXPECT_EQ(cell.tempPrefix->text() + cell.tempValue->text() + cell.tempUnit->text(), c.temperature);
        EXPECT_EQ(cell.windLabel->text(), c.wind);
        EXPECT_EQ(cell.beaufortLabel->text(), c.force);
        EXPECT_EQ(cell.windIconName, c.arrow);
        // "Here ...:" and the force, or nothing after it when there is none.
        const QString force = QString(c.force) == "-" ? ":" : c.force;
        EXPECT_TRUE(cell.weatherHereNow->text().endsWith(force)) << cell.weatherHereNow->text().toStdString();
    }
    // A period's rain given as no number is unknown; not given, it reads as none.
    for (const auto& [rain, shown] : {std::pair<std::string, const char*>{"value='NaN'", "-"},
                                      {"value='1e999'", "-"},
                                      {"value='-2'", "-"},
                                      {"value='0.2'", "0.2 mm"},
                                      {"", "0 mm"}}) {
        SCOPED_TRACE(rain);
        const std::string xml = "<weatherdata><product><time from='2026-06-01T10:00:00Z' to='2026-06-01T10:00:00Z'>"
                                "<location><temperature value='12.5'/></location></time>"
                                "<time from='2026-06-01T09:00:00Z' to='2026-06-01T10:00:00Z'><location>"
                                "<precipitation unit='mm' " + rain + "/></location></time></product></weatherdata>";
        const auto tree = app::XMLReader::dictionaryForXMLData(QByteArray::fromStdString(xml));
        ASSERT_TRUE(tree);
        const auto forecast = app::BaseValueObject::initWithInfo<app::WeatherLocationForecastVO>(*tree);
        ASSERT_TRUE(forecast->forecastList && !forecast->forecastList->empty());
        const app::WeatherGroup& group = (*forecast->forecastList)[0][0];
        ASSERT_EQ(group.details.size(), 1u);
        app::WeatherCollectionViewCell cell;
        cell.populateWithMainVO(group.info, group.details.front());
        EXPECT_EQ(cell.rainLabel->text(), shown);
    }
}

TEST_F(WeatherPage, SymbolsNameOnlyPlainImages)
{
    // A symbol of the answer is a file name in the resources: nothing outside is read.
    apptest::writeFile(bundle.filePath("7.png"), QByteArray());
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(bundle.filePath("7.png")));
    ASSERT_TRUE(red.save(home.filePath("outside.png")));
    const struct {
        QString symbol;
        bool shown;
    } cases[] = {{"7", true}, {"../" + QDir(bundle.path()).relativeFilePath(home.filePath("outside")), false},
                 {home.filePath("outside"), false}, {"8", false}};
    for (const auto& c : cases) {
        app::WeatherCollectionViewCell cell;
        auto period = detail(0, 0, 0);
        period->symbol = c.symbol;
        cell.populateWithMainVO(detail(1, 1, 0), period);
        EXPECT_EQ(!cell.weatherIcon->pixmap().isNull(), c.shown) << c.symbol.toStdString();
    }
}

TEST(WeatherPlace, ThePlaceNamesThePageWhenNear)
{
    platform::LocationFix here;
    here.latitude = 59.0;
    here.longitude = 10.0;
    // 1 degree of latitude is about 111.2 km: these offsets give the distances named.
    const double metresPerDegree = app::Utils::distanceBetweenLocations({here, [&] {
                                                                             auto f = here;
                                                                             f.latitude += 1;
                                                                             return f;
                                                                         }()});
    auto placeAt = [&](double metres, QString road, QString municipality, QString city) {
        app::ReverseGeocodeLocation place;
        place.location = here;
        place.location->latitude += metres / metresPerDegree;
        place.roadname = road;
        place.municipality = municipality;
        place.city = city;
        return place;
    };
    const struct {
        double metres;
        QString road, municipality, city;
        const char* name;
    } cases[] = {
        {24999, "Strandveien", "Bærum", "Oslo", "Strandveien, Bærum"},
        {25001, "Strandveien", "Bærum", "Oslo", "none"},
        {10, "Strandveien", "", "Oslo", "Strandveien"},
        {10, "", "Bærum", "Oslo", "Bærum"},
        {10, "", "", "Oslo", "Oslo"},
        {10, "", "", "", "none"},
    };
    for (const auto& c : cases) {
        const auto place = placeAt(c.metres, c.road, c.municipality, c.city);
        EXPECT_EQ(WeatherViewController::placeName(&place, here).value_or("none"), c.name) << c.metres;
    }
    const auto near = placeAt(10, "", "", "Oslo");
    EXPECT_FALSE(WeatherViewController::placeName(nullptr, here));
    EXPECT_FALSE(WeatherViewController::placeName(&near, std::nullopt));
}

// Two days of forecasts at the given hours of 1 and 2 June 2026, local time: temperature 10 +
// the hour, symbol 3, Beaufort 4 from the south-west.
std::shared_ptr<app::WeatherLocationForecastVO> forecastAt(const std::vector<int>& firstDay,
                                                           const std::vector<int>& secondDay)
{
    auto forecast = std::make_shared<app::WeatherLocationForecastVO>();
    forecast->forecastList.emplace();
    int day = 1;
    for (const auto& hours : {firstDay, secondDay}) {
        app::WeatherDay groups;
        for (int hour : hours) {
            app::WeatherGroup group{detail(10.0f + static_cast<float>(hour), 4, 225), {detail(0, 0, 0)}};
            group.info->toDate = QDateTime(QDate(2026, 6, day), QTime(hour, 0), QTimeZone::systemTimeZone());
            group.details.front()->symbol = "3";
            group.details.front()->precipitationUnit = "mm";
            groups.push_back(group);
        }
        forecast->forecastList->push_back(groups);
        ++day;
    }
    return forecast;
}

// The page's cells and headers left to right (strip) or top to bottom (list), as
// "HH:mm@position" for a cell and "day N@position" for a header.
QStringList pageElements(WeatherViewController& page)
{
    const bool strip = page.scrollDirection() == Qt::Horizontal;
    std::vector<std::pair<int, QString>> found;
    for (const auto* cell : page.view()->findChildren<app::WeatherCollectionViewCell*>("weatherCell"))
        found.emplace_back(strip ? cell->x() : cell->y(), cell->timeLabel->text());
    for (const auto* header : page.view()->findChildren<app::WeatherSectionHeaderView*>("headerCell"))
        found.emplace_back(strip ? header->x() : header->y(),
                           QString("day %1").arg(header->property("section").toInt() + 1));
    std::sort(found.begin(), found.end());
    QStringList elements;
    for (const auto& [position, text] : found)
        elements << QString("%1@%2").arg(text).arg(position);
    return elements;
}

TEST_F(WeatherPage, TheStripShowsOneColumnPerHourWithTurnedDayHeaders)
{
    for (const char* name : {"3.svg", "beaufort4.svg"})
        apptest::writeFile(bundle.filePath(name), apptest::readFile(QString(GRIDAL_APP_BUNDLE_DIR) + "/" + name));
    WeatherViewController page(Qt::Horizontal);
    page.view()->resize(320, 480);
    page.view()->show();
    page.forecastFetchedSuccessfully(forecastAt({21, 22, 23}, {0, 6}));
    page.view()->layout()->activate();

    // Each day's header column stands right before its first hour.
    EXPECT_EQ(pageElements(page), QStringList({"day 1@0", "21:00@40", "22:00@160", "23:00@280", "day 2@400",
                                               "00:00@440", "06:00@560"}));
    const auto headers = page.view()->findChildren<app::WeatherSectionHeaderView*>("headerCell");
    ASSERT_EQ(headers.size(), 2);
    for (const auto* header : headers) {
        EXPECT_TRUE(header->rotated);
        EXPECT_EQ(header->size(), QSize(40, 242));
        // The turned date: the day of the month it heads.
        const QString day = QString::number(header->property("section").toInt() + 1);
        EXPECT_TRUE(header->dateLabel->text().split(' ').contains(day)) << header->dateLabel->text().toStdString();
    }
    for (const auto* cell : page.view()->findChildren<app::WeatherCollectionViewCell*>("weatherCell")) {
        SCOPED_TRACE(cell->timeLabel->text().toStdString());
        EXPECT_EQ(cell->size(), QSize(120, 242));
        EXPECT_EQ(cell->tempValue->text() + cell->tempUnit->text(),
                  QString("%1°").arg(10 + cell->timeLabel->text().left(2).toInt()));
        EXPECT_FALSE(cell->weatherIcon->pixmap().isNull());
        EXPECT_FALSE(cell->windIcon->pixmap().isNull());
        EXPECT_EQ(cell->windLabel->text(), "4.6 m/s (SW)");
        EXPECT_FALSE(cell->weatherHereNow->isVisible());
        // Every text inside the column.
        for (const QLabel* text : {cell->timeLabel, cell->windLabel, cell->beaufortLabel, cell->rainLabel})
            EXPECT_TRUE(cell->rect().contains(text->geometry())) << text->objectName().toStdString();
    }
    // Scrolled sideways, the columns move and the headers with them; the strip has no vertical
    // scrolling.
    auto* strip = page.view()->findChild<QScrollArea*>("collectionView");
    EXPECT_GE(strip->viewport()->height(), 242);
    page.scrollTo(200);
    EXPECT_EQ(strip->horizontalScrollBar()->value(), 200);
    EXPECT_EQ(pageElements(page).first(), "day 1@0");
    EXPECT_EQ(strip->widget()->mapTo(page.view(), QPoint(440, 0)).x(), 240);
}

TEST_F(WeatherPage, TheListsRowsFitItsWidthAndSayNothingTwice)
{
    WeatherViewController page(Qt::Vertical);
    page.view()->resize(320, 480);
    page.view()->show();
    page.forecastFetchedSuccessfully(forecastAt({21, 22}, {6}));
    page.view()->layout()->activate();
    QCoreApplication::processEvents();

    EXPECT_EQ(pageElements(page), QStringList({"day 1@0", "21:00@40", "22:00@140", "day 2@240", "06:00@280"}));
    auto* list = page.view()->findChild<QScrollArea*>("collectionView");
    for (const auto* cell : page.view()->findChildren<app::WeatherCollectionViewCell*>("weatherCell")) {
        // As wide as the list: nothing to scroll sideways to, nothing cut at the right.
        EXPECT_EQ(cell->width(), list->viewport()->width());
        EXPECT_FALSE(cell->weatherHereNow->isVisible());
        EXPECT_EQ(cell->tempUnit->text(), "°");
        for (const QLabel* text : {cell->windLabel, cell->beaufortLabel})
            EXPECT_LE(text->geometry().right(), cell->width()) << text->objectName().toStdString();
    }
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // The weather shown alone (a map point, a route point) still says it is the weather here.
    app::WeatherCollectionViewCell alone;
    alone.populateWithMainVO(detail(3, 12, 0), nullptr);
    EXPECT_FALSE(alone.weatherHereNow->isHidden());
}

// A long forecast: the page holds cells only near what it shows, and wherever it is scrolled
// the part in view is covered, each cell at its own hour's place with that hour's forecast.
TEST_F(WeatherPage, ALongForecastShowsTheRightHoursWhereverItIsScrolled)
{
    std::vector<int> allDay(24);
    for (int hour = 0; hour < 24; ++hour)
        allDay[static_cast<std::size_t>(hour)] = hour;
    const struct {
        Qt::Orientation direction;
        int cell, header;   // along the flow
        std::vector<int> offsets;
    } cases[] = {
        {Qt::Vertical, 100, 40, {0, 3000, 4400, 1200, 0}},
        {Qt::Horizontal, 120, 40, {0, 3500, 5400, 1500, 0}},
    };
    for (const auto& c : cases) {
        const bool strip = c.direction == Qt::Horizontal;
        SCOPED_TRACE(strip ? "strip" : "list");
        WeatherViewController page(c.direction);
        page.view()->resize(320, 480);
        page.view()->show();
        page.forecastFetchedSuccessfully(forecastAt(allDay, allDay));
        page.view()->layout()->activate();
        QCoreApplication::processEvents();
        auto* area = page.view()->findChild<QScrollArea*>("collectionView");
        QScrollBar* bar = strip ? area->horizontalScrollBar() : area->verticalScrollBar();
        const int day = c.header + 24 * c.cell;
        for (int offset : c.offsets) {
            SCOPED_TRACE(offset);
            page.scrollTo(offset);
            const int shown = bar->value();
            ASSERT_EQ(shown, std::min(offset, bar->maximum()));
            const int extent = strip ? area->viewport()->width() : area->viewport()->height();
            const auto cells = page.view()->findChildren<app::WeatherCollectionViewCell*>("weatherCell");
            EXPECT_LT(cells.size(), 48);
            std::vector<std::pair<int, int>> covered; // along the flow, from and to
            for (const auto* cell : cells) {
                const int at = strip ? cell->x() : cell->y();
                const int hour = cell->timeLabel->text().left(2).toInt();
                const int dayIndex = at / day;
                EXPECT_EQ(at, dayIndex * day + c.header + hour * c.cell) << cell->timeLabel->text().toStdString();
                EXPECT_EQ(cell->tempValue->text(), QString::number(10 + hour));
                covered.emplace_back(at, at + c.cell);
            }
            for (int d = 0; d < 2; ++d)
                covered.emplace_back(d * day, d * day + c.header);
            // Every point of the view lies on a cell or a day's own header place.
            for (int along = shown; along < shown + extent && along < 2 * day; along += 10)
                EXPECT_TRUE(std::any_of(covered.begin(), covered.end(),
                                        [along](const auto& span) { return span.first <= along && along < span.second; }))
                    << along;
        }
    }
}

const char kTwoDays[] = R"(<weatherdata><product>
<time from="2026-06-01T10:00:00Z" to="2026-06-01T10:00:00Z"><location><temperature value="14.5"/><windSpeed mps="3" beaufort="2"/></location></time>
<time from="2026-06-01T09:00:00Z" to="2026-06-01T10:00:00Z"><location><precipitation unit="mm" value="0"/><symbol number="1"/></location></time>
<time from="2026-06-01T11:00:00Z" to="2026-06-01T11:00:00Z"><location><temperature value="15"/></location></time>
<time from="2026-06-02T10:00:00Z" to="2026-06-02T10:00:00Z"><location><temperature value="-1"/></location></time>
</product></weatherdata>)";

TEST_F(WeatherPage, ThePageShowsTheDaysAndThePlace)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    LoopbackHttpServer::Reply weather;
    weather.body = kTwoDays;
    server.setReply("/weather", weather);
    LoopbackHttpServer::Reply place;
    place.body = R"({"geocodeResult": {"features": [{"geoAreas": [{"areaName": "Hvaler", "areaType": "MUNICIPALITY"},
        {"areaName": "Skjærhalden", "areaType": "CITY"}], "routePoint": {"coordinates": [11.01, 59.02]}}]}})";
    server.setReply("/reverse", place);
    settings().setAppSettings(QVariantMap{
        {"WEATHER", QVariantMap{{"URL", QString::fromStdString(server.url("/weather"))}, {"PARAMS", "?lat=%@&lon=%@"}}},
        {"REVERSEGEOCODE_API", QString::fromStdString(server.url("/reverse")) + "?x=%@&y=%@&accuracy=%d"}});

    WeatherViewController page;
    platform::LocationFix where;
    where.latitude = 59.02;
    where.longitude = 11.0;
    page.weatherLocation = where;
    page.view()->resize(320, 160);
    EXPECT_EQ(page.geoNameLabel()->text(), "-");
    page.refreshForecast();
    EXPECT_TRUE(page.geoNameLabel()->text().startsWith("59")) << page.geoNameLabel()->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.foreCast() && page.geoNameLabel()->text() == "Hvaler"; }, 20000))
        << page.geoNameLabel()->text().toStdString();
    EXPECT_TRUE(page.spinner()->isHidden());
    ASSERT_EQ(page.foreCast()->forecastList->size(), 2u);
    const auto headers = page.view()->findChildren<QWidget*>("headerCell");
    ASSERT_EQ(headers.size(), 2);
    EXPECT_EQ(page.view()->findChildren<QWidget*>("weatherCell").size(), 3);

    // Scrolled into the second day (its header's place is 240 from the top): that header
    // sits at the top of the view, the first day's is back at its own place out of view.
    page.view()->show();
    page.view()->layout()->activate();
    page.scrollTo(250);
    const int offset = page.view()->findChild<QScrollArea*>("collectionView")->verticalScrollBar()->value();
    ASSERT_GE(offset, 241);
    for (const QWidget* header : headers)
        EXPECT_EQ(header->geometry().top(), header->property("section").toInt() == 1 ? offset : 0);
    server.stop();
}

TEST_F(WeatherPage, AFailedForecastIsSaidInThePageInsteadOfTheSpinner)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    const auto reply = [](int status, const char* body) {
        LoopbackHttpServer::Reply made;
        made.status = status;
        made.body = body;
        return made;
    };
    const struct {
        const char* what;
        LoopbackHttpServer::Reply reply;
        bool configured;
        const char* says;
    } cases[] = {
        {"server error", reply(500, "<html><body>oops</body></html>"), true, "No connection."},
        {"garbage", reply(200, "\x01\x02 not xml"), true, "No connection."},
        {"no days", reply(200, "<weatherdata><product/></weatherdata>"), true, "No forecast."},
        {"no service set up", reply(200, ""), false, "No weather service."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.setReply("/weather", c.reply);
        settings().setAppSettings(QVariantMap{
            {"WEATHER", QVariantMap{{"URL", c.configured ? QString::fromStdString(server.url("/weather")) : QString()},
                                    {"PARAMS", "?lat=%@&lon=%@"}}}});
        WeatherViewController page;
        platform::LocationFix where;
        where.latitude = 59.02;
        where.longitude = 11.0;
        page.weatherLocation = where;
        // Asked before the page is shown, as the openers do: the answer waits for the view.
        page.refreshForecast();
        page.view()->resize(320, 400);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.messageLabel()->isVisibleTo(page.view()); }, 20000));
        EXPECT_EQ(page.messageLabel()->text(), c.says);
        EXPECT_TRUE(page.spinner()->isHidden());
        // Inside the page, above the list.
        page.view()->layout()->activate();
        EXPECT_TRUE(page.view()->rect().contains(page.messageLabel()->geometry()));
        EXPECT_GT(page.messageLabel()->height(), 0);
    }
    EXPECT_EQ(console.filter("no address for the service of 'WEATHER'").size(), 1) << console.join('\n').toStdString();
    server.stop();
}

// Opened from the home menu before the first fix: nothing is asked of the service (no
// forecast for 0, 0), and the page says what it lacks.
TEST_F(WeatherPage, WithoutAPositionNothingIsAskedAndThePageSaysSo)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.start());
    settings().setAppSettings(QVariantMap{
        {"WEATHER", QVariantMap{{"URL", QString::fromStdString(server.url("/weather"))}, {"PARAMS", "?lat=%@&lon=%@"}}}});
    app::LocationManager::resetInstance();
    WeatherViewController page;
    page.view()->resize(320, 400);
    page.refreshForecastFromCurrentLocation();
    EXPECT_TRUE(page.messageLabel()->isVisibleTo(page.view()));
    EXPECT_EQ(page.messageLabel()->text(), "No position.");
    EXPECT_EQ(page.geoNameLabel()->text(), "-");
    EXPECT_TRUE(page.spinner()->isHidden());
    // Every request is written to the console as it is made.
    EXPECT_TRUE(console.filter("WeatherManager requests").isEmpty()) << console.join('\n').toStdString();
    server.stop();
}

} // namespace
