// Reading decoded JSON: the typed getters, the reading rules of record fields, the checks over
// arrays and the base of every record.
#include "AppFixture.h"
#include "search/AddressRecords.h"
#include "search/JsonExtract.h"
#include "search/LinkRecords.h"
#include "search/SearchResults.h"
#include "support/QtPrinters.h"

#include <json/json.h>

#include <cmath>
#include <memory>

namespace {

using apptest::AppFixture;
namespace json = app::json;

// The check is EXPECT because the fatal ASSERT form cannot be used in a function that returns a
// value. After a failure the caller still gets whatever was read. Bare texts and numbers are
// accepted as a whole document, which several tests below rely on.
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
    // The same questions go to a dictionary holding a null and to four values that are no
    // dictionaries. JsonCpp refuses a lookup by name on an array, text or number, so the getters
    // have to check the type first. A null value and a missing key look alike to the caller.
    for (const Json::Value& container : {info, parse("[1, 2]"), parse("\"text\""), parse("3"), Json::Value()}) {
        EXPECT_FALSE(app::BaseValueObject::getValueInObject(container, "a"));
        EXPECT_FALSE(json::objectOrNil(container, "missing"));
        EXPECT_FALSE(json::stringOrNil(container, "a"));
        EXPECT_EQ(json::stringOrEmptyString(container, "a"), "");
    }
    EXPECT_EQ(json::stringOrNil(info, "s"), QString("text"));
    // The typed getters do not convert: the number 2 is no string here, and the variant that
    // returns a plain string falls back to "".
    EXPECT_FALSE(json::stringOrNil(info, "n"));
    EXPECT_EQ(json::stringOrEmptyString(info, "n"), "");
    EXPECT_TRUE(json::arrayOrNil(info, "list"));
    EXPECT_FALSE(json::arrayOrNil(info, "d"));
    EXPECT_TRUE(json::dictionaryOrNil(info, "d"));
    EXPECT_FALSE(json::dictionaryOrNil(info, "list"));
    // A key of digits is not taken as an index: the array does have an element 0, yet the lookup
    // finds nothing.
    EXPECT_FALSE(json::dictionaryOrNil(parse("[{}]"), "0"));
}

// The gathered members answer every key as `find` does: few members (compared by name) or
// many (searched), nulls, names that are prefixes of others, and containers that are no
// dictionaries.
TEST(JsonExtract, GatheredMembersAnswerAsTheLookup)
{
    // The text is left open on purpose; the loop appends twenty more members before the closing
    // brace, so this dictionary ends up with 24.
    std::string many = R"({"a": 1, "ab": [2], "": "empty", "n": null)";
    for (int i = 0; i < 20; ++i)
        many += ", \"k" + std::to_string(i) + "\": " + std::to_string(i);
    many += "}";
    // "abc" and "b" are near misses of "ab", k0 and k19 are the ends of the generated range and
    // k20 lies just past it. "list" exists only in the small dictionary.
    const char* keys[] = {"a", "ab", "abc", "b", "", "n", "k0", "k19", "k20", "list"};
    for (const Json::Value& container :
         {parse(R"({"a": 1, "ab": [2], "": "empty", "n": null, "list": [1]})"), parse(many), parse("[1, 2]"),
          parse("\"text\""), Json::Value()}) {
        const json::Members members(container);
        for (const char* key : keys) {
            EXPECT_EQ(members.find(key), json::find(container, key)) << key;
            EXPECT_EQ(members.findArray(key), json::findArray(container, key)) << key;
        }
    }
    // A null argument reads as 0, the same answer integerForKey gives for a JSON null in the next
    // test.
    EXPECT_EQ(json::integerOf(nullptr), 0);
}

TEST(JsonExtract, NumbersIntegersAndNumbersFromTexts)
{
    // Integers are cut towards zero and held within the range of int: -3.7 gives -3 and 1e20 gives
    // INT_MAX. A text counts as a number only for the last column, and then only as a whole:
    // "3.5x" is refused, "1,234.5" passes, and "12,34" fails because its comma does not mark off
    // three digits.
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
        // Both ways to an integer, by key and through the gathered members, have to give the same
        // result for every row.
        EXPECT_EQ(json::integerOf(json::Members(info).find("k")), c.integer) << c.value;
        EXPECT_EQ(json::numberOrNil(info, "k"), c.number) << c.value;
        EXPECT_EQ(json::numberOrNilAllowString(info, "k"), c.allowingText) << c.value;
    }
}

TEST(JsonExtract, ReadingRulesOfRecordFields)
{
    // Record fields are read more loosely than by the typed getters: a text gives the number it
    // begins with, after any blanks. For "2.5e1x" the integer reading stops at the point with 2,
    // while the real one takes in the exponent and gives 25. The flag does not follow the integer:
    // -0.5 reads as 0 but is true, and so is "yes".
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
    // The second argument lets a number pass as text. Without it the same 12 is absent, and an
    // array is refused even with it.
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
    // An empty array passes without a single question, so the count checked below comes from the
    // next array alone, where the leading 1 settles the answer.
    EXPECT_TRUE(json::allObjectsAreOfClass(parse("[]"), isText));
    EXPECT_FALSE(json::allObjectsAreOfClass(parse("[1, \"a\", \"b\"]"), isText));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(json::allObjectsAreOfClass(parse("[\"a\", \"b\"]"), isText));
    QStringList seen;
    // Unlike the check above, this walk does not end at a mismatch: it skips the 1 and the null
    // and goes on in order. The callback may call asString without testing, as it receives only
    // what the predicate accepted.
    json::eachObjectOfClass(parse("[\"a\", 1, \"b\", null]"), isText,
                            [&](const Json::Value& v) { seen << QString::fromStdString(v.asString()); });
    EXPECT_EQ(seen, QStringList({"a", "b"}));
}

// It leaves parseInfo to the base on purpose, so that the base's error message can be observed.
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
    // An absent name adds no entry at all, so the dictionary of a record that could not be read is
    // empty instead of holding a blank name.
    QVariantMap ownFields() const override { return name ? QVariantMap{{"name", *name}} : QVariantMap{}; }
};

class ValueObjects : public AppFixture {};

TEST_F(ValueObjects, TheBaseKeepsDefaultsLogsAMissingReaderAndShowsRecordsOnlyAtDebug)
{
    // Defaults and reading go through virtual methods, which a base constructor could not direct
    // to the derived class; initWithInfo therefore has to call them on a finished object.
    const auto plain = app::BaseValueObject::initWithInfo<Plain>(parse(R"({"name": "x"})"));
    EXPECT_TRUE(plain->defaulted);
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console[0].startsWith("ERROR: BaseValueObject: parseInfo is not implemented on this object "));
    EXPECT_TRUE(console[0].contains("Plain")) << console[0].toStdString();
    EXPECT_EQ(plain->getDescriptionForSharing(), "");
    EXPECT_EQ(plain->getMainAddressOneline(), "");
    EXPECT_TRUE(plain->getId().isNull());
    EXPECT_FALSE(plain->getLocation());

    // The error logged for the first record would otherwise still be there when the console is
    // expected to be empty.
    console.clear();
    const auto named = app::BaseValueObject::initWithInfo<Named>(parse(R"({"name": "Ola 91234567"})"));
    EXPECT_EQ(named->objectAsDictionary(), (QVariantMap{{"name", "Ola 91234567"}}));
    EXPECT_TRUE(console.isEmpty()); // the default threshold hides DEBUG
    app::TVLog::getInstance().setActiveLogLevel(app::kLogDebug);
    // The dictionary is not used here; the call is repeated for the log line, which appears now
    // that the threshold is lowered.
    named->objectAsDictionary();
    EXPECT_EQ(console, QStringList{"DEBUG: objectAsDictionary: {name = Ola 91234567}"});
    EXPECT_TRUE(app::BaseValueObject::initWithInfo<Named>(parse("[1]"))->objectAsDictionary().isEmpty());
}

template <typename T>
std::shared_ptr<T> make(const std::string& text)
{
    // A text that cannot be parsed is reported inside parse, but a record is still built from what
    // came back, so one bad row can cause further failures after the first.
    return app::BaseValueObject::initWithInfo<T>(parse(text));
}

TEST_F(ValueObjects, AddressesPreferTheirKeysInOrder)
{
    // The order of the keys in the text does not matter, only their rank: postCode beats zipcode
    // although it comes second. A null does not count as present, so the reading moves on to
    // postcode. A list that merely contains a key's name leaves all fields empty.
    const struct {
        const char* info;
        const char *street, *postCode, *postArea;
    } cases[] = {
        {R"({"streetName": "A", "label": "B"})", "A", "", ""},
        {R"({"label": "B"})", "B", "", ""},
        {R"({"zipcode": "123", "postCode": "456"})", "", "456", ""},
        {R"({"postCode": null, "postcode": "789", "area": "Oslo"})", "", "789", "Oslo"},
        {R"({"postArea": "Bergen", "area": "Oslo", "zipCode": "5003"})", "", "5003", "Bergen"},
        {R"(["streetName"])", "", "", ""},
    };
    for (const auto& c : cases) {
        const auto address = make<app::BaseAddress>(c.info);
        EXPECT_EQ(address->streetName, c.street) << c.info;
        EXPECT_EQ(address->postCode, c.postCode) << c.info;
        EXPECT_EQ(address->postArea, c.postArea) << c.info;
    }
    const auto full = make<app::BaseAddress>(R"({"streetName": "Storgata 1", "postCode": "0150", "postArea": "Oslo"})");
    // The blank at the end belongs to the text in both address forms; code that joins or compares
    // addresses has to allow for it.
    EXPECT_EQ(full->getFullAddress(), "Storgata 1, 0150 Oslo ");
    EXPECT_EQ(full->getTwoLineAddress(), "Storgata 1\n0150 Oslo ");

    // A present, empty zip code starts the post-area text with a blank; none starts it with the post code.
    const auto withZip = make<app::PersonAddress>(R"({"postCode": "0150", "zipCode": "", "postArea": "Oslo", "streetName": "Gate", "streetNumber": "4"})");
    EXPECT_EQ(withZip->zipCode, QString(""));
    EXPECT_EQ(withZip->getPostAreaString(), "  Oslo ");
    EXPECT_EQ(withZip->getAddressString(), "Gate 4");
    const auto withoutZip = make<app::PersonAddress>(R"({"postCode": "0150", "postArea": "Oslo"})");
    EXPECT_FALSE(withoutZip->zipCode);
    EXPECT_EQ(withoutZip->getPostAreaString(), "0150 Oslo ");
}

TEST_F(ValueObjects, PointsAndRectangles)
{
    // Coordinate lists put the longitude first, so 18.0686, 59.3293 comes out as latitude 59.3293.
    // The f suffixes matter: list values pass through single precision, and the comparison below
    // is exact. A longitude of 0 counts as no position, numbers may come as texts, and a third
    // list value is ignored.
    const struct {
        const char* info;
        std::optional<std::pair<double, double>> point; // latitude, longitude
    } cases[] = {
        {R"({"type": "Point", "coordinates": [18.0686, 59.3293]})", std::pair<double, double>{59.3293f, 18.0686f}},
        {R"({"latitude": 59.0, "longitude": 0})", std::nullopt},
        {R"({"latitude": "59.5", "longitude": 10.25})", std::pair<double, double>{59.5, 10.25}},
        {R"({"x": "10.5", "y": "59.25"})", std::pair<double, double>{59.25, 10.5}},
        {R"({"type": "Point", "coordinates": "no"})", std::nullopt},
        {R"({"type": "Point", "coordinates": [18.0, null]})", std::nullopt},
        {R"([18.0, 59.0, 3])", std::pair<double, double>{59, 18}},
        {R"([18.0])", std::nullopt},
        {R"("18,59")", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto location = make<app::BaseLocation>(c.info)->getLocation();
        // This has to be the fatal form: if only the reading had a value, the code below would
        // dereference an empty expectation.
        ASSERT_EQ(location.has_value(), c.point.has_value()) << c.info;
        if (location) {
            EXPECT_EQ(location->latitude, c.point->first) << c.info;
            EXPECT_EQ(location->longitude, c.point->second) << c.info;
        }
    }
    // The person's geometry wins over top-level coordinates, even without a position.
    const auto person = make<app::PersonAddress>(R"({"geometry": {"type": "Point"}, "coordinates": [18.07, 59.33]})");
    ASSERT_TRUE(person->location);
    // The geometry object exists but has no coordinates, so there is no position, and the
    // top-level pair is not used in its place. Without a geometry, as in the next line, that pair
    // does count.
    EXPECT_FALSE(person->getLocation());
    EXPECT_TRUE(make<app::PersonAddress>(R"({"coordinates": [18.07, 59.33]})")->getLocation());

    // X is the longitude and Y the latitude. The missing minY reads as 0, so an incomplete
    // rectangle reaches down to the equator instead of being rejected.
    const auto rect = make<app::MapBoundingRect>(R"({"minX": 10.5, "maxY": 60.25})");
    EXPECT_EQ(rect->min.longitude, 10.5);
    EXPECT_EQ(rect->min.latitude, 0);
    EXPECT_EQ(rect->max.latitude, 60.25);
}

TEST_F(ValueObjects, PhoneNumbersAndPersonPhoneLists)
{
    // When both keys are present "number" wins over "phoneNumber". The value is also grouped while
    // it is read, as the next line shows.
    EXPECT_EQ(make<app::BasePhoneNumbers>(R"({"phoneNumber": "1", "number": "2"})")->phoneNumber, "2");
    EXPECT_EQ(make<app::BasePhoneNumbers>(R"({"number": "91234567"})")->phoneNumber, "912 34 567");
    EXPECT_FALSE(make<app::BasePhoneNumbers>(R"({"show": false})")->show);
    // A number is visible unless the record says otherwise, so a missing key must not be read as
    // false.
    EXPECT_TRUE(make<app::BasePhoneNumbers>("{}")->show);
    const auto mobile = make<app::BasePhoneNumbers>(R"({"type": "MOB"})");
    EXPECT_TRUE(mobile->isMobileNumber());
    const auto none = make<app::BasePhoneNumbers>("{}");
    // Without a type none of the four questions is answered with yes; there is no default kind.
    EXPECT_FALSE(none->isMobileNumber() || none->isHomeNumber() || none->isWorkNumber() || none->isCustomNumber());

    // The list mixes a dictionary, a bare text and a number, and each keeps its place. The text
    // becomes a grouped phone number, while the 7 leaves an entry with an empty one.
    const auto person = make<app::PersonAddress>(R"({"phoneNumbers": [{"phoneNumber": "1", "show": false}, "22334455", 7]})");
    ASSERT_TRUE(person->phoneNumbers);
    ASSERT_EQ(person->phoneNumbers->size(), 3u);
    // Inside a person's list the entry is shown although its own data says false, unlike the
    // single record read above.
    EXPECT_TRUE((*person->phoneNumbers)[0]->show);
    EXPECT_EQ((*person->phoneNumbers)[1]->phoneNumber, "22 33 44 55");
    EXPECT_EQ((*person->phoneNumbers)[2]->phoneNumber, "");

    // The extended list replaces the plain one instead of being added to it: two entries result,
    // not three. A bare text also serves as its own label, in grouped form, while a dictionary
    // keeps the label it brings.
    const auto extended = make<app::PersonAddress>(
        R"({"phoneNumbers": ["1"], "phoneNumbersExtended": ["91234567", {"number": "2", "label": "work"}], "sharedWithPersons": [{"a": 1}]})");
    ASSERT_EQ(extended->phoneNumbers->size(), 2u);
    EXPECT_EQ((*extended->phoneNumbers)[0]->label, "912 34 567");
    EXPECT_EQ((*extended->phoneNumbers)[1]->label, "work");
    EXPECT_EQ(extended->sharedWithPersons->size(), 1u);
    // An empty list leaves the field absent, so a caller can test for presence alone.
    EXPECT_FALSE(make<app::PersonAddress>(R"({"phoneNumbers": [], "sharedWithPersons": []})")->phoneNumbers);
}

TEST_F(ValueObjects, LinksRatingsAndSystemMessages)
{
    // Only the href of each dictionary is collected: the empty dictionary and the bare "c" are
    // passed over without leaving a gap.
    const auto link = make<app::BaseLink>(R"({"type": "web", "href": "h", "images": [{"href": "a"}, {}, {"href": "b"}, "c"]})");
    EXPECT_EQ(link->type, QString("web"));
    EXPECT_EQ(link->array, QStringList({"a", "b"}));
    // An images value that is no array leaves the list absent, whereas the empty array in the next
    // line gives a list that is present and empty.
    EXPECT_FALSE(make<app::BaseLink>(R"({"images": {"href": "a"}})")->array);
    EXPECT_EQ(make<app::BaseLink>(R"({"images": []})")->array, QStringList());

    const auto rating = make<app::BaseRating>(R"({"averageRating": "3.5"})");
    EXPECT_EQ(rating->averageRating, 3.5);
    EXPECT_EQ(rating->numberOfRatings, 0);
    EXPECT_FALSE(rating->ratingVisible);
    // A bare value is taken as the rating itself and makes it visible, while the dictionary above,
    // without ratingVisible, stays hidden.
    const auto shown = make<app::BaseRating>(R"("4.0")");
    EXPECT_EQ(shown->averageRating, 4.0);
    EXPECT_TRUE(shown->ratingVisible);
    EXPECT_EQ(make<app::BaseRating>(R"({"numberOfRatings": 1e20, "ratingVisible": 1})")->numberOfRatings, INT_MAX);

    // The first entry of applinks takes the place of link_latest_app, so "new" wins over "old".
    // The remaining entries and then those of links form the message links, leaving out any with a
    // missing or empty name. The postpone count may come as a text.
    const auto message = make<app::SystemMessageVO>(
        R"({"title": "T", "link_latest_app": {"link_name": "old", "link": "o"}, "max_count_postpone": "3",
            "applinks": [{"link_name": "new", "link": "n"}, {"link_name": "store", "link": "s"}, {"link": "x"}],
            "links": [{"link_name": "more"}, {"link_name": ""}]})");
    EXPECT_EQ(message->latestAppLink->linkName, QString("new"));
    EXPECT_EQ(message->postponeCount, 3);
    ASSERT_TRUE(message->messageLinks);
    QStringList names;
    // Each name can be dereferenced because links without one never get into this list.
    for (const auto& l : *message->messageLinks)
        names << *l->linkName;
    EXPECT_EQ(names, QStringList({"store", "more"}));
    // The only app link becomes the latest one and the other link has no name, so nothing remains,
    // and the list is absent instead of empty.
    const auto unnamed = make<app::SystemMessageVO>(R"({"applinks": [{"link_name": "only"}], "links": [{"link": "x"}]})");
    EXPECT_FALSE(unnamed->messageLinks);
    EXPECT_EQ(unnamed->latestAppLink->linkName, QString("only"));
}

} // namespace
