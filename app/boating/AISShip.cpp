/*
 * Turns the GeoJSON answer of an AIS service into AISShip values and gives the texts and flag
 * codes for them. AISJSONSerializer::responseObject checks status, content type and size before it
 * parses, then answerFromJson passes each feature to AISShip::fromFeature. A feature without a
 * usable MMSI or pair of coordinates is dropped; any other bad field costs only itself, with
 * reportNumber separating values from "not available" codes and values out of range. AISUtils
 * works on the finished values, and its country table is read from the bundle once and then kept
 * in TLVCache.
 */
#include "boating/AISShip.h"

#include "AppPlatform.h"
#include "foundation/JSONCommunicator.h"
#include "foundation/TVLog.h"
#include "search/JsonExtract.h"
#include "utils/Utils.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <cmath>

namespace app {

namespace {

// One knot is 1852 metres an hour, so 10 knots become about 5.14 metres per second.
constexpr double kKnotsToMetresPerSecond = 0.514444444;
constexpr std::int64_t kMaxMMSI = 999999999;
// A number has lost any leading zeros: only one of nine digits is a whole MMSI.
constexpr std::int64_t kMinNumberMMSI = 100000000;

// isDouble is true for whole numbers too, so 12 and 12.5 both pass, while true, null and the text
// "12" do not.
bool isNumber(const Json::Value& value)
{
    // jsoncpp counts booleans as numeric; the answer's numbers are real JSON numbers.
    return value.isDouble();
}

// Holds texts from the network to a fixed length, counted in UTF-16 units; an absent text stays
// absent.
std::optional<QString> cut(std::optional<QString> text)
{
    if (text && text->size() > AISShip::kMaxTextLength)
        text->truncate(AISShip::kMaxTextLength);
    return text;
}


// Compares with 0 to 9 directly, as QChar::isDigit would also accept the digits of other scripts.
// An empty text is not a number.
bool allDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The MMSI: a whole JSON number of nine digits, or a text of exactly nine digits (which may
// keep leading zeros); none for anything else, absent included.
std::optional<std::int64_t> readMMSI(const Json::Value& properties, bool* wasNumber)
{
    *wasNumber = false;
    const Json::Value* value = json::find(properties, "mmsi");
    if (!value)
        return std::nullopt;
    if (isNumber(*value)) {
        *wasNumber = true;
        const double real = value->asDouble();
        // The upper bound is exclusive and one above the largest MMSI, so everything that passes
        // still has nine digits after the cast, which cuts off any fraction.
        if (!std::isfinite(real) || real < kMinNumberMMSI || real >= kMaxMMSI + 1.0)
            return std::nullopt;
        return static_cast<std::int64_t>(real);
    }
    if (value->isString()) {
        // Spaces around the digits are forgiven, but the count must be nine. "001234567" becomes
        // 1234567 here, and fromFeature pads it back to nine digits.
        const QString text = QString::fromStdString(value->asString()).trimmed();
        if (text.size() != 9 || !allDigits(text))
            return std::nullopt;
        return text.toLongLong();
    }
    return std::nullopt;
}

// The IMO is kept as text whichever way it was sent. Whole numbers are tried first, signed and
// then unsigned, so they are written out digit by digit; only the rest goes through the
// floating-point form, which may use an exponent.
std::optional<QString> readImo(const Json::Value& properties)
{
    const Json::Value* value = json::find(properties, "imo");
    if (!value)
        return std::nullopt;
    if (isNumber(*value)) {
        if (value->isInt64())
            return QString::number(value->asInt64());
        if (value->isUInt64())
            return QString::number(value->asUInt64());
        const double real = value->asDouble();
        if (!std::isfinite(real))
            return std::nullopt;
        return QString::number(real, 'g', QLocale::FloatingPointShortest);
    }
    // The text must read as a number, but it is stored as sent, so leading zeros are not lost.
    if (value->isString() && json::numberOrNilAllowString(properties, "imo"))
        return cut(QString::fromStdString(value->asString()));
    return std::nullopt;
}

std::optional<QString> readString(const Json::Value& properties, const char* key)
{
    return cut(json::stringOrNil(properties, key));
}

void logDropped(const QString& what)
{
    appLog("AIS: " + what, kLogWarning);
}

// The AIS codes for "not available": speed 102.3 kn, course 360, heading 511, latitude 91,
// longitude 181. Speeds are sent in tenths of a knot, courses in tenths of a degree.
constexpr double kSpeedNotAvailable = 102.3;
// This code lies on the upper end of the allowed range of 0 to 360, so the range check alone would
// let it through as a real course.
constexpr double kCourseNotAvailable = 360;
constexpr int kHeadingNotAvailable = 511;
constexpr double kLatitudeNotAvailable = 91;
constexpr double kLongitudeNotAvailable = 181;
// Dimensions and draught have no code apart from 0, which reads as "not reported".
constexpr double kNoCode = -1e9;

// Compares with half a step of tolerance, since a value such as 102.3 has no exact binary form.
// With a half step of 0.05, 102.3 matches and its neighbour 102.2 does not.
bool isCode(double value, double code, double halfStep)
{
    return std::fabs(value - code) < halfStep;
}

// A number of the report held to its range: none for the "not available" code, and none with
// a log line for anything the standard cannot send (the field is then dropped, not the ship).
std::optional<double> reportNumber(const QString& mmsi, const char* name, std::optional<double> value, double low,
                                   double high, double code, double halfStep)
{
    // A missing field therefore counts as available with the value 0. Callers that must tell the
    // two apart have to test for it first, as fromFeature does for the heading.
    if (!value)
        return 0.0; // absent reads as 0
    // Tested before the range, because codes such as 91, 181 and 511 lie outside it and would
    // otherwise be logged as bad values.
    if (std::isfinite(*value) && isCode(*value, code, halfStep))
        return std::nullopt;
    // The finite test is needed on its own: NaN is neither below low nor above high and would pass
    // both comparisons.
    if (!std::isfinite(*value) || *value < low || *value > high) {
        logDropped(QStringLiteral("ship %1 reports %2 %3 outside its range, shown as not available")
                       .arg(mmsi, QString::fromLatin1(name), QString::number(*value)));
        return std::nullopt;
    }
    return *value;
}

} // namespace

// Only the MMSI counts, so two reports of one ship hash alike. Ships that compare equal must
// therefore have the same MMSI, or hashed containers would miss them.
size_t qHash(const AISShip& ship, size_t seed)
{
    return ::qHash(ship.mmsi, seed);
}

namespace {
// A ship carried on the bus reads as its MMSI wherever a text of it is asked for (logs).
const bool kShipAsText = QMetaType::registerConverter<AISShip, QString>([](const AISShip& ship) { return ship.mmsi; });
} // namespace

// Gives seconds since 1970 in UTC, with milliseconds as the fraction: "1970-01-01T00:01:30.500Z"
// is 90.5. Any other form, such as one without milliseconds or with an offset in place of Z, gives
// none.
std::optional<double> AISShip::dateFromString(const QString& text)
{
    // Fixed form, parsed by hand: no shared formatter state, so any thread may call this.
    static const QString pattern = QStringLiteral("dddd-dd-ddTdd:dd:dd.dddZ");
    // Equal length also keeps the index in the loop below inside the pattern.
    if (text.size() != pattern.size())
        return std::nullopt;
    for (int i = 0; i < text.size(); ++i) {
        const QChar want = pattern[i];
        // A "d" in the pattern stands for any digit; every other character must match exactly.
        if (want == u'd' ? (text[i] < u'0' || text[i] > u'9') : text[i] != want)
            return std::nullopt;
    }
    const auto number = [&](int from, int length) { return QStringView(text).mid(from, length).toInt(); };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2), number(20, 3));
    // Digits in the right places can still name no real moment, such as month 13 or second 60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The time is marked as UTC; left out, Qt would take it for the device's local time.
    return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch() / 1000.0;
}

// Gives none only when the MMSI or the coordinates cannot be used. Every other field that fails
// its check is left unset or marked not available, and the ship is kept.
std::optional<AISShip> AISShip::fromFeature(const Json::Value& feature)
{
    const Json::Value* geometry = json::findObject(feature, "geometry");
    const Json::Value* coordinates = geometry ? json::findArray(*geometry, "coordinates") : nullptr;
    const Json::Value* found = json::findObject(feature, "properties");
    // A feature without properties reads from a shared null value, so the code below needs no
    // separate case for it.
    const Json::Value& properties = found ? *found : Json::Value::nullSingleton();

    bool mmsiWasNumber = false;
    const auto mmsiValue = readMMSI(properties, &mmsiWasNumber);
    // An MMSI of zeros tells no ship apart.
    if (!mmsiValue || *mmsiValue <= 0) {
        const Json::Value* raw = json::find(properties, "mmsi");
        // The line end matches what toStyledString adds; both are trimmed off below, and the cut
        // at 40 characters keeps a huge value from filling the log.
        const std::string given = raw ? raw->toStyledString() : std::string("none\n");
        logDropped(QStringLiteral("feature dropped, its MMSI %1 is not nine digits")
                       .arg(QString::fromStdString(given).trimmed().left(40)));
        return std::nullopt;
    }
    // Padded to nine digits, so 1234567 reads "001234567". The zeros matter, as
    // countryCodeFromAISMMSI looks at the first three characters.
    const QString mmsi = QStringLiteral("%1").arg(*mmsiValue, 9, 10, QChar(u'0'));
    // Exactly two numbers are wanted, so a position with a third value, such as a height, drops
    // the feature too.
    if (!coordinates || coordinates->size() != 2 || !json::allObjectsAreOfClass(*coordinates, isNumber))
        return std::nullopt;
    // GeoJSON puts longitude first; swapping the two would put ships in the wrong place or out of
    // range.
    const double longitude = (*coordinates)[0].asDouble();
    const double latitude = (*coordinates)[1].asDouble();
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) {
        logDropped(QStringLiteral("ship %1 dropped, its position is not a finite number").arg(mmsi));
        return std::nullopt;
    }

    AISShip ship;
    const auto lat = reportNumber(mmsi, "latitude", latitude, -90, 90, kLatitudeNotAvailable, 1e-6);
    const auto lon = reportNumber(mmsi, "longitude", longitude, -180, 180, kLongitudeNotAvailable, 1e-6);
    // The position counts only as a pair. With latitude 91 and longitude 10 the ship is kept, but
    // neither coordinate is stored.
    ship.location.positionAvailable = lat && lon;
    if (ship.location.positionAvailable) {
        ship.location.latitude = *lat;
        ship.location.longitude = *lon;
    }
    // The tolerance is half of the tenth of a degree in which courses are sent.
    const auto cog = reportNumber(mmsi, "course", json::numberOrNil(properties, "cog"), 0, 360, kCourseNotAvailable,
                                  0.05);
    ship.location.courseAvailable = cog.has_value();
    ship.location.course = cog.value_or(0);
    const auto sog = reportNumber(mmsi, "speed", json::numberOrNil(properties, "sog"), 0, kSpeedNotAvailable,
                                  kSpeedNotAvailable, 0.05);
    ship.location.speedAvailable = sog.has_value();
    // The report is in knots, while the ship holds metres per second. A speed that is not
    // available is stored as 0, so speedAvailable has to be asked before the number is believed.
    ship.location.speed = sog.value_or(0) * kKnotsToMetresPerSecond;
    // An absent heading must stay unset. Without this test reportNumber would turn it into 0,
    // which is due north.
    if (const auto heading = json::numberOrNil(properties, "heading")) {
        const auto value = reportNumber(mmsi, "heading", heading, 0, 359, kHeadingNotAvailable, 0.5);
        if (value)
            ship.heading = static_cast<int>(std::lround(*value)) % 360;
    }
    // A time that is missing or in another form leaves the report without a timestamp and does not
    // drop the ship.
    if (const auto time = json::stringOrNil(properties, "time"))
        ship.location.timestamp = dateFromString(*time);

    ship.name = readString(properties, "name");
    ship.mmsi = mmsi;
    // Set only when the MMSI came as a JSON number; for one sent as text just the nine-digit form
    // is there.
    if (mmsiWasNumber)
        ship.unformattedMMSI = *mmsiValue;
    ship.imo = readImo(properties);
    // Sent in tenths of a metre in 8 bits.
    const auto draught = reportNumber(mmsi, "draught", json::numberOrNil(properties, "draught"), 0, 255, kNoCode, 0.5);
    ship.draughtAvailable = draught.has_value();
    ship.draught = draught.value_or(0);
    ship.navigationalStatus = json::integerForKey(properties, "navStatusCode");
    ship.destination = readString(properties, "destination");
    ship.eta = readString(properties, "eta");
    ship.callsign = readString(properties, "callSign");
    ship.shipTypeCode = json::integerForKey(properties, "shipTypeCode");
    // The first digit of a two-digit code is the category and the second the detail: 36 becomes 3
    // and 6, "Sailing Vessel". A code below 10 is the category itself, and the detail is left as
    // it was.
    if (ship.shipTypeCode < 10) {
        ship.shipTypeCategory = ship.shipTypeCode;
    } else {
        ship.shipTypeCategory = ship.shipTypeCode / 10;
        ship.shipTypeCategoryDetail = ship.shipTypeCode % 10;
    }
    // Metres from the antenna: bow and stern in 9 bits, port and starboard in 6.
    const auto dimension = [&](const char* key, const char* name, double high) {
        // kNoCode lies far outside each range, so no real value can match it and a reported 0
        // comes through as 0.
        return reportNumber(mmsi, name, json::numberOrNil(properties, key), 0, high, kNoCode, 0.5);
    };
    const auto port = dimension("dimensionToPort", "dimension to port", 63);
    const auto starboard = dimension("dimensionToStarboard", "dimension to starboard", 63);
    const auto bow = dimension("dimensionToBow", "dimension to bow", 511);
    const auto stern = dimension("dimensionToStern", "dimension to stern", 511);
    // A side that was sent but is out of range makes the whole sum unavailable. Port 4 and
    // starboard 3 give a width of 7; port 70 is above 63, so the width is marked not available and
    // stored as 0.
    ship.size.widthAvailable = port && starboard;
    ship.size.width = ship.size.widthAvailable ? *port + *starboard : 0;
    ship.size.lengthAvailable = bow && stern;
    ship.size.length = ship.size.lengthAvailable ? *bow + *stern : 0;
    return ship;
}

std::optional<AISAnswer> AISJSONSerializer::answerFromJson(const Json::Value& root)
{
    const Json::Value* features = json::findArray(root, "features");
    if (!features)
        return std::nullopt;
    AISAnswer answer;
    // Counts every entry of the list, including those dropped below, so it can be larger than the
    // number of ships.
    answer.totalCount = features->size();
    answer.ships.reserve(features->size());
    // Entries that are not objects are passed over, and one bad feature does not end the reading
    // of the others.
    json::eachObjectOfClass(
        *features, [](const Json::Value& v) { return v.isObject(); },
        [&](const Json::Value& feature) {
            if (auto ship = AISShip::fromFeature(feature))
                answer.ships.push_back(std::move(*ship));
        });
    return answer;
}

std::optional<AISAnswer> AISJSONSerializer::responseObject(const platform::net::UrlResponse& response,
                                                           const QByteArray& body, AISError* error) const
{
    // Every refusal reports the same domain and code 0, so the caller cannot tell the reasons
    // apart. The error pointer may be null.
    const auto fail = [&]() -> std::optional<AISAnswer> {
        if (error)
            *error = AISError{kAISManagerErrorDomain, 0};
        return std::nullopt;
    };
    if (response.statusCode < 200 || response.statusCode > 299)
        return fail();
    QByteArray type;
    for (const auto& [name, value] : response.headers)
        if (name.compare("content-type", Qt::CaseInsensitive) == 0) {
            // Parameters are cut off and case is ignored, so "Application/JSON; charset=utf-8"
            // reads as "application/json". The first matching header decides.
            type = value.split(';').first().trimmed().toLower();
            break;
        }
    if (type != "application/json" && type != "application/vnd.geo+json")
        return fail();
    // Checked before parsing, so an oversized body costs no parsing; a body of exactly the limit
    // is still read.
    if (body.size() > m_maxBodyBytes)
        return fail();
    bool cut = false;
    // With a limit set, the parser is told to keep at most that many entries of "features" and
    // reports through the flag whether it left some out. Without a limit the flag stays false.
    const auto root =
        m_keep > 0 ? parseJsonDocument(body, JsonListCut{{"features"}, 0, m_keep}, &cut) : parseJsonDocument(body);
    if (!root)
        return fail();
    auto answer = answerFromJson(*root);
    if (!answer)
        return fail();
    answer->cut = cut;
    return answer;
}

// The status code is the index into the table, so the order and number of the texts must not
// change.
QString AISUtils::stringFromAISNavigationStatus(int status)
{
    static const char* const texts[16] = {"Under way using engine",
                                          "At anchor",
                                          "Not under command",
                                          "Restricted maneuverability",
                                          "Constrained by her draught",
                                          "Moored",
                                          "Aground",
                                          "Engaged in fishing",
                                          "Under way sailing",
                                          "Reserved",
                                          "Reserved",
                                          "Power-driven vessel towing astern",
                                          "Power-driven vessel pushing ahead or towing alongside",
                                          "Reserved",
                                          "AIS-SART",
                                          "Default"};
    // 15 is "not defined" in AIS itself, so any code outside the table reads the same.
    return QString::fromLatin1(status >= 0 && status < 16 ? texts[status] : texts[15]);
}

// Category and detail are the two digits that fromFeature split. Categories 3 and 5 name each
// detail; a pair that no case covers falls out of the switch to "Unknown".
QString AISUtils::stringFromAISShipTypeCategory(int category, int detail)
{
    static const char* const hazards[4] = {"A", "B", "C", "D"};
    switch (category) {
    case 1:
        return "Reserved";
    case 2:
        // Code 29 is the one detail of this category with a text of its own.
        return detail == 9 ? "SAR Aircraft" : "Wing in Ground";
    case 3:
        switch (detail) {
        case 0: return "Fishing";
        case 1:
        case 2: return "Tug";
        case 3: return "Dredger";
        case 4: return "Dive Vessel";
        case 5: return "Military Ops";
        case 6: return "Sailing Vessel";
        case 7: return "Pleasure Craft";
        case 8:
        case 9: return "Reserved";
        }
        break;
    case 4:
        return "High-Speed Craft";
    case 5:
        switch (detail) {
        case 0: return "Pilot Vessel";
        case 1: return "Search and Rescue";
        case 2: return "Tug";
        case 3: return "Port Tender";
        case 4: return "Anti-Pollution";
        case 5: return "Law Enforce";
        case 6:
        case 7: return "Local Vessel";
        case 8: return "Medical Transport";
        case 9: return "Special Craft";
        }
        break;
    case 6:
        return "Passenger";
    case 7:
    case 8: {
        const QString base = category == 7 ? "Cargo" : "Tanker";
        // Details 1 to 4 pick the hazard letter, so category 8 with detail 2 reads "Tanker -
        // Hazard B". Without the lower bound, detail 0 would index before the array.
        if (detail >= 1 && detail <= 4)
            return base + " - Hazard " + hazards[detail - 1];
        if (detail == 0 || (detail >= 5 && detail <= 9))
            return base;
        break;
    }
    }
    return "Unknown";
}

// The first three characters of the MMSI are looked up in a table of country codes. The first call
// reads that table from the bundle, so a platform object must exist by then.
QString AISUtils::countryCodeFromAISMMSI(const QString& mmsi)
{
    TLVCache& cache = TLVCache::cache();
    QVariant table = cache.objectForKey(kMIDTableName);
    if (!table.isValid()) {
        table = AppPlatform::current().bundle().propertyList(kMIDTableName);
        // A missing or malformed table is replaced by an empty one and cached as well, so it is
        // not read again for each ship; every lookup then gives "-".
        if (table.typeId() != QMetaType::QVariantMap)
            table = QVariantMap();
        cache.setObject(kMIDTableName, table);
    }
    const QVariant code = table.toMap().value(mmsi.left(3));
    // A prefix that is not in the table, or whose entry is not a text, also gives "-", so callers
    // never get an absent code.
    return code.typeId() == QMetaType::QString ? code.toString() : QStringLiteral("-");
}

} // namespace app
