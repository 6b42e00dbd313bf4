// A 2,222-ship AIS answer through the serializer (response checks, UTF-8 check, parse, each
// feature checked and read with the typed getters) against plain code making the same checks
// (status, content type, size, UTF-8, strict parse, MMSI and position ranges, finite numbers,
// report time, texts cut) while reading the same bytes with jsoncpp into plain structs of the
// same members. Prints the ratio.
#include "Ratio.h"

#include "boating/AISShip.h"

#include <json/json.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Builds one GeoJSON text in memory with every optional member present, so each reader takes its
// full path for every ship. Positions stay inside the accepted ranges: longitude 5 to 24.9 and
// latitude 55 to 69.9, e.g. ship 1234 gets 5 + 34 * 0.1 = 8.4 and 55 + 34 * 0.1 = 58.4.
std::string sampleAnswer(int count)
{
    std::string body = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < count; ++i) {
        // The comma goes before each feature but the first; the strict parse would refuse a stray
        // one.
        if (i)
            body += ',';
        body += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" + std::to_string(5 + i % 200 * 0.1) +
                "," + std::to_string(55 + i % 150 * 0.1) + R"(]},"properties":{"mmsi":)" +
                std::to_string(257000000 + i) + R"(,"imo":)" + std::to_string(9000000 + i) + R"(,"name":"SHIP NUMBER )" +
                std::to_string(i) + R"(","cog":123.4,"sog":11.2,"time":"2025-06-01T12:30:15.250Z","draught":57,)"
                R"("navStatusCode":0,"destination":"OSLO","eta":"06-01 14:00","callSign":"LA)" + std::to_string(i) +
                R"(","shipTypeCode":70,"dimensionToPort":5,"dimensionToStarboard":7,"dimensionToBow":80,)"
                R"("dimensionToStern":20}})";
    }
    return body + "]}";
}

// One ship as plainParse fills it. The defaults are what a missing or unusable member leaves
// behind: 0, an empty text, or -1 for the report time, since 0 would be a real moment in 1970.
struct PlainShip {
    long long mmsi = 0;
    bool mmsiWasNumber = false;
    std::string mmsiText, imo, name, destination, eta, callsign;
    double latitude = 0, longitude = 0, course = 0, speed = 0, draught = 0, width = 0, length = 0, time = -1;
    int navStatus = 0, shipType = 0, category = 0, detail = 0;
};

constexpr long long kMaxMMSI = 999999999;
// Counted in UTF-16 units, not bytes, so a text of 256 three-byte characters is still kept whole.
constexpr size_t kMaxText = 256;
constexpr long long kMaxBody = 8 * 1024 * 1024;

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned c = *p;
        int more = 0;
        // The allowed range of the second byte. It is narrowed below for the four lead bytes where
        // the lead alone cannot rule out a bad code point.
        unsigned low = 0x80, high = 0xBF;
        if (c < 0x80) {
            ++p;
            // 0x80 to 0xC1 falls through to the refusal: stray continuation bytes, and the leads
            // C0 and C1 that could only start overlong forms.
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
            // surrogate.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
            // U+10FFFF.
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The length test must come first, as it keeps p[1] and the loop below inside the text. A
        // three-byte lead with only two bytes left gives 2 <= 2 and is refused.
        if (end - p <= more || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= more; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += more + 1;
    }
    return true;
}

// jsoncpp's isDouble also holds for integers, so this takes every JSON number, and true and false
// as well.
bool number(const Json::Value& value)
{
    return value.isDouble() || value.isBool();
}

// Gives 0 for a member that is missing, of another type or not finite, so callers need no checks
// of their own; true reads as 1. The value passed as object must be a JSON object, because
// jsoncpp's find accepts nothing else but null.
double finiteNumber(const Json::Value& object, const char* key)
{
    const Json::Value* value = object.find(key, key + std::strlen(key));
    if (!value || !number(*value))
        return 0;
    const double real = value->isBool() ? value->asBool() : value->asDouble();
    return std::isfinite(real) ? real : 0;
}

// Cuts towards zero (57.9 gives 57) and holds values beyond int at its limits. The comparisons
// come before the cast because casting a double that does not fit an int is undefined.
int wholeNumber(const Json::Value& object, const char* key)
{
    const double real = finiteNumber(object, key);
    return real >= INT_MAX ? INT_MAX : real <= INT_MIN ? INT_MIN : static_cast<int>(real);
}

// A text member, cut to the longest text kept (in UTF-16 units, on a whole character).
std::string text(const Json::Value& object, const char* key)
{
    const Json::Value* value = object.find(key, key + std::strlen(key));
    if (!value || !value->isString())
        return {};
    std::string out = value->asString();
    size_t units = 0, i = 0;
    while (i < out.size()) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        // The lead byte alone gives the character's length, which relies on the UTF-8 check
        // plainParse makes before parsing.
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // A four-byte character takes a surrogate pair in UTF-16. After 255 plain letters it would
        // make 257 units, so the text is cut to the 255 letters rather than through the pair.
        const size_t width = length == 4 ? 2 : 1;
        if (units + width > kMaxText) {
            out.resize(i);
            break;
        }
        units += width;
        i += length;
    }
    return out;
}

// "yyyy-mm-ddThh:mm:ss.mmmZ" in seconds since 1970, or -1.
double reportTime(const Json::Value& object)
{
    const Json::Value* value = object.find("time", "time" + 4);
    if (!value || !value->isString())
        return -1;
    const std::string t = value->asString();
    // A 'd' stands for any digit, and every other character must match exactly. The length test
    // below keeps the loop within this pattern.
    static const char pattern[] = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (t.size() != sizeof pattern - 1)
        return -1;
    for (size_t i = 0; i < t.size(); ++i)
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != pattern[i])
            return -1;
    // The pattern has already proved these places to be digits, so stoi cannot throw here.
    const auto field = [&](size_t from, size_t length) { return std::stoi(t.substr(from, length)); };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2), milli = field(20, 3);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is tested before it indexes the table of days. A second of 60 is refused, so a
    // leap second gives -1.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > days[month - 1] + (month == 2 && leap) || hour > 23 ||
        minute > 59 || second > 59)
        return -1;
    // Days from the civil date (proleptic Gregorian).
    const int y = year - (month <= 2);
    // Years are counted from March, which puts the leap day last, and grouped in eras of 400 years
    // of 146097 days. For 2025-06-01 the era is 5, yoe 25 and doy 92, so the sum is 730485 + 9125
    // + 6 - 0 + 92 - 719468 = 20240 days. The last term makes 1970-01-01 day 0.
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long daysSince = era * 146097LL + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    return static_cast<double>(daysSince * 86400 + hour * 3600 + minute * 60 + second) + milli / 1000.0;
}

// The MMSI: a number (cut to whole), a text of up to 18 digits, else 0; false when it is out of range.
bool readMMSI(const Json::Value& properties, PlainShip& ship)
{
    const Json::Value* value = properties.find("mmsi", "mmsi" + 4);
    long long mmsi = 0;
    if (value && value->isDouble()) {
        ship.mmsiWasNumber = true;
        // Also true for a real without a fraction, such as 257000001.0; other numbers go through
        // the double below.
        if (value->isInt64()) {
            mmsi = value->asInt64();
        } else {
            const double real = value->asDouble();
            // The bound keeps the cast to long long defined; the MMSI's own range is tested
            // further down.
            if (!std::isfinite(real) || std::fabs(real) > 9e18)
                return false;
            mmsi = static_cast<long long>(real);
        }
    } else if (value && value->isString()) {
        std::string digits = value->asString();
        const size_t first = digits.find_first_not_of(" \t\r\n");
        const size_t last = digits.find_last_not_of(" \t\r\n");
        digits = first == std::string::npos ? std::string() : digits.substr(first, last - first + 1);
        const bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        // Eighteen digits always fit a long long, so stoll cannot overflow. Longer texts are
        // refused even when the extra digits are leading zeros.
        if (allDigits && digits.size() > 18)
            return false;
        if (allDigits)
            mmsi = std::stoll(digits);
    }
    // A missing member, a boolean or a text that is not all digits arrives here as 0 and passes,
    // so such a ship is kept with the text "000000000".
    if (mmsi < 0 || mmsi > kMaxMMSI)
        return false;
    ship.mmsi = mmsi;
    char formatted[16];
    std::snprintf(formatted, sizeof formatted, "%09lld", mmsi);
    ship.mmsiText = formatted;
    return true;
}

// Digits with optional comma groups of three and an optional fraction.
bool numericText(const std::string& t)
{
    size_t i = t.empty() || (t[0] != '+' && t[0] != '-') ? 0 : 1;
    size_t digits = 0, group = 0;
    bool commas = false, any = false;
    for (; i < t.size() && t[i] != '.'; ++i) {
        if (t[i] == ',') {
            // The first comma may follow one to three digits, later ones exactly three:
            // "1,234,567" passes while "1234,567" and ",123" fail.
            if (digits == 0 || (commas ? group != 3 : digits > 3))
                return false;
            commas = true;
            group = 0;
        } else if (std::isdigit(static_cast<unsigned char>(t[i]))) {
            ++digits;
            ++group;
            any = true;
        } else {
            return false;
        }
    }
    // The last group has no comma after it to check it, so "12,34" is caught here.
    if (commas && group != 3)
        return false;
    if (i < t.size()) {
        // A point must be followed by a digit, so "5." fails, while ".5" passes because its
        // fraction sets any.
        if (++i == t.size())
            return false;
        for (; i < t.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(t[i])))
                return false;
            any = true;
        }
    }
    return any;
}

// Numbers become text without passing through the length cut: whole ones by their digits, others
// in the shortest form that reads back as the same double. A text is returned as sent, commas
// included, if it looks like a number; anything else gives an empty text.
std::string readImo(const Json::Value& properties)
{
    const Json::Value* value = properties.find("imo", "imo" + 3);
    if (!value)
        return {};
    if (value->isInt64())
        return std::to_string(value->asInt64());
    if (value->isUInt64())
        return std::to_string(value->asUInt64());
    if (value->isDouble()) {
        const double real = value->asDouble();
        char shortest[32];
        return std::isfinite(real) ? std::string(shortest, std::to_chars(shortest, shortest + 32, real).ptr)
                                   : std::string();
    }
    return value->isString() && numericText(value->asString()) ? text(properties, "imo") : std::string();
}

// The first Content-Type header decides, its name and value compared without regard to case and
// its parameters dropped: "Application/JSON; charset=utf-8" becomes "application/json". Without
// that header the type stays empty and the answer is refused.
bool plainResponse(int status, const platform::net::HeaderList& headers, const std::string& body)
{
    if (status < 200 || status > 299 || static_cast<long long>(body.size()) > kMaxBody)
        return false;
    std::string type;
    for (const auto& [name, value] : headers) {
        std::string key = name.toStdString();
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        if (key != "content-type")
            continue;
        type = value.toStdString();
        type = type.substr(0, type.find(';'));
        const size_t first = type.find_first_not_of(" \t");
        type = first == std::string::npos ? std::string() : type.substr(first, type.find_last_not_of(" \t") - first + 1);
        std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
        break;
    }
    return type == "application/json" || type == "application/vnd.geo+json";
}

// Null means the whole answer was refused; an empty list means it was sound but held no usable
// ship. A bad feature is skipped without affecting the others.
std::optional<std::vector<PlainShip>> plainParse(int status, const platform::net::HeaderList& headers,
                                                 const std::string& body)
{
    // The cheap checks on status, type and size run first, so the UTF-8 scan never walks a body
    // that is over the limit.
    if (!plainResponse(status, headers, body) || body.empty() || !validUtf8(body))
        return std::nullopt;
    Json::CharReaderBuilder builder;
    builder["strictRoot"] = true;
    builder["failIfExtra"] = true;
    builder["allowComments"] = false;
    Json::Value root;
    // jsoncpp reports syntax errors by its return value but throws when the nesting goes past its
    // stack limit; both count as a refused answer.
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(body.data(), body.data() + body.size(), &root, nullptr))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The object test comes first because looking up a member by name is an error on an array or a
    // number.
    if (!root.isObject() || !root["features"].isArray())
        return std::nullopt;
    const Json::Value& features = root["features"];
    std::vector<PlainShip> ships;
    ships.reserve(features.size());
    // Stands in for missing properties or geometry so that find has an object to search. It is
    // static because p and g are references to it. Without properties a ship may still be kept,
    // with MMSI 0; without geometry it is skipped.
    static const Json::Value none(Json::objectValue);
    for (const Json::Value& feature : features) {
        if (!feature.isObject())
            continue;
        const Json::Value& p = feature["properties"].isObject() ? feature["properties"] : none;
        const Json::Value& g = feature["geometry"].isObject() ? feature["geometry"] : none;
        PlainShip s;
        if (!readMMSI(p, s))
            continue;
        const Json::Value* c = g.find("coordinates", "coordinates" + 11);
        // Exactly two numbers, longitude first as in GeoJSON; a position with a third value for
        // altitude is skipped.
        if (!c || !c->isArray() || c->size() != 2 || !(*c)[0].isDouble() || !(*c)[1].isDouble())
            continue;
        s.longitude = (*c)[0].asDouble();
        s.latitude = (*c)[1].asDouble();
        if (!std::isfinite(s.latitude) || !std::isfinite(s.longitude) || std::fabs(s.latitude) > 90 ||
            std::fabs(s.longitude) > 180)
            continue;
        s.course = finiteNumber(p, "cog");
        // Knots to metres per second: the sample's 11.2 becomes about 5.76.
        s.speed = finiteNumber(p, "sog") * 0.514444444;
        s.time = reportTime(p);
        s.name = text(p, "name");
        s.imo = readImo(p);
        s.draught = finiteNumber(p, "draught");
        s.navStatus = wholeNumber(p, "navStatusCode");
        s.destination = text(p, "destination");
        s.eta = text(p, "eta");
        s.callsign = text(p, "callSign");
        s.shipType = wholeNumber(p, "shipTypeCode");
        // The tens digit is the category and the units digit the detail: 70 gives 7 and 0, 37
        // gives 3 and 7. A code below 10 is its own category with detail 0.
        s.category = s.shipType < 10 ? s.shipType : s.shipType / 10;
        s.detail = s.shipType < 10 ? 0 : s.shipType % 10;
        s.width = finiteNumber(p, "dimensionToPort") + finiteNumber(p, "dimensionToStarboard");
        s.length = finiteNumber(p, "dimensionToBow") + finiteNumber(p, "dimensionToStern");
        ships.push_back(std::move(s));
    }
    return ships;
}

} // namespace

int main()
{
    // The label given to compare spells this count out, so the two must change together.
    constexpr int kShips = 2222;
    const std::string body = sampleAnswer(kShips);
    const QByteArray bytes = QByteArray::fromStdString(body);
    platform::net::UrlResponse response;
    response.statusCode = 200;
    response.headers = {{"Content-Type", "application/json"}};
    const app::AISJSONSerializer serializer;
    // Both readers run once before the timing and must keep every ship; otherwise the ratio would
    // compare unequal work. The timed calls below use the same input and rely on this when they
    // read the results without testing them.
    if (const auto answer = serializer.responseObject(response, bytes, nullptr); !answer || answer->ships.size() != kShips) {
        std::fprintf(stderr, "bench_ais: the sample did not give %d ships\n", kShips);
        return 1;
    }
    const auto plain = plainParse(response.statusCode, response.headers, body);
    if (!plain || plain->size() != kShips) {
        std::fprintf(stderr, "bench_ais: the plain reader did not give %d ships\n", kShips);
        return 1;
    }
    benchratio::header("AIS answers");
    // Adding up the sizes makes both readers' results count, so the compiler cannot drop the timed
    // work; the exit code uses the sum.
    std::size_t kept = 0;
    benchratio::compare(
        "2222-ship answer, ships per second", kShips,
        [&] { kept += serializer.responseObject(response, bytes, nullptr)->ships.size(); },
        [&] { kept += plainParse(response.statusCode, response.headers, body)->size(); });
    return kept > 0 ? 0 : 1;
}
