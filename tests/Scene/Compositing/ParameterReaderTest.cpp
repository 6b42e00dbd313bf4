// Parameter binding: type tests, defaults, exact messages and records, hostile values.
#include "Compositing/ParameterReader.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <limits>

using Compositing::ParameterReader;

namespace {

// Reads small JSON texts through a ParameterReader and compares the stored values, the records
// left in the answer and, in several tests, the lines printed to standard output. A reader is
// bound to the parameters, an answer and a prototype string, and that string appears again in the
// expected log lines. Records gather in the answer as an array of objects, so tests compare its
// whole compact text, order included. StdoutCapture is created before the reads whose output a
// test inspects.
const char* const kProto = "bool Compositing::Composite::test(const ::Json::Value &, ::Json::Value &, ::Json::Value &)";

// The outcome of the parse is not checked, so a typing mistake in a test's JSON shows up later as
// a wrong value, not here.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    // The default Reader also accepts a bare scalar as the whole document, which
    // NonObjectParameters relies on for null and 5.
    Json::Reader().parse(text, v);
    return v;
}

std::string compact(const Json::Value& v)
{
    Json::FastWriter w;
    std::string s = w.write(v);
    // FastWriter ends the text with a newline; dropping it lets the expected strings be written
    // without one.
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

} // namespace

TEST(ParameterReader, MandatoryBoolRejectsNumberWithErrorRecord)
{
    testsupport::StdoutCapture out;
    // 1 is a number, and the reader does not take it as true.
    const Json::Value params = parse(R"({"visible":1})");
    Json::Value answer;
    bool visible = true;
    EXPECT_FALSE(ParameterReader(params, answer, kProto).mandatory("visible", visible));
    EXPECT_EQ(R"([{"error":"value \"visible\" not defined or not of type isBool. This value is mandatory for this function."}])",
              compact(answer));
    EXPECT_TRUE(out.hasLine(std::string("(GridalSDK ") + kProto +
                            ") Error: value \"visible\" not defined or not of type isBool. This value is mandatory for this function."));
}

TEST(ParameterReader, OptionalWrongTypeWarnsAndTakesTheDefault)
{
    testsupport::StdoutCapture out;
    // A string of digits is not numeric to the reader: "9000" is not converted, so the default
    // 32000 is stored.
    const Json::Value params = parse(R"({"port":"9000"})");
    Json::Value answer;
    int32_t port = 0;
    ParameterReader(params, answer, kProto).optional("port", port, 32000);
    EXPECT_EQ(32000, port);
    EXPECT_EQ(R"([{"warning":"value \"port\" is defined but not of type isNumeric."}])", compact(answer));
    EXPECT_TRUE(out.hasLine(std::string("(GridalSDK ") + kProto +
                            ") Warning: value \"port\" is defined but not of type isNumeric."));
}

TEST(ParameterReader, NonObjectParameters)
{
    testsupport::StdoutCapture out;
    for (const char* text : {"[1,2]", "null", "5", "\"s\""}) {
        const Json::Value params = parse(text);
        // A new answer for each text, so records of the previous round cannot hide a missing one.
        Json::Value answer;
        int32_t optionalValue = 1;
        ParameterReader reader(params, answer, kProto);
        reader.optional("x", optionalValue, 9);
        EXPECT_EQ(9, optionalValue) << text;
        EXPECT_TRUE(answer.isNull()) << text; // optional reads report nothing
        std::string type;
        EXPECT_FALSE(reader.mandatory("type", type)) << text;
        // The message speaks of an array for null, numbers and strings as well; the wording is the
        // same for the four texts.
        EXPECT_EQ(R"([{"error":"trying to read from an array instead of an object."}])", compact(answer)) << text;
    }
    // The printed line carries the level Warning although the record is filed under "error".
    EXPECT_TRUE(out.hasLine(std::string("(GridalSDK ") + kProto +
                            ") Warning: trying to read from an array instead of an object."));
}

TEST(ParameterReader, NumericConversionsTruncateAndClamp)
{
    struct Case { const char* json; int32_t i; uint64_t u; };
    // Fractions are cut towards zero and out-of-range numbers stop at the type's limit. 1e12
    // exceeds 2147483647, so the int32 gets that limit while the uint64 holds it exactly; -5 fits
    // the int32 but becomes 0 unsigned.
    const Case cases[] = {
        {"2.7", 2, 2}, {"-2.7", -2, 0}, {"2.0", 2, 2}, {"1e12", 2147483647, 1000000000000ULL},
        {"-1e12", -2147483647 - 1, 0}, {"1e300", 2147483647, 18446744073709551615ULL},
        {"18446744073709551615", 2147483647, 18446744073709551615ULL}, {"-5", -5, 0},
    };
    for (const Case& c : cases) {
        const Json::Value params = parse(std::string("{\"v\":") + c.json + "}");
        Json::Value answer;
        ParameterReader reader(params, answer, kProto);
        int32_t i = 0;
        // 7 is not an expected result, so a read that left the target alone would be noticed.
        uint64_t u = 7;
        ASSERT_TRUE(reader.mandatory("v", i)) << c.json;
        ASSERT_TRUE(reader.mandatory("v", u)) << c.json;
        EXPECT_EQ(c.i, i) << c.json;
        EXPECT_EQ(c.u, u) << c.json;
        // Truncating and clamping make no record.
        EXPECT_TRUE(answer.isNull());
    }
}

TEST(ParameterReader, FloatsBeyondTheFloatRangeClampToTheLargestFloat)
{
    const float largest = std::numeric_limits<float>::max();
    struct Case { const char* json; float f; };
    // 3.4028234663852886e38 is the largest float written as a double, so the limit itself must
    // pass unchanged. The clamp matters because C++ leaves a double-to-float conversion beyond
    // that range undefined.
    const Case cases[] = {
        {"1e39", largest}, {"-1e39", -largest}, {"1e308", largest}, {"3.4028234663852886e38", largest},
        {"0.5", 0.5f}, {"-2", -2.0f}, {"18446744073709551615", 18446744073709551615.0f},
    };
    for (const Case& c : cases) {
        const Json::Value params = parse(std::string("{\"v\":") + c.json + "}");
        Json::Value answer;
        ParameterReader reader(params, answer, kProto);
        float f = 0.0f;
        ASSERT_TRUE(reader.mandatory("v", f)) << c.json;
        EXPECT_EQ(c.f, f) << c.json;
    }
}

TEST(ParameterReader, InPlaceKeepsTheSettingOnAbsentNullOrWrongType)
{
    testsupport::StdoutCapture out;
    const Json::Value params = parse(R"({"a":null,"b":"x","c":false})");
    Json::Value answer;
    ParameterReader reader(params, answer, kProto);
    double a = 1.5, b = 2.5, missing = 3.5;
    // Starts as true so that reading false is a visible change.
    bool c = true;
    // Null is treated like a missing key: the setting stays and no record is made, while the
    // string in "b" warns.
    reader.inPlace("a", a);
    reader.inPlace("b", b);
    reader.inPlace("missing", missing);
    reader.inPlace("c", c);
    EXPECT_EQ(1.5, a);
    EXPECT_EQ(2.5, b);
    EXPECT_EQ(3.5, missing);
    EXPECT_FALSE(c);
    EXPECT_EQ(1u, answer.size()); // one warning, for "b"
}

TEST(ParameterReader, Vectors)
{
    testsupport::StdoutCapture out;
    const Json::Value params =
        parse(R"({"arr":[1,"skip",3,4],"obj":{"x":5,"y":"bad"},"short":[1],"pair":{"x":1}})");
    Json::Value answer;
    ParameterReader reader(params, answer, kProto);
    // The nines show which slots were written.
    double v[3] = {9, 9, 9};
    reader.optionalVector("arr", v, 3);
    EXPECT_EQ(1, v[0]);
    EXPECT_EQ(9, v[1]); // non-numeric element skipped
    EXPECT_EQ(3, v[2]);
    double w[2] = {0, 7};
    // An object is read by member name, and here a wrong type does warn. The single record below
    // also proves that "skip" in the array was passed over silently.
    reader.optionalVector("obj", w, 2);
    EXPECT_EQ(5, w[0]);
    EXPECT_EQ(7, w[1]);
    EXPECT_EQ(R"([{"warning":"value \"y\" is defined but not of type isNumeric."}])", compact(answer));

    double m[2] = {0, 0};
    EXPECT_FALSE(reader.mandatoryVector2("short", m));
    EXPECT_TRUE(out.contains("value \"short\" does not contains enough value to be a vector2. This value is mandatory for this function."));
    // One component is too few in either form, array or object.
    EXPECT_FALSE(reader.mandatoryVector2("pair", m));
    // A missing key counts as success, so false means the value was given but is unusable.
    EXPECT_TRUE(reader.mandatoryVector2("absent", m));
}

TEST(ParameterReader, NamedMembersAfterRecordsNeverThrow)
{
    testsupport::StdoutCapture out;
    Json::Value answer;
    ParameterReader reader(Json::Value(Json::objectValue), answer, kProto);
    reader.warn("first");
    // After warn the answer is an array, and JsonCpp does not allow member access by name on one.
    // answerMembers gives an object inside that array, and the second call returns the same
    // object, so both keys end up together.
    Compositing::answerMembers(answer)["queue-length"] = 3;
    Compositing::answerMembers(answer)["more"] = true;
    EXPECT_EQ(R"([{"warning":"first"},{"more":true,"queue-length":3}])", compact(answer));

    Json::Value named;
    named["a"] = 1;
    // The opposite order: an answer that already has named members becomes an array with the old
    // object as its first element.
    Compositing::log_error_to_json("broken", named);
    EXPECT_EQ(R"([{"a":1},{"error":"broken"}])", compact(named));
    // No prototype is passed to this function, so the line names its own signature.
    EXPECT_TRUE(out.hasLine("(GridalSDK void Compositing::log_error_to_json(const char *, ::Json::Value &)) Error: broken"));
}
