// Reading command parameters and building answers the way the object-carrying layers share.
#pragma once
#include <json/value.h>

#include <string>

namespace MapObject {

inline const Json::Value* member(const Json::Value& params, const char* key)
{
    if (!params.isObject())
        return nullptr;
    return params.find(key, key + std::char_traits<char>::length(key));
}

// A key read as text without a type test: numbers and booleans in their text form; arrays,
// objects and null count as absent.
inline bool textOf(const Json::Value& params, const char* key, std::string& out)
{
    const Json::Value* value = member(params, key);
    if (!value || value->isNull() || value->isArray() || value->isObject())
        return false;
    out = value->asString();
    return true;
}

// Appends to an answer that becomes (or already is) an array.
inline void appendAnswer(Json::Value& answer, const Json::Value& element)
{
    if (!answer.isNull() && !answer.isArray()) {
        Json::Value wrapped(Json::arrayValue);
        wrapped.append(answer);
        answer = wrapped;
    }
    answer.append(element);
}

} // namespace MapObject
