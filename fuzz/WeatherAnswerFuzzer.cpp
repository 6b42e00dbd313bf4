// Arbitrary bytes through the XML reader as a weather service answer, then the forecast built
// from the tree with the weather now, each day's forecast and a path lookup read back.
#include "AppFuzzPlatform.h"
#include "boating/WeatherForecast.h"
#include "foundation/XMLReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // "Today" comes from the application's clock.
    startAppFuzzPlatform(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Odd sizes are read with a small cap on repeated elements (the forecast's own reading
    // keeps a bounded number of times), so both ways of reading are fuzzed from the same seeds.
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto tree = (size & 1) ? app::XMLReader::dictionaryForXMLData(body, 1 + size % 7)
                                 : app::XMLReader::dictionaryForXMLData(body);
    if (!tree)
        return 0;
    app::retrieveForPath(*tree, "weatherdata.product.time.last.location.@altitude");
    const auto forecast = app::BaseValueObject::initWithInfo<app::WeatherLocationForecastVO>(*tree);
    forecast->getCurrentWeatherSymbol();
    forecast->getCurrentTemperatureFormatted();
    forecast->getCurrentWindSpeedFormatted();
    forecast->getCurrentWindName();
    if (!forecast->forecastList)
        return 0;
    for (const app::WeatherDay& day : *forecast->forecastList) {
        if (day.empty())
            __builtin_trap(); // days are never empty
        for (const app::WeatherGroup& group : day) {
            if (!group.info->isPointInTime())
                __builtin_trap(); // a group opens with a point in time
            group.info->isForecastForToday();
            if (group.info->fromDate)
                forecast->getForecastForDate(*group.info->fromDate);
        }
    }
    return 0;
}
