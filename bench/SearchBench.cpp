// A map search answer of three 200-hit lists (companies, persons, places) read into result
// lists, then ten 20-company pages read and appended, against jsoncpp parsing the same bytes
// and copying the same members into plain structs and vectors with the readers' checks (each
// member read only as a type it may take: texts from any scalar, counts held to int and read
// from leading digits, coordinates from numbers or numeric texts). Prints the ratio.
#include "Ratio.h"

#include "foundation/AppModel.h"
#include "search/CompanyRecords.h"
#include "search/SearchResults.h"

#include <json/json.h>

#include <cctype>
#include <climits>
#include <iterator>
#include <optional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds count hits numbered from first, joined by commas and without the enclosing brackets,
// which list adds. The number goes into both the id and a name, so ranges that do not overlap give
// distinct hits: first 200 and count 20 yield c200 to c219. A kind other than "yp" or "wp" gets
// the place form.
std::string hits(const char* kind, int count, int first)
{
    std::string text;
    for (int i = first; i < first + count; ++i) {
        const std::string n = std::to_string(i);
        // The comma goes before each hit but the first, so there is no trailing comma, and a count
        // of 0 gives an empty text that still makes a valid empty array in list.
        if (i != first)
            text += ',';
        if (std::string(kind) == "yp")
            text += R"({"type":"Feature","id":"c)" + n + R"(","companyName":"Marina )" + n +
                    R"(","geometry":{"type":"Point","coordinates":[18.06,59.33]}})";
        else if (std::string(kind) == "wp")
            text += R"({"type":"Feature","recordId":"p)" + n + R"(","firstName":"Ada","lastName":"Lund )" + n +
                    R"(","geometry":{"type":"Point","coordinates":[18.06,59.33]}})";
        else
            text += R"({"addressId":"a)" + n + R"(","name":"Kaia )" + n + R"(","locationType":"A"})";
    }
    return text;
}

// Wraps the hits in a feature collection with its paging figures. "hits" and "pageSize" both equal
// count and "offset" equals first, while "totalHits" is a fixed 1000. The final check in main
// relies on these: merging adds up "hits" and keeps the last "offset".
std::string list(const char* kind, int count, int first)
{
    return std::string(R"({"type":"FeatureCollection","features":[)") + hits(kind, count, first) + R"(],"hits":)" +
           std::to_string(count) + R"(,"totalHits":1000,"offset":)" + std::to_string(first) + R"(,"pageSize":)" +
           std::to_string(count) + "}";
}

// With all set the answer carries the three lists, count hits each; without it only the company
// list, as in the follow-up pages. The display hints, metadata and outer totals are the same in
// both.
std::string answer(int count, int first, bool all)
{
    std::string search = R"("yp":)" + list("yp", count, first);
    if (all)
        search += R"(,"wp":)" + list("wp", count, first) + R"(,"geo":)" + list("geo", count, first);
    return R"({"displ":{"index":"yp","zoom":12,"center":[18.06,59.33]},"search":{)" + search +
           R"(},"apiMetaData":{"searchWord":"marina","numberOfYellowHits":1000},"totalHits":3000,"totalCount":600})";
}

// Returns the tree by value. Pointers handed out by member lead into this tree, so it has to
// outlive the reading; the plain structs copy what they need and hold no pointers into it
// afterwards.
Json::Value parse(const std::string& body)
{
    Json::Value root;
    // newCharReader hands over ownership of a raw pointer, hence the unique_ptr.
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(body.data(), body.data() + body.size(), &root, nullptr);
    return root;
}

// Gives null for a missing key, for a JSON null and for a value that is no object, so callers can
// chain lookups with one null test. The type test must come first, because jsoncpp's find asserts
// on arrays and scalars. Nothing is inserted or copied; the pointer stays owned by the parsed
// tree.
const Json::Value* member(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return nullptr;
    const Json::Value* found = object.find(key, key + std::strlen(key));
    return found && !found->isNull() ? found : nullptr;
}

// A text from a string or any other scalar; empty for anything else.
std::string textOf(const Json::Value* value)
{
    if (!value)
        return {};
    switch (value->type()) {
    case Json::stringValue: return value->asString();
    // The largest integer types keep 64-bit identifiers whole, where int would not hold them.
    case Json::intValue: return std::to_string(value->asLargestInt());
    case Json::uintValue: return std::to_string(value->asLargestUInt());
    case Json::booleanValue: return value->asBool() ? "1" : "0";
    case Json::realValue: {
        char text[32];
        // Seventeen significant digits are enough to restore the same double, so 0.1 becomes
        // 0.10000000000000001. The longest such text, with sign, point and a three-digit exponent,
        // takes 24 characters and fits the buffer.
        std::snprintf(text, sizeof text, "%.17g", value->asDouble());
        return text;
    }
    default: return {};
    }
}

// Turns a double into an int without leaving the int range: 12.9 gives 12, 3000000000 gives
// 2147483647. Both tests have to precede the cast, since casting NaN or an out-of-range double to
// int is undefined. NaN needs its own test because it fails both comparisons.
int saturated(double value)
{
    if (std::isnan(value))
        return 0;
    return value >= INT_MAX ? INT_MAX : value <= INT_MIN ? INT_MIN : static_cast<int>(value);
}

// Expects a number or a boolean; callers test the type first.
double numberOf(const Json::Value& value)
{
    return value.isBool() ? (value.asBool() ? 1 : 0) : value.asDouble();
}

// A count: a number held to int, or the leading whole number of a text.
int countOf(const Json::Value* value)
{
    if (!value)
        return 0;
    if (value->isNumeric())
        return saturated(numberOf(*value));
    if (!value->isString())
        return 0;
    const std::string text = value->asString();
    // Blanks are skipped by hand, then one optional sign, then decimal digits only. "  12abc"
    // gives 12, "12.7" gives 12 and "1e5" gives 1, because the scan stops at the first character
    // that is no digit.
    size_t i = text.find_first_not_of(" \t\r\n\f\v");
    if (i == std::string::npos)
        return 0;
    const size_t start = i;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    // With no digit after the sign the answer is 0. Otherwise just the scanned part is converted,
    // through a double, so a long run of digits ends at the int limits in saturated instead of
    // overflowing.
    return i == digits ? 0 : saturated(std::strtod(text.substr(start, i - start).c_str(), nullptr));
}

// A coordinate from a number or the leading number of a text, finite, in single precision.
double coordinateOf(const Json::Value& value)
{
    double real = 0;
    if (value.isNumeric()) {
        real = numberOf(value);
    } else if (value.isString()) {
        const std::string text = value.asString();
        const char* start = text.c_str();
        // The range from tab to carriage return covers the same blanks that strtod skips, so the
        // test below looks at the character where the number itself would begin.
        while (*start == ' ' || (*start >= '\t' && *start <= '\r'))
            ++start;
        const char* digits = start + (*start == '+' || *start == '-');
        // A digit, or a point followed by a digit, must come next. This keeps out words that
        // strtod would accept, such as "nan" and "inf"; ".5" passes and a lone "." leaves 0.
        if ((*digits >= '0' && *digits <= '9') || (*digits == '.' && digits[1] >= '0' && digits[1] <= '9')) {
            real = std::strtod(start, nullptr);
            if (!std::isfinite(real))
                real = 0;
        }
    }
    // Rounding to float before widening again matters because main compares coordinates with ==:
    // 18.06 as a float and as a double are different values.
    return static_cast<float>(real);
}

using Text = std::optional<std::string>;

// A text from a string or any other scalar; none for anything else.
Text textAt(const Json::Value& object, const char* key)
{
    // The result keeps absent apart from empty: a missing key, a null, an array or an object gives
    // none, while "" gives an engaged empty text. Comparing none with a wanted text is simply
    // false, which is why callers can compare the type without testing for presence.
    const Json::Value* value = member(object, key);
    if (!value || !(value->isString() || value->isNumeric() || value->isBool()))
        return std::nullopt;
    return textOf(value);
}

// A real: a number (a boolean 1 or 0) or a text's leading decimal number; 0 otherwise.
double realOf(const Json::Value* value)
{
    if (!value)
        return 0;
    if (value->isNumeric() || value->isBool())
        return numberOf(*value);
    if (!value->isString())
        return 0;
    const std::string text = value->asString();
    char* end = nullptr;
    const double real = std::strtod(text.c_str(), &end);
    // An end pointer still at the start means no number was found, as in "abc". The finite test
    // turns "inf", "nan" and overflowing texts into 0.
    return end != text.c_str() && std::isfinite(real) ? real : 0;
}

// A flag: true, a non-zero number, or a text starting (after blanks, a sign and zeros) with
// Y, y, T, t or a digit 1-9.
bool flagOf(const Json::Value* value)
{
    if (!value)
        return false;
    if (value->isNumeric() || value->isBool())
        return numberOf(*value) != 0;
    if (!value->isString())
        return false;
    const std::string text = value->asString();
    size_t i = text.find_first_not_of(" \t\r\n\f\v");
    if (i == std::string::npos)
        return false;
    // One sign and then leading zeros are passed over, so the next character decides: " +05" is
    // true through its 5, "00" runs off the end and is false, "no" is false.
    if (text[i] == '+' || text[i] == '-')
        ++i;
    while (i < text.size() && text[i] == '0')
        ++i;
    return i < text.size() && std::strchr("YyTt123456789", text[i]) != nullptr;
}

// Walks the text one sequence at a time: the lead byte sets the length, and the bytes after it
// must be continuation bytes. An empty text passes.
bool validUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The shifts isolate the marker bits of the lead byte. 0xC3 shifted by 5 is 6, so two
        // bytes; 0xE2 shifted by 4 is 14, so three; 0xF0 shifted by 3 is 30, so four. A stray
        // continuation byte such as 0x80 matches none and gives 0, which fails below.
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length test comes before the inner loop so that a sequence cut off at the end is
        // refused without reading past the text.
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        i += length;
    }
    return true;
}

// Each percent sign and two hexadecimal digits replaced by the byte; none when an escape is
// cut short or the bytes are no UTF-8.
Text percentDecoded(const Text& text)
{
    if (!text)
        return std::nullopt;
    std::string out;
    out.reserve(text->size());
    for (size_t i = 0; i < text->size(); ++i) {
        if ((*text)[i] != '%') {
            out += (*text)[i];
            continue;
        }
        // Both digits must lie inside the text and be hexadecimal; "50%" and "%4" give none for
        // the whole text, not a partial result. The check also guarantees that stoi below has
        // something to convert and does not throw.
        if (i + 2 >= text->size() || !std::isxdigit(static_cast<unsigned char>((*text)[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>((*text)[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(text->substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    // Validity can be judged only once all bytes are in place, as one character may span several
    // escapes: "Caf%C3%A9" passes, while "Caf%C3" alone ends inside a sequence and gives none.
    if (!validUtf8(out))
        return std::nullopt;
    return out;
}

// Where held is false, the coordinates may still be non-zero in one axis, so readers must test
// held first.
struct PlainPoint {
    bool held = false;
    double latitude = 0, longitude = 0;
};

// A point: "longitude" and "latitude", a GeoJSON point, "x" and "y", or a two-element array,
// at single precision; held only when neither is 0.
PlainPoint pointOf(const Json::Value* value)
{
    PlainPoint point;
    double longitude = 0, latitude = 0;
    if (!value)
        return point;
    // The forms are tried in a fixed order and the first match settles it. An object of type
    // "Point" with missing or short coordinates stays at 0,0 and does not fall back to "x" and
    // "y".
    if (value->isObject()) {
        const Json::Value* lon = member(*value, "longitude");
        const Json::Value* lat = member(*value, "latitude");
        if (lon && lat) {
            longitude = coordinateOf(*lon);
            latitude = coordinateOf(*lat);
        } else if (textAt(*value, "type") == Text("Point")) {
            const Json::Value* c = member(*value, "coordinates");
            if (c && c->isArray() && c->size() >= 2) {
                longitude = coordinateOf((*c)[0]);
                latitude = coordinateOf((*c)[1]);
            }
        } else {
            const Json::Value* x = member(*value, "x");
            const Json::Value* y = member(*value, "y");
            longitude = x ? coordinateOf(*x) : 0;
            latitude = y ? coordinateOf(*y) : 0;
        }
    } else if (value->isArray() && value->size() >= 2) {
        // Arrays put longitude first, as GeoJSON does: [18.06,59.33] becomes longitude 18.06 and
        // latitude 59.33.
        longitude = coordinateOf((*value)[0]);
        latitude = coordinateOf((*value)[1]);
    } else {
        return point;
    }
    point.held = latitude != 0 && longitude != 0;
    point.latitude = latitude;
    point.longitude = longitude;
    return point;
}

struct PlainAddress {
    std::string streetName, postCode, postArea, postBox, dirArea, streetNumber;
    Text zipCode;
    PlainPoint location;
};

// Copies the address texts, taking for each field the first spelling that is present. The person
// flag adds the street number, a separate zip code and a location, which company addresses leave
// unset. A value that is no object gives a blank address, not none.
PlainAddress addressOf(const Json::Value& value, bool person)
{
    PlainAddress address;
    if (!value.isObject())
        return address;
    auto first = [&](std::initializer_list<const char*> keys, std::string& field) {
        // Key order is priority. The test asks whether the key yields a text, not whether that
        // text has content, so an empty "postCode" still wins over a filled "zipCode".
        for (const char* key : keys)
            if (const Text text = textAt(value, key)) {
                field = *text;
                return;
            }
    };
    first({"streetName", "label"}, address.streetName);
    first({"postCode", "postcode", "zipCode", "zipcode"}, address.postCode);
    first({"postArea", "area"}, address.postArea);
    first({"postBox"}, address.postBox);
    first({"dirArea"}, address.dirArea);
    if (person) {
        address.streetNumber = textAt(value, "streetNumber").value_or("");
        // Kept as an optional beside postCode, which may already have taken the same key, so that
        // a missing "zipCode" stays distinguishable from an empty one.
        address.zipCode = textAt(value, "zipCode");
        const Json::Value* geometry = member(value, "geometry");
        // The bare coordinates array is passed on, so pointOf takes its array branch. Once
        // "geometry" is an object, the top-level "coordinates" are not consulted, even if it holds
        // none itself.
        if (geometry && geometry->isObject())
            address.location = pointOf(member(*geometry, "coordinates"));
        else if (const Json::Value* coordinates = member(value, "coordinates"))
            address.location = pointOf(coordinates);
    }
    return address;
}

// The sample's hits carry no phone numbers; a text or an object gives its number as it stands.
struct PlainPhone {
    std::string type, number, label;
    bool show = true;
};

// Reads a phone array in its own order; null or a value that is no array gives an empty list. With
// objectsOnly, elements that are no objects are dropped. Without it, each element yields an entry,
// even one with blank texts, and such an entry counts when the webshop decision asks whether
// phones is empty.
std::vector<PlainPhone> phonesOf(const Json::Value* list, bool objectsOnly)
{
    std::vector<PlainPhone> phones;
    if (!list || !list->isArray())
        return phones;
    for (const Json::Value& element : *list) {
        if (objectsOnly && !element.isObject())
            continue;
        PlainPhone phone;
        if (element.isObject()) {
            phone.type = textAt(element, "type").value_or("");
            // "phoneNumber" is used only if "number" gives no text at all; an empty "number" is
            // kept.
            phone.number = textAt(element, "number").value_or(textAt(element, "phoneNumber").value_or(""));
            phone.label = textAt(element, "label").value_or("");
        } else {
            phone.number = phone.label = textOf(&element);
        }
        phones.push_back(std::move(phone));
    }
    return phones;
}

struct PlainLink {
    Text type, href, label;
};

// Each array element gives one link, in order. Missing members stay none, which the logo and
// webshop decisions depend on.
std::vector<PlainLink> linksOf(const Json::Value* list)
{
    std::vector<PlainLink> links;
    if (!list || !list->isArray())
        return links;
    for (const Json::Value& element : *list)
        links.push_back({textAt(element, "type"), textAt(element, "href"), textAt(element, "label")});
    return links;
}

// A company hit with every field its record takes, and its logo and webshop decisions.
struct PlainCompany {
    Text id, name, orgNumber, text, customerCode, mobileStyle, grade, relevanceLevel, logo;
    std::optional<PlainAddress> address;
    PlainPoint location, routeLocation;
    std::vector<PlainPhone> phones;
    std::vector<PlainLink> links;
    bool boldTitle = false, turnByTurn = false, offers = false, webShop = false, ratingVisible = false;
    bool hasColour = false;
    double colour[4] = {};
    float averageRating = 0;
    int ratings = 0, reviews = 0, backEndPoints = 0, order = 0;
    Text ratingUrl;
    size_t categoryAds = 0, searchWordAds = 0, productAds = 0;

    explicit PlainCompany(const Json::Value& hit)
    {
        if (!hit.isObject())
            return;
        // These reads apply to hits of either shape. For a "Feature" most are overwritten further
        // down, even with none if the key is missing; orgNumber has no second source, and address
        // is replaced only when "addresses" is a non-empty array.
        id = textAt(hit, "talvoId");
        if (const Json::Value* info = member(hit, "companyInfo")) {
            name = percentDecoded(textAt(*info, "companyName"));
            orgNumber = textAt(*info, "orgNumber");
            text = percentDecoded(textAt(*info, "companyText"));
        }
        if (const Json::Value* value = member(hit, "address"))
            address = addressOf(*value, false);
        if (const Json::Value* value = member(hit, "location"))
            location = routeLocation = pointOf(member(*value, "coordinates"));
        if (member(hit, "phoneNumbers"))
            phones = phonesOf(member(hit, "phoneNumbers"), false);
        // The sample holds hits only; an advert's keys are not read here.
        if (textAt(hit, "type") != Text("Feature"))
            return;
        id = textAt(hit, "id");
        name = percentDecoded(textAt(hit, "companyName"));
        text = percentDecoded(textAt(hit, "companyDescription"));
        customerCode = textAt(hit, "customerCode");
        mobileStyle = textAt(hit, "mobileStyle");
        grade = textAt(hit, "grade");
        boldTitle = flagOf(member(hit, "boldTitle"));
        turnByTurn = flagOf(member(hit, "showNavLink"));
        // Only the form of "#" and six characters is taken. "#FF8000" gives 0xFF8000, hence
        // 255/255 = 1, 128/255 = about 0.502 and 0, with the fourth component fixed at 1.
        if (const Text code = textAt(hit, "gradeColor"); code && code->size() == 7 && (*code)[0] == '#') {
            const unsigned long rgb = std::strtoul(code->c_str() + 1, nullptr, 16);
            hasColour = true;
            colour[0] = ((rgb >> 16) & 0xff) / 255.0;
            colour[1] = ((rgb >> 8) & 0xff) / 255.0;
            colour[2] = (rgb & 0xff) / 255.0;
            colour[3] = 1;
        }
        location = routeLocation = pointOf(member(hit, "geometry"));
        const Json::Value* addresses = member(hit, "addresses");
        if (addresses && addresses->isArray() && !addresses->empty())
            address = addressOf((*addresses)[0], false);
        phones = phonesOf(member(hit, "phoneNumbers"), false);
        // The extended list replaces the plain one as a whole, but only if it holds at least one
        // object; otherwise the numbers read just above stay.
        std::vector<PlainPhone> shown = phonesOf(member(hit, "phoneNumbersExtended"), true);
        if (!shown.empty())
            phones = std::move(shown);
        links = linksOf(member(hit, "links"));
        // Presence of "averageRating" opens the whole rating block: without it the rating count,
        // address and review count stay unread, and with it the rating is visible even at 0.
        if (const Json::Value* average = member(hit, "averageRating")) {
            averageRating = static_cast<float>(realOf(average));
            ratings = countOf(member(hit, "numberOfRatings"));
            ratingUrl = textAt(hit, "ratingUrl");
            reviews = countOf(member(hit, "numberOfReviews"));
            ratingVisible = true;
        }
        relevanceLevel = textAt(hit, "relevanceLevel");
        backEndPoints = countOf(member(hit, "backEndPoints"));
        order = countOf(member(hit, "order"));
        offers = flagOf(member(hit, "offersExist"));
        // Each key is paired with a pointer to its field, so the loop writes straight into the
        // members. Just the array sizes are kept; a missing key or another type leaves 0.
        for (auto [key, count] : {std::pair{"categoryAds", &categoryAds}, std::pair{"searchWordAds", &searchWordAds},
                                  std::pair{"prodAds", &productAds}})
            if (const Json::Value* ads = member(hit, key); ads && ads->isArray())
                *count = ads->size();
        // The logo and the webshop decision, from the links (a hit has no products).
        const PlainLink* homepage = nullptr;
        // The two searches differ: logo stays open until a matching link brings an href, so a
        // later one can supply it, whereas the first "HOMEPAGE" link is final even if it lacks
        // label or href.
        for (const PlainLink& link : links) {
            if (!logo && link.type == Text("MOBILE_LOGO"))
                logo = link.href;
            if (!homepage && link.type == Text("HOMEPAGE"))
                homepage = &link;
        }
        // An address counts as missing also when it exists but its street, post code, box and area
        // are all empty. dirArea and the street number have no say. This must run after address,
        // phones and links have their final values.
        const bool noAddress = !address || (address->streetName.empty() && address->postCode.empty() &&
                                            address->postBox.empty() && address->postArea.empty());
        webShop = noAddress && homepage && homepage->label && homepage->href && phones.empty();
    }
};

// A person hit of the map search (a GeoJSON feature).
struct PlainPerson {
    std::string id, lastName, email, homePage, skype, infoPage;
    std::vector<PlainPoint> points;
    std::vector<PlainPhone> phones;
    std::vector<PlainAddress> addresses;

    explicit PlainPerson(const Json::Value& hit)
    {
        if (!hit.isObject() || textAt(hit, "type") != Text("Feature"))
            return;
        id = textAt(hit, "recordId").value_or("");
        const Json::Value* links = member(hit, "links");
        // The identifier falls back in steps: "recordId", then the top-level "id", then the first
        // link's href. The href is stored first and overwritten by "id" if there is one.
        if (id.empty()) {
            if (links && links->isArray() && !links->empty())
                id = textAt((*links)[0], "href").value_or("");
            if (const Text value = textAt(hit, "id"))
                id = *value;
        }
        lastName = textAt(hit, "name").value_or("");
        const Json::Value* geometry = member(hit, "geometry");
        const Json::Value* c = geometry ? member(*geometry, "coordinates") : nullptr;
        if (c && c->isArray()) {
            auto add = [this](const Json::Value& pair) {
                // Stricter than pointOf: both elements must be JSON numbers, numeric texts are
                // refused, zeros are accepted and full double precision is kept.
                if (pair.isArray() && pair.size() >= 2 && pair[0].isNumeric() && pair[1].isNumeric())
                    points.push_back({true, pair[1].asDouble(), pair[0].asDouble()});
            };
            // A "MultiPoint" holds an array of pairs and may add several points; for other types
            // the coordinates are themselves the single pair.
            if (textAt(*geometry, "type") == Text("MultiPoint"))
                for (const Json::Value& pair : *c)
                    add(pair);
            else
                add(*c);
        }
        phones = phonesOf(member(hit, "phoneNumbers"), false);
        std::vector<PlainPhone> shown = phonesOf(member(hit, "phoneNumbersExtended"), true);
        if (!shown.empty())
            phones = std::move(shown);
        if (const Json::Value* list = member(hit, "addresses"); list && list->isArray())
            for (const Json::Value& element : *list)
                addresses.push_back(addressOf(element, true));
        // No early stop, so the last link of a type wins, and one without an href resets the field
        // to empty.
        if (links && links->isArray())
            for (const Json::Value& link : *links) {
                const Text type = textAt(link, "type");
                const std::string href = textAt(link, "href").value_or("");
                if (type == Text("EMAIL") || type == Text("email"))
                    email = href;
                else if (type == Text("homepage") || type == Text("HOMEPAGE"))
                    homePage = href;
                else if (type == Text("skype") || type == Text("SKYPE"))
                    skype = href;
                else if (type == Text("INFOPAGE") || type == Text("infopage"))
                    infoPage = href;
            }
    }
};

// A place hit: the geocoder's address block or the top-level keys, and its two points.
struct PlainPlace {
    std::string id, roadName, houseNumber, placeName, zip, postArea, city, municipality, country;
    // The empty text survives only for a hit that is no object; otherwise one of the branches
    // below assigns type, possibly none.
    Text type = std::string();
    PlainPoint placement, road;

    explicit PlainPlace(const Json::Value& hit)
    {
        if (!hit.isObject())
            return;
        if (const Text value = textAt(hit, "addressId"))
            id = *value;
        else if (const Text other = textAt(hit, "id"))
            id = *other;
        const Json::Value* block = member(hit, "address");
        // The two layouts exclude each other: with an "address" object the top-level road, city
        // and country keys are not read, and those fields stay empty.
        if (block && block->isObject()) {
            type = textAt(*block, "type");
            // The single label goes to one of two fields. Types "A" and "R" make it the road name,
            // and another type or none makes it the place name, so type has to be read first.
            if (const Text label = textAt(*block, "label"))
                (type == Text("A") || type == Text("R") ? roadName : placeName) = *label;
            if (const Text code = textAt(*block, "postcode"))
                zip = *code;
            postArea = textAt(*block, "area").value_or("");
        } else {
            type = textAt(hit, "locationType");
            roadName = textAt(hit, "roadname").value_or("");
            houseNumber = textAt(hit, "housenumber").value_or("");
            postArea = textAt(hit, "postarea").value_or("");
            city = textAt(hit, "city").value_or("");
            municipality = textAt(hit, "municipality").value_or("");
            country = textAt(hit, "country").value_or("");
            if (const Text value = textAt(hit, "placename"))
                placeName = *value;
            if (const Text value = textAt(hit, "zip"))
                zip = *value;
        }
        const Json::Value* where = member(hit, "placementCoordinate");
        // The fallback depends on the key being present, not on it holding a usable point: an
        // unusable "placementCoordinate" still hides "geometry". The road point below works the
        // same way.
        placement = pointOf(where ? where : member(hit, "geometry"));
        const Json::Value* access = member(hit, "accessRoadCoordinate");
        road = pointOf(access ? access : member(hit, "routePoint"));
    }
};

// One list type serves the three kinds of hit. Hit must be constructible from a JSON value, and
// its constructor does the reading.
template <class Hit>
struct PlainList {
    std::vector<Hit> hits;
    int count = 0, total = 0, offset = 0, pageSize = 0, zoom = 0;
    Text district, category, searchType;
    bool appended = false;
    PlainPoint centre;

    // A list of "features" with its counts (a place list only when it has a "type").
    PlainList(const Json::Value* list, bool companies, bool places)
    {
        if (!list || !list->isObject())
            return;
        const Json::Value* features = member(*list, "features");
        // Without a "type" a place list keeps no hits, yet its counts are still read below.
        if (places && !member(*list, "type"))
            features = nullptr;
        if (features && features->isArray()) {
            hits.reserve(features->size());
            // Each element makes a record, even one whose constructor returns early, so the list
            // is as long as the array.
            for (const Json::Value& hit : *features)
                hits.emplace_back(hit);
        }
        count = countOf(member(*list, "hits"));
        total = countOf(member(*list, "totalHits"));
        offset = countOf(member(*list, "offset"));
        pageSize = countOf(member(*list, "pageSize"));
        if (companies) {
            district = textAt(*list, "districtCode");
            category = textAt(*list, "searchCategory");
            searchType = textAt(*list, "searchType");
        }
    }

    // The merge rule: hits appended, the paging figures from the new page.
    void merge(PlainList&& page)
    {
        // An empty page changes nothing, not even the paging figures.
        if (page.hits.empty())
            return;
        // An empty list takes over the page entirely, including centre, zoom and texts, and is not
        // marked as appended.
        if (hits.empty()) {
            *this = std::move(page);
            return;
        }
        // Moving the elements avoids copying their strings and vectors; the page's hits are left
        // hollow, which is why the parameter is an rvalue.
        hits.insert(hits.end(), std::make_move_iterator(page.hits.begin()), std::make_move_iterator(page.hits.end()));
        offset = page.offset;
        total = page.total;
        pageSize = page.pageSize;
        // The count adds up while the other figures are replaced. In this run it grows from 200 by
        // ten times 20 to 400, and the offset ends at the last page's 200 + 9 * 20 = 380.
        count += page.count;
        appended = true;
    }
};

// The whole answer: display hints, the three lists with the hints' centre and zoom, the
// metadata and the answer's counts.
struct PlainAnswer {
    Text index, onMove;
    int zoom = 0, totalHits = 0, totalCount = 0;
    PlainPoint centre;
    Text searchWord, geoSearchWord, preferredIndex;
    int yellow = 0, white = 0, geoHits = 0, webShops = 0;
    // A null list leaves the figures at zero and the hits empty, so a kind that the answer does
    // not contain reads as an empty list.
    PlainList<PlainCompany> yp{nullptr, true, false};
    PlainList<PlainPerson> wp{nullptr, false, false};
    PlainList<PlainPlace> geo{nullptr, false, true};

    explicit PlainAnswer(const Json::Value& root)
    {
        // The hints are read before the search lists because geo and yp copy the centre and zoom
        // from here.
        if (const Json::Value* displ = member(root, "displ"); displ && displ->isObject()) {
            index = textAt(*displ, "index");
            onMove = textAt(*displ, "onMove");
            zoom = countOf(member(*displ, "zoom"));
            const Json::Value* c = member(*displ, "center");
            // Stricter than the points of the hits: exactly two JSON numbers, otherwise the centre
            // stays not held.
            if (c && c->isArray() && c->size() == 2 && (*c)[0].isNumeric() && (*c)[1].isNumeric())
                centre = {true, (*c)[1].asDouble(), (*c)[0].asDouble()};
        }
        const Json::Value* search = member(root, "search");
        if (search && search->isObject()) {
            if (const Json::Value* list = member(*search, "geo"); list && list->isObject()) {
                geo = PlainList<PlainPlace>(list, false, true);
                geo.centre = centre;
                geo.zoom = zoom;
            }
            if (const Json::Value* list = member(*search, "yp"); list && list->isObject()) {
                yp = PlainList<PlainCompany>(list, true, false);
                yp.centre = centre;
                yp.zoom = zoom;
            }
            wp = PlainList<PlainPerson>(member(*search, "wp"), false, false);
        }
        if (const Json::Value* meta = member(root, "apiMetaData"); meta && meta->isObject()) {
            preferredIndex = textAt(*meta, "preferredIndex");
            searchWord = textAt(*meta, "searchWord");
            geoSearchWord = textAt(*meta, "geoSearchWord");
            yellow = countOf(member(*meta, "numberOfYellowHits"));
            white = countOf(member(*meta, "numberOfWhiteHits"));
            geoHits = countOf(member(*meta, "numberOfGeoHits"));
            webShops = countOf(member(*meta, "numberOfWebShops"));
            // Fills in a total only where the person list gave 0, so the metadata must be handled
            // after the lists. The sample's list states 1000 and keeps it.
            if (wp.total == 0 && white > 0)
                wp.total = white;
        }
        totalHits = countOf(member(root, "totalHits"));
        totalCount = countOf(member(root, "totalCount"));
    }
};

} // namespace

int main()
{
    const std::string first = answer(200, 0, true);
    std::vector<std::string> pages;
    // Page numbers continue after the first answer's 0 to 199, at 200, 220 and so on up to 380, so
    // no company occurs twice. The texts are built here, outside both lambdas, which keeps their
    // construction out of the timing.
    for (int page = 0; page < 10; ++page)
        pages.push_back(answer(20, 200 + page * 20, false));
    // Set once before the first run, so that the check and the timed runs work under the same
    // filter.
    app::AppModel::getAppModel().filterState = app::kFilterCompanies;

    // Parsing happens inside this lambda and inside plain alike, so both sides bear the same
    // jsoncpp cost and the ratio compares whole answers from bytes to lists.
    const auto ours = [&] {
        auto shown = app::FullMapApiSearchResultsVO::initWithResults(parse(first), false, false);
        for (const std::string& page : pages)
            shown->appendResults(*app::FullMapApiSearchResultsVO::initWithResults(parse(page), false, false));
        return shown;
    };
    const auto plain = [&] {
        PlainAnswer shown(parse(first));
        // The temporary answer lives until the end of the statement, long enough for merge to move
        // its hits out.
        for (const std::string& page : pages)
            shown.yp.merge(std::move(PlainAnswer(parse(page)).yp));
        return shown;
    };
    // Both sides keep the same hits with the same names, ids and points.
    const auto check = ours();
    const PlainAnswer plainCheck = plain();
    // 400 is the first 200 companies plus ten pages of 20. Persons and places come from the first
    // answer alone and are compared by number only; companies are compared one by one below.
    bool same = check->ypResults->results.size() == 400 && plainCheck.yp.hits.size() == 400 &&
                check->wpResults->results.size() == 200 && plainCheck.wp.hits.size() == 200 &&
                check->geoResults->results.size() == 200 && plainCheck.geo.hits.size() == 200 &&
                check->ypResults->hits == plainCheck.yp.count && check->ypResults->startIndex == plainCheck.yp.offset;
    // The loop runs only if the sizes matched, which keeps the indexing in range, and ends at the
    // first difference. The cast has no runtime check, so the company list must hold FullCompany
    // objects.
    for (size_t i = 0; same && i < 400; ++i) {
        const auto& company = static_cast<const app::FullCompany&>(*check->ypResults->results[i]);
        const PlainCompany& hit = plainCheck.yp.hits[i];
        const auto point = company.getLocation();
        same = company.companyName && hit.name && company.companyName->toStdString() == *hit.name &&
               company.talvoId && hit.id && company.talvoId->toStdString() == *hit.id && point && hit.location.held &&
               point->latitude == hit.location.latitude && point->longitude == hit.location.longitude &&
               company.isWebShop == hit.webShop;
    }
    // Stops before the timing, so no ratio is printed for two sides that did different work.
    if (!same) {
        std::fprintf(stderr, "bench_search: the two sides did not keep the same hits\n");
        return 1;
    }
    benchratio::header("Map search answers");
    std::size_t kept = 0;
    // 800 hits are handled per run: three lists of 200 plus ten pages of 20. Adding each run's
    // list size to kept makes use of the result, and the exit code reads it at the end.
    benchratio::compare(
        "600-hit answer and ten 20-hit pages, hits per second", 800,
        [&] { kept += ours()->ypResults->results.size(); }, [&] { kept += plain().yp.hits.size(); });
    return kept > 0 ? 0 : 1;
}
