// The person and the place of the directory: both JSON forms of a person, the place's forms,
// and the names, addresses, numbers, positions and texts screens read from them.
#include "AppFixture.h"
#include "JsonText.h"
#include "location/LocationManager.h"
#include "search/PersonRecords.h"
#include "search/PlaceRecords.h"
#include "support/QtPrinters.h"

#include <json/json.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using apptest::parseJson;
using apptest::AppFixture;
using app::BasePerson;
using app::BaseValueObject;
using app::MapLocation;

// Which of the two forms is read depends on the text: an object whose "type" is "Feature" is taken
// as a map-search hit, other objects as a directory record. The tests use the result without a
// null check, so even an array or "{}" has to yield an object.
std::shared_ptr<BasePerson> person(const std::string& text)
{
    return BaseValueObject::initWithInfo<BasePerson>(parseJson(text));
}

// A map-search hit: "type" "Feature" plus the given members.
std::shared_ptr<BasePerson> feature(const std::string& members)
{
    // The members are spliced in as raw JSON, so callers pass them without outer braces. An empty
    // string adds no comma, which keeps feature("") parseable as an object holding just the type.
    return person(R"({"type": "Feature")" + (members.empty() ? "" : ", " + members) + "}");
}

// Places go through the same factory as persons, and "[]" must likewise give a usable, empty
// object.
std::shared_ptr<MapLocation> place(const std::string& text)
{
    return BaseValueObject::initWithInfo<MapLocation>(parseJson(text));
}

// The location manager is a process-wide singleton, so a fix delivered in one test would reach the
// next unless it is dropped on both sides of each test.
class PersonPlaceRecords : public AppFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up before the reset and torn down after the one in TearDown, so
        // the manager from a test is gone before the fixture's own state is.
        AppFixture::SetUp();
        app::LocationManager::resetInstance();
    }
    void TearDown() override
    {
        app::LocationManager::resetInstance();
        AppFixture::TearDown();
    }
    // The device stands just north of (0, 10).
    void standNearTheEquator()
    {
        // The manager is fetched before the fix is set, so that it exists when the fix arrives;
        // the closing assertion checks that it did. A failed ASSERT leaves this helper alone and
        // the calling test carries on.
        auto& source = app::LocationManager::getInstance();
        platform->location().startUpdatingLocation();
        platform::LocationFix here;
        // One thousandth of a degree of latitude is about 111 m. The distances expected below
        // build on this: a point at latitude 0.002 is 111 m away, one at 0.003 is 222 m away.
        here.latitude = 0.001;
        here.longitude = 10;
        platform->location().setFix(here);
        ASSERT_TRUE(source.currentLocation());
    }
    // An Info.plist declaring these URL schemes, one URL type each, and a new start over it.
    void declareUrlSchemes(const QStringList& schemes)
    {
        QVariantList types;
        // Each scheme gets a dictionary of its own, so the number of URL types equals the number
        // of schemes passed. The sharing test depends on that count and on the order.
        for (const QString& scheme : schemes)
            types << QVariantMap{{"CFBundleURLSchemes", QVariantList{scheme}}};
        apptest::writeFile(bundle.filePath("Info.plist"),
                           platform::writePropertyList(QVariantMap{{"CFBundleURLTypes", types}}));
        // The property list has to be on disk before the start, which is what makes the
        // application read it.
        start();
    }
};

TEST_F(PersonPlaceRecords, PersonIdsOfBothForms)
{
    // For a hit, "recordId" beats "id", which beats the href of the first link; a null "recordId"
    // counts as missing, and a link that is no object gives nothing. For a directory record
    // "record_id" beats "recordId". A numeric id is turned into text, and a value that is no
    // object has an empty id.
    const struct {
        const char* json;
        const char* id;
    } cases[] = {
        {R"({"type": "Feature", "recordId": "7", "id": "9"})", "7"},
        {R"({"type": "Feature", "id": "9", "links": [{"href": "h"}]})", "9"},
        {R"({"type": "Feature", "links": [{"href": "h"}, {"href": "g"}]})", "h"},
        {R"({"type": "Feature", "recordId": null, "links": ["x"]})", ""},
        {R"({"type": "Feature", "id": 9})", "9"},
        {R"({"recordId": "7", "record_id": "8"})", "8"},
        {R"({"recordId": "7"})", "7"},
        {R"({"type": "feature", "recordId": "7", "id": "9"})", "7"},
        {R"(["Feature"])", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(person(c.json)->getId(), c.id) << c.json;
}

TEST_F(PersonPlaceRecords, PersonPositionsAndDistance)
{
    standNearTheEquator();
    // Without geometry the point list is null rather than empty.
    const auto none = feature(R"("name": "N")");
    EXPECT_FALSE(none->locationPoints);
    EXPECT_FALSE(none->getBaseLocation());
    EXPECT_FALSE(none->getLocation());
    // This is the largest finite double, so a person without a position sorts behind those with
    // one. A place without a position answers infinity instead.
    EXPECT_EQ(none->getDistance(), 1.7976931348623157e308);
    EXPECT_FALSE(none->getStringWithDistance());

    // A point at (0, 0) is kept: no pin position, but a distance to it.
    const auto origin = feature(R"("geometry": {"type": "Point", "coordinates": [0, 0]})");
    ASSERT_TRUE(origin->locationPoints);
    ASSERT_EQ(origin->locationPoints->size(), 1u);
    EXPECT_FALSE(origin->getLocation());
    // Ten degrees along the equator at about 111,195 m each make 1,111,949 m; the device's small
    // offset to the north disappears in the tolerance.
    EXPECT_NEAR(origin->getDistance(), 1111949, 10);
    EXPECT_TRUE(origin->getStringWithDistance());

    // Coordinates are longitude first, then latitude. Three entries survive: the first two and
    // [12, 2, 5], whose third number is ignored. The null, the single number and the pair with a
    // text are dropped without losing the rest.
    const auto points = feature(R"("geometry": {"type": "MultiPoint",
        "coordinates": [[10, 0.002], [11, 1], null, [12, 2, 5], [1], ["a", 2]]})");
    ASSERT_TRUE(points->locationPoints);
    ASSERT_EQ(points->locationPoints->size(), 3u);
    // The first surviving point supplies the pin position.
    EXPECT_EQ(points->getLocation()->latitude, 0.002);
    EXPECT_NEAR(points->getDistance(), 111, 1);
    // When no entry is usable, the list is null again, just as when "coordinates" is missing.
    EXPECT_FALSE(feature(R"("geometry": {"type": "Point", "coordinates": [5]})")->locationPoints);
    EXPECT_FALSE(feature(R"("geometry": {"type": "Point"})")->locationPoints);

    // The main address's record comes first, even without a position; the distance goes to
    // the first address that has one.
    const auto addressed = feature(R"("geometry": {"coordinates": [12, 2]},
        "addresses": [{"streetName": "A", "coordinates": [0, 0]}, {"streetName": "B", "coordinates": [10, 0.003]}])");
    // The two pointers are compared, so this must be the very record of address 0 and not an equal
    // copy. That record stands at (0, 0), which counts as no position: there is no pin and no
    // distance text, while getDistance moves on to address B, 0.002 degrees or 222 m away.
    EXPECT_EQ(addressed->getBaseLocation(), (*addressed->addresses)[0]->location);
    EXPECT_FALSE(addressed->getLocation());
    EXPECT_FALSE(addressed->getStringWithDistance());
    EXPECT_NEAR(addressed->getDistance(), 222, 1);
    // Selecting address B makes its record the main one, so a pin position appears.
    addressed->setAddressToUse(1);
    EXPECT_NEAR(addressed->getLocation()->latitude, 0.003, 1e-6);
    // An index outside the list: as without addresses.
    addressed->setAddressToUse(2);
    // Two addresses allow the indexes 0 and 1. With 2 the base location falls back to the first
    // geometry point, and the address texts become empty instead of reading past the list.
    EXPECT_EQ(addressed->getBaseLocation(), addressed->locationPoints->front());
    EXPECT_EQ(addressed->getStreetName(), "");
    addressed->setAddressToUse(-1);
    EXPECT_EQ(addressed->getMainAddressTwoLines(), "");
}

TEST_F(PersonPlaceRecords, PersonNames)
{
    // The full name joins first and last name with a space, left out when either is empty. It is
    // then split at whitespace: the last piece is the last name, and the others, joined by spaces,
    // are the first name. "Anna " therefore splits into "Anna" and an empty last name, while a
    // lone "Anna" is wholly a last name.
    const struct {
        const char* first;
        const char* last;
        const char* full;
        const char* firstWords;
        const char* lastWord;
    } cases[] = {
        {"Anna Maria", "Berg", "Anna Maria Berg", "Anna Maria", "Berg"},
        {"", "Berg", "Berg", "", "Berg"},
        {"Anna", "", "Anna", "", "Anna"},
        {"", "", "", "", ""},
        {"Anna ", "", "Anna ", "Anna", ""},
        {"Anna\tMaria", "Berg", "Anna\tMaria Berg", "Anna Maria", "Berg"},
    };
    for (const auto& c : cases) {
        // Building the value directly, not from text, lets the tab in the last case through
        // without JSON escaping.
        Json::Value info;
        info["personInfo"]["firstName"] = c.first;
        info["personInfo"]["lastName"] = c.last;
        const auto record = BaseValueObject::initWithInfo<BasePerson>(info);
        EXPECT_EQ(record->getFullname(), c.full) << c.first << "|" << c.last;
        EXPECT_EQ(record->getPoiName(), c.full);
        EXPECT_EQ(record->findFirstname(), c.firstWords) << c.first << "|" << c.last;
        EXPECT_EQ(record->findLastname(), c.lastWord) << c.first << "|" << c.last;
    }
    // A map feature's whole name is its last name.
    EXPECT_EQ(feature(R"("name": "Anna Berg")")->findFirstname(), "Anna");
}

TEST_F(PersonPlaceRecords, PersonAddressTexts)
{
    // A street number without a street name is dropped. In the postal line every non-empty part is
    // followed by a space, hence "C A ". A "zipCode" that is present replaces "postCode" even when
    // empty, so the fourth case has no code and starts with the box. The line break appears only
    // between two non-empty lines.
    const struct {
        const char* address;
        const char* street;
        const char* postal;
        const char* twoLines;
        const char* code;
        const char* name;
    } cases[] = {
        {R"({"streetName": "S", "streetNumber": "12", "postCode": "C", "postArea": "A"})", "S 12", "C A ", "S 12\nC A ",
         "C", "A"},
        {R"({"streetName": "", "streetNumber": "12", "postCode": "C", "postArea": "A"})", "", "C A ", "C A ", "C", "A"},
        {R"({"streetName": "S", "zipCode": "Z", "postCode": "C", "postBox": "B", "postArea": "A"})", "S", "Z B A ",
         "S\nZ B A ", "Z", "A"},
        {R"({"streetName": "S", "zipCode": "", "postCode": "C", "postBox": "B"})", "S", "B ", "S\nB ", "", "B"},
        {R"({"streetName": "S"})", "S", "", "S", "", ""},
    };
    for (const auto& c : cases) {
        const auto record = person(std::string(R"({"addresses": [)") + c.address + "]}");
        EXPECT_EQ(record->getStreetName(), c.street) << c.address;
        EXPECT_EQ(record->getPostalAddress(), c.postal) << c.address;
        EXPECT_EQ(record->getMainAddressTwoLines(), c.twoLines) << c.address;
        // The one-line form differs from the two-line form in the separator alone: "S 12\nC A "
        // becomes "S 12, C A ", trailing space included.
        EXPECT_EQ(record->getMainAddressOneline(), QString(c.twoLines).replace("\n", ", ")) << c.address;
        EXPECT_EQ(record->getPostalCode(), c.code) << c.address;
        EXPECT_EQ(record->getPostalName(), c.name) << c.address;
    }
    EXPECT_EQ(person("{}")->getMainAddressFormatted(), "");
}

TEST_F(PersonPlaceRecords, PersonPhoneNumbers)
{
    // Address numbers first, address by address; hidden own numbers left out.
    const auto record = feature(R"("addresses": [{"streetName": "A"}, {"phoneNumbers": ["A2"]}],
        "phoneNumbers": ["ignored"],
        "phoneNumbersExtended": [{"number": "O1", "show": false}, "text", {"number": "O2"}])");
    // The plain "phoneNumbers" list is passed over because the extended one is present.
    QStringList shown;
    for (const auto& phone : record->getPhoneNumbers())
        shown << phone->phoneNumber;
    EXPECT_EQ(shown, QStringList({"A2", "O2"}));
    EXPECT_EQ(record->getMainPhoneNumber()->phoneNumber, "A2");
    // The hidden number O1 stays in the stored list, and only the bare text was dropped. Hiding is
    // applied when getPhoneNumbers gathers the result.
    EXPECT_EQ(record->phoneNumbers->size(), 2u);

    // A feature's text numbers are put in the local form and shown; a record's are records.
    const auto texts = feature(R"("phoneNumbers": ["91234567", {"number": "1", "show": false}, 5])");
    // With no extended list, the plain one is used and all three entries are kept, the number 5
    // included. Its "show" members are not honoured, so the second entry is shown. Eight digits
    // are grouped 3-2-3.
    ASSERT_EQ(texts->phoneNumbers->size(), 3u);
    EXPECT_EQ((*texts->phoneNumbers)[0]->phoneNumber, "912 34 567");
    EXPECT_TRUE((*texts->phoneNumbers)[1]->show);
    EXPECT_EQ(texts->getPhoneNumbers().size(), 3u);
    const auto ownRecord = person(R"({"phoneNumbers": [{"number": "1", "show": false}]})");
    // A directory record's single number can still be the main number although its "show" is
    // false.
    EXPECT_EQ(ownRecord->getMainPhoneNumber()->phoneNumber, "1");
    // A directory record's number given as a bare text is kept, formatted like a hit's.
    const auto textRecord = person(R"({"phoneNumbers": ["91234567", {"number": "2"}]})");
    ASSERT_EQ(textRecord->getPhoneNumbers().size(), 2u);
    EXPECT_EQ(textRecord->getPhoneNumbers()[0]->phoneNumber, "912 34 567");
    EXPECT_EQ(textRecord->getPhoneNumbers()[1]->phoneNumber, "2");
    EXPECT_FALSE(person("{}")->getMainPhoneNumber());
    // An empty array leaves the list null, as if the member were missing.
    EXPECT_FALSE(feature(R"("phoneNumbers": [])")->phoneNumbers);
}

TEST_F(PersonPlaceRecords, PersonAliasesLinksAndPresentation)
{
    // Alias types match in any case and a later entry overwrites an earlier one, so "b@x" replaces
    // "a@x". Unknown types, entries that are no objects and entries without a type are skipped.
    const auto record = person(R"({"type": "person", "company": {"companyName": "Co"},
        "personInfo": {"firstName": "F", "title": "Dr"},
        "ealiases": [{"type": "EMAIL", "data": "a@x"}, {"type": "email", "data": "b@x"}, {"type": "Facebook", "data": "fb"},
                     {"type": "blog", "data": "bl"}, {"type": "fax", "data": "no"}, "x", {"data": "d"}],
        "presentation": {"birthday": "1 May", "nameDay": null}})");
    EXPECT_EQ(record->type, "person");
    EXPECT_EQ(record->companyName, "Co");
    EXPECT_EQ(record->title, "Dr");
    EXPECT_EQ(record->email, "b@x");
    EXPECT_EQ(record->facebookAlias, "fb");
    EXPECT_EQ(record->blogUrl, "bl");
    EXPECT_EQ(record->homePage, "");
    ASSERT_TRUE(record->presentation);
    EXPECT_EQ(record->presentation->birthday, "1 May");
    EXPECT_EQ(record->presentation->nameDay, "");
    // A directory record has a presentation object even when the JSON gives none, so its texts can
    // be read directly; a hit has a null one and needs a check.
    EXPECT_TRUE(person("{}")->presentation);
    EXPECT_FALSE(feature("")->presentation);

    // A feature's link types are compared exactly.
    const auto hit = feature(R"("links": [{"type": "Email", "href": "no"}, {"type": "homepage", "href": "h"},
        {"type": "SKYPE", "href": "s"}, {"type": "infopage"}, "x", {"type": "INFOPAGE", "href": "i"}],
        "personInfo": {"firstName": "F"})");
    // "Email" is not the expected spelling, so the address stays empty. "personInfo" belongs to
    // the directory form, so a hit's first name stays empty too.
    EXPECT_EQ(hit->email, "");
    EXPECT_EQ(hit->homePage, "h");
    EXPECT_EQ(hit->skypeName, "s");
    EXPECT_EQ(hit->infoPage, "i");
    EXPECT_EQ(hit->firstName, "");
}

TEST_F(PersonPlaceRecords, PersonSharingAndEmailTexts)
{
    // The link text takes scheme, id and a closing part; the second text takes the description and
    // then the link. The doubled backslash writes the escape \n into the file, to be turned into a
    // line break when the texts are loaded.
    apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"),
                       "\"share_link_to_app\" = \"%@p/%@/%@\";\n\"share_link_to_app_text\" = \"%@\\nlink: %@\";\n");
    const std::string full = R"({"record_id": "42", "personInfo": {"firstName": "F", "lastName": "L"},
        "addresses": [{"streetName": "S", "streetNumber": "1", "zipCode": "Z", "postCode": "C", "postArea": "A",
                       "phoneNumbers": ["AP"]}, {"postArea": "B"}],
        "phoneNumbers": [{"number": "OP", "show": false}],
        "ealiases": [{"type": "email", "data": "e@x"}]})";
    // The name line keeps its separators even around empty parts, hence the leading space. Each
    // address gives a street line and a postal line, so the second address, having just an area,
    // gives " " and "B". The person's own number comes before the address number here, the reverse
    // of getPhoneNumbers.
    EXPECT_EQ(person(full)->getDescriptionForSharing(), " F L\nS 1\nC A\n \nB\nOP\nAP\ne@x");
    // The mail form drops the leading space, turns line breaks into <br/> and ends with a newline.
    EXPECT_EQ(person(full)->getEmailDescription(), "F L<br/>S 1<br/>C A<br/> <br/>B<br/>OP<br/>AP<br/>e@x\n");
    EXPECT_EQ(person(R"({"personInfo": {"firstName": "F", "lastName": "L"}})")->getDescriptionForSharing(), " F L");

    // Server texts cannot add markup to the mail.
    EXPECT_EQ(person(R"({"personInfo": {"firstName": "<b>", "lastName": "A&B"},
                         "ealiases": [{"type": "email", "data": "\"x\"@y"}]})")
                  ->getEmailDescription(),
              "&lt;b&gt; A&amp;B<br/>&quot;x&quot;@y\n");

    // The application link needs two declared URL types and uses the second one's scheme.
    declareUrlSchemes({"first"});
    // One declared type is not enough, so the text is the same as with none.
    EXPECT_EQ(person(full)->getDescriptionForSharing(), " F L\nS 1\nC A\n \nB\nOP\nAP\ne@x");
    declareUrlSchemes({"first", "gridal"});
    // The second type's scheme "gridal" and the id 42 fill the link. A missing first name leaves
    // two spaces before "L".
    EXPECT_EQ(person(R"({"record_id": "42", "personInfo": {"lastName": "L"}})")->getDescriptionForSharing(),
              "  L\nlink: gridal://p/42/wp");
    EXPECT_EQ(feature(R"("recordId": "7", "name": "N")")->getDescriptionForSharing(), "  N\nlink: gridal://p/7/wp");

    // A localised text that does not take the arguments gives the text without a link.
    apptest::writeFile(bundle.filePath("en.lproj/Localizable.strings"), "\"share_link_to_app\" = \"%@%n\";\n");
    // The new start loads the changed text. Both URL types are still declared, so the link is
    // attempted and the bad format is reached.
    start();
    // Output from the start is discarded, so the count below covers the sharing call alone.
    console.clear();
    EXPECT_EQ(person(R"({"personInfo": {"lastName": "L"}})")->getDescriptionForSharing(), "  L");
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console.first().startsWith("ERROR: BasePerson: the text 'share_link_to_app' does not fit")) << console.first();
}

TEST_F(PersonPlaceRecords, PlaceTexts)
{
    // With an "address" object its type picks the layout: A splits over two rows, P keeps just the
    // label in the two-row form, R stays on one line, and no type gives empty texts but still a
    // name. Without that object the flat members are used. There a missing "locationType" reduces
    // the text to the road name, and separators stay even when the road name before them is empty,
    // as in ", 1337".
    const struct {
        const char* json;
        const char* shortText;
        const char* twoRows;
        const char* poiName;
    } cases[] = {
        {R"({"address": {"type": "A", "label": "Storgata", "postcode": "0150", "area": "Oslo"}})", "Storgata, 0150 Oslo",
         "Storgata\n0150 Oslo", "Storgata"},
        {R"({"address": {"type": "P", "label": "Holmen", "postcode": "0150", "area": "Oslo"}})", "Holmen, 0150 Oslo",
         "Holmen", "Holmen"},
        {R"({"address": {"type": "R", "label": "E6", "area": "Oslo"}})", "E6 Oslo", "E6 Oslo", "E6"},
        {R"({"address": {"label": "L", "area": "Oslo"}})", "", "", "L"},
        {R"({"roadname": "Veien", "housenumber": "5", "zip": "0150", "postarea": "Oslo"})", "Veien", "Veien", "Veien"},
        {R"({"locationType": "ROAD", "roadname": "Veien", "housenumber": "5", "zip": "0150", "postarea": "Oslo"})",
         "Veien 5, 0150 Oslo", "Veien 5\n0150 Oslo", "Veien"},
        {R"({"locationType": "X", "municipality": "Bærum", "zip": "1337", "postarea": "Sandvika"})",
         ", Bærum, 1337 Sandvika", "\nBærum - 1337 Sandvika", ""},
        {R"({"locationType": "X", "placename": "Holmen", "zip": "1337"})", ", 1337", "\nHolmen - 1337", "Holmen"},
        {R"({"locationType": "PLACENAME", "placename": "Holmen", "municipality": "Asker"})", ", Asker", "\nAsker",
         "Holmen"},
        {R"({"locationType": "P", "roadname": "R", "placename": "Holmen", "zip": "1", "postarea": "A"})",
         "RHolmen, 1 A", "RHolmen", "Holmen"},
        {"[]", "", "", ""},
    };
    for (const auto& c : cases) {
        const auto record = place(c.json);
        EXPECT_EQ(record->getLocationShortDescription(), c.shortText) << c.json;
        EXPECT_EQ(record->getMainAddressOneline(), c.shortText) << c.json;
        EXPECT_EQ(record->getLocationForTwoRows(), c.twoRows) << c.json;
        EXPECT_EQ(record->getPoiName(), c.poiName) << c.json;
    }
    // "addressId" wins over "id", and a numeric id becomes text.
    EXPECT_EQ(place(R"({"addressId": "a", "id": "b"})")->getId(), "a");
    EXPECT_EQ(place(R"({"id": 3})")->getId(), "3");
    // An "address" that is no object is ignored and the flat members are read. A proper one shuts
    // them out, so "city" stays empty in the next case.
    EXPECT_EQ(place(R"({"address": "text", "roadname": "R"})")->roadName, "R");
    EXPECT_EQ(place(R"({"address": {"type": "A", "label": "L"}, "roadname": "R", "city": "C"})")->city, "");
}

TEST_F(PersonPlaceRecords, PlacePointsAndDistance)
{
    standNearTheEquator();
    // Distance and pin use different points. The distance goes to "placementCoordinate", ahead of
    // the geometry: 0.001 degrees, 111 m. The pin takes "accessRoadCoordinate", ahead of
    // "routePoint"; measured to that, the distance would be 222 m. Points may be objects or
    // longitude-first arrays.
    const auto both = place(R"({"placementCoordinate": {"latitude": 0.002, "longitude": 10},
        "geometry": {"type": "Point", "coordinates": [11, 5]}, "accessRoadCoordinate": [10, 0.003],
        "routePoint": [12, 6], "locationType": "R", "roadname": "E6"})");
    EXPECT_NEAR(both->getDistance(), 111, 1);
    ASSERT_TRUE(both->getLocation());
    EXPECT_NEAR(both->getLocation()->latitude, 0.003, 1e-6);
    EXPECT_TRUE(both->getStringWithDistance());
    // The shared position is the pin's, latitude first with six decimals, on the line after the
    // short description.
    EXPECT_EQ(both->getDescriptionForSharing(), "E6\n0.003000, 10.000000");

    // A placement alone gives a distance but no pin position.
    const auto placed = place(R"({"geometry": {"type": "Point", "coordinates": [10, 0.002]}})");
    EXPECT_TRUE(std::isfinite(placed->getDistance()));
    EXPECT_FALSE(placed->getLocation());
    EXPECT_EQ(placed->getDescriptionForSharing(), "\n0.000000, 0.000000");

    // A zero in one coordinate is enough for a point to give no pin, even with a longitude of 10.
    EXPECT_FALSE(place(R"({"routePoint": {"latitude": 0, "longitude": 10}})")->getLocation());
    const auto nowhere = place(R"({"placementCoordinate": "x"})");
    // An unreadable point counts as a missing one: infinite distance and no distance text, so
    // callers must expect a value that is not finite.
    EXPECT_TRUE(std::isinf(nowhere->getDistance()));
    EXPECT_FALSE(nowhere->getStringWithDistance());
    EXPECT_TRUE(std::isinf(place("{}")->getDistance()));
}

} // namespace
