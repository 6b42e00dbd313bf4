// Reading the weather service's answer into days of grouped forecasts.
#include "boating/WeatherForecast.h"

#include "AppPlatform.h"
#include "foundation/TVLog.h"
#include "foundation/XMLReader.h"

#include <QRegularExpression>

#include <cmath>
#include <cstring>

namespace app {

namespace {

const Json::Value* member(const Json::Value& object, const char* key)
{
    return object.isObject() ? object.find(key, key + std::strlen(key)) : nullptr;
}

// A child element that has attributes (a dictionary); none otherwise.
const Json::Value* element(const Json::Value& parent, const char* name)
{
    const Json::Value* child = member(parent, name);
    return child && child->isObject() ? child : nullptr;
}

std::optional<QString> attribute(const Json::Value& element, const char* name)
{
    const Json::Value* value = member(element, name);
    if (!value || !value->isString())
        return std::nullopt;
    return QString::fromStdString(value->asString());
}

// What an attribute holds as a figure: absent, a finite number within the figure's range read
// from the start of the text (independent of the locale), or none that can be shown ("NaN",
// "1e999", a temperature of 1000 degrees).
struct Figure {
    bool present = false;
    std::optional<double> value;
};

Figure figureOf(const std::optional<QString>& text, double lowest, double highest)
{
    Figure figure;
    figure.present = text.has_value();
    if (!text)
        return figure;
    static const QRegularExpression number(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
    const QRegularExpressionMatch match = number.match(*text);
    bool ok = false;
    const double value = match.hasMatch() ? match.captured(0).trimmed().toDouble(&ok) : 0.0;
    // An exponent out of range fails to convert: too large to be a figure of the weather.
    if (ok && std::isfinite(value) && value >= lowest && value <= highest)
        figure.value = value;
    return figure;
}

// The ranges a figure of the weather can hold; past them the answer is wrong, not the weather.
constexpr double kColdest = -100, kHottest = 100; // degrees Celsius
constexpr double kFastestWind = 150;              // metres per second
constexpr double kMostPrecipitation = 1000;       // millimetres in a period

float floatOf(const Json::Value& element, const char* name)
{
    return static_cast<float>(figureOf(attribute(element, name), 0, kMostPrecipitation).value.value_or(0.0));
}

QString textOf(const Json::Value& element, const char* name)
{
    return attribute(element, name).value_or(QString());
}

QString oneDecimal(float value)
{
    return QString::asprintf("%.1f", static_cast<double>(value));
}

} // namespace

// The details.

std::optional<QDateTime> WeatherLocationForecastVO::dateFromText(const QString& text)
{
    QString plain = text;
    plain.replace('T', ' ').remove('Z');
    QDateTime date = QDateTime::fromString(plain, "yyyy-MM-dd HH:mm:ss");
    if (!date.isValid())
        return std::nullopt;
    date.setTimeZone(QTimeZone::utc());
    return date;
}

void WeatherLocationForecastDetailVO::parseInfo(const Json::Value& info)
{
    if (!info.isObject())
        return;
    if (const auto from = attribute(info, "@from"))
        fromDate = WeatherLocationForecastVO::dateFromText(*from);
    if (const auto to = attribute(info, "@to"))
        toDate = WeatherLocationForecastVO::dateFromText(*to);
    const Json::Value* location = element(info, "location");
    if (!location)
        return;
    // A figure given as no finite number in its range is as good as not given: shown as "-",
    // never as 0 or a calm.
    if (const Json::Value* e = element(*location, "temperature")) {
        const auto value = figureOf(attribute(*e, "@value"), kColdest, kHottest).value;
        hasTemperature = value.has_value();
        temperature = static_cast<float>(value.value_or(0.0));
    }
    if (const Json::Value* e = element(*location, "windDirection")) {
        windDirectionShortName = textOf(*e, "@name");
        const auto degrees = figureOf(attribute(*e, "@deg"), 0, 360).value;
        hasWindDirection = degrees.has_value();
        windDirection = static_cast<float>(degrees.value_or(0.0));
    }
    if (const Json::Value* e = element(*location, "windSpeed")) {
        windSpeedName = textOf(*e, "@name");
        const auto value = figureOf(attribute(*e, "@mps"), 0, kFastestWind).value;
        hasWindSpeed = value.has_value();
        windSpeed = static_cast<float>(value.value_or(0.0));
        // The scale's forces, 0 to 12: each has its name and its arrow.
        const auto force = figureOf(attribute(*e, "@beaufort"), 0, 12).value;
        hasBeaufort = force.has_value();
        beaufortValue = hasBeaufort ? static_cast<int>(*force) : 0;
    }
    if (const Json::Value* e = element(*location, "precipitation")) {
        precipitationUnit = textOf(*e, "@unit");
        const Figure amount = figureOf(attribute(*e, "@value"), 0, kMostPrecipitation);
        // An absent amount reads as 0; one given as no number is unknown.
        precipitationUnknown = amount.present && !amount.value;
        precipitationValue = static_cast<float>(amount.value.value_or(0.0));
        precipitationLow = floatOf(*e, "@minvalue");
        precipitationHigh = floatOf(*e, "@maxvalue");
    }
    if (const Json::Value* e = element(*location, "symbol")) {
        symbol = textOf(*e, "@number");
        symbolId = textOf(*e, "@id");
    }
}

bool WeatherLocationForecastDetailVO::isPointInTime() const
{
    return !fromDate || !toDate || *fromDate == *toDate;
}

bool WeatherLocationForecastDetailVO::isForecastForToday() const
{
    if (!fromDate || !AppPlatform::exists())
        return false;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(AppPlatform::current().scheduler().now() * 1000), QTimeZone::systemTimeZone());
    return fromDate->toTimeZone(QTimeZone::systemTimeZone()).toString("yyyy-MM-dd") == now.toString("yyyy-MM-dd");
}

// The forecast.

void WeatherLocationForecastVO::parseInfo(const Json::Value& info)
{
    const Json::Value* data = member(info, "weatherdata");
    const Json::Value* product = data ? member(*data, "product") : nullptr;
    const Json::Value* times = product ? member(*product, "time") : nullptr;
    if (!times)
        return;
    std::vector<WeatherDetail> details;
    // A single "time" element is not wrapped in a list: it is a list of one.
    if (times->isArray()) {
        // A forecast covers days, not years: what lies past the last day shown is not read.
        if (times->size() > kMaxTimeElements)
            consoleLine(QString("WeatherLocationForecastVO: the answer holds more than %1 times; the first %1 are read")
                            .arg(kMaxTimeElements));
        for (const Json::Value& time : *times) {
            if (details.size() == kMaxTimeElements)
                break;
            details.push_back(BaseValueObject::initWithInfo<WeatherLocationForecastDetailVO>(time));
        }
    } else if (times->isObject()) {
        details.push_back(BaseValueObject::initWithInfo<WeatherLocationForecastDetailVO>(*times));
    } else {
        return;
    }
    forecastList = divideWeatherDataByDate(restructureWeatherData(details));
    // The page shows a cell per group: no more days, and no more groups a day, than a
    // forecast has.
    if (forecastList->size() > kMaxDays)
        forecastList->erase(forecastList->begin() + kMaxDays, forecastList->end());
    for (WeatherDay& day : *forecastList)
        if (day.size() > kMaxGroupsPerDay)
            day.erase(day.begin() + kMaxGroupsPerDay, day.end());
}

std::vector<WeatherGroup> WeatherLocationForecastVO::restructureWeatherData(const std::vector<WeatherDetail>& details)
{
    std::vector<WeatherGroup> groups;
    for (const WeatherDetail& detail : details) {
        if (detail->isPointInTime())
            groups.push_back({detail, {}});
        else if (!groups.empty()) // periods before the first point have no group
            groups.back().details.push_back(detail);
    }
    return groups;
}

bool WeatherLocationForecastVO::isDateSameAsDate(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b,
                                                 const QTimeZone& zone)
{
    if (!a || !b)
        return !a && !b;
    return a->toTimeZone(zone).date() == b->toTimeZone(zone).date();
}

std::vector<WeatherDay> WeatherLocationForecastVO::divideWeatherDataByDate(const std::vector<WeatherGroup>& groups,
                                                                           const QTimeZone& zone)
{
    std::vector<WeatherDay> days;
    WeatherDay day;
    std::optional<QDateTime> previous = QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc());
    for (const WeatherGroup& group : groups) {
        if (!isDateSameAsDate(group.info->toDate, previous, zone) && !day.empty()) {
            days.push_back(std::move(day));
            day.clear();
        }
        day.push_back(group);
        previous = group.info->toDate;
    }
    // The last day has no later day to close it.
    if (!day.empty())
        days.push_back(std::move(day));
    return days;
}

const WeatherGroup* WeatherLocationForecastVO::currentGroup() const
{
    if (!forecastList || forecastList->empty() || forecastList->front().empty())
        return nullptr;
    return &forecastList->front().front();
}

namespace {

// The point's value when it has one, else the first period's that has one, else "".
template <typename Pick>
QString pointOrFirstPeriod(const WeatherGroup* group, Pick pick)
{
    if (!group)
        return "";
    if (const std::optional<QString> value = pick(*group->info))
        return *value;
    for (const WeatherDetail& period : group->details)
        if (const std::optional<QString> value = pick(*period))
            return *value;
    return "";
}

std::optional<QString> nonEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

QString WeatherLocationForecastVO::getCurrentWeatherSymbol() const
{
    return pointOrFirstPeriod(currentGroup(), [](const WeatherLocationForecastDetailVO& d) { return nonEmpty(d.symbol); });
}

QString WeatherLocationForecastVO::getCurrentWindName() const
{
    return pointOrFirstPeriod(currentGroup(),
                              [](const WeatherLocationForecastDetailVO& d) { return nonEmpty(d.windSpeedName); });
}

QString WeatherLocationForecastVO::getCurrentTemperature() const
{
    return pointOrFirstPeriod(currentGroup(), [](const WeatherLocationForecastDetailVO& d) {
        return d.hasTemperature ? std::optional<QString>(oneDecimal(d.temperature)) : std::nullopt;
    });
}

QString WeatherLocationForecastVO::getCurrentWindSpeed() const
{
    return pointOrFirstPeriod(currentGroup(), [](const WeatherLocationForecastDetailVO& d) {
        return d.hasWindSpeed ? std::optional<QString>(oneDecimal(d.windSpeed)) : std::nullopt;
    });
}

QString WeatherLocationForecastVO::getCurrentTemperatureFormatted() const
{
    const QString value = getCurrentTemperature();
    return value.isEmpty() ? "" : value + "°";
}

QString WeatherLocationForecastVO::getCurrentWindSpeedFormatted() const
{
    const QString value = getCurrentWindSpeed();
    return value.isEmpty() ? "" : value + " m/s";
}

std::vector<WeatherDetail> WeatherLocationForecastVO::getForecastForDate(const QDateTime& date) const
{
    std::vector<WeatherDetail> matching;
    if (!forecastList)
        return matching;
    for (const WeatherDay& day : *forecastList)
        for (const WeatherGroup& group : day) {
            if (!isDateSameAsDate(group.info->fromDate, date))
                continue;
            if (!group.details.empty()) {
                const WeatherDetail& period = group.details.front();
                group.info->symbol = period->symbol;
                group.info->symbolId = period->symbolId;
                group.info->precipitationHigh = period->precipitationHigh;
                group.info->precipitationLow = period->precipitationLow;
            }
            matching.push_back(group.info);
        }
    return matching;
}

} // namespace app
