// The XML reader's tree and path lookup, and the weather forecast read from such a tree:
// details, groups, days and the weather now.
#include "boating/WeatherForecast.h"
#include "foundation/XMLReader.h"

#include <json/json.h>

#include <gtest/gtest.h>

namespace {

using app::WeatherLocationForecastVO;
using app::XMLReader;

// An absent tree reads as a bare none, while a text value none would be written with its JSON
// quotes, so a refused document cannot be mistaken for a read one. An empty tree is a third
// outcome and reads as {}.
std::string treeText(const std::optional<Json::Value>& tree)
{
    if (!tree)
        return "none";
    Json::StreamWriterBuilder writer;
    // With no indentation the writer puts the whole tree on one line, so it can be compared with
    // the tables' literals as plain text. Object keys come out sorted, which is why "@k" stands
    // before "text" in the expected trees.
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, *tree);
}

std::string read(const std::string& xml)
{
    return treeText(XMLReader::dictionaryForXMLData(QByteArray::fromStdString(xml)));
}

TEST(XmlReader, DocumentsBecomeNestedDictionaries)
{
    // The rows fix the tree's form. An attribute becomes a key with "@" in front, and an element
    // holding only text becomes that text. Elements of one name become a list only from the second
    // kept one on. Empty elements vanish, so in the first row three b elements give a list of two.
    // Text standing before a child joins the child's text: x and y give "xy".
    const struct {
        const char* xml;
        const char* tree;
    } cases[] = {
        {"<a><b x='1'/><b>t</b><b/></a>", R"({"a":{"b":[{"@x":"1"},"t"]}})"},
        {"<a>t</a>", R"({"a":"t"})"},
        {"<a k='v'>t</a>", R"({"a":{"@k":"v","text":"t"}})"},
        {"<a/>", "{}"},
        {"<a>x<b>y</b></a>", R"({"a":{"b":"xy"}})"},
        {"<a><time x='1'/></a>", R"({"a":{"time":{"@x":"1"}}})"},
        {"<a><time x='1'/><time x='2'/></a>", R"({"a":{"time":[{"@x":"1"},{"@x":"2"}]}})"},
        {"<a>\n  <b>  one  </b>\n</a>", R"({"a":{"b":"one"}})"},
        // Entity references split the text into pieces, each trimmed.
        {"<a>x &amp; y</a>", R"({"a":"x&y"})"},
        {"<a><b/><b/></a>", "{}"},
        {"<a n='&lt;3'>é</a>", R"({"a":{"@n":"<3","text":"é"}})"},
        // Not XML, not well-formed, or not finished.
        {"", "none"},
        {"{\"a\": 1}", "none"},
        {"<a><b></a>", "none"},
        {"<a>", "none"},
        {"<a/><b/>", "none"},
        // Document type declarations are refused, and with them every entity.
        {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "none"},
        {"<!DOCTYPE a SYSTEM 'file:///etc/passwd'><a/>", "none"},
        {"<!DOCTYPE a [<!ENTITY a0 'aaaaaaaa'><!ENTITY a1 '&a0;&a0;&a0;&a0;'>]><a>&a1;</a>", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.xml), c.tree) << c.xml;
}

TEST(XmlReader, DeepAndLargeDocumentsAreRefusedNotFollowed)
{
    std::string deep;
    // A hundred thousand levels, none of them closed: the reader has to come back with an answer
    // and not exhaust the stack on the way down.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    EXPECT_EQ(read(deep), "none");

    // Both documents below are well-formed, so depth alone decides. The loop opens kMaxDepth - 1
    // elements; one b inside makes exactly kMaxDepth, which is still read, and one more level is
    // refused.
    std::string nested, closing;
    for (int i = 0; i < XMLReader::kMaxDepth - 1; ++i) {
        nested += "<a>";
        closing += "</a>";
    }
    EXPECT_NE(read(nested + "<b>t</b>" + closing), "none");
    EXPECT_EQ(read(nested + "<a><b>t</b></a>" + closing), "none");

    // The text alone fills the permitted size, and the two tags add seven bytes, so the document
    // is just over the limit.
    const QByteArray large = "<a>" + QByteArray(XMLReader::kMaxDocumentBytes, 'x') + "</a>";
    EXPECT_FALSE(XMLReader::dictionaryForXMLData(large));
}

// A reader with a cap keeps that many elements of one name in one element and reads the rest
// without keeping it: a long answer's tail still has to be well-formed, and nested no deeper.
TEST(XmlReader, ElementsPastTheCapAreReadButNotKept)
{
    std::string deep = "<a><b/><b>";
    for (int i = 0; i < XMLReader::kMaxDepth; ++i)
        deep += "<c>";
    // The cap counts per parent: in the second row c starts its own count and keeps its 3,
    // although a has already used up its one b. A single kept element stays a plain value and not
    // a list of one. A cap of 0 sets no limit. Broken markup or an unknown entity in an element
    // past the cap still costs the whole tree.
    const struct {
        std::size_t cap;
        std::string xml;
        const char* tree;
    } cases[] = {
        {2, "<a><b i='1'/><b i='2'/><b i='3'><c>x</c></b><d>t</d></a>", R"({"a":{"b":[{"@i":"1"},{"@i":"2"}],"d":"t"}})"},
        {1, "<a><b>1</b><b>2</b><c><b>3</b><b>4</b></c></a>", R"({"a":{"b":"1","c":{"b":"3"}}})"},
        // Empty elements are dropped, so they do not take a place.
        {2, "<a><b/><b>1</b><b/><b>2</b><b>3</b></a>", R"({"a":{"b":["1","2"]}})"},
        {0, "<a><b>1</b><b>2</b><b>3</b></a>", R"({"a":{"b":["1","2","3"]}})"},
        {1, "<a><b>1</b><b><c></b></a>", "none"},
        {1, "<a><b>1</b><b>&bogus;</b></a>", "none"},
        {1, deep, "none"},
    };
    // The message is cut to 80 characters because the deeply nested row would otherwise flood it.
    for (const auto& c : cases)
        EXPECT_EQ(treeText(XMLReader::dictionaryForXMLData(QByteArray::fromStdString(c.xml), c.cap)), c.tree)
            << c.xml.substr(0, 80);
}

TEST(XmlReader, PathsLeadThroughDictionariesAndLists)
{
    // The third b is empty and dropped, so the list that the paths walk has two entries: 0 is the
    // dictionary with "@x", 1 is the text t.
    const auto tree = XMLReader::dictionaryForXMLString("<a><b x='1'/><b>t</b><b/><c><d>e</d></c></a>");
    ASSERT_TRUE(tree);
    // In a list a step is an index or "last". An index is read by its leading digits, so "1x"
    // means 1 and "x", having none, means 0. An index below zero or past the end gives nothing, as
    // does a step into a text or an empty path.
    const struct {
        const char* path;
        const char* value;
    } cases[] = {
        {"a.b.last", R"("t")"}, {"a.b.5", "none"},   {"a.b.0.@x", R"("1")"}, {"a.b.1.c", "none"},
        {"a.b.-1", "none"},     {"a.b.x", R"({"@x":"1"})"}, {"a.b.1x", R"("t")"},   {"a.c.d", R"("e")"},
        {"a.c.d.e", "none"},    {"z", "none"},       {"a.c", R"({"d":"e"})"}, {"", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(treeText(app::retrieveForPath(*tree, c.path)), c.value) << c.path;
    EXPECT_EQ(treeText(app::retrieveForPath(Json::Value("text"), "a")), "none");
    // An empty list, built by hand, has no last entry to return.
    Json::Value empty(Json::objectValue);
    empty["a"] = Json::Value(Json::arrayValue);
    EXPECT_EQ(treeText(app::retrieveForPath(empty, "a.last")), "none");
}

// The weather service's answer.

std::string timeElement(const std::string& from, const std::string& to, const std::string& location)
{
    // Equal from and to make a point in time, different ones a period. The location goes in as raw
    // XML; an empty one leaves an element with only its altitude.
    return "<time datatype='forecast' from='" + from + "' to='" + to + "'><location altitude='10'>" + location +
           "</location></time>";
}

std::shared_ptr<WeatherLocationForecastVO> forecastOf(const std::string& times)
{
    const auto tree = XMLReader::dictionaryForXMLString(
        QString::fromStdString("<weatherdata><meta/><product class='pointData'>" + times + "</product></weatherdata>"));
    // XML that cannot be read is passed on as a null value, so a slip in a test's XML shows up
    // only in the forecast's contents.
    return app::BaseValueObject::initWithInfo<WeatherLocationForecastVO>(tree.value_or(Json::Value()));
}

// The point carries temperature and wind, the period below precipitation and symbol. They share no
// element, so a test can tell which of the two a value came from.
const std::string kPointLocation =
    "<temperature unit='celsius' value='-3.25'/><windDirection deg='225.4' name='SW'/>"
    "<windSpeed mps='4.5' beaufort='3' name='Lett bris'/>";
const std::string kPeriodLocation =
    "<precipitation unit='mm' value='0.4' minvalue='0.1' maxvalue='0.9'/><symbol id='LightRain' number='46'/>";

// Per day the groups as "HH:mm+periods", days by "|", in UTC.
std::string shape(const WeatherLocationForecastVO& forecast)
{
    // No list at all is told apart from a list without days, which gives an empty text.
    if (!forecast.forecastList)
        return "none";
    std::string text;
    for (const app::WeatherDay& day : *forecast.forecastList) {
        if (!text.empty())
            text += "|";
        // The number after the plus counts only the periods under the point, not the point itself.
        for (const app::WeatherGroup& group : day)
            text += group.info->toDate.value_or(QDateTime()).toUTC().toString("HH:mm").toStdString() + "+" +
                    std::to_string(group.details.size()) + " ";
    }
    return text;
}

TEST(WeatherForecast, TimesAreGroupedUnderTheirPointsAndDays)
{
    // The names give the hours: p12 is a point at 12:00, r0612 a period from 6:00 to 12:00. p0900
    // lies on the following day.
    const std::string p12 = timeElement("2026-06-01T12:00:00Z", "2026-06-01T12:00:00Z", kPointLocation);
    const std::string p13 = timeElement("2026-06-01T13:00:00Z", "2026-06-01T13:00:00Z", kPointLocation);
    const std::string p14 = timeElement("2026-06-01T14:00:00Z", "2026-06-01T14:00:00Z", kPointLocation);
    const std::string p0900 = timeElement("2026-06-02T09:00:00Z", "2026-06-02T09:00:00Z", kPointLocation);
    const std::string r1112 = timeElement("2026-06-01T11:00:00Z", "2026-06-01T12:00:00Z", kPeriodLocation);
    const std::string r0612 = timeElement("2026-06-01T06:00:00Z", "2026-06-01T12:00:00Z", kPeriodLocation);
    const std::string r1213 = timeElement("2026-06-01T12:00:00Z", "2026-06-01T13:00:00Z", kPeriodLocation);
    // A period goes under the latest point before it in the document, whatever its own hours: in
    // the third row 12:00 to 13:00 lands under 13:00, and in the sixth under 09:00 of the next
    // day.
    const struct {
        std::string times;
        const char* shape;
    } cases[] = {
        {p12 + r1112 + r0612 + p13 + r1213, "12:00+2 13:00+1 "},
        {r1112 + p12 + r1213, "12:00+1 "},   // a period before the first point has no group
        {p12 + p13 + r1213, "12:00+0 13:00+1 "},
        {p12, "12:00+0 "},                   // one "time" element: a list of one
        {r1112, ""},
        {p12 + p14 + p0900 + r1213, "12:00+0 14:00+0 |09:00+1 "}, // the last day is kept
        {"", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shape(*forecastOf(c.times)), c.shape) << c.times;
    EXPECT_EQ(shape(*app::BaseValueObject::initWithInfo<WeatherLocationForecastVO>(Json::Value("x"))), "none");
}

TEST(WeatherForecast, DaysFollowTheDevicesTimeZone)
{
    const auto forecast = forecastOf(timeElement("2026-06-01T21:00:00Z", "2026-06-01T21:00:00Z", "") +
                                     timeElement("2026-06-01T23:00:00Z", "2026-06-01T23:00:00Z", ""));
    // The forecast has already been divided by the zone of the machine running the test, so the
    // days are joined again and then divided by zones the test chooses.
    std::vector<app::WeatherGroup> groups;
    for (const auto& day : *forecast->forecastList)
        groups.insert(groups.end(), day.begin(), day.end());
    ASSERT_EQ(groups.size(), 2u);
    // In UTC 21:00 and 23:00 share a date; two hours further east they are 23:00 and 01:00 of the
    // next day.
    EXPECT_EQ(WeatherLocationForecastVO::divideWeatherDataByDate(groups, QTimeZone(0)).size(), 1u);
    EXPECT_EQ(WeatherLocationForecastVO::divideWeatherDataByDate(groups, QTimeZone(2 * 3600)).size(), 2u);
}

TEST(WeatherForecast, DetailsReadTheirAttributes)
{
    const auto forecast = forecastOf(timeElement("2026-06-01T12:00:00Z", "2026-06-01T12:00:00Z", kPointLocation) +
                                     timeElement("2026-06-01T11:00:00Z", "2026-06-01T12:00:00Z", kPeriodLocation) +
                                     timeElement("13:00", "2026-06-01 13:00:00x",
                                          "<windSpeed mps='1e999' beaufort='99999999999'/><symbol number='3'/>"));
    const auto& point = *(*forecast->forecastList)[0][0].info;
    // Compared as seconds since the epoch, so the zone the date is held in does not matter.
    EXPECT_EQ(point.fromDate->toSecsSinceEpoch(), QDateTime(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch());
    EXPECT_FLOAT_EQ(point.temperature, -3.25f);
    EXPECT_FLOAT_EQ(point.windDirection, 225.4f);
    EXPECT_EQ(point.windDirectionShortName, "SW");
    EXPECT_FLOAT_EQ(point.windSpeed, 4.5f);
    EXPECT_EQ(point.beaufortValue, 3);
    EXPECT_EQ(point.windSpeedName, "Lett bris");
    EXPECT_EQ(point.symbol, "");
    EXPECT_TRUE(point.precipitationUnit.isNull());

    const auto& period = *(*forecast->forecastList)[0][0].details[0];
    EXPECT_EQ(period.precipitationUnit, "mm");
    EXPECT_FLOAT_EQ(period.precipitationValue, 0.4f);
    EXPECT_FLOAT_EQ(period.precipitationLow, 0.1f);
    EXPECT_FLOAT_EQ(period.precipitationHigh, 0.9f);
    // The symbol is the element's number attribute kept as text; its id attribute goes to
    // symbolId.
    EXPECT_EQ(period.symbol, "46");
    EXPECT_EQ(period.symbolId, "LightRain");
    EXPECT_FALSE(period.hasTemperature);

    // Times of another form give no dates (so a point); absent attributes of a present
    // element are null texts; numbers out of range do not wrap.
    ASSERT_EQ(forecast->forecastList->size(), 2u);
    const auto& odd = *(*forecast->forecastList)[1][0].info;
    EXPECT_FALSE(odd.fromDate);
    EXPECT_FALSE(odd.toDate);
    EXPECT_TRUE(odd.windSpeedName.isNull());
    EXPECT_TRUE(odd.symbolId.isNull());
    // 99999999999 does not fit a 32-bit int and reads as 0, not as its low bits.
    EXPECT_EQ(odd.beaufortValue, 0);
}

TEST(WeatherForecast, TheWeatherNowComesFromTheFirstGroup)
{
    const std::string point = "2026-06-01T12:00:00Z";
    const std::string period = "2026-06-01T13:00:00Z";
    // The point's own value wins and the period fills in what it lacks. The second row shows that
    // a zero is a value: 0.0° stays and the period's -1.5 is not used, while the missing symbol is
    // taken from the period. Formatting keeps one decimal, so 7.26 becomes 7.3°. Elements without
    // a value attribute count as missing.
    const struct {
        std::string pointLocation, periodLocation;
        const char* temperature;
        const char* wind;
        const char* symbol;
        const char* windName;
    } cases[] = {
        {"", "<temperature value='-1.5'/><windSpeed mps='2'/>", "-1.5°", "2.0 m/s", "", ""},
        {"<temperature value='0'/><windSpeed mps='0' name='Stille'/>", "<temperature value='-1.5'/><symbol number='4'/>",
         "0.0°", "0.0 m/s", "4", "Stille"},
        {"<temperature value='7.26'/><symbol number='1'/>", "<symbol number='4'/>", "7.3°", "", "1", ""},
        {"<temperature/>", "<windSpeed/>", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const auto forecast = forecastOf(timeElement(point, point, c.pointLocation) + timeElement(point, period, c.periodLocation));
        EXPECT_EQ(forecast->getCurrentTemperatureFormatted(), c.temperature) << c.pointLocation;
        EXPECT_EQ(forecast->getCurrentWindSpeedFormatted(), c.wind) << c.pointLocation;
        EXPECT_EQ(forecast->getCurrentWeatherSymbol(), c.symbol) << c.pointLocation;
        EXPECT_EQ(forecast->getCurrentWindName(), c.windName) << c.pointLocation;
    }
    // Without any time element there is no list, hence no first group, and the getters answer with
    // empty texts.
    const auto none = forecastOf("");
    EXPECT_EQ(none->getCurrentTemperature(), "");
    EXPECT_EQ(none->getCurrentWindSpeedFormatted(), "");
}

TEST(WeatherForecast, ADaysForecastTakesItsPeriodsSymbol)
{
    const auto forecast = forecastOf(timeElement("2026-06-01T12:00:00Z", "2026-06-01T12:00:00Z", kPointLocation) +
                                     timeElement("2026-06-01T11:00:00Z", "2026-06-01T12:00:00Z", kPeriodLocation) +
                                     timeElement("2026-06-03T12:00:00Z", "2026-06-03T12:00:00Z", kPointLocation));
    // Days follow the device's zone, so the date asked for is the first point's moment converted
    // to that zone.
    const QDateTime day = QDateTime(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc()).toTimeZone(QTimeZone::systemTimeZone());
    const auto details = forecast->getForecastForDate(day);
    ASSERT_EQ(details.size(), 1u);
    // The point itself has neither symbol nor precipitation; these come from the period grouped
    // under it.
    EXPECT_EQ(details[0]->symbol, "46");
    EXPECT_EQ(details[0]->symbolId, "LightRain");
    EXPECT_FLOAT_EQ(details[0]->precipitationHigh, 0.9f);
    // The points are two days apart, so the day between them has no forecast and gives an empty
    // list, not the nearest day's.
    EXPECT_TRUE(forecast->getForecastForDate(day.addDays(1)).empty());
}

} // namespace
