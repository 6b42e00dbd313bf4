// The one way every command handler reads its parameters: the same type tests,
// defaults, messages, log lines and warning/error records in the answer.
#pragma once
#include <cstdint>
#include <string>

namespace Json {
class Value;
}

namespace Compositing {

// Logs "(GridalSDK <its own prototype>) Error: <message>" and appends {"error": message}.
void log_error_to_json(const char* message, Json::Value& answer);

// A depth pick refused because as many as a frame answers are already waiting.
inline constexpr const char* kDepthQueueFull = "too many depth picks are waiting for the next frame";

class ParameterReader {
public:
    // `prototype` is the handler's full signature, used in every log line.
    ParameterReader(const Json::Value& parameters, Json::Value& answer, std::string prototype);

    // Optional with a default: wrong types are reported as warnings and replaced by the default.
    void optional(const char* key, bool& out, bool fallback);
    void optional(const char* key, int32_t& out, int32_t fallback);
    void optional(const char* key, float& out, float fallback);
    void optional(const char* key, double& out, double fallback);
    void optional(const char* key, uint64_t& out, uint64_t fallback);
    void optional(const char* key, std::string& out, const std::string& fallback);

    // Optional in place: absent, null or wrong-typed values leave `out` as it is.
    void inPlace(const char* key, bool& out);
    void inPlace(const char* key, int32_t& out);
    void inPlace(const char* key, float& out);
    void inPlace(const char* key, double& out);
    void inPlace(const char* key, uint64_t& out);
    void inPlace(const char* key, std::string& out);

    // Mandatory: false (with the error record already in the answer) when the handler must stop.
    bool mandatory(const char* key, bool& out);
    bool mandatory(const char* key, int32_t& out);
    bool mandatory(const char* key, float& out);
    bool mandatory(const char* key, double& out);
    bool mandatory(const char* key, uint64_t& out);
    bool mandatory(const char* key, std::string& out);

    // Vectors of `count` numbers given as an array or as an object with "x", "y" ("z").
    void optionalVector(const char* key, double* components, int count);
    bool mandatoryVector2(const char* key, double* components);

    const Json::Value& parameters() const { return m_parameters; }
    Json::Value& answer() { return m_answer; }
    const std::string& prototype() const { return m_prototype; }

    // Records and log lines of this handler.
    void warn(const std::string& message);
    void error(const std::string& message);

    // The message texts.
    static std::string optionalMessage(const std::string& key, const char* test);
    static std::string mandatoryMessage(const std::string& key, const char* test);
    static const char* const kNotAnObject;

private:
    enum class Kind { Bool, Int, Float, Double, UInt64, String };
    enum class Mode { WithDefault, InPlace };

    template <class T>
    void readOptional(const char* key, T& out, const T* fallback, Kind kind);
    template <class T>
    bool readMandatory(const char* key, T& out, Kind kind);

    const Json::Value& m_parameters;
    Json::Value& m_answer;
    std::string m_prototype;
};

// Answers that already hold records (an array) cannot take named members: this gives the
// object to store them in, appended after the records, so no handler ends the process.
Json::Value& answerMembers(Json::Value& answer);
// Appends {"warning": text} / {"error": text} to an answer of any current shape.
void appendRecord(Json::Value& answer, const char* kind, const std::string& text);

// Range-checked numeric conversions (jsoncpp throws on out-of-range conversions).
int32_t jsonToInt32(const Json::Value& value);
// A number as a float, clamped to the float range (NaN stays NaN).
float jsonToFloat(const Json::Value& value);
uint64_t jsonToUInt64(const Json::Value& value);
// Elements 0 to 15 of a matrix given as an array, those that are numbers, each at single
// precision; the other elements of `m` (and all of them when `matrix` is no array) keep theirs.
void readMatrixElements(const Json::Value& matrix, double m[16]);

} // namespace Compositing
