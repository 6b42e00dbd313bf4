// The query builder: typed parameters become compact JSON text for Orvex::execute.
#include "Orvex/Query.h"
#include "Orvex/Orvex.h"

#include <exception>
#include <json/json.h>
#include <utility>

namespace Orvex {

// Turns a command name and its parameters into one JSON object, {"name":{...}}, and sends it to
// Orvex::execute. The setters fill a map that the text is built from anew at each run, so a query
// can be changed and run again. Plain parameters are written straight to text; raw `json` or a NUL
// goes through a Json::Value tree, and both ways must give the same text. The answer lands in
// `result`.
Query::Query(const std::string& commandName) : name(commandName) {}

// A key set twice keeps the last value only: the entry is reused and its `type` decides which
// field is read, so setInt("a", 1) then setString("a", "x") sends "x".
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
    // A null pointer becomes an empty text, as std::string can't be built from null.
    p.text = value ? value : "";
    return *this;
}

void Query::toJson(Json::Value& out) const
{
    // Only a null or an object can take a named member; an object keeps its other members.
    if (!out.isNull() && !out.isObject())
        out = Json::Value(Json::nullValue);
    // Raw text wins: with `json` set, the typed parameters are not sent.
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
    // Stays null until a member is added, so a command without parameters becomes {"name":null}.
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
    out[name] = std::move(p);
}

namespace {

bool holdsNul(const std::string& text)
{
    return text.find('\0') != std::string::npos;
}

} // namespace

bool Query::writeTyped(std::string& out) const
{
    // The quoting below reads names and texts up to a NUL, where the tree keeps them whole.
    if (!json.empty() || holdsNul(name))
        return false;
    // All texts are checked before the first byte is written, so a false return leaves `out`
    // untouched.
    for (const auto& entry : parameters)
        if (holdsNul(entry.first) || (entry.second.type == Parameter::Text && holdsNul(entry.second.text)))
            return false;
    out += '{';
    out += Json::valueToQuotedString(name.c_str());
    out += ':';
    bool any = false;
    for (const auto& entry : parameters) {
        const Parameter& parameter = entry.second;
        if (parameter.type != Parameter::Integer && parameter.type != Parameter::Double &&
            parameter.type != Parameter::Boolean && parameter.type != Parameter::Text)
            continue;
        // The first parameter written opens the object, later ones follow a comma:
        // {"a":{"x":1,"y":2}}.
        out += any ? ',' : '{';
        any = true;
        out += Json::valueToQuotedString(entry.first.c_str());
        out += ':';
        switch (parameter.type) {
        case Parameter::Integer: out += Json::valueToString(static_cast<Json::LargestInt>(parameter.intValue)); break;
        case Parameter::Double: out += Json::valueToString(parameter.doubleValue); break;
        case Parameter::Boolean: out += parameter.boolValue ? "true" : "false"; break;
        default: out += Json::valueToQuotedString(parameter.text.c_str()); break;
        }
    }
    out += any ? "}}" : "null}";
    return true;
}

std::string Query::text() const
{
    std::string out;
    if (writeTyped(out))
        return out + '\n';
    Json::Value q;
    toJson(q);
    Json::FastWriter writer;
    return writer.write(q);
}

bool Query::execute(int compositeId, bool stopAtFirstSuccess)
{
    // `result` keeps its earlier answer when the call fails before it has one, as for an unknown
    // composite id.
    return Orvex::execute(compositeId, text(), result, stopAtFirstSuccess);
}

bool Query::executeOnLayer(int compositeId, int layerId, bool stopAtFirstSuccess, bool executeOnHidden)
{
    // The same text the writer makes of the wrapper (members in byte order), without a tree.
    std::string command = "{\"executeOnLayer\":{";
    if (executeOnHidden)
        command += "\"execute-on-hidden\":true,";
    command += "\"id\":";
    command += Json::valueToString(static_cast<Json::LargestInt>(layerId));
    command += ",\"query\":";
    const std::string query = text();
    // Relies on text() ending in exactly one line feed on both of its ways.
    command.append(query, 0, query.size() - 1); // without its line feed
    if (stopAtFirstSuccess)
        command += ",\"stop-at-first-success\":true";
    command += "}}\n";
    // The stop flag travels inside the command, so with id -1 every composite still gets it.
    return Orvex::execute(compositeId, command, result, false);
}

} // namespace Orvex
