// Builds one engine command from a name and typed parameters, and runs it through
// Orvex::execute, directly or wrapped for a layer in "executeOnLayer".
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace Json {
class Value;
}

namespace Orvex {

class Query {
public:
    struct Parameter {
        enum Type : int32_t { Integer = 0, Double = 1, Boolean = 2, Text = 3 };
        int32_t type = Integer;
        int32_t intValue = 0;
        bool boolValue = false;
        double doubleValue = 0.0;
        std::string text;
    };

    explicit Query(const std::string& name);

    Query& setInt(const std::string& key, int32_t value);
    Query& setDouble(const std::string& key, double value);
    Query& setBool(const std::string& key, bool value);
    Query& setString(const std::string& key, const char* value);

    // Sets out[name] to the parameters (or to the parsed `json` text when it is not empty).
    void toJson(Json::Value& out) const;
    // The command as compact JSON text with a closing line feed, as Json::FastWriter writes
    // what toJson makes; the text execute sends.
    std::string text() const;
    bool execute(int compositeId, bool stopAtFirstSuccess);
    bool executeOnLayer(int compositeId, int layerId, bool stopAtFirstSuccess, bool executeOnHidden);

    std::string result;
    std::string name;
    std::string json;
    std::map<std::string, Parameter> parameters; // byte-wise key order

private:
    // Writes the typed parameters' text straight from them; false (nothing written) for raw
    // `json` or a name holding a NUL, which go through the tree.
    bool writeTyped(std::string& out) const;
};

} // namespace Orvex
