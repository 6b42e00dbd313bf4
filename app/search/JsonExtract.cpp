// Typed reading of decoded JSON answers.
#include "search/JsonExtract.h"

#include <QRegularExpression>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace app::json {

namespace {

// Reads typed values out of parsed JSON so that missing or wrongly typed data gives a plain
// default or an empty optional. Lookups by key treat a JSON null like a missing key. Some readers
// take only the wanted type; numberOrNilAllowString and the read functions for numbers and flags
// also accept text. Pointers returned by the find functions lead into the caller's JSON and hold
// only while it lives unchanged, while the optional results are copies.
bool isNumber(const Json::Value& value)
{
    // Booleans count as numbers, so true passes numberOrNil and arrives as 1.
    return value.type() == Json::intValue || value.type() == Json::uintValue || value.type() == Json::realValue ||
           value.type() == Json::booleanValue;
}

// asDouble never throws for these types.
double numberOf(const Json::Value& value)
{
    if (value.type() == Json::booleanValue)
        return value.asBool() ? 1 : 0;
    return value.asDouble();
}

int saturated(double value)
{
    // NaN compares false with both limits, so it has to be caught first. The limits then come
    // before the cast because converting a double outside the range of int is undefined: 3e9 gives
    // INT_MAX, while -2.7 gives -2.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value); // toward zero
}

} // namespace

const Json::Value* find(const Json::Value& dictionary, const char* key)
{
    // The type is checked first because jsoncpp's own find reports an error for arrays and
    // scalars.
    if (!dictionary.isObject())
        return nullptr;
    // This lookup does not insert a missing key, unlike the subscript operator on a changeable
    // value.
    const Json::Value* found = dictionary.find(key, key + std::strlen(key));
    return found && !found->isNull() ? found : nullptr;
}

const Json::Value* findArray(const Json::Value& dictionary, const char* key)
{
    const Json::Value* value = find(dictionary, key);
    return value && value->isArray() ? value : nullptr;
}

const Json::Value* findObject(const Json::Value& dictionary, const char* key)
{
    const Json::Value* value = find(dictionary, key);
    return value && value->isObject() ? value : nullptr;
}

Members::Members(const Json::Value& dictionary) : m_dictionary(dictionary)
{
    // Only an object small enough for the fixed array is copied into it. Otherwise the count stays
    // as initialised, and find takes a negative count as the sign to search the JSON directly.
    if (!dictionary.isObject() || dictionary.size() > static_cast<Json::ArrayIndex>(kMaxHeld))
        return;
    m_count = 0;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        // A JSON null reads as absent, as `find` has it.
        if (!name || (*it).isNull())
            continue;
        // Name and value are pointers into the dictionary, not copies, so it must outlive this
        // object and stay unchanged.
        m_members[m_count++] = Member{name, static_cast<size_t>(end - name), &*it};
    }
}

const Json::Value* Members::find(const char* key) const
{
    if (m_count < 0)
        return json::find(m_dictionary, key);
    const size_t length = std::strlen(key);
    for (int i = 0; i < m_count; ++i) {
        const Member& member = m_members[i];
        // The length is compared first, so "id" does not match "identity" and the byte comparison
        // stays within both names.
        if (member.length == length && std::memcmp(member.name, key, length) == 0)
            return member.value;
    }
    return nullptr;
}

const Json::Value* Members::findArray(const char* key) const
{
    const Json::Value* value = find(key);
    return value && value->isArray() ? value : nullptr;
}

std::optional<Json::Value> objectOrNil(const Json::Value& dictionary, const char* key)
{
    const Json::Value* found = find(dictionary, key);
    return found ? std::optional<Json::Value>(*found) : std::nullopt;
}

std::optional<QString> stringOrNil(const Json::Value& dictionary, const char* key)
{
    return readText(find(dictionary, key));
}

QString stringOrEmptyString(const Json::Value& dictionary, const char* key)
{
    return stringOrNil(dictionary, key).value_or(QString(""));
}

std::optional<Json::Value> arrayOrNil(const Json::Value& dictionary, const char* key)
{
    const Json::Value* found = findArray(dictionary, key);
    return found ? std::optional<Json::Value>(*found) : std::nullopt;
}

std::optional<Json::Value> dictionaryOrNil(const Json::Value& dictionary, const char* key)
{
    const Json::Value* found = findObject(dictionary, key);
    return found ? std::optional<Json::Value>(*found) : std::nullopt;
}

std::optional<double> numberOrNil(const Json::Value& dictionary, const char* key)
{
    const Json::Value* value = find(dictionary, key);
    return value && isNumber(*value) ? std::optional<double>(numberOf(*value)) : std::nullopt;
}

int integerForKey(const Json::Value& dictionary, const char* key)
{
    return integerOf(find(dictionary, key));
}

int integerOf(const Json::Value* value)
{
    // Text is not parsed here: the string "12" gives 0, while readInteger makes 12 of it.
    return value && isNumber(*value) ? saturated(numberOf(*value)) : 0;
}

std::optional<double> numberOrNilAllowString(const Json::Value& dictionary, const char* key)
{
    const Json::Value* value = find(dictionary, key);
    if (!value)
        return std::nullopt;
    if (isNumber(*value))
        return numberOf(*value);
    if (!value->isString())
        return std::nullopt;
    // The whole text: digits with optional comma groups of three, an optional fraction.
    static const QRegularExpression pattern("^[+-]?(\\d{1,3}(,\\d{3})+|\\d+)?(\\.\\d+)?$");
    const QString text = QString::fromStdString(value->asString());
    const auto match = pattern.match(text);
    // Both the whole part and the fraction are optional, so an empty text or a lone "+" fits the
    // pattern; the search for a digit turns these away.
    if (!match.hasMatch() || !text.contains(QRegularExpression("\\d")))
        return std::nullopt;
    bool ok = false;
    const double number = QString(text).remove(',').toDouble(&ok); // QString::toDouble reads the C form
    return ok ? std::optional<double>(number) : std::nullopt;
}

bool allObjectsAreOfClass(const Json::Value& array, const std::function<bool(const Json::Value&)>& isOfClass)
{
    // Something that is no array passes like an empty one, so true does not prove that there is an
    // array.
    if (!array.isArray())
        return true;
    for (const Json::Value& element : array)
        if (!isOfClass(element))
            return false;
    return true;
}

void eachObjectOfClass(const Json::Value& array, const std::function<bool(const Json::Value&)>& isOfClass,
                       const std::function<void(const Json::Value&)>& handler)
{
    if (!array.isArray())
        return;
    for (const Json::Value& element : array)
        if (isOfClass(element))
            handler(element);
}

std::optional<QString> readText(const Json::Value* value, bool anyScalar)
{
    if (!value)
        return std::nullopt;
    if (value->isString())
        return QString::fromStdString(value->asString());
    // Numbers and booleans become text only when the caller asks for any scalar; arrays and
    // objects give nothing either way.
    if (!anyScalar)
        return std::nullopt;
    switch (value->type()) {
    case Json::intValue:
        return QString::number(value->asLargestInt());
    case Json::uintValue:
        return QString::number(value->asLargestUInt());
    case Json::realValue:
        // Seventeen significant digits are enough to get the same double back, at the price of
        // longer texts: 0.1 gives "0.10000000000000001".
        return QString::number(value->asDouble(), 'g', 17);
    case Json::booleanValue:
        return value->asBool() ? "1" : "0";
    default:
        return std::nullopt;
    }
}

int readInteger(const Json::Value* value)
{
    if (!value)
        return 0;
    if (isNumber(*value))
        return saturated(numberOf(*value));
    if (!value->isString())
        return 0;
    // Only the leading integer counts and the rest is ignored: "42 m" gives 42, "3.9" gives 3 and
    // "abc" gives 0.
    static const QRegularExpression pattern("^\\s*([+-]?\\d+)");
    const auto match = pattern.match(QString::fromStdString(value->asString()));
    if (!match.hasMatch())
        return 0;
    // Long digit runs read as a decimal number, then held to the range.
    return saturated(match.captured(1).toDouble());
}

double readReal(const Json::Value* value)
{
    if (!value)
        return 0;
    if (isNumber(*value))
        return numberOf(*value);
    if (!value->isString())
        return 0;
    // Reads the number at the start and ignores what follows: "12.5 km" gives 12.5 and "1e3" gives
    // 1000.
    static const QRegularExpression pattern("^\\s*([+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?)");
    const auto match = pattern.match(QString::fromStdString(value->asString()));
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const double number = match.captured(1).toDouble(&ok);
    // A number too large for a double, such as "1e999", gives 0, so no infinity read from text
    // reaches the caller.
    return ok && std::isfinite(number) ? number : 0;
}

bool readFlag(const Json::Value* value)
{
    if (!value)
        return false;
    if (isNumber(*value))
        return numberOf(*value) != 0;
    if (!value->isString())
        return false;
    // After an optional sign and zeros, the next character decides: "yes", "True" and "007" are
    // true, "no" and "0" are false. The text "0.5" is false because a dot follows the zero, though
    // the number 0.5 is true.
    static const QRegularExpression pattern("^\\s*[+-]?0*[YyTt1-9]");
    return pattern.match(QString::fromStdString(value->asString())).hasMatch();
}

} // namespace app::json
