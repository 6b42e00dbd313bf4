// Typed reading of decoded JSON answers: lookups on dictionaries that never fail (a missing
// key, a JSON null and a container that is not a dictionary all read as absent), checks over
// arrays, and the reading rules every record of an answer follows for texts, integers,
// decimal numbers and flags. Booleans count as the numbers 1 and 0. Nothing here throws.
#pragma once
#include <QString>

#include <json/value.h>

#include <functional>
#include <optional>

namespace app::json {

// The value under the key, or null (missing key, JSON null, not a dictionary): the lookup the
// others make, without a copy of the value. The pointer lives as long as the dictionary.
const Json::Value* find(const Json::Value& dictionary, const char* key);
// The same, and null too when the value is not an array (`findArray`) or a dictionary (`findObject`).
const Json::Value* findArray(const Json::Value& dictionary, const char* key);
const Json::Value* findObject(const Json::Value& dictionary, const char* key);

// The members of one dictionary, gathered by one walk over it, for a reader that asks for many
// keys of which few are there (a search hit is asked for some thirty and holds a handful): a
// lookup then compares the few names held instead of searching the dictionary's tree. A
// dictionary of more members is searched as `find` does. Lives no longer than the dictionary.
class Members {
public:
    explicit Members(const Json::Value& dictionary);
    // As `find` and `findArray` on the dictionary.
    const Json::Value* find(const char* key) const;
    const Json::Value* findArray(const char* key) const;

private:
    static constexpr int kMaxHeld = 16;
    struct Member {
        const char* name;
        size_t length;
        const Json::Value* value;
    };
    const Json::Value& m_dictionary;
    Member m_members[kMaxHeld];
    int m_count = -1; // -1: not gathered, searched as `find` does
};

// The value under the key, or none (missing key, JSON null, not a dictionary).
std::optional<Json::Value> objectOrNil(const Json::Value& dictionary, const char* key);
std::optional<QString> stringOrNil(const Json::Value& dictionary, const char* key);
QString stringOrEmptyString(const Json::Value& dictionary, const char* key);
std::optional<Json::Value> arrayOrNil(const Json::Value& dictionary, const char* key);
std::optional<Json::Value> dictionaryOrNil(const Json::Value& dictionary, const char* key);
// A number (a boolean as 1 or 0), else none.
std::optional<double> numberOrNil(const Json::Value& dictionary, const char* key);
// A number truncated toward zero and held to the signed 32-bit range; 0 for anything else.
int integerForKey(const Json::Value& dictionary, const char* key);
// The same for a value already looked up (none = absent).
int integerOf(const Json::Value* value);
// A number; or a text that is wholly a decimal number with a point and optional comma groups
// ("1,234.5"); none otherwise.
std::optional<double> numberOrNilAllowString(const Json::Value& dictionary, const char* key);

// True when every element passes, checked in order up to the first that does not; true for
// an empty array (and for a value that is not an array: it has no elements).
bool allObjectsAreOfClass(const Json::Value& array, const std::function<bool(const Json::Value&)>& isOfClass);
// Calls `handler` with each element that passes, in order.
void eachObjectOfClass(const Json::Value& array, const std::function<bool(const Json::Value&)>& isOfClass,
                       const std::function<void(const Json::Value&)>& handler);

// The reading rules of record fields, for a value already looked up (none or null = absent).
// Text: a JSON text; with `anyScalar` also a number or boolean as its text; else none.
std::optional<QString> readText(const Json::Value* value, bool anyScalar = false);
// Integer: a number truncated, a text's leading integer ("  -12abc" gives -12), a boolean 1 or
// 0; 0 otherwise. Held to the signed 32-bit range.
int readInteger(const Json::Value* value);
// Decimal number: a number, a text's leading decimal number (point as separator, whatever the
// process locale), a boolean 1 or 0; 0 otherwise.
double readReal(const Json::Value* value);
// Flag: true, a non-zero number, or a text starting (after blanks, a sign and zeros) with
// Y, y, T, t or a digit 1-9.
bool readFlag(const Json::Value* value);

inline const Json::Value* pointerTo(const std::optional<Json::Value>& value)
{
    return value ? &*value : nullptr;
}
inline std::optional<QString> readText(const std::optional<Json::Value>& value, bool anyScalar = false)
{
    return readText(pointerTo(value), anyScalar);
}
inline int readInteger(const std::optional<Json::Value>& value)
{
    return readInteger(pointerTo(value));
}
inline double readReal(const std::optional<Json::Value>& value)
{
    return readReal(pointerTo(value));
}
inline bool readFlag(const std::optional<Json::Value>& value)
{
    return readFlag(pointerTo(value));
}

} // namespace app::json
