// Parameter helpers the layer's command files share: prototypes for log lines, number tests
// and the 32-bit integer reading that never lets jsoncpp throw.
#pragma once
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"

#include <json/value.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace Parametrics {
namespace commandArgs {

inline std::string commandPrototype(const char* command)
{
    return std::string("bool Parametrics::ParametricsLayer::") + command +
           "(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";
}

inline bool isNumber(const Json::Value& value)
{
    return value.isNumeric() && !value.isBool();
}

// A number truncated toward zero to 32 bits; false when the truncated value lies outside the
// range, which no conversion could represent.
inline bool truncatedInt32(const Json::Value& value, int32_t& out)
{
    if (!isNumber(value))
        return false;
    if (value.isInt()) {
        out = value.asInt();
        return true;
    }
    if (value.isInt64() || value.isUInt64())
        return false; // integers beyond 32 bits
    const double truncated = std::trunc(value.asDouble());
    if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0))
        return false;
    out = static_cast<int32_t>(truncated);
    return true;
}

inline void reportNotAnObject(Compositing::ParameterReader& reader)
{
    Foundation::logLine(Foundation::LogLevel::Warning, reader.prototype(), Compositing::ParameterReader::kNotAnObject);
    Compositing::appendRecord(reader.answer(), "error", Compositing::ParameterReader::kNotAnObject);
}

// A mandatory 32-bit integer: the mandatory-value error for a missing value, another type, or
// a number out of range.
inline bool mandatoryInt32(Compositing::ParameterReader& reader, const char* key, int32_t& out)
{
    const Json::Value& parameters = reader.parameters();
    if (!parameters.isObject()) {
        reportNotAnObject(reader);
        return false;
    }
    if (!truncatedInt32(parameters[key], out)) {
        reader.error(Compositing::ParameterReader::mandatoryMessage(key, "isNumeric"));
        return false;
    }
    return true;
}

} // namespace commandArgs
} // namespace Parametrics
