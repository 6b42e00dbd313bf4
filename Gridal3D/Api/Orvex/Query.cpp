// The query builder: typed parameters become compact JSON text for Orvex::execute.
#include "Orvex/Query.h"
#include "Orvex/Orvex.h"

#include <exception>
#include <json/json.h>

namespace Orvex {

Query::Query(const std::string& commandName) : name(commandName) {}

Query& Query::setInt(const std::string& key, int32_t value)
{
    Parameter& p = parameters[key];
    p.type = Parameter::Integer;
    p.intValue = value;
    return *this;
}

Query& Query::setDouble(const std::string& key, double value)
{
    Parameter& p = parameters[key];
    p.type = Parameter::Double;
    p.doubleValue = value;
    return *this;
}

Query& Query::setBool(const std::string& key, bool value)
{
    Parameter& p = parameters[key];
    p.type = Parameter::Boolean;
    p.boolValue = value;
    return *this;
}

Query& Query::setString(const std::string& key, const char* value)
{
    Parameter& p = parameters[key];
    p.type = Parameter::Text;
    p.text = value ? value : "";
    return *this;
}

void Query::toJson(Json::Value& out) const
{
    if (!out.isNull() && !out.isObject())
        out = Json::Value(Json::nullValue);
    if (!json.empty()) {
        Json::Reader reader;
        try {
            reader.parse(json, out[name], true);
        } catch (const std::exception&) {
            // Nested past the reader's limit: the command goes out without parameters.
            out[name] = Json::Value();
        }
        return;
    }
    Json::Value p;
    for (const auto& entry : parameters) {
        const Parameter& parameter = entry.second;
        switch (parameter.type) {
        case Parameter::Integer: p[entry.first] = Json::Value(parameter.intValue); break;
        case Parameter::Double: p[entry.first] = Json::Value(parameter.doubleValue); break;
        case Parameter::Boolean: p[entry.first] = Json::Value(parameter.boolValue); break;
        case Parameter::Text: p[entry.first] = Json::Value(parameter.text); break;
        default: break;
        }
    }
    out[name] = p;
}

bool Query::execute(int compositeId, bool stopAtFirstSuccess)
{
    Json::Value q;
    toJson(q);
    Json::FastWriter writer;
    return Orvex::execute(compositeId, writer.write(q), result, stopAtFirstSuccess);
}

bool Query::executeOnLayer(int compositeId, int layerId, bool stopAtFirstSuccess, bool executeOnHidden)
{
    Json::Value inner;
    toJson(inner);
    Json::Value wrapper(Json::objectValue);
    wrapper["id"] = layerId;
    if (stopAtFirstSuccess)
        wrapper["stop-at-first-success"] = true;
    if (executeOnHidden)
        wrapper["execute-on-hidden"] = true;
    wrapper["query"] = inner;
    Json::Value outer(Json::objectValue);
    outer["executeOnLayer"] = wrapper;
    Json::FastWriter writer;
    return Orvex::execute(compositeId, writer.write(outer), result, false);
}

} // namespace Orvex
