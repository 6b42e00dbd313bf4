// Reading decoded JSON: the typed getters, the reading rules of record fields, the checks over
// arrays and the base of every record.
#include "AppFixture.h"
#include "search/JsonExtract.h"
#include "search/SearchResults.h"
#include "support/QtPrinters.h"

#include <json/json.h>

#include <cmath>
#include <memory>

namespace {

using apptest::AppFixture;
namespace json = app::json;

Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
    return value;
}

TEST(JsonExtract, AbsentForMissingKeysNullsAndOtherContainers)
{
    const Json::Value info = parse(R"({"a": null, "s": "text", "n": 2, "list": [1], "d": {"x": 1}})");
    for (const Json::Value& container : {info, parse("[1, 2]"), parse("\"text\""), parse("3"), Json::Value()}) {
        EXPECT_FALSE(app::BaseValueObject::getValueInObject(container, "a"));
        EXPECT_FALSE(json::objectOrNil(container, "missing"));
        EXPECT_FALSE(json::stringOrNil(container, "a"));
        EXPECT_EQ(json::stringOrEmptyString(container, "a"), "");
    }
    EXPECT_EQ(json::stringOrNil(info, "s"), QString("text"));
    EXPECT_FALSE(json::stringOrNil(info, "n"));
    EXPECT_EQ(json::stringOrEmptyString(info, "n"), "");
    EXPECT_TRUE(json::arrayOrNil(info, "list"));
    EXPECT_FALSE(json::arrayOrNil(info, "d"));
    EXPECT_TRUE(json::dictionaryOrNil(info, "d"));
    EXPECT_FALSE(json::dictionaryOrNil(info, "list"));
    EXPECT_FALSE(json::dictionaryOrNil(parse("[{}]"), "0"));
}

TEST(JsonExtract, NumbersIntegersAndNumbersFromTexts)
{
    const struct {
        const char* value;
        int integer;
        std::optional<double> number;
        std::optional<double> allowingText;
    } cases[] = {
        {"\"12\"", 0, std::nullopt, 12},        {"12.9", 12, 12.9, 12.9},
        {"-3.7", -3, -3.7, -3.7},               {"true", 1, 1, 1},
        {"false", 0, 0, 0},                     {"1e20", INT_MAX, 1e20, 1e20},
        {"-1e20", INT_MIN, -1e20, -1e20},       {"\"3.5\"", 0, std::nullopt, 3.5},
        {"\"3.5x\"", 0, std::nullopt, std::nullopt}, {"\"1,234.5\"", 0, std::nullopt, 1234.5},
        {"\"12,34\"", 0, std::nullopt, std::nullopt}, {"\"\"", 0, std::nullopt, std::nullopt},
        {"\".5\"", 0, std::nullopt, 0.5},       {"[1]", 0, std::nullopt, std::nullopt},
        {"null", 0, std::nullopt, std::nullopt}, {"18446744073709551615", INT_MAX, 18446744073709551615.0, 18446744073709551615.0},
    };
    for (const auto& c : cases) {
        const Json::Value info = parse(std::string("{\"k\": ") + c.value + "}");
        EXPECT_EQ(json::integerForKey(info, "k"), c.integer) << c.value;
        EXPECT_EQ(json::numberOrNil(info, "k"), c.number) << c.value;
        EXPECT_EQ(json::numberOrNilAllowString(info, "k"), c.allowingText) << c.value;
    }
}

TEST(JsonExtract, ReadingRulesOfRecordFields)
{
    const struct {
        const char* value;
        int integer;
        double real;
        bool flag;
    } cases[] = {
        {"\"  -12abc\"", -12, -12, true}, {"\"0\"", 0, 0, false},     {"\"yes\"", 0, 0, true},
        {"\" -007\"", -7, -7, true},       {"\"false\"", 0, 0, false}, {"\"True\"", 0, 0, true},
        {"\"00\"", 0, 0, false},           {"\"2.5e1x\"", 2, 25, true}, {"true", 1, 1, true},
        {"0.0", 0, 0, false},              {"-0.5", 0, -0.5, true},    {"\"99999999999\"", INT_MAX, 99999999999.0, true},
        {"{}", 0, 0, false},               {"null", 0, 0, false},
    };
    for (const auto& c : cases) {
        const auto value = json::objectOrNil(parse(std::string("{\"k\": ") + c.value + "}"), "k");
        EXPECT_EQ(json::readInteger(value), c.integer) << c.value;
        EXPECT_EQ(json::readReal(value), c.real) << c.value;
        EXPECT_EQ(json::readFlag(value), c.flag) << c.value;
    }
    EXPECT_EQ(json::readText(parse("12"), true), QString("12"));
    EXPECT_EQ(json::readText(parse("2.5"), true), QString("2.5"));
    EXPECT_FALSE(json::readText(parse("12")));
    EXPECT_FALSE(json::readText(parse("[\"a\"]"), true));
}

TEST(JsonExtract, ArrayChecksStopAtTheFirstMismatch)
{
    int asked = 0;
    const auto isText = [&](const Json::Value& v) {
        ++asked;
        return v.isString();
    };
    EXPECT_TRUE(json::allObjectsAreOfClass(parse("[]"), isText));
    EXPECT_FALSE(json::allObjectsAreOfClass(parse("[1, \"a\", \"b\"]"), isText));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(json::allObjectsAreOfClass(parse("[\"a\", \"b\"]"), isText));
    QStringList seen;
    json::eachObjectOfClass(parse("[\"a\", 1, \"b\", null]"), isText,
                            [&](const Json::Value& v) { seen << QString::fromStdString(v.asString()); });
    EXPECT_EQ(seen, QStringList({"a", "b"}));
}

class Plain : public app::BaseValueObject {
public:
    void setDefaultValues() override { defaulted = true; }
    bool defaulted = false;
};

class Named : public app::BaseValueObject {
public:
    void parseInfo(const Json::Value& info) override { name = json::stringOrNil(info, "name"); }
    std::optional<QString> name;

protected:
    QVariantMap ownFields() const override { return name ? QVariantMap{{"name", *name}} : QVariantMap{}; }
};

class ValueObjects : public AppFixture {};

TEST_F(ValueObjects, TheBaseKeepsDefaultsLogsAMissingReaderAndShowsRecordsOnlyAtDebug)
{
    const auto plain = app::BaseValueObject::initWithInfo<Plain>(parse(R"({"name": "x"})"));
    EXPECT_TRUE(plain->defaulted);
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console[0].startsWith("ERROR: BaseValueObject: parseInfo is not implemented on this object "));
    EXPECT_TRUE(console[0].contains("Plain")) << console[0].toStdString();
    EXPECT_EQ(plain->getDescriptionForSharing(), "");
    EXPECT_EQ(plain->getMainAddressOneline(), "");
    EXPECT_TRUE(plain->getId().isNull());
    EXPECT_FALSE(plain->getLocation());

    console.clear();
    const auto named = app::BaseValueObject::initWithInfo<Named>(parse(R"({"name": "Ola 91234567"})"));
    EXPECT_EQ(named->objectAsDictionary(), (QVariantMap{{"name", "Ola 91234567"}}));
    EXPECT_TRUE(console.isEmpty()); // the default threshold hides DEBUG
    app::TVLog::getInstance().setActiveLogLevel(app::kLogDebug);
    named->objectAsDictionary();
    EXPECT_EQ(console, QStringList{"DEBUG: objectAsDictionary: {name = Ola 91234567}"});
    EXPECT_TRUE(app::BaseValueObject::initWithInfo<Named>(parse("[1]"))->objectAsDictionary().isEmpty());
}

} // namespace
