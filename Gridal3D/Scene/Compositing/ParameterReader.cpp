// Parameter binding shared by every command handler of the composite and the layers.
#include "Compositing/ParameterReader.h"
#include "Foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <json/json.h>
#include <limits>

namespace Compositing {

// Reads typed settings out of a command's JSON parameters and writes problems both to the log and
// into the JSON answer. The public overloads all lead to readOptional or readMandatory, which find
// the member, test its type with passes() and store it through the convert() overload for the
// target type. Numbers outside the target's range are clamped rather than refused. The first
// warning or error turns the answer into an array of records, and answerMembers finds the place
// for named members in either form.
const char* const ParameterReader::kNotAnObject = "trying to read from an array instead of an object.";

namespace {

// The cases are Kind values cast to int, and passes() switches on the same numbers: a change to
// one switch has to be made in the other, or a message names a test that was not run.
const char* testName(int kind)
{
    switch (kind) {
    case 0: return "isBool";
    case 5: return "isString";
    default: return "isNumeric";
    }
}

} // namespace

// Clamps to the int32 range: 3000000000 gives 2147483647 and -3000000000 gives -2147483648. The
// value must be numeric, because asDouble throws on a string; the readers here test the type
// first.
int32_t jsonToInt32(const Json::Value& value)
{
    if (value.isInt())
        return value.asInt();
    // isInt has already refused the value, so one that fits an unsigned 64-bit number must lie
    // above the int32 range.
    if (value.isUInt64())
        return std::numeric_limits<int32_t>::max();
    if (value.isInt64())
        return value.asInt64() < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    const double d = value.asDouble();
    // Comparisons with NaN are false, so it would slip past both limits below and reach a cast
    // that is undefined for it.
    if (std::isnan(d))
        return 0;
    if (d >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d); // truncation toward zero
}

float jsonToFloat(const Json::Value& value)
{
    // Converting a double beyond the float range is undefined: clamp first.
    const double d = value.asDouble();
    // 1e39 becomes the largest float instead of infinity. NaN passes both tests and stays NaN.
    const double largest = static_cast<double>(std::numeric_limits<float>::max());
    if (d > largest)
        return std::numeric_limits<float>::max();
    if (d < -largest)
        return -std::numeric_limits<float>::max();
    return static_cast<float>(d);
}

uint64_t jsonToUInt64(const Json::Value& value)
{
    if (value.isUInt64())
        return value.asUInt64();
    if (value.isInt64())
        return 0; // negative
    const double d = value.asDouble();
    // Written as a negation so that NaN gives 0 along with zero and the negative numbers.
    if (!(d > 0.0))
        return 0;
    // As a double this constant rounds up to 2^64, the first value the cast below could not hold;
    // the next smaller double still fits.
    if (d >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(d);
}

// Overwrites only the elements it can read: an array of three changes m[0] to m[2], and entries
// past 16 or not numeric are skipped, so the caller fills in the defaults first. Values pass
// through float, which leaves them with about seven significant digits.
void readMatrixElements(const Json::Value& matrix, double m[16])
{
    if (!matrix.isArray())
        return;
    const Json::ArrayIndex count = std::min<Json::ArrayIndex>(16, matrix.size());
    for (Json::ArrayIndex i = 0; i < count; ++i)
        if (matrix[i].isNumeric() && !matrix[i].isBool())
            m[i] = static_cast<double>(jsonToFloat(matrix[i]));
}

// Returns the object that named members should be written to. A null or object answer serves
// directly, an array offers its last element or a new one, and any other value is replaced by an
// empty object.
Json::Value& answerMembers(Json::Value& answer)
{
    if (answer.isNull() || answer.isObject())
        return answer;
    if (!answer.isArray())
        answer = Json::Value(Json::objectValue);
    if (answer.isArray()) {
        const Json::ArrayIndex size = answer.size();
        if (size > 0) {
            Json::Value& last = answer[size - 1];
            // A warning or error record must not collect members: for [{"a":1},{"warning":"w"}] a
            // new object is appended and returned.
            if (last.isObject() && !last.isMember("warning") && !last.isMember("error"))
                return last;
        }
        return answer.append(Json::Value(Json::objectValue));
    }
    return answer;
}

// Makes sure the answer is an array, then appends {kind: text}. For example, {"a":1} with a
// warning becomes [{"a":1},{"warning":"w"}].
void appendRecord(Json::Value& answer, const char* kind, const std::string& text)
{
    Json::Value record(Json::objectValue);
    record[kind] = text;
    if (answer.isObject()) {
        // Named members came first: keep them as the first element of the array.
        Json::Value members = answer;
        answer = Json::Value(Json::arrayValue);
        // An empty object is dropped, so the array then starts with the record itself.
        if (!members.empty())
            answer.append(members);
    } else if (!answer.isArray()) {
        // Null or a plain value is replaced here; a plain value is lost.
        answer = Json::Value(Json::arrayValue);
    }
    answer.append(record);
}

void log_error_to_json(const char* message, Json::Value& answer)
{
    // Building a string from a null pointer is undefined, so a null message is logged and recorded
    // as empty text.
    const std::string text = message ? message : "";
    Foundation::logLine(Foundation::LogLevel::Error,
                        "void Compositing::log_error_to_json(const char *, ::Json::Value &)", text);
    appendRecord(answer, "error", text);
}

ParameterReader::ParameterReader(const Json::Value& parameters, Json::Value& answer, std::string prototype)
    : m_parameters(parameters), m_answer(answer), m_prototype(std::move(prototype))
{
}

std::string ParameterReader::optionalMessage(const std::string& key, const char* test)
{
    return "value \"" + key + "\" is defined but not of type " + test + ".";
}

std::string ParameterReader::mandatoryMessage(const std::string& key, const char* test)
{
    return "value \"" + key + "\" not defined or not of type " + test + ". This value is mandatory for this function.";
}

void ParameterReader::warn(const std::string& message)
{
    Foundation::logLine(Foundation::LogLevel::Warning, m_prototype, message);
    appendRecord(m_answer, "warning", message);
}

void ParameterReader::error(const std::string& message)
{
    Foundation::logLine(Foundation::LogLevel::Error, m_prototype, message);
    appendRecord(m_answer, "error", message);
}

namespace {

bool passes(const Json::Value& v, int kind)
{
    switch (kind) {
    case 0: return v.isBool();
    case 5: return v.isString();
    // The extra test keeps true and false from being read as 1 and 0, even if isNumeric accepts
    // them.
    default: return v.isNumeric() && !v.isBool();
    }
}

void convert(const Json::Value& v, bool& out) { out = v.asBool(); }
void convert(const Json::Value& v, int32_t& out) { out = jsonToInt32(v); }
void convert(const Json::Value& v, float& out) { out = jsonToFloat(v); }
void convert(const Json::Value& v, double& out) { out = v.asDouble(); }
void convert(const Json::Value& v, uint64_t& out) { out = jsonToUInt64(v); }
void convert(const Json::Value& v, std::string& out) { out = v.asString(); }

} // namespace

// A missing or null member takes the fallback silently, while one of the wrong type takes it with
// a warning. Without a fallback, as inPlace calls it, `out` keeps what it held in all of these
// cases.
template <class T>
void ParameterReader::readOptional(const char* key, T& out, const T* fallback, Kind kind)
{
    const int k = static_cast<int>(kind);
    // JsonCpp allows find only on an object or null, so this test has to come before the lookup.
    if (!m_parameters.isObject()) {
        if (fallback)
            out = *fallback;
        return;
    }
    const Json::Value* member = m_parameters.find(key, key + std::char_traits<char>::length(key));
    if (!member || member->isNull()) {
        if (fallback)
            out = *fallback;
        return;
    }
    if (passes(*member, k)) {
        convert(*member, out);
        return;
    }
    warn(optionalMessage(key, testName(k)));
    if (fallback)
        out = *fallback;
}

// Each failure is recorded as an error in the answer and returns false with `out` unchanged, so
// null and a wrong type end the same way as a missing member.
template <class T>
bool ParameterReader::readMandatory(const char* key, T& out, Kind kind)
{
    const int k = static_cast<int>(kind);
    if (!m_parameters.isObject()) {
        // Logged as a warning but recorded as an error, which is why error() is not called here:
        // it would log at error level.
        Foundation::logLine(Foundation::LogLevel::Warning, m_prototype, kNotAnObject);
        appendRecord(m_answer, "error", kNotAnObject);
        return false;
    }
    const Json::Value* member = m_parameters.find(key, key + std::char_traits<char>::length(key));
    if (!member || member->isNull() || !passes(*member, k)) {
        error(mandatoryMessage(key, testName(k)));
        return false;
    }
    convert(*member, out);
    return true;
}

// Defines the three public calls for one type. They differ only in what they pass on: optional
// hands over the address of its own fallback copy, inPlace passes null to keep the current value,
// and mandatory reports success.
#define GRIDAL_READER_KIND(T, K)                                                                      \
    void ParameterReader::optional(const char* key, T& out, T fallback)                               \
    {                                                                                                 \
        readOptional<T>(key, out, &fallback, K);                                                      \
    }                                                                                                 \
    void ParameterReader::inPlace(const char* key, T& out) { readOptional<T>(key, out, nullptr, K); } \
    bool ParameterReader::mandatory(const char* key, T& out) { return readMandatory<T>(key, out, K); }

GRIDAL_READER_KIND(bool, Kind::Bool)
GRIDAL_READER_KIND(int32_t, Kind::Int)
GRIDAL_READER_KIND(float, Kind::Float)
GRIDAL_READER_KIND(double, Kind::Double)
GRIDAL_READER_KIND(uint64_t, Kind::UInt64)
#undef GRIDAL_READER_KIND

void ParameterReader::optional(const char* key, std::string& out, const std::string& fallback)
{
    readOptional<std::string>(key, out, &fallback, Kind::String);
}
void ParameterReader::inPlace(const char* key, std::string& out)
{
    readOptional<std::string>(key, out, nullptr, Kind::String);
}
bool ParameterReader::mandatory(const char* key, std::string& out)
{
    return readMandatory<std::string>(key, out, Kind::String);
}

// Reads up to `count` components from an array or from the members x, y, z and w, leaving the
// others as they were. [1,"a",3] with a count of 3 sets the first and third and skips the second
// without a warning. A member of any other type is ignored.
void ParameterReader::optionalVector(const char* key, double* components, int count)
{
    if (!m_parameters.isObject())
        return;
    const Json::Value* member = m_parameters.find(key, key + std::char_traits<char>::length(key));
    if (!member || member->isNull())
        return;
    if (member->isArray()) {
        const int n = std::min(static_cast<int>(member->size()), count);
        for (int i = 0; i < n; ++i) {
            const Json::Value& element = (*member)[static_cast<Json::ArrayIndex>(i)];
            if (element.isNumeric() && !element.isBool())
                components[i] = element.asDouble();
        }
        return;
    }
    if (member->isObject()) {
        // The inner reader shares this one's answer and prototype, so a warning about a component
        // appears beside the others. Its text names just the component, such as "x".
        ParameterReader inner(*member, m_answer, m_prototype);
        static const char* const names[] = {"x", "y", "z", "w"};
        // The second limit keeps a count above 4 from reading past the end of the names.
        for (int i = 0; i < count && i < 4; ++i)
            inner.inPlace(names[i], components[i]);
    }
}

bool ParameterReader::mandatoryVector2(const char* key, double* components)
{
    if (!m_parameters.isObject())
        return true;
    const Json::Value* member = m_parameters.find(key, key + std::char_traits<char>::length(key));
    if (!member || member->isNull())
        return true;
    if (member->isArray()) {
        // The size must be exactly 2: [1] and [1,2,3] both fail here, before a component is
        // written.
        if (member->size() != 2) {
            Foundation::logLine(Foundation::LogLevel::Error, m_prototype,
                                "value \"" + std::string(key) +
                                    "\" does not contains enough value to be a vector2. This value is mandatory for this function.");
            return false;
        }
        for (Json::ArrayIndex i = 0; i < 2; ++i) {
            const Json::Value& element = (*member)[i];
            if (element.isNumeric() && !element.isBool())
                components[i] = element.asDouble();
        }
        return true;
    }
    if (member->isObject()) {
        ParameterReader inner(*member, m_answer, m_prototype);
        // x is read first and a failure there stops before y. If only y fails, x has already been
        // stored, so the caller should not use the components after false.
        return inner.mandatory("x", components[0]) && inner.mandatory("y", components[1]);
    }
    return true;
}

} // namespace Compositing
