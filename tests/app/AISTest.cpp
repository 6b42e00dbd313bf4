// AIS ships read from the service's feature collections, the texts of their codes, and the
// service client polling a loopback server on the manual clock.
#include "AppFixture.h"
#include "boating/AISManager.h"
#include "boating/AISShip.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "utils/Utils.h"

#include <QTest>
#include <QUrlQuery>

#include <json/json.h>

#include <cmath>

namespace {

using app::AISError;
using app::AISJSONSerializer;
using app::AISManager;
using app::AISShip;
using app::AISUtils;
using testsupport::LoopbackHttpServer;

// Failure here is recorded but not fatal: a test given broken text goes on with whatever value the
// reader left, so look at the first failure printed, which shows the text itself.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    // `newCharReader` returns a raw pointer that the caller owns, hence the unique pointer around
    // it.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// A feature of a ship at (lat, lon) with the given properties text (JSON members).
std::string feature(const std::string& properties, const std::string& coordinates = "[10.5,59.9]")
{
    // The coordinates are pasted in as raw JSON, longitude first as GeoJSON has it, so the default
    // is latitude 59.9 and longitude 10.5. Being raw text, they can also be booleans, quoted texts
    // or an array of the wrong length.
    return R"({"type":"Feature","geometry":{"type":"Point","coordinates":)" + coordinates +
           R"(},"properties":{)" + properties + "}}";
}

// The recorded sample the tests serve: `count` ships, MMSIs from 257000001 on.
std::string sample(int count)
{
    // The same count gives the same body each time, so tests may rely on the order: the ship at
    // index 1 is always 257000002.
    std::string body = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < count; ++i) {
        if (i)
            body += ',';
        // For i = 2 this gives MMSI 257000003, name "SHIP 2" and longitude 10.002000. The
        // longitude repeats after a hundred ships, which keeps every ship within 0.1 degree
        // however many are asked for.
        body += feature(R"("mmsi":)" + std::to_string(257000001 + i) +
                            R"(,"name":"SHIP )" + std::to_string(i) +
                            R"(","sog":0,"time":"2025-06-01T00:00:00.000Z","shipTypeCode":37)",
                        "[" + std::to_string(10 + (i % 100) * 0.001) + ",59.9]");
    }
    return body + "]}";
}

// Carries the status and the type only; the body is handed to the serializer separately. An empty
// type stands for an answer that names none.
platform::net::UrlResponse jsonResponse(int status = 200, QByteArray type = "application/json")
{
    platform::net::UrlResponse response;
    response.statusCode = status;
    response.headers = {{"Content-Type", type}};
    return response;
}

// Fixture joining the loopback server, the manual clock and a delegate that writes down what it
// hears. A test sets the server's reply, calls `startManager`, starts a poll itself and then waits
// for reports; nothing is polled before that.
class AIS : public apptest::AppFixture {
protected:
    void SetUp() override
    {
        // The server comes first because its address goes into the bundle settings written by the
        // next call.
        ASSERT_TRUE(server.start());
        useBaseUrl(QString::fromStdString(server.url("/ais/")));
        // The country table is kept in this shared cache, so one left by an earlier test would
        // answer instead of the file written below.
        app::TLVCache::cache().removeAllObjects();
        apptest::writeFile(bundle.filePath("AISMMSIMIDCountryMap.plist"),
                           platform::writePropertyList(QVariantMap{{"257", "NO"}, {"265", "SE"}, {"219", "DK"}}));
    }
    void TearDown() override
    {
        // The manager goes while the server, the clock and the delegate it was given still exist;
        // the base fixture is taken down last.
        manager.reset();
        server.stop();
        app::TLVCache::cache().removeAllObjects();
        AppFixture::TearDown();
    }
    // Runs once from `SetUp` and may be called again by a test that needs another address or body
    // cap. Such a test calls it before `startManager`, so that the manager is made under the new
    // settings. The default cap is 8 MiB, written as text like the other settings.
    void useBaseUrl(const QString& base, const QString& maxBody = "8388608")
    {
        // The base set-up is done here rather than in `SetUp`, and on the first call only; a
        // second call finds `platform` already there and just replaces the settings.
        if (!platform)
            AppFixture::SetUp();
        setBundle("2.1", "production",
                  QVariantMap{{"AISServiceBaseURL", base},
                              {"AISServiceAPIKey", "12345678-aaaa-bbbb-cccc-1234567890ab"},
                              {"AISServiceMaxBodyBytes", maxBody}});
        start();
    }
    // Each failure or answer reported to the delegate.
    struct Delegate : app::AISManagerDelegate {
        void AISManagerDidFetchShips(AISManager*, const std::vector<AISShip>& ships) override
        {
            // Reports are kept as short texts such as "ships 3", so a test can compare a whole
            // sequence of them in one go.
            reports << QString("ships %1").arg(ships.size());
        }
        void AISManagerDidFailWithError(AISManager*, const AISError& error) override
        {
            // Gives for example "failed URLErrorDomain -1004": the domain, then the code.
            reports << QString("failed %1 %2").arg(error.domain).arg(error.code);
        }
        QStringList reports;
    };
    // Makes the manager but starts no poll. The corners of the box are (latitude, longitude),
    // south-west first: 59.5 to 60 north and 10.25 to 11 east.
    void startManager()
    {
        manager = std::make_unique<AISManager>();
        manager->setDelegate(&delegate);
        manager->bbox = {{59.5, 10.25}, {60, 11}};
    }
    // `count` is the total since the test began, not the number of new reports, as the list is
    // never emptied. The wait runs the event loop for up to 20 s of real time and leaves the
    // manual clock where it is. The assertion ends only this helper, so the test itself goes on
    // after a failure.
    void waitForReports(int count)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.reports.size() >= count; }, 20000))
            << delegate.reports.join('\n').toStdString();
    }
    // Seconds from now to the next poll.
    double secondsToNextPoll() const { return *manager->nextFetchDate() - platform->scheduler().now(); }
    // Gives an empty query when nothing has been received, so a missing request shows up as a
    // failed comparison rather than a crash.
    QUrlQuery lastQuery()
    {
        const auto received = server.requests();
        return received.empty() ? QUrlQuery() : QUrlQuery(QString::fromStdString(received.back().query));
    }
    // Fully decoded, so that the SQL can be compared as plain text with what the query builders
    // return.
    static QString item(const QUrlQuery& query, const char* name)
    {
        return query.queryItemValue(name, QUrl::FullyDecoded);
    }

    // Members are destroyed in reverse order, so the manager goes before the delegate it points to
    // and before the server. Keep it declared last.
    LoopbackHttpServer server;
    Delegate delegate;
    std::unique_ptr<AISManager> manager;
};

// ---- Ships

TEST_F(AIS, FeaturesGiveShipsOnlyWithAUsableMMSIAndPosition)
{
    // A number must lie in 100000000 to 999999999, while a text must have exactly nine digits and
    // may begin with zeros. Only an MMSI given as a number fills `unformatted`; even the text
    // "257123456" leaves it empty. 4294967297 is 2^32 + 1, which would turn into 1 if it were cut
    // to 32 bits.
    const struct {
        const char* name;
        std::string feature;
        const char* mmsi; // nullptr: no ship
        std::optional<std::int64_t> unformatted;
    } cases[] = {
        {"number", feature(R"("mmsi":257123456)"), "257123456", 257123456},
        {"five-digit number", feature(R"("mmsi":12345)"), nullptr, std::nullopt},
        {"eight-digit number", feature(R"("mmsi":99999999)"), nullptr, std::nullopt},
        {"smallest nine-digit number", feature(R"("mmsi":100000000)"), "100000000", 100000000},
        {"largest nine-digit number", feature(R"("mmsi":999999999)"), "999999999", 999999999},
        {"nine-digit text with leading zeros", feature(R"("mmsi":"002570001")"), "002570001", std::nullopt},
        {"five-digit text", feature(R"("mmsi":"12345")"), nullptr, std::nullopt},
        {"missing", feature(R"("name":"X")"), nullptr, std::nullopt},
        {"nine-digit text", feature(R"("mmsi":"257123456")"), "257123456", std::nullopt},
        {"text that is no number", feature(R"("mmsi":"ABC")"), nullptr, std::nullopt},
        {"zero", feature(R"("mmsi":0)"), nullptr, std::nullopt},
        {"ten digits", feature(R"("mmsi":2571234567)"), nullptr, std::nullopt},
        {"ten-digit text", feature(R"("mmsi":"2571234567")"), nullptr, std::nullopt},
        {"past 32 bits", feature(R"("mmsi":4294967297)"), nullptr, std::nullopt},
        {"huge text", feature(R"("mmsi":"99999999999999999999999")"), nullptr, std::nullopt},
        {"negative", feature(R"("mmsi":-1)"), nullptr, std::nullopt},
        {"beyond any integer", feature(R"("mmsi":1e300)"), nullptr, std::nullopt},
        {"altitude", feature(R"("mmsi":257000001)", "[10,59,3]"), nullptr, std::nullopt},
        {"coordinates as texts", feature(R"("mmsi":257000001)", R"(["10","59"])"), nullptr, std::nullopt},
        {"coordinates as booleans", feature(R"("mmsi":257000001)", "[true,false]"), nullptr, std::nullopt},
        {"one coordinate", feature(R"("mmsi":257000001)", "[10]"), nullptr, std::nullopt},
        // A position out of range is not available: the ship stays, without one.
        {"latitude past the pole", feature(R"("mmsi":257000001)", "[10,90.5]"), "257000001", 257000001},
        {"longitude past the date line", feature(R"("mmsi":257000001)", "[-180.5,0]"), "257000001", 257000001},
        {"no geometry", R"({"properties":{"mmsi":257000001}})", nullptr, std::nullopt},
        {"no properties", R"({"geometry":{"coordinates":[1,2]}})", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto ship = AISShip::fromFeature(parse(c.feature));
        // Fatal on a mismatch, since the lines below read through `ship` and `c.mmsi`, and each of
        // them may be empty in a row that expects no ship.
        ASSERT_EQ(ship.has_value(), c.mmsi != nullptr) << c.name;
        if (!ship)
            continue;
        EXPECT_EQ(ship->mmsi, c.mmsi) << c.name;
        EXPECT_EQ(ship->unformattedMMSI, c.unformatted) << c.name;
        // A position is expected just where the row uses the default coordinates. A new row with
        // other valid coordinates would need this condition changed.
        EXPECT_EQ(ship->location.positionAvailable, c.feature.find("[10.5,59.9]") != std::string::npos) << c.name;
    }
    // Each dropped MMSI is said on the console, with what was given.
    EXPECT_EQ(console.filter("AIS: feature dropped, its MMSI 12345 is not nine digits").size(), 1)
        << console.join('\n').toStdString();
    // The quotes tell the two apart: the text "12345" is logged with them and the number without,
    // so each message is found once although both rows hold the same digits.
    EXPECT_EQ(console.filter(R"(AIS: feature dropped, its MMSI "12345" is not nine digits)").size(), 1);
}

TEST_F(AIS, AFeatureFillsEveryField)
{
    // Every value differs from the others of its kind, so two members swapped in the reading would
    // show. The four dimensions are chosen so that their sums differ too.
    const auto ship = AISShip::fromFeature(parse(feature(
        R"("mmsi":257123456,"imo":9074729,"name":"NORNE","cog":271.5,"sog":10,"time":"2025-06-01T12:30:15.250Z",)"
        R"("draught":57,"navStatusCode":5,"destination":"OSLO","eta":"06-01 14:00","callSign":"LAXP",)"
        R"("shipTypeCode":37,"dimensionToPort":5,"dimensionToStarboard":7,"dimensionToBow":80,"dimensionToStern":20)",
        "[10.75,59.91]")));
    ASSERT_TRUE(ship);
    // The feature lists 10.75 first and 59.91 second; the order is turned round on reading.
    EXPECT_EQ(ship->location.latitude, 59.91);
    EXPECT_EQ(ship->location.longitude, 10.75);
    EXPECT_EQ(ship->location.course, 271.5);
    // The feature gives knots and the ship holds metres per second: 10 × 1852 / 3600 = 5.1444.
    EXPECT_NEAR(ship->location.speed, 5.14444444, 1e-9);
    // Seconds since 1970 in UTC with the fraction kept: midnight of that day is 1748736000, and
    // 12:30:15.250 adds 45015.25.
    EXPECT_EQ(ship->location.timestamp, 1748781015.25);
    // No member of the feature gives this; it is a fixed value.
    EXPECT_EQ(ship->location.horizontalAccuracy, 0.0001);
    // Given as a number and held as text, as the MMSI is.
    EXPECT_EQ(ship->imo, "9074729");
    EXPECT_EQ(ship->name, "NORNE");
    EXPECT_EQ(ship->draught, 57);
    EXPECT_EQ(ship->navigationalStatus, 5);
    EXPECT_EQ(ship->destination, "OSLO");
    EXPECT_EQ(ship->eta, "06-01 14:00");
    EXPECT_EQ(ship->callsign, "LAXP");
    // The two digits of the code are split: 37 gives category 3 and detail 7.
    EXPECT_EQ(ship->shipTypeCategory, 3);
    EXPECT_EQ(ship->shipTypeCategoryDetail, 7);
    // The dimensions are distances from one point on board to each side, so opposite ones add up:
    // 5 + 7 wide and 80 + 20 long.
    EXPECT_EQ(ship->size.width, 12);
    EXPECT_EQ(ship->size.length, 100);

    // Absent, odd and oversized members.
    const auto sparse = AISShip::fromFeature(parse(feature(
        R"("mmsi":257000001,"imo":"93X","name":")" + std::string(300, 'N') +
        R"(","time":"2025-06-01 12:30:15","sog":"10","shipTypeCode":7,"navStatusCode":null)")));
    ASSERT_TRUE(sparse);
    // An IMO number with a letter in it is dropped, but the ship stays.
    EXPECT_EQ(sparse->imo, std::nullopt);
    // The name of 300 characters is cut to 256, not refused.
    EXPECT_EQ(sparse->name->size(), 256);
    // A space instead of the T makes the time unreadable, which leaves the timestamp empty.
    EXPECT_EQ(sparse->location.timestamp, std::nullopt);
    // The speed came as the text "10" and is not converted, so it counts as absent and gives 0.
    EXPECT_EQ(sparse->location.speed, 0);
    // A code of one digit is the category itself with detail 0; it is not read as category 0 with
    // detail 7.
    EXPECT_EQ(sparse->shipTypeCategory, 7);
    EXPECT_EQ(sparse->shipTypeCategoryDetail, 0);
    EXPECT_EQ(AISShip::fromFeature(parse(feature(R"("mmsi":257000001,"imo":"9074729")")))->imo, "9074729");

    // Identity is the MMSI alone.
    AISShip other = *sparse;
    // Equality and hash must both ignore the name: a ship whose name changes between polls has to
    // be found again under the same key.
    other.name = "ELSE";
    EXPECT_EQ(other, *sparse);
    EXPECT_EQ(qHash(other), qHash(*sparse));
    EXPECT_FALSE(other == *ship);
}

TEST_F(AIS, ReportTimesAreReadInTheOneFormOnly)
{
    EXPECT_EQ(AISShip::dateFromString("1970-01-01T00:00:01.500Z"), 1.5);
    // In turn: no fraction, month 13, 30 February, hour 24, a plus sign in place of the Z, nothing
    // at all, and a full-width digit 2. That last one is a digit to Unicode but not to ASCII, so a
    // check by Unicode class would let it through.
    for (const char* text : {"2025-06-01T12:30:15Z", "2025-13-01T00:00:00.000Z", "2025-02-30T00:00:00.000Z",
                             "2025-06-01T24:00:00.000Z", "2025-06-01T12:30:15.000+", "", "２025-06-01T12:30:15.000Z"})
        EXPECT_EQ(AISShip::dateFromString(text), std::nullopt) << text;
}

TEST_F(AIS, CodesGiveTheirTexts)
{
    // The detail matters only for some codes: 73 adds "Hazard C" to its category and 84 adds
    // "Hazard D", while 75 and 89 give the plain category. 29, inside the twenties, has a text of
    // its own, and the single digit 7 gives the same text as 75.
    const struct {
        int code;
        const char* category;
    } types[] = {{37, "Pleasure Craft"}, {7, "Cargo"}, {0, "Unknown"}, {29, "SAR Aircraft"}, {21, "Wing in Ground"},
                 {31, "Tug"}, {52, "Tug"}, {73, "Cargo - Hazard C"}, {75, "Cargo"}, {84, "Tanker - Hazard D"},
                 {89, "Tanker"}, {19, "Reserved"}, {60, "Passenger"}, {90, "Unknown"}, {99, "Unknown"}};
    for (const auto& t : types) {
        // Goes through a feature rather than calling with two digits, so that the split of the
        // code and the text are checked together.
        const auto ship = AISShip::fromFeature(parse(feature(R"("mmsi":257000001,"shipTypeCode":)" + std::to_string(t.code))));
        EXPECT_EQ(AISUtils::stringFromAISShipTypeCategory(ship->shipTypeCategory, ship->shipTypeCategoryDetail),
                  t.category)
            << t.code;
    }
    // 10 and 13 lie in the known range but are reserved. From 16 up, and below zero, the text is
    // the same as for 15.
    const struct {
        int status;
        const char* text;
    } statuses[] = {{0, "Under way using engine"}, {8, "Under way sailing"}, {10, "Reserved"}, {13, "Reserved"},
                    {14, "AIS-SART"}, {15, "Default"}, {16, "Default"}, {-1, "Default"}, {INT32_MAX, "Default"}};
    for (const auto& s : statuses)
        EXPECT_EQ(AISUtils::stringFromAISNavigationStatus(s.status), s.text) << s.status;
}

TEST_F(AIS, CountryCodesComeFromTheMIDTableKeptInTheCache)
{
    // The first three digits are looked up in the table written by `SetUp`; a prefix it lacks, or
    // an empty MMSI, gives a dash.
    EXPECT_EQ(AISUtils::countryCodeFromAISMMSI("257123456"), "NO");
    EXPECT_EQ(AISUtils::countryCodeFromAISMMSI("999123456"), "-");
    EXPECT_EQ(AISUtils::countryCodeFromAISMMSI(""), "-");
    // Read once: the table stays in the cache, and is read again after an eviction.
    apptest::writeFile(bundle.filePath("AISMMSIMIDCountryMap.plist"),
                       platform::writePropertyList(QVariantMap{{"257", "XX"}}));
    // The file just written has no 265, so "SE" can only come from the table already in the cache.
    EXPECT_EQ(AISUtils::countryCodeFromAISMMSI("265000001"), "SE");
    app::TLVCache::cache().removeAllObjects();
    EXPECT_EQ(AISUtils::countryCodeFromAISMMSI("257123456"), "XX");
}

// ---- Answers

TEST_F(AIS, AnAnswerCountsEveryFeatureAndKeepsTheShips)
{
    // Four elements: a good ship, one without geometry, a good ship and the bare number 7. The
    // total counts them all, whereas only the two good ones become ships.
    const std::string body = R"({"type":"FeatureCollection","features":[)" + feature(R"("mmsi":257000001)") + "," +
                             R"({"properties":{"mmsi":257000002}},)" + feature(R"("mmsi":257000003)") + R"(,7]})";
    const AISJSONSerializer serializer;
    // The type may be the GeoJSON one and may carry a parameter such as the charset.
    for (const QByteArray type : {"application/json", "application/vnd.geo+json; charset=utf-8"}) {
        AISError error{"none", 1};
        const auto answer = serializer.responseObject(jsonResponse(200, type), QByteArray::fromStdString(body), &error);
        ASSERT_TRUE(answer) << type.constData();
        EXPECT_EQ(answer->totalCount, 4u);
        ASSERT_EQ(answer->ships.size(), 2u);
        EXPECT_EQ(answer->ships[0].mmsi, "257000001");
        EXPECT_EQ(answer->ships[1].mmsi, "257000003");
    }
}

TEST_F(AIS, WhatIsNoFeatureCollectionFailsInTheAISDomain)
{
    // A collection that would be accepted with status 200 and a JSON type, as the last check of
    // this test shows. In the rows that use it, only the status or the type can be the cause of
    // the refusal.
    const std::string collection = R"({"features":[]})";
    const struct {
        const char* name;
        platform::net::UrlResponse response;
        std::string body;
    } cases[] = {
        {"array", jsonResponse(), "[]"},
        {"no features", jsonResponse(), R"({"type":"FeatureCollection"})"},
        {"features not an array", jsonResponse(), R"({"features":{}})"},
        {"not JSON", jsonResponse(), "<html>"},
        {"nested past the reader", jsonResponse(), std::string(5000, '[') + std::string(5000, ']')},
        {"error status", jsonResponse(500), collection},
        {"other type", jsonResponse(200, "text/html"), collection},
        {"no type", jsonResponse(200, ""), collection},
        {"over the size cap", jsonResponse(), R"({"features":[],"pad":")" + std::string(64, 'x') + "\"}"},
    };
    // The cap is 64 bytes. The good collection has 15 and fits; the padded one is valid JSON with
    // a features array but has 88, so its length is what refuses it.
    const AISJSONSerializer serializer(64);
    for (const auto& c : cases) {
        AISError error;
        EXPECT_FALSE(serializer.responseObject(c.response, QByteArray::fromStdString(c.body), &error)) << c.name;
        EXPECT_EQ(error, (AISError{"AISManagerErrorDomain", 0})) << c.name;
    }
    // The error pointer may be null, and the collection need not carry a "type" member.
    EXPECT_TRUE(serializer.responseObject(jsonResponse(), QByteArray::fromStdString(collection), nullptr));
}

// An answer is taken or refused alike whether it is read whole or cut to the ships a poll keeps:
// a ship written with a trailing comma (not JSON) fails the answer wherever it stands.
TEST_F(AIS, AnAnswerIsJudgedAlikeWholeOrCutToTheShipsKept)
{
    const std::string first = R"("mmsi":257123456,"name":"NORNE","time":"2025-06-01T12:30:15.250Z")";
    const std::string second = R"("mmsi":257000002)";
    // Each argument is the inside of a properties object, so a comma added at its end lands just
    // before the closing brace.
    const auto answer = [](const std::string& a, const std::string& b) {
        return R"({"type":"FeatureCollection","features":[)" + feature(a) + "," + feature(b) + "]}";
    };
    const struct {
        const char* name;
        std::string body;
        bool taken;
    } cases[] = {
        {"standard", answer(first, second), true},
        {"trailing comma in a kept ship", answer(first + ",", second), false},
        {"trailing comma in a ship past those kept", answer(first, second + ","), false},
    };
    for (const auto& c : cases) {
        // 0 sets no limit, 1 cuts the answer to its first ship and 3 is more than there are. With
        // 1, the bad second ship is not among those kept, yet the answer must still be refused.
        for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(std::string(c.name) + ", keeping " + std::to_string(keep));
            AISError error;
            const AISJSONSerializer serializer(AISJSONSerializer::kDefaultMaxBodyBytes, keep);
            const auto read = serializer.responseObject(jsonResponse(), QByteArray::fromStdString(c.body), &error);
            ASSERT_EQ(read.has_value(), c.taken);
            if (read)
                EXPECT_EQ(read->ships.size(), keep == 1 ? 1u : 2u);
            else
                EXPECT_EQ(error, (AISError{"AISManagerErrorDomain", 0}));
        }
    }
}

// ---- Queries

TEST_F(AIS, TheAreaQueryAsksForTheKeptShipsByTheirNineDigits)
{
    const app::AISBoundingBox box{{59.5, 10.25}, {60, 11}};
    // Left open by one parenthesis on purpose: the query without kept ships just closes it, and
    // the one with them adds its OR inside, so that the kept ships are found whatever their age or
    // place. The box is (latitude, longitude) but the envelope puts longitude first.
    const QString head = "SELECT * FROM current WHERE (((sog > 0 AND age(now(), time) < interval '5 minutes') OR "
                         "(sog = 0 AND age(now(), time) < interval '15 minutes')) AND "
                         "ST_Intersects(geom,ST_MakeEnvelope(10.25,59.5,11,60, 4326))";
    EXPECT_EQ(AISManager::areaQuery(box, {}), head + ")");
    // One kept ship came with its MMSI as a text: it has no unformatted number.
    const auto fromText = AISShip::fromFeature(parse(feature(R"("mmsi":"002571234")")));
    const auto fromNumber = AISShip::fromFeature(parse(feature(R"("mmsi":265000001)")));
    // Makes sure the number in the query below has to come from the text.
    ASSERT_FALSE(fromText->unformattedMMSI);
    // The MMSIs are compared as numbers, so "002571234" is asked for as 2571234. The order is that
    // of the list.
    EXPECT_EQ(AISManager::areaQuery(box, {*fromNumber, *fromText}), head + " OR (mmsi IN (265000001,2571234)))");
    // West, south, east, north. Very small values come out in exponent form.
    EXPECT_EQ(AISManager::stringFromBBox({{-33.25, -70.5}, {1e-7, 0.1}}), "-70.5,-33.25,0.1,1e-07");
    // An area across the 180 degree meridian (its west edge east of its east edge) is asked as
    // its two halves, not as the envelope the long way round.
    EXPECT_EQ(AISManager::areaQuery({{-17.5, 178.5}, {-16, -179.25}}, {}),
              "SELECT * FROM current WHERE (((sog > 0 AND age(now(), time) < interval '5 minutes') OR "
              "(sog = 0 AND age(now(), time) < interval '15 minutes')) AND "
              "(ST_Intersects(geom,ST_MakeEnvelope(178.5,-17.5,180,-16, 4326)) OR "
              "ST_Intersects(geom,ST_MakeEnvelope(-180,-17.5,-179.25,-16, 4326))))");
    EXPECT_EQ(AISManager::stringFromBBox(AISManager::bboxForNordicCountries()), "3,54,33,74");
}

TEST_F(AIS, SearchTextsAreCleanedToWhatTheServiceMaySee)
{
    // The limit is 30 UTF-16 units, counted with the accents. After 28 letters an "e" with one
    // accent just fits; after 29 it would make 31 and is dropped whole, letter included. In the
    // row with a space before the "e", the space is left at the end after the cut and has to be
    // trimmed again. The wildcards % and _ stay, as the query escapes them.
    const struct {
        QString text;
        QString cleaned;
    } cases[] = {
        {" abc ", "ABC"},
        {QString(40, u'q'), QString(30, u'Q')},
        {"\t\n  ", ""},
        {"o'brien_1%", "O'BRIEN_1%"},
        {"a;b\\c\"d(e)*", "ABCDE"},
        {"bø-12/3.x", "BØ-12/3.X"},
        // Accents count: a composed character that does not fit whole is left out, however many
        // accents it carries.
        {QString(28, u'a') + "e\u0301z", QString(28, u'A') + "E\u0301"},
        {QString(29, u'a') + "e\u0301z", QString(29, u'A')},
        {QString(29, u'a') + "e" + QString(40, QChar(0x0301)), QString(29, u'A')},
        {QString(28, u'a') + " e" + QString(40, QChar(0x0301)), QString(28, u'A')},
        {"e" + QString(40, QChar(0x0301)), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AISManager::stringStrippedToBasicCharacters(c.text), c.cleaned) << c.text;
    EXPECT_TRUE(AISManager::stringIsDigitsOnly("0123"));
    EXPECT_FALSE(AISManager::stringIsDigitsOnly("12A"));
    // Empty text must not count as digits, although no character in it is anything else.
    EXPECT_FALSE(AISManager::stringIsDigitsOnly(""));
}

TEST_F(AIS, SearchQueriesMatchTheTextLiterally)
{
    // The same ages as in the area query, but over the fixed box of the Nordic countries rather
    // than the one on the map.
    const QString where = "SELECT * FROM current WHERE ((sog > 0 AND age(now(), time) < interval '5 minutes') OR "
                          "(sog = 0 AND age(now(), time) < interval '15 minutes')) AND "
                          "ST_Intersects(geom,ST_MakeEnvelope(3,54,33,74, 4326))";
    // Digits alone search the start of the MMSI, which is cast to text because it is stored as a
    // number.
    EXPECT_EQ(AISManager::searchQuery("123"), where + " AND CAST(mmsi AS text) LIKE '123%' ESCAPE '\\'");
    // The quote is doubled everywhere, but % and _ are escaped only in the LIKE patterns, since =
    // knows no wildcards. In the pattern ending \%% the first % is the one typed and the second is
    // the wildcard. Ranks run from the exact name through the exact call sign and the start of a
    // name to a match inside a name; a ship matched only by the start of its call sign meets no
    // WHEN.
    EXPECT_EQ(AISManager::searchQuery("O'B_1%"),
              where + " AND (name = 'O''B_1%' OR name LIKE 'O''B\\_1\\%%' ESCAPE '\\' OR "
                      "name LIKE '%O''B\\_1\\%%' ESCAPE '\\' OR \"callSign\" LIKE 'O''B\\_1\\%%' ESCAPE '\\') "
                      "ORDER BY CASE WHEN name = 'O''B_1%' THEN 1 WHEN \"callSign\" = 'O''B_1%' THEN 2 "
                      "WHEN name LIKE 'O''B\\_1\\%%' ESCAPE '\\' THEN 3 "
                      "WHEN name LIKE '%O''B\\_1\\%%' ESCAPE '\\' THEN 4 END ASC");
    // One letter among the digits is enough to search names and call signs instead.
    EXPECT_TRUE(AISManager::searchQuery("12A").contains("name = '12A'"));
}

TEST_F(AIS, RetryDelaysFollowTheKindOfFailure)
{
    // Three kinds: a bad answer waits a fixed 40 s, connection failures wait 3 s plus one for each
    // retry up to 13 s, and other codes wait 20 s whatever the count. So -1004 at 9 retries gives
    // 12 s, and -1009 at 50 stays at 13 s. For -999 there is no delay at all.
    const struct {
        AISError error;
        unsigned retries;
        std::optional<std::int64_t> delayMs;
    } cases[] = {
        {{"AISManagerErrorDomain", 0}, 1, 40000},  {{"URLErrorDomain", -999}, 1, std::nullopt},
        {{"URLErrorDomain", -1001}, 1, 4000},      {{"URLErrorDomain", -1004}, 9, 12000},
        {{"URLErrorDomain", -1005}, 10, 13000},    {{"URLErrorDomain", -1006}, 2, 5000},
        {{"URLErrorDomain", -1008}, 3, 6000},      {{"URLErrorDomain", -1009}, 50, 13000},
        {{"URLErrorDomain", -1011}, 1, 4000},      {{"URLErrorDomain", -1003}, 1, 20000},
        {{"URLErrorDomain", -1202}, 5, 20000},     {{"URLErrorDomain", -1}, 5, 20000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AISManager::retryDelayMs(c.error, c.retries), c.delayMs) << c.error.code << " " << c.retries;
}

// ---- Polling and search against the loopback server

TEST_F(AIS, PollsEveryTwentySecondsWithTheExactQuery)
{
    server.setReply("/ais/sql", {200, sample(3), {{"Content-Type", "application/json"}}});
    startManager();
    manager->fetchNewInformation();
    waitForReports(1);
    auto ship = manager->ships().at(1);
    // Set after the first poll, so that one asks for the area alone and the later ones add this
    // ship, 257000002.
    manager->includedShips = {ship};
    for (int poll = 1; poll <= 3; ++poll) {
        if (poll > 1) {
            EXPECT_EQ(secondsToNextPoll(), 20.0);
            // One millisecond short of the interval. The event loop is then run so that a request
            // sent too early would have a chance to be counted.
            platform->scheduler().advance(19999);
            QCoreApplication::processEvents();
            EXPECT_EQ(server.requestCount(), size_t(poll - 1));
            platform->scheduler().advance(1);
            waitForReports(poll);
        }
        EXPECT_EQ(delegate.reports.last(), "ships 3");
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), size_t(poll));
        EXPECT_EQ(requests.back().path, "/ais/sql");
        const QUrlQuery query = lastQuery();
        QStringList names;
        for (const auto& [name, value] : query.queryItems())
            names << name;
        // The order is checked as well as the names.
        EXPECT_EQ(names, QStringList({"api_key", "sql", "limit", "orderby", "format"}));
        EXPECT_EQ(item(query, "api_key"), "12345678-aaaa-bbbb-cccc-1234567890ab");
        EXPECT_EQ(item(query, "sql"), AISManager::areaQuery(manager->bbox, poll == 1 ? std::vector<AISShip>{}
                                                                                       : manager->includedShips));
        EXPECT_EQ(item(query, "limit"), "2222");
        EXPECT_EQ(item(query, "orderby"), "draught:desc");
        EXPECT_EQ(item(query, "format"), "geojson");
    }
    // The kept ship must stand in the SQL as sent, not just in what `areaQuery` returns for it.
    EXPECT_TRUE(item(lastQuery(), "sql").endsWith(" OR (mmsi IN (257000002)))"));
    // Three polls have two intervals of 20 s between them; waiting for the answers does not move
    // this clock.
    EXPECT_EQ(platform->scheduler().elapsedMs(), 40000);
    // The key never reaches the console.
    EXPECT_FALSE(console.join('\n').contains("12345678-aaaa")) << console.join('\n');
}

TEST_F(AIS, TheShipsLimitIsReachedAtTwoThousandTwoHundredAndTwentyTwo)
{
    startManager();
    // Exactly as many ships as the query's "limit" asks for; one fewer, further down, must clear
    // the flag again.
    server.setReply("/ais/sql", {200, sample(2222), {{"Content-Type", "application/json"}}});
    manager->fetchNewInformation();
    waitForReports(1);
    EXPECT_TRUE(manager->isAtShipsLimit());
    EXPECT_EQ(manager->ships().size(), 2222u);
    server.setReply("/ais/sql", {200, sample(2221), {{"Content-Type", "application/json"}}});
    manager->fetchNewInformation();
    waitForReports(2);
    EXPECT_FALSE(manager->isAtShipsLimit());
}

TEST_F(AIS, ConnectionFailuresWaitLongerEachTimeUntilASuccess)
{
    // Started only to get an address and then stopped, so that nothing listens there and
    // connections are refused.
    LoopbackHttpServer closed;
    ASSERT_TRUE(closed.start());
    const QString closedUrl = QString::fromStdString(closed.url("/ais/"));
    closed.stop();
    useBaseUrl(closedUrl);
    startManager();
    manager->fetchNewInformation();
    QList<double> delays;
    for (int failure = 1; failure <= 12; ++failure) {
        waitForReports(failure);
        EXPECT_EQ(delegate.reports.last(), "failed URLErrorDomain -1004");
        delays << secondsToNextPoll();
        // Moves the clock by just the delay announced, which makes the next poll due. If the
        // manager waited any longer, the next `waitForReports` would run out.
        platform->scheduler().advance(static_cast<std::int64_t>(delays.last() * 1000));
    }
    // Failure n waits 3 + n seconds until the tenth reaches 13. The retry count itself is not
    // capped and goes on to 12.
    EXPECT_EQ(delays, QList<double>({4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13, 13}));
    EXPECT_EQ(manager->retryCount(), 12u);
}

TEST_F(AIS, BadAnswersWaitFortySecondsAndASuccessResetsTheCount)
{
    startManager();
    const struct {
        const char* name;
        LoopbackHttpServer::Reply reply;
    } cases[] = {
        {"error status", {500, R"({"features":[]})", {{"Content-Type", "application/json"}}}},
        {"other type", {200, R"({"features":[]})", {{"Content-Type", "text/plain"}}}},
        {"not JSON", {200, "<html>", {{"Content-Type", "application/json"}}}},
    };
    int reports = 0;
    for (const auto& c : cases) {
        server.setReply("/ais/sql", c.reply);
        // Polls at once instead of letting the 40 s pass; the retry count must still go up by one
        // for each failure, though they differ in kind.
        manager->fetchNewInformation();
        waitForReports(++reports);
        EXPECT_EQ(delegate.reports.last(), "failed AISManagerErrorDomain 0") << c.name;
        EXPECT_EQ(secondsToNextPoll(), 40.0) << c.name;
    }
    EXPECT_EQ(manager->retryCount(), 3u);
    server.setReply("/ais/sql", {200, sample(1), {{"Content-Type", "application/vnd.geo+json"}}});
    // This poll is the one the manager planned after the last failure, not one started by the
    // test.
    platform->scheduler().advance(40000);
    waitForReports(++reports);
    EXPECT_EQ(delegate.reports.last(), "ships 1");
    EXPECT_EQ(manager->retryCount(), 0u);
    EXPECT_EQ(manager->ships().front().mmsi, "257000001");
}

TEST_F(AIS, AnOversizedBodyFailsLikeOneThatIsNotJson)
{
    // Called again to lower the cap to 1000 bytes, before the manager is made. Each sample ship
    // takes more than 100 bytes, so twenty are well over it.
    useBaseUrl(QString::fromStdString(server.url("/ais/")), "1000");
    startManager();
    server.setReply("/ais/sql", {200, sample(20), {{"Content-Type", "application/json"}}});
    manager->fetchNewInformation();
    waitForReports(1);
    EXPECT_EQ(delegate.reports.last(), "failed AISManagerErrorDomain 0");
    EXPECT_EQ(secondsToNextPoll(), 40.0);
}

TEST_F(AIS, ATimedOutPollWaitsByItsRetryCount)
{
    LoopbackHttpServer::Reply stalled;
    stalled.stall = true;
    server.setReply("/ais/sql", stalled);
    startManager();
    manager->fetchNewInformation();
    // The request must have arrived before the clock moves, so that the time-out hits a poll that
    // is really waiting for its answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, 20000));
    platform->scheduler().advance(static_cast<std::int64_t>(AISManager::kPollTimeLimitSeconds * 1000));
    waitForReports(1);
    EXPECT_EQ(delegate.reports.last(), "failed URLErrorDomain -1001");
    // A time-out is delayed like a refused connection: 3 s plus one for the first retry, not the
    // fixed 40 s of a bad answer.
    EXPECT_EQ(secondsToNextPoll(), 4.0);
    server.releaseStalled();
}

// A server that sends a byte with every second never trips the no-progress time-out: the
// poll's own limit ends it as a time-out at its 15 s, before the next poll would be due. The
// clock moves a second only once another byte has come, so the answer is never silent. (Served
// without a type the server compresses: a compressed drip stays in the compressor, unheard.)
TEST_F(AIS, ADripOfAByteASecondFailsThePollWithinItsInterval)
{
    const auto drip = LoopbackHttpServer::Reply::drip(1 << 20, 50);
    server.setReply("/ais/sql", drip);
    startManager();
    manager->fetchNewInformation();
    std::int64_t waited = 0;
    // The second condition bounds the loop, so a poll that never ends fails the checks below
    // instead of hanging the test.
    while (delegate.reports.isEmpty() && waited < AISManager::kPollIntervalMs) {
        // Read before waiting, so each turn needs at least one byte more than the last. The wait
        // is in real time; only the line after it moves the manual clock.
        const std::int64_t sent = server.generatedBytesSent();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.generatedBytesSent() > sent; }, 20000))
            << "waited 20 s for byte " << sent + 1;
        platform->scheduler().advance(1000);
        waited += 1000;
    }
    EXPECT_EQ(delegate.reports, QStringList({"failed URLErrorDomain -1001"})) << "after " << waited << " ms";
    // The report has to be there once the fifteenth advance is done; one turn later would give
    // 16000.
    EXPECT_EQ(waited, static_cast<std::int64_t>(AISManager::kPollTimeLimitSeconds * 1000));
    EXPECT_EQ(secondsToNextPoll(), 4.0);
}

TEST_F(AIS, CancelledPollsAreSilent)
{
    LoopbackHttpServer::Reply stalled;
    stalled.stall = true;
    server.setReply("/ais/sql", stalled);
    startManager();
    manager->fetchNewInformation();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, 20000));
    // A new poll drops the running one; `abort` drops the second.
    manager->fetchNewInformation();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 2; }, 20000));
    manager->abort();
    // `task` gives a weak pointer: expired means that nothing holds the dropped request any more.
    EXPECT_TRUE(manager->task().expired());
    // Dropping a poll is no failure and must not lengthen later delays.
    EXPECT_EQ(manager->retryCount(), 0u);
    server.releaseStalled();
    // Six poll intervals, so anything still planned by the aborted polls would come due here.
    platform->scheduler().advance(120000);

    // A manager gone before its answer hears nothing and leaves no poll behind.
    server.setReply("/ais/sql", {200, sample(1), {{"Content-Type", "application/json"}}});
    auto gone = std::make_unique<AISManager>();
    // The same delegate as the other manager's, so a stray report from this one would show in the
    // same list.
    gone->setDelegate(&delegate);
    gone->fetchNewInformation();
    gone.reset();

    // A later poll's answer is the first report: none came from the dropped ones.
    manager->fetchNewInformation();
    waitForReports(1);
    EXPECT_EQ(delegate.reports, QStringList({"ships 1"}));
    manager->abort();
    platform->scheduler().advance(120000);
    EXPECT_EQ(delegate.reports, QStringList({"ships 1"}));
}

TEST_F(AIS, SearchesSendTheCleanedTextOrNothing)
{
    int calls = 0;
    std::optional<std::vector<AISShip>> found;
    std::optional<AISError> failed;
    // Writes to the locals above by reference, so the test waits for each search to finish before
    // it goes on or ends.
    const auto completion = [&](std::optional<std::vector<AISShip>> ships, std::optional<AISError> error) {
        ++calls;
        found = std::move(ships);
        failed = error;
    };
    // The text is cleaned to nothing, so no request is made: the completion is called before the
    // function returns, with neither ships nor an error, and there is no task.
    EXPECT_EQ(AISManager::searchWithText(" \t ", completion), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(found);
    EXPECT_FALSE(failed);
    EXPECT_EQ(server.requestCount(), 0u);

    server.setReply("/ais/sql", {200, sample(2), {{"Content-Type", "application/json"}}});
    const auto task = AISManager::searchWithText(" o'brien_1% ", completion);
    ASSERT_TRUE(task);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 2; }, 20000));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 2u);
    const QUrlQuery query = lastQuery();
    EXPECT_EQ(item(query, "sql"), AISManager::searchQuery("O'BRIEN_1%"));
    // Searches have their own, much smaller limit. They send no "orderby" item; a search by name
    // ranks its results within the SQL.
    EXPECT_EQ(item(query, "limit"), "22");
    EXPECT_FALSE(query.hasQueryItem("orderby"));
    EXPECT_EQ(item(query, "format"), "geojson");

    server.setReply("/ais/sql", {503, "busy", {{"Content-Type", "text/plain"}}});
    // The returned task is not kept here, and the search must still reach its completion.
    AISManager::searchWithText("123", completion);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 3; }, 20000));
    // `found` held two ships from the search before, so this shows that the failure passed on no
    // ships.
    EXPECT_FALSE(found);
    EXPECT_EQ(failed, (AISError{"AISManagerErrorDomain", 0}));
    EXPECT_EQ(item(lastQuery(), "sql"), AISManager::searchQuery("123"));
}

} // namespace
