// The weather forecast for a position, read from the weather service's XML tree: one detail
// per "time" element, grouped as a point-in-time forecast followed by its periods, and the
// groups divided into calendar days.
#pragma once
#include "search/SearchResults.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <memory>
#include <optional>
#include <vector>

namespace app {

// One "time" element: a point in time (from = to) or a period.
class WeatherLocationForecastDetailVO : public BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override;
    // No start, or a start equal to the end.
    bool isPointInTime() const;
    // The start falls on today in the device's time zone.
    bool isForecastForToday() const;

    std::optional<QDateTime> fromDate, toDate;
    float altitude = 0;
    float temperature = 0;
    float windDirection = 0;
    float windSpeed = 0;
    int beaufortValue = 0;
    // Null when the attribute was absent from a present element.
    QString windDirectionShortName = "";
    QString windSpeedName = "";
    float precipitationValue = 0, precipitationLow = 0, precipitationHigh = 0;
    // The answer gave the amount as no finite number of 0 or more (an absent one reads as 0).
    bool precipitationUnknown = false;
    QString precipitationUnit;
    QString symbol = "", symbolId = "";
    // Whether the answer gave the temperature, the wind's speed, force (0 to 12) and direction
    // (in degrees) as finite numbers in their ranges: the figures read as 0 without them, and 0
    // is a value like any other.
    bool hasTemperature = false, hasWindSpeed = false, hasBeaufort = false, hasWindDirection = false;
};

using WeatherDetail = std::shared_ptr<WeatherLocationForecastDetailVO>;

// A point-in-time forecast and the periods after it.
struct WeatherGroup {
    WeatherDetail info;
    std::vector<WeatherDetail> details;
};
using WeatherDay = std::vector<WeatherGroup>;

class WeatherLocationForecastVO : public BaseValueObject {
public:
    // What a forecast holds at most: the service's ten days of hourly points with their periods
    // fit well inside. An answer past these is cut, so the page never builds more cells.
    static constexpr std::size_t kMaxTimeElements = 4000;
    static constexpr std::size_t kMaxDays = 16;
    static constexpr std::size_t kMaxGroupsPerDay = 48;

    void parseInfo(const Json::Value& info) override;

    // Answer order; none when the tree does not have the answer's shape.
    std::optional<std::vector<WeatherDay>> forecastList;

    // The weather now: the first group of the first day; "" when there is none.
    QString getCurrentWeatherSymbol() const;
    QString getCurrentTemperature() const;
    QString getCurrentTemperatureFormatted() const;
    QString getCurrentWindSpeed() const;
    QString getCurrentWindSpeedFormatted() const;
    QString getCurrentWindName() const;
    // The point-in-time details on the date's day, each given its first period's symbol and
    // precipitation bounds.
    std::vector<WeatherDetail> getForecastForDate(const QDateTime& date) const;

    // "yyyy-MM-ddTHH:mm:ssZ" in UTC; none for any other text.
    static std::optional<QDateTime> dateFromText(const QString& text);
    static std::vector<WeatherGroup> restructureWeatherData(const std::vector<WeatherDetail>& details);
    // Days in the zone's calendar; the last day is kept too.
    static std::vector<WeatherDay> divideWeatherDataByDate(const std::vector<WeatherGroup>& groups,
                                                           const QTimeZone& zone = QTimeZone::systemTimeZone());
    static bool isDateSameAsDate(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b,
                                 const QTimeZone& zone = QTimeZone::systemTimeZone());

private:
    const WeatherGroup* currentGroup() const;
};

} // namespace app
